// What the program log received while a test looked.
#pragma once

#include <Engine/Log.h>

#include <cstddef>
#include <string>

namespace test_support {

// Remembers the log's length at construction and reads the log afresh on each query, giving back
// what was added since.
class LogCapture {
public:
    LogCapture()
        : start(g_Log.GetText().size())
    {
    }
    std::string Text() const
    {
        // A log now shorter than at the start is returned whole.
        const std::string all = g_Log.GetText();
        return start <= all.size() ? all.substr(start) : all;
    }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    size_t Count(const std::string& text) const
    {
        const std::string all = Text();
        size_t n = 0;
        // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++n;
        return n;
    }

private:
    size_t start;
};

} // namespace test_support
