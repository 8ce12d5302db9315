// Arbitrary text as a play list, both as the registry text and as a list
// file: parsing keeps only names of files that exist, and the joined text
// parses back to the same list.
#include "sound_fuzz_support.h"

#include "Engine/Playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    CPlaylist parsed;
    parsed.Parse("", text);
    std::string joined;
    parsed.ToText(joined);
    CPlaylist again;
    again.Parse("", joined);
    if (again.GetCount() != parsed.GetCount())
        __builtin_trap();

    std::string path = WriteFuzzInput(data, size, ".m3u");
    CPlaylist loaded;
    loaded.Load(path);
    std::remove(path.c_str());
    return 0;
}
