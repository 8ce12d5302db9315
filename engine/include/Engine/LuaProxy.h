// The script's handle on the program, the Lua global "Proxy": the scene (as
// "MainScene"), the script clock, tuning values and their changes, and Lua
// variables published in the tuning tree under "LuaVariables.". Every frame
// it runs the script's Render and draws the wrappers' debug output.
#pragma once

#include <Engine/LuaBinding.h>
#include <Engine/LuaHeldMemory.h>
#include <Engine/Timer.h>

#include <memory>
#include <string>
#include <vector>

class Scene;
class TuningControl;
class lua_Scene;

class LuaCtrlValue {
public:
    // `logPlace` says its handler's failures once for all of the script's
    // registrations: a tuning change runs every handler again.
    LuaCtrlValue(const std::string& name, const std::string& tuningName, const std::string& handler, bool runHandler,
        TuningControl* tuning, const void* logPlace)
        : name(name)
        , path("LuaVariables." + tuningName)
        , handler(handler)
        , runHandler(runHandler)
        , tuning(tuning)
        , logPlace(logPlace)
    {
    }
    // Publishes the value and runs the handler; with a frame's budget, a
    // handler that the spent budget leaves out waits for RunWaiting.
    void Update(lua_State* L, UnitsFrameBudget* budget = nullptr);
    void RunWaiting(lua_State* L, UnitsFrameBudget& budget);
    const std::string& GetPath() const { return path; }

private:
    bool waiting = false;
    std::string name;
    std::string path;
    std::string handler;
    bool runHandler;
    TuningControl* tuning;
    const void* logPlace;
};

class lua_Proxy {
public:
    static const char className[];
    static const LuaMethodEntry<lua_Proxy> methods[];
    static constexpr size_t MaxChangedNames = 100;
    // The tuning values a script adds end up in the saved tuning file: each
    // name at most this long and one the file can hold, and at most this
    // many.
    static constexpr size_t MaxTuningNameBytes = 256;
    static constexpr size_t MaxScriptTuningValues = 1024;

    explicit lua_Proxy(lua_State* L);
    ~lua_Proxy();
    lua_Proxy(const lua_Proxy&) = delete;
    lua_Proxy& operator=(const lua_Proxy&) = delete;

    void SetScene(Scene* value) { scene = value; }
    void SetTuningControl(TuningControl* value) { tuning = value; }
    // The units script's file name, for the log lines about its Render.
    void SetScriptName(const std::string& value) { scriptName = value; }
    size_t GetCtrlValueCount() const { return ctrlValues.size(); }
    // What the scripts made the proxy hold: tuning registrations and values.
    size_t GetHeldBytes() const { return heldMemory.GetBytes(); }
    // Runs Render: false when the frame's budget left it for the next frame.
    bool Update(lua_State* L, UnitsFrameBudget& budget);
    // Publishes every registered value and runs the handlers while the
    // frame's budget lasts; the others wait for RunWaitingHandlers.
    void UpdateCtrlValues(lua_State* L, UnitsFrameBudget& budget);
    void RunWaitingHandlers(lua_State* L, UnitsFrameBudget& budget);
    void AddChangedName(const std::string& name);
    void ClearChangedNames() { changedNames.clear(); }
    bool IsChanged(const std::string& name) const;
    const std::vector<std::string>& GetChangedNames() const { return changedNames; }
    void DeleteScene();
    lua_Scene* GetSceneWrapper() const { return sceneWrapper; }
    // The scene wrapper collected by the Lua state leaves the proxy.
    void OnSceneDeleted()
    {
        sceneWrapper = nullptr;
        sceneCreated = false;
    }

    int l_GetScene(lua_State* L);
    int l_RegisterInCtrl(lua_State* L);
    int l_GetTime(lua_State* L);
    int l_GetElapsedTime(lua_State* L);
    int l_GetCtrlValue(lua_State* L);
    int l_ValueChanged(lua_State* L);

private:
    // True when the script may make a tuning value of that path (one that
    // exists, or a new one within the bounds); else logs why, once.
    bool MayAddTuningValue(const std::string& path, const char* method);

    Scene* scene = nullptr;
    std::string sceneGlobalName = "MainScene";
    bool sceneCreated = false;
    std::vector<std::unique_ptr<LuaCtrlValue>> ctrlValues;
    TuningControl* tuning = nullptr;
    lua_Scene* sceneWrapper = nullptr;
    int sceneReference = LUA_NOREF;
    lua_State* state;
    CLocalTimer clock;
    int lastStackTop = 2147483647;
    std::vector<std::string> changedNames;
    std::string scriptName = "Units.lua";
    bool renderCutLogged = false;
    LuaHeldMemory heldMemory;
    size_t addedTuningValues = 0;
};
