// A stand-in for the BASS audio library: enough of its calls for the music
// player, with one global stream volume as BASS has, and a few calls of its
// own through which the tests see and steer it. Built as libbass.so, which
// is what "bass.dll" names on this platform.
#include <cstdint>
#include <map>

namespace {

constexpr uint32_t kGlobalStreamVolume = 5;
constexpr uint32_t kActivePlaying = 1;

uint32_t g_volume = 10000;
uint32_t g_nextStream = 1;
std::map<uint32_t, bool> g_playing;

} // namespace

extern "C" {

int BASS_Init(int, uint32_t, uint32_t, void*, const void*)
{
    g_volume = 10000;
    g_playing.clear();
    return 1;
}
int BASS_Free()
{
    g_playing.clear();
    return 1;
}
int BASS_SetConfig(uint32_t option, uint32_t value)
{
    if (option != kGlobalStreamVolume)
        return 0;
    g_volume = value;
    return 1;
}
uint32_t BASS_GetConfig(uint32_t option)
{
    return option == kGlobalStreamVolume ? g_volume : uint32_t(-1);
}
uint32_t BASS_GetVersion()
{
    return 0x02040000;
}
uint32_t BASS_StreamCreateFile(int memory, const void*, uint64_t, uint64_t, uint32_t)
{
    if (memory)
        return 0; // the tests give files
    uint32_t stream = g_nextStream++;
    g_playing[stream] = false;
    return stream;
}
int BASS_StreamFree(uint32_t stream)
{
    return g_playing.erase(stream) ? 1 : 0;
}
int BASS_ChannelPlay(uint32_t stream, int)
{
    auto s = g_playing.find(stream);
    if (s == g_playing.end())
        return 0;
    s->second = true;
    return 1;
}
int BASS_ChannelStop(uint32_t stream)
{
    auto s = g_playing.find(stream);
    if (s == g_playing.end())
        return 0;
    s->second = false;
    return 1;
}
int BASS_ErrorGetCode()
{
    return 0;
}
uint32_t BASS_ChannelIsActive(uint32_t stream)
{
    auto s = g_playing.find(stream);
    return s != g_playing.end() && s->second ? kActivePlaying : 0;
}
uint32_t BASS_ChannelFlags(uint32_t, uint32_t flags, uint32_t)
{
    return flags;
}
uint32_t BASS_PluginLoad(const char*, uint32_t)
{
    return 1;
}
uint64_t BASS_ChannelGetPosition(uint32_t, uint32_t)
{
    return 0;
}
double BASS_ChannelBytes2Seconds(uint32_t, uint64_t bytes)
{
    return double(bytes) / 176400.0;
}
uint64_t BASS_ChannelGetLength(uint32_t, uint32_t)
{
    return 176400 * 60;
}

// The tests' own view.
uint32_t StandIn_GetGlobalStreamVolume()
{
    return g_volume;
}
}
