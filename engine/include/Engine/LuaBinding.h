// Binding of native classes to Lua classes: one metatable per class in the
// registry, one methods table per class as a global of the class name, and a
// full userdata holding one pointer per instance. The userdata owns the
// object; native code that deletes an object itself detaches its userdata
// (DetachLuaUserdata) so that no method reaches it and the collector leaves it.
#pragma once

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <Engine/Log.h>
#include <Engine/LuaLibraries.h>

#include <cstddef>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>

// One row of a class's method table; a table ends with a row whose name is null.
template <class T> struct LuaMethodEntry {
    const char* name;
    int (T::*method)(lua_State* L);
};

// A new Lua state with the units' libraries (base with the coroutine
// functions, table, math, string and the clock part of os); null when no state
// can be made.
lua_State* InitLuaState();

// Instructions one resume of a unit's behaviour may run (a frame's step; the
// shipped behaviours use a few hundred), and one load of a script, one Init,
// Render or Destroy: past them the call fails with the limit's error, which
// ends that coroutine, and the show goes on.
constexpr int UnitsResumeInstructionLimit = 2000000;
constexpr int UnitsSetupInstructionLimit = 20000000;
// Instructions that all the units' scripts may run in one frame together:
// the behaviours' resumes, Render and the tuning handlers (four resumes at
// their own budget; the shipped behaviours use at most about 11,500 a frame),
// and the walks of the units' models and meshes. Once it is spent, the
// frame's remaining calls and walks wait for the next frame, where the
// lists take turns going first (see UnitController::RunFrame); no call is
// cut for what the others ran, so a frame runs at most this
// and what its last call or unit cost. Processor time counts as instructions
// (see the sandbox's time charge), so this also holds a frame of calls that
// spend their time inside the libraries to about a second.
constexpr long long UnitsFrameInstructionLimit = 8000000;
// What a call costs of the frame's budget beyond what it ran: its set-up,
// and the instructions that the count hook's interval leaves uncounted.
constexpr long long kUnitsFrameInstructionsPerCall = 1000;

// One frame's budget of the units' scripts.
class UnitsFrameBudget {
public:
    void StartFrame() { left = UnitsFrameInstructionLimit; }
    bool Spent() const { return left <= 0; }
    // What the frame's calls took of it so far.
    long long Used() const { return UnitsFrameInstructionLimit - left; }
    // CallLuaLimited at the top of the stack (no script running), with the
    // call's own budget; what it ran is taken from the frame's.
    int Call(lua_State* L, int arguments, int results, int instructions);
    // Takes the program's own work done at the scripts' word from it.
    void Charge(long long instructions) { left -= instructions; }

private:
    long long left = UnitsFrameInstructionLimit;
};

// What a method call costs of that budget beyond the instructions Lua
// counts: a base for the call (a call takes about a microsecond, the time of
// some 500 instructions), one instruction for every 16 bytes of its
// text arguments (copied or scanned by the method), and each line it writes
// to the program's log.
constexpr size_t kLuaInstructionsPerMethodCall = 500;
constexpr size_t kLuaTextBytesPerInstruction = 16;
constexpr size_t kLuaInstructionsPerLogLine = 2000;

// Runs work(L) in protected mode, so that a Lua error raised while the
// program itself pushes values (the state's memory spent by its scripts)
// ends the work there instead of the program; false, with the error's text,
// when it did.
bool RunLuaProtected(lua_State* L, void (*work)(lua_State*, void*), void* data, std::string* error);
template <class F> bool RunLuaProtected(lua_State* L, F&& work, std::string* error)
{
    using Work = std::remove_reference_t<F>;
    return RunLuaProtected(
        L, [](lua_State* S, void* data) { (*static_cast<Work*>(data))(S); }, &work, error);
}

// The main state of the state or coroutine L: the state that InitLuaState
// made (L itself for a state made otherwise).
lua_State* LuaMainState(lua_State* L);

// Argument readers: each takes the value on top of the stack.
bool PopLuaString(lua_State* L, std::string& out);
bool PopLuaFloat(lua_State* L, float& out);
bool PopLuaBool(lua_State* L, bool& out);
bool GetLuaGlobalString(lua_State* L, const char* name, std::string& out);
bool GetLuaGlobalNumber(lua_State* L, const char* name, double& out);
bool GetLuaGlobalBool(lua_State* L, const char* name, bool& out);

// The top value's kind as the methods test it inline: a number counts as a
// string, and only true or false count as a boolean.
inline bool IsLuaString(lua_State* L, int index)
{
    return lua_isstring(L, index) != 0;
}
inline bool IsLuaNumber(lua_State* L, int index)
{
    return lua_isnumber(L, index) != 0;
}
inline bool IsLuaBool(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TBOOLEAN;
}

// A script number as an integer, truncated toward zero; values beyond the
// int range are clamped and NaN gives 0.
inline int LuaNumberToInt(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return int(value);
}

// The stack-size check: logs when the top differs from the expected one.
void CheckLuaStack(lua_State* L, const char* functionName, int expectedTop);
// The older form with its own first line ("ERROR: Function ... stack size error. \n").
void CheckLuaStackOld(lua_State* L, const char* message, int before, int expectedTop);

// The text of a Lua error value for "LUA: %s\n" (empty when it has none).
std::string LuaErrorText(lua_State* L, int index);
// Logs "LUA: %s\n" with the value on top of the stack.
void LogLuaError(lua_State* L);

// While it lives, the lines the program logs on this thread share the room
// a frame that the units script of L has for its own texts (see
// LogUnitsScriptText): a method's lines, or those saying a behaviour
// failed, are errors a script can repeat at will. A state without that room (not made by InitLuaState) logs freely.
class UnitsScriptLogScope {
public:
    explicit UnitsScriptLogScope(lua_State* L);
    ~UnitsScriptLogScope();
    UnitsScriptLogScope(const UnitsScriptLogScope&) = delete;
    UnitsScriptLogScope& operator=(const UnitsScriptLogScope&) = delete;

private:
    LogMessageFilter outer;
    bool set = false;
};

// Pushes a point table {x, y, z} whose metatable is the global "Vector"
// (when that global is a table).
void PushLuaVector(lua_State* L, float x, float y, float z);

// Takes the metatable off the userdata at the index and clears the pointer it
// holds, after native code has deleted the object.
void DetachLuaUserdata(lua_State* L, int index);

template <class T> class LuaBinding {
public:
    static void Register(lua_State* L)
    {
        lua_newtable(L);
        const int methods = lua_gettop(L);
        luaL_newmetatable(L, T::className);
        const int metatable = lua_gettop(L);

        lua_pushvalue(L, methods);
        lua_setfield(L, LUA_GLOBALSINDEX, T::className);

        lua_pushvalue(L, methods);
        lua_setfield(L, metatable, "__metatable");
        lua_pushvalue(L, methods);
        lua_setfield(L, metatable, "__index");
        lua_pushcfunction(L, ToString);
        lua_setfield(L, metatable, "__tostring");
        lua_pushcfunction(L, Collect);
        lua_setfield(L, metatable, "__gc");

        lua_newtable(L);
        lua_pushcfunction(L, Create);
        lua_setfield(L, methods, "new");
        lua_pushcfunction(L, Create);
        lua_setfield(L, -2, "__call");
        lua_setmetatable(L, methods);

        for (const LuaMethodEntry<T>* row = T::methods; row->name; ++row) {
            lua_pushlightuserdata(L, const_cast<LuaMethodEntry<T>*>(row));
            lua_pushcclosure(L, CallMethod, 1);
            lua_setfield(L, methods, row->name);
        }
        lua_pop(L, 2);
    }

    static T* Check(lua_State* L, int index)
    {
        auto* holder = static_cast<T**>(luaL_checkudata(L, index, T::className));
        if (!*holder)
            luaL_argerror(L, index, "deleted object");
        return *holder;
    }

    static bool TryGet(lua_State* L, T*& out)
    {
        if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TUSERDATA)
            return false;
        out = Check(L, lua_gettop(L));
        lua_pop(L, 1);
        return true;
    }

    // Ends an instance that native code owns (the memory stays with its
    // userdata until the collector takes it; no method reaches it again).
    static void Destroy(T* object)
    {
        if (!object)
            return;
        T** holder = reinterpret_cast<T**>(reinterpret_cast<char*>(object) - kObjectOffset);
        if (*holder != object)
            return; // already ended
        *holder = nullptr;
        object->~T();
    }

    // Creates an instance the way a script's call of the class table does and
    // leaves its userdata on the stack; null when the creation failed.
    static T* CreateOnStack(lua_State* L)
    {
        // The constructor itself, not the global of the class name: a script
        // may have put a function of its own there.
        lua_pushcfunction(L, Create);
        lua_pushboolean(L, 1);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            LogLuaError(L);
            lua_pop(L, 1);
            return nullptr;
        }
        auto* holder = static_cast<T**>(luaL_checkudata(L, -1, T::className));
        return *holder;
    }

private:
    // The method runs in a call of its own, with the arguments alone on its
    // stack, while self stays on this one: an instance that the script holds
    // nowhere else cannot be collected under a method that allocates or runs
    // Lua. The call is charged to the script's instruction budget (its base,
    // its text arguments, its log lines), and a class with
    // ChargeLuaMethodWork has the native work of each method charged too.
    static int CallMethod(lua_State* L)
    {
        T* self = Check(L, 1);
        const int arguments = lua_gettop(L) - 1;
        if constexpr (requires(T * t, lua_State * s) { t->ChargeLuaMethodWork(s); })
            self->ChargeLuaMethodWork(nullptr);
        if constexpr (requires(T * t, lua_State * s) { t->BeforeLuaMethod(s); })
            self->BeforeLuaMethod(L);
        size_t work = kLuaInstructionsPerMethodCall;
        for (int i = 2; i <= arguments + 1; ++i)
            if (lua_type(L, i) == LUA_TSTRING)
                work += lua_objlen(L, i) / kLuaTextBytesPerInstruction;
        ChargeLuaWork(L, work);
        lua_pushlightuserdata(L, self);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_pushcclosure(L, RunMethod, 2);
        lua_insert(L, 2);
        const size_t logged = LogMessagesLogged();
        {
            // Its lines, errors the script may repeat at will, are written
            // while the script's room a frame lasts.
            const UnitsScriptLogScope room(L);
            // A method may run Lua (a handler, a metamethod), which may call
            // a method again: nested on the C stack, these calls count among
            // the state's callbacks, which fail with "stack overflow" past
            // their limit.
            CallLuaCallback(L, arguments, LUA_MULTRET);
            if constexpr (requires(T * t, lua_State * s) { t->ChargeLuaMethodWork(s); })
                if (*static_cast<T**>(lua_touserdata(L, 1)) == self)
                    self->ChargeLuaMethodWork(L);
        }
        // A line of the program's log costs as much as thousands of
        // instructions, written or left out: a loop of calls that each log an
        // error must not run for long within the script's instruction budget.
        if (const size_t lines = LogMessagesLogged() - logged)
            ChargeLuaWork(L, lines * kLuaInstructionsPerLogLine);
        return lua_gettop(L) - 1;
    }

    static int RunMethod(lua_State* L)
    {
        T* self = static_cast<T*>(lua_touserdata(L, lua_upvalueindex(1)));
        auto* row = static_cast<LuaMethodEntry<T>*>(lua_touserdata(L, lua_upvalueindex(2)));
        return (self->*(row->method))(L);
    }

    // The object lives inside its userdata, after the pointer to it: what it
    // takes counts once against the state's memory limit, and the collector
    // sees it.
    static constexpr size_t kObjectOffset = sizeof(T*);
    static_assert(alignof(T) <= alignof(T*), "a userdata is aligned for a pointer");

    // Called as the class table (`Unit()`) or with the colon syntax
    // (`Unit:new()`), the first argument is the class table; any further ones
    // are ignored. A call with no argument at all (`Unit.new()`) is a script
    // error. Objects that keep the state get the main state, which outlives
    // the coroutine that may have created them.
    static int Create(lua_State* L)
    {
        luaL_checkany(L, 1);
        lua_settop(L, 0);
        // Made and set up as a method call's work, and its bytes as text.
        ChargeLuaWork(L, kLuaInstructionsPerMethodCall + sizeof(T) / kLuaTextBytesPerInstruction);
        auto* holder = static_cast<T**>(lua_newuserdata(L, kObjectOffset + sizeof(T)));
        *holder = nullptr;
        void* place = reinterpret_cast<char*>(holder) + kObjectOffset;
        T* object;
        if constexpr (std::is_constructible_v<T, lua_State*>)
            object = new (place) T(LuaMainState(L));
        else
            object = new (place) T();
        *holder = object;
        luaL_getmetatable(L, T::className);
        lua_setmetatable(L, -2);
        return 1;
    }

    static int ToString(lua_State* L)
    {
        auto* holder = static_cast<T**>(lua_touserdata(L, 1));
        char pointer[32];
        snprintf(pointer, sizeof(pointer), "%p", holder ? static_cast<void*>(*holder) : nullptr);
        lua_pushfstring(L, "%s (%s)", T::className, pointer);
        return 1;
    }

    static int Collect(lua_State* L)
    {
        auto* holder = static_cast<T**>(lua_touserdata(L, 1));
        if (holder && *holder)
            Destroy(*holder);
        return 0;
    }
};
