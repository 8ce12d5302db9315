/*
 * Creates and owns the airplanes and drives them once per Update. Main airplanes draw their
 * landmarks from one numbered waypoint sequence, which grows when a number beyond its end is asked
 * for and is trimmed at the front once all of them have moved on. Background airplanes borrow a
 * flight level when a launch is requested and give it back when their flight ends. The setters
 * that loop over the main airplanes reach just those added so far, so airplanes must be added
 * first.
 */
#include "AirplaneManager.h"

#include "FlightRandom.h"
#include "MainAirplane.h"

#include <Engine/DebugInfo.h>
#include <Engine/Log.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

} // namespace

AirplaneManager::AirplaneManager()
    : localTimer(1.0f, 0.0f, GetGlobalTimer())
{
}

AirplaneManager::~AirplaneManager()
{
    // This list holds both main and background airplanes, while the other two lists repeat its
    // pointers, so deleting from here frees each airplane once.
    for (Airplane* airplane : airplanes)
        delete airplane;
}

// Returns null without an object, so callers must check the result. The airplane joins both lists:
// one drives its updates, the other owns it.
MainAirplane* AirplaneManager::AddMainAirplane(const std::string& name, Object* object)
{
    if (!object) {
        LogMessage(&g_Log, "Error failed to add main airplane.\n");
        return nullptr;
    }
    auto* airplane = new MainAirplane(name, object, this);
    mainAirplanes.push_back(airplane);
    airplanes.push_back(airplane);
    return airplane;
}

Airplane* AirplaneManager::AddBackgroundAirplane(const std::string& name, Object* object, const char* failure)
{
    if (!object) {
        // The text goes through "%s" so that a percent sign in it would not be read as a format.
        LogMessage(&g_Log, "%s", failure);
        return nullptr;
    }
    auto* airplane = new Airplane(name, object, this);
    backgroundAirplanes.push_back(airplane);
    airplanes.push_back(airplane);
    return airplane;
}

Airplane* AirplaneManager::AddDirigible(const std::string& name, Object* object)
{
    return AddBackgroundAirplane(name, object, "Error failed to add dirigible.\n");
}

Airplane* AirplaneManager::AddFighter(const std::string& name, Object* object)
{
    return AddBackgroundAirplane(name, object, "Error failed to add fighter.\n");
}

Airplane* AirplaneManager::AddBomber(const std::string& name, Object* object)
{
    return AddBackgroundAirplane(name, object, "Error failed to add bomber.\n");
}

// A null scene is reported like a missing name. The raw pointer is kept and its position read
// later, so the object must outlive its use here; adding a name twice doubles its chance of being
// picked.
void AirplaneManager::AddMainControlPosition(Scene* scene, const std::string& name)
{
    Object* object = scene ? scene->FindObject(name, OBJECT_TYPE_PLAIN) : nullptr;
    if (object)
        mainControlPositions.push_back(object);
    else
        LogMessage(&g_Log, "Error at function AirplaneManager::AddMainControlPosition no object with name %s.\n",
            name.c_str());
}

void AirplaneManager::AddSecondaryControlPosition(Scene* scene, const std::string& name)
{
    Object* object = scene ? scene->FindObject(name, OBJECT_TYPE_PLAIN) : nullptr;
    if (object)
        secondaryControlPositions.push_back(object);
    else
        LogMessage(&g_Log, "Error at function AirplaneManager::AddSecondaryControlPosition no object with name %s.\n",
            name.c_str());
}

// Extends the shared sequence as far as needed. If the last number is 4 and 6 is wanted, two
// waypoints are generated, number 6 is returned and the caller's number becomes 7. On a null
// result the number is left unchanged.
Object* AirplaneManager::GetWaypoint(Airplane*, unsigned& number)
{
    const unsigned wanted = number;
    if (waypoints.empty())
        GenerateWaypoints(1);
    if (waypoints.empty())
        return nullptr;
    const unsigned last = waypoints.back().number;
    if (wanted == last) {
        number = wanted + 1;
        return waypoints.back().controlPosition;
    }
    if (last < wanted)
        GenerateWaypoints(wanted - last);
    // Searched from the back, since the wanted waypoint is usually among the newest. A number
    // already trimmed from the front is not found.
    for (auto it = waypoints.rbegin(); it != waypoints.rend(); ++it)
        if (it->number == wanted) {
            number = wanted + 1;
            return it->controlPosition;
        }
    return nullptr;
}

// Chains waypoints so that each is chosen relative to the one before it, tossing a coin between
// the two landmark lists. It stops early only when there is no previous landmark and both lists
// are empty.
void AirplaneManager::GenerateWaypoints(unsigned count)
{
    Object* last = waypoints.empty() ? nullptr : waypoints.back().controlPosition;
    for (unsigned i = 0; i < count; ++i) {
        const bool fromMain = RandomFraction() > 0.5f;
        const std::vector<Object*>& list = fromMain ? mainControlPositions : secondaryControlPositions;
        Object* next = PickControlPosition(list, last);
        // Nothing far enough away: stay with the previous landmark; without
        // one, try the other list.
        if (!next)
            next = last ? last : PickControlPosition(fromMain ? secondaryControlPositions : mainControlPositions, last);
        if (!next)
            break;
        last = next;
        waypoints.push_back({ last, waypoints.empty() ? 0u : waypoints.back().number + 1 });
    }

    // Forget the waypoints every main airplane has passed.
    if (mainAirplanes.empty())
        return;
    unsigned smallest = std::numeric_limits<unsigned>::max();
    for (MainAirplane* airplane : mainAirplanes)
        smallest = std::min(smallest, airplane->GetWaypointNumber());
    // If every airplane reports the largest unsigned value, nothing is trimmed; otherwise that
    // value would empty the whole sequence.
    if (smallest == std::numeric_limits<unsigned>::max())
        return;
    // The comparison is strict because the slowest airplane may still ask for its own number: with
    // airplanes at 3, 5 and 4, waypoints 0 to 2 go and 3 stays.
    while (!waypoints.empty() && waypoints.front().number < smallest)
        waypoints.pop_front();
}

Object* AirplaneManager::PickControlPosition(const std::vector<Object*>& list, Object* previous)
{
    std::vector<Object*> candidates;
    if (previous) {
        const D3DXVECTOR3 from = PositionOf(previous);
        for (Object* object : list) {
            if (object == previous)
                continue;
            const D3DXVECTOR3 d = PositionOf(object) - from;
            // The next landmark must leave room to turn: at the default radius of 700 it has to be
            // more than 2800 units away.
            if (D3DXVec3Length(&d) > 4.0f * turnRadius)
                candidates.push_back(object);
        }
    } else {
        candidates = list;
    }
    if (candidates.empty())
        return nullptr;
    return candidates[size_t(rand()) % candidates.size()];
}

void AirplaneManager::AssignMainFlightLevels()
{
    // A shuffled run of 0 to n-1 gives each main airplane a level of its own, for example 2, 0, 1
    // for three.
    std::vector<int> levels(mainAirplanes.size());
    std::iota(levels.begin(), levels.end(), 0);
    ShuffleWithRand(levels);
    for (size_t i = 0; i < mainAirplanes.size(); ++i)
        mainAirplanes[i]->InitFlightLevel(levels[i]);
}

void AirplaneManager::SetNumBackgroundLevels(int count)
{
    if (count < 0)
        return;
    // Growing keeps the state of existing levels and adds free ones; shrinking drops the highest,
    // even if in use.
    freeBackgroundLevels.resize(size_t(count), true);
}

void AirplaneManager::Update(Scene* scene)
{
    const float dt = float(localTimer.GetFrameDelta());
    for (MainAirplane* airplane : mainAirplanes)
        airplane->Update(dt, scene);

    for (Airplane* airplane : backgroundAirplanes) {
        airplane->Update(dt, scene);
        const int level = airplane->GetFlightLevel();
        // Levels are returned before the launch below, so one freed in this frame can be reused at
        // once. Escorts launched by their leader hold no level from here.
        if (!airplane->IsFlying() && level != -1) {
            // A level beyond a list shrunk meanwhile is no longer handed out.
            if (level >= 0 && size_t(level) < freeBackgroundLevels.size())
                freeBackgroundLevels[size_t(level)] = true;
            airplane->SetFlightLevel(-1);
        }
    }

    // The launch loop serves airplanes in list order, so shuffling varies who gets the lowest
    // levels, or any level when they run short.
    ShuffleWithRand(backgroundAirplanes);

    if (!launchRequest)
        return;
    for (Airplane* airplane : backgroundAirplanes) {
        // Escorts are skipped because their leader's StartFlight launches them.
        if (airplane->IsFlying() || airplane->GetLeader())
            continue;
        const auto free = std::find(freeBackgroundLevels.begin(), freeBackgroundLevels.end(), true);
        if (free == freeBackgroundLevels.end())
            continue;
        const int level = int(free - freeBackgroundLevels.begin());
        airplane->SetFlightLevel(level);
        // StartFlight builds its route at this altitude, so it must be set first. Level 2 with
        // spacing 50 and base height 400 gives 500.
        airplane->SetAltitude(float(level) * backgroundLevelSpacing + backgroundBaseHeight);
        airplane->StartFlight();
        freeBackgroundLevels[size_t(level)] = false;
    }
    // Airplanes that found no free level are not queued; they wait for the next request.
    launchRequest = false;
}

// When names repeat, the airplane added first wins.
Airplane* AirplaneManager::FindAirplane(const std::string& name) const
{
    for (Airplane* airplane : airplanes)
        if (airplane->GetName() == name)
            return airplane;
    return nullptr;
}

void AirplaneManager::SetTurnRadius(float radius)
{
    // Kept here as well, because PickControlPosition derives its minimum landmark distance from
    // it.
    turnRadius = radius;
    for (MainAirplane* airplane : mainAirplanes)
        airplane->SetTurnRadius(radius);
}

void AirplaneManager::SetChangeAltitudeInterval(float seconds)
{
    for (MainAirplane* airplane : mainAirplanes)
        airplane->SetChangeAltitudeInterval(seconds);
}

void AirplaneManager::DebugDraw()
{
    DrawArea();
    for (Airplane* airplane : airplanes)
        airplane->DebugDraw();
    CDebugInfo* debug = CDebugInfo::GetInstance();
    // Writing i + 1 < size avoids the wrap-around that size - 1 would give for an empty list.
    for (size_t i = 0; i + 1 < mainAirplanes.size(); ++i)
        debug->AddLine(mainAirplanes[i]->GetPosition(), mainAirplanes[i + 1]->GetPosition(), 1.0f, 0.0f, 0.0f, 0.0f);
}

void AirplaneManager::DrawArea()
{
    const D3DXVECTOR3 h = areaDimension * 0.5f;
    const D3DXVECTOR3& c = areaPosition;
    // The three low bits of i choose the side on x, y and z: corner 5 lies at +x, -y, +z. Starting
    // an edge only where its bit is clear draws it once instead of twice.
    auto corner = [&](int i) {
        return D3DXVECTOR3(c.x + (i & 1 ? h.x : -h.x), c.y + (i & 2 ? h.y : -h.y), c.z + (i & 4 ? h.z : -h.z));
    };
    CDebugInfo* debug = CDebugInfo::GetInstance();
    // The twelve edges join corners that differ in one axis bit.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                debug->AddLine(corner(i), corner(i | bit), 255.0f, 255.0f, 255.0f, 255.0f);
}
