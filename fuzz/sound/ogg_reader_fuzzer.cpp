// Arbitrary bytes as an OGG Vorbis file: open, decode to the end (with a
// bound) in pieces of sizes that split frames, rewind: no crash, the format
// the reader reports is usable and every read gives whole frames.
#include "sound_fuzz_support.h"

#include "Engine/SoundReaders.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ForgetLogBacklog forget;
    std::string path = WriteFuzzInput(data, size, ".ogg");
    COggSoundRead reader;
    if (SUCCEEDED(reader.Open(0, path.c_str()))) {
        WAVEFORMATEX f = reader.GetFormat();
        if (f.nBlockAlign == 0 || f.nAvgBytesPerSec == 0)
            __builtin_trap();
        std::vector<BYTE> buffer(40960);
        unsigned n = 0;
        for (int i = 0; i < 64 && SUCCEEDED(reader.Read(40960 - unsigned(i), buffer.data(), &n)) && n > 0; ++i) {
            if (n % f.nBlockAlign != 0)
                __builtin_trap(); // reads give whole frames, whatever the size asked for
            reader.GetRemaining();
        }
        reader.GetLengthSeconds();
        reader.Reset();
        reader.Read(4096, buffer.data(), &n);
    }
    return 0;
}
