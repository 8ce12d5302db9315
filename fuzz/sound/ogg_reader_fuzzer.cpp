// Arbitrary bytes as an OGG Vorbis file: open, decode to the end (with a
// bound), rewind: no crash, and the format the reader reports is usable.
#include "sound_fuzz_support.h"

#include "Engine/SoundReaders.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = WriteFuzzInput(data, size, ".ogg");
    COggSoundRead reader;
    if (SUCCEEDED(reader.Open(0, path.c_str()))) {
        WAVEFORMATEX f = reader.GetFormat();
        if (f.nBlockAlign == 0 || f.nAvgBytesPerSec == 0)
            __builtin_trap();
        std::vector<BYTE> buffer(40960);
        unsigned n = 0;
        for (int i = 0; i < 64 && SUCCEEDED(reader.Read(40960, buffer.data(), &n)) && n > 0; ++i)
            reader.GetRemaining();
        reader.GetLengthSeconds();
        reader.Reset();
        reader.Read(4096, buffer.data(), &n);
    }
    std::remove(path.c_str());
    return 0;
}
