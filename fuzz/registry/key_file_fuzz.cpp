// Any bytes given to the key-file reader are read or refused cleanly; what it
// reads, the writer writes back in a form that reads to the same key.
#include "registry/key_file.h"

#include <cstdlib>

using platform::registry::KeyFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    KeyFile key;
    std::string error;
    if (!platform::registry::ParseKeyFile(text, key, error)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    std::string written = platform::registry::SerializeKeyFile(key);
    KeyFile again;
    if (!platform::registry::ParseKeyFile(written, again, error))
        std::abort();
    if (again.name != key.name || again.values.size() != key.values.size())
        std::abort();
    for (size_t i = 0; i < key.values.size(); ++i)
        if (again.values[i].name != key.values[i].name || again.values[i].type != key.values[i].type
            || again.values[i].data != key.values[i].data)
            std::abort();
    // Written files are canonical: writing again gives the same text.
    if (platform::registry::SerializeKeyFile(again) != written)
        std::abort();
    return 0;
}
