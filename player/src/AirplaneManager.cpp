#include "AirplaneManager.h"

#include "MainAirplane.h"

// Placeholder bodies; the airplane manager replaces them.

AirplaneManager::AirplaneManager()
    : localTimer(1.0f, 0.0f, GetGlobalTimer())
{
}

AirplaneManager::~AirplaneManager() = default;

MainAirplane* AirplaneManager::AddMainAirplane(const std::string& name, Object* object)
{
    if (!object)
        return nullptr;
    auto* airplane = new MainAirplane(name, object, this);
    mainAirplanes.push_back(airplane);
    airplanes.push_back(airplane);
    return airplane;
}

Airplane* AirplaneManager::AddDirigible(const std::string&, Object*) { return nullptr; }
Airplane* AirplaneManager::AddFighter(const std::string&, Object*) { return nullptr; }
Airplane* AirplaneManager::AddBomber(const std::string&, Object*) { return nullptr; }
void AirplaneManager::AddMainControlPosition(Scene*, const std::string&) { }
void AirplaneManager::AddSecondaryControlPosition(Scene*, const std::string&) { }
Object* AirplaneManager::GetWaypoint(Airplane*, unsigned&) { return nullptr; }
void AirplaneManager::GenerateWaypoints(unsigned) { }
Object* AirplaneManager::PickControlPosition(const std::vector<Object*>&, Object*) { return nullptr; }
void AirplaneManager::AssignMainFlightLevels() { }
void AirplaneManager::SetNumBackgroundLevels(int) { }
void AirplaneManager::Update(Scene*) { }
Airplane* AirplaneManager::FindAirplane(const std::string&) const { return nullptr; }
void AirplaneManager::SetTurnRadius(float radius) { turnRadius = radius; }
void AirplaneManager::SetChangeAltitudeInterval(float) { }
void AirplaneManager::DebugDraw() { }
void AirplaneManager::DrawArea() { }
