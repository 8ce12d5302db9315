/*
 * Checks AnimationController from C++ and through its Lua entry points: named matrix, mesh and
 * skeletal animations are registered, started, stopped and queried. The tests share fixtures: the
 * first supplies an object with known motion, the Lua one adds a state on top of it, and the
 * skinning one loads scenes from packs built in memory. Control mostly runs from registering a
 * name, to Start, to moving a timer, to reading the object's matrix or the controller's answers.
 * Error paths are checked through captured log lines as well as return values. Some cases build
 * tens of thousands of names to show that lookups do not grow with the number of entries.
 */
#include "SceneTestSupport.h"

#include <names_of_one_hash.h>

#include <Engine/AnimationController.h>
#include <Engine/GeomObject.h>
#include <Engine/LuaLibraries.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/SkeletalAnimation.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>

namespace {

using namespace scene_test;

// Gives each test one object with three translation keys and an empty controller. The object's x
// equals its frame number: frame 30 lies at 1000 ms where x is 30, and frame 60 at 2000 ms where x
// is 60, so a position read back tells directly which frame was reached.
class AnimationControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScenePack::ObjectProperties p;
        p.set_name("Pilot");
        p.set_animtimeend(2000);
        for (int i = 0; i <= 2; ++i) {
            // The keys lie at 0, 1000 and 2000 ms with x at 0, 30 and 60. The last key falls on
            // the end time set above, so the range of frames 0 to 60 covers the whole motion.
            auto* f = p.add_matrixframe();
            f->set_time(i * 1000);
            SetTranslation(f->mutable_matrix(), 30.0f * i, 0, 0);
        }
        object = std::make_unique<Object>(p);
        D3DXMatrixIdentity(&identity);
    }
    // Sets the object's timer to an absolute time, recomputes the world matrix under an identity
    // parent and returns its x translation. Nothing advances between calls, so a test can jump
    // straight to the moment it wants; the update is what lets an animation notice that it has run
    // out.
    float XAt(float seconds)
    {
        object->GetTimer().SetTime(seconds);
        object->UpdateWorldMatrix(identity);
        return object->GetWorldMatrix()._41;
    }
    // Declared before the controller, so it is destroyed after it. The controller is handed the
    // bare pointer of this object and must not outlive it.
    std::unique_ptr<Object> object;
    D3DXMATRIX identity;
    AnimationController controller;
};

// One animation length to check: the frame range, the speed, how the object is made, and the
// expected length in seconds.
struct LengthCase {
    const char* name;
    int32_t start, end;
    float speed;
    bool byName; // an object made by name has no frame duration
    float seconds;
};

class AnimationLength : public testing::TestWithParam<LengthCase> { };

// The length is the number of frames times the object's frame duration, divided by the speed. Both
// kinds of object are built for each case, and the case picks the one the animation is added to.
TEST_P(AnimationLength, FramesTimesDurationOverSpeed)
{
    const LengthCase& c = GetParam();
    ScenePack::ObjectProperties p;
    SetObject(&p, "Thing");
    Object fromPack(p);
    Object byName("Thing");
    AnimationController controller;
    controller.AddMatrixAnimation("Run", c.byName ? &byName : &fromPack, c.start, c.end);
    // A speed of 1 is not set explicitly, so those cases also check that a new animation starts
    // out at speed 1.
    if (c.speed != 1.0f)
        controller.SetAnimationSpeed("Run", c.speed);
    EXPECT_NEAR(controller.GetAnimationLength("Run"), c.seconds, 1e-6f);
}

// Frames 10 to 40 are 30 frames, one second at 30 frames a second, and speed 2 halves that to 0.5.
// Frames 0 to 30 give 1.0 at normal speed. The object made by name has a frame duration of zero,
// so the same 30 frames come out as 0 and not as an error.
INSTANTIATE_TEST_SUITE_P(Cases, AnimationLength,
    testing::Values(LengthCase { "TenToFortyAtSpeedTwo", 10, 40, 2.0f, false, 0.5f },
        LengthCase { "ThirtyFrames", 0, 30, 1.0f, false, 1.0f },
        LengthCase { "ObjectMadeByName", 10, 40, 1.0f, true, 0.0f }),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST_F(AnimationControllerTest, StartsTheFrameRangeAndReportsProgress)
{
    controller.AddMatrixAnimation("Walk", object.get(), 30, 60);
    // Registering an animation does not start it.
    EXPECT_FALSE(controller.IsPlaying());
    // The 1 is the number of passes. Frames 30 to 60 last one second, so the animation is over by
    // the 1.5 seconds used further down.
    ASSERT_TRUE(controller.Start("Walk", 0.0f, 1, false, false));
    EXPECT_EQ(controller.GetCurrentAnimation(), controller.FindAnimation("Walk"));
    EXPECT_TRUE(controller.IsAnimationStarted("Walk"));
    EXPECT_TRUE(controller.IsPlaying());
    // Frames 30..60 are 1000..2000 ms: x runs from 30 to 60.
    EXPECT_NEAR(XAt(0.5f), 45.0f, 0.05f);
    // Half a second into a pass of one second is a progress of 0.5.
    EXPECT_NEAR(controller.GetAnimationProgress("Walk"), 0.5f, 0.01f);
    // Called only to move the object past the end of its single pass; the position is of no
    // interest here.
    XAt(1.5f);
    EXPECT_FALSE(controller.IsAnimationStarted("Walk"));
    // A finished animation reports 0 and not 1, so progress alone cannot tell an animation that
    // has ended from one that has not begun.
    EXPECT_EQ(controller.GetAnimationProgress("Walk"), 0.0f);
}

// Adding a name twice is accepted and the later entry does not replace the earlier one. Name
// lookups keep answering with the entry that was added first.
TEST_F(AnimationControllerTest, LookupsTakeTheFirstEntryOfAName)
{
    controller.AddMatrixAnimation("Twice", object.get(), 0, 30);
    controller.AddMatrixAnimation("Twice", object.get(), 30, 60);
    EXPECT_EQ(controller.FindAnimation("Twice")->startFrame, 0);
    // Both ranges are 30 frames long, so this length would be the same for either entry; the start
    // frame above is what tells them apart.
    EXPECT_NEAR(controller.GetAnimationLength("Twice"), 1.0f, 1e-6f);
    EXPECT_EQ(controller.FindAnimation("twice"), nullptr); // case counts
}

// Names are looked up in an ordered map: a script's names made to share one
// hash would each cost a step for every name before them, in one call that no
// instruction budget sees (32,768 such animations took 27 s to add).
TEST_F(AnimationControllerTest, NamesSharingOneHashAreAddedAndFoundInLogSteps)
{
    const std::vector<std::string> names = testsupport::NamesOfOneHash(32768, 15); // 240 bytes each
    // The start frame repeats every 60 names, which gives each entry a value to recognise it by:
    // entry 777 must hold 57 and entry 32767 must hold 7.
    for (size_t i = 0; i < names.size(); ++i)
        controller.AddMatrixAnimation(names[i], object.get(), int32_t(i % 60), 60);
    // The first, an early and the last entry are looked up, since a chain of equal hashes would
    // treat these positions differently.
    for (size_t i : { size_t(0), size_t(777), size_t(32767) }) {
        ASSERT_NE(controller.FindAnimation(names[i]), nullptr) << i;
        EXPECT_EQ(controller.FindAnimation(names[i])->startFrame, int32_t(i % 60)) << i;
    }
    // The first 16 bytes of a stored name are not a name themselves, so a lookup must compare
    // whole names and not stop at a matching beginning.
    EXPECT_EQ(controller.FindAnimation(names[0].substr(0, 16)), nullptr);
}

// Goes through the calls that can be refused and checks three things: the return value, the exact
// log line, and that the controller's state is as it was before. An unknown name gives false or 0
// and never a crash, so callers that ignore the log still get a defined answer.
TEST_F(AnimationControllerTest, FailuresAreLoggedAndChangeNothing)
{
    controller.AddMatrixAnimation("Walk", object.get(), 0, 30);
    LogCapture log;
    EXPECT_FALSE(controller.IsAnimationStarted("Walk"));
    // Starts the object directly, without the controller. The object is then playing, yet the
    // controller must not report its own \"Walk\" as started, because it tracks what was started
    // through it.
    object->StartAnimation(0, 0, 1000, 1.0f, -1, false, false);
    EXPECT_FALSE(controller.IsAnimationStarted("Walk")); // nothing started through the controller yet

    EXPECT_FALSE(controller.Start("Fly", 0.0f, 1, false, false));
    EXPECT_TRUE(log.Contains("Error at function AnimationController::Start no animation with given name \"Fly\".\n"));
    // A failed Start must not leave a current animation behind.
    EXPECT_EQ(controller.GetCurrentAnimation(), nullptr);

    // Zero and negative speeds are both refused. The length is divided by the speed, so a stored
    // zero would leave it without a finite value.
    controller.SetAnimationSpeed("Walk", 0.0f);
    controller.SetAnimationSpeed("Walk", -1.0f);
    EXPECT_TRUE(
        log.Contains("Error at function AnimationController::SetAnimationSpeed animation speed must be positive "
                     "number \"Walk\".\n"));
    // The speed keeps the 1 it was given when the animation was added.
    EXPECT_EQ(controller.FindAnimation("Walk")->speed, 1.0f);
    controller.SetAnimationSpeed("Fly", 2.0f);
    EXPECT_TRUE(log.Contains(
        "Error at function AnimationController::SetAnimationSpeed no animation with given name \"Fly\".\n"));
    EXPECT_EQ(controller.GetAnimationLength("Fly"), 0.0f);
    EXPECT_TRUE(
        log.Contains("Error at function AnimationController::GetAnimationLength no animation with name \"Fly\".\n"));
    controller.Stop("Fly");
    EXPECT_TRUE(log.Contains("Error at function AnimationController::Stop no animation with given name \"Fly\".\n"));
    EXPECT_FALSE(controller.IsAnimationStarted("Fly"));
    EXPECT_TRUE(log.Contains("ERROR: At function AnimationController::IsAnimationStarted trying to get status of "
                             "unknown animation \"Fly\".\n"));
    EXPECT_EQ(controller.GetAnimationProgress("Fly"), 0.0f);

    // A record left at its defaults is turned down with its own message, different from the one
    // for an unknown name.
    AnimationParameters empty;
    EXPECT_FALSE(controller.Start(empty));
    EXPECT_TRUE(log.Contains("Error at function AnimationController::Start wrong animation parameters.\n"));
}

// A start record that names only the animation repeats it without end and
// starts the children that start with their parent.
TEST_F(AnimationControllerTest, ARecordWithOnlyANameLoopsForeverWithTheChildren)
{
    // The child moves along y where the parent moves along x, over the same three key times.
    ScenePack::ObjectProperties p;
    p.set_name("Passenger");
    p.set_animtimeend(2000);
    for (int i = 0; i <= 2; ++i) {
        auto* f = p.add_matrixframe();
        f->set_time(i * 1000);
        SetTranslation(f->mutable_matrix(), 0, 10.0f * i, 0);
    }
    Object child(p);
    object->AddChild(&child);
    // Without this mark the child would stay still when its parent is started; the check on the
    // child below depends on it.
    child.SetStartAnimationFromParent(true, false);
    controller.AddMatrixAnimation("Fly", object.get(), 0, 60);
    // The fields other than the name are left at their defaults on purpose: those defaults are
    // what the test is about.
    AnimationStartParameters record;
    record.name = "Fly";
    ASSERT_TRUE(controller.Start(record));
    EXPECT_TRUE(child.IsAnimationStarted(false));
    // Frames 0 to 60 last two seconds, so 10.5 seconds is five full passes and a quarter of the
    // sixth. An animation with a limited small number of passes would have stopped by then.
    XAt(10.5f); // five passes and more
    EXPECT_TRUE(object->IsAnimationStarted(false));
    // The child lives on this function's stack while the parent belongs to the fixture and is
    // destroyed later. It has to be detached here, or the parent would keep a pointer to a dead
    // object.
    object->RemoveChild(&child);
}

// Blending is refused for an animation added as a mesh animation, with a message of its own that
// differs from the one for an unknown name.
TEST_F(AnimationControllerTest, MeshAnimationsCannotBlend)
{
    controller.AddMeshAnimation("Flap", object.get(), 0, 30);
    LogCapture log;
    EXPECT_FALSE(controller.StartBlended("Flap", 0.5f, 1, 0.0f, false, false));
    EXPECT_TRUE(log.Contains(
        "Error at function AnimationController::StartBlended impossible to start mesh animation with blending.\n"));
    // The refusal comes after the name was found: the entry has already become the current
    // animation although nothing was started with blending.
    EXPECT_EQ(controller.GetCurrentAnimation(), controller.FindAnimation("Flap"));
    EXPECT_FALSE(controller.StartBlended("Nope", 0.5f, 1, 0.0f, false, false));
    EXPECT_TRUE(
        log.Contains("Error at function AnimationController::StartBlended no animation with given name \"Nope\".\n"));
}

// Starting from a parameter record also writes to it: the controller's clock is read and stored as
// the start time, so the caller's record is changed by the call.
TEST_F(AnimationControllerTest, ParameterRecordBlendsAndStampsTheStartTime)
{
    controller.AddMatrixAnimation("Walk", object.get(), 0, 60);
    // The clock is set to a value other than zero, so that a start time that was never written
    // could not pass for the right one.
    controller.GetClock().SetTime(4.0f);
    AnimationParameters p;
    p.name = "Walk";
    p.loops = -1;
    p.blendTime = 0.25f;
    ASSERT_TRUE(controller.Start(p));
    EXPECT_FLOAT_EQ(p.startTime, 4.0f);
    EXPECT_TRUE(controller.IsPlaying());
    controller.Stop("Walk");
    // Stopping shows on the object as an animation speed of zero.
    EXPECT_EQ(object->GetAnimationSpeed(), 0.0f);
}

// Script calls: the arguments lie on the stack in call order.
class AnimationControllerLuaTest : public AnimationControllerTest {
protected:
    // The base set-up runs first so the object exists before any script call can name it. The Lua
    // state is then opened with the libraries that unit scripts get.
    void SetUp() override
    {
        AnimationControllerTest::SetUp();
        L = luaL_newstate();
        OpenLuaLibraries(L, LuaStateKind::Units);
    }
    void TearDown() override { lua_close(L); }
    lua_State* L = nullptr;
};

// Calls the entry points directly on a state, as if the arguments had just been pushed. Each call
// must take exactly its own arguments off the stack, which the sentinel at the bottom makes
// visible: after each one the stack height has to be 1 again.
TEST_F(AnimationControllerLuaTest, EntryPointsReadTheirArgumentsFromTheStack)
{
    lua_pushstring(L, "keep"); // below the arguments: must survive
    lua_pushstring(L, "Walk");
    // Fractions are cut off, not rounded: 30.9 becomes frame 30 and 60.2 becomes frame 60.
    // Rounding would give 31 for the first.
    lua_pushnumber(L, 30.9);
    lua_pushnumber(L, 60.2);
    controller.AddAnimation(L, object.get());
    EXPECT_EQ(lua_gettop(L), 1);
    ASSERT_NE(controller.FindAnimation("Walk"), nullptr);
    EXPECT_EQ(controller.FindAnimation("Walk")->startFrame, 30);
    EXPECT_EQ(controller.FindAnimation("Walk")->endFrame, 60);

    lua_pushstring(L, "Walk");
    // The loop count follows the name, and two booleans close the argument list.
    lua_pushnumber(L, 3);
    lua_pushboolean(L, 1);
    lua_pushboolean(L, 0);
    LogCapture log;
    controller.Start(L);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(controller.IsAnimationStarted("Walk"));

    lua_pushstring(L, "Walk");
    controller.GetAnimationLength(L);
    // The result is left on top of the stack in place of the name. One value is popped here, and
    // the height of 1 checked after the Stop below shows that the name did not stay behind.
    EXPECT_NEAR(lua_tonumber(L, -1), 1.0, 1e-6);
    lua_pop(L, 1);

    lua_pushstring(L, "Walk");
    lua_pushboolean(L, 1);
    controller.Stop(L);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(object->GetAnimationSpeed(), 0.0f);
    // None of the well-formed calls may have been reported as having bad parameters.
    EXPECT_EQ(log.Text().find("Units Error"), std::string::npos);
}

// Frame numbers and loop counts come from scripts: any number, NaN and
// values past the int range included, becomes an int without undefined
// behaviour (saturated, NaN as 0).
TEST_F(AnimationControllerLuaTest, ScriptNumbersSaturate)
{
    // The last pair of cases lies just one step outside the int range on either side: 2147483648
    // is one more than the largest value and must become that largest value, and -2147483649 is
    // one less than the smallest. A double holds both exactly.
    const double nan = std::nan("");
    const struct {
        double start, end;
        int32_t startFrame, endFrame;
    } cases[] = {
        { -1e30, 1e30, INT32_MIN, INT32_MAX },
        { nan, 5.9, 0, 5 },
        { 2147483648.0, -2147483649.0, INT32_MAX, INT32_MIN },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Each round uses a new name, because a repeated one would keep answering with the first
        // round's entry.
        const std::string name = "Walk" + std::to_string(index++);
        lua_pushstring(L, name.c_str());
        lua_pushnumber(L, c.start);
        lua_pushnumber(L, c.end);
        controller.AddAnimation(L, object.get());
        ASSERT_NE(controller.FindAnimation(name), nullptr);
        EXPECT_EQ(controller.FindAnimation(name)->startFrame, c.startFrame);
        EXPECT_EQ(controller.FindAnimation(name)->endFrame, c.endFrame);
        lua_pushstring(L, name.c_str());
        // The same extreme number is read a second time as a loop count, which has to go through
        // the call without being taken for a bad argument.
        lua_pushnumber(L, c.start); // as the loop count
        lua_pushboolean(L, 0);
        lua_pushboolean(L, 0);
        LogCapture log;
        controller.Start(L);
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_FALSE(log.Contains("bad parameters")) << log.Text();
    }
}

// Called from Lua with too few arguments (a script's `obj:StartAnimation(3,
// true, true)`), an entry point must not read below its frame: before, the
// name was taken from the frame slot under the arguments, converted to a
// string in place, and the return crashed the Lua state.
TEST_F(AnimationControllerLuaTest, ShortCallsFromLuaLogAndLeaveTheStateUsable)
{
    // A Lua C function is a plain function pointer, so the lambdas below cannot capture anything.
    // They reach the controller and the object through these static pointers, which are set anew
    // at each run and cleared at the end because the fixture's objects die with the test.
    static AnimationController* current = nullptr;
    current = &controller;
    static Object* target = nullptr;
    target = object.get();
    const struct {
        const char* name;
        lua_CFunction entry;
        const char* call;
        const char* message;
    } cases[] = {
        { "Start",
            [](lua_State* S) {
                current->Start(S);
                return 0;
            },
            "f(3, true, true)", "Start" },
        { "StartNothing",
            [](lua_State* S) {
                current->Start(S);
                return 0;
            },
            "f()", "Start" },
        { "AddAnimation",
            [](lua_State* S) {
                current->AddAnimation(S, target);
                return 0;
            },
            "f(1, 2)", "AddAnimation" },
        { "Stop",
            [](lua_State* S) {
                current->Stop(S);
                return 0;
            },
            "f(true)", "Stop" },
        { "Length", [](lua_State* S) { return current->GetAnimationLength(S); }, "local n = f()",
            "GetAnimationLength" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        lua_pushcfunction(L, c.entry);
        lua_setglobal(L, "f");
        // The faulty call is made three times in one chunk, so damage left by the first would meet
        // the later ones. Reaching the return statement with its string intact shows that the
        // state still works.
        const std::string script = std::string("for i = 1, 3 do ") + c.call + " end return 'alive'";
        ASSERT_EQ(luaL_loadstring(L, script.c_str()), 0);
        // An error raised inside the entry point would end the call with a code other than 0; bad
        // arguments are expected to be logged, not thrown at the script.
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
        EXPECT_STREQ(lua_tostring(L, -1), "alive");
        lua_pop(L, 1);
        EXPECT_TRUE(
            log.Contains(std::string("Units Error: bad parameters at function AnimationController::") + c.message))
            << log.Text();
    }
    EXPECT_EQ(lua_gettop(L), 0);
    current = nullptr;
    target = nullptr;
}

// One bad set of arguments: which entry point gets them, how they are pushed, the line it must log
// and how many values remain afterwards.
struct BadCallCase {
    const char* name;
    int entry; // 0 AddAnimation, 1 Start, 2 Stop, 3 GetAnimationLength
    void (*push)(lua_State*);
    const char* message;
    int stackAfter; // values left of those pushed
};

class AnimationControllerBadLua : public AnimationControllerLuaTest,
                                  public testing::WithParamInterface<BadCallCase> { };

// The arguments are examined from the top of the stack down. Those that fit are taken off, and the
// first one that does not is left where it is, so the remaining height shows how far the call got.
TEST_P(AnimationControllerBadLua, LogsAndConsumesOnlyWhatItExamined)
{
    const BadCallCase& c = GetParam();
    c.push(L);
    LogCapture log;
    switch (c.entry) {
    case 0:
        controller.AddAnimation(L, object.get());
        break;
    case 1:
        controller.Start(L);
        break;
    case 2:
        controller.Stop(L);
        break;
    default:
        controller.GetAnimationLength(L);
        break;
    }
    EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    EXPECT_EQ(lua_gettop(L), c.stackAfter);
    // No case may leave an animation of that name behind.
    EXPECT_EQ(controller.FindAnimation("Walk"), nullptr);
}

// For Start, the boolean on top is taken and the number found where the second boolean belongs
// stays, so 2 of 3 remain. AddAnimation takes both numbers and leaves the boolean given as a name.
// Stop leaves its string, as a boolean was expected on top. GetAnimationLength leaves the table
// and adds one value, hence 2 after a single push.
INSTANTIATE_TEST_SUITE_P(Cases, AnimationControllerBadLua,
    testing::Values(BadCallCase { "StartMissingBoolean", 1,
                        [](lua_State* L) {
                            lua_pushstring(L, "Walk");
                            lua_pushnumber(L, 3);
                            lua_pushboolean(L, 1);
                        },
                        "Units Error: bad parameters at function AnimationController::Start\n", 2 },
        BadCallCase { "AddAnimationNameNotString", 0,
            [](lua_State* L) {
                lua_pushboolean(L, 1);
                lua_pushnumber(L, 1);
                lua_pushnumber(L, 2);
            },
            "Units Error: bad parameters at function AnimationController::AddAnimation\n", 1 },
        BadCallCase { "StopWithoutBoolean", 2, [](lua_State* L) { lua_pushstring(L, "Walk"); },
            "Units Error: bad parameters at function AnimationController::Stop\n", 1 },
        BadCallCase { "LengthOfANumberlessTable", 3, [](lua_State* L) { lua_newtable(L); },
            "Units Error: bad parameters at function AnimationController::GetAnimationLength\n", 2 }),
    [](const testing::TestParamInfo<BadCallCase>& info) { return std::string(info.param.name); });

// Skeletal animations from scripts: every controller (one per unit) may name
// any object of the scene as the skinned one. An object is skinned once,
// whichever controllers animate it, and an object's skinning holds its bones'
// palette, not one of every bone a mesh could name: a script naming one
// skinned object from many units, or every object of the scene, made
// gigabytes of records and palettes no script memory counted.
class SharedSkinningTest : public SceneTest {
protected:
    // The vertex as its bytes lie in the pack: position, three weights, four bone indices, normal
    // and texture coordinates, 48 bytes in all. The layout must agree with the vertex format
    // number set on the mesh, because the array is copied into the message byte by byte.
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz, u, v;
    };
    static constexpr int kPlainObjects = 1000;
    static constexpr int kVertices = 4096;

    // Builds a pack with a skeleton of two bones, one skinned object and many objects without a
    // mesh, stores it in the test's file storage and loads it into the scene. The skinned mesh
    // carries thousands of vertices but a single triangle: the vertices are what costs memory
    // here.
    void LoadSkinnedScene(Scene& scene)
    {
        ScenePack::Scene pack;
        AddGeomObject(&pack, "Skeleton", "", 0, 0, 0, 0, "");
        AddGeomObject(&pack, "Bone0", "Skeleton", 0, 0, 0, 0, "");
        AddGeomObject(&pack, "Bone1", "Skeleton", 0, 0, 0, 0, "");
        auto* pilot = pack.add_geomobject();
        SetObject(pilot->mutable_object(), "Pilot");
        auto* frame = pilot->add_meshframe();
        frame->set_time(0);
        ScenePack::Mesh* mesh = frame->add_mesh();
        std::vector<Skinned> vertices(kVertices);
        // The vertices form a grid of 64 by 64. Even ones hang half from bone 0 and half from bone
        // 1; odd ones hang from bone 1 with full weight. Index slots that name no bone hold 255.
        for (int i = 0; i < kVertices; ++i)
            vertices[size_t(i)] = { float(i % 64), float(i / 64), 0, i % 2 ? 1.0f : 0.5f, i % 2 ? 0.0f : 0.5f, 0,
                { uint8_t(i % 2), uint8_t(i % 2 ? 255 : 1), 255, 255 }, 0, 0, 1, 0, 0 };
        mesh->set_vertexformat(0x111C);
        mesh->set_numvertices(kVertices);
        mesh->set_vertices(
            std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Skinned)));
        const uint16_t indices[3] = { 0, 1, 64 };
        mesh->set_numindices(3);
        mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
        // The bones are tied to the scene by name, so these must match the objects added above,
        // and their index is what the vertices refer to.
        for (int b = 0; b < 2; ++b) {
            auto* bone = mesh->add_bone();
            bone->set_name("Bone" + std::to_string(b));
            bone->set_index(b);
        }
        for (int i = 0; i < kPlainObjects; ++i)
            AddGeomObject(&pack, "Plain" + std::to_string(i), "", 0, 0, 0, 0, "");
        storage.files["skinned.SSS"] = Serialize(pack);
        scene.Load("skinned.SSS", nullptr);
    }
    // Counts the skinning modifiers on an object by their name, so other modifiers it may carry do
    // not disturb the count.
    static int SkinningModifiers(Object* object)
    {
        int n = 0;
        for (int i = 0; i < object->GetModifierCount(); ++i)
            n += object->GetModifier(i)->GetName() == "SkeletalAnimationModifierSSE" ? 1 : 0;
        return n;
    }
    // Reads the y of one vertex from the mesh's managed buffer: y lies 4 bytes into each vertex,
    // after x, and vertices are one stride apart. The bytes are copied out so that no float is
    // read through a pointer of another type.
    static float VertexY(GeomObject* object, uint32_t v)
    {
        Mesh* mesh = object->GetMesh(0);
        float y;
        std::memcpy(&y,
            static_cast<const uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(false)) + 4
                + size_t(v) * mesh->GetStride(),
            4);
        return y;
    }
};

// Sixty-four controllers name the same object and one of them names a thousand more. The memory
// used, the number of modifiers and the moved vertex together show that the skinning is shared and
// lives exactly as long as some controller holds it.
TEST_F(SharedSkinningTest, AnObjectIsSkinnedOnceWhicheverControllersNameIt)
{
    Scene scene(device);
    LoadSkinnedScene(scene);
    GeomObject* pilot = scene.FindGeomObject("Pilot");
    ASSERT_NE(pilot, nullptr);
    ASSERT_EQ(pilot->GetMeshCount(), 1u);
    // Measured after loading, so the scene itself is not counted.
    const size_t heapBefore = HeapInUse();
    constexpr int kControllers = 64;
    std::vector<std::unique_ptr<AnimationController>> controllers;
    for (int c = 0; c < kControllers; ++c) {
        controllers.push_back(std::make_unique<AnimationController>());
        controllers.back()->AddSkeletalAnimation("Walk", 0, 10, &scene, "Skeleton", "Pilot");
    }
    for (int i = 0; i < kPlainObjects; ++i)
        controllers.front()->AddSkeletalAnimation("Walk", 0, 10, &scene, "Skeleton", "Plain" + std::to_string(i));
    LogCapture capture;
    scene.GetRoot()->Update(); // every skinning sets itself up
    // The smaller of the two readings is subtracted, so a heap that shrank gives 0 rather than a
    // huge unsigned number. One set of records is 4,096 times 64 bytes, or 256 KiB; a set for each
    // of the 64 controllers would make 16 MiB, well over the bound of 4 MiB.
    const size_t grown = HeapInUse() - std::min(HeapInUse(), heapBefore);
    // One object's records (4,096 vertices of 64 bytes) and a small record
    // per plain object; each controller's own records and a palette of every
    // bone per object made some 55 MB.
    EXPECT_LT(grown, size_t(4) << 20);
    EXPECT_EQ(SkinningModifiers(pilot), 1);
    EXPECT_EQ(capture.Count("doesn't contain bones"), 0u); // the plain objects have no meshes

    // The skinning stays while any controller holds it, and follows the bones.
    controllers.erase(controllers.begin(), controllers.end() - 1);
    // The controllers just released shared this skinning with the last one, so their end must not
    // remove it.
    EXPECT_EQ(SkinningModifiers(pilot), 1);
    // The thousand plain objects were named by the first controller alone, so with it their
    // modifiers must be gone. Every 97th object is sampled.
    for (int i = 0; i < kPlainObjects; i += 97)
        EXPECT_EQ(SkinningModifiers(scene.FindObject("Plain" + std::to_string(i), OBJECT_TYPE_PLAIN)), 0);
    // Vertex 1 is read before the bone is moved, so the check below measures the shift and not an
    // absolute height.
    const float before = VertexY(pilot, 1);
    D3DXMATRIX up;
    D3DXMatrixTranslation(&up, 0, 2, 0);
    scene.FindObject("Bone1", OBJECT_TYPE_PLAIN)->SetLocalMatrix(up);
    ASSERT_EQ(controllers.back()->GetSkeletalEntryCount(), 1u);
    scene.GetRoot()->Update(); // the bones update after the skinned object
    controllers.back()->GetSkeletalEntry(0).modifier->GetTimer().SetTime(0.02f);
    scene.GetRoot()->Update();
    EXPECT_NEAR(VertexY(pilot, 1), before + 2.0f, 1e-4f); // vertex 1 hangs from bone 1 alone
    // With the last controller gone the modifier must be removed, and the scene has to get through
    // one more update without it.
    controllers.clear();
    EXPECT_EQ(SkinningModifiers(pilot), 0);
    scene.GetRoot()->Update();
}

// Whether a controller skins an object already is looked up by name: a walk
// over every skinned object before it made each call cost a step per object
// (a script naming a pack's 65,528 objects of 256-byte names that differ only
// at their end took 46 s of work, and this test 102 s; now well under 1 s).
TEST_F(SharedSkinningTest, ManySkinnedObjectsAreAddedOnceEachInLogSteps)
{
    constexpr int kObjects = 65528;
    // The fixed part of 240 bytes and the number padded to 16 digits make names of 256 bytes. They
    // differ only at their end, so comparing two of them has to pass the long common part first.
    const std::string prefix(240, 'p');
    const auto nameOf = [&](int i) {
        std::string digits = std::to_string(i);
        return prefix + std::string(16 - digits.size(), '0') + digits;
    };
    ScenePack::Scene pack;
    AddGeomObject(&pack, "Skeleton", "", 0, 0, 0, 0, "");
    for (int i = 0; i < kObjects; ++i)
        AddGeomObject(&pack, nameOf(i), "", 0, 0, 0, 0, "");
    storage.files["many.SSS"] = Serialize(pack);
    Scene scene(device);
    scene.Load("many.SSS", nullptr);
    // Finding the last object makes sure that the pack was loaded in full before the counting
    // starts.
    ASSERT_NE(scene.FindGeomObject(nameOf(kObjects - 1)), nullptr);

    AnimationController controller;
    // The second round names the same objects again. It must add no entries, which is why the
    // count stays at the number of objects and not at twice that.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kObjects; ++i)
            controller.AddSkeletalAnimation("Walk", 0, 10, &scene, "Skeleton", nameOf(i));
    ASSERT_EQ(controller.GetSkeletalEntryCount(), size_t(kObjects));
    // Entries keep the order in which they were added, so entry i belongs to name i. The samples
    // are the first, one further in and the last.
    for (int i : { 0, 4095, kObjects - 1 }) {
        EXPECT_EQ(controller.GetSkeletalEntry(size_t(i)).name, nameOf(i)) << i;
        EXPECT_EQ(SkinningModifiers(scene.FindGeomObject(nameOf(i))), 1) << i;
    }
}

} // namespace
