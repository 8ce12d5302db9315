#include "LuaStringMatch.h"

#include <Engine/LuaLibraries.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cstring>

// ---- LuaTextJoiner ----

void LuaTextJoiner::Add(const char* data, size_t size)
{
    total += size;
    ChargeLuaWork(L, size / 64);
    if (size <= sizeof(buffer) - used) {
        std::memcpy(buffer + used, data, size);
        used += size;
        return;
    }
    Flush();
    if (size <= sizeof(buffer)) {
        std::memcpy(buffer, data, size);
        used = size;
        return;
    }
    lua_pushlstring(L, data, size);
    ++pieces;
    Merge();
}

void LuaTextJoiner::AddTop()
{
    size_t size = 0;
    const char* data = lua_tolstring(L, -1, &size);
    if (size <= sizeof(buffer)) {
        // A short piece joins the buffer, as Add's pieces do: kept as a piece
        // of its own, it would stay above longer ones and the pieces would
        // pile up on the stack.
        char copy[sizeof(buffer)];
        std::memcpy(copy, data, size);
        lua_pop(L, 1);
        Add(copy, size);
        return;
    }
    total += size;
    ChargeLuaWork(L, size / 64);
    if (used > 0) {
        lua_pushlstring(L, buffer, used);
        lua_insert(L, -2);
        used = 0;
        ++pieces;
    }
    ++pieces;
    Merge();
}

void LuaTextJoiner::Flush()
{
    if (used == 0)
        return;
    lua_pushlstring(L, buffer, used);
    used = 0;
    ++pieces;
    Merge();
}

// Joins the top piece with the one below while it is at least as long, so
// that every piece is longer than the pieces above it: a few dozen at most,
// and each byte is copied only a few dozen times.
void LuaTextJoiner::Merge()
{
    while (pieces >= 2 && lua_objlen(L, -1) >= lua_objlen(L, -2)) {
        lua_concat(L, 2);
        --pieces;
    }
    if (!lua_checkstack(L, 4))
        luaL_error(L, "stack overflow");
}

void LuaTextJoiner::Finish()
{
    Flush();
    if (pieces == 0)
        lua_pushlstring(L, "", 0);
    else if (pieces > 1)
        lua_concat(L, pieces);
    pieces = 1;
}

namespace {

// ---- the pattern language ----

constexpr int kMaxCaptures = 32;
// Nesting of the matcher: every quantified item, capture and back end of a
// pattern is one level, whatever the subject's length.
constexpr int kMaxMatchDepth = 200;
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
constexpr ptrdiff_t kNoMatch = -1;
// Matching steps that cost the state's budget one instruction.
constexpr size_t kStepsPerInstruction = 4;
constexpr size_t kStepsPerCharge = 4096;
// Characters of a set ("[...]") that the matcher reads for one step: a set
// is read again at every subject position it is tried at.
constexpr size_t kSetCharactersPerStep = 8;

// Character classes of the pattern language (the ASCII ones, whatever the
// locale).
bool IsUpper(int c)
{
    return c >= 'A' && c <= 'Z';
}
bool IsLower(int c)
{
    return c >= 'a' && c <= 'z';
}
bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}
bool IsAlpha(int c)
{
    return IsUpper(c) || IsLower(c);
}
bool IsSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsControl(int c)
{
    return c < 32 || c == 127;
}
bool IsPunctuation(int c)
{
    return c > 32 && c < 127 && !IsAlpha(c) && !IsDigit(c);
}
bool IsHex(int c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether c belongs to the class named by the letter after '%'; a letter in
// capitals is the complement, any other character stands for itself.
bool InClass(unsigned char c, unsigned char name)
{
    bool in = false;
    switch (name | 0x20) {
    case 'a':
        in = IsAlpha(c);
        break;
    case 'c':
        in = IsControl(c);
        break;
    case 'd':
        in = IsDigit(c);
        break;
    case 'g':
        in = c > 32 && c < 127;
        break;
    case 'l':
        in = IsLower(c);
        break;
    case 'p':
        in = IsPunctuation(c);
        break;
    case 's':
        in = IsSpace(c);
        break;
    case 'u':
        in = IsUpper(c);
        break;
    case 'w':
        in = IsAlpha(c) || IsDigit(c);
        break;
    case 'x':
        in = IsHex(c);
        break;
    case 'z':
        in = c == 0;
        break;
    default:
        return name == c;
    }
    return IsUpper(name) ? !in : in;
}

struct Capture {
    size_t start;
    ptrdiff_t size; // kUnfinished while open, kPosition for ()
};

class Matcher {
public:
    Matcher(lua_State* state, const char* subjectText, size_t subjectSize, const char* patternText, size_t patternSize)
        : L(state)
        , subject(reinterpret_cast<const unsigned char*>(subjectText))
        , pattern(reinterpret_cast<const unsigned char*>(patternText))
        , subjectSize(subjectSize)
        , patternSize(patternSize)
        , stepLimit(LuaMatchStepLimit(subjectSize, patternSize))
    {
    }

    // The end of a match of the pattern from `from` at subject position s,
    // or kNoMatch; the captures stay for Push.
    ptrdiff_t MatchAt(size_t s, size_t from)
    {
        level = 0;
        depth = 0;
        return Match(s, from);
    }

    // Pushes capture i (the whole match s..e when there are none and i is 0).
    void PushCapture(int i, size_t s, size_t e)
    {
        if (i >= level) {
            if (i != 0)
                luaL_error(L, "invalid capture index");
            lua_pushlstring(L, reinterpret_cast<const char*>(subject + s), e - s);
            return;
        }
        if (captures[i].size == kUnfinished)
            luaL_error(L, "unfinished capture");
        if (captures[i].size == kPosition)
            lua_pushinteger(L, lua_Integer(captures[i].start + 1));
        else
            lua_pushlstring(L, reinterpret_cast<const char*>(subject + captures[i].start), size_t(captures[i].size));
    }

    // Pushes all captures, or the whole match when there are none and
    // `whole` asks for it; returns how many.
    int PushCaptures(size_t s, size_t e, bool whole)
    {
        const int count = level == 0 && whole ? 1 : level;
        luaL_checkstack(L, count, "too many captures");
        for (int i = 0; i < count; ++i)
            PushCapture(i, s, e);
        return count;
    }

    int Captures() const { return level; }

    // Counts work done outside Match, such as a plain search.
    void Steps(size_t count)
    {
        steps += count;
        if (steps > stepLimit)
            luaL_error(L, "pattern too complex");
        pending += count;
        if (pending >= kStepsPerCharge) {
            ChargeLuaWork(L, pending / kStepsPerInstruction);
            pending %= kStepsPerInstruction;
        }
    }

    void Done() { ChargeLuaWork(L, pending / kStepsPerInstruction); }

    // Counts the characters of a set read as steps.
    void SetRead(size_t characters)
    {
        setRead += characters;
        if (setRead >= kSetCharactersPerStep) {
            Steps(setRead / kSetCharactersPerStep);
            setRead %= kSetCharactersPerStep;
        }
    }

private:
    void Step()
    {
        if (++steps > stepLimit)
            luaL_error(L, "pattern too complex");
        if (++pending >= kStepsPerCharge) {
            ChargeLuaWork(L, pending / kStepsPerInstruction);
            pending = 0;
        }
    }

    // The position after the single-character class at p.
    size_t ClassEnd(size_t p)
    {
        const unsigned char c = pattern[p++];
        if (c == '%') {
            if (p >= patternSize)
                luaL_error(L, "malformed pattern (ends with '%%')");
            return p + 1;
        }
        if (c == '[') {
            const size_t open = p;
            if (p < patternSize && pattern[p] == '^')
                ++p;
            // The first character of a set may be ']' itself.
            do {
                if (p >= patternSize)
                    luaL_error(L, "malformed pattern (missing ']')");
                const unsigned char d = pattern[p++];
                if (d == '%') {
                    if (p >= patternSize)
                        luaL_error(L, "malformed pattern (missing ']')");
                    ++p;
                }
            } while (p >= patternSize || pattern[p] != ']');
            SetRead(p - open);
            return p + 1;
        }
        return p;
    }

    // Whether c is in the set from '[' at p to its ']' at close.
    bool InSet(unsigned char c, size_t p, size_t close)
    {
        SetRead(close - p);
        bool negated = false;
        ++p;
        if (pattern[p] == '^') {
            negated = true;
            ++p;
        }
        while (p < close) {
            if (pattern[p] == '%' && p + 1 < close) {
                if (InClass(c, pattern[p + 1]))
                    return !negated;
                p += 2;
            } else if (p + 2 < close && pattern[p + 1] == '-') {
                if (pattern[p] <= c && c <= pattern[p + 2])
                    return !negated;
                p += 3;
            } else {
                if (pattern[p] == c)
                    return !negated;
                ++p;
            }
        }
        return negated;
    }

    // Whether the character at s matches the class from p to end.
    bool Single(size_t s, size_t p, size_t end)
    {
        Step();
        if (s >= subjectSize)
            return false;
        const unsigned char c = subject[s];
        switch (pattern[p]) {
        case '.':
            return true;
        case '%':
            return InClass(c, pattern[p + 1]);
        case '[':
            return InSet(c, p, end - 1);
        default:
            return pattern[p] == c;
        }
    }

    ptrdiff_t Match(size_t s, size_t p)
    {
        if (++depth > kMaxMatchDepth)
            luaL_error(L, "pattern too complex");
        const ptrdiff_t end = MatchItems(s, p);
        --depth;
        return end;
    }

    ptrdiff_t MatchItems(size_t s, size_t p)
    {
        for (;;) {
            Step();
            if (p == patternSize)
                return ptrdiff_t(s);
            switch (pattern[p]) {
            case '(':
                if (p + 1 < patternSize && pattern[p + 1] == ')')
                    return OpenCapture(s, p + 2, kPosition);
                return OpenCapture(s, p + 1, kUnfinished);
            case ')':
                return CloseCapture(s, p + 1);
            case '$':
                if (p + 1 == patternSize)
                    return s == subjectSize ? ptrdiff_t(s) : kNoMatch;
                break;
            case '%':
                if (p + 1 >= patternSize)
                    break; // ClassEnd reports it
                if (pattern[p + 1] == 'b') {
                    const ptrdiff_t e = Balanced(s, p + 2);
                    if (e == kNoMatch)
                        return kNoMatch;
                    s = size_t(e);
                    p += 4;
                    continue;
                }
                if (pattern[p + 1] == 'f') {
                    p += 2;
                    if (p >= patternSize || pattern[p] != '[')
                        luaL_error(L, "missing '[' after '%%f' in pattern");
                    const size_t end = ClassEnd(p);
                    const unsigned char before = s == 0 ? 0 : subject[s - 1];
                    const unsigned char at = s < subjectSize ? subject[s] : 0;
                    if (InSet(before, p, end - 1) || !InSet(at, p, end - 1))
                        return kNoMatch;
                    p = end;
                    continue;
                }
                if (IsDigit(pattern[p + 1])) {
                    const ptrdiff_t e = SameAsCapture(s, pattern[p + 1]);
                    if (e == kNoMatch)
                        return kNoMatch;
                    s = size_t(e);
                    p += 2;
                    continue;
                }
                break;
            default:
                break;
            }
            const size_t end = ClassEnd(p);
            const unsigned char quantifier = end < patternSize ? pattern[end] : 0;
            if (quantifier == '?') {
                if (Single(s, p, end)) {
                    const ptrdiff_t e = Match(s + 1, end + 1);
                    if (e != kNoMatch)
                        return e;
                }
                p = end + 1;
                continue;
            }
            if (quantifier == '*')
                return Longest(s, p, end);
            if (quantifier == '+')
                return Single(s, p, end) ? Longest(s + 1, p, end) : kNoMatch;
            if (quantifier == '-')
                return Shortest(s, p, end);
            if (!Single(s, p, end))
                return kNoMatch;
            ++s;
            p = end;
        }
    }

    // As many repetitions as match, then fewer until the rest matches.
    ptrdiff_t Longest(size_t s, size_t p, size_t end)
    {
        size_t count = 0;
        while (Single(s + count, p, end))
            ++count;
        for (;;) {
            const ptrdiff_t e = Match(s + count, end + 1);
            if (e != kNoMatch)
                return e;
            if (count == 0)
                return kNoMatch;
            --count;
        }
    }

    // As few repetitions as let the rest match.
    ptrdiff_t Shortest(size_t s, size_t p, size_t end)
    {
        for (;;) {
            const ptrdiff_t e = Match(s, end + 1);
            if (e != kNoMatch)
                return e;
            if (!Single(s, p, end))
                return kNoMatch;
            ++s;
        }
    }

    ptrdiff_t OpenCapture(size_t s, size_t p, ptrdiff_t kind)
    {
        if (level >= kMaxCaptures)
            luaL_error(L, "too many captures");
        captures[level] = { s, kind };
        ++level;
        const ptrdiff_t e = Match(s, p);
        if (e == kNoMatch)
            --level;
        return e;
    }

    ptrdiff_t CloseCapture(size_t s, size_t p)
    {
        int open = level - 1;
        while (open >= 0 && captures[open].size != kUnfinished)
            --open;
        if (open < 0)
            luaL_error(L, "invalid pattern capture");
        captures[open].size = ptrdiff_t(s - captures[open].start);
        const ptrdiff_t e = Match(s, p);
        if (e == kNoMatch)
            captures[open].size = kUnfinished;
        return e;
    }

    // %bxy at s: x, then text in which x and y balance, then y.
    ptrdiff_t Balanced(size_t s, size_t p)
    {
        if (p + 1 >= patternSize)
            luaL_error(L, "malformed pattern (missing arguments to '%%b')");
        if (s >= subjectSize || subject[s] != pattern[p])
            return kNoMatch;
        const unsigned char open = pattern[p], close = pattern[p + 1];
        int nesting = 1;
        for (size_t i = s + 1; i < subjectSize; ++i) {
            Step();
            if (subject[i] == close) {
                if (--nesting == 0)
                    return ptrdiff_t(i + 1);
            } else if (subject[i] == open)
                ++nesting;
        }
        return kNoMatch;
    }

    // %1 to %9: the same text as that capture, again at s.
    ptrdiff_t SameAsCapture(size_t s, unsigned char digit)
    {
        const int i = digit - '1';
        if (i < 0 || i >= level || captures[i].size == kUnfinished)
            luaL_error(L, "invalid capture index");
        // A position capture has no text: nothing matches it again.
        if (captures[i].size == kPosition)
            return kNoMatch;
        const size_t size = size_t(captures[i].size);
        Steps(size);
        if (subjectSize - s >= size && std::memcmp(subject + captures[i].start, subject + s, size) == 0)
            return ptrdiff_t(s + size);
        return kNoMatch;
    }

    lua_State* L;
    const unsigned char* subject;
    const unsigned char* pattern;
    size_t subjectSize;
    size_t patternSize;
    size_t stepLimit;
    size_t steps = 0;
    size_t pending = 0;
    size_t setRead = 0;
    int depth = 0;
    int level = 0;
    Capture captures[kMaxCaptures];
};

bool HasSpecials(const char* pattern, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (std::strchr("^$*+?.([%-", pattern[i]) && pattern[i] != 0)
            return true;
    return false;
}

// The first place of needle in haystack from `from`, or size_t(-1): the
// naive search while the needle is short, else one with the needle's table
// of borders (held in the state's memory), so that the work stays linear.
size_t PlainFind(lua_State* L, Matcher& matcher, const char* haystack, size_t size, const char* needle,
    size_t needleSize, size_t from)
{
    if (needleSize == 0)
        return from;
    if (needleSize > size - from)
        return size_t(-1);
    if (needleSize <= 16) {
        matcher.Steps((size - from) * needleSize / 4 + 1);
        for (size_t i = from; i + needleSize <= size; ++i) {
            const void* first = std::memchr(haystack + i, needle[0], size - needleSize + 1 - i);
            if (!first)
                return size_t(-1);
            i = size_t(static_cast<const char*>(first) - haystack);
            if (std::memcmp(haystack + i, needle, needleSize) == 0)
                return i;
        }
        return size_t(-1);
    }
    matcher.Steps(2 * (size - from) + 2 * needleSize);
    size_t* border = static_cast<size_t*>(lua_newuserdata(L, needleSize * sizeof(size_t)));
    border[0] = 0;
    for (size_t i = 1, k = 0; i < needleSize; ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = border[k - 1];
        if (needle[i] == needle[k])
            ++k;
        border[i] = k;
    }
    size_t found = size_t(-1);
    for (size_t i = from, k = 0; i < size; ++i) {
        while (k > 0 && haystack[i] != needle[k])
            k = border[k - 1];
        if (haystack[i] == needle[k])
            ++k;
        if (k == needleSize) {
            found = i + 1 - needleSize;
            break;
        }
    }
    lua_pop(L, 1);
    return found;
}

// The start of a search: init counts from 1, from the end when negative;
// past the end it is the end.
size_t StartPosition(lua_State* L, int argument, size_t size)
{
    lua_Integer init = luaL_optinteger(L, argument, 1);
    if (init < 0)
        init += lua_Integer(size) + 1;
    if (init < 1)
        init = 1;
    return size_t(init) - 1 < size ? size_t(init) - 1 : size;
}

int FindOrMatch(lua_State* L, bool find)
{
    size_t size = 0, patternSize = 0;
    const char* subject = luaL_checklstring(L, 1, &size);
    const char* pattern = luaL_checklstring(L, 2, &patternSize);
    const size_t start = StartPosition(L, 3, size);
    Matcher matcher(L, subject, size, pattern, patternSize);
    if (find && (lua_toboolean(L, 4) || !HasSpecials(pattern, patternSize))) {
        const size_t at = PlainFind(L, matcher, subject, size, pattern, patternSize, start);
        matcher.Done();
        if (at == size_t(-1)) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushinteger(L, lua_Integer(at + 1));
        lua_pushinteger(L, lua_Integer(at + patternSize));
        return 2;
    }
    const bool anchored = patternSize > 0 && pattern[0] == '^';
    const size_t from = anchored ? 1 : 0;
    for (size_t s = start;; ++s) {
        const ptrdiff_t e = matcher.MatchAt(s, from);
        if (e != kNoMatch) {
            matcher.Done();
            if (!find)
                return matcher.PushCaptures(s, size_t(e), true);
            lua_pushinteger(L, lua_Integer(s + 1));
            lua_pushinteger(L, lua_Integer(e));
            return 2 + matcher.PushCaptures(s, size_t(e), false);
        }
        if (anchored || s >= size)
            break;
    }
    matcher.Done();
    lua_pushnil(L);
    return 1;
}

int Find(lua_State* L)
{
    return FindOrMatch(L, true);
}

int MatchFunction(lua_State* L)
{
    return FindOrMatch(L, false);
}

// The iterator of gmatch; upvalues: the subject, the pattern and where the
// next search starts. A '^' of the pattern is an ordinary character here.
int NextMatch(lua_State* L)
{
    size_t size = 0, patternSize = 0;
    const char* subject = lua_tolstring(L, lua_upvalueindex(1), &size);
    const char* pattern = lua_tolstring(L, lua_upvalueindex(2), &patternSize);
    const size_t start = size_t(lua_tointeger(L, lua_upvalueindex(3)));
    Matcher matcher(L, subject, size, pattern, patternSize);
    for (size_t s = start; s <= size; ++s) {
        const ptrdiff_t e = matcher.MatchAt(s, 0);
        if (e != kNoMatch) {
            matcher.Done();
            const size_t next = size_t(e) == s ? size_t(e) + 1 : size_t(e);
            lua_pushinteger(L, lua_Integer(next));
            lua_replace(L, lua_upvalueindex(3));
            return matcher.PushCaptures(s, size_t(e), true);
        }
    }
    matcher.Done();
    lua_pushinteger(L, lua_Integer(size) + 1);
    lua_replace(L, lua_upvalueindex(3));
    return 0;
}

int GMatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, NextMatch, 3);
    return 1;
}

// t[k] for a replacement table, as a callback: its __index may run Lua.
int IndexTable(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

int GSub(lua_State* L)
{
    size_t size = 0, patternSize = 0;
    const char* subject = luaL_checklstring(L, 1, &size);
    const char* pattern = luaL_checklstring(L, 2, &patternSize);
    const int replacementType = lua_type(L, 3);
    luaL_argcheck(L,
        replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING || replacementType == LUA_TTABLE
            || replacementType == LUA_TFUNCTION,
        3, "string/function/table expected");
    const lua_Integer most = luaL_optinteger(L, 4, lua_Integer(size) + 1);
    lua_settop(L, 3);
    const bool anchored = patternSize > 0 && pattern[0] == '^';
    const size_t from = anchored ? 1 : 0;
    Matcher matcher(L, subject, size, pattern, patternSize);
    LuaTextJoiner joined(L);
    lua_Integer count = 0;
    size_t s = 0;
    while (count < most) {
        const ptrdiff_t e = matcher.MatchAt(s, from);
        if (e != kNoMatch) {
            ++count;
            const size_t end = size_t(e);
            if (replacementType == LUA_TSTRING || replacementType == LUA_TNUMBER) {
                size_t replacementSize = 0;
                const char* replacement = lua_tolstring(L, 3, &replacementSize);
                // The replacement is read again at every match, whatever
                // it adds.
                matcher.Steps(replacementSize);
                for (size_t i = 0; i < replacementSize; ++i) {
                    if (replacement[i] != '%' || i + 1 == replacementSize) {
                        joined.Add(replacement + i, 1);
                        continue;
                    }
                    const char next = replacement[++i];
                    if (!IsDigit(static_cast<unsigned char>(next))) {
                        joined.Add(&next, 1);
                    } else if (next == '0') {
                        joined.Add(subject + s, end - s);
                    } else {
                        matcher.PushCapture(next - '1', s, end);
                        lua_tostring(L, -1);
                        joined.AddTop();
                    }
                }
            } else {
                if (replacementType == LUA_TFUNCTION) {
                    lua_pushvalue(L, 3);
                    const int arguments = matcher.PushCaptures(s, end, true);
                    CallLuaCallback(L, arguments, 1);
                } else {
                    lua_pushcfunction(L, IndexTable);
                    lua_pushvalue(L, 3);
                    matcher.PushCapture(0, s, end);
                    CallLuaCallback(L, 2, 1);
                }
                if (!lua_toboolean(L, -1)) {
                    lua_pop(L, 1);
                    joined.Add(subject + s, end - s);
                } else if (lua_isstring(L, -1)) {
                    joined.AddTop();
                } else {
                    return luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
                }
            }
        }
        if (e != kNoMatch && size_t(e) > s)
            s = size_t(e);
        else if (s < size)
            joined.Add(subject + s++, 1);
        else
            break;
        if (anchored)
            break;
    }
    matcher.Done();
    joined.Add(subject + s, size - s);
    joined.Finish();
    lua_pushinteger(L, count);
    return 2;
}

} // namespace

size_t LuaMatchStepLimit(size_t subjectSize, size_t patternSize)
{
    return (size_t(1) << 20) + 64 * (subjectSize + patternSize);
}

void SetLuaStringMatchFunctions(lua_State* L)
{
    const luaL_Reg functions[] = {
        { "find", Find },
        { "match", MatchFunction },
        { "gmatch", GMatch },
        { "gsub", GSub },
    };
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(L, function.func);
        lua_setfield(L, -2, function.name);
    }
}
