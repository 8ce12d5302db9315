// What the units tests share: a scene with a floor and box figures loaded
// from an in-memory pack, the deterministic frame clock, a unit controller
// over in-memory scripts, and log capture.
#pragma once

#include "SceneTestSupport.h"

#include <Engine/Log.h>
#include <Engine/LuaBinding.h>
#include <Engine/Scene.h>
#include <Engine/Timer.h>
#include <Engine/TuningControl.h>
#include <Engine/Unit.h>
#include <Engine/UnitController.h>
#include <Engine/UnitManager.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace units_test {

using namespace scene_test;

constexpr float kStep = 0.02f; // seconds per simulated frame

// A square of half size h in the x-y plane at height z, facing +z.
inline void FloorMesh(ScenePack::Mesh* mesh, float h, float z, const std::string& material, float tiltX = 0.0f)
{
    std::vector<PNT> v = { { -h, -h, z - tiltX * h, 0, 0, 1, 0, 0 }, { h, -h, z + tiltX * h, 0, 0, 1, 1, 0 },
        { h, h, z + tiltX * h, 0, 0, 1, 1, 1 }, { -h, h, z - tiltX * h, 0, 0, 1, 0, 1 } };
    SetMeshData(mesh, v, { 0, 1, 2, 0, 2, 3 }, material);
}

struct Figure {
    std::string name;
    float x, y;
    bool animated = false; // key frames at 0, 1 and 2 s moving the model along x
};

inline std::string ReadSourceFile(const std::string& name)
{
    std::ifstream file(std::string(AEROLUME_CONTENT_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class UnitsSceneTest : public SceneTest {
protected:
    void SetUp() override
    {
        SetDeterministicTimeMode();
        SceneTest::SetUp();
        GetGlobalTimer()->SetSpeed(kStep);
        srand(1);
    }
    void TearDown() override
    {
        controller.reset();
        scene.reset();
        SceneTest::TearDown();
    }

    // A pack of the material "Paint" and a floor named "Floor" of half size
    // `floorHalf` at height 0, for a test's own objects to join.
    static ScenePack::Scene PackWithFloor(float floorHalf = 50.0f)
    {
        ScenePack::Scene pack;
        SetMaterial(pack.add_material(), "Paint", 1, 0, 0);
        auto* floor = pack.add_geomobject();
        SetObject(floor->mutable_object(), "Floor");
        auto* frame = floor->add_meshframe();
        frame->set_time(0);
        FloorMesh(frame->add_mesh(), floorHalf, 0.0f, "Paint");
        return pack;
    }

    // Loads a floor of half size `floorHalf` at height 0 named "Floor", one
    // box figure per entry (a mesh-less model "<name>" with a child box
    // "<name>Mesh" of half size 1 standing on the floor), and a camera at
    // (0, -200, 20) looking along +y.
    void LoadScene(const std::vector<Figure>& figures, float floorHalf = 50.0f)
    {
        ScenePack::Scene pack = PackWithFloor(floorHalf);
        for (const auto& f : figures) {
            AddGeomObject(&pack, f.name, "", f.x, f.y, 0, 0, "Paint");
            if (f.animated) {
                auto* model = pack.mutable_geomobject(pack.geomobject_size() - 1)->mutable_object();
                model->set_animtimeend(2000);
                for (int i = 1; i <= 2; ++i) {
                    auto* key = model->add_matrixframe();
                    key->set_time(i * 1000);
                    SetTranslation(key->mutable_matrix(), f.x + 3.0f * float(i), f.y, 0);
                }
            }
            AddGeomObject(&pack, f.name + "Mesh", f.name, 0, 0, 1, 1, "Paint");
        }
        AddCamera(&pack, "Cam", 0, -200, 20, 1.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
        storage.files["units.SSS"] = Serialize(pack);
        scene = std::make_unique<Scene>(device);
        scene->Load("units.SSS", nullptr);
        scene->GetCamera()->Apply(device);
    }

    // Starts a controller over "UnitUtil.lua" from the content and the given
    // units script.
    void StartController(const std::string& unitsScript, bool withLibrary = true)
    {
        if (withLibrary)
            storage.files["UnitUtil.lua"] = ReadSourceFile("UnitUtil.lua");
        storage.files["Units.lua"] = unitsScript;
        controller = std::make_unique<UnitController>();
        controller->Init(scene.get(), &tuning, "Units.lua", "UnitSurface.bin");
    }

    void Frame(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            GetGlobalTimer()->Tick();
            controller->Update();
        }
    }

    CUnit* Unit(const std::string& name) { return controller->GetUnitManager()->FindUnit(name); }

    // Runs a chunk in the units state; "" or the error text.
    std::string Run(const std::string& text)
    {
        lua_State* L = controller->GetLuaState();
        if (luaL_loadstring(L, text.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            std::string error = LuaErrorText(L, -1);
            lua_pop(L, 1);
            return error.empty() ? "error" : error;
        }
        return "";
    }

    std::string GlobalText(const char* name)
    {
        lua_State* L = controller->GetLuaState();
        lua_getfield(L, LUA_GLOBALSINDEX, name);
        std::string text = lua_isnil(L, -1)   ? "nil"
            : lua_type(L, -1) == LUA_TBOOLEAN ? (lua_toboolean(L, -1) ? "true" : "false")
            : lua_isstring(L, -1)             ? lua_tostring(L, -1)
                                              : lua_typename(L, lua_type(L, -1));
        lua_pop(L, 1);
        return text;
    }

    std::unique_ptr<Scene> scene;
    TuningControl tuning;
    std::unique_ptr<UnitController> controller;
};

// A units script with a surface over "Floor" and the given body after it.
inline std::string FloorScript(const std::string& body, int cells = 20)
{
    return "UnitSurface = \"Floor\"\nWidthCells = " + std::to_string(cells) + "\nHeightCells = " + std::to_string(cells)
        + "\nfunction lua_Proxy:Init() MainScene = self:GetScene() end\n"
        + "function lua_Proxy:Render() end\nfunction UnitManager:Destroy() end\n" + body;
}

} // namespace units_test
