// The program entry: records the arguments for GetCommandLine, lets the
// termination signals close the program through its own close, and calls
// the program's WinMain with the command line after the program name.
#include "kernel/cmdline.h"
#include "kernel/signals.h"
#include "system/heap.h"

#include <windows.h>

#include <string>
#include <vector>

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

int main(int argc, char** argv)
{
    platform::system::SetUpProcessHeap();
    platform::kernel::SetProcessArguments(argc, argv);
    platform::kernel::InstallTerminationSignals();
    std::vector<std::string> rest(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string tail;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (i > 0)
            tail += ' ';
        tail += platform::kernel::QuoteArgument(rest[i]);
    }
    HINSTANCE instance = GetModuleHandleA(nullptr); // the program's own module
    const int kShowDefault = 10; // SW_SHOWDEFAULT
    return WinMain(instance, nullptr, tail.data(), kShowDefault);
}
