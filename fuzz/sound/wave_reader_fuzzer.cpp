// Arbitrary bytes as a WAVE file: opening, reading all the data in pieces,
// rewinding and reading again must not crash, and never give more bytes
// than the data chunk holds.
#include "sound_fuzz_support.h"

#include "Engine/SoundReaders.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ForgetLogBacklog forget;
    std::string path = WriteFuzzInput(data, size, ".wav");
    CWaveSoundRead reader;
    if (SUCCEEDED(reader.Open(0, path.c_str()))) {
        reader.GetFormat();
        for (int pass = 0; pass < 2; ++pass) {
            unsigned total = reader.GetSize();
            if (total > size)
                __builtin_trap(); // the data chunk lies within the file
            std::vector<BYTE> buffer(4096);
            unsigned done = 0, n = 0;
            while (done < total && SUCCEEDED(reader.Read(4096, buffer.data(), &n)) && n > 0)
                done += n;
            reader.Reset();
        }
    }
    return 0;
}
