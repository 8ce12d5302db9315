// Feeds arbitrary text to the tuning-file loader, line by line in every load
// mode, registers the text up to its first NUL as a path as code does, then
// writes the tree as a save writes it and reads that back with the file
// loader: nothing may crash, and whatever the writer produced must load
// again without a bad line (when its lines fit the file loader's 1023-byte
// line buffer). The round trip stays in memory: a save's temporary file and
// backup chain are file-system work the unit tests cover, and they cost each
// input many times what the grammar does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

static size_t LongestLine(const char* text, size_t size)
{
    size_t longest = 0, current = 0;
    for (size_t i = 0; i < size; ++i) {
        current = text[i] == '\n' ? 0 : current + 1;
        longest = current > longest ? current : longest;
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
            // Paths also come from packs and scripts, with any bytes: the
            // input up to its first NUL as one must neither deepen the tree
            // past what the file holds nor write a line it cannot read.
            *tree.GetValuePointer(text.substr(0, text.find('\0'))) = 1.0f;
            char* saved = nullptr;
            size_t savedSize = 0;
            FILE* out = open_memstream(&saved, &savedSize);
            if (!out)
                continue;
            const bool written = tree.WriteTree(out);
            std::fclose(out);
            // The file loader reads lines of up to 1023 bytes; longer ones are
            // split by design, so the round trip is checked on files without.
            if (written && LongestLine(saved, savedSize) <= 1022) {
                TuningControl copy;
                FILE* in = savedSize ? fmemopen(saved, savedSize, "rb") : nullptr;
                if (in && !copy.LoadFromStream(in, TuningControl::KeepDisabled)) {
                    std::fprintf(stderr, "the saved tree does not load again\n");
                    __builtin_trap();
                }
                if (in)
                    std::fclose(in);
            }
            std::free(saved);
        }
    }
    g_Log.m_Backlog.clear();
    return 0;
}
