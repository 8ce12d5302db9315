/*
 * Runs small Lua scripts against three C++ classes bound with LuaBinding and compares what the
 * scripts leave behind with what the native side saw. The fixture opens a new Lua state for each
 * test, registers the classes and resets their static counters. Tests then send chunks through Run
 * and read results back from Lua globals, while Probe::alive and Keeper::lastState show which
 * objects exist and which state made them. Helpers and tests pop what they push, because several
 * tests end by requiring an empty stack.
 */
#include <Engine/Log.h>
#include <Engine/LuaBinding.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// The caller takes the log's size before the action and passes it as start. If the log has become
// shorter since then, the whole text is returned, because substr would throw for a start beyond
// the end.
std::string LogSince(size_t start)
{
    const std::string all = g_Log.GetText();
    return start <= all.size() ? all.substr(start) : all;
}

// The binding creates and deletes the instances, so alive is the tests' only view of their
// lifetime. An implicit copy would not be counted when made but would be when destroyed, so a
// Probe must not be copied.
struct Probe {
    static const char className[];
    static const LuaMethodEntry<Probe> methods[];
    static int alive;
    Probe() { ++alive; }
    ~Probe() { --alive; }
    int value = 0;
    int Get(lua_State* L)
    {
        lua_pushnumber(L, value);
        return 1;
    }
    int Set(lua_State* L)
    {
        // v has no value until PopLuaFloat succeeds, so it is read only then and a refused
        // argument leaves value as it was. The conversion cuts the fraction off: 2.5 would be
        // stored as 2.
        float v;
        if (PopLuaFloat(L, v))
            value = int(v);
        return 0;
    }
};
const char Probe::className[] = "Probe";
int Probe::alive = 0;
const LuaMethodEntry<Probe> Probe::methods[] = { { "Get", &Probe::Get }, { "Set", &Probe::Set }, { nullptr, nullptr } };

// A class whose objects keep the state that made them, as the proxy and the
// unit manager do.
struct Keeper {
    static const char className[];
    static const LuaMethodEntry<Keeper> methods[];
    // Static because the test never holds the Keeper itself; the constructor records here the
    // state it was given.
    static lua_State* lastState;
    explicit Keeper(lua_State* L) { lastState = L; }
};
const char Keeper::className[] = "Keeper";
lua_State* Keeper::lastState = nullptr;
const LuaMethodEntry<Keeper> Keeper::methods[] = { { nullptr, nullptr } };

// Has no methods of its own; its instances serve as a self of the wrong class for Probe's methods.
struct Other {
    static const char className[];
    static const LuaMethodEntry<Other> methods[];
};
const char Other::className[] = "Other";
const LuaMethodEntry<Other> Other::methods[] = { { nullptr, nullptr } };

class LuaBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion leaves SetUp before anything is registered on a null state. TearDown
        // still runs in that case, which is why it tests L.
        L = InitLuaState();
        ASSERT_NE(L, nullptr);
        LuaBinding<Probe>::Register(L);
        LuaBinding<Other>::Register(L);
        LuaBinding<Keeper>::Register(L);
        // The counters are static and outlive a test, so each test has to start from known values.
        Probe::alive = 0;
        Keeper::lastState = nullptr;
    }
    void TearDown() override
    {
        if (L)
            lua_close(L);
    }
    // Runs a chunk; returns "" on success, else the error text.
    std::string Run(const char* text)
    {
        // Loading and calling both leave a single message on the stack when they fail, and the
        // call asks for no results, so the stack is level on either way out. An empty message
        // becomes "error", otherwise a failure would look like success.
        if (luaL_loadstring(L, text) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            std::string error = LuaErrorText(L, -1);
            lua_pop(L, 1);
            return error.empty() ? "error" : error;
        }
        return "";
    }
    // lua_tonumber gives 0 for a missing or non-numeric global, so a test should expect a value
    // other than 0 to prove that the script set it.
    double Number(const char* global)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, global);
        const double v = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return v;
    }
    lua_State* L = nullptr;
};

TEST_F(LuaBindingTest, InstancesCallMethodsAndPrintTheirClass)
{
    // p and q are globals and stay reachable, so both instances still count in alive further down.
    EXPECT_EQ(Run("p = Probe(); p:Set(5); a = p:Get(); q = Probe:new(); q:Set(7); b = q:Get(); s = tostring(p)"), "");
    EXPECT_EQ(Number("a"), 5);
    EXPECT_EQ(Number("b"), 7);
    lua_getfield(L, LUA_GLOBALSINDEX, "s");
    // The text is copied before the pop, since Lua may free the string once it is off the stack.
    const std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    EXPECT_TRUE(std::regex_match(text, std::regex("Probe \\(.+\\)"))) << text;
    EXPECT_EQ(Probe::alive, 2);
    // The class table is itself the metatable of its instances; scripts rely on this when they add
    // functions to it.
    EXPECT_EQ(Run("same = getmetatable(p) == Probe"), "");
    lua_getfield(L, LUA_GLOBALSINDEX, "same");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
}

TEST_F(LuaBindingTest, WrongSelfRaisesTheArgumentError)
{
    EXPECT_EQ(Run("p = Probe(); o = Other()"), "");
    // The dot call passes o as self, so the binding has to check the userdata's class and not
    // merely that it is a userdata.
    const std::string error = Run("Probe.Get(o)");
    EXPECT_NE(error.find("bad argument"), std::string::npos) << error;
    EXPECT_NE(error.find("Probe"), std::string::npos) << error;
    EXPECT_NE(Run("Probe.Get(42)"), "");
    EXPECT_NE(Run("Probe.Get()"), "");
    // A coroutine that passes a wrong self ends with the error; the state goes on.
    EXPECT_EQ(Run("co = coroutine.create(function() Probe.Get(o) end); ok = coroutine.resume(co)"), "");
    // coroutine.resume returns false instead of raising, so the chunk succeeds and the failure
    // shows only in ok.
    lua_getfield(L, LUA_GLOBALSINDEX, "ok");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(Run("x = p:Get()"), "");
}

// However a script calls a constructor, the result is an instance or a Lua
// error; a call without the class argument must not take values off the
// caller's part of the stack.
TEST_F(LuaBindingTest, ConstructorsTakeAnyArgumentsOrRaiseAnError)
{
    // What decides is whether a first argument is present, not what it is: 42 and even nil create
    // an instance, while an empty argument list raises an error.
    struct Case {
        const char* name;
        const char* call;
        bool creates;
    } cases[] = {
        { "class table", "Probe()", true },
        { "colon new", "Probe:new()", true },
        { "extra arguments", "Probe(1, 'x', {}, nil, true)", true },
        { "wrong first argument", "Probe.new(42)", true },
        { "instance as first argument", "Probe.new(Probe())", true },
        { "dot new without arguments", "Probe.new()", false },
        { "new through a local", "(function() local f = Probe.new; return f() end)()", false },
        { "metatable call without arguments", "getmetatable(Probe).__call()", false },
        { "metatable call with nil", "getmetatable(Probe).__call(nil)", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ok and r are locals in the frame that makes the call, so a constructor that popped too
        // much would damage them or the assignments that follow. pcall turns the error into a
        // value, so Run returns "" for creating and refusing cases alike.
        const std::string chunk = std::string("local ok, r = pcall(function() return ") + c.call
            + " end); created = ok and type(r) == 'userdata' and tostring(r):sub(1, 6) == 'Probe '; "
              "message = ok and '' or tostring(r); a, b, c = 1, 2, 3";
        EXPECT_EQ(Run(chunk.c_str()), "");
        lua_getfield(L, LUA_GLOBALSINDEX, "created");
        EXPECT_EQ(lua_toboolean(L, -1) != 0, c.creates);
        lua_pop(L, 1);
        lua_getfield(L, LUA_GLOBALSINDEX, "message");
        const std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        if (!c.creates) {
            EXPECT_NE(message.find("bad argument #1"), std::string::npos) << message;
        }
        EXPECT_EQ(Number("c"), 3); // the caller's frame is intact
        EXPECT_EQ(lua_gettop(L), 0);
    }
    // In a coroutine, too; the state goes on and nothing is lost.
    EXPECT_EQ(Run("co = coroutine.create(function() return Probe.new() end); ok = coroutine.resume(co)"), "");
    lua_getfield(L, LUA_GLOBALSINDEX, "ok");
    EXPECT_FALSE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    // The instances were held only by locals of finished chunks, so a full collection can finalise
    // them all. The second pass frees what finalising kept alive in the first.
    EXPECT_EQ(Run("collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(Probe::alive, 0);
}

// The constructor must receive the main state even when a coroutine calls it: here co is dropped
// while k lives on, and a stored coroutine state could be collected before the object that uses
// it.
TEST_F(LuaBindingTest, ObjectsMadeInACoroutineKeepTheMainState)
{
    EXPECT_EQ(Run("co = coroutine.create(function() k = Keeper() end); coroutine.resume(co); co = nil"), "");
    EXPECT_EQ(Keeper::lastState, L);
    EXPECT_EQ(LuaMainState(L), L);
    // The new thread is referenced only from the stack, so it must be queried before the pop.
    lua_State* thread = lua_newthread(L);
    EXPECT_EQ(LuaMainState(thread), L);
    lua_pop(L, 1);
}

TEST_F(LuaBindingTest, ScriptFunctionsOnTheClassTableReachEveryInstance)
{
    // The instance is made before Twice exists, so the later call works only if methods are looked
    // up in the class table at call time. Get returns 3, and Twice makes it 6.
    EXPECT_EQ(Run("early = Probe(); early:Set(3)"), "");
    EXPECT_EQ(Run("function Probe:Twice() return self:Get() * 2 end; r = early:Twice()"), "");
    EXPECT_EQ(Number("r"), 6);
}

TEST_F(LuaBindingTest, DetachedInstancesRefuseMethodsAndAreNotCollected)
{
    EXPECT_EQ(Run("p = Probe()"), "");
    lua_getfield(L, LUA_GLOBALSINDEX, "p");
    // The raw pointer is fetched while p is on the stack, and the userdata stays there so that it
    // can be detached after the object is gone.
    Probe* probe = LuaBinding<Probe>::Check(L, -1);
    LuaBinding<Probe>::Destroy(probe); // native code ends the object itself ...
    DetachLuaUserdata(L, -1); // ... and detaches its userdata
    lua_pop(L, 1);
    EXPECT_EQ(Probe::alive, 0);
    EXPECT_NE(Run("p:Get()"), "");
    // p still referred to the userdata until now. If its finaliser deleted the object again, alive
    // would fall to -1.
    EXPECT_EQ(Run("p = nil; collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(Probe::alive, 0); // no second deletion
}

TEST_F(LuaBindingTest, CollectionDeletesUnreferencedInstances)
{
    // Each instance loses its only reference when its iteration ends. The count of ten relies on
    // no automatic collection running within so short a loop.
    EXPECT_EQ(Run("for i = 1, 10 do local p = Probe() end"), "");
    EXPECT_EQ(Probe::alive, 10);
    EXPECT_EQ(Run("collectgarbage(); collectgarbage()"), "");
    EXPECT_EQ(Probe::alive, 0);
}

TEST_F(LuaBindingTest, ReadersTakeTheTopValueOnlyWhenItFits)
{
    struct Case {
        const char* name;
        const char* push; // a chunk returning the value
        bool isString, isNumber, isBool;
    } cases[] = {
        { "string", "return 'abc'", true, false, false },
        { "numeric string", "return '2.5'", true, true, false },
        { "number", "return 4", true, true, false },
        { "boolean", "return false", false, false, true },
        { "nil", "return nil", false, false, false },
        { "table", "return {}", false, false, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(luaL_loadstring(L, c.push), 0);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        std::string s;
        float f;
        bool b;
        // The readers are tried in turn on one value, so a refusal must leave it on the stack:
        // false is turned down as a string and as a number before PopLuaBool takes it. A number
        // counts as a string because Lua converts it.
        EXPECT_EQ(PopLuaString(L, s), c.isString);
        if (!c.isString) {
            EXPECT_EQ(PopLuaFloat(L, f), c.isNumber);
            if (!c.isNumber) {
                EXPECT_EQ(PopLuaBool(L, b), c.isBool);
            }
        }
        // Nil and the table are refused by all three readers and would otherwise still lie there
        // for the next case.
        lua_settop(L, 0);
    }
    std::string s;
    float f;
    bool b;
    EXPECT_FALSE(PopLuaString(L, s)); // empty stack
    EXPECT_FALSE(PopLuaFloat(L, f));
    EXPECT_FALSE(PopLuaBool(L, b));

    EXPECT_EQ(Run("gs = 'x'; gn = 3; gb = true"), "");
    double n;
    EXPECT_TRUE(GetLuaGlobalString(L, "gn", s));
    EXPECT_EQ(s, "3");
    EXPECT_FALSE(GetLuaGlobalNumber(L, "gs", n));
    EXPECT_TRUE(GetLuaGlobalBool(L, "gb", b));
    EXPECT_FALSE(GetLuaGlobalBool(L, "missing", b));
    // The getters must leave the stack level whether they succeed, meet the wrong type or find no
    // such global.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaBindingTest, StackCheckLogsBothLines)
{
    const size_t start = g_Log.GetText().size();
    lua_pushnil(L);
    // One nil makes the size 1, so expecting 0 is reported and expecting 1 stays silent. The
    // second call also shows that the first did not change the stack.
    CheckLuaStack(L, "Test::Function", 0);
    CheckLuaStack(L, "Test::Quiet", 1);
    lua_pop(L, 1);
    const std::string log = LogSince(start);
    EXPECT_NE(log.find("Error: Stack size error at function \"Test::Function\".\n"), std::string::npos);
    EXPECT_NE(log.find("       Correct stack size: 0, current size: 1.\n"), std::string::npos);
    EXPECT_EQ(log.find("Test::Quiet"), std::string::npos);
}

TEST_F(LuaBindingTest, TheStateHasNoFilesProcessesOrBytecode)
{
    // With the standard libraries, io.open on a missing file returns nil and os.execute returns a
    // status, neither raising an error. An error here therefore means that the function cannot be
    // called, not that the file or command failed.
    EXPECT_NE(Run("io.open('x')"), "");
    EXPECT_NE(Run("os.execute('true')"), "");
    EXPECT_NE(Run("dofile('x')"), "");
    EXPECT_NE(Run("require('x')"), "");
    EXPECT_EQ(Run("t = os.time(); c = coroutine.create(function() end)"), "");
}

} // namespace
