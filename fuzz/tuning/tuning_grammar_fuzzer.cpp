// Feeds arbitrary text to the tuning-file loader, line by line in every load
// mode, then saves the tree and reads the saved file back: nothing may crash,
// and whatever the writer produced must load again without a bad line.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Keep the log from growing without bound across runs.
    g_Log.SetLineLimit(0);
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int mode = TuningControl::DropDisabled; mode <= TuningControl::KeepDisabled; ++mode) {
        TuningControl tree;
        size_t start = 0;
        while (start <= text.size()) {
            size_t nl = text.find('\n', start);
            std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start + 1);
            tree.GetStructLoader().ParseLine(line, static_cast<TuningControl::LoadMode>(mode));
            if (nl == std::string::npos)
                break;
            start = nl + 1;
        }
        tree.SetExpandedAll(true);
        tree.MoveCursor(3);
        tree.GetVisibleFilter().SetText(text.substr(0, 8));
        tree.GetRoot().GetRowCount();
        if (mode == TuningControl::KeepDisabled) {
            const char* file = "fuzz_values.txt";
            if (tree.SaveToFile(file)) {
                TuningControl copy;
                if (!copy.LoadFromFile(file, TuningControl::KeepDisabled)) {
                    std::fprintf(stderr, "the saved tree does not load again\n");
                    __builtin_trap();
                }
            }
        }
    }
    g_Log.m_Backlog.clear();
    return 0;
}
