#include <Engine/UnitController.h>

#include <Engine/Log.h>
#include <Engine/LuaBinding.h>
#include <Engine/LuaLibraries.h>
#include <Engine/LuaObjects.h>
#include <Engine/LuaProxy.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/Unit.h>
#include <Engine/UnitManager.h>

#include "LuaGlobals.h"
#include "UnitsLog.h"

#include <algorithm>
#include <vector>

namespace {

int ToLog(lua_State* L)
{
    // Script text goes to the log as text, never as a format; a value
    // without text is written as an empty one. A line costs the script as a
    // method's log line does.
    size_t length = 0;
    const char* text = lua_gettop(L) >= 1 && lua_isstring(L, -1) ? lua_tolstring(L, -1, &length) : "";
    ChargeLuaWork(L, kLuaInstructionsPerLogLine + length / kLuaTextBytesPerInstruction);
    LogUnitsScriptText(L, "", std::string(text, std::min(length, LogMessageMaxChars)));
    if (lua_gettop(L) >= 1)
        lua_pop(L, 1);
    return 0;
}

int DebugBreak(lua_State*)
{
    return 0;
}

// coroutine.create(<table>.<function>) stored as a global and resumed once
// with the object, inside a protected call. An error inside the coroutine
// ends it silently, except the instruction limit's, which is raised here.
int InitChunk(lua_State* L)
{
    // 1: the global holding the function, 2: the function name, 3: the
    // coroutine's global name, 4: the global name of the object resumed with
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "create");
    lua_getfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 1));
    lua_getfield(L, -1, lua_tostring(L, 2));
    lua_remove(L, -2);
    lua_call(L, 1, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 3));
    lua_getfield(L, -1, "resume");
    lua_getfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 3));
    lua_getfield(L, LUA_GLOBALSINDEX, lua_tostring(L, 4));
    lua_call(L, 2, 2);
    if (!lua_toboolean(L, -2) && LuaInstructionLimitReached(L))
        return lua_error(L);
    return 0;
}

bool RunCoroutine(lua_State* L, const char* table, const char* function, const char* coroutine, const char* object)
{
    lua_pushcfunction(L, InitChunk);
    lua_pushstring(L, table);
    lua_pushstring(L, function);
    lua_pushstring(L, coroutine);
    lua_pushstring(L, object);
    if (CallLuaLimited(L, 4, 0, UnitsSetupInstructionLimit) != 0) {
        LogLuaError(L);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// An object's Init, found through the object itself.
bool RunInit(lua_State* L, const char* object, const char* coroutine)
{
    return RunCoroutine(L, object, "Init", coroutine, object);
}

// Creates an instance as the global of that name; the registry reference
// keeps it alive when a script replaces the global.
template <class T> T* CreateGlobal(lua_State* L, const char* global, int& reference)
{
    T* object = LuaBinding<T>::CreateOnStack(L);
    if (!object)
        return nullptr;
    lua_pushvalue(L, -1);
    reference = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setfield(L, LUA_GLOBALSINDEX, global);
    return object;
}

void Detach(lua_State* L, int reference)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    DetachLuaUserdata(L, -1);
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, reference);
}

} // namespace

void UnitController::LogSkipped(const char* what, const std::string& error)
{
    if (UnitsLogOnce(this, what))
        LogMessage(&g_Log, "Units Error: %s of \"%s\" skipped: %s\n", what, unitsScript.c_str(), error.c_str());
}

UnitController::~UnitController()
{
    std::string error;
    if (initialized && state
        && !RunLuaProtected(
            state, [this](lua_State*) { TearDown(); }, &error))
        LogSkipped("the teardown", error);
    if (state)
        lua_close(state);
    UnitsLogForget(this);
    UnitsLogForget(&surface);
    LogMessage(&g_Log, "Unit controller deleted.\n");
}

void UnitController::TearDown()
{
    int top = lua_gettop(state);
    // "Destroy" comes from the class table, so a script that replaces
    // the global "Manager" still gets its teardown.
    if (RunCoroutine(state, "UnitManager", "Destroy", "Manager_Coroutine_Destroy", "Manager")) {
        // The manager's own userdata (whatever the global holds now) is
        // detached so that the collector does not delete it again.
        LuaBinding<UnitManager>::Destroy(manager);
        Detach(state, managerReference);
        manager = nullptr;
        CheckLuaStack(state, "UnitController::DeleteUnitManager", top);
    }
    top = lua_gettop(state);
    // Through the controller's own reference, as the manager: a script that
    // replaced the global "Proxy" left the proxy, and the scene's wrappers
    // with it, to the collector, which ends each wrapper alone, taking it out
    // of the scene's list by a search of the list (120,000 wrappers: 2.2 s
    // at the program's end). Ended here, the list is let go of whole.
    if (proxy) {
        LuaBinding<lua_Proxy>::Destroy(proxy);
        Detach(state, proxyReference);
    }
    proxy = nullptr;
    CheckLuaStack(state, "UnitController::DeleteLuaProxy", top);
}

void UnitController::Init(Scene* sceneValue, TuningControl* tuning, const std::string& script, const std::string& file)
{
    if (state)
        return; // set up once: a later call keeps the running units as they are
    scene = sceneValue;
    tuningControl = tuning;
    unitsScript = script;
    surfaceFile = file;
    initialized = false;
    state = InitLuaState();
    if (!state)
        return;
    std::string error;
    if (!RunLuaProtected(
            state, [this](lua_State*) { SetUp(); }, &error))
        LogSkipped("the set-up", error);
}

void UnitController::SetUp()
{
    LuaBinding<lua_Proxy>::Register(state);
    proxy = CreateGlobal<lua_Proxy>(state, "Proxy", proxyReference);
    if (!proxy)
        return;
    LuaBinding<lua_Scene>::Register(state);
    LuaBinding<lua_Object>::Register(state);
    LuaBinding<lua_GeomObject>::Register(state);
    proxy->SetScene(scene);
    proxy->SetTuningControl(tuningControl);
    proxy->SetScriptName(unitsScript);
    LuaBinding<CUnit>::Register(state);
    LuaBinding<UnitManager>::Register(state);
    manager = CreateGlobal<UnitManager>(state, "Manager", managerReference);
    if (!manager)
        return;
    manager->SetScene(scene);
    manager->SetSurface(&surface);
    lua_pushcfunction(state, ToLog);
    lua_setfield(state, LUA_GLOBALSINDEX, "_ToLog");
    SetUnitsPrintScript(state, unitsScript);
    lua_pushcfunction(state, DebugBreak);
    lua_setfield(state, LUA_GLOBALSINDEX, "_DebugBreak");
    if (!LoadScripts())
        return;
    if (!RunInit(state, "Proxy", "Proxy_Coroutine"))
        return;
    SetUpSurface();
    if (!RunInit(state, "Manager", "Manager_Coroutine"))
        return;
    initialized = true;
}

bool UnitController::LoadScript(const char* name, bool library)
{
    Storage::IStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(name);
    if (!file)
        return true;
    const int size = file->GetSize();
    const bool fits = Storage::FitsLimit(file, name, Storage::kMaxTextFileBytes, "unit script");
    std::vector<char> text(fits ? size_t(size) + 1 : 1, 0);
    const bool read = fits && (size == 0 || file->Read(text.data(), size));
    storage->Close(file);
    if (!read) {
        LogMessage(&g_Log, "Error while reading \"%s\".\n", name);
        return false;
    }
    const int top = lua_gettop(state);
    if (LoadLuaText(state, text.data(), text.size() - 1, name) != 0
        || CallLuaLimited(state, 0, LUA_MULTRET, UnitsSetupInstructionLimit) != 0) {
        if (library)
            LogMessage(&g_Log, "Error in \"UnitUtil.lua\".\n");
        else
            LogMessage(&g_Log, "Error in \"%s\"\n", name);
        LogLuaError(state);
        lua_settop(state, top);
        return false;
    }
    lua_settop(state, top);
    return true;
}

bool UnitController::LoadScripts()
{
    return LoadScript("UnitUtil.lua", true) && LoadScript(unitsScript.c_str(), false);
}

bool UnitController::SetUpSurface()
{
    std::string objectName;
    const bool hasName = GetLuaGlobalString(state, "UnitSurface", objectName);
    bool load = false;
    GetLuaGlobalBool(state, "LoadSurface", load);
    // The grid read from the file counts against the state's limit as a
    // generated one does, charged from the file's header before it is made.
    surfaceMemory.ReleaseAll();
    const auto admit = [this](int w, int h) {
        if (surfaceMemory.Charge(state, RegularNet::GridBytes(w, h)))
            return true;
        LogMessage(&g_Log,
            "Error while loading surface \"%s\": a grid of %d x %d cells takes more than the memory the units script "
            "may hold (%u MiB).\n",
            surfaceFile.c_str(), w, h, unsigned(LuaStateMemoryLimit(LuaStateKind::Units) >> 20));
        return false;
    };
    if (load && surface.Load(surfaceFile.c_str(), admit))
        return true;
    bool save = false;
    GetLuaGlobalBool(state, "SaveSurface", save);
    double width = 0, height = 0;
    GetLuaGlobalNumber(state, "WidthCells", width);
    GetLuaGlobalNumber(state, "HeightCells", height);
    if (!hasName) {
        LogMessage(&g_Log, "Error while initializing units. \"UnitSurface\" was not set.\n");
        LogMessage(&g_Log, "\tSet value like UnitSurface = \"Plane01\";.\n");
        return false;
    }
    // Cell counts beyond the grid's limit are refused like missing ones.
    const int w = width > 0 && width <= RegularNet::MaxCells ? int(width) : 0;
    const int h = height > 0 && height <= RegularNet::MaxCells ? int(height) : 0;
    if (w <= 0 || h <= 0) {
        LogMessage(&g_Log, "Error while generating surface. One of surface dimensions was no set\n");
        LogMessage(&g_Log, "\tWrite next lines to remove this error.\n");
        LogMessage(&g_Log, "\tWidthCells = 20;\n");
        LogMessage(&g_Log, "\tHeightCells = 20;\n");
        return false;
    }
    // The grid is the program's work and memory made at the script's word:
    // its making is held to what one set-up call of the script may run, and
    // the grid counts against the state's memory limit.
    GeomObject* object = scene ? scene->FindGeomObject(objectName) : nullptr;
    const size_t work = CUnitSurface::GenerateWork(object, w, h);
    if (work > size_t(UnitsSetupInstructionLimit)) {
        LogMessage(&g_Log,
            "Error while generating surface. A grid of %d x %d cells over \"%s\" takes more work than the units "
            "script \"%s\" may ask at set-up (%zu million instructions, of %d million).\n",
            w, h, objectName.c_str(), unitsScript.c_str(), work / 1000000, UnitsSetupInstructionLimit / 1000000);
        return false;
    }
    surfaceMemory.ReleaseAll();
    if (!surfaceMemory.Charge(state, RegularNet::GridBytes(w, h))) {
        LogMessage(&g_Log,
            "Error while generating surface. A grid of %d x %d cells takes more than the memory the units script may "
            "hold (%u MiB).\n",
            w, h, unsigned(LuaStateMemoryLimit(LuaStateKind::Units) >> 20));
        return false;
    }
    if (!surface.Generate(object, w, h))
        return false;
    if (save)
        surface.Save(surfaceFile.c_str());
    return true;
}

void UnitController::Update()
{
    if (!initialized)
        return;
    // What the last frame's budget left out goes first.
    frameBudget.StartFrame();
    StartUnitsLogFrame(state);
    std::string error;
    if (!RunLuaProtected(
            state, [this](lua_State*) { RunFrame(); }, &error))
        LogSkipped("a frame of the units", error);
}

void UnitController::RunFrame()
{
    // The waiting tuning handlers, the units and Render take turns: the
    // lists that the last frame's budget left out go first, in their order,
    // then those it reached, so that each goes first within three frames
    // however much the others spend. Handlers that always went first took
    // every frame's budget while they waited (1024 busy handlers: neither
    // the units nor Render ran in the 169 frames that followed), and with
    // Render going first after a frame that left it out, a Render and
    // handlers that each spent a frame's budget left the units out of
    // every frame until the last handler had run (1024 handlers: 2,047
    // frames).
    Turn reached[3], left[3];
    int reachedCount = 0, leftCount = 0;
    for (const Turn turn : turns) {
        const bool reaches = !frameBudget.Spent();
        if (turn == kHandlers)
            proxy->RunWaitingHandlers(state, frameBudget);
        else if (turn == kUnits)
            manager->Update(state, frameBudget);
        else
            proxy->Update(state, frameBudget);
        (reaches ? reached[reachedCount++] : left[leftCount++]) = turn;
    }
    std::copy_n(left, leftCount, turns);
    std::copy_n(reached, reachedCount, turns + leftCount);
}

void UnitController::NotifyValueChanged(const std::string& path)
{
    if (!initialized)
        return;
    proxy->AddChangedName(path);
    std::string error;
    if (!RunLuaProtected(
            state, [this](lua_State*) { proxy->UpdateCtrlValues(state, frameBudget); }, &error))
        LogSkipped("a tuning change", error);
}
