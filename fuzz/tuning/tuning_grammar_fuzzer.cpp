// Feeds arbitrary text to the tuning-file loader, line by line in every load
// mode, then saves the tree and reads the saved file back: nothing may crash,
// and whatever the writer produced must load again without a bad line (when
// its lines fit the file loader's 1023-byte line buffer).
#include <cstdint>
#include <cstdio>
#include <string>

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

static size_t LongestLine(const char* path)
{
    size_t longest = 0, current = 0;
    if (FILE* f = std::fopen(path, "rb")) {
        for (int c; (c = std::fgetc(f)) != EOF;) {
            current = c == '\n' ? 0 : current + 1;
            longest = current > longest ? current : longest;
        }
        std::fclose(f);
    }
    return longest;
}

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
            // The file loader reads lines of up to 1023 bytes; longer ones are
            // split by design, so the round trip is checked on files without.
            if (tree.SaveToFile(file) && LongestLine(file) <= 1022) {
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
