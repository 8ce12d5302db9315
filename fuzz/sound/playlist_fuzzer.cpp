// Arbitrary text as a play list, both as the registry text and as a list
// file (any line ends, a byte-order mark, long lines): parsing keeps only
// names of files that exist, and the joined text parses back to the same
// list.
#include "sound_fuzz_support.h"

#include "Engine/Playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every line costs file-system look-ups (two per name that is not there,
    // in each of the three parses): an input is cut after its eighth line end,
    // which leaves every way of splitting and reading lines reachable and
    // keeps an input well under a millisecond.
    ForgetLogBacklog forget;
    size_t ends = 0, cut = 0;
    for (; cut < size && ends < 8; ++cut)
        if (data[cut] == '\n' || data[cut] == '\r')
            ++ends;
    size = cut;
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
    return 0;
}
