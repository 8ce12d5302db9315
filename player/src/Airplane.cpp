#include "Airplane.h"

// Placeholder bodies; the flight model replaces them.

Airplane::Airplane(const std::string& name_, Object* object_, AirplaneManager* manager_)
    : localTimer(1.0f, 0.0f, GetGlobalTimer())
    , object(object_)
    , manager(manager_)
    , name(name_)
{
}

Airplane::~Airplane() = default;
void Airplane::Update(float, Scene*) { }
void Airplane::DebugDraw() { }
void Airplane::StartFlight() { }
void Airplane::BuildEntryRoute() { }
void Airplane::FollowRouteOf(Airplane*, const D3DXVECTOR3&) { }
void Airplane::SetVisible(bool value) { visible = value; }
void Airplane::AddFollower(Airplane*) { }
void Airplane::UpdateRoll(float) { }
float Airplane::RollNoise(float) { return 0.0f; }
void Airplane::UpdateTransform() { }
void Airplane::SetMaxRoll(float) { }
void Airplane::SetRollChangeSpeed(float) { }
float Airplane::GetRemainingDistance() { return 0.0f; }
