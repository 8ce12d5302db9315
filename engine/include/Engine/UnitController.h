// The one object through which the application runs the scripted units: it
// owns their Lua state, the "Proxy", the "Manager" and the unit surface,
// loads "UnitUtil.lua" and the units script, starts their initialisation,
// builds or loads the surface, runs the units every frame and forwards
// tuning changes to the scripts.
#pragma once

#include <Engine/LuaBinding.h>
#include <Engine/LuaHeldMemory.h>
#include <Engine/UnitSurface.h>

#include <string>

struct lua_State;
class Scene;
class TuningControl;
class UnitManager;
class lua_Proxy;

class UnitController {
public:
    UnitController() = default;
    ~UnitController();
    UnitController(const UnitController&) = delete;
    UnitController& operator=(const UnitController&) = delete;

    void Init(Scene* scene, TuningControl* tuning, const std::string& unitsScript, const std::string& surfaceFile);
    void Update();
    void NotifyValueChanged(const std::string& path);

    bool IsInitialized() const { return initialized; }
    UnitManager* GetUnitManager() const { return manager; }
    lua_Proxy* GetProxy() const { return proxy; }
    lua_State* GetLuaState() const { return state; }
    CUnitSurface& GetUnitSurface() { return surface; }
    const UnitsFrameBudget& GetFrameBudget() const { return frameBudget; }

private:
    bool LoadScripts();
    bool LoadScript(const char* name, bool library);
    bool SetUpSurface();
    bool StartInitCoroutine(const char* object, const char* coroutineGlobal);
    void SetUp();
    void RunFrame();
    void TearDown();
    // Logs once what a Lua error (the script's memory spent) cut short.
    void LogSkipped(const char* what, const std::string& error);

    Scene* scene = nullptr;
    TuningControl* tuningControl = nullptr;
    CUnitSurface surface;
    lua_State* state = nullptr;
    UnitManager* manager = nullptr;
    lua_Proxy* proxy = nullptr;
    // Registry references that keep the manager's and the proxy's userdata
    // alive whatever a script does with the globals.
    int managerReference = -1;
    int proxyReference = -1;
    bool initialized = false;
    std::string unitsScript;
    std::string surfaceFile;
    // The instructions the scripts may still run this frame, and the order
    // in which the waiting tuning handlers, the units and Render go in the
    // next (see RunFrame).
    UnitsFrameBudget frameBudget;
    enum Turn : unsigned char { kHandlers, kUnits, kRender };
    Turn turns[3] = { kHandlers, kUnits, kRender };
    // The surface's grid, generated or read, counted against the state's limit.
    LuaHeldMemory surfaceMemory;
};
