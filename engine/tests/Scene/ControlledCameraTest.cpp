/*
 * Checks the two interactively controlled cameras: the free one, and the round one that orbits a
 * centre. Input is mostly fed in as plain structures, one poll at a time, so no real keyboard or
 * cursor is needed; one test goes through the DirectInput mouse. The other half concerns the saved
 * states: ten slots of 128 bytes that are written to a file, read back by another camera or by the
 * program-wide instance, and damaged on purpose to see what a restore accepts. Tests that touch
 * files work in a private folder and mostly turn off saving on exit, so a dying camera leaves
 * nothing behind.
 */
#include <Engine/ControlledCamera.h>
#include <Engine/DirectInputMouse.h>
#include <Engine/Scene.h>

#include "../support/LogCapture.h"
#include "user/test_hooks.h"

#include <SDL2/SDL.h>

#include <hostile_files.h>
#include <private_folder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

namespace {

std::filesystem::path PrivateFolder()
{
    return testsupport::MakePrivateFolder("camera_states");
}

// Reads a whole file. One that cannot be opened gives an empty vector, which the size checks in
// the tests then catch.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes over whatever the file held before, so it also shortens a longer file.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Whether each of the matrix's sixteen numbers is finite.
bool AllFinite(const D3DXMATRIX& m)
{
    // Walks the matrix as sixteen floats lying one after another, starting with its first element.
    return std::all_of(&m._11, &m._11 + 16, [](float v) { return std::isfinite(v); });
}

// The bytes of the states file a round camera centred on (1, 2, 3) saves
// into `file` with its orbit state in slot 4 and its own state in each of
// `stateSlots`, saved in that order.
std::vector<uint8_t> SavedOrbitStatesAround123(const std::string& file, std::initializer_list<int> stateSlots)
{
    CRoundControlledCamera writer(false);
    writer.SetCentre(D3DXVECTOR3(1, 2, 3));
    // Slot 4 is written through the orbit camera's own save and the others through the free
    // camera's, so one file serves tests of both kinds of restore.
    writer.SaveOrbitState(4);
    for (int slot : stateSlots)
        writer.SaveState(slot);
    writer.SaveStates(file);
    return ReadBytes(file);
}

D3DXVECTOR3 Transform(const D3DXMATRIX& m, D3DXVECTOR3 p)
{
    D3DXVECTOR3 out;
    D3DXVec3TransformCoord(&out, &p, &m);
    return out;
}

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

struct ViewCase {
    const char* name;
    D3DXVECTOR3 forward, up, right, eye;
};

class ViewMatrix : public testing::TestWithParam<ViewCase> { };

// The view must carry the eye to the origin and each camera axis to its own axis in view space:
// forward to +z, up to +y and right to +x, without changing lengths.
TEST_P(ViewMatrix, PutsTheEyeAtTheOriginLookingDownZ)
{
    const ViewCase& c = GetParam();
    D3DXMATRIX view = BuildViewMatrix(c.forward, c.up, c.right, c.eye);
    ExpectNear(Transform(view, c.eye), { 0, 0, 0 });
    ExpectNear(Transform(view, c.eye + 5.0f * c.forward), { 0, 0, 5 });
    ExpectNear(Transform(view, c.eye + 2.0f * c.up), { 0, 2, 0 });
    ExpectNear(Transform(view, c.eye + 3.0f * c.right), { 3, 0, 0 });
}

// The axes of each case are of unit length and at right angles to each other. In the second one
// the camera looks along world +X with Z up, which puts its right side at -Y.
INSTANTIATE_TEST_SUITE_P(Cases, ViewMatrix,
    testing::Values(ViewCase { "AlongY", { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 }, { 10, -20, 5 } },
        ViewCase { "DownX", { 1, 0, 0 }, { 0, 0, 1 }, { 0, -1, 0 }, { 0, 0, 100 } }),
    [](const testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.name); });

// Shows how the camera's own frame relates to the world: its y is the height, and the world's
// height is z. The position (1, 2, 3) is therefore the world point (1, 3, 2), and the default view
// looks along world +Y.
TEST(ControlledCamera, DefaultsAndFreeCameraView)
{
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    EXPECT_EQ(camera.GetName(), "ControlledCamera");
    // This is 60 degrees in radians.
    EXPECT_FLOAT_EQ(camera.GetFOV(), 1.0471976f);
    EXPECT_FLOAT_EQ(camera.GetNearPlane(), 2.0f);
    EXPECT_FLOAT_EQ(camera.GetFarPlane(), 70000.0f);
    EXPECT_FLOAT_EQ(camera.GetMoveSpeed(0), 40.0f);
    // Height is y in the camera's frame; the world is Z-up.
    camera.SetPosition(D3DXVECTOR3(1, 2, 3));
    camera.UpdateView();
    const D3DXMATRIX& view = camera.GetViewMatrix();
    ExpectNear(Transform(view, { 1, 3, 2 }), { 0, 0, 0 });
    ExpectNear(Transform(view, { 1, 13, 2 }), { 0, 0, 10 }); // looking along world +Y
    EXPECT_FLOAT_EQ(camera.GetWorldMatrix()._42, 3.0f);
    EXPECT_FLOAT_EQ(camera.GetWorldMatrix()._43, 2.0f);
    // Turned a quarter about the height axis it looks along world +X.
    D3DXMATRIX turn;
    D3DXMatrixRotationY(&turn, D3DX_PI / 2);
    camera.SetOrientation(turn);
    // The view is read without an UpdateView in between. The point lies 10 units from the camera
    // along world +X, so it must come out straight ahead.
    ExpectNear(Transform(camera.GetViewMatrix(), { 11, 3, 2 }), { 0, 0, 10 });
}

// The digits and the arrow keys count as control keys from the start (37 is the left arrow), while
// the letters do so only when the WASD keys are switched on, and then only those that steer.
TEST(ControlledCamera, ControlKeys)
{
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    EXPECT_TRUE(camera.IsControlKey('7'));
    EXPECT_TRUE(camera.IsControlKey(37));
    EXPECT_FALSE(camera.IsControlKey('W'));
    camera.SetWasdKeys(true);
    EXPECT_TRUE(camera.IsControlKey('W'));
    EXPECT_FALSE(camera.IsControlKey('Q'));
}

// Follows slots through saving, restoring, clearing and a trip through the file. Slot 3 is used
// and kept, slot 4 is used and then cleared, and the rest are untouched, so the file shows the
// three kinds next to each other.
TEST(ControlledCamera, StatesSaveRestoreClearAndRoundTrip)
{
    auto folder = PrivateFolder();
    auto file = (folder / CControlledCamera::StatesFileName).string();
    {
        CControlledCamera camera;
        camera.SetSaveStatesOnExit(false);
        camera.SetPosition(D3DXVECTOR3(5, 6, 7));
        camera.SetFOV(0.8f);
        camera.SaveState(3);
        EXPECT_TRUE(camera.IsStateUsed(3));
        // The camera is moved away first, so the position found afterwards can only come from the
        // slot.
        camera.SetPosition(D3DXVECTOR3(0, 0, 0));
        camera.RestoreState(3);
        EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(5, 6, 7));
        EXPECT_TRUE(camera.WasStateRestored());
        camera.SaveState(4);
        camera.ClearState(4);
        camera.SetPosition(D3DXVECTOR3(1, 1, 1));
        camera.RestoreState(4); // cleared: nothing happens
        EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(1, 1, 1));
        camera.SaveStates(file);
    }
    auto bytes = ReadBytes(file);
    // Ten records of 128 bytes each, whatever number of slots is in use.
    ASSERT_EQ(bytes.size(), 1280u);
    // Slots never saved are written as zeros.
    for (size_t i = 0; i < 128; ++i)
        EXPECT_EQ(bytes[i], 0) << i;
    // Within a record, byte 108 tells whether the slot is used and the far plane follows at byte
    // 112. Other tests patch the file by these offsets, so a change to the record's layout has to
    // be carried over to them.
    EXPECT_EQ(bytes[3 * 128 + 108], 1);
    float savedFar;
    std::memcpy(&savedFar, bytes.data() + 3 * 128 + 112, 4);
    EXPECT_EQ(savedFar, 70000.0f);

    // A second camera reads the file, so nothing can be left over from the one that wrote it.
    CControlledCamera again;
    again.SetSaveStatesOnExit(false);
    again.LoadStates(file);
    EXPECT_TRUE(again.IsStateUsed(3));
    EXPECT_FALSE(again.IsStateUsed(4));
    again.RestoreState(3);
    EXPECT_EQ(again.GetControlPosition(), D3DXVECTOR3(5, 6, 7));
    EXPECT_FLOAT_EQ(again.GetFOV(), 0.8f);
    std::filesystem::remove_all(folder);
}

// This camera keeps its default setting, which is to save when it is destroyed. The file is
// written under a relative name, so the working folder is changed for the camera's lifetime.
TEST(ControlledCamera, TheDestructorWritesTheFileWhenAsked)
{
    auto folder = PrivateFolder();
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    {
        // The inner scope ends the camera while the private folder is still the working folder.
        // Without it the file would be written wherever the tests were started.
        CControlledCamera camera;
        camera.SaveState(0);
    }
    std::filesystem::current_path(previous);
    auto bytes = ReadBytes(folder / CControlledCamera::StatesFileName);
    ASSERT_EQ(bytes.size(), 1280u);
    EXPECT_EQ(bytes[108], 1);
    std::filesystem::remove_all(folder);
}

// The states are saved into the working folder when the show ends, where
// anything may lie under their name: a FIFO nobody reads held the closing
// program for good. The save returns whatever lies there, replaces what it
// can by the states and says in the log when it could not write the file.
TEST(ControlledCamera, SavingTheStatesReturnsWhateverLiesUnderTheFilesName)
{
    const auto folder = PrivateFolder();
    const auto file = folder / CControlledCamera::StatesFileName;
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    camera.SaveState(2);
    // Each round puts another kind of obstacle under the file's name and saves over it, after
    // removing what the previous round left there.
    for (const testsupport::HostileCase& c : testsupport::kHostileFiles) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file);
        testsupport::MakeHostileFile(file, c.kind);
        test_support::LogCapture log;
        EXPECT_TRUE(testsupport::ReturnsWithin(file, [&] { camera.SaveStates(file.string()); }));
        // A folder cannot be replaced by a file, so here the save has to give up and say so.
        if (c.kind == testsupport::Hostile::Folder) {
            EXPECT_TRUE(log.Contains("Camera states not saved: \"" + file.string() + "\" cannot be written."))
                << log.Text();
        } else {
            // The status is taken without following links, so a link left in place would not pass
            // for the regular file that is wanted.
            ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
            EXPECT_EQ(std::filesystem::file_size(file), 1280u) << "what lay there is replaced by the states";
        }
    }
    std::filesystem::remove_all(folder);
}

// A link planted under the states' name, or under the name the save writes
// beside it, pointed the save at any file of the user's: it was cut to the
// states. The save replaces the link and leaves what it points to as it was.
TEST(ControlledCamera, SavingTheStatesNeverWritesThroughALink)
{
    const auto folder = PrivateFolder();
    const auto file = folder / CControlledCamera::StatesFileName;
    const auto victim = folder / "precious.txt";
    const std::string kept = "a file of the user's\n";
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    camera.SaveState(2);
    struct Case {
        const char* name;
        std::filesystem::path link;
    };
    const Case cases[] = {
        { "under the states' name", file },
        { "under the name written beside it", folder / (std::string(CControlledCamera::StatesFileName) + ".tmp") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        // The file behind the link is written anew in each round, so both cases start from the
        // same known contents.
        std::ofstream(victim, std::ios::binary) << kept;
        std::filesystem::create_symlink(victim, c.link);
        test_support::LogCapture log;
        // The save has to succeed here, not merely refuse: the checks below want no complaint in
        // the log, the linked file unchanged and a regular states file of full size.
        camera.SaveStates(file.string());
        EXPECT_FALSE(log.Contains("Camera states not saved")) << log.Text();
        const std::vector<uint8_t> untouched = ReadBytes(victim);
        EXPECT_EQ(std::string(untouched.begin(), untouched.end()), kept);
        ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(std::filesystem::file_size(file), 1280u);
        // In the second case the link may already be gone, as the save replaces it, so a failed
        // removal is not an error.
        std::error_code ignored;
        std::filesystem::remove(c.link, ignored);
    }
    std::filesystem::remove_all(folder);
}

// A states file described by its size and the flag written into its records, with the number of
// records to be read and whether they then count as used.
struct ParseCase {
    const char* name;
    size_t size;
    uint8_t usedByte; // written into every record
    int records;
    bool used;
};

class StatesFile : public testing::TestWithParam<ParseCase> { };

// Only records that lie in the file in full are read, and no more than there are slots. The
// function returns the number of records read, which is separate from how many of them are usable.
TEST_P(StatesFile, TakesWholeRecordsOnly)
{
    const ParseCase& c = GetParam();
    std::vector<uint8_t> bytes(c.size, 0);
    // Sets the flag in each record whose flag byte lies within the file, including one cut off
    // behind it. The tail must not be taken for a record even then.
    for (size_t r = 0; (r + 1) * 128 <= c.size || (r * 128 + 108 < c.size); ++r)
        bytes[r * 128 + 108] = c.usedByte;
    ControlledCameraStates slots {};
    EXPECT_EQ(ParseControlledCameraStates(bytes.data(), bytes.size(), slots), c.records);
    for (int i = 0; i < ControlledCameraStateCount; ++i)
        EXPECT_EQ(slots[size_t(i)].used != 0, c.used && i < c.records) << i;
}

// In 300 bytes there are two whole records, 256 bytes, and a rest of 44 that is ignored. In 2000
// there would be fifteen, but only ten slots exist. A flag of 7 is not a valid mark, so ten
// records are read and none counts as used.
INSTANTIATE_TEST_SUITE_P(Cases, StatesFile,
    testing::Values(ParseCase { "Empty", 0, 1, 0, false }, ParseCase { "Full", 1280, 1, 10, true },
        ParseCase { "Short", 300, 1, 2, true }, ParseCase { "Longer", 2000, 1, 10, true },
        ParseCase { "BadUsedFlag", 1280, 7, 10, false }),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// One free camera and one input structure, both starting at their defaults, so a test sets only
// the keys it is about. Saving on exit is off, as the camera would otherwise write its file into
// the current folder.
class FreeFly : public testing::Test {
protected:
    void SetUp() override { camera.SetSaveStatesOnExit(false); }
    CControlledCamera camera;
    ControlledCameraInput input;
};

// The camera starts at the origin with a speed of 40 for each poll. Slow mode moves a fifth of
// that, 8 units, and up adds to y, which is the height in the camera's frame.
TEST_F(FreeFly, KeysMoveAtTheForwardSpeedAndSlowModeAtAFifth)
{
    input.forward = true;
    camera.ApplyControl(input);
    EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(0, 0, 40));
    // The input describes which keys are down during a poll, so it is reset to let go of the
    // previous key.
    input = {};
    input.right = true;
    input.slow = true;
    camera.ApplyControl(input);
    EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(8, 0, 40));
    input = {};
    input.up = true;
    camera.ApplyControl(input);
    EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(8, 40, 40));
}

TEST_F(FreeFly, WheelOverridesTheKeys)
{
    input.forward = true;
    input.mouseTotals[2] = 3;
    camera.ApplyControl(input);
    // Three wheel units move it by 40 x 3 x 0.05 = 6. The forward key held down at the same time
    // would have added another 40, so it must have been ignored.
    EXPECT_NEAR(camera.GetControlPosition().z, 40 * 3 * 0.05f, 1e-4f);
}

// While the cursor is outside, neither keys nor mouse move the camera, but the totals are still
// remembered. Otherwise the whole distance travelled outside would be applied in one jump on
// return.
TEST_F(FreeFly, CursorOutsideOnlyTracksTheTotals)
{
    input.cursorOutside = true;
    input.forward = true;
    input.mouseTotals[0] = 500;
    camera.ApplyControl(input);
    EXPECT_TRUE(camera.IsCursorOutside());
    EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(0, 0, 0));
    // Back inside, the delta starts from the totals seen outside: no jump.
    input.cursorOutside = false;
    input.forward = false;
    input.leftButton = true;
    camera.ApplyControl(input);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The total is still 500, as it was outside, so the difference is 0 and the held button turns
    // nothing.
    EXPECT_EQ(camera.GetOrientation(), identity);
}

TEST_F(FreeFly, MouseTurnsAndPitchStopsNearStraightUp)
{
    input.leftButton = true;
    // The totals only ever add up, and the camera turns by the difference to the last poll. The
    // 200 used later is thus another 100, which brings the yaw from 0.2 to 0.4 radians.
    input.mouseTotals[0] = 100; // yaw 0.2 rad
    camera.ApplyControl(input);
    const D3DXMATRIX& o = camera.GetOrientation();
    EXPECT_NEAR(o._31, std::sin(0.2f), 1e-5f); // forward turned about the height axis
    // Pitch far past straight up is refused, the yaw of the same poll applies.
    input.mouseTotals[0] = 200;
    input.mouseTotals[1] = -1000;
    camera.ApplyControl(input);
    // Checks that the height part of the forward direction is still 0: the excessive pitch is
    // dropped as a whole and not cut to the limit.
    EXPECT_NEAR(camera.GetOrientation()._32, 0.0f, 1e-5f);
    EXPECT_NEAR(camera.GetOrientation()._31, std::sin(0.4f), 1e-5f);
}

// A digit saves with control, restores on its own and clears with shift. The digit stays down
// through the whole test, so the modifier alone decides what each poll does.
TEST_F(FreeFly, DigitsSaveRestoreAndClearSlots)
{
    camera.SetPosition(D3DXVECTOR3(1, 2, 3));
    input.control = true;
    input.digits[3] = true;
    camera.ApplyControl(input);
    EXPECT_TRUE(camera.IsStateUsed(3));
    camera.SetPosition(D3DXVECTOR3(9, 9, 9));
    input.control = false;
    camera.ApplyControl(input);
    EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(1, 2, 3));
    input.shift = true;
    camera.ApplyControl(input);
    EXPECT_FALSE(camera.IsStateUsed(3));
    // The camera is moved once more, because a restore from the cleared slot would otherwise not
    // be noticed.
    camera.SetPosition(D3DXVECTOR3(9, 9, 9));
    input.shift = false;
    camera.ApplyControl(input);
    EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(9, 9, 9));
}

} // namespace

namespace {

// The program-wide camera reads and writes the states file in the working folder.
class ControlledCameraInstance : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets an empty folder as its working folder, so no states file from elsewhere
        // can decide how the instance starts.
        folder = PrivateFolder();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        // Saving is switched off before the instance is let go, so that its end does not write a
        // file. The old working folder is restored before the private one is deleted, since the
        // process should not be standing in a folder that is being removed.
        if (CControlledCamera::GetInstance())
            CControlledCamera::GetInstance()->SetSaveStatesOnExit(false);
        CControlledCamera::SetInstance(nullptr);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder, previous;
};

// The program-wide camera starts with much wider planes, 100 and 260000, than one made directly,
// which has 2 and 70000. Asking for it again returns the same object.
TEST_F(ControlledCameraInstance, WithoutFileOrSourceUsesWideDefaults)
{
    CControlledCamera* camera = CControlledCamera::Instance(nullptr);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(CControlledCamera::Instance(nullptr), camera);
    EXPECT_FLOAT_EQ(camera->GetNearPlane(), 100.0f);
    EXPECT_FLOAT_EQ(camera->GetFarPlane(), 260000.0f);
    EXPECT_FLOAT_EQ(camera->GetFOV(), 1.0471976f);
    EXPECT_FLOAT_EQ(camera->GetMoveSpeed(0), 40.0f);
    EXPECT_FALSE(camera->WasStateRestored());
}

// The scene's camera is the source for the instance, which then takes its place in the scene. The
// near and far planes are worked out from the source's projection matrix, hence the tolerances.
TEST_F(ControlledCameraInstance, ASceneHandsItsCameraOver)
{
    Scene scene(nullptr);
    Camera source("Cam");
    source.SetNearPlane(2.5f);
    source.SetFarPlane(5000.0f);
    scene.SetCamera(&source);
    scene.UseControlledCamera();
    ASSERT_NE(CControlledCamera::GetInstance(), nullptr);
    EXPECT_EQ(scene.GetCamera(), CControlledCamera::GetInstance());
    EXPECT_NEAR(scene.GetCamera()->GetNearPlane(), 2.5f, 1e-3f); // from the source's projection
    EXPECT_NEAR(scene.GetCamera()->GetFarPlane(), 5000.0f, 1.0f);
    // Takes the instance out of the scene before the fixture lets go of it.
    scene.SetCamera(nullptr);
}

// The instance looks at slot 1 when it is made. If the file has that slot in use, its position and
// field of view take the place of the defaults.
TEST_F(ControlledCameraInstance, SlotOneOfTheFileWins)
{
    {
        CControlledCamera writer;
        writer.SetSaveStatesOnExit(false);
        writer.SetPosition(D3DXVECTOR3(4, 5, 6));
        writer.SetFOV(0.9f);
        writer.SaveState(1);
        writer.SaveStates(CControlledCamera::StatesFileName);
    }
    CControlledCamera* camera = CControlledCamera::Instance(nullptr);
    EXPECT_TRUE(camera->WasStateRestored());
    EXPECT_EQ(camera->GetControlPosition(), D3DXVECTOR3(4, 5, 6));
    EXPECT_FLOAT_EQ(camera->GetFOV(), 0.9f);
    EXPECT_FLOAT_EQ(camera->GetMoveSpeed(2), 175.0f);
}

// The free camera reads the DirectInput mouse: its totals sum the relative
// motion and wheel between polls, and a poll of the camera turns them into
// deltas against its own last totals.
TEST(ControlledCameraMouse, TotalsComeFromTheDirectInputMouse)
{
    DirectInputMouse* mouse = DirectInputMouse::GetInstance();
    ASSERT_NE(mouse->m_pDevice, nullptr);
    ASSERT_TRUE(SUCCEEDED(mouse->m_pDevice->Acquire()));
    // The mouse is one object for the whole program and its totals carry over from earlier use, so
    // the test compares with a copy of the starting values and not with zero.
    int32_t start[4];
    std::memcpy(start, mouse->Poll(), sizeof start);
    EXPECT_EQ(start[3], 0);

    // Injects one mouse event as SDL would report it. For the wheel only y is used, as the number
    // of notches.
    auto push = [](SDL_EventType type, int x, int y) {
        SDL_Event e {};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.xrel = x;
            e.motion.yrel = y;
        } else {
            e.wheel.y = y;
            e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        }
        platform::user::testing::InjectSdlEvent(e);
    };
    // Two movements before a single poll must be summed: 3 + 7 = 10 across, and -4 + 1 = -3 down.
    push(SDL_MOUSEMOTION, 3, -4);
    push(SDL_MOUSEMOTION, 7, 1);
    const int32_t* totals = mouse->Poll();
    EXPECT_EQ(totals[0] - start[0], 10);
    EXPECT_EQ(totals[1] - start[1], -3);
    EXPECT_EQ(totals[2] - start[2], 0);

    // A wheel notch moves the camera forward by speed x delta x 0.05.
    CControlledCamera camera;
    camera.SetSaveStatesOnExit(false);
    // Without this first poll the motion injected above would also count as a change for the new
    // camera.
    camera.UpdateControl(); // takes the current totals as its last ones
    const D3DXVECTOR3 before = camera.GetControlPosition();
    push(SDL_MOUSEWHEEL, 0, 1);
    camera.UpdateControl();
    // Outside the screen the camera only tracks the totals and does not move, so there would be
    // nothing to measure.
    if (camera.IsCursorOutside())
        GTEST_SKIP() << "the cursor lies outside the screen here";
    // One notch counts 120 units, which makes 40 x 120 x 0.05 = 240 units forward.
    EXPECT_NEAR(camera.GetControlPosition().z - before.z, 40.0f * 120 * 0.05f, 1e-3f);

    // Released, the device reads nothing and the totals stay.
    mouse->m_pDevice->Unacquire();
    std::memcpy(start, mouse->Poll(), sizeof start);
    push(SDL_MOUSEMOTION, 5, 5);
    EXPECT_EQ(mouse->Poll()[0], start[0]);
    // Empties the event queue so that the injected events do not reach another test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

} // namespace

namespace {

// The orbit camera, one poll at a time. Every test first polls once without
// mouse look, so the shared cursor of the last poll is its own.
class OrbitCamera : public testing::Test {
protected:
    OrbitCamera()
        : camera(false)
    {
        POINT cursor { 200, 200 };
        camera.ApplyOrbitControl(ControlledCameraInput {}, cursor);
    }
    // Runs one poll. The camera may move the cursor it is given, as it does at the edge of the
    // range, so the cursor is kept afterwards for a test to look at.
    void Tick(ControlledCameraInput input, POINT cursor = { 200, 200 })
    {
        camera.ApplyOrbitControl(input, cursor);
        lastCursor = cursor;
    }
    // The angle between the look direction and the direction to the centre, in radians: 0 means
    // looking straight at the centre. Both vectors are brought to unit length first, so the
    // arccosine of their product is the angle itself.
    float AngleToCentre() const
    {
        D3DXVECTOR3 toCentre = camera.GetCentre() - camera.GetControlPosition(), look = camera.GetLookDirection();
        D3DXVec3Normalize(&toCentre, &toCentre);
        D3DXVec3Normalize(&look, &look);
        return std::acos(D3DXVec3Dot(&toCentre, &look));
    }
    CRoundControlledCamera camera;
    POINT lastCursor {};
};

// The camera starts 20000 units above the origin, looking along +Y. Its up is not a fixed world
// axis but points away from the centre.
TEST_F(OrbitCamera, ViewLooksAlongTheLookDirectionWithTheRadialUp)
{
    EXPECT_EQ(camera.GetControlPosition(), D3DXVECTOR3(0, 0, 20000));
    camera.UpdateView();
    const D3DXMATRIX& view = camera.GetViewMatrix();
    ExpectNear(Transform(view, { 0, 0, 20000 }), { 0, 0, 0 });
    ExpectNear(Transform(view, { 0, 5, 20000 }), { 0, 0, 5 }); // the look direction (0, 1, 0)
    ExpectNear(Transform(view, { 0, 0, 20002 }), { 0, 2, 0 }); // up: away from the centre
    ExpectNear(Transform(view, { 3, 0, 20000 }), { 3, 0, 0 });
    EXPECT_FLOAT_EQ(camera.GetWorldMatrix()._43, 20000.0f);
    // Rolled, the up turns about the look direction.
    ControlledCameraInput roll;
    roll.rollRight = true;
    // Each poll rolls by 0.01 radians, so 157 of them make 1.57, almost a quarter turn. The up
    // vector then lies nearly flat along x; the check leaves its sign open.
    for (int i = 0; i < 157; ++i)
        Tick(roll);
    camera.UpdateView();
    EXPECT_NEAR(camera.GetRoll(), 1.57f, 1e-4f);
    D3DXVECTOR3 up = camera.GetUpVector();
    EXPECT_NEAR(std::fabs(up.x), 1.0f, 1e-3f);
}

// One key and what a single poll of it should do: change the distance, move the camera at all, or
// roll it.
struct OrbitKeyCase {
    const char* name;
    void (*press)(ControlledCameraInput&);
    bool radialKeys;
    float distanceChange; // from the centre
    bool moves;
    float rollChange;
};

class OrbitKeys : public OrbitCamera, public testing::WithParamInterface<OrbitKeyCase> { };

// Distance and movement are checked separately, because a key that turns the camera about the
// origin moves it without changing its distance. The look direction has to keep unit length
// throughout, or small errors would grow from poll to poll.
TEST_P(OrbitKeys, MoveOnTheSphereOrAlongTheRadius)
{
    const OrbitKeyCase& c = GetParam();
    camera.SetOptions(true, true, c.radialKeys, false);
    const D3DXVECTOR3 before = camera.GetControlPosition();
    ControlledCameraInput input;
    c.press(input);
    Tick(input);
    const D3DXVECTOR3 after = camera.GetControlPosition();
    EXPECT_NEAR(D3DXVec3Length(&after) - D3DXVec3Length(&before), c.distanceChange, 1e-2f);
    D3DXVECTOR3 moved = after - before;
    EXPECT_EQ(D3DXVec3Length(&moved) > 1.0f, c.moves);
    EXPECT_NEAR(D3DXVec3Length(&camera.GetLookDirection()), 1.0f, 1e-5f);
    EXPECT_NEAR(camera.GetRoll(), c.rollChange, 1e-6f);
}

// Up and down change the radius by 100, but only with the radial keys switched on. The roll keys
// leave the position alone, and with both held the one for rolling back wins, giving -0.01 and not
// 0.
INSTANTIATE_TEST_SUITE_P(Cases, OrbitKeys,
    testing::Values(OrbitKeyCase { "LeftTurnsAboutTheOrigin", [](ControlledCameraInput& i) { i.left = true; }, true,
                        0.0f, true, 0.0f },
        OrbitKeyCase {
            "ForwardTurnsAboutTheOrigin", [](ControlledCameraInput& i) { i.forward = true; }, true, 0.0f, true, 0.0f },
        OrbitKeyCase { "UpMovesOutward", [](ControlledCameraInput& i) { i.up = true; }, true, 100.0f, true, 0.0f },
        OrbitKeyCase { "DownMovesInward", [](ControlledCameraInput& i) { i.down = true; }, true, -100.0f, true, 0.0f },
        OrbitKeyCase { "RadialKeysOff", [](ControlledCameraInput& i) { i.up = true; }, false, 0.0f, false, 0.0f },
        OrbitKeyCase {
            "DeleteRollsBack", [](ControlledCameraInput& i) { i.rollLeft = true; }, true, 0.0f, false, -0.01f },
        OrbitKeyCase { "DeleteWinsOverPageDown",
            [](ControlledCameraInput& i) {
                i.rollLeft = true;
                i.rollRight = true;
            },
            true, 0.0f, false, -0.01f }),
    [](const testing::TestParamInfo<OrbitKeyCase>& info) { return std::string(info.param.name); });

// The camera looks at an angle to the centre that must stay between two limits. Setting them puts
// it halfway: 30 and 120 degrees give 75, or 1.309 radians. A vertical move of the cursor changes
// the angle by 0.0003 radians for each pixel.
TEST_F(OrbitCamera, MouseLookStaysWithinTheAngleLimits)
{
    camera.SetAngleLimits(0.5235988f, 2.0943952f); // 30 to 120 degrees, looking at 75
    EXPECT_NEAR(AngleToCentre(), 1.3089969f, 1e-4f);
    camera.SetOptions(false, true, true, true); // look without a button
    ControlledCameraInput none;

    // A small vertical move stays in range and applies.
    Tick(none, { 200, 300 });
    // The cursor went from 200 to 300, and 100 pixels take 0.03 off the angle.
    EXPECT_NEAR(AngleToCentre(), 1.3089969f - 100 * 0.0003f, 1e-3f);

    // A vertical move past the range is undone; the horizontal turn of the
    // same poll stays. The cursor is past the edge: it jumps back to 200.
    const float angle = AngleToCentre();
    const D3DXVECTOR3 lookBefore = camera.GetLookDirection();
    // Three thousand pixels would take off 0.9 radians and leave about 0.38, below the limit of
    // 0.52. The five pixels sideways are still applied.
    Tick(none, { 205, 3300 });
    EXPECT_EQ(lastCursor.y, 200);
    EXPECT_NEAR(AngleToCentre(), angle, 1e-4f); // turning about the radius keeps the angle
    D3DXVECTOR3 turned = camera.GetLookDirection() - lookBefore;
    EXPECT_GT(D3DXVec3Length(&turned), 1e-3f);

    // The delta after the jump counts from the moved cursor.
    Tick(none, { 205, 210 });
    // The count starts at 200, where the cursor was put, so this is 10 pixels. Counted from 3300
    // it would be a large move the other way.
    EXPECT_NEAR(AngleToCentre(), angle - 10 * 0.0003f, 1e-3f);
}

// The centre belongs to the saved orbit as well as the position. Both are changed after saving, so
// a restore that forgot one of them would fail.
TEST_F(OrbitCamera, DigitsSaveRestoreAndClearTheOrbitFields)
{
    ControlledCameraInput save;
    save.control = true;
    save.digits[3] = true;
    camera.SetCentre(D3DXVECTOR3(1, 2, 3));
    Tick(save);
    ASSERT_TRUE(camera.IsStateUsed(3));
    const D3DXVECTOR3 saved = camera.GetControlPosition();
    ControlledCameraInput move;
    move.up = true;
    Tick(move);
    camera.SetCentre(D3DXVECTOR3(0, 0, 0));
    ControlledCameraInput restore;
    restore.digits[3] = true;
    Tick(restore);
    EXPECT_EQ(camera.GetControlPosition(), saved);
    EXPECT_EQ(camera.GetCentre(), D3DXVECTOR3(1, 2, 3));
    ControlledCameraInput clear = restore;
    clear.shift = true;
    Tick(clear);
    EXPECT_FALSE(camera.IsStateUsed(3));
    // Moves the camera before the last restore, so that its position differs from the saved one
    // unless the slot was wrongly used.
    Tick(move);
    Tick(restore); // cleared: nothing happens
    EXPECT_NE(camera.GetControlPosition(), saved);
}

// The WASD switch swaps one set of keys for the other: once it is on, W steers and the left arrow
// (37) no longer does. The codes in the first list count whichever way it is set.
TEST(OrbitCameraKeys, ControlKeysDependOnTheWasdSwitch)
{
    CRoundControlledCamera camera(false);
    const int always[] = { 1, 17, 20, 255, '0', '9' };
    for (int k : always)
        EXPECT_TRUE(camera.IsControlKey(k)) << k;
    for (int k : { 34, 35, 37, 38, 39, 40, 45, 46 })
        EXPECT_TRUE(camera.IsControlKey(k)) << k;
    EXPECT_FALSE(camera.IsControlKey('W'));
    EXPECT_FALSE(camera.IsControlKey(2)); // the right button is the free camera's
    camera.SetWasdKeys(true);
    EXPECT_TRUE(camera.IsControlKey('W'));
    EXPECT_FALSE(camera.IsControlKey(37));
}

// The free instance is made first, and asking for the round one must put the new camera in its
// place. Both then answer through the same instance pointer, and a second request returns the
// round camera again.
TEST_F(ControlledCameraInstance, OrbitCameraTakesSlotOneOfTheFileAndReplacesTheFreeOne)
{
    {
        CRoundControlledCamera writer(false);
        writer.SetCentre(D3DXVECTOR3(10, 20, 30));
        writer.SetDistance(500);
        writer.SaveOrbitState(1);
        writer.SaveStates(CControlledCamera::StatesFileName);
    }
    CControlledCamera* free = CControlledCamera::Instance(nullptr);
    free->SetSaveStatesOnExit(false);
    CRoundControlledCamera* orbit = CRoundControlledCamera::Instance(true);
    ASSERT_NE(orbit, nullptr);
    EXPECT_EQ(CControlledCamera::GetInstance(), orbit);
    EXPECT_EQ(CRoundControlledCamera::Instance(true), orbit);
    EXPECT_TRUE(orbit->WasStateRestored());
    EXPECT_EQ(orbit->GetCentre(), D3DXVECTOR3(10, 20, 30));
    // The distance is measured from the world's origin and not from the centre: the position has a
    // length of 500 although the centre lies at (10, 20, 30).
    EXPECT_NEAR(D3DXVec3Length(&orbit->GetControlPosition()), 500.0f, 1e-3f);
}

} // namespace

namespace {

// A states file whose slot 1 holds one value that is no number (or infinite)
// beside a sound slot 2.
struct UnreadableCase {
    const char* name;
    size_t offset; // of the float within the record
    float value;
};

class UnreadableState : public ControlledCameraInstance, public testing::WithParamInterface<UnreadableCase> {
protected:
    // Lets the camera write a sound file with two orbit states, at distances 500 and 700, and then
    // overwrites one float of slot 1. The base set-up has to come first, as it makes the private
    // folder the working folder and the file's name is relative.
    void SetUp() override
    {
        ControlledCameraInstance::SetUp();
        CRoundControlledCamera writer(false);
        writer.SetCentre(D3DXVECTOR3(10, 20, 30));
        writer.SetDistance(500);
        writer.SaveOrbitState(1);
        writer.SetDistance(700);
        writer.SaveOrbitState(2);
        writer.SaveStates(CControlledCamera::StatesFileName);
        std::vector<uint8_t> bytes = ReadBytes(CControlledCamera::StatesFileName);
        // Slot 1 begins at byte 128, one record into the file.
        std::memcpy(&bytes[128 + GetParam().offset], &GetParam().value, sizeof(float));
        WriteBytes(CControlledCamera::StatesFileName, bytes);
    }
};

// A single value that is no finite number makes its whole slot count as unused, and the log names
// the slot and the file. The neighbouring slot stays usable, and both kinds of instance start as
// if slot 1 had never been saved.
TEST_P(UnreadableState, IsLeftUnusedWithALineNamingTheFile)
{
    test_support::LogCapture log;
    CControlledCamera* free = CControlledCamera::Instance(nullptr);
    free->SetSaveStatesOnExit(false);
    EXPECT_FALSE(free->IsStateUsed(1));
    EXPECT_TRUE(free->IsStateUsed(2)); // the rest of the file is kept
    EXPECT_FALSE(free->WasStateRestored());
    free->UpdateView();
    EXPECT_TRUE(AllFinite(free->GetViewMatrix()));
    EXPECT_TRUE(log.Contains(std::string("Camera state 1 of \"") + CControlledCamera::StatesFileName + "\""));

    CRoundControlledCamera* orbit = CRoundControlledCamera::Instance(true);
    orbit->SetSaveStatesOnExit(false);
    EXPECT_FALSE(orbit->WasStateRestored());
    orbit->RestoreOrbitState(2);
    // Slot 2 was saved at 700, so the rest of the file was read from the right place.
    EXPECT_NEAR(D3DXVec3Length(&orbit->GetControlPosition()), 700.0f, 1e-3f);
    orbit->UpdateView();
    orbit->SetAspectRatio(1.5f); // makes the projection again
    EXPECT_TRUE(AllFinite(orbit->GetViewMatrix()));
    EXPECT_TRUE(AllFinite(orbit->GetProjectionMatrix()));
}

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

// Each case hits another field of the record, from the position at its start to the roll in its
// last four bytes. The used flag at byte 108 stays set, so it is the number alone that rules the
// slot out.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableState,
    testing::Values(UnreadableCase { "PositionNaN", 0, NaN }, UnreadableCase { "CentreInfinite", 16, Inf },
        UnreadableCase { "LookDirectionNaN", 32, NaN }, UnreadableCase { "OrientationMinusInfinity", 56, -Inf },
        UnreadableCase { "FarPlaneNaN", 112, NaN }, UnreadableCase { "NearPlaneInfinite", 116, Inf },
        UnreadableCase { "FovNaN", 120, NaN }, UnreadableCase { "RollInfinite", 124, Inf }),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// An orbit record of numbers whose planes or field of view make no
// projection keeps the camera's own and moves it all the same.
struct ProjectionCase {
    const char* name;
    float nearPlane, farPlane, fov;
    bool taken;
};

class OrbitProjection : public testing::TestWithParam<ProjectionCase> { };

// The planes and the field of view are taken together or not at all. When they do not fit, the
// camera keeps its three previous values, but the centre is still restored and the state counts as
// restored.
TEST_P(OrbitProjection, TakesOnlyPlanesAndFieldOfViewThatMakeOne)
{
    const ProjectionCase& c = GetParam();
    const auto folder = PrivateFolder();
    const auto file = (folder / CControlledCamera::StatesFileName).string();
    std::vector<uint8_t> bytes = SavedOrbitStatesAround123(file, {});
    ASSERT_EQ(bytes.size(), 1280u);
    // The far plane comes before the near plane in the record, and the field of view follows both.
    std::memcpy(&bytes[4 * 128 + 112], &c.farPlane, 4);
    std::memcpy(&bytes[4 * 128 + 116], &c.nearPlane, 4);
    std::memcpy(&bytes[4 * 128 + 120], &c.fov, 4);
    WriteBytes(file, bytes);

    CRoundControlledCamera camera(false);
    // The camera's own values are noted before the restore, since a refused record must leave
    // exactly these.
    const float nearBefore = camera.GetNearPlane(), farBefore = camera.GetFarPlane(), fovBefore = camera.GetFOV();
    camera.LoadStates(file);
    ASSERT_TRUE(camera.IsStateUsed(4));
    camera.RestoreOrbitState(4);
    EXPECT_TRUE(camera.WasStateRestored());
    EXPECT_EQ(camera.GetCentre(), D3DXVECTOR3(1, 2, 3));
    EXPECT_EQ(camera.GetNearPlane(), c.taken ? c.nearPlane : nearBefore);
    EXPECT_EQ(camera.GetFarPlane(), c.taken ? c.farPlane : farBefore);
    EXPECT_EQ(camera.GetFOV(), c.taken ? c.fov : fovBefore);
    camera.SetAspectRatio(1.5f); // makes the projection again
    EXPECT_TRUE(AllFinite(camera.GetProjectionMatrix()));
    std::filesystem::remove_all(folder);
}

// A usable set has a near plane above 0, a far plane beyond it and an angle above 0 but below a
// half turn. Each refused case breaks one of these conditions, including the borders: near and far
// both at 2, or an angle of pi.
INSTANTIATE_TEST_SUITE_P(Cases, OrbitProjection,
    testing::Values(ProjectionCase { "Sound", 3, 900, 0.7f, true }, ProjectionCase { "ZeroFov", 2, 1000, 0, false },
        ProjectionCase { "NegativeFov", 2, 1000, -1, false },
        ProjectionCase { "HalfTurnFov", 2, 1000, 3.1415927f, false }, ProjectionCase { "ZeroNear", 0, 1000, 1, false },
        ProjectionCase { "NegativeNear", -5, 1000, 1, false }, ProjectionCase { "FarAtNear", 2, 2, 1, false },
        ProjectionCase { "FarBeforeNear", 100, 10, 1, false }),
    [](const testing::TestParamInfo<ProjectionCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Records of numbers at the edges of what makes a view: a field of view so
// narrow that its projection is infinite, one past a half turn, an
// orientation whose product with the position passes the float range. A
// restore keeps the camera's view and projection numbers.
struct EdgeCase {
    const char* name;
    float fov;
    float orientationScale;
    float position;
};

class EdgeState : public testing::TestWithParam<EdgeCase> { };

// The same odd numbers go through the three ways a state is taken up: an orbit restore from slot
// 4, a free restore from slot 5 and a new instance starting from slot 1. What counts each time is
// that no infinity or NaN gets into the matrices; which values are used instead is left open.
TEST_P(EdgeState, RestoresToAViewAndProjectionOfNumbers)
{
    const EdgeCase& c = GetParam();
    const auto folder = PrivateFolder();
    const auto file = (folder / CControlledCamera::StatesFileName).string();
    std::vector<uint8_t> bytes = SavedOrbitStatesAround123(file, { 5, 1 }); // 1: the one a new instance takes
    ASSERT_EQ(bytes.size(), 1280u);
    for (size_t slot : { 1u, 4u, 5u }) {
        ControlledCameraState s;
        std::memcpy(&s, &bytes[slot * 128], 128);
        s.fov = c.fov;
        // The orientation is scaled, so a factor of 0 gives an all-zero matrix, while the position
        // is replaced outright. With 1e30 in both, their product is about 1e60, far beyond the
        // largest float of about 3.4e38.
        for (float& v : s.orientation)
            v *= c.orientationScale;
        for (float& v : s.position)
            v = c.position;
        std::memcpy(&bytes[slot * 128], &s, 128);
    }
    WriteBytes(file, bytes);

    CRoundControlledCamera orbit(false);
    orbit.SetSaveStatesOnExit(false);
    orbit.LoadStates(file);
    orbit.RestoreOrbitState(4);
    orbit.SetAspectRatio(1.5f);
    orbit.UpdateView();
    EXPECT_TRUE(AllFinite(orbit.GetProjectionMatrix()));
    EXPECT_TRUE(AllFinite(orbit.GetViewMatrix()));

    CControlledCamera free;
    free.SetSaveStatesOnExit(false);
    free.LoadStates(file);
    free.RestoreState(5);
    free.SetAspectRatio(1.5f);
    free.UpdateView();
    EXPECT_TRUE(AllFinite(free.GetProjectionMatrix()));
    EXPECT_TRUE(AllFinite(free.GetViewMatrix()));
    // A field of view past a half turn would also give a finite matrix, but with a negative scale
    // that turns the picture upside down: for 4.0 it would be 1/tan(2), about -0.46. So the sign
    // is checked as well.
    EXPECT_GT(free.GetProjectionMatrix()._22, 0.0f);

    // The instance made first takes slot 1 of the working folder's file.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    CControlledCamera* instance = CControlledCamera::Instance(nullptr);
    instance->SetSaveStatesOnExit(false);
    EXPECT_TRUE(instance->WasStateRestored());
    instance->SetAspectRatio(1.5f);
    instance->UpdateView();
    EXPECT_TRUE(AllFinite(instance->GetProjectionMatrix()));
    EXPECT_TRUE(AllFinite(instance->GetViewMatrix()));
    EXPECT_GT(instance->GetProjectionMatrix()._22, 0.0f);
    // The instance is released while the private folder is still the working folder, and that
    // folder is deleted only after it has been left.
    CControlledCamera::SetInstance(nullptr);
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

// Half of 4e-39 is 2e-39, whose inverse, 5e38, no longer fits into a float, so such an angle would
// give an infinite scale. At 1e-30 the scale is 2e30 and still finite. The last position, 3e38, is
// itself just within the float range, but sums with it may not be.
INSTANTIATE_TEST_SUITE_P(Cases, EdgeState,
    testing::Values(EdgeCase { "Sound", 0.8f, 1, 10 }, EdgeCase { "SmallestFov", 1e-45f, 1, 10 },
        EdgeCase { "FovOfInfiniteProjection", 4e-39f, 1, 10 }, EdgeCase { "NarrowestFov", 1e-30f, 1, 10 },
        EdgeCase { "FovPastAHalfTurn", 4.0f, 1, 10 }, EdgeCase { "HugeOrientation", 0.8f, 1e30f, 1e30f },
        EdgeCase { "ZeroOrientation", 0.8f, 0, 10 }, EdgeCase { "FarPosition", 0.8f, 1, 3e38f }),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

} // namespace
