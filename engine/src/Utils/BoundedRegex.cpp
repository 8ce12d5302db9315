/*
 * Compiles a pattern once into a short program of instructions and then runs it over whole texts
 * by backtracking, with an explicit stack instead of recursion and a count of the steps spent. The
 * constructor compiles; a pattern it can't take leaves an error text, which makes MatchWhole
 * answer NoMatch from then on. The step allowance is shared by all matches of one object: each
 * text adds to it, steps left over carry on to later texts, and once it is overrun the object
 * stays spent. FormatSed works on the captures that a successful MatchWhole filled in, together
 * with the same text.
 */
#include "BoundedRegex.h"

#include "Engine/Log.h"

#include <algorithm>
#include <array>

// One step of the compiled program. Offsets count from the instruction itself, not from the
// program's start, so a finished stretch of code still works after Compile inserts an instruction
// in front of it and shifts it as a whole.
struct BoundedRegex::Instruction {
    enum Op : uint8_t {
        Set, // one character of set `arg`
        RepeatSet, // `min`..`max` characters of set `arg`
        Alternative, // try on, and later at pc + `offset`
        Jump, // to pc + `offset`
        Save, // the position into capture slot `arg`
        Begin, // ^
        End, // $
        WordBoundary, // \b
        NotWordBoundary, // \B
        LoopInit, // loop `arg` starts with no iteration done
        LoopHead, // another iteration of loop `arg`, or on to pc + `offset`
        LoopBack, // an iteration of loop `arg` done: back to pc + `offset`
        Match,
    };
    Op op = Match;
    bool greedy = true;
    int32_t arg = 0;
    int32_t offset = 0;
    int32_t min = 0;
    int32_t max = 0; // kUnbounded: no upper bound
};

namespace {

using Instruction = BoundedRegex::Instruction;
// The same value as readNumber's "no number" in Compile, so the two have to be told apart there
// before a maximum is stored.
constexpr int32_t kUnbounded = -1;

using CharSet = std::array<uint64_t, 4>;

// The upper two bits of the character pick the word and the lower six the bit: 'A' is 65, so word
// 1, bit 1.
void Add(CharSet& set, unsigned char c)
{
    set[c >> 6] |= uint64_t(1) << (c & 63);
}

// Takes a bare pointer because the compiled sets lie one after another in m_Sets; four words must
// be readable from `set` on.
bool Has(const uint64_t* set, unsigned char c)
{
    return (set[c >> 6] >> (c & 63)) & 1;
}

// Both ends are included. The counter is wider than a byte so that a range up to 255 ends; an
// unsigned char would wrap to 0 and loop forever. With `lo` above `hi` nothing is added.
void AddRange(CharSet& set, unsigned lo, unsigned hi)
{
    for (unsigned c = lo; c <= hi; ++c)
        Add(set, static_cast<unsigned char>(c));
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Plain ASCII whatever the locale: bytes from 0x80 on are no word characters, which decides \w, \W
// and the word boundaries alike.
bool IsWordCharacter(unsigned char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The digit's value, or -1 for anything else, which ReadEscape also uses for the pattern's end.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The sets of \d \w \s, negated for the capital letter.
bool NamedClass(char letter, CharSet& set)
{
    // Built apart from `set` so that negating it leaves alone what `set` already holds; the result
    // is or-ed in. The negation covers all 256 byte values, so \D also takes bytes from 0x80 on.
    CharSet named {};
    // Bit 0x20 is the only difference between the cases of an ASCII letter: 'D' (0x44) becomes 'd'
    // (0x64). The case is looked at again below for the negation.
    switch (letter | 0x20) {
    case 'd':
        AddRange(named, '0', '9');
        break;
    case 'w':
        for (unsigned c = 0; c < 256; ++c)
            if (IsWordCharacter(static_cast<unsigned char>(c)))
                Add(named, static_cast<unsigned char>(c));
        break;
    case 's':
        for (unsigned char c : { ' ', '\t', '\n', '\v', '\f', '\r' })
            Add(named, c);
        break;
    default:
        return false;
    }
    const bool negated = letter >= 'A' && letter <= 'Z';
    for (size_t i = 0; i < set.size(); ++i)
        set[i] |= negated ? ~named[i] : named[i];
    return true;
}

// Adds the other case of every letter in the set.
void FoldCase(CharSet& set)
{
    // ASCII letters only, whose capital lies 32 below: 'a' is 97, 'A' is 65. Folding a set twice
    // changes nothing more.
    for (unsigned c = 'a'; c <= 'z'; ++c) {
        const unsigned char lower = static_cast<unsigned char>(c), upper = static_cast<unsigned char>(c - 32);
        if (Has(set.data(), lower) || Has(set.data(), upper)) {
            Add(set, lower);
            Add(set, upper);
        }
    }
}

// What an escape stands for.
struct Escape {
    // Starts as Bad, so that a return with just `error` filled in is already a refusal.
    enum Kind { Character, Class, WordBoundary, NotWordBoundary, Bad } kind = Bad;
    unsigned char character = 0;
    CharSet set {};
    std::string error;
};

// Reads the escape whose backslash is at `at - 1`, moving `at` past it.
Escape ReadEscape(std::string_view p, size_t& at, bool inClass)
{
    Escape e;
    if (at >= p.size()) {
        e.error = "the pattern ends with a backslash";
        return e;
    }
    const char c = p[at++];
    auto character = [&e](unsigned char value) {
        e.kind = Escape::Character;
        e.character = value;
        return e;
    };
    switch (c) {
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S':
        NamedClass(c, e.set);
        e.kind = Escape::Class;
        return e;
    case 'b':
        // Inside brackets \b is the backspace character, since a position between characters can't
        // be a member of a set.
        if (inClass)
            return character('\b');
        e.kind = Escape::WordBoundary;
        return e;
    case 'B':
        if (inClass) {
            e.error = "\\B inside a class";
            return e;
        }
        e.kind = Escape::NotWordBoundary;
        return e;
    case 'n':
        return character('\n');
    case 'r':
        return character('\r');
    case 't':
        return character('\t');
    case 'f':
        return character('\f');
    case 'v':
        return character('\v');
    case '0':
        // Only a lone \0 is the zero character; \01 is refused rather than read as zero followed
        // by '1'.
        if (at < p.size() && IsDigit(static_cast<unsigned char>(p[at]))) {
            e.error = "an octal escape";
            return e;
        }
        return character(0);
    case 'x':
    case 'u': {
        const size_t digits = c == 'x' ? 2 : 4;
        unsigned value = 0;
        for (size_t i = 0; i < digits; ++i) {
            const int digit = at < p.size() ? HexValue(p[at]) : -1;
            if (digit < 0) {
                e.error = std::string("\\") + c + " without its hexadecimal digits";
                return e;
            }
            value = value * 16 + unsigned(digit);
            ++at;
        }
        if (value > 0xFF) {
            e.error = "a character beyond one byte";
            return e;
        }
        return character(static_cast<unsigned char>(value));
    }
    case 'c':
        e.error = "a control escape";
        return e;
    default:
        if (IsDigit(static_cast<unsigned char>(c))) {
            e.error = "a back reference";
            return e;
        }
        // Any other character stands for itself.
        return character(static_cast<unsigned char>(c));
    }
}

// A group or the whole pattern being read: where its current alternative
// starts and the jumps from the ends of its earlier alternatives.
struct Frame {
    int group = -1; // -1: not capturing
    size_t codeStart = 0; // where the group's code starts (its Save included)
    size_t alternativeStart = 0;
    // Indices of Jump instructions whose offsets are still open. Later insertions happen at or
    // behind alternativeStart, which lies after all of these, so the indices stay right.
    std::vector<size_t> pendingJumps;
};

// What was read last, which decides what a following quantifier does: a Set is rewritten in place,
// a Group is wrapped in a loop, and after the others there is nothing to repeat. So `^*` and `a**`
// are refused.
enum class Atom { None, Set, Group, Assertion, Repeated };

} // namespace

// The message and m_Error are the whole report of a bad pattern; nothing is thrown for it here.
// The code read up to the error is dropped, since it may hold open jumps and lacks its Match.
BoundedRegex::BoundedRegex(std::string_view pattern, bool ignoreCase, const char* what)
    : m_Pattern(pattern)
    , m_What(what ? what : "a pattern")
    , m_IgnoreCase(ignoreCase)
{
    Compile(pattern);
    m_Allowance = kBaseSteps + kStepsPerCharacter * pattern.size();
    if (!m_Error.empty()) {
        m_Code.clear();
        LogMessage(&g_Log, "ERROR: %s \"%.256s\" is no expression taken here (%s); it matches nothing\n",
            m_What.c_str(), m_Pattern.c_str(), m_Error.c_str());
    }
}

BoundedRegex::~BoundedRegex() = default;

// Reads the pattern in one pass and emits code as it goes, patching offsets once their targets are
// known. The first error sets m_Error, which ends the loop; the `break`s after fail() merely leave
// the switch.
void BoundedRegex::Compile(std::string_view p)
{
    if (p.size() > kMaxPatternLength) {
        m_Error = "longer than " + std::to_string(kMaxPatternLength) + " characters";
        return;
    }
    // The first frame is the pattern itself and stays to the end, so a '(' has its own frame on
    // top and a count of one means that no group is open.
    std::vector<Frame> frames(1);
    std::vector<Instruction>& code = m_Code;
    Atom atom = Atom::None;
    size_t atomStart = 0;
    size_t at = 0;
    auto fail = [&](const std::string& why) { m_Error = why + " at character " + std::to_string(at); };
    // Stores the set and emits the instruction that tests one character against it. Sets are four
    // words each, so the number in `arg` is the total of words divided by four, less one.
    auto addSet = [&](CharSet set) {
        if (m_IgnoreCase)
            FoldCase(set);
        m_Sets.insert(m_Sets.end(), set.begin(), set.end());
        atomStart = code.size();
        atom = Atom::Set;
        Instruction instruction;
        instruction.op = Instruction::Set;
        instruction.arg = int32_t(m_Sets.size() / 4 - 1);
        code.push_back(instruction);
    };
    auto addAssertion = [&](Instruction::Op op) {
        atomStart = code.size();
        atom = Atom::Assertion;
        Instruction instruction;
        instruction.op = op;
        code.push_back(instruction);
    };
    // Reads a number at `at`; -1 when there is none, -2 when too large.
    auto readNumber = [&]() {
        int value = -1;
        while (at < p.size() && IsDigit(static_cast<unsigned char>(p[at]))) {
            value = std::max(value, 0) * 10 + (p[at++] - '0');
            if (value > kMaxRepeatCount) {
                // The remaining digits are skipped so that the caller finds the '}' behind them
                // and can report the count as too large.
                while (at < p.size() && IsDigit(static_cast<unsigned char>(p[at])))
                    ++at;
                return -2;
            }
        }
        return value;
    };
    // Closes the alternatives of the innermost frame at the code's end.
    auto closeAlternatives = [&](Frame& frame) {
        // Each jump lands just behind the last alternative: a Jump at 2 with the code ending at 5
        // gets offset 3.
        for (size_t jump : frame.pendingJumps)
            code[jump].offset = int32_t(code.size() - jump);
    };

    while (at < p.size() && m_Error.empty()) {
        const char c = p[at++];
        switch (c) {
        case '(': {
            Frame frame;
            frame.codeStart = code.size();
            if (at < p.size() && p[at] == '?') {
                if (at + 1 < p.size() && p[at + 1] == ':') {
                    at += 2;
                } else {
                    fail("a look-ahead or other (? group");
                    break;
                }
            } else {
                // Capturing groups are numbered from 1 in the order of their opening parentheses.
                // Group n keeps its start in slot 2n and its end in slot 2n + 1; number 0 is left
                // for the whole text.
                frame.group = ++m_Groups;
                Instruction save;
                save.op = Instruction::Save;
                save.arg = 2 * frame.group;
                code.push_back(save);
            }
            frame.alternativeStart = code.size();
            frames.push_back(std::move(frame));
            atom = Atom::None;
            break;
        }
        case ')': {
            if (frames.size() == 1) {
                fail("a ')' without its '('");
                break;
            }
            Frame frame = std::move(frames.back());
            frames.pop_back();
            // Must come before the closing Save is added, so that the jump from every alternative
            // lands on that Save and the group's end is recorded whichever one matched.
            closeAlternatives(frame);
            if (frame.group > 0) {
                Instruction save;
                save.op = Instruction::Save;
                save.arg = 2 * frame.group + 1;
                code.push_back(save);
            }
            // The group's code includes its Saves, so a quantifier repeats them too and the slots
            // hold the last iteration that matched.
            atomStart = frame.codeStart;
            atom = Atom::Group;
            break;
        }
        case '|': {
            Frame& frame = frames.back();
            // Alternative (to the next one) before this one, a jump to the
            // end after it.
            const size_t start = frame.alternativeStart;
            // For `a|b` the code becomes Alternative +3, Set a, Jump +2, Set b, Match: the
            // Alternative at 0 leaves 3 as the other way on, and the Jump at 2 skips to 4. More
            // alternatives nest to the right, as the next '|' inserts at the new alternativeStart,
            // where this offset already points.
            Instruction alternative;
            alternative.op = Instruction::Alternative;
            code.insert(code.begin() + std::ptrdiff_t(start), alternative);
            Instruction jump;
            jump.op = Instruction::Jump;
            frame.pendingJumps.push_back(code.size());
            code.push_back(jump);
            code[start].offset = int32_t(code.size() - start);
            frame.alternativeStart = code.size();
            atom = Atom::None;
            break;
        }
        case '*':
        case '+':
        case '?':
        case '{': {
            int min = 0, max = kUnbounded;
            if (c == '+')
                min = 1;
            else if (c == '?')
                max = 1;
            else if (c == '{') {
                min = readNumber();
                if (min >= 0 && at < p.size() && p[at] == ',') {
                    ++at;
                    // `{2,}` has no upper bound. It is recognised before readNumber is asked, so
                    // that a -1 from readNumber can only mean a malformed count such as `{2,x}`.
                    if (at < p.size() && p[at] == '}') {
                        max = kUnbounded;
                    } else if ((max = readNumber()) == -1) {
                        fail("a '{' that is no count");
                        break;
                    }
                } else {
                    max = min;
                }
                // A missing minimum is refused as well, so `{,3}` is no count here, and a '{' is
                // not taken as a plain character unless it is escaped or in a class.
                if (min == -1 || at >= p.size() || p[at] != '}') {
                    fail("a '{' that is no count");
                    break;
                }
                ++at;
                if (min == -2 || max == -2) {
                    fail("a count over " + std::to_string(kMaxRepeatCount));
                    break;
                }
                if (max != kUnbounded && max < min) {
                    fail("a count whose bounds are reversed");
                    break;
                }
            }
            bool greedy = true;
            // A '?' directly behind a quantifier belongs to it and makes it lazy, which is why
            // `a*?` isn't refused as a repeated repeat.
            if (at < p.size() && p[at] == '?') {
                greedy = false;
                ++at;
            }
            if (atom == Atom::None || atom == Atom::Assertion || atom == Atom::Repeated) {
                fail("nothing to repeat");
                break;
            }
            if (atom == Atom::Set) {
                // A single character set needs no loop state: the Set becomes one RepeatSet that
                // runs over the characters by itself and leaves at most one stack entry, however
                // long the run.
                Instruction& repeat = code[atomStart];
                repeat.op = Instruction::RepeatSet;
                repeat.min = min;
                repeat.max = max;
                repeat.greedy = greedy;
            } else {
                // LoopInit, LoopHead, the group, LoopBack.
                const int32_t loop = m_Loops++;
                Instruction init, head, back;
                init.op = Instruction::LoopInit;
                init.arg = loop;
                head.op = Instruction::LoopHead;
                head.arg = loop;
                head.min = min;
                head.max = max;
                head.greedy = greedy;
                back.op = Instruction::LoopBack;
                back.arg = loop;
                back.min = min;
                // For `(a)*` the group's three instructions move to 2..4 behind LoopInit at 0 and
                // LoopHead at 1. LoopBack lands at 5 with offset 1 - 5 = -4, back to the head, and
                // the head's offset is 6 - 1 = 5, on to what follows the loop.
                const size_t headAt = atomStart + 1;
                code.insert(code.begin() + std::ptrdiff_t(atomStart), { init, head });
                back.offset = int32_t(headAt) - int32_t(code.size());
                code.push_back(back);
                code[headAt].offset = int32_t(code.size() - headAt);
            }
            atom = Atom::Repeated;
            break;
        }
        case '^':
            addAssertion(Instruction::Begin);
            break;
        case '$':
            addAssertion(Instruction::End);
            break;
        case '.': {
            CharSet set {};
            // Every byte but line feed and carriage return, whose bits are cleared again.
            AddRange(set, 0, 255);
            set['\n' >> 6] &= ~(uint64_t(1) << ('\n' & 63));
            set['\r' >> 6] &= ~(uint64_t(1) << ('\r' & 63));
            addSet(set);
            break;
        }
        case '\\': {
            Escape e = ReadEscape(p, at, false);
            if (e.kind == Escape::Bad)
                fail(e.error);
            else if (e.kind == Escape::WordBoundary)
                addAssertion(Instruction::WordBoundary);
            else if (e.kind == Escape::NotWordBoundary)
                addAssertion(Instruction::NotWordBoundary);
            else if (e.kind == Escape::Class)
                addSet(e.set);
            else {
                CharSet set {};
                Add(set, e.character);
                addSet(set);
            }
            break;
        }
        case '[': {
            CharSet set {};
            bool negated = false;
            if (at < p.size() && p[at] == '^') {
                negated = true;
                ++at;
            }
            bool closed = false;
            while (at < p.size() && m_Error.empty()) {
                char d = p[at++];
                // A ']' closes the class even as its first character, so `[]` is a set that
                // matches nothing and `[^]` one that matches any byte.
                if (d == ']') {
                    closed = true;
                    break;
                }
                if (d == '[' && at < p.size() && (p[at] == ':' || p[at] == '.' || p[at] == '=')) {
                    fail("a POSIX class");
                    break;
                }
                // One end of a range: a character, or -1 for a class.
                auto readEnd = [&](char first) -> int {
                    if (first != '\\')
                        return static_cast<unsigned char>(first);
                    Escape e = ReadEscape(p, at, true);
                    if (e.kind == Escape::Bad) {
                        fail(e.error);
                        return -2;
                    }
                    if (e.kind == Escape::Class) {
                        // A class such as \d goes straight into the set, and the -1 tells the
                        // caller that there is no single character to add or to use as a range
                        // end.
                        for (size_t i = 0; i < set.size(); ++i)
                            set[i] |= e.set[i];
                        return -1;
                    }
                    return e.character;
                };
                const int low = readEnd(d);
                if (low == -2)
                    break;
                // A '-' makes a range only with something other than ']' behind it: in `[a-]` it
                // is a plain character, and so it is at the start, as in `[-a]`.
                if (at + 1 < p.size() && p[at] == '-' && p[at + 1] != ']') {
                    ++at;
                    // `at` has moved past the character before readEnd runs, which is where
                    // ReadEscape expects it when that character is a backslash.
                    const int high = readEnd(p[at++]);
                    if (high == -2)
                        break;
                    if (low < 0 || high < 0) {
                        fail("a range with a class at one end");
                        break;
                    }
                    if (high < low) {
                        fail("a range whose ends are reversed");
                        break;
                    }
                    AddRange(set, unsigned(low), unsigned(high));
                } else if (low >= 0) {
                    Add(set, static_cast<unsigned char>(low));
                }
            }
            if (!m_Error.empty())
                break;
            if (!closed) {
                fail("a '[' without its ']'");
                break;
            }
            // Folding has to come before the negation. Ignoring case, `[^a]` folds to {a, A} and
            // then excludes both; negated first, the set would hold 'A' and folding would bring
            // 'a' back. The fold in addSet then finds both cases of a letter in or both out.
            if (m_IgnoreCase)
                FoldCase(set);
            if (negated)
                for (uint64_t& word : set)
                    word = ~word;
            addSet(set);
            break;
        }
        // Any other character matches itself, including a ']' or '}' that closes nothing.
        default: {
            CharSet set {};
            Add(set, static_cast<unsigned char>(c));
            addSet(set);
            break;
        }
        }
    }
    if (!m_Error.empty())
        return;
    if (frames.size() > 1) {
        fail("a '(' without its ')'");
        return;
    }
    // The top-level alternatives end where Match is about to be added, so their jumps land on it.
    closeAlternatives(frames.back());
    Instruction match;
    match.op = Instruction::Match;
    code.push_back(match);
}

namespace {

// An entry of the backtracking stack: a way to go on, or a value to restore
// on the way back to one.
struct Entry {
    // Resume, EnterLoop, FewerRepeats and MoreRepeats are ways to go on; the two Restore kinds
    // only undo a change and let the unwinding continue.
    enum Kind : uint8_t { Resume, EnterLoop, RestoreCapture, RestoreLoop, FewerRepeats, MoreRepeats };
    Kind kind;
    // For RestoreLoop this is the loop's number.
    int32_t pc; // or the slot restored
    int32_t position;
    int32_t count; // repeats done; the value restored
    // For FewerRepeats this holds the least number of repeats instead.
    int32_t start; // the loop's iteration start restored
};

// Bounds the memory of one match, which the step allowance alone would let grow with long texts.
constexpr size_t kMaxBacktrackEntries = size_t(1) << 20;

// `count` goes up when an iteration is entered, not when it is done, and `start` is the position
// where that iteration began.
struct LoopState {
    int32_t count = 0;
    int32_t start = -1;
};

} // namespace

// Matches only when the pattern takes the text from its first character to its last. `captures` is
// written on a match alone; after any other outcome it still holds what it held before.
BoundedRegex::Outcome BoundedRegex::MatchWhole(std::string_view subject, std::vector<Capture>* captures)
{
    // A spent object reports OverBudget on every later call, a pattern that did not compile
    // NoMatch; neither looks at the text.
    if (!m_Error.empty() || m_Spent)
        return m_Spent ? Outcome::OverBudget : Outcome::NoMatch;
    // Positions are kept as int32_t, and this bound keeps them and the sums made from them in
    // range.
    if (subject.size() > size_t(INT32_MAX / 2)) {
        LogMessage(&g_Log, "ERROR: %s \"%.256s\" is given a text of %zu characters; it matches nothing\n",
            m_What.c_str(), m_Pattern.c_str(), subject.size());
        return Outcome::NoMatch;
    }
    // The one added to the size gives even an empty text some steps. The allowance is never taken
    // back, so many easy texts leave room for a harder one later.
    m_Allowance += kStepsPerCharacter * (subject.size() + 1);
    const int32_t size = int32_t(subject.size());
    const auto* text = reinterpret_cast<const unsigned char*>(subject.data());
    // Two slots a group, -1 for not reached. Slots 0 and 1 stay unused, as the whole text is group
    // 0.
    std::vector<int32_t> slots(size_t(2 * (m_Groups + 1)), -1);
    std::vector<LoopState> loops(static_cast<size_t>(m_Loops));
    std::vector<Entry> stack;
    uint64_t steps = 0;
    const uint64_t allowed = m_Allowance - m_StepsTaken;

    auto inSet = [&](int32_t set, int32_t position) {
        return position < size && Has(&m_Sets[size_t(set) * 4], text[position]);
    };
    auto isWordAt
        = [&](int32_t position) { return position >= 0 && position < size && IsWordCharacter(text[position]); };
    auto enterLoop = [&](const Instruction& head, int32_t position) {
        LoopState& loop = loops[size_t(head.arg)];
        // The old state is saved before it changes, so that unwinding past this entry puts back
        // the count and start of the iteration before.
        stack.push_back({ Entry::RestoreLoop, head.arg, 0, loop.count, loop.start });
        loop.count += 1;
        loop.start = position;
    };

    int32_t pc = 0;
    int32_t position = 0;
    bool matched = false;
    for (;;) {
        // The stack grows by at most two entries a step; it is held to a
        // bound of its own as well.
        if (++steps > allowed || stack.size() > kMaxBacktrackEntries) {
            // An overfull stack is made to look like spent steps, so that both end in the same
            // report below.
            steps = allowed + 1;
            break;
        }
        const Instruction& in = m_Code[size_t(pc)];
        bool failed = false;
        switch (in.op) {
        case Instruction::Set:
            if (inSet(in.arg, position)) {
                ++position;
                ++pc;
            } else {
                failed = true;
            }
            break;
        case Instruction::RepeatSet: {
            const int32_t limit = in.max == kUnbounded ? size - position : std::min(in.max, size - position);
            int32_t count = 0;
            // Greedy takes all it can and gives back later; lazy takes just the minimum and asks
            // for more later.
            const int32_t wanted = in.greedy ? limit : std::min(in.min, limit);
            while (count < wanted && inSet(in.arg, position + count))
                ++count;
            // Each character scanned costs a step, or a long run would count as little as a single
            // character.
            steps += uint64_t(count);
            if (count < in.min) {
                failed = true;
                break;
            }
            // `a{1,3}` on "aaab" takes 3 and leaves an entry to come back with 2 and then 1. With
            // the count already at the minimum there is nothing to give back and no entry.
            if (in.greedy && count > in.min)
                stack.push_back({ Entry::FewerRepeats, pc, position, count, in.min });
            else if (!in.greedy && (in.max == kUnbounded || count < in.max))
                stack.push_back({ Entry::MoreRepeats, pc, position, count, 0 });
            position += count;
            ++pc;
            break;
        }
        case Instruction::Alternative:
            stack.push_back({ Entry::Resume, pc + in.offset, position, 0, 0 });
            ++pc;
            break;
        case Instruction::Jump:
            pc += in.offset;
            break;
        case Instruction::Save:
            // Nothing clears the slots between a loop's iterations, so `(?:(a)|b)*` on "ab" still
            // reports "a" for group 1. Only unwinding puts older values back.
            stack.push_back({ Entry::RestoreCapture, in.arg, 0, slots[size_t(in.arg)], 0 });
            slots[size_t(in.arg)] = position;
            ++pc;
            break;
        case Instruction::Begin:
            // `pc` moves on even if the test fails; that does no harm, as a failed path takes its
            // `pc` from the stack.
            failed = position != 0;
            ++pc;
            break;
        case Instruction::End:
            failed = position != size;
            ++pc;
            break;
        case Instruction::WordBoundary:
        case Instruction::NotWordBoundary:
            // A boundary is where exactly one neighbour is a word character; both text ends count
            // as none. At position 0 of "ab" the two sides differ, so \b holds and \B fails.
            failed = (isWordAt(position - 1) != isWordAt(position)) != (in.op == Instruction::WordBoundary);
            ++pc;
            break;
        case Instruction::LoopInit: {
            LoopState& loop = loops[size_t(in.arg)];
            // An inner loop starts anew in each iteration of the outer one, so its earlier state
            // has to be kept for the way back.
            stack.push_back({ Entry::RestoreLoop, in.arg, 0, loop.count, loop.start });
            loop = LoopState {};
            ++pc;
            break;
        }
        case Instruction::LoopHead: {
            const int32_t done = loops[size_t(in.arg)].count;
            if (done < in.min) {
                enterLoop(in, position);
                ++pc;
            } else if (in.max != kUnbounded && done >= in.max) {
                pc += in.offset;
            } else if (in.greedy) {
                // Pushed before enterLoop's own entry, so that on the way back the loop's state is
                // restored first and the exit is then taken with the right count.
                stack.push_back({ Entry::Resume, pc + in.offset, position, 0, 0 });
                enterLoop(in, position);
                ++pc;
            } else {
                // Lazy: leaves the loop now and keeps another iteration as the way back, entered
                // only when the rest fails.
                stack.push_back({ Entry::EnterLoop, pc, position, 0, 0 });
                pc += in.offset;
            }
            break;
        }
        case Instruction::LoopBack: {
            const LoopState& loop = loops[size_t(in.arg)];
            // An optional iteration that took nothing is no way on (the
            // loop ends, or ended, without it).
            if (loop.count > in.min && position == loop.start)
                failed = true;
            else
                pc += in.offset;
            break;
        }
        case Instruction::Match:
            // Reaching the end of the program too early is a failure like any other: `a|ab` on
            // "ab" arrives here at position 1, goes back and succeeds with the second alternative.
            if (position == size)
                matched = true;
            else
                failed = true;
            break;
        }
        if (matched)
            break;
        if (!failed)
            continue;
        // Back to the last way left open, restoring what was changed since.
        bool resumed = false;
        while (!stack.empty() && !resumed) {
            // Unwinding costs steps as well, so going back over a deep stack is held to the same
            // allowance.
            if (++steps > allowed)
                break;
            Entry& top = stack.back();
            switch (top.kind) {
            case Entry::RestoreCapture:
                slots[size_t(top.pc)] = top.count;
                stack.pop_back();
                break;
            case Entry::RestoreLoop:
                loops[size_t(top.pc)] = LoopState { top.count, top.start };
                stack.pop_back();
                break;
            case Entry::Resume:
                pc = top.pc;
                position = top.position;
                stack.pop_back();
                resumed = true;
                break;
            case Entry::EnterLoop: {
                // `top` refers into the stack, so its values are copied out before the pop and
                // before enterLoop pushes.
                pc = top.pc;
                position = top.position;
                stack.pop_back();
                enterLoop(m_Code[size_t(pc)], position);
                ++pc;
                resumed = true;
                break;
            }
            case Entry::FewerRepeats: {
                // The entry stays on the stack and gives up one more character each time it is
                // reached, until the minimum has been tried.
                const int32_t count = --top.count;
                pc = top.pc + 1;
                position = top.position + count;
                if (count <= top.start)
                    stack.pop_back();
                resumed = true;
                break;
            }
            case Entry::MoreRepeats: {
                const Instruction& repeat = m_Code[size_t(top.pc)];
                // Takes one more character and goes on behind the repeat. The entry goes when the
                // next character isn't in the set, and unwinding continues, or when the maximum is
                // reached.
                const int32_t next = top.position + top.count;
                if (!inSet(repeat.arg, next)) {
                    stack.pop_back();
                    break;
                }
                const int32_t count = ++top.count;
                pc = top.pc + 1;
                position = next + 1;
                if (repeat.max != kUnbounded && count >= repeat.max)
                    stack.pop_back();
                resumed = true;
                break;
            }
            }
        }
        // No way is left open, so the text doesn't match, unless the steps ran out, which is told
        // apart below.
        if (!resumed)
            break;
    }
    // Capped so that the steps taken never pass the allowance; the unsigned subtraction at the
    // next match would otherwise wrap round.
    m_StepsTaken += std::min(steps, allowed);
    if (steps > allowed) {
        m_Spent = true;
        LogMessage(&g_Log,
            "ERROR: %s \"%.256s\" took more than the %llu matching steps allowed; it matches nothing further\n",
            m_What.c_str(), m_Pattern.c_str(), static_cast<unsigned long long>(m_Allowance));
        return Outcome::OverBudget;
    }
    if (!matched)
        return Outcome::NoMatch;
    if (captures) {
        captures->assign(size_t(m_Groups + 1), Capture {});
        (*captures)[0] = Capture { 0, size };
        for (int group = 1; group <= m_Groups; ++group) {
            const int32_t start = slots[size_t(2 * group)], end = slots[size_t(2 * group + 1)];
            // A group that took no part in the match, such as the second in `(a)|(b)` on "a",
            // keeps the default Capture.
            if (start >= 0 && end >= start)
                (*captures)[size_t(group)] = Capture { start, end - start };
        }
    }
    return Outcome::Match;
}

// Fills a replacement text: & stands for the whole match, \0 to \9 for a group, and a backslash
// before any other character gives that character, so \& is a plain &. After `(a+)(b)` on "aab",
// the format `\2-\1&` gives "b-aaaab". `subject` must be the text that was matched, as the
// captures are positions in it.
std::string BoundedRegex::FormatSed(
    std::string_view subject, const std::vector<Capture>& captures, std::string_view format)
{
    std::string out;
    auto group = [&](size_t index) {
        // A group that doesn't exist or wasn't reached adds nothing.
        if (index < captures.size() && captures[index].start >= 0)
            out.append(subject.substr(size_t(captures[index].start), size_t(captures[index].length)));
    };
    bool escaping = false;
    for (char c : format) {
        if (escaping) {
            escaping = false;
            // One digit only: `\12` is group 1 followed by a '2'.
            if (IsDigit(static_cast<unsigned char>(c)))
                group(size_t(c - '0'));
            else
                out += c;
        } else if (c == '\\') {
            escaping = true;
        } else if (c == '&') {
            group(0);
        } else {
            out += c;
        }
    }
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (escaping)
        out += '\\';
    return out;
}
