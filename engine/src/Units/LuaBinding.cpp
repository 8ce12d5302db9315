#include <Engine/LuaBinding.h>
#include <Engine/DebugInfo.h>
#include <Engine/Log.h>
#include <Engine/LuaLibraries.h>

#include "LuaGlobals.h"
#include "Scene/ScenePackIO.h"
#include "UnitsLog.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <vector>

namespace {
// The registry key under which InitLuaState keeps its main thread.
char kMainStateKey = 0;
// The registry key of the script's name that print's log line gives.
char kPrintScriptKey = 0;

// The registry key of what the script's own texts may still write to the
// program log this frame.
char kLogRoomKey = 0;

struct LogRoom {
    size_t left = UnitsScriptLogPerFrame;
    bool said = false;
    // The script's name for the line that says the room is spent, as far as
    // a log line shows it.
    char script[kMaxObjectNameLength + 1] = {};
};

// Lets a line pass while the frame's room lasts; the first line past it
// spends the rest, and the log says once that the script's lines are left out.
bool PassLogRoom(void* context, size_t bytes)
{
    auto* room = static_cast<LogRoom*>(context);
    if (bytes <= room->left) {
        room->left -= bytes;
        return true;
    }
    room->left = 0;
    if (!room->said) {
        room->said = true;
        const LogMessageFilter outer = SetThreadLogFilter({});
        LogMessage(&g_Log,
            "Units Error: the units script \"%s\" logged the %zu bytes of its own text a frame may; its further "
            "lines are left out of the log.\n",
            room->script, UnitsScriptLogPerFrame);
        SetThreadLogFilter(outer);
    }
    return false;
}

LogRoom* FindLogRoom(lua_State* L)
{
    lua_pushlightuserdata(L, &kLogRoomKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* room = static_cast<LogRoom*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return room;
}

std::string PrintScriptName(lua_State* L)
{
    lua_pushlightuserdata(L, &kPrintScriptKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    std::string script = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return script;
}

// What the state's print may still write.
struct PrintRoom {
    size_t left = UnitsPrintLimit;
    bool said = false;
};

// print as Lua's own writes its line (each argument as the global tostring
// makes it, tabs between, a line break), charged to the budget as a line
// of the log is, and only while the state's room lasts: a loop of prints
// would otherwise write without bound, a few instructions a line.
int Print(lua_State* L)
{
    auto* room = static_cast<PrintRoom*>(lua_touserdata(L, lua_upvalueindex(1)));
    const int arguments = lua_gettop(L);
    PushRawGlobal(L, "tostring");
    size_t bytes = 1;
    for (int i = 1; i <= arguments; ++i) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        CallLuaCallback(L, 1, 1);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'print'");
        lua_tostring(L, -1);
        lua_replace(L, i);
        bytes += lua_objlen(L, i) + (i > 1 ? 1 : 0);
    }
    lua_pop(L, 1);
    ChargeLuaWork(L, kLuaInstructionsPerLogLine + bytes / kLuaTextBytesPerInstruction);
    if (bytes > room->left) {
        room->left = 0;
        if (!room->said) {
            room->said = true;
            LogMessage(&g_Log,
                "Units Error: the units script \"%s\" printed the %zu bytes it may; its further lines are dropped.\n",
                PrintScriptName(L).c_str(), UnitsPrintLimit);
        }
        return 0;
    }
    room->left -= bytes;
    for (int i = 1; i <= arguments; ++i) {
        if (i > 1)
            std::fputc('\t', stdout);
        size_t size = 0;
        const char* text = lua_tolstring(L, i, &size);
        std::fwrite(text, 1, size, stdout);
    }
    std::fputc('\n', stdout);
    return 0;
}

} // namespace

void SetUnitsPrintScript(lua_State* L, const std::string& script)
{
    if (LogRoom* room = FindLogRoom(L)) {
        const std::string shown = ShownObjectName(script);
        const size_t size = std::min(shown.size(), sizeof(room->script) - 1);
        std::copy_n(shown.data(), size, room->script);
        room->script[size] = '\0';
    }
    lua_pushlightuserdata(L, &kPrintScriptKey);
    lua_pushlstring(L, script.data(), script.size());
    lua_rawset(L, LUA_REGISTRYINDEX);
}

lua_State* InitLuaState()
{
    lua_State* L = NewLuaState(LuaStateKind::Units);
    if (!L)
        return nullptr;
    const int top = lua_gettop(L);
    OpenLuaLibraries(L, LuaStateKind::Units);
    lua_pushlightuserdata(L, &kMainStateKey);
    lua_pushthread(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    new (lua_newuserdata(L, sizeof(PrintRoom))) PrintRoom();
    lua_pushcclosure(L, Print, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "print");
    lua_pushlightuserdata(L, &kLogRoomKey);
    new (lua_newuserdata(L, sizeof(LogRoom))) LogRoom();
    lua_rawset(L, LUA_REGISTRYINDEX);
    CheckLuaStack(L, "InitLuaState", top);
    return L;
}

int UnitsFrameBudget::Call(lua_State* L, int arguments, int results, int instructions)
{
    const int status = CallLuaLimited(L, arguments, results, instructions);
    // What the call ran past its own budget (work charged as a method ends,
    // time beyond the count) counts too: the frame pays what it cost.
    const long long ran = instructions - LuaInstructionsLeft(L);
    left -= std::max(ran, 0LL) + kUnitsFrameInstructionsPerCall;
    return status;
}

namespace {
struct ProtectedWork {
    void (*work)(lua_State*, void*);
    void* data;
};

int RunProtectedWork(lua_State* L)
{
    auto* work = static_cast<ProtectedWork*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    work->work(L, work->data);
    return 0;
}
} // namespace

bool RunLuaProtected(lua_State* L, void (*work)(lua_State*, void*), void* data, std::string* error)
{
    ProtectedWork protectedWork { work, data };
    const int top = lua_gettop(L);
    if (lua_cpcall(L, RunProtectedWork, &protectedWork) == 0)
        return true;
    if (error)
        *error = LuaErrorText(L, -1);
    lua_settop(L, top);
    return false;
}

lua_State* LuaMainState(lua_State* L)
{
    lua_pushlightuserdata(L, &kMainStateKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main ? main : L;
}

bool PopLuaString(lua_State* L, std::string& out)
{
    if (lua_gettop(L) < 1 || !lua_isstring(L, -1))
        return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    out.assign(text, length);
    lua_pop(L, 1);
    return true;
}

bool PopLuaFloat(lua_State* L, float& out)
{
    if (lua_gettop(L) < 1 || !lua_isnumber(L, -1))
        return false;
    out = float(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return true;
}

bool PopLuaBool(lua_State* L, bool& out)
{
    if (lua_gettop(L) < 1 || lua_type(L, -1) != LUA_TBOOLEAN)
        return false;
    out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return true;
}

void PushRawGlobal(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_rawget(L, LUA_GLOBALSINDEX);
}

void SetRawGlobal(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

bool GetLuaGlobalString(lua_State* L, const char* name, std::string& out)
{
    PushRawGlobal(L, name);
    const bool ok = lua_isstring(L, -1) != 0;
    if (ok) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        out.assign(text, length);
    }
    lua_pop(L, 1);
    return ok;
}

bool GetLuaGlobalNumber(lua_State* L, const char* name, double& out)
{
    PushRawGlobal(L, name);
    const bool ok = lua_type(L, -1) == LUA_TNUMBER;
    if (ok)
        out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return ok;
}

bool GetLuaGlobalBool(lua_State* L, const char* name, bool& out)
{
    PushRawGlobal(L, name);
    const bool ok = lua_type(L, -1) == LUA_TBOOLEAN;
    if (ok)
        out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return ok;
}

void CheckLuaStack(lua_State* L, const char* functionName, int expectedTop)
{
    const int top = lua_gettop(L);
    if (top == expectedTop)
        return;
    LogMessage(&g_Log, "Error: Stack size error at function \"%s\".\n", functionName);
    LogMessage(&g_Log, "       Correct stack size: %d, current size: %d.\n", expectedTop, top);
}

void CheckLuaStackOld(lua_State* L, const char* message, int before, int expectedTop)
{
    const int top = lua_gettop(L);
    if (top == expectedTop)
        return;
    LogMessage(&g_Log, "%s", message);
    LogMessage(&g_Log, "       Stack size before %d after %d\n", before, top);
}

// Taken only as far as a log line shows it: a script raises an error as long
// as its memory allows, and each failing resume, creation, Render or handler
// copied and hashed it whole outside every budget (a tuning change over 1024
// handlers failing with one 96 MiB text ran 105 s, each call held 96 to
// 192 MB beside the state's limit). The cut leaves room in the log line for
// its prefix and the note of what was left out.
std::string LuaErrorText(lua_State* L, int index)
{
    constexpr size_t shown = LogMessageMaxChars - 256;
    if (!lua_isstring(L, index))
        return std::string();
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    if (length <= shown)
        return std::string(text, length);
    std::string cut(text, shown);
    cut += "[... " + std::to_string(length - shown) + " more characters left out]";
    return cut;
}

void LogLuaError(lua_State* L)
{
    LogUnitsScriptText(L, "LUA: ", LuaErrorText(L, -1));
}

void LogUnitsScriptText(lua_State* L, const char* prefix, const std::string& text)
{
    LogRoom* room = FindLogRoom(L);
    const LogMessageFilter outer = room ? SetThreadLogFilter({ PassLogRoom, room }) : LogMessageFilter();
    LogMessage(&g_Log, "%s%s\n", prefix, text.c_str());
    if (room)
        SetThreadLogFilter(outer);
}

bool UnitsCallStoppedAtBudget(lua_State* L)
{
    return LuaInstructionsLeft(L) <= 0;
}

void LogUnitsCallError(lua_State* L, const std::string& error, bool stopped)
{
    if (!stopped) {
        LogUnitsScriptText(L, "LUA: ", error);
        return;
    }
    // A script that caught the limit may still have made the text.
    const UnitsStopLogScope stop;
    if (error.size() <= kMaxObjectNameLength)
        LogMessage(&g_Log, "LUA: %s\n", error.c_str());
    else
        LogMessage(
            &g_Log, "LUA: %s... (%zu characters)\n", error.substr(0, kMaxObjectNameLength).c_str(), error.size());
}

UnitsStopLogScope::UnitsStopLogScope()
    : outer(SetThreadLogFilter({}))
{
}

UnitsStopLogScope::~UnitsStopLogScope()
{
    SetThreadLogFilter(outer);
}

UnitsScriptLogScope::UnitsScriptLogScope(lua_State* L)
{
    if (LogRoom* room = FindLogRoom(L)) {
        outer = SetThreadLogFilter({ PassLogRoom, room });
        set = true;
    }
}

UnitsScriptLogScope::~UnitsScriptLogScope()
{
    if (set)
        SetThreadLogFilter(outer);
}

void StartUnitsLogFrame(lua_State* L)
{
    if (LogRoom* room = FindLogRoom(L))
        room->left = UnitsScriptLogPerFrame;
}

void DetachLuaUserdata(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA)
        return;
    const int absolute = index < 0 ? lua_gettop(L) + index + 1 : index;
    if (lua_objlen(L, absolute) >= sizeof(void*))
        *static_cast<void**>(lua_touserdata(L, absolute)) = nullptr;
    lua_pushnil(L);
    lua_setmetatable(L, absolute);
}

void LogUnitNameLine(const std::string& name)
{
    LogMessage(&g_Log, "\tUnit name: \"%s\"\n", name.c_str());
}

bool AnimationNameRefused(const std::string& name, const char* what, const std::string& unitName)
{
    if (name.size() <= kMaxObjectNameLength)
        return false;
    LogMessage(&g_Log, "Units Error: %s refused the animation \"%s\": its name has %zu characters, at most %zu.\n", what,
        ShownObjectName(name).c_str(), name.size(), kMaxObjectNameLength);
    if (!unitName.empty())
        LogUnitNameLine(ShownObjectName(unitName));
    return true;
}

namespace {
std::map<const void*, std::vector<size_t>>& SeenTexts()
{
    static std::map<const void*, std::vector<size_t>> seen;
    return seen;
}
} // namespace

bool UnitsLogOnce(const void* place, const std::string& text)
{
    std::vector<size_t>& texts = SeenTexts()[place];
    const size_t hash = std::hash<std::string>()(text);
    if (texts.size() >= UnitsLogTextsPerPlace || std::find(texts.begin(), texts.end(), hash) != texts.end())
        return false;
    texts.push_back(hash);
    return true;
}

void UnitsLogForget(const void* place)
{
    SeenTexts().erase(place);
}

size_t UnitsLogRemembered()
{
    size_t count = 0;
    for (const auto& entry : SeenTexts())
        count += entry.second.size();
    return count;
}

bool UnitsOverlayFull()
{
    const CDebugInfo* overlay = CDebugInfo::GetInstance();
    return overlay->GetWorldLines().GetVertices().size() >= UnitsOverlayMostLineVertices
        || overlay->GetMainText().GetEntries().size() >= UnitsOverlayMostTexts;
}

void RefuseScriptMemory(lua_State* L, const void* place, const char* what, const std::string& unitName)
{
    if (UnitsLogOnce(place, std::string("memory limit: ") + what)) {
        LogMessage(&g_Log, "Units Error: %s refused: the units script already holds all the memory it may (%u MiB).\n",
            what, unsigned(LuaStateMemoryLimit(LuaStateKind::Units) >> 20));
        if (!unitName.empty())
            LogUnitNameLine(unitName);
    }
    luaL_error(L, "%s: the units script's memory limit is reached", what);
    for (;;) { } // luaL_error does not return
}

void PushLuaVector(lua_State* L, float x, float y, float z)
{
    lua_createtable(L, 3, 0);
    lua_pushnumber(L, x);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, y);
    lua_rawseti(L, -2, 2);
    lua_pushnumber(L, z);
    lua_rawseti(L, -2, 3);
    PushRawGlobal(L, "Vector");
    if (lua_type(L, -1) == LUA_TTABLE)
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
}
