// The typed reader of the units' Lua methods: what each kind accepts, where
// reading stops, what stays on the stack and which message is logged.
#include "../../src/Units/LuaArgs.h"

#include "../support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <tuple>

namespace {

struct ArgProbe {
    static const char className[];
    static const LuaMethodEntry<ArgProbe> methods[];
    float value = 7;
};
const char ArgProbe::className[] = "ArgProbe";
const LuaMethodEntry<ArgProbe> ArgProbe::methods[] = { { nullptr, nullptr } };

struct ArgOther {
    static const char className[];
    static const LuaMethodEntry<ArgOther> methods[];
};
const char ArgOther::className[] = "ArgOther";
const LuaMethodEntry<ArgOther> ArgOther::methods[] = { { nullptr, nullptr } };

std::string Show(float v)
{
    char text[32];
    snprintf(text, sizeof(text), "%.9g", double(v));
    return text;
}
std::string Show(int v)
{
    return std::to_string(v);
}
std::string Show(bool v)
{
    return v ? "true" : "false";
}
std::string Show(const std::string& v)
{
    std::string text = "'";
    for (char c : v)
        text += c ? std::string(1, c) : std::string("\\0");
    return text + "'";
}
std::string Show(const ArgProbe* v)
{
    return "probe " + Show(v->value);
}

// A Lua function that reads its arguments as T... and returns
// "<failed position> | <values read> | left <stack top after reading>".
template <class... T> int Reader(lua_State* L)
{
    std::tuple<T...> values {};
    const int bad = std::apply([&](auto&... v) { return PopLuaArgs(L, v...); }, values);
    std::string text = std::to_string(bad) + " |";
    if (!bad)
        std::apply([&](const auto&... v) { ((text += " " + Show(v)), ...); }, values);
    text += " | left " + std::to_string(lua_gettop(L));
    lua_pushstring(L, text.c_str());
    return 1;
}

// Deletes the probe and clears its userdata, as native code does with an
// object it owns.
int Delete(lua_State* L)
{
    auto* holder = static_cast<ArgProbe**>(luaL_checkudata(L, 1, ArgProbe::className));
    LuaBinding<ArgProbe>::Destroy(*holder);
    return 0;
}

// Three numbers read with each form of message.
int OneMessage(lua_State* L)
{
    float x, y, z;
    ReadLuaArgs(L, "bad parameters at function Test::One\n", x, y, z);
    return 0;
}
int NumberedMessage(lua_State* L)
{
    float x, y, z;
    ReadLuaArgs(L, "bad parameter(%d) at function Test::Numbered expected number\n", x, y, z);
    return 0;
}
int EachMessage(lua_State* L)
{
    float x, y, z;
    ReadLuaArgs(L, { "first is x\n", "second is y\n", "third is z\n" }, x, y, z);
    return 0;
}

// The log's text without the time that starts each line.
std::string WithoutTimes(const std::string& text)
{
    return std::regex_replace(text, std::regex("(^|\n)[0-9:]+ - "), "$1");
}

class LuaArgsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        L = InitLuaState();
        ASSERT_NE(L, nullptr);
        LuaBinding<ArgProbe>::Register(L);
        LuaBinding<ArgOther>::Register(L);
        lua_register(L, "Numbers", (Reader<float, float>));
        lua_register(L, "Int", Reader<int>);
        lua_register(L, "Bool", Reader<bool>);
        lua_register(L, "Text", Reader<std::string>);
        lua_register(L, "Mixed", (Reader<std::string, int, float, bool>));
        lua_register(L, "Probe", Reader<ArgProbe*>);
        lua_register(L, "ProbeAndNumber", (Reader<ArgProbe*, float>));
        lua_register(L, "Delete", Delete);
        lua_register(L, "OneMessage", OneMessage);
        lua_register(L, "NumberedMessage", NumberedMessage);
        lua_register(L, "EachMessage", EachMessage);
    }
    void TearDown() override
    {
        if (L)
            lua_close(L);
    }
    // The result of `return <call>`, or "error: <text>" when it raised one.
    std::string Call(const std::string& call)
    {
        const std::string chunk = "return " + call;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            std::string error = "error: " + LuaErrorText(L, -1);
            lua_settop(L, 0);
            return error;
        }
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "nil";
        lua_settop(L, 0);
        return text;
    }
    lua_State* L = nullptr;
};

struct ReadCase {
    const char* call;
    const char* result;
};

const ReadCase kReadCases[] = {
    // Numbers: numeric strings count (Lua's coercion), nothing else does.
    { "Numbers(1.5, -2)", "0 | 1.5 -2 | left 0" },
    { "Numbers(' 0x10 ', '1e3')", "0 | 16 1000 | left 0" },
    { "Numbers(1, 'two')", "2 | | left 2" },
    { "Numbers(1, true)", "2 | | left 2" },
    { "Numbers({}, 2)", "1 | | left 1" },
    { "Numbers(nil, 2)", "1 | | left 1" },
    // Read last first: a missing argument is reported as the first one, and
    // with too many the last ones are read and the extra stays.
    { "Numbers(2)", "1 | | left 0" },
    { "Numbers()", "2 | | left 0" },
    { "Numbers(9, 1, 2)", "0 | 1 2 | left 1" },
    // Integers are truncated toward zero after becoming floats; out of range
    // they are clamped and NaN is 0.
    { "Int(2.9)", "0 | 2 | left 0" },
    { "Int(-2.9)", "0 | -2 | left 0" },
    { "Int('7.5')", "0 | 7 | left 0" },
    { "Int(16777217)", "0 | 16777216 | left 0" },
    { "Int(1e12)", "0 | 2147483647 | left 0" },
    { "Int(-1e12)", "0 | -2147483648 | left 0" },
    { "Int(0/0)", "0 | 0 | left 0" },
    { "Int('x')", "1 | | left 1" },
    // Booleans are only true and false.
    { "Bool(false)", "0 | false | left 0" },
    { "Bool(true)", "0 | true | left 0" },
    { "Bool(1)", "1 | | left 1" },
    { "Bool(nil)", "1 | | left 1" },
    { "Bool('true')", "1 | | left 1" },
    // Strings: numbers count and become their text.
    { "Text('a\\0b')", "0 | 'a\\0b' | left 0" },
    { "Text(12.5)", "0 | '12.5' | left 0" },
    { "Text(true)", "1 | | left 1" },
    { "Text({})", "1 | | left 1" },
    { "Text()", "1 | | left 0" },
    // Mixed: reading stops at the first wrong one from the end; those before
    // it stay on the stack with it.
    { "Mixed('walk', 3.7, '0.5', false)", "0 | 'walk' 3 0.5 false | left 0" },
    { "Mixed(5, '3', 0.5, true)", "0 | '5' 3 0.5 true | left 0" },
    { "Mixed('walk', 3, 0.5, 1)", "4 | | left 4" },
    { "Mixed('walk', 3, {}, true)", "3 | | left 3" },
    { "Mixed('walk', true, 0.5, true)", "2 | | left 2" },
    { "Mixed(nil, 3, 0.5, true)", "1 | | left 1" },
    { "Mixed(3, 0.5, true)", "1 | | left 0" },
    { "Mixed('extra', 'walk', 3, 0.5, true)", "0 | 'walk' 3 0.5 true | left 1" },
    // Objects of a bound class: a value that is not a userdata is refused
    // quietly; a userdata of another class or a deleted object raises the
    // argument error.
    { "Probe(ArgProbe())", "0 | probe 7 | left 0" },
    { "Probe(3)", "1 | | left 1" },
    { "Probe()", "1 | | left 0" },
    { "ProbeAndNumber(ArgProbe(), '2')", "0 | probe 7 2 | left 0" },
    { "ProbeAndNumber(1, 2)", "1 | | left 1" },
    { "ProbeAndNumber(ArgProbe(), ArgProbe())", "2 | | left 2" },
    { "Probe(ArgOther())", "error: bad argument #1 to '?' (ArgProbe expected, got userdata)" },
    { "ProbeAndNumber(ArgOther(), 1)", "error: bad argument #1 to '?' (ArgProbe expected, got userdata)" },
    { "(function() local p = ArgProbe(); Delete(p); return Probe(p) end)()",
        "error: bad argument #1 to '?' (deleted object)" },
};

TEST_F(LuaArgsTest, EachKindReadsWhatTheMethodsAccepted)
{
    for (const ReadCase& c : kReadCases)
        EXPECT_EQ(Call(c.call), c.result) << c.call;
}

struct MessageCase {
    const char* call;
    const char* logged; // the whole log of the call
};

const MessageCase kMessageCases[] = {
    { "OneMessage(1, 2, 3)", "" },
    { "OneMessage(1, 2, 'z')", "bad parameters at function Test::One\n" },
    { "OneMessage({}, 2, 3)", "bad parameters at function Test::One\n" },
    { "NumberedMessage(1, 2, 'z')", "bad parameter(3) at function Test::Numbered expected number\n" },
    { "NumberedMessage(1, nil, 3)", "bad parameter(2) at function Test::Numbered expected number\n" },
    { "NumberedMessage(2, 3)", "bad parameter(1) at function Test::Numbered expected number\n" },
    { "EachMessage(1, 2, false)", "third is z\n" },
    { "EachMessage(1, false, 3)", "second is y\n" },
    { "EachMessage(false, 2, 3)", "first is x\n" },
    { "EachMessage('1', '2', '3')", "" },
};

TEST_F(LuaArgsTest, AWrongArgumentLogsItsMessage)
{
    for (const MessageCase& c : kMessageCases) {
        test_support::LogCapture log;
        EXPECT_EQ(Call(c.call), "nil") << c.call;
        EXPECT_EQ(WithoutTimes(log.Text()), c.logged) << c.call;
    }
}

} // namespace
