// Any bytes given to the EDID reader are read or refused cleanly; what it
// reads is printable text of the sizes a block can hold.
#include "system/monitor_ids.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::system::EdidInfo info;
    if (!platform::system::DecodeEdid(data, size, &info))
        return 0;
    if (info.manufacturer.size() != 3 || info.name.size() > 13 || info.serialText.size() > 13)
        std::abort();
    for (const std::string* text : { &info.name, &info.serialText })
        for (char c : *text)
            if (c < 0x20 || c > 0x7E)
                std::abort();
    return 0;
}
