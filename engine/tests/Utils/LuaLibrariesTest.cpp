// The program's Lua states as a script meets them: the pattern functions give
// what the original string library gives, and no script can overflow the C
// stack, run long inside one call or hold memory past its state's limit.
#include <Engine/LuaLibraries.h>

#include <gtest/gtest.h>

#include <windows.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>
#include <string>

namespace {

// A state of the kind, its libraries open.
class Sandbox {
public:
    explicit Sandbox(LuaStateKind kind)
        : L(NewLuaState(kind))
    {
        if (L)
            OpenLuaLibraries(L, kind);
    }
    ~Sandbox()
    {
        if (L)
            lua_close(L);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Runs the script with the instruction limit (none for 0): "" or the
    // error's text.
    std::string Run(const std::string& script, int instructions = 20000000)
    {
        if (LoadLuaText(L, script.data(), script.size(), "test") != 0) {
            std::string error = lua_tostring(L, -1);
            lua_settop(L, 0);
            return "load: " + error;
        }
        const int status = instructions > 0 ? CallLuaLimited(L, 0, 0, instructions) : lua_pcall(L, 0, 0, 0);
        std::string error = status == 0 ? "" : lua_isstring(L, -1) ? lua_tostring(L, -1) : "error";
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        return error;
    }

    lua_State* L;
};

// ---- the pattern functions against the original string library ----

// Every result of `return <expression>` as one text: each value with its
// type, an error as "error".
const char kDescribe[] = R"(
local function describe(ok, ...)
    if not ok then return 'error' end
    local out = {}
    for i = 1, select('#', ...) do
        local v = select(i, ...)
        out[#out + 1] = type(v) .. ':' .. (type(v) == 'string' and string.format('%q', v) or tostring(v))
    end
    return table.concat(out, ' ')
end
function all(s, p)
    local out = {}
    for a, b, c in string.gmatch(s, p) do out[#out + 1] = tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c) end
    return table.concat(out, '|')
end
function check(text)
    local f = loadstring('return ' .. text)
    return describe(pcall(f))
end
)";

std::string Describe(lua_State* L, const std::string& expression)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "check");
    lua_pushlstring(L, expression.data(), expression.size());
    if (lua_pcall(L, 1, 1, 0) != 0) {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "failed: " + error;
    }
    std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    return text;
}

const char* const kPatternCases[] = {
    // find: plain, init, anchors, specials
    "string.find('hello world', 'o w')",
    "string.find('hello', 'l')",
    "string.find('hello', 'l', 4)",
    "string.find('hello', 'l', -2)",
    "string.find('hello', 'l', -100)",
    "string.find('hello', '', 10)",
    "string.find('hello', '', 6)",
    "string.find('hello', '', 5)",
    "string.find('', '')",
    "string.find('', 'a')",
    "string.find('a.b', '.', 1, true)",
    "string.find('a.b', '%.', 1)",
    "string.find('a+b', '+', 1, true)",
    "string.find('abc', 'b', 1, false)",
    "string.find('abc', '[b', 1, true)",
    "string.find('aXbXc', 'X', 3)",
    "string.find('x' .. string.rep('ab', 40) .. 'abc', string.rep('ab', 20) .. 'c', 1, true)",
    "string.find('abababababababababababc', 'abababababababababc', 2, true)",
    "string.find('hello', '^h')",
    "string.find('hello', '^e')",
    "string.find('hello', 'o$')",
    "string.find('hello', 'l$')",
    "string.find('a$b', '$b')",
    "string.find('a^b', 'a^b')",
    "string.find('hello', '(l)(l)')",
    "string.find('hello', '()ll()')",
    "string.find('key = value', '(%w+)%s*=%s*(%w+)')",
    "string.find(12345, 34)",
    // match: classes and their complements, sets, ranges
    "string.match('  abc123  ', '%a+')",
    "string.match('abc123', '%d+')",
    "string.match('abc 123', '%s')",
    "string.match('Hello', '%u%l+')",
    "string.match('a,b;c', '%p')",
    "string.match('x\\0y', '%z')",
    "string.match('x\\1y', '%c')",
    "string.match('0xFFg', '%x+')",
    "string.match('ab_12', '%w+')",
    "string.match('abc123', '%D+')",
    "string.match('abc123', '%A+')",
    "string.match('  x', '%S')",
    "string.match('aBc', '%U+')",
    "string.match('a1!', '%W')",
    "string.match('hello', '[aeiou]+')",
    "string.match('hello', '[^aeiou]+')",
    "string.match('a-b', '[a%-]+')",
    "string.match('a-b', '[a-]+')",
    "string.match('a]b', '[]a]+')",
    "string.match('a]b', '[^]]+')",
    "string.match('x5y', '[%d]')",
    "string.match('xyz09', '[0-9x]+')",
    "string.match('\\200\\201a', '[\\128-\\255]+')",
    "string.match('\\228\\246', '%a')",
    "string.match('%', '%%')",
    "string.match('a.b', '%.')",
    // quantifiers
    "string.match('aaa', 'a*')",
    "string.match('aaa', 'a-')",
    "string.match('aaab', 'a-b')",
    "string.match('aaa', 'a+')",
    "string.match('b', 'a+')",
    "string.match('ab', 'a?b')",
    "string.match('b', 'a?b')",
    "string.match('<a><b>', '<.->')",
    "string.match('<a><b>', '<.*>')",
    "string.match('x = 1', '^(%w+)%s*=%s*(.-)$')",
    "string.match('aaa', '^a*$')",
    "string.match('', 'a*')",
    "string.match('', '')",
    // captures, position captures, back references
    "string.match('hello world', '(%w+) (%w+)')",
    "string.match('hello', '()ll()')",
    "string.match('hello', '()')",
    "string.match('abcabc', '(abc)%1')",
    "string.match('abcabd', '(abc)%1')",
    "string.match('\"quoted\" rest', '([\"\\'])(.-)%1')",
    "string.match('abba', '(a)(b)%2%1')",
    "string.match('date 2024-05-06', '((%d+)-(%d+)-(%d+))')",
    "string.match('x', '(()x())')",
    // %b and %f
    "string.match('f(a(b)c) d', '%b()')",
    "string.match('f(a(b c) d', '%b()')",
    "string.match('[[x]]', '%b[]')",
    "string.match('THE (quick) fox', '%f[%a]%a+')",
    "string.match('THE (quick) fox', '%f[%l]%a+')",
    "string.match('hello', '%f[%z]')",
    "string.find('the cat', '%f[%w]%w+', 2)",
    "string.match('aXb', '%f[%u].')",
    // init of match
    "string.match('hello', 'l+', 4)",
    "string.match('hello', 'l+', -1)",
    "string.match('hello', '.', 10)",
    // gmatch
    "all('one two  three', '%a+')",
    "all('k=v, a=b', '(%w+)=(%w+)')",
    "all('abc', '')",
    "all('abc', '%a*')",
    "all('abc', 'x*')",
    "all('^a^a', '^a')",
    "all('hello', '()l')",
    "all('', '')",
    // gsub with a string, %0 to %9 and %%
    "string.gsub('hello world', 'o', '0')",
    "string.gsub('hello world', '(o)', '[%1]')",
    "string.gsub('hello', '', '-')",
    "string.gsub('hello world', '%w+', '%0 %0')",
    "string.gsub('abc', '%w', '%1')",
    "string.gsub('abc', '(a)(b)(c)', '%3%2%1%%')",
    "string.gsub('abc', 'b', '%x')",
    "string.gsub('abc', 'b', 5)",
    "string.gsub(123, 2, 9)",
    "string.gsub('hello world', 'o', '0', 1)",
    "string.gsub('hello world', 'o', '0', 0)",
    "string.gsub('hello world', 'o', '0', -1)",
    "string.gsub('aaa', '^a', 'b')",
    "string.gsub('aaa', 'a*', '-')",
    "string.gsub('abc', '.-', '-')",
    "string.gsub('abc', '$', '!')",
    "string.gsub('abc', '()', '%1')",
    "string.gsub('x y', '(%w)', '%2')",
    // gsub with a table and a function
    "string.gsub('$name is $age', '%$(%w+)', {name = 'Ann', age = 7})",
    "string.gsub('$name $x', '%$(%w+)', {name = 'Ann'})",
    "string.gsub('a b', '%w', {a = false})",
    "string.gsub('a b', '%w', {a = {}})",
    "string.gsub('hello world', '%w+', string.upper)",
    "string.gsub('hello world', '(%w)(%w*)', function(a, b) return a:upper() .. b end)",
    "string.gsub('abc', '%w', function() end)",
    "string.gsub('abc', '%w', function() return false end)",
    "string.gsub('abc', '%w', function(c) return c:byte() end)",
    "string.gsub('abc', '()', function(p) return p end)",
    "string.gsub('abc', '%w', function() return {} end)",
    "string.gsub('abc', 'b', true)",
    // malformed patterns
    "string.find('a', '%')",
    "string.find('a', '[a')",
    "string.find('a', '[a%')",
    "string.find('a', '(a')",
    "string.find('a', 'a)')",
    "string.find('a', '%1')",
    "string.find('a', '(a)%2')",
    "string.find('a', '%b')",
    "string.find('a', '%ba')",
    "string.find('a', '%f')",
    "string.find('a', '%fa')",
    "string.match('a', '(()')",
    "string.gsub('a', '(a', 'x')",
    "string.find(nil, 'a')",
    "string.find('a', nil)",
    "string.gmatch('a')",
    // methods of strings reach the same functions
    "('a,b'):find(',')",
    "('key=val'):match('(%w+)=(%w+)')",
    "('a b'):gsub(' ', '_')",
};

TEST(LuaPatternsTest, GiveWhatTheOriginalLibraryGives)
{
    lua_State* original = luaL_newstate();
    luaL_openlibs(original);
    Sandbox ours(LuaStateKind::Effects);
    for (lua_State* L : { original, ours.L })
        ASSERT_EQ(luaL_loadstring(L, kDescribe) || lua_pcall(L, 0, 0, 0), 0);
    for (const char* expression : kPatternCases) {
        SCOPED_TRACE(expression);
        const std::string expected = Describe(original, expression);
        EXPECT_EQ(Describe(ours.L, expression), expected);
    }
    lua_close(original);
}

// Patterns and subjects made by the generator below, in both libraries.
TEST(LuaPatternsTest, GeneratedPatternsGiveTheSame)
{
    lua_State* original = luaL_newstate();
    luaL_openlibs(original);
    Sandbox ours(LuaStateKind::Effects);
    for (lua_State* L : { original, ours.L })
        ASSERT_EQ(luaL_loadstring(L, kDescribe) || lua_pcall(L, 0, 0, 0), 0);
    const char* const items[] = { "a", "b", ".", "%a", "%d", "[ab]", "[^a]", "a*", "b-", "a+", "a?", ".-", "(a)", "()",
        "(a*)", "%b()", "%f[%a]", "%1", "^", "$", "%s*", "[%w_]+", "(.)%1" };
    const char* const subjects[] = { "", "a", "ab", "aab", "ba", "(a)b", "a1 b2", "aa aa", "b(a(b)a)a", "abab" };
    unsigned seed = 12345;
    for (int round = 0; round < 600; ++round) {
        std::string pattern;
        const int length = 1 + int(seed % 4);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            pattern += items[(seed >> 8) % (sizeof(items) / sizeof(items[0]))];
        }
        seed = seed * 1103515245u + 12345u;
        const std::string subject = subjects[(seed >> 8) % (sizeof(subjects) / sizeof(subjects[0]))];
        for (const std::string& form : { "string.find('" + subject + "', '" + pattern + "')",
                 "string.match('" + subject + "', '" + pattern + "', 2)", "all('" + subject + "', '" + pattern + "')",
                 "string.gsub('" + subject + "', '" + pattern + "', '<%0>')" }) {
            SCOPED_TRACE(form);
            EXPECT_EQ(Describe(ours.L, form), Describe(original, form));
        }
    }
    lua_close(original);
}

// ---- what no script can do ----

// C functions that call back into Lua nest on the C stack; each of these
// recursions ends in a Lua error, whichever state runs it.
TEST(LuaSandboxTest, CallbacksNestedWithoutEndFailInsteadOfOverflowingTheStack)
{
    const struct {
        const char* name;
        const char* script;
        bool unitsOnly;
    } rows[] = {
        { "gsub function", "local function g(x) return (string.gsub('a', 'a', g)) end g('a')", false },
        { "gsub under pcall", "local function f() return select(2, pcall(string.gsub, 'a', 'a', f)) end error(f())",
            false },
        { "gsub table",
            "local t t = setmetatable({}, {__index = function() return (string.gsub('a', 'a', t)) end})"
            " string.gsub('a', 'a', t)",
            false },
        { "sort", "local function f(a, b) table.sort({1, 2, 3}, f) return a < b end table.sort({1, 2}, f)", false },
        { "tostring",
            "local mt = {} mt.__tostring = function() return tostring(setmetatable({}, mt)) .. 'x' end"
            " tostring(setmetatable({}, mt))",
            false },
        { "format",
            "local mt = {} mt.__tostring = function() return string.format('%s', setmetatable({}, mt)) end"
            " tostring(setmetatable({}, mt))",
            false },
        { "load reader", "local function r() load(r) return nil end load(r) error('stack overflow')", false },
        { "foreach", "local function f() table.foreach({1}, f) end f()", false },
        { "foreachi", "local function f() table.foreachi({1}, f) end f()", false },
        { "gmatch in gsub",
            "local function f() for w in string.gmatch('a', 'a') do string.gsub('a', 'a', f) end end f()", false },
        { "coroutine.wrap", "local function f() return coroutine.wrap(f)() end f()", true },
        { "coroutine.resume",
            "local function f() local ok, e = coroutine.resume(coroutine.create(f)) error(e, 0) end f()", true },
        { "print",
            "local mt = {} mt.__tostring = function() print(setmetatable({}, mt)) end print(setmetatable({}, mt))",
            true },
    };
    for (LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox sandbox(kind);
        for (const auto& row : rows) {
            if (row.unitsOnly && kind != LuaStateKind::Units)
                continue;
            SCOPED_TRACE(row.name);
            EXPECT_NE(sandbox.Run(row.script).find("stack overflow"), std::string::npos);
            // The depth is counted back down after the error.
            EXPECT_EQ(sandbox.Run("assert(string.gsub('ab', '%w', function(c) return c:upper() end) == 'AB')"), "");
        }
    }
}

// Library functions that read a table's fields or call the script's
// tostring run Lua from C too. Lua's own stack stopped these only after
// thousands of levels on the C stack, whose error then took 0.7 s to unwind
// (a meta text of 20 such blocks held its update for 15 s); they nest only
// as deep as any callback.
TEST(LuaSandboxTest, FieldReadsAndPrintNestOnlyAsDeepAsAnyCallback)
{
    const struct {
        const char* name;
        const char* script;
        bool unitsOnly;
    } rows[] = {
        { "os.time fields",
            "local t t = setmetatable({}, {__index = function() n = n + 1 return os.time(t) end})"
            " os.time(t)",
            false },
        { "print through a script's tostring", "tostring = function(x) n = n + 1 print(x) end print(1)", true },
        { "print looking up tostring",
            "tostring = nil setmetatable(_G, {__index = function() n = n + 1 print(1) end}) print(1)", true },
    };
    for (LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        for (const auto& row : rows) {
            if (row.unitsOnly && kind != LuaStateKind::Units)
                continue;
            SCOPED_TRACE(row.name);
            Sandbox sandbox(kind);
            // The levels the script reached, as its error.
            const std::string depth = sandbox.Run(std::string("n = 0 local ok, e = pcall(function() ") + row.script
                + " end) assert(not ok and e:find('stack overflow'), e) error(n, 0)");
            EXPECT_GT(std::atoi(depth.c_str()), 10) << depth;
            EXPECT_LE(std::atoi(depth.c_str()), LuaCallbackDepthLimit + 1) << depth;
        }
    }
    Sandbox units(LuaStateKind::Units);
    EXPECT_EQ(
        units.Run(
            "local t = setmetatable({}, {__index = function(_, k) return ({year = 2020, month = 1, day = 2})[k] end})"
            " assert(os.time(t) == os.time({year = 2020, month = 1, day = 2}))"
            " tostring = function(x) return '' end print(1)"),
        "");
}

// A callback may nest a few levels, which real scripts do.
TEST(LuaSandboxTest, ShallowCallbacksStillWork)
{
    Sandbox sandbox(LuaStateKind::Units);
    EXPECT_EQ(sandbox.Run("local function g(n) if n == 0 then return 'x' end"
                          " return (string.gsub('a', 'a', function() return g(n - 1) end)) end"
                          " assert(g(50) == 'x')"
                          " local t = {3, 1, 2} table.sort(t, function(a, b) return a < b end)"
                          " assert(table.concat(t) == '123')"
                          " local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)"
                          " assert(co(1) == 2 and co(5) == 10)"
                          " assert(loadstring('return 1 + 1')() == 2)"
                          " local pieces = {'return ', '4', '2'} local i = 0"
                          " assert(load(function() i = i + 1 return pieces[i] end)() == 42)"),
        "");
}

// One call inside a C function is bounded: a backtracking pattern fails
// instead of running for hours, and so does a pattern nested too deep.
TEST(LuaSandboxTest, PatternsThatWouldRunForHoursFail)
{
    Sandbox sandbox(LuaStateKind::Effects);
    const char* const scripts[] = {
        "string.find(string.rep('a', 24), string.rep('a*', 12) .. 'b')",
        "string.find(string.rep('a', 60), string.rep('a-', 30) .. 'b')",
        "string.match(string.rep('a', 5000), string.rep('(.-)', 30) .. 'b')",
        "for w in string.gmatch(string.rep('a', 40), string.rep('a*', 20) .. 'b') do end",
        "string.gsub(string.rep('a', 40), string.rep('a?', 20) .. 'b', '')",
        "string.find(string.rep('a', 300), string.rep('a?', 100000))",
        // A set is read again at every position it is tried at, and a
        // replacement at every match, whatever they add (these ran 11 s and
        // 57 s in one call).
        "string.find(string.rep('z', 1e5), '[' .. string.rep('a', 1e5) .. ']')",
        "string.find(string.rep('z', 1e5), '%f[' .. string.rep('a', 1e5) .. ']')",
        "string.match(string.rep('z', 1e5), '[^' .. string.rep('z', 1e5) .. ']*y')",
        "string.gsub(string.rep('a', 1e4), '', string.rep('%0', 1e6))",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        const std::string error = sandbox.Run(script, 0);
        EXPECT_NE(error.find("pattern too complex"), std::string::npos) << error;
    }
    // Within a budget, many calls that each stay under the bound still end.
    EXPECT_NE(sandbox.Run("while true do string.find(string.rep('a', 12), string.rep('a*', 5) .. 'b') end")
                  .find("instruction limit"),
        std::string::npos);
    // Long subjects with plain patterns are fine.
    EXPECT_EQ(sandbox.Run("local s = string.rep('ab', 5e5) .. 'c' assert(s:find('abc', 1, true) == 999999)"
                          " assert(s:find('b*c') == 1000000) assert(#s:gsub('a', '') == 500001)"
                          " assert(s:find(string.rep('ab', 100) .. 'c', 1, true) == 999801)"
                          " assert(not string.find(string.rep('a', 1e6), string.rep('a', 5e5) .. 'b', 1, true))"),
        "");
    // So are sets and replacements of the usual sizes on long subjects.
    EXPECT_EQ(sandbox.Run("local s = string.rep('q', 1e6)"
                          " assert(not s:find('[abcdefghijklmnop_%-%.%d]'))"
                          " assert(select(2, s:gsub('[%w_]', '%0%0')) == 1e6)"
                          " assert(select(2, s:gsub('%f[%w]', '<%0>')) == 1)"),
        "");
}

// The parser matches gotos and labels in time that grows with the square of
// their count, and makes each break a goto: a chunk of tens of thousands of
// them (6 s in one call for 65,000 gotos, 1.1 s for 32,000 `do break end` in
// one loop) is refused before it is parsed, whether a caller loads it or a
// script does; a few still work.
TEST(LuaSandboxTest, ChunksOfManyGotosAreRefusedBeforeParsing)
{
    std::string many = "do ";
    for (int i = 0; i < 65000; ++i)
        many += "goto x ";
    many += "::x:: end";
    std::string pairs;
    for (int i = 0; i < 5000; ++i)
        pairs += "goto l" + std::to_string(i) + " ::l" + std::to_string(i) + ":: ";
    std::string breaks = "while true do ";
    for (int i = 0; i < 32000; ++i)
        breaks += "do break end ";
    breaks += "end";
    Sandbox sandbox(LuaStateKind::Units);
    for (const std::string& chunk : { many, pairs, breaks }) {
        ASSERT_NE(LoadLuaText(sandbox.L, chunk.data(), chunk.size(), "gotos"), 0);
        EXPECT_STREQ(lua_tostring(sandbox.L, -1), "chunk has more than 4096 gotos, breaks and labels");
        lua_settop(sandbox.L, 0);
    }
    EXPECT_EQ(
        sandbox.Run("local f, e = load('do ' .. string.rep('goto x ', 65000) .. '::x:: end')"
                    " assert(not f and e:find('4096 gotos, breaks and labels'), e)"
                    " f, e = load('while true do ' .. string.rep('do break end ', 32000) .. 'end')"
                    " assert(not f and e:find('4096 gotos, breaks and labels'), e)"
                    " local n = 0 for i = 1, 3 do if i == 2 then goto continue end n = n + i ::continue:: end"
                    " assert(n == 4)"
                    " while true do n = n + 1 if n > 6 then break end end assert(n == 7)"
                    " assert(load([[local s = 'goto:: ::gotos breaks' for i = 1, 2 do goto done end ::done::"
                    " return s]])() == 'goto:: ::gotos breaks')"),
        "");
}

// Chunks whose parse takes far longer than their size: a name looked up
// among the locals of 190 nested functions of 199 locals each, and a chain
// of `or`s, whose jump list the parser walks at every operand. A load takes
// at most its caller's budget, or an allowance of its own outside a limited
// call; before, the parser ran 14 s on the first chunk (2.7 MB) and 100 s on
// the second (1 MB, refused only at its end) in one call, and a script of a
// few lines built and loaded them.
TEST(LuaSandboxTest, ChunksThatTakeTheParserLongAreRefused)
{
    std::string locals = "local function f() local v1";
    for (int i = 2; i <= 199; ++i)
        locals += ",v" + std::to_string(i);
    std::string nested;
    for (int i = 0; i < 190; ++i)
        nested += locals + "\n";
    for (int i = 0; i < 900000; ++i)
        nested += "x()";
    for (int i = 0; i < 190; ++i)
        nested += " end";
    std::string ors = "x = a";
    for (int i = 0; i < 200000; ++i)
        ors += " or a";
    // Locals this many deep hold more of the parser's variable records at
    // once than a block of a large hash part's size, which the sandboxes
    // refuse: the chunk is refused as one past the memory limit.
    const struct {
        const char* name;
        const std::string& chunk;
        const char* built; // the same chunk as a script builds it
        const char* loaded; // why LoadLuaText refuses it
        const char* run; // why a script's load of it fails
    } rows[] = {
        { "nested locals", nested,
            "local names = {} for i = 1, 199 do names[i] = 'v' .. i end"
            " return string.rep('local function f() local ' .. table.concat(names, ',') .. ' ', 190)"
            " .. string.rep('x()', 9e5) .. string.rep(' end', 190)",
            "not enough memory", "not enough memory" },
        { "a chain of or", ors, "return 'x = a' .. string.rep(' or a', 2e5)", "more than 5000000 instructions' time",
            "instruction limit reached" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox units(LuaStateKind::Units);
        ASSERT_NE(LoadLuaText(units.L, row.chunk.data(), row.chunk.size(), row.name), 0);
        EXPECT_NE(std::string(lua_tostring(units.L, -1)).find(row.loaded), std::string::npos)
            << lua_tostring(units.L, -1);
        Sandbox effects(LuaStateKind::Effects);
        const std::string error = effects.Run(std::string("local chunk = (function() ") + row.built
                + " end)() local f, e = load(chunk) if f then error('loaded ' .. #chunk) end error(e)",
            2000000);
        EXPECT_NE(error.find(row.run), std::string::npos) << error;
    }
    // A chunk whose tokens run across the pieces the parser is given loads
    // as a whole.
    Sandbox sandbox(LuaStateKind::Effects);
    EXPECT_EQ(sandbox.Run("local f = assert(load(string.rep(' ', 1020) .. 'return 123456789 .. \"'"
                          " .. string.rep('y', 3000) .. '\" --[[' .. string.rep('z', 2000) .. ']]'))"
                          " assert(#f() == 3009 and f():sub(1, 10) == '123456789y')"),
        "");
}

// A step multiplier of 0 or past the int range leaves the collector's steps
// unbounded: every allocation collected the whole heap, which the count hook
// sees as one instruction (a block of 2 million instructions over 200,000
// tables ran 5.5 s). What a script sets stays within 1 and 1,000, five times
// the collector's own.
TEST(LuaSandboxTest, TheCollectorsStepMultiplierStaysBounded)
{
    const struct {
        const char* asked;
        int set;
    } rows[] = { { "", 1 }, { ", 0", 1 }, { ", -1", 1 }, { ", 0/0", 1 }, { ", 0.5", 1 }, { ", 300", 300 },
        { ", 1000", 1000 }, { ", 1001", 1000 }, { ", 2^32", 1000 }, { ", 1e300", 1000 }, { ", 'x'", 1 } };
    for (const LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox sandbox(kind);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.asked);
            EXPECT_EQ(sandbox.Run(std::string("collectgarbage('setstepmul'") + row.asked
                          + ") local set = collectgarbage('setstepmul', 200) assert(set == "
                          + std::to_string(row.set) + ", set)"),
                "");
        }
        // The other options are the collector's own.
        EXPECT_EQ(sandbox.Run("assert(collectgarbage('setpause', 150) == 200 and collectgarbage('count') > 0"
                              " and collectgarbage() == 0)"),
            "");
    }
}

// A whole collection ran inside one call of the collector, in time that
// grows with the objects it frees: some two million dead short strings held
// one call 1.16 s on a budget of 0.2 s. In a limited call it runs in the
// collector's steps, so the budget ends it part way and the collector frees
// the rest later; within a budget it collects all, as before.
TEST(LuaSandboxTest, WholeCollectionsStopAtTheBudget)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the instrumented build's time is worth ten times fewer instructions: its budget outlasts the "
                    "collection";
#endif
    Sandbox sandbox(LuaStateKind::Effects);
    // Runs the text as Sandbox::Run does, without collecting afterwards.
    const auto run = [&](const std::string& text, int instructions) {
        if (LoadLuaText(sandbox.L, text.data(), text.size(), "test") != 0)
            return std::string("load");
        const int status = instructions > 0 ? CallLuaLimited(sandbox.L, 0, 0, instructions)
                                            : lua_pcall(sandbox.L, 0, 0, 0);
        std::string error = status == 0 ? "" : lua_tostring(sandbox.L, -1);
        lua_settop(sandbox.L, 0);
        return error;
    };
    for (const char* call : { "collectgarbage()", "collectgarbage('step', 2^30)" }) {
        SCOPED_TRACE(call);
        ASSERT_EQ(run("local t = {} for i = 1, 900000 do t[i] = 's' .. i end t = nil", 0), "");
        const int before = lua_gc(sandbox.L, LUA_GCCOUNT, 0);
        ASSERT_GT(before, 32 << 10);
        const std::string error = run(std::string(call) + " assert(false)", 1000000);
        EXPECT_NE(error.find("instruction limit reached"), std::string::npos) << error;
        EXPECT_GT(lua_gc(sandbox.L, LUA_GCCOUNT, 0), before / 4);
        EXPECT_EQ(run(std::string("assert(") + call + " ~= nil)", 0), "");
        EXPECT_EQ(run("collectgarbage()", 0), "");
        EXPECT_LT(lua_gc(sandbox.L, LUA_GCCOUNT, 0), 2 << 10);
    }
    for (const LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox small(kind);
        EXPECT_EQ(small.Run("local t = {} for i = 1, 1000 do t[i] = {} end t = nil"
                            " local full = collectgarbage('count') assert(collectgarbage() == 0)"
                            " assert(collectgarbage('count') < full - 20) assert(type(collectgarbage('step')) == 'boolean')"
                            " local t = {} for i = 1, 1000 do t[i] = {} end t = nil"
                            " while not collectgarbage('step', 1) do end"),
            "");
    }
}

// A text joined of many short pieces (a load reader's, the captures a
// replacement repeats) is as long as its pieces together; before, pieces
// that missed the joiner's buffer stayed on the stack until it overflowed.
TEST(LuaSandboxTest, TextsOfManyShortPiecesAreJoinedWhole)
{
    Sandbox sandbox(LuaStateKind::Effects);
    EXPECT_EQ(sandbox.Run("local n = 0 local f = load(function() n = n + 1"
                          " if n > 3e5 then return nil end return n == 1 and 'return 1 --' or 'xy' end)"
                          " assert(f() == 1)"
                          " local s = string.gsub(string.rep('a', 300), '()', string.rep('%1', 500))"
                          " local expected = {} for i = 1, 301 do expected[i] = string.rep(tostring(i), 500) end"
                          " assert(s == table.concat(expected, 'a'), #s)"),
        "");
}

// Work inside library functions counts against the instruction budget: a
// loop of a few instructions around a call that copies, moves or collects
// megabytes ends as a loop without the call does.
TEST(LuaSandboxTest, WorkInsideLibraryFunctionsCountsAsInstructions)
{
    const char* const scripts[] = {
        "while true do local s = string.rep('x', 2^23) end",
        "local t = {} for i = 1, 2^20 do t[i] = i end while true do table.insert(t, 1, 0) table.remove(t, 1) end",
        "local t = {} for i = 1, 2^20 do t[i] = '' end while true do table.concat(t) end",
        "local t = {} for i = 1, 2^20 do t[i] = i end while true do table.maxn(t) end",
        "local t = {} for i = 1, 7000 do t[i] = i end while true do unpack(t) end",
        "local s = string.rep('x', 7000) while true do s:byte(1, -1) end",
        "local s = string.rep(' ', 2^24) while true do tonumber(s) end",
        "local t = {} for i = 1, 2^17 do t[i] = {} end while true do collectgarbage() end",
        "local s = string.rep('x', 2^24) while true do s:upper() end",
        "local t = {} for i = 1, 2^16 do t[i] = i end while true do table.sort(t) end",
    };
    Sandbox sandbox(LuaStateKind::Effects);
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        const std::string error = sandbox.Run(script);
        EXPECT_NE(error.find("instruction limit"), std::string::npos) << error;
    }
}

// Work the interpreter does inside one instruction is not counted by the
// instruction itself: comparing, converting or joining strings of megabytes
// (about a millisecond each) stops within a units resume's budget instead of
// running the loop to its end (here, many minutes).
TEST(LuaSandboxTest, LongStringsInsideOneInstructionCountAgainstTheBudget)
{
    const char* const scripts[] = {
        "local a, b = string.rep('x', 2^22), string.rep('x', 2^22 + 1) for i = 1, 1e6 do local c = a < b end",
        "local a = string.rep(' ', 2^22) .. '1' for i = 1, 1e6 do local c = a + 1 end",
        "local s = string.rep('x', 2^22) for i = 1, 1e6 do local t = s .. 'y' end",
        // Each call copies up to the state's limit before it runs out of memory.
        "local s = string.rep('x', 2^20) local t = {} for i = 1, 300 do t[i] = s end"
        " for i = 1, 1e5 do pcall(table.concat, t) end",
    };
    for (LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox sandbox(kind);
        // Short strings leave the budget to the instructions.
        EXPECT_EQ(sandbox.Run("local s = string.rep('x', 1000) local n = 0"
                              " for i = 1, 3e4 do n = n + #(s .. i) end assert(n > 0)",
                      2000000),
            "");
        for (const char* script : scripts) {
            SCOPED_TRACE(script);
            const std::string error = sandbox.Run(script, 2000000);
            EXPECT_NE(error.find("instruction limit"), std::string::npos) << error;
        }
    }
}

// A C function that spends 1 ms of this thread's processor time and charges
// the instructions of its upvalue 1 for it, having first made a block of as
// many bytes as its upvalue 2 says (none without it): 1,000 is a tenth of what the time
// is worth, as LuaRequire charges a listing of the storage, which in a folder
// of 60,000 files takes about 2 ms; 0 is work inside one instruction that
// nothing counts, as a table store does whose keys share one chain of the
// table's hash (2,047 number keys of one chain: 1.5 ms in one store).
int SpendAMillisecond(lua_State* L)
{
    const auto processorTime = [] {
        FILETIME creation, exit, kernel, user;
        GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
        return (static_cast<long long>(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime)
            + (static_cast<long long>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
    };
    if (const lua_Integer bytes = lua_tointeger(L, lua_upvalueindex(2)); bytes > 0) {
        lua_newuserdata(L, size_t(bytes));
        lua_pop(L, 1);
    }
    const long long start = processorTime();
    while (processorTime() - start < 10000) { }
    ChargeLuaWork(L, size_t(lua_tointeger(L, lua_upvalueindex(1))));
    return 0;
}

// Work charged by estimate, or not at all, counts at its processor time when
// that is more: before, the estimates alone spent the budget before the clock
// was looked at, and a block of requires in a large folder ran 3.8 s on a
// 0.2 s budget; uncounted work ran on for the 16 count hooks between looks at
// the clock (a block of stores into a table of colliding keys 0.53 s on a
// 0.2 s budget, a units script's setup 3.4 s on 2 s; here 2.3 s).
TEST(LuaSandboxTest, WorkChargedByEstimateCountsAtItsTime)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the instrumented build's time is worth ten times fewer instructions: its estimates and its time "
                    "give the same count";
#endif
    for (const int charge : { 1000, 0 }) {
        SCOPED_TRACE(charge);
        Sandbox sandbox(LuaStateKind::Effects);
        lua_pushinteger(sandbox.L, charge);
        lua_pushcclosure(sandbox.L, SpendAMillisecond, 1);
        lua_setglobal(sandbox.L, "slow");
        EXPECT_NE(sandbox.Run("n = 0 while true do n = n + 1 slow() end", 2000000).find("instruction limit"),
            std::string::npos);
        lua_getglobal(sandbox.L, "n");
        const lua_Number calls = lua_tonumber(sandbox.L, -1);
        lua_pop(sandbox.L, 1);
        // 2,000 calls by their estimates, some 2,300 before the clock was
        // looked at uncharged, at most 200 by their time (fewer where the
        // clock advances in ticks longer than the call's millisecond).
        EXPECT_GT(calls, 0);
        EXPECT_LE(calls, 400);
    }
}

// Instructions that each take long and that nothing counts (stores that make
// a table of colliding keys re-insert them all into a new node array: 1.3 ms
// each at 2,047 keys, 1.3 s at 65,536) filled one interval of the count hook
// before the clock was looked at, many times a call's budget, and at every
// call again: the interval shrinks after one that took far longer than its
// instructions are worth, and a new block of some size (a new node array) has
// the clock looked at the next instruction once the wall clock has run on.
TEST(LuaSandboxTest, SlowInstructionsHaveTheClockLookedAtSooner)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the instrumented build's time is worth ten times fewer instructions: a millisecond is what "
                    "the hook's interval counts";
#endif
    const struct {
        int allocated; // bytes each call makes before its millisecond
        bool firstRunHeld; // whether the first run stops near its budget too
    } rows[] = {
        { 0, false },
        { 8192, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.allocated);
        Sandbox sandbox(LuaStateKind::Effects);
        lua_pushinteger(sandbox.L, 0);
        lua_pushinteger(sandbox.L, row.allocated);
        lua_pushcclosure(sandbox.L, SpendAMillisecond, 2);
        lua_setglobal(sandbox.L, "slow");
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            // A budget of 20 ms: some 200 calls ran in the hook's first
            // interval of 1,000 instructions, at every run.
            EXPECT_NE(sandbox.Run("n = 0 while true do n = n + 1 slow() end", 200000).find("instruction limit"),
                std::string::npos);
            lua_getglobal(sandbox.L, "n");
            const lua_Number calls = lua_tonumber(sandbox.L, -1);
            lua_pop(sandbox.L, 1);
            EXPECT_GT(calls, 0);
            if (run > 0 || row.firstRunHeld) {
                EXPECT_LE(calls, 60);
            }
        }
    }
}

// A time format is charged before it is formatted: each conversion asks the
// C library for the time's text, so one call of a 2 MiB format ran 0.87 s,
// four times a meta block's or a units resume's budget, and one of 4 MiB
// filled the state's memory before its budget was looked at.
TEST(LuaSandboxTest, TimeFormatsAreChargedBeforeTheyRun)
{
    const struct {
        const char* script;
        const char* error; // part of it; "" for none
    } rows[] = {
        { "os.date(string.rep('%c', 2^21))", "instruction limit" },
        { "os.date('!' .. string.rep('%p', 2^20))", "instruction limit" },
        { "os.date(string.rep('%%', 2^20))", "instruction limit" },
        { "assert(#os.date('%Y-%m-%d %H:%M:%S', 0) == 19) assert(os.date('*t', 0).year >= 1969)", "" },
        { "for i = 1, 1000 do os.date('%c') end", "" },
    };
    for (LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox sandbox(kind);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.script);
            const std::string error = sandbox.Run(row.script, 2000000);
            if (*row.error)
                EXPECT_NE(error.find(row.error), std::string::npos) << error;
            else
                EXPECT_EQ(error, "");
        }
    }
}

// load with a reader joins its pieces in the state's memory: past the limit
// it is the memory error, not gigabytes outside the state.
TEST(LuaSandboxTest, LoadReadersStayWithinTheMemoryLimit)
{
    Sandbox sandbox(LuaStateKind::Effects);
    const std::string error = sandbox.Run("local big = string.rep('x', 2^24) local n = 0"
                                          " load(function() n = n + 1 if n <= 80 then return big end end)",
        0);
    EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
    EXPECT_EQ(sandbox.Run("local n = 0 local f = load(function() n = n + 1 if n <= 3 then return 'x = 1 ' end end)"
                          " assert(f) f() assert(x == 1)",
                  0),
        "");
    EXPECT_NE(sandbox.Run("load(function() return 5 end)", 0).find("reader function must return a string"),
        std::string::npos);
}

// Keys of one hash chain made a store that grows a table's hash part put
// them all in again down that chain, inside one instruction: 65,536 of them
// took seconds. A hash part holds at most 16,384 keys; arrays and strings of
// any other size are not touched, and the states go on.
TEST(LuaSandboxTest, HashPartsStayWithinTheirBound)
{
    for (const LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox sandbox(kind);
        EXPECT_EQ(sandbox.Run("local t = {} for i = 1, 16384 do t['k' .. i] = i end assert(t.k16384 == 16384)"), "");
        EXPECT_EQ(sandbox.Run("local t = {} for i = 1, 16384 do t[i + 0.5] = i end"), "");
        const std::string error = sandbox.Run("local t = {} for i = 1, 16385 do t['k' .. i] = i end");
        EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
        EXPECT_NE(sandbox.Run("local t = {} for i = 1, 40000 do t[i + 0.5] = i end").find("not enough memory"),
            std::string::npos);
        EXPECT_EQ(sandbox.Run("local a = {} for i = 1, 200000 do a[i] = i end assert(#a == 200000)"
                              " local s = string.rep('x', 786407 + 1) assert(#s == 786408)"),
            "");
        EXPECT_EQ(sandbox.Run("x = 1"), "");
    }
}

// Numbers in an order that makes the library's quicksort (the pivot the
// median of the first, middle and last element) compare about n * n / 4
// times: the adversary of McIlroy's "A Killer Adversary for Quicksort" meets
// a copy of its steps, and the order its answers settle on is such an input.
std::vector<int> QuicksortKiller(int n)
{
    std::vector<int> value(size_t(n) + 1, n); // all "gas" at first
    int solid = 0;
    int candidate = 0;
    const auto less = [&](int x, int y) {
        if (value[size_t(x)] == n && value[size_t(y)] == n)
            value[size_t(x == candidate ? x : y)] = solid++;
        if (value[size_t(x)] == n)
            candidate = x;
        else if (value[size_t(y)] == n)
            candidate = y;
        return value[size_t(x)] < value[size_t(y)];
    };
    std::vector<int> a(size_t(n) + 1);
    for (int i = 1; i <= n; ++i)
        a[size_t(i)] = i;
    const auto at = [&](int i) -> int& { return a[size_t(i)]; };
    std::vector<std::pair<int, int>> pending { { 1, n } };
    while (!pending.empty()) {
        auto [l, u] = pending.back();
        pending.pop_back();
        while (l < u) {
            if (less(at(u), at(l)))
                std::swap(at(l), at(u));
            if (u - l == 1)
                break;
            int i = (l + u) / 2;
            if (less(at(i), at(l)))
                std::swap(at(i), at(l));
            else if (less(at(u), at(i)))
                std::swap(at(i), at(u));
            if (u - l == 2)
                break;
            const int pivot = at(i);
            std::swap(at(i), at(u - 1));
            int j = u - 1;
            i = l;
            for (;;) {
                while (less(at(++i), pivot)) { }
                while (less(pivot, at(--j))) { }
                if (j < i)
                    break;
                std::swap(at(i), at(j));
            }
            std::swap(at(u - 1), at(i));
            if (i - l < u - i) {
                pending.push_back({ l, i - 1 });
                l = i + 1;
            } else {
                pending.push_back({ i + 1, u });
                u = i - 1;
            }
        }
    }
    return std::vector<int>(value.begin() + 1, value.end());
}

// A sort of numbers or names, and an insertion, run inside one C call that
// runs no instruction the count hook sees: 20,000 numbers in an order made
// for the library's quicksort held one call about 1.3 s (the time grows with
// their square), and an insertion at a position below 1, or past the 32-bit
// range that it takes the position in, moved up to two billion elements
// (16 s) into an empty table. Each stops at the budget; sorts and insertions
// of the usual kinds work as before.
TEST(LuaSandboxTest, SortsAndInsertionsStopWithinTheBudget)
{
    const int n = 20000;
    const std::vector<int> killer = QuicksortKiller(n);
    const auto sorted = [&](lua_State* L) {
        lua_getglobal(L, "killer");
        bool inOrder = true;
        for (int i = 1; i < n && inOrder; ++i) {
            lua_rawgeti(L, -1, i);
            lua_rawgeti(L, -2, i + 1);
            inOrder = lua_tointeger(L, -2) <= lua_tointeger(L, -1);
            lua_pop(L, 2);
        }
        lua_pop(L, 1);
        return inOrder;
    };
    for (LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox sandbox(kind);
        lua_createtable(sandbox.L, n, 0);
        for (int i = 0; i < n; ++i) {
            lua_pushinteger(sandbox.L, killer[size_t(i)]);
            lua_rawseti(sandbox.L, -2, i + 1);
        }
        lua_setglobal(sandbox.L, "killer");
        const std::string error = sandbox.Run("table.sort(killer)", 2000000);
        EXPECT_NE(error.find("instruction limit"), std::string::npos) << error;
        EXPECT_FALSE(sorted(sandbox.L)) << "sorted to the end";
        for (const char* position : { "-2^27", "2^40", "-2^40", "0/0" }) {
            SCOPED_TRACE(position);
            const std::string error = sandbox.Run(std::string("table.insert({}, ") + position + ", 1)", 2000000);
            EXPECT_NE(error.find("instruction limit"), std::string::npos) << error;
        }
        EXPECT_EQ(sandbox.Run("local t = {} for i = 1, 2^16 do t[i] = (i * 7919) % 65536 end table.sort(t)"
                              " for i = 2, #t do assert(t[i - 1] <= t[i]) end"
                              " local names = {'b', 'a', 'c'} table.sort(names) assert(table.concat(names) == 'abc')"
                              " table.sort(names, function(a, b) return a > b end) assert(table.concat(names) == 'cba')"
                              " local m = setmetatable({}, {__lt = function(a, b) return a.v < b.v end})"
                              " local r = {} for i = 1, 5 do r[i] = setmetatable({v = 6 - i}, getmetatable(m)) end"
                              " table.sort(r) assert(r[1].v == 1 and r[5].v == 5)"
                              " assert(not pcall(table.sort, {1, 'x'})) table.sort({3, 1, 2}, rawequal)"
                              " local t = {1, 2} table.insert(t, 1, 0) table.insert(t, 4, 3) table.insert(t, '2', 5)"
                              " assert(table.concat(t) == '05123') table.insert(t, 0, -1)"
                              " assert(t[0] == -1 and t[1] == nil and t[2] == 0 and t[6] == 3)"),
            "");
    }
}

// What the sandboxes leave out: newproxy, whose __gc runs Lua while the
// collector holds the count hook off.
TEST(LuaSandboxTest, NoProxiesWithFinalizers)
{
    for (LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        Sandbox sandbox(kind);
        EXPECT_EQ(sandbox.Run("assert(newproxy == nil)"), "");
    }
}

} // namespace
