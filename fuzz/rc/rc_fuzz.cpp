// Fuzz target for the resource compiler: the input is a resource script; a
// header, a payload and an icon sit beside it in memory. Every input must
// either compile or fail with a CompileError, never crash or hang.
#include "rc_compiler.h"
#include "../../platform/tests/rc/memory_files.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFiles fs;
    fs.files["/f/app.rc"] = std::string(reinterpret_cast<const char*>(data), size);
    fs.files["/f/ids.h"] = "#define IDR_A 104\n#define IDD_D 199\n#define IDC_X (1000 + 3)\n";
    fs.files["/f/a.bin"] = "payload";
    fs.files["/f/i.ico"] = std::string("\0\0\1\0\1\0\1\1\0\0\1\0\x20\0\x08\0\0\0\x16\0\0\0ABCDEFGH", 30);
    aerolume::rc::Options options;
    try {
        aerolume::rc::Result r = aerolume::rc::Compile("/f/app.rc", options, fs);
        std::string s = aerolume::rc::WriteAssembly(r);
        std::string d = aerolume::rc::WriteDepfile("/f/app.S", r.dependencies);
        (void)s;
        (void)d;
    } catch (const aerolume::rc::CompileError&) {
    }
    return 0;
}
