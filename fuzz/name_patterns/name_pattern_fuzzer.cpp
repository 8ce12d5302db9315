// Feeds a pattern and names to the bounded regular-expression matcher the
// way the storage, the scene, the effect manager and the tuning aliases do:
// the first line is the pattern (a first byte '~' asks for case-insensitive
// matching), each further line a name. Nothing may crash, a match's captures
// lie within the name, and the work stays within the expression's allowance.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/Log.h"
#include "Utils/BoundedRegex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_Log.SetLineLimit(0);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t end = text.find('\n');
    std::string_view pattern = text.substr(0, end);
    const bool ignoreCase = !pattern.empty() && pattern[0] == '~';
    if (ignoreCase)
        pattern.remove_prefix(1);
    BoundedRegex expression(pattern, ignoreCase, "the fuzzed pattern");
    uint64_t given = BoundedRegex::kBaseSteps + BoundedRegex::kStepsPerCharacter * pattern.size();
    size_t start = end == std::string_view::npos ? text.size() : end + 1;
    while (start <= text.size()) {
        const size_t next = text.find('\n', start);
        const std::string_view name = text.substr(start, next == std::string_view::npos ? text.npos : next - start);
        given += BoundedRegex::kStepsPerCharacter * (name.size() + 1);
        std::vector<BoundedRegex::Capture> captures;
        if (expression.MatchWhole(name, &captures) == BoundedRegex::Outcome::Match) {
            if (captures.size() != size_t(expression.GroupCount() + 1))
                abort();
            for (const BoundedRegex::Capture& capture : captures)
                if (capture.start >= 0
                    && (capture.length < 0 || size_t(capture.start) + size_t(capture.length) > name.size()))
                    abort();
            BoundedRegex::FormatSed(name, captures, "<\\1|\\2|&|\\9>\\");
        }
        if (expression.StepsTaken() > given)
            abort();
        if (next == std::string_view::npos)
            break;
        start = next + 1;
    }
    return 0;
}
