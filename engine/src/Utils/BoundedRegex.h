// Regular expressions over names and paths that come from outside (packs,
// scripts, effect files, tuning): the ECMAScript forms those names use, with
// bounded work. Parsing and matching keep their state on the heap (no
// recursion per character or level), a counted repetition runs as a counter
// (never copied), and matching takes steps from an allowance that grows with
// what the expression is given: past it the expression is spent, matches
// nothing more, and says so once in the log.
//
// Taken: literals, escapes (\d \D \w \W \s \S \b \B \n \r \t \f \v \0 \xHH
// \uHHHH up to FF \cX and escaped punctuation), '.', classes [...] and [^...]
// with ranges, ^ and $, groups (...) and (?:...), alternation, * + ? {n}
// {n,} {n,m} each greedy or lazy (a trailing '?'), and case-insensitivity.
// Anything else (back references, look-ahead, POSIX classes) is refused with
// its reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class BoundedRegex {
public:
    enum class Outcome { NoMatch, Match, OverBudget };

    // Matching steps at the start of an expression's life, and those granted
    // per character of the pattern and of every subject given to it.
    static constexpr uint64_t kBaseSteps = 1000000;
    static constexpr uint64_t kStepsPerCharacter = 64;
    // The longest pattern taken, and the largest count of a repetition.
    static constexpr size_t kMaxPatternLength = 4096;
    static constexpr int kMaxRepeatCount = 65535;

    // A start and a length into the subject; start < 0 when the group took
    // no part in the match.
    struct Capture {
        int start = -1;
        int length = 0;
    };

    // `what` names the pattern and where it came from in the log lines
    // ("the file name pattern"); a pattern that is refused is logged at once.
    BoundedRegex(std::string_view pattern, bool ignoreCase, const char* what);
    ~BoundedRegex();
    BoundedRegex(const BoundedRegex&) = delete;
    BoundedRegex& operator=(const BoundedRegex&) = delete;

    // Whether the pattern was taken, and if not, why.
    bool IsValid() const { return m_Error.empty(); }
    const std::string& Error() const { return m_Error; }
    // Whether the expression ran out of steps (it then matches nothing).
    bool IsSpent() const { return m_Spent; }
    int GroupCount() const { return m_Groups; }
    uint64_t StepsTaken() const { return m_StepsTaken; }

    // Whether the whole subject matches (as std::regex_match does); the
    // captures, group 0 the whole match, are filled on a match.
    Outcome MatchWhole(std::string_view subject, std::vector<Capture>* captures = nullptr);
    // True on a match only; a refused or spent expression matches nothing.
    bool Matches(std::string_view subject) { return MatchWhole(subject) == Outcome::Match; }

    // The text of a sed-style format: & and \0 are the whole match, \1..\9
    // the groups (empty when they took no part), a backslash before anything
    // else gives that character.
    static std::string FormatSed(
        std::string_view subject, const std::vector<Capture>& captures, std::string_view format);

    struct Instruction;

private:
    void Compile(std::string_view pattern);

    std::string m_Pattern;
    std::string m_What;
    std::string m_Error;
    bool m_IgnoreCase = false;
    bool m_Spent = false;
    int m_Groups = 0;
    int m_Loops = 0;
    uint64_t m_Allowance = 0;
    uint64_t m_StepsTaken = 0;
    std::vector<Instruction> m_Code;
    std::vector<uint64_t> m_Sets; // four words (256 bits) per character set
};
