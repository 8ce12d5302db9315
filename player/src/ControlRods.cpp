// The cockpit control rods, aimed every frame from their start dummy toward
// their end dummy.
#include "ControlRods.h"

#include "AerolumeAircraftApp.h"

#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Object.h>
#include <Engine/Scene.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;

// Rod suffix, start dummy suffix and end dummy suffix of one airplane's rods.
struct RodNames {
    const char* rod;
    const char* start;
    const char* end;
};

// Prefix and suffix join into the object names, the dummies with "Dummy_" in front: for SC1 the
// first row aims SC1_rod_el_right03 from Dummy_SC1_rod_el_right_up03 to
// Dummy_SC1_rod_el_right_dwn03. The numbers of a rod and its dummies need not match.
constexpr RodNames kRods[] = {
    { "_rod_el_right03", "_rod_el_right_up03", "_rod_el_right_dwn03" },
    { "_rod_el_right01", "_rod_el_right_up02", "_rod_el_right_up01" },
    { "_rod_el_right02", "_rod_el_right_dwn02", "_rod_el_right_dwn01" },
    { "_rod_el_left03", "_rod_el_left_up03", "_rod_el_left_dwn03" },
    { "_rod_el_left01", "_rod_el_left_up02", "_rod_el_left_up01" },
    { "_rod_el_left02", "_rod_el_left_dwn02", "_rod_el_left_dwn01" },
    { "_rod_elev_down01", "_rod_ev_left_dwn02", "_rod_ev_left_dwn01" },
    { "_rod_elev_up01", "_rod_ev_left_up02", "_rod_ev_left_up01" },
    { "_rod_elev_down02", "_rod_ev_right_dwn02", "_rod_ev_right_dwn01" },
    { "_rod_elev_up02", "_rod_ev_right_up02", "_rod_ev_right_up01" },
    { "_rod_rudd01", "_rod_rud_right02", "_rod_rud_right01" },
    { "_rod_rudd02", "_rod_rud_left02", "_rod_rud_left01" },
};

D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

// A zero vector comes back as zero, which Aim relies on to notice that it has no direction.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

} // namespace

// A name that is not found is only logged; Aim then returns false for that rod on every call.
AirplaneRodInfo::AirplaneRodInfo(
    Scene* scene, const std::string& startName, const std::string& endName, const std::string& rodName)
{
    if (scene) {
        start = scene->FindObject(startName, OBJECT_TYPE_PLAIN);
        end = scene->FindObject(endName, OBJECT_TYPE_PLAIN);
        rod = scene->FindGeomObject(rodName);
    }
    const std::pair<bool, const std::string*> found[]
        = { { start != nullptr, &startName }, { end != nullptr, &endName }, { rod != nullptr, &rodName } };
    for (const auto& [present, name] : found)
        if (!present)
            LogMessage(&g_Log, "Error at AirplaneRodInfo::AirplaneRodInfo no object %s\n", name->c_str());
    D3DXMatrixIdentity(&restRotation);
    if (rod) {
        // Taken once, so each aim starts from the rest pose and turns do not pile up over the
        // frames. The translation is cleared because Aim puts the rod at the start dummy.
        restRotation = rod->GetLocalMatrix();
        restRotation._41 = restRotation._42 = restRotation._43 = 0.0f;
    }
}

// Builds a frame around the line between the dummies and replaces the rod's local matrix with it.
// Returns true only when the matrix was set.
bool AirplaneRodInfo::Aim()
{
    if (!start || !end || !rod)
        return false;
    const D3DXVECTOR3 from = PositionOf(start);
    const D3DXVECTOR3 u = Normalized(PositionOf(end) - from);
    // s is u turned a quarter turn about z with its height dropped, so it is horizontal. For u =
    // (0.6, 0, 0.8), s is (0, 1, 0) and w below becomes (-0.8, 0, 0.6).
    const D3DXVECTOR3 s = Normalized(D3DXVECTOR3(-u.y, u.x, 0.0f));
    // Coinciding dummies or a rod straight up give no frame to aim by: the
    // rod keeps its last matrix.
    if (D3DXVec3LengthSq(&s) == 0.0f)
        return false;
    D3DXVECTOR3 w;
    D3DXVec3Cross(&w, &u, &s);
    w = Normalized(w);
    // The axes stand in the columns, so the inverse has them in its rows and takes x to s, y to u
    // and z to w.
    const D3DXMATRIX basis(s.x, u.x, w.x, 0.0f, s.y, u.y, w.y, 0.0f, s.z, u.z, w.z, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    D3DXMATRIX inverse, turn, translation;
    if (!D3DXMatrixInverse(&inverse, nullptr, &basis))
        return false;
    D3DXMatrixRotationZ(&turn, -kPi / 2);
    D3DXMatrixTranslation(&translation, from.x, from.y, from.z);
    // Row vectors apply the leftmost matrix first. The turn takes x to -y and the inverse takes y
    // to u, so after the rest rotation the -x axis points at the end dummy. Translation comes last
    // so that it is not rotated; the dummy's position must therefore be in the space of the rod's
    // parent.
    rod->SetLocalMatrix(restRotation * turn * inverse * translation);
    return true;
}

void CAerolumeAircraftApp::InitControlRods()
{
    for (const char* prefix : { "SC1", "SC2", "SC3" })
        AddControlRods(prefix);
}

void CAerolumeAircraftApp::AddControlRods(const std::string& prefix)
{
    // Appends 12 entries per prefix, including those whose objects were not found; a second call
    // with the same prefix would add them again.
    for (const RodNames& names : kRods)
        m_ControlRods.emplace_back(
            m_pAirplanesScene, "Dummy_" + prefix + names.start, "Dummy_" + prefix + names.end, prefix + names.rod);
}

void CAerolumeAircraftApp::UpdateControlRods()
{
    UpdateControlRods(m_pAirplanesScene, m_ControlRods);
}

void CAerolumeAircraftApp::UpdateControlRods(Scene* scene, std::vector<AirplaneRodInfo>& rods)
{
    if (!scene)
        return;
    // Comes before the aiming because the rods' world matrices are later built on those of their
    // parents.
    scene->GetRoot()->Update();
    // Only the aimed rods moved since that walk: their own subtrees are
    // walked again, not the whole scene (a pack of 65,536 objects took 3 ms
    // a walk). A rod below another aimed rod is walked with that one, so
    // that no object is walked twice.
    std::vector<Object*> aimed;
    // A rod that was not aimed kept its matrix, so it needs no second walk.
    for (AirplaneRodInfo& rod : rods)
        if (rod.Aim())
            aimed.push_back(rod.rod);
    // Sorting puts equal pointers side by side for unique, and the binary search in isAimed needs
    // the order too.
    std::sort(aimed.begin(), aimed.end());
    aimed.erase(std::unique(aimed.begin(), aimed.end()), aimed.end());
    const auto isAimed = [&aimed](const Object* object) {
        return std::binary_search(aimed.begin(), aimed.end(), object, std::less<const Object*>());
    };
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (Object* rod : aimed) {
        bool below = false;
        // Starts at the parent, so a rod does not find itself, and stops at the first aimed
        // ancestor, however many plain objects lie between.
        for (const Object* up = rod->GetParent(); up && !below; up = up->GetParent())
            below = isAimed(up);
        if (below)
            continue;
        const Object* parent = rod->GetParent();
        rod->UpdateWorldMatrix(parent ? parent->GetWorldMatrix() : identity);
        rod->Update();
    }
}
