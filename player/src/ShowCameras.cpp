// The show's cameras: set-up, the per-frame choice and the selector's tuning.
#include "AerolumeAircraftApp.h"

#include "AirplaneRoundControlledCamera.h"
#include "CameraDirector.h"
#include "CameraSelector.h"
#include "MainAirplane.h"
#include "StaticControlledCamera.h"
#include "TruncateToInt.h"

#include <Engine/Camera.h>
#include <Engine/ControlledCamera.h>
#include <Engine/DirectInputMouse.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Scene.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The landmarks a tracking shot may look at, in the order they are added.
const char* const TrackingLandmarks[] = { "Church_06", "Church_005", "Church_003", "Bridge_001", "Bridge_002",
    "Village_03_01", "Village_01_08", "Village_02_02", "Village_03_03", "Village_02_03", "Village_01_02" };

// The highest group number a scene's camera may take: each number up to the
// highest is a place in the director's round (a camera named
// Camera2000000000_5 made it take 16 GB).
constexpr long kMaxShotGroup = 1000;

// The group and seconds of a camera named "Camera<group>_<seconds>", the
// numbers read as %d reads them but saturated, not wrapped; false for any
// other name.
bool ReadGroupShotName(const std::string& name, long& group, long& seconds)
{
    // "Camera3_12" gives group 3 and 12 seconds. A name shorter than six characters simply
    // compares unequal. Text after the seconds is ignored, and signs are accepted, so "Camera-1_5"
    // is read as group -1 and left to the caller's range check.
    if (name.compare(0, 6, "Camera") != 0)
        return false;
    const char* at = name.c_str() + 6;
    char* end = nullptr;
    group = std::strtol(at, &end, 10);
    // When strtol finds no digits it leaves end at the start; this is how "Camera_SC1_cockpit01"
    // is told from a group shot.
    if (end == at || *end != '_')
        return false;
    at = end + 1;
    seconds = std::strtol(at, &end, 10);
    return end != at;
}

// The scene's cameras in the order of their names.
std::vector<Camera*> CamerasOf(Scene* scene)
{
    // The position in this list is what the "CameraNo" tuning counts, so adding a camera to the
    // scene can move the numbers of those that sort after it. The type check is what makes the
    // downcast valid.
    std::vector<Camera*> cameras;
    for (const auto& [name, object] : scene->GetObjects())
        if (object && object->GetType() == OBJECT_TYPE_CAMERA)
            cameras.push_back(static_cast<Camera*>(object));
    return cameras;
}

} // namespace

// Creates the selector on first use, so callers need no set-up order. The member has the type of a
// more general director; the static cast holds as long as nothing but a CameraSelector is stored
// in it.
CameraSelector* CAerolumeAircraftApp::GetCameraSelector()
{
    if (!m_pCameraDirector)
        m_pCameraDirector = std::make_unique<CameraSelector>();
    return static_cast<CameraSelector*>(m_pCameraDirector.get());
}

// The selector's cockpit camera is itself the state of the toggle. When UpdateCamera ends the view
// for lack of mouse movement, the next press of the key switches it on again.
bool CAerolumeAircraftApp::ToggleCockpitView()
{
    CameraSelector* selector = GetCameraSelector();
    if (selector->GetCockpitCamera())
        selector->SetCockpitCamera(nullptr);
    else
        selector->SetCockpitCamera(StaticControlledCamera::Instance());
    return true;
}

// Needs the airplanes in the manager, so it runs after InitAirplanes. The scenes are handed to the
// selector first, then airplanes, landmarks, tracking camera and group shots, and the tuning comes
// last.
void CAerolumeAircraftApp::InitCameras()
{
    AddHelpLine(VK_RETURN, 0, WM_KEYDOWN, "", "", [this](intptr_t) { return ToggleCockpitView(); });

    StaticControlledCamera* cockpit = StaticControlledCamera::Instance();
    AirplaneRoundControlledCamera* orbit = AirplaneRoundControlledCamera::Instance();

    if (m_pAirplanesScene) {
        // The cockpit camera becomes a child of the first airplane's engine dummy, which also
        // carries noise from InitAirplaneNoise.
        if (Object* engine = m_pAirplanesScene->FindObject("Dummy_SC1_02", OBJECT_TYPE_PLAIN))
            engine->AddChild(cockpit);
        cockpit->SetReferenceCamera(m_pAirplanesScene->FindCamera("Camera_SC1_cockpit01"));
    }
    orbit->SetAirplane(m_AirplaneManager.GetFirstMainAirplane());

    CameraSelector* selector = GetCameraSelector();
    selector->SetScenes(m_pMainScene, m_pAirplanesScene, m_pAirshipScene);
    for (MainAirplane* airplane : m_AirplaneManager.GetMainAirplanes())
        selector->AddFollowedAirplane(airplane);
    for (Airplane* airplane : m_AirplaneManager.GetBackgroundAirplanes())
        selector->AddTargetAirplane(airplane);

    // Each landmark is looked up on its own: one that is not found gives a log line and the others
    // are still added.
    for (const char* name : TrackingLandmarks)
        AddSecondaryTrackingObject(m_pMainScene, name);

    Camera* tracking = m_pAirplanesScene ? m_pAirplanesScene->FindCamera("tracking_camera01") : nullptr;
    if (!tracking) {
        LogMessage(&g_Log, "Error, no tracking camera.\n");
    } else {
        selector->SetTrackingCamera(tracking);
        tracking->SetNearPlane(20.0f);
        tracking->SetFarPlane(43000.0f);
    }

    // Every camera gets the lens; those named "Camera<group>_<seconds>" are
    // the group shots.
    if (m_pAirplanesScene) {
        for (Camera* camera : CamerasOf(m_pAirplanesScene)) {
            camera->SetAspectRatio(m_fAspectRatio);
            camera->SetNearPlane(1.0f);
            camera->SetFarPlane(43000.0f);
            long group = 0;
            long seconds = 0;
            if (!ReadGroupShotName(camera->GetName(), group, seconds))
                continue;
            // "Camera2_15" becomes a 15-second shot of group 2, while "Camera0_5" and
            // "Camera1001_5" are refused. Numbers too long for a long arrive here saturated and
            // fail the same test. The limit also keeps the cast to int32_t exact. A refused camera
            // keeps the lens set above.
            if (group < 1 || group > kMaxShotGroup || seconds < 1)
                LogMessage(&g_Log,
                    "Scene %s: the camera %s is no group shot: its group lies outside 1 to %ld or its seconds are "
                    "not above 0\n",
                    m_pAirplanesScene->GetName().c_str(), camera->GetName().c_str(), kMaxShotGroup);
            else
                selector->AddShot(CameraShot { camera, float(seconds), int32_t(group) });
        }
    }

    ApplyCameraSelectorSettings();
}

// Searches the scene's object map by exact name and takes an object of whatever type it finds. A
// null scene, an unknown name and a null entry all end in the same message.
void CAerolumeAircraftApp::AddSecondaryTrackingObject(Scene* scene, const std::string& objectName)
{
    Object* object = nullptr;
    if (scene) {
        const auto& objects = scene->GetObjects();
        if (auto it = objects.find(objectName); it != objects.end())
            object = it->second;
    }
    if (!object) {
        LogMessage(&g_Log, "Error at CAerolumeAircraftApp::AddSecondaryTrackingObject no object with name %s\n",
            objectName.c_str());
        return;
    }
    GetCameraSelector()->AddTrackingObject(object);
}

// The value helper puts "CameraSelector." before each key. "ControlledCamera.FOV" in this method
// is therefore "CameraSelector.ControlledCamera.FOV", a different setting from the
// "ControlledCamera.FOV" that UpdateCamera reads for the free-flying camera.
void CAerolumeAircraftApp::ApplyCameraSelectorSettings()
{
    CameraSelector* d = GetCameraSelector();
    auto value = [this](const char* key) { return m_TuningControl.GetValue(std::string("CameraSelector.") + key); };
    auto vector = [&](const std::string& key) {
        D3DXVECTOR3 v;
        v.z = value((key + ".z").c_str());
        v.y = value((key + ".y").c_str());
        v.x = value((key + ".x").c_str());
        return v;
    };

    d->SetHighOffset(value("TrackingHighOffset"));
    d->SetHighUpOffset(value("TrackingHighUpOffset"));
    d->SetLowOffset(value("TrackingLowOffset"));
    d->SetLowDownOffset(value("TrackingLowDownOffset"));
    d->SetHighShowTime(value("TrackingCameraHighShowTime"));
    d->SetLowShowTime(value("TrackingCameraLowShowTime"));
    d->SetStaticHighDirOffset(value("StaticCameraHighDirOffset"));
    d->SetStaticHighUpOffset(value("StaticCameraHighUpOffset"));
    d->SetStaticLowDirOffset(value("StaticCameraLowDirOffset"));
    d->SetStaticLowDownOffset(value("StaticCameraLowDownOffset"));
    d->SetStaticShowTime(value("StaticCameraShowTime"));
    d->SetHighMinAngle(value("TrackingHighMinAngle"));
    d->SetLowMinAngle(value("TrackingLowMinAngle"));
    d->SetTrackingNoiseStrength(vector("TrackingTargetNoiseStrength"));
    d->SetTrackingNoiseFrequency(vector("TrackingTargetNoiseFrequency"));
    d->SetStaticNoiseStrength(vector("StaticTargetNoiseStrength"));
    d->SetStaticNoiseFrequency(vector("StaticTargetNoiseFrequency"));
    d->SetTrackingCameraNearPlane(value("NearPlaneForAllCameras"));
    d->SetTrackingCameraFarPlane(value("FarPlaneForAllCameras"));
    d->SetFocusMaxDistance(value("Focus.MaxDistanceToNewFocusTarget"));
    d->SetFocusMaxAngle(value("Focus.MaxAngleDistanceToNewFocusTarget"));
    d->SetFocusTime(value("Focus.FocusTime"));
    d->SetChangeFocusTime(value("Focus.ChangeFocusTime"));

    // Both interactive cameras are single shared instances, so this reaches the same objects that
    // InitCameras set up. Their aspect ratio comes from the application and not from the tuning.
    StaticControlledCamera* cockpit = StaticControlledCamera::Instance();
    cockpit->SetBottomConeAngle(value("ControlledCamera.BottomConeAngle"));
    cockpit->SetTopConeAngle(value("ControlledCamera.TopConeAngle"));
    cockpit->SetFOV(value("ControlledCamera.FOV"));
    cockpit->SetAspectRatio(m_fAspectRatio);
    cockpit->SetFarPlane(value("ControlledCamera.FarPlane"));
    cockpit->SetNearPlane(value("ControlledCamera.NearPlane"));

    AirplaneRoundControlledCamera* orbit = AirplaneRoundControlledCamera::Instance();
    orbit->SetOffset(value("RoundControlledCamera.Offset"));
    orbit->SetFOV(value("RoundControlledCamera.FOV"));
    orbit->SetAspectRatio(m_fAspectRatio);
    orbit->SetFarPlane(value("RoundControlledCamera.FarPlane"));
    orbit->SetNearPlane(value("RoundControlledCamera.NearPlane"));
}

// Picks one of three modes each frame: the free camera if "ControlledCamera.Enable" is above 0,
// otherwise the selector if "CameraSelector.Enable" is, otherwise the scene camera numbered
// "CameraNo". Whatever the mode, the main scene's camera is then applied to the device and
// returned; the result is null if there is none.
Camera* CAerolumeAircraftApp::UpdateCamera()
{
    Scene* scenes[3] = { m_pMainScene, m_pAirplanesScene, m_pAirshipScene };
    auto giveScenes = [&](Camera* camera) {
        for (Scene* scene : scenes)
            if (scene)
                scene->SetCamera(camera);
    };

    if (m_TuningControl.GetValue("ControlledCamera.Enable") > 0.0f) {
        // The free-flying camera of the engine.
        for (Scene* scene : scenes)
            if (scene)
                scene->SetCamera(CControlledCamera::Instance(scene->GetCamera()));
        if (m_pMainScene) {
            // The cast relies on the loop just above, which has put the free camera into the main
            // scene.
            if (auto* free = static_cast<CControlledCamera*>(m_pMainScene->GetCamera())) {
                free->SetFOV(m_TuningControl.GetValue("ControlledCamera.FOV"));
                free->SetAspectRatio(m_TuningControl.GetValue("ControlledCamera.AspectRatio"));
                free->SetFarPlane(m_TuningControl.GetValue("ControlledCamera.FarPlane"));
                free->SetNearPlane(m_TuningControl.GetValue("ControlledCamera.NearPlane"));
                free->SetSpeeds(m_TuningControl.GetValue("ControlledCamera.fForwardBackMoveSpeed"),
                    m_TuningControl.GetValue("ControlledCamera.fLeftRightMoveSpeed"),
                    m_TuningControl.GetValue("ControlledCamera.fUpDownMoveSpeed"),
                    m_TuningControl.GetValue("ControlledCamera.fYawRotationSpeed"),
                    m_TuningControl.GetValue("ControlledCamera.fPitchRotationSpeed"),
                    m_TuningControl.GetValue("ControlledCamera.fRollRotationSpeed"));
                free->SetSwizzleYZ(m_TuningControl.GetValue("ControlledCamera.SwizzleYZ") > 0.5f);
            }
        }
    } else if (m_TuningControl.GetValue("CameraSelector.Enable") > 0.0f) {
        CameraSelector* selector = GetCameraSelector();
        selector->SetBlackTime(m_TuningControl.GetValue("CameraSelector.BlackTime"));
        // Update chooses the camera and the brightness is read after it. If it returns null, the
        // scenes keep the camera they had.
        Camera* camera = selector->Update();
        m_fFadeLevel = selector->GetBrightness();
        if (camera)
            giveScenes(camera);
        const float t = float(m_AppTimer.GetFrameDelta());
        selector->UpdateShot(t);
        // A cut to another shot is the moment at which the airplane manager is asked for a launch.
        if (selector->IsSwitched())
            m_AirplaneManager.RequestLaunch();
        if (selector->GetCockpitCamera()) {
            // Sixty seconds without mouse movement end the cockpit view.
            DirectInputMouse* mouse = DirectInputMouse::GetInstance();
            // A full countdown means that it has not started or was just reset, so the mouse
            // totals are noted as the new reference. The exact float comparison works because the
            // value is assigned from the same member. With 60 seconds and frames of 0.02, a still
            // mouse gives 59.98 and so on; a movement sets 60 again, and the next frame takes a
            // new reference.
            if (m_fCockpitIdleTime == m_fCockpitIdleTimeFull)
                std::memcpy(m_CockpitIdleMouseTotals, mouse->Poll(), sizeof m_CockpitIdleMouseTotals);
            const int32_t* totals = mouse->Poll();
            if (totals[0] == m_CockpitIdleMouseTotals[0] && totals[1] == m_CockpitIdleMouseTotals[1])
                m_fCockpitIdleTime -= t;
            else
                m_fCockpitIdleTime = m_fCockpitIdleTimeFull;
            // The countdown is refilled before the view is closed, so the next cockpit view starts
            // with its full time.
            if (m_fCockpitIdleTime <= 0.0f) {
                m_fCockpitIdleTime = m_fCockpitIdleTimeFull;
                selector->SetCockpitCamera(nullptr);
            }
        }
    } else {
        // Counts from 0 in the name order of CamerasOf. A negative number or one past the end
        // changes nothing, and the scenes keep their camera.
        const int n = TruncateToInt(m_TuningControl.GetValue("CameraNo"));
        if (m_pAirplanesScene) {
            const std::vector<Camera*> cameras = CamerasOf(m_pAirplanesScene);
            if (n >= 0 && size_t(n) < cameras.size())
                giveScenes(cameras[size_t(n)]);
        }
        if (m_pMainScene && m_pMainScene->GetCamera())
            m_pMainScene->GetCamera()->SetSwizzleYZ(false);
    }

    Camera* camera = m_pMainScene ? m_pMainScene->GetCamera() : nullptr;
    if (camera)
        camera->Apply(m_pd3dDevice);
    // The skybox follows the main scene's camera in all modes, and is given null when there is
    // none.
    if (m_pSkyboxScene)
        m_pSkyboxScene->SetCamera(camera);
    return camera;
}

// Tests the member directly and does not go through GetCameraSelector, so asking for the airplane
// does not create a selector.
MainAirplane* CAerolumeAircraftApp::GetFilmedAirplane()
{
    return m_pCameraDirector ? m_pCameraDirector->GetAirplane() : nullptr;
}

// Puts a plane through the propeller disc's position and tests which side the camera is on.
// Anything needed but not found gives false, as does a camera exactly on the plane.
bool CAerolumeAircraftApp::IsCameraInFrontOfScrewPlane(MainAirplane* airplane, Camera* camera, Scene* scene)
{
    if (!airplane || !camera || !scene || !airplane->GetObject())
        return false;
    const std::string& name = airplane->GetObject()->GetName();
    // Matching eight characters also guarantees that the name is long enough for substr(6, 3)
    // below, which would throw if it started past the end.
    if (name.compare(0, 8, "Dummy_SC") != 0)
        return false;
    // "Dummy_SC1_01" -> "SC1_screw01_03i", the object that marks the propeller disc.
    GeomObject* screw = scene->FindGeomObject(name.substr(6, 3) + "_screw01_03i");
    if (!screw)
        return false;
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &screw->GetWorldMatrix()))
        return false;
    // The first column of the inverse is the world-space normal of the disc's local x axis,
    // correct under scaling too; negated, it points to the local -x side. Its length does not
    // matter, since only the sign is used. For an unrotated disc at x = 100 the normal is (-1, 0,
    // 0) and d is 100: a camera at x = 50 gives 50, which is true, and one at x = 150 gives -50,
    // which is false.
    const D3DXVECTOR3 normal(-inverse._11, -inverse._21, -inverse._31);
    const float* o = screw->GetPosition();
    const D3DXVECTOR3 origin(o[0], o[1], o[2]);
    D3DXPLANE plane;
    D3DXPlaneFromPointNormal(&plane, &origin, &normal);
    const float* p = camera->GetPosition();
    return plane.a * p[0] + plane.b * p[1] + plane.c * p[2] + plane.d > 0.0f;
}
