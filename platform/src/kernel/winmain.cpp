// The program entry: records the arguments for GetCommandLine and calls the
// program's WinMain with the command line after the program name.
#include "kernel/cmdline.h"

#include <windows.h>

#include <string>
#include <vector>

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

// The module table's handle for the program when it is linked in, else a
// fixed stand-in with the value of a Windows program's usual base address.
extern "C" __attribute__((weak)) HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);

int main(int argc, char** argv)
{
    platform::kernel::SetProcessArguments(argc, argv);
    std::vector<std::string> rest(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string tail;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (i > 0)
            tail += ' ';
        tail += platform::kernel::QuoteArgument(rest[i]);
    }
    HINSTANCE instance = GetModuleHandleA ? GetModuleHandleA(nullptr) : nullptr;
    if (!instance)
        instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
    const int kShowDefault = 10; // SW_SHOWDEFAULT
    return WinMain(instance, nullptr, tail.data(), kShowDefault);
}
