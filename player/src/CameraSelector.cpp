/*
 * Runs the shot clock on a single timer. Update keeps returning the current shot's camera until
 * the timer reaches switchTime, then cuts to the cockpit camera or to NextShot and restarts the
 * timer. GetBrightness derives the fades from the same timer and switchTime, and SetCockpitCamera
 * only pulls switchTime closer, leaving the change itself to the next cut in Update.
 */
#include "CameraSelector.h"

#include "AirplaneRoundControlledCamera.h"
#include "MainAirplane.h"
#include "StaticControlledCamera.h"

#include <Engine/Camera.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

CameraSelector::CameraSelector() = default;

CameraSelector::~CameraSelector() = default;

Camera* CameraSelector::Update()
{
    const float now = float(timer.GetTime());
    if (now < switchTime) {
        switched = false;
        return currentShot.camera;
    }

    // The cut. The camera going off screen stops where it is.
    switched = true;
    if (currentShot.camera && currentShot.camera->IsAnimationStarted(true))
        currentShot.camera->SetAnimationSpeed(0.0001f);
    ++switchCount;
    // From zero, the new shot's duration can serve directly as switchTime.
    timer.SetTime(0.0f);
    for (MainAirplane* a : followedAirplanes)
        a->SetPilotVisible(true);

    if (cockpitCamera) {
        // Into the filmed airplane's cockpit, until the user leaves it.
        if (airplane) {
            cockpitCamera->SetReferenceCamera(airplane->GetCockpitCamera());
            AirplaneRoundControlledCamera::Instance()->SetAirplane(airplane);
            airplane->SetPilotVisible(false);
        }
        cockpitCamera->ResetAngles();
        cockpitShot.camera = cockpitCamera;
        currentShot = cockpitShot;
        switchTime = currentShot.duration;
        return cockpitCamera;
    }

    currentShot = NextShot();
    switchTime = currentShot.duration;

    // The camera's key frames play over exactly the shot.
    if (Camera* camera = currentShot.camera; camera && camera->HasKeyFrameAnimation()) {
        const int32_t from = camera->GetAnimTimeStart();
        const int32_t to = camera->GetAnimTimeEnd();
        // Keys from 0 to 10000 over a 5 second shot give 10000 / 5 * 0.001 = speed 2. Equal times
        // have no span to play.
        if (from != to) {
            // A pack may give any 32-bit times: the span is taken in 64 bits.
            const float speed = float(int64_t(to) - int64_t(from)) / currentShot.duration * 0.001f;
            camera->StartAnimation(0.0f, uint32_t(from), uint32_t(to), speed, -1, true, false);
        }
    }
    return currentShot.camera;
}

float CameraSelector::GetBrightness()
{
    const float t = float(timer.GetTime());
    const float b = blackTime;
    const float s = switchTime;
    float x = 1.0f;
    if (t <= b)
        x = t / b;
    else if (t > s - b)
        x = (s - t) / b;
    x = std::clamp(x, 0.0f, 1.0f);
    // Half a sine wave eases the linear x: 0 stays 0, 0.25 gives about 0.15, 0.5 gives 0.5.
    return (std::sin(x * 3.1415927f - 3.1415927f / 2.0f) + 1.0f) * 0.5f;
}

void CameraSelector::SetCockpitCamera(StaticControlledCamera* camera)
{
    cockpitCamera = camera;
    const float now = float(timer.GetTime());
    // With a black time of 1, a request at 4 cuts at 5, so the fade-out starts at once from full
    // brightness. A request at 0.3 cuts at 2, letting the running fade-in finish first. A cut
    // already due within the black time stays put.
    if (switchTime > now + blackTime)
        switchTime = now < blackTime ? 2.0f * blackTime : now + blackTime;
}
