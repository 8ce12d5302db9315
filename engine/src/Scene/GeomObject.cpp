/*
 * Draws, animates, measures, picks and copies scene objects, each a list of meshes placed by one
 * world matrix. An object comes from a pack message or as a copy of another; copies clone the
 * meshes but share the frame tables. UpdateAnimation looks up the pair of frames for the current
 * time and blends them into the meshes, and RenderMesh later draws one mesh with the object's
 * render states and lights. Device state goes through one shared manager and is put back after
 * each draw. Clone measures a whole subtree against the scene's limits before it makes anything.
 */
#include <Engine/Camera.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/FrustumClipping.h>
#include <Engine/GeomObject.h>
#include <Engine/Octree.h>
#include <Engine/Light.h>
#include <Engine/Log.h>
#include <Engine/Material.h>
#include <Engine/MathUtils.h>
#include <Engine/Scene.h>
#include <Engine/TexMap.h>

#include "ScenePackIO.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>

// Set by RenderMesh and left set after the draw; the destructor clears it if it names the object
// going away.
GeomObject* GeomObject::s_CurrentRenderObject = nullptr;
float GeomObject::s_DebugAxisLength = 30.0f;

namespace {

constexpr float kFltMax = 3.4028235e38f;

// What a copy of a material holds of its own: the material, its names, its
// maps' frame tables and names (as long as a pack gave them) and its
// variables.
size_t MaterialCopyBytes(const Material& material)
{
    size_t bytes = sizeof(Material) + material.GetName().size() + material.GetEffectName().size();
    for (int id = 0; id < kMapSlotCount; ++id)
        if (const Map* map = material.GetMap(id))
            bytes += map->GetFrameCount() * sizeof(IDirect3DBaseTexture9*) + map->GetName().size();
    // Each variable is charged its entry, the length of its name and four pointers more. The sum
    // is an estimate for Clone's limit, not a heap size.
    for (const auto& variable : material.GetIntVariables())
        bytes += sizeof(variable) + 4 * sizeof(void*) + variable.first.size();
    return bytes;
}

// Render states take a DWORD, so a float has to go in bit by bit: 1.0 becomes 0x3F800000. A plain
// cast would turn a bias of 0.5 into 0.
DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// A table that gives its frames' software meshes back when the last object
// holding it goes.
std::shared_ptr<GeomObject::MeshFrameTable> MakeMeshFrameTable(GeomObject::MeshFrameTable frames)
{
    // The table must arrive with one reference counted for each mesh in it, because the deleter
    // releases each once.
    return std::shared_ptr<GeomObject::MeshFrameTable>(
        new GeomObject::MeshFrameTable(std::move(frames)), [](GeomObject::MeshFrameTable* table) {
            for (GeomObject::MeshFrame& f : *table)
                for (SoftwareMesh* soft : f.meshes)
                    soft->Release();
            delete table;
        });
}

} // namespace

// The bounds start inside out, so the first mesh measured replaces both corners. An object without
// meshes keeps them so.
GeomObject::GeomObject(const std::string& objectName)
    : Object(objectName)
    , localBoundsMin(kFltMax, kFltMax, kFltMax)
    , localBoundsMax(-kFltMax, -kFltMax, -kFltMax)
{
}

// The first frame gives the meshes that are drawn. With more than one frame, each of them, the
// first included, also gives software meshes to blend from, and frame times turn from milliseconds
// into seconds.
GeomObject::GeomObject(const ScenePack::GeomObject& message, Scene* scene)
    : Object(message.object())
    , localBoundsMin(kFltMax, kFltMax, kFltMax)
    , localBoundsMax(-kFltMax, -kFltMax, -kFltMax)
{
    const int F = message.meshframe_size();
    MeshFrameTable frames;
    std::vector<float> times;
    if (F > 1) {
        frames.resize(size_t(F));
        times.reserve(size_t(F));
    }
    for (int c = 0; c < F; ++c) {
        const ScenePack::MeshFrame& frame = message.meshframe(c);
        const float tc = float(frame.time()) * 0.001f;
        if (c == 0) {
            for (Mesh* mesh : meshes)
                mesh->Release();
            meshes.clear();
            for (int i = 0; i < frame.mesh_size(); ++i) {
                // A mesh whose data do not hold together is left out (its
                // constructor logged why); the object keeps the others.
                Mesh* mesh = new Mesh(frame.mesh(i), scene, this, unsigned(meshes.size()), F == 1);
                // Nothing holds a reference yet, so a plain delete is right here. The index passed
                // above is the length of the list, so a mesh left out makes no gap in the numbers.
                if (!mesh->IsValid()) {
                    delete mesh;
                    continue;
                }
                mesh->AddRef();
                meshes.push_back(mesh);
            }
        }
        if (F > 1) {
            times.push_back(tc);
            MeshFrame& entry = frames[size_t(c)];
            entry.time = tc;
            const int count = frame.mesh_size() & 0xFFFF;
            for (int i = 0; i < count; ++i) {
                std::string why;
                // A mesh that fails the check still gets an empty entry, so the ones after it keep
                // their index within the frame.
                SoftwareMesh* soft
                    = Mesh::CheckMessage(frame.mesh(i), &why) ? new SoftwareMesh(frame.mesh(i)) : new SoftwareMesh();
                soft->AddRef();
                entry.meshes.push_back(soft);
            }
        }
    }
    // The frames in time order, for the lookup of every update.
    auto earlier = [](const MeshFrame& a, const MeshFrame& b) { return a.time < b.time; };
    if (!std::is_sorted(frames.begin(), frames.end(), earlier)) {
        LogMessage(&g_Log, "ERROR: object \"%s\" gives its mesh frames out of time order: they play in time order\n",
            ShownObjectName(name).c_str());
        // Stable, so frames with equal times keep the pack's order. The separate list of times is
        // then written again, since LookupFrame's index into it is used on the frames too.
        std::stable_sort(frames.begin(), frames.end(), earlier);
        for (size_t i = 0; i < frames.size(); ++i)
            times[i] = frames[i].time;
    }
    // An object with one frame gets no table and no times, which is how the animation methods know
    // that there is nothing to play.
    if (!frames.empty())
        meshFrames = MakeMeshFrameTable(std::move(frames));
    if (!times.empty())
        meshAnimation.frameTimes = std::make_shared<const std::vector<float>>(std::move(times));
    ComputeLocalBounds();
}

// Clones the meshes and shares the frame table and frame times, which can be large. The render
// queue parts, the octree entry and the render time entity are not taken over, as they belong to
// the source.
GeomObject::GeomObject(const GeomObject& s, const std::string& newName)
    : Object(s, newName)
    , CObjectInformation(s)
    , RenderQueueObject()
    , excludedLights(s.excludedLights)
    , hasExcludedLights(s.hasExcludedLights)
    , meshFrames(s.meshFrames)
    , visible(s.visible)
    , ambientOverride(s.ambientOverride)
    , hasAmbientOverride(s.hasAmbientOverride)
    , zWrite(s.zWrite)
    , depthBiasOverride(s.depthBiasOverride)
    , hasDepthBiasOverride(s.hasDepthBiasOverride)
    , cullMode(s.cullMode)
    , srcBlendOverride(s.srcBlendOverride)
    , hasSrcBlendOverride(s.hasSrcBlendOverride)
    , destBlendOverride(s.destBlendOverride)
    , hasDestBlendOverride(s.hasDestBlendOverride)
    , fogColorOverride(s.fogColorOverride)
    , hasFogColorOverride(s.hasFogColorOverride)
    , alphaTestOverride(s.alphaTestOverride)
    , hasAlphaTestOverride(s.hasAlphaTestOverride)
    , alphaBlendOverride(s.alphaBlendOverride)
    , hasAlphaBlendOverride(s.hasAlphaBlendOverride)
    , fogEnableOverride(s.fogEnableOverride)
    , hasFogEnableOverride(s.hasFogEnableOverride)
    , previousMeshKeyTime(s.previousMeshKeyTime)
    , meshTimeEvents(s.meshTimeEvents)
    , debugFlags(s.debugFlags)
    , occluderTest(s.occluderTest)
    , occlusionCulling(s.occlusionCulling)
    , occluded(s.occluded)
    , localBoundsMin(s.localBoundsMin)
    , localBoundsMax(s.localBoundsMax)
    , lightCulling(s.lightCulling)
    , fogDensityOverride(s.fogDensityOverride)
    , hasFogDensityOverride(s.hasFogDensityOverride)
    , renderStateOverrides(s.renderStateOverrides)
{
    // The timer is copied with its settings, so a copy of a playing object goes on from the same
    // moment.
    meshAnimation.length = s.meshAnimation.length;
    meshAnimation.start = s.meshAnimation.start;
    meshAnimation.loops = s.meshAnimation.loops;
    meshAnimation.playing = s.meshAnimation.playing;
    meshAnimation.rewindWhenFinished = s.meshAnimation.rewindWhenFinished;
    meshAnimation.timer = s.meshAnimation.timer;
    meshAnimation.frameTimes = s.meshAnimation.frameTimes;
    isCopy = true;
    for (Mesh* source : s.meshes) {
        Mesh* clone = source->Clone();
        // The clone comes from the other object, so it has to be told its new owner and its index
        // there.
        clone->SetOwner(this, unsigned(meshes.size()));
        clone->AddRef();
        meshes.push_back(clone);
    }
}

GeomObject::~GeomObject()
{
    if (s_CurrentRenderObject == this)
        s_CurrentRenderObject = nullptr;
    for (Mesh* mesh : meshes)
        mesh->Release();
}

// Gives an empty list when there is none, so callers can ask for its size without a null test.
const std::vector<float>& GeomObject::MeshAnimation::FrameTimes() const
{
    static const std::vector<float> none;
    return frameTimes ? *frameTimes : none;
}

// Counts what a copy holds for itself. Shared frame tables are left out, and Clone adds the
// materials on its own, as several meshes can use one.
size_t GeomObject::GetCopyBytes() const
{
    size_t bytes = sizeof(GeomObject);
    for (const Mesh* mesh : meshes)
        bytes += mesh->GetCopyBytes();
    return bytes;
}

// Measures with the identity, so the box is in the object's own space. It only ever grows the box:
// the corners must be inside out before a fresh measurement.
void GeomObject::ComputeLocalBounds()
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (Mesh* mesh : meshes) {
        const D3DXVECTOR3 mn = mesh->GetBoundingBoxMin(identity), mx = mesh->GetBoundingBoxMax(identity);
        D3DXVec3Minimize(&localBoundsMin, &localBoundsMin, &mn);
        D3DXVec3Maximize(&localBoundsMax, &localBoundsMax, &mx);
    }
}

bool GeomObject::IsTransparent() const
{
    // The first mesh speaks for the whole object; the materials of the others are not asked.
    return !meshes.empty() && meshes[0]->GetMaterial() && meshes[0]->GetMaterial()->HasAlphaMap();
}

void GeomObject::LeaveStaticSet()
{
    Object::LeaveStaticSet();
    if (octreeEntry)
        octreeEntry->RemoveStaticObject(this);
}

unsigned GeomObject::GetVertexCount() const
{
    unsigned n = 0;
    for (Mesh* m : meshes)
        n += m->GetVertexCount32();
    return n;
}

unsigned GeomObject::GetFaceCount() const
{
    unsigned n = 0;
    for (Mesh* m : meshes)
        n += m->GetFaceCount();
    return n;
}

// Makes the parts up to the index when first asked. Each is held by pointer, so earlier ones keep
// their address as the list grows. The index must not be negative.
RenderQueueObjectPart* GeomObject::GetPart(int index)
{
    while (size_t(index) >= parts.size())
        parts.push_back(std::make_shared<GeomObjectPart>(this, int(parts.size())));
    return parts[size_t(index)].get();
}

void GeomObject::RemoveMesh(Mesh* mesh, Scene* scene)
{
    auto it = std::find(meshes.begin(), meshes.end(), mesh);
    if (it == meshes.end())
        return;
    // The parts name meshes by index: they leave the queue and are made again.
    if (scene && !parts.empty())
        scene->GetRenderQueue().RemoveParts(this);
    meshes.erase(it);
    // Gives back the list's reference, which may destroy the mesh; nothing below uses it.
    mesh->Release();
    blendedMeshFrame = SIZE_MAX; // the meshes after it blend other frames' now
    // Removing mesh 1 of three makes mesh 2 the new mesh 1, and its owner index must follow. The
    // local bounds are not measured again.
    for (size_t i = 0; i < meshes.size(); ++i)
        meshes[i]->SetOwner(this, unsigned(i));
    parts.clear();
    if (scene && !meshes.empty())
        scene->GetRenderQueue().AddParts(this);
}

// A null old material matches the meshes that have none, so this can also fill in missing ones.
void GeomObject::ReplaceMaterial(Material* newMaterial, Material* oldMaterial)
{
    for (Mesh* m : meshes)
        if (m->GetMaterial() == oldMaterial)
            m->SetMaterial(newMaterial);
}

// Changes the material itself, so other meshes and objects that share it change too.
void GeomObject::SetAlphaRef(int value)
{
    for (Mesh* m : meshes)
        if (m->GetMaterial())
            m->GetMaterial()->SetAlphaRef(value);
}

void GeomObject::SetMapFrameRate(unsigned framesPerSecond, int slot)
{
    for (Mesh* m : meshes)
        if (m->GetMaterial())
            m->GetMaterial()->SetMapFrameRate(framesPerSecond, slot);
}

void GeomObject::SetCullMode(int mode)
{
    cullMode = mode;
    for (Mesh* m : meshes)
        m->SetCullModeOverride(mode);
}

void GeomObject::SetDumpRenderInformation(bool on)
{
    for (Mesh* m : meshes)
        m->SetDumpRenderInfo(on);
}

void GeomObject::SetSkinning(bool on)
{
    for (Mesh* m : meshes)
        m->SetHardwareSkinning(on);
}

// An object without meshes answers true.
bool GeomObject::IsSkinning() const
{
    return std::all_of(meshes.begin(), meshes.end(), [](Mesh* m) { return m->UsesHardwareSkinning(); });
}

void GeomObject::BuildBoundingTrees()
{
    for (Mesh* m : meshes)
        m->BuildBoundingTree();
}

void GeomObject::SortFaces(const D3DXVECTOR3& point, bool farthestFirst)
{
    for (Mesh* m : meshes)
        m->SortFaces(point, worldMatrix, farthestFirst);
}

void GeomObject::SetVisible(bool value, bool recursive)
{
    // Objects that are no geometry keep their state, and the callback returns false for them
    // whatever recursive says.
    WalkDown([&](Object* object, size_t) {
        if (object->GetType() != OBJECT_TYPE_GEOMETRY)
            return false;
        static_cast<GeomObject*>(object)->visible = value;
        return recursive;
    });
}

bool GeomObject::IsInFrustum(bool recompute)
{
    // The meshes are given no matrix when asked, so the world transform has to be in the manager
    // first.
    CDeviceStateManager::GetInstance()->SetTransform(D3DTS_WORLD, &worldMatrix);
    bool any = false;
    // The call stands before the or: the other way round, the meshes after the first visible one
    // would not be asked, and recompute would not reach them.
    for (Mesh* m : meshes)
        any = m->IsVisible(recompute) || any;
    return any;
}

void GeomObject::AddExcludedLight(Light* light)
{
    // Kept in address order, so a draw finds the few lights holding a slot
    // in it by halving.
    const auto at = std::lower_bound(excludedLights.begin(), excludedLights.end(), light, std::less<>());
    // Each light is held once. std::less gives pointers to unrelated objects one order, and
    // SelectLights must search with the same one.
    if (at == excludedLights.end() || *at != light)
        excludedLights.insert(at, light);
    hasExcludedLights = true;
}

void GeomObject::AddMeshFrame(uint32_t timeMs, const std::vector<SoftwareMesh*>& softwareMeshes)
{
    // A table shared with copies stays as they know it: this object takes
    // its own.
    if (!meshFrames || meshFrames.use_count() > 1) {
        MeshFrameTable own = meshFrames ? *meshFrames : MeshFrameTable();
        // The copied table points to the same software meshes and will release them once more, so
        // each needs one more reference.
        for (MeshFrame& f : own)
            for (SoftwareMesh* s : f.meshes)
                s->AddRef();
        meshFrames = MakeMeshFrameTable(std::move(own));
    }
    // One reference for the table; the caller keeps its own.
    for (SoftwareMesh* s : softwareMeshes)
        s->AddRef();
    meshFrames->push_back({ float(timeMs) * 0.001f, softwareMeshes });
}

// Times come in milliseconds, and position counts from start: with start 1000, end 3000 and
// position 500 the length is 2 s and the first key time 1.5 s. Does nothing with fewer than two
// frame times or an empty range.
void GeomObject::StartMeshAnimation(
    uint32_t start, uint32_t end, uint32_t position, float speed, int32_t loops, bool rewind)
{
    if (meshAnimation.FrameTimes().size() < 2 || start >= end)
        return;
    meshAnimation.loops = loops;
    meshAnimation.start = float(start) * 0.001f;
    meshAnimation.length = float(end - start) * 0.001f;
    meshAnimation.timer.SetSpeed(speed);
    meshAnimation.rewindWhenFinished = rewind;
    meshAnimation.playing = true;
    meshAnimation.timer.SetTime(float(position) * 0.001f);
    // Forgets the last blend, so the first update writes the vertices even if it lands on the same
    // frame and fraction.
    blendedMeshFrame = SIZE_MAX;
    // UpdateAnimation passes static objects by, so a static one would not play.
    if (isStatic)
        MakeDynamic();
    // The vertices are written again while it plays, and Direct3D wants such buffers marked
    // dynamic. The other usage flags are kept.
    for (Mesh* m : meshes)
        m->SetVertexBufferUsage(m->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
}

// Finds the pair of frames around the current time and how far it is between them. It also ends an
// animation whose loops are used up, so asking can change the state.
GeomObject::FrameLookup GeomObject::LookupFrame()
{
    FrameLookup r;
    if (!meshAnimation.playing)
        return r;
    const float length = meshAnimation.length;
    const float now = float(meshAnimation.timer.GetTime());
    // The time within the current round: at 5 s with a length of 2 this is 5 - 2 * 2 = 1.
    float t = length != 0.0f ? now - length * std::trunc(now / length) : 0.0f;
    // With 2 loops of 2 s, 4 s gives floor(4 / 2) = 2 and the animation ends, resting on its last
    // moment or its first. A count of -1 plays without end.
    if (meshAnimation.loops != -1 && length != 0.0f && std::floor(now / length) >= float(meshAnimation.loops)) {
        meshAnimation.playing = false;
        t = meshAnimation.rewindWhenFinished ? 0.0f : length;
    }
    r.keyTime = t + meshAnimation.start;
    r.hasKeyTime = true;
    const std::vector<float>& f = meshAnimation.FrameTimes();
    const size_t n = f.size();
    if (n < 2)
        return r;
    if (std::isnan(r.keyTime))
        return r;
    const float span = f[n - 1] - f[0];
    // Guesses the frame as if all were evenly spaced: for times 0 to 4 in steps of 1, a key time
    // of 2.5 gives 2.5 * 4 / 4, so frame 2. Uneven times are put right below.
    const double g = span != 0.0f ? double(r.keyTime - f[0]) * double(n - 1) / double(span) : 0.0;
    // A key time far past the frames (a script's huge time) is no frame; the
    // conversion of such a value to an integer would be undefined.
    const size_t guess = !(g >= 0.0) || g >= double(n) ? n : size_t(g);
    if (guess >= n)
        return r;
    // At the last frame's time or a little past it there is no next frame, so the last pair is
    // used with its second frame in full.
    if (guess == n - 1) {
        r.index = n - 2;
        r.fraction = 1.0f;
        return r;
    }
    auto take = [&](size_t i) {
        r.index = i;
        // Two frames with the same time would divide by zero; the first of them is used as it is.
        const float d = f[i + 1] - f[i];
        r.fraction = d != 0.0f ? (r.keyTime - f[i]) / d : 0.0f;
    };
    // The frame times rise (the constructor put them in order): from the
    // guess on, the first frame whose span holds the key time; below it, the
    // last one.
    if (f[guess] <= r.keyTime) {
        // Times 0, 1, 4, 10 and key time 5 guess frame 1. The first time not below 5 is at index
        // 3, so the pair starts at 2, with fraction (5 - 4) / 6.
        const size_t j = size_t(std::lower_bound(f.begin(), f.end(), r.keyTime) - f.begin());
        if (j < n)
            take(j == 0 ? guess : std::max(guess, j - 1));
    } else {
        // Times 0, 6, 8, 10 and key time 4 guess frame 1, which starts too late. No earlier time
        // is above 4, so u is 1 and the pair starts at 0, with fraction 4 / 6.
        const size_t u = size_t(std::upper_bound(f.begin(), f.begin() + ptrdiff_t(guess), r.keyTime) - f.begin());
        if (u > 0)
            take(u - 1);
    }
    return r;
}

void GeomObject::UpdateAnimation()
{
    if (isStatic || !meshAnimation.playing)
        return;
    // This call may end the animation. The rest still runs, so the final pose gets blended.
    const FrameLookup l = LookupFrame();
    FireTimeEvents(meshTimeEvents, meshAnimation.start, meshAnimation.length, previousMeshKeyTime, l.keyTime, this);
    previousMeshKeyTime = l.keyTime;
    if (l.index + 1 >= GetMeshFrameCount())
        return;
    // Blended already at this time (a frame walks the scene more than once):
    // a pack of 4 M morphing vertices took 12-18 ms a walk blending them again.
    if (l.index == blendedMeshFrame && l.fraction == blendedMeshFraction)
        return;
    const MeshFrame& a = (*meshFrames)[l.index];
    const MeshFrame& b = (*meshFrames)[l.index + 1];
    // Frames can hold different numbers of meshes. Those missing from either frame or from the
    // object are passed over.
    for (size_t i = 0; i < b.meshes.size() && i < a.meshes.size() && i < meshes.size(); ++i)
        meshes[i]->InterpolateFrames(l.fraction, *a.meshes[i], *b.meshes[i]);
    blendedMeshFrame = l.index;
    blendedMeshFraction = l.fraction;
}

// Gives 0 while nothing plays. It goes through LookupFrame, so asking for the progress can end an
// animation that has run out.
float GeomObject::GetMeshAnimationProgress()
{
    const FrameLookup l = LookupFrame();
    if (!l.hasKeyTime || meshAnimation.length == 0.0f)
        return 0.0f;
    return std::clamp(l.keyTime / meshAnimation.length, 0.0f, 1.0f);
}

// The time of the first frame in the table, not the start given to StartMeshAnimation; 0 without
// frames.
uint32_t GeomObject::GetMeshAnimationStartTime() const
{
    const std::vector<float>& times = meshAnimation.FrameTimes();
    return times.empty() ? 0 : uint32_t(times.front() * 1000.0f);
}

uint32_t GeomObject::GetMeshAnimationEndTime() const
{
    const std::vector<float>& times = meshAnimation.FrameTimes();
    return times.empty() ? 0 : uint32_t(times.back() * 1000.0f);
}

void GeomObject::AddMeshTimeEvent(float time, std::function<void(int, Object*, float)> callback, int value)
{
    meshTimeEvents.push_back({ time, std::move(callback), value });
}

// Walks the subtree with a path on the heap, so a deep scene costs no call stack. Combine needs
// two forms, one that takes a mesh and one that takes a finished bound. A child that is no
// geometry is passed over with all below it.
template <typename Combine> D3DXVECTOR3 GeomObject::GatherBounds(bool recursive, float start, Combine combine)
{
    // Each object's meshes, then what each geometry child gathered in child
    // order, a child's whole subtree before its next sibling.
    struct Level {
        GeomObject* object;
        size_t next;
        D3DXVECTOR3 bound;
    };
    auto enter = [&](GeomObject* object) {
        Level level { object, 0, D3DXVECTOR3(start, start, start) };
        for (Mesh* m : object->meshes)
            combine(level.bound, *m, object->worldMatrix);
        return level;
    };
    std::vector<Level> path { enter(this) };
    while (true) {
        // This reference dies when the path grows, so nothing may use level after the push below;
        // the loop goes round at once.
        Level& level = path.back();
        if (recursive && level.next < level.object->children.size()) {
            Object* child = level.object->children[level.next++];
            if (child->GetType() == OBJECT_TYPE_GEOMETRY)
                path.push_back(enter(static_cast<GeomObject*>(child)));
            continue;
        }
        // Copied out before the pop destroys the level, then merged into the parent's bound.
        const D3DXVECTOR3 bound = level.bound;
        path.pop_back();
        if (path.empty())
            return bound;
        combine(path.back().bound, bound);
    }
}

// In world space. Without a mesh to measure, each coordinate comes back as the largest float, and
// from GetBoundingBoxMax as the lowest.
D3DXVECTOR3 GeomObject::GetBoundingBoxMin(bool recursive)
{
    struct Min {
        void operator()(D3DXVECTOR3& r, const Mesh& m, const D3DXMATRIX& world) const
        {
            const D3DXVECTOR3 v = m.GetBoundingBoxMin(world);
            D3DXVec3Minimize(&r, &r, &v);
        }
        void operator()(D3DXVECTOR3& r, const D3DXVECTOR3& v) const { D3DXVec3Minimize(&r, &r, &v); }
    };
    return GatherBounds(recursive, kFltMax, Min());
}

D3DXVECTOR3 GeomObject::GetBoundingBoxMax(bool recursive)
{
    struct Max {
        void operator()(D3DXVECTOR3& r, const Mesh& m, const D3DXMATRIX& world) const
        {
            const D3DXVECTOR3 v = m.GetBoundingBoxMax(world);
            D3DXVec3Maximize(&r, &r, &v);
        }
        void operator()(D3DXVECTOR3& r, const D3DXVECTOR3& v) const { D3DXVec3Maximize(&r, &r, &v); }
    };
    return GatherBounds(recursive, -kFltMax, Max());
}

// Finds the nearest hit over all meshes by its distance from the origin. The point is written only
// when there is a hit; of two equally near, the earlier mesh wins.
bool GeomObject::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction)
{
    bool found = false;
    float best = kFltMax;
    for (Mesh* m : meshes) {
        D3DXVECTOR3 p;
        if (!m->IntersectRay(&p, nullptr, origin, direction, worldMatrix))
            continue;
        const D3DXVECTOR3 d = p - origin;
        if (D3DXVec3Length(&d) < best) {
            best = D3DXVec3Length(&d);
            *hit = p;
            found = true;
        }
    }
    return found;
}

// Turns a screen point into a ray from the eye and tests the meshes in list order. The first one
// hit answers, which need not be the nearest.
bool GeomObject::HitTest(float x, float y, float* distance)
{
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    const D3DXMATRIX V = *manager->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX P = *manager->GetTransform(D3DTS_PROJECTION);
    D3DXMATRIX M, Minv, Vinv;
    D3DXMatrixMultiply(&M, &V, &P);
    D3DXMatrixInverse(&Minv, nullptr, &M);
    D3DXMatrixInverse(&Vinv, nullptr, &V);
    // Without a device a viewport of 1 by 1 stands in, so the divisions below have something other
    // than zero.
    D3DVIEWPORT9 viewport { 0, 0, 1, 1, 0, 1 };
    if (IDirect3DDevice9* device = manager->GetDevice())
        device->GetViewport(&viewport);
    // Pixels become clip coordinates: in a view 800 wide, x 400 gives 0. Depth 2 is past the far
    // plane's 1, and a perspective projection takes it back to a point behind the eye; the ray
    // therefore runs from E along E - X, into the scene.
    D3DXVECTOR3 X(2.0f * x / float(viewport.Width) - 1.0f, 1.0f - 2.0f * y / float(viewport.Height), 2.0f);
    D3DXVec3TransformCoord(&X, &X, &Minv);
    D3DXVECTOR3 E(0, 0, 0);
    D3DXVec3TransformCoord(&E, &E, &Vinv);
    for (Mesh* m : meshes) {
        if (m->IsCullingEnabled() && !m->IsVisible(false))
            continue;
        D3DXVECTOR3 hit;
        if (!m->IntersectRay(&hit, nullptr, E, E - X, worldMatrix))
            continue;
        if (distance) {
            const D3DXVECTOR3 d = hit - E, toX = X - E;
            *distance = D3DXVec3Length(&d);
            // X lies behind the eye, so a hit on its side is behind too and gets a negative
            // distance.
            if (D3DXVec3Dot(&d, &toX) >= 0.0f)
                *distance = -*distance;
        }
        return true;
    }
    return false;
}

// Projects the corners of the bounding box that are in view, and the points where its edges cross
// the sides of the view. True means only that there was a camera: if no part counts, the minimum
// stays huge and the maximum tiny, which the caller must test for.
bool GeomObject::GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY)
{
    *minX = *minY = 3.4028235e38f;
    *maxX = *maxY = 1.1754944e-38f;
    if (!camera)
        return false;
    D3DXMATRIX vp;
    D3DXMatrixMultiply(&vp, &camera->GetViewMatrix(), &camera->GetProjectionMatrix());
    float planes[6][4];
    ExtractFrustumPlanes(planes, vp);
    D3DVIEWPORT9 viewport { 0, 0, 1, 1, 0, 1 };
    if (IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice())
        device->GetViewport(&viewport);
    auto include = [&](const D3DXVECTOR3& p, bool clamp) {
        D3DXVECTOR4 c;
        D3DXVec3Transform(&c, &p, &vp);
        float x = (c.x / c.w * 0.5f + 0.5f) * float(viewport.Width);
        float y = (0.5f - c.y / c.w * 0.5f) * float(viewport.Height);
        // Points cut on one side plane can lie beyond another, so these are held to the viewport.
        if (clamp) {
            x = std::clamp(x, float(viewport.X), float(viewport.X + viewport.Width));
            y = std::clamp(y, float(viewport.Y), float(viewport.Y + viewport.Height));
        }
        *minX = std::min(*minX, x);
        *minY = std::min(*minY, y);
        *maxX = std::max(*maxX, x);
        *maxY = std::max(*maxY, y);
    };
    const D3DXVECTOR3 mn = GetBoundingBoxMin(false), mx = GetBoundingBoxMax(false);
    D3DXVECTOR3 corner[8];
    bool inside[8];
    bool anyOutside = false;
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the corner: 5 is binary 101, so largest x, smallest y and largest
        // z.
        corner[i] = D3DXVECTOR3(i & 1 ? mx.x : mn.x, i & 2 ? mx.y : mn.y, i & 4 ? mx.z : mn.z);
        inside[i] = true;
        for (auto& plane : planes)
            if (PointPlaneSide(plane, corner[i]) < 0)
                inside[i] = false;
        if (inside[i])
            include(corner[i], false);
        else
            anyOutside = true;
    }
    if (anyOutside) {
        // Each pair differs in one bit of the corner number, which makes it an edge of the box.
        static const int edges[12][2] = { { 0, 1 }, { 2, 3 }, { 4, 5 }, { 6, 7 }, { 0, 2 }, { 1, 3 }, { 4, 6 },
            { 5, 7 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
        for (const auto& e : edges) {
            // An edge with both ends in view crosses no plane, and its ends are in the rectangle
            // already.
            if (inside[e[0]] && inside[e[1]])
                continue;
            const D3DXVECTOR3 a = corner[e[0]], b = corner[e[1]];
            for (int p = 0; p < 4; ++p) {
                const float* pl = planes[p];
                const float da = pl[0] * a.x + pl[1] * a.y + pl[2] * a.z + pl[3];
                const float db = pl[0] * b.x + pl[1] * b.y + pl[2] * b.z + pl[3];
                const float denominator = da - db;
                // An edge that runs along the plane has nearly equal distances at both ends, and
                // the division below would blow up.
                if (std::fabs(denominator) <= 1.1920929e-7f)
                    continue;
                // Signed distances of 3 and -1 put the crossing at 3 / 4 of the way from a to b.
                // Outside 0 to 1 it lies beyond the edge.
                const float t = da / denominator;
                if (t < 0.0f || t > 1.0f)
                    continue;
                const D3DXVECTOR3 point = a + t * (b - a);
                // Counts a crossing only on the inner side of the fifth plane, as the four side
                // planes also reach where nothing is seen.
                if (PointPlaneSide(planes[4], point) == 1)
                    include(point, true);
            }
        }
    }
    return true;
}

void GeomObject::SwitchLightOff(Light* light, std::vector<Light*>& lights)
{
    const int slot = light->GetSlotIndex();
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    // A light left without a slot this frame still names the one it held
    // last, which another light may hold now.
    const auto* manager = static_cast<const LightSlotManager*>(m->GetLightsOwner());
    const bool holdsSlot = !manager
        || (slot >= 0 && size_t(slot) < manager->GetActiveLights().size()
            && manager->GetActiveLights()[size_t(slot)] == light);
    // A light found off already is not listed. So none is listed twice by the two passes of
    // SelectLights, and RenderMesh does not switch on one it did not switch off.
    if (holdsSlot && slot >= 0 && slot < 8 && m->IsLightEnabled(DWORD(slot))) {
        m->EnableLight(DWORD(slot), false);
        lights.push_back(light);
    }
}

bool GeomObject::AllMeshesLitPerLight()
{
    // Each mesh drawn asks: worked out for each, an object of 32,768 meshes
    // (a pack of 263 KB) looked at 2^30 materials a frame, 8 s. The queue
    // prepares every material before it draws any mesh, so the answer holds
    // for the whole draw.
    if (litPerLightPass != RenderQueuePass()) {
        litPerLightPass = RenderQueuePass();
        // A mesh without a material does not stand in the way; one material without advanced
        // lighting makes the answer false for the whole object.
        litPerLight = std::all_of(meshes.begin(), meshes.end(),
            [](Mesh* m) { return !m->GetMaterial() || m->GetMaterial()->IsAdvancedLighting(); });
    }
    return litPerLight;
}

// Switches off the lights that should not reach this object and lists them, so that RenderMesh can
// switch them on again after the draw.
void GeomObject::SelectLights(std::vector<Light*>& lights)
{
    auto* manager = static_cast<LightSlotManager*>(CDeviceStateManager::GetInstance()->GetLightsOwner());
    if (hasExcludedLights) {
        // Only the lights holding a slot can be switched off: an object left
        // out by more lights than that looks those up in its list. Going
        // through the whole list for every mesh drawn cost 200 lights leaving
        // out 32,768 objects 80 ms a frame.
        if (manager && excludedLights.size() > manager->GetActiveLights().size()) {
            for (Light* light : manager->GetActiveLights())
                if (light->IsEnabled()
                    && std::binary_search(excludedLights.begin(), excludedLights.end(), light, std::less<>()))
                    SwitchLightOff(light, lights);
        } else {
            for (Light* light : excludedLights)
                if (light->IsEnabled())
                    SwitchLightOff(light, lights);
        }
    }
    if (!lightCulling || !AllMeshesLitPerLight() || !manager)
        return;
    // Only the lights given a slot this frame light the mesh: looking at
    // every light of the scene for every mesh drawn cost 256 lights and
    // 16,000 meshes 0.2 s a frame.
    for (Light* light : manager->GetActiveLights()) {
        if (!light->IsEnabled())
            continue;
        const float* p = light->GetPosition();
        // Tests the light's range as a sphere against the local box turned by the world matrix. A
        // light that does not reach the box cannot light the meshes.
        if (!SphereIntersectsOrientedBox(
                localBoundsMin, localBoundsMax, light->GetRange(), worldMatrix, D3DXVECTOR3(p[0], p[1], p[2])))
            SwitchLightOff(light, lights);
    }
}

// Must run between PushStates and PopStates, or the states would stay for the next object. Depth
// writing is set each time; the others only if overridden.
void GeomObject::ApplyRenderStateOverrides()
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    m->SetRenderState(D3DRS_ZWRITEENABLE, DWORD(zWrite));
    if (hasAmbientOverride)
        m->SetRenderState(D3DRS_AMBIENT, ambientOverride);
    if (hasSrcBlendOverride)
        m->SetRenderState(D3DRS_SRCBLEND, DWORD(srcBlendOverride));
    if (hasDestBlendOverride)
        m->SetRenderState(D3DRS_DESTBLEND, DWORD(destBlendOverride));
    if (hasFogColorOverride)
        m->SetRenderState(D3DRS_FOGCOLOR, fogColorOverride);
    if (hasAlphaTestOverride)
        m->SetRenderState(D3DRS_ALPHATESTENABLE, DWORD(alphaTestOverride));
    if (hasFogEnableOverride)
        m->SetRenderState(D3DRS_FOGENABLE, fogEnableOverride ? 1 : 0);
    if (hasDepthBiasOverride)
        m->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(depthBiasOverride));
    if (hasAlphaBlendOverride)
        m->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlendOverride ? 1 : 0);
    if (hasFogDensityOverride)
        m->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fogDensityOverride));
    // Comes last, so an entry here wins over the named override of the same state.
    for (const auto& [state, value] : renderStateOverrides)
        m->SetRenderState(D3DRENDERSTATETYPE(state), DWORD(value));
}

void GeomObject::RenderMesh(IDirect3DDevice9* device, int meshIndex)
{
    CDeviceStateManager* m = CDeviceStateManager::GetInstance();
    // Nothing is drawn in these cases, but the debug overlay still is, so a hidden or occluded
    // object can be found on the screen.
    if (meshes.empty() || !visible || (occluded && occlusionCulling) || meshIndex < 0
        || size_t(meshIndex) >= meshes.size()) {
        if (debugFlags) {
            m->PushStates();
            m->SetTransform(D3DTS_WORLD, &worldMatrix);
            DebugOverlay(meshIndex);
            m->PopStates();
        }
        return;
    }
    s_CurrentRenderObject = this;
    // Set before the visibility tests, which are given no matrix of their own.
    m->SetTransform(D3DTS_WORLD, &worldMatrix);
    Mesh* mesh = meshes[size_t(meshIndex)];
    if (mesh->IsCullingEnabled()) {
        // Both early returns stand before PushStates, so each push keeps its pop. The occlusion
        // test is asked only for a mesh in the frustum.
        if (!mesh->IsVisible(true))
            return;
        if (occluderTest && mesh->IsOccluded(device))
            return;
    }
    m->PushStates();
    ApplyRenderStateOverrides();
    std::vector<Light*> switchedOff;
    SelectLights(switchedOff);
    mesh->Render(device);
    if (debugFlags)
        DebugOverlay(meshIndex);
    // Switches the lights back on by hand before the states are popped. The slot and the enabled
    // flag are read again, not remembered from before the draw.
    for (Light* light : switchedOff) {
        const int slot = light->GetSlotIndex();
        if (light->IsEnabled() && slot >= 0 && slot < 8 && !m->IsLightEnabled(DWORD(slot)))
            m->EnableLight(DWORD(slot), true);
    }
    m->PopStates();
}

// Each bit of debugFlags asks for one drawing: 0x01 axes, 0x02 box, 0x08 and 0x10 name, 0x20
// tangent space. A value of 0x0A gives box and name. Those tied to mesh 0 are drawn once for the
// object, not once for each mesh.
void GeomObject::DebugOverlay(int meshIndex)
{
    CDebugInfo* debug = CDebugInfo::GetInstance();
    if ((debugFlags & 0x20) && meshIndex >= 0 && size_t(meshIndex) < meshes.size())
        meshes[size_t(meshIndex)]->DrawTangentSpace();
    if ((debugFlags & 0x01)) {
        const D3DXVECTOR3 position(worldMatrix._41, worldMatrix._42, worldMatrix._43);
        const D3DXVECTOR3 axes[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
        for (int i = 0; i < 3; ++i) {
            D3DXVECTOR3 a;
            D3DXVec3TransformNormal(&a, &axes[i], &worldMatrix);
            // Made a unit vector so that a scaled object still gets axes of s_DebugAxisLength; x
            // is red, y green and z blue.
            D3DXVec3Normalize(&a, &a);
            debug->AddLine(position, position + s_DebugAxisLength * a, i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f,
                i == 2 ? 1.0f : 0.0f, 1.0f);
        }
    }
    if ((debugFlags & (0x08 | 0x10)) && meshIndex == 0)
        DrawNameLabel(debug);
    if ((debugFlags & 0x02) && meshIndex == 0 && !meshes.empty()) {
        const D3DXVECTOR3 n = localBoundsMin, x = localBoundsMax;
        // The corners run round the near z face and then the far one. GetScreenRect numbers them
        // by bits instead, so the two edge tables cannot be exchanged.
        D3DXVECTOR3 c[8] = { { n.x, n.y, n.z }, { x.x, n.y, n.z }, { x.x, x.y, n.z }, { n.x, x.y, n.z },
            { n.x, n.y, x.z }, { x.x, n.y, x.z }, { x.x, x.y, x.z }, { n.x, x.y, x.z } };
        for (D3DXVECTOR3& p : c)
            D3DXVec3TransformCoord(&p, &p, &worldMatrix);
        static const int edges[12][2] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 }, { 4, 5 }, { 5, 6 }, { 6, 7 },
            { 7, 4 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
        for (const auto& e : edges)
            debug->AddLine(c[e[0]], c[e[1]], 1, 1, 1, 1);
    }
}

// Flag 0x08 puts the name at the object while its origin is on the screen; 0x10 puts it at the
// screen edge when the origin is off it but still in front. Behind the viewer there is no label.
void GeomObject::DrawNameLabel(CDebugInfo* debug)
{
    const D3DVECTOR world = { worldMatrix._41, worldMatrix._42, worldMatrix._43 };
    const D3DVECTOR screen = ProjectToScreen(world);
    D3DVIEWPORT9 viewport {};
    if (IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice())
        device->GetViewport(&viewport);
    const float width = float(viewport.Width), height = float(viewport.Height);
    // A position that is no number (a pack's key matrix can make one) lies
    // nowhere on the screen: no label, and no number to convert.
    if (!std::isfinite(screen.x) || !std::isfinite(screen.y))
        return;
    const bool inFront = screen.z > 0.0f;
    const bool inside = inFront && screen.x >= 0.0f && screen.x <= width && screen.y >= 0.0f && screen.y <= height;
    if (inside) {
        if (debugFlags & 0x08)
            debug->AddText(unsigned(screen.x), unsigned(screen.y), name.c_str(), 1, 1, 1, 1, 1.0f, false);
        return;
    }
    if (!(debugFlags & 0x10) || !inFront)
        return;
    // At the screen edge towards the object.
    float x = std::clamp(screen.x, 0.0f, width), y = std::clamp(screen.y, 0.0f, height);
    const float textWidth = float(debug->GetTextWidth(name.c_str()));
    const float lineHeight = float(debug->GetLineHeight());
    // Pulls the text back inside: in a view 800 wide, text 60 wide at x 790 moves to 730.
    if (x + textWidth > width)
        x -= textWidth;
    if (y + lineHeight > height)
        y -= lineHeight;
    // Text wider than the screen would start below zero, and a negative float has no defined
    // conversion to unsigned.
    debug->AddText(
        unsigned(std::max(x, 0.0f)), unsigned(std::max(y, 0.0f)), name.c_str(), 1, 0.7f, 0.7f, 1, 1.0f, false);
}

namespace {

std::vector<std::shared_ptr<CQueryRenderTimeEntity>>& RenderTimeEntities()
{
    // Owns the entities of all objects. Held by shared pointer, they stay at their address while
    // the list grows.
    static std::vector<std::shared_ptr<CQueryRenderTimeEntity>> entities;
    return entities;
}

} // namespace

CQueryRenderTimeEntity::CQueryRenderTimeEntity()
{
    const size_t reserved[4] = { 6, 6, 6, 1 };
    for (int i = 0; i < 4; ++i)
        lists[i].reserve(reserved[i]);
}

CQueryRenderTimeEntity* GeomObject::CreateRenderTimeEntity()
{
    // Made at the first call and returned again after that. The object keeps a plain pointer; the
    // list is the owner.
    if (!renderTimeEntity) {
        RenderTimeEntities().push_back(std::make_shared<CQueryRenderTimeEntity>());
        renderTimeEntity = RenderTimeEntities().back().get();
    }
    return renderTimeEntity;
}

size_t GeomObject::GetRenderTimeEntityCount()
{
    return RenderTimeEntities().size();
}

// Copies this object and the geometry below it, with the postfix on each name. It first lists the
// subtree and adds up what the copies need, then checks the limits, and only then makes them.
// Without a scene, names, counts and sizes go unchecked and the copies keep the original
// materials. Returns the top copy, or null if the clone is refused.
GeomObject* GeomObject::Clone(const std::string& postfix, Scene* scene, Object* newParent)
{
    // The subtree as it is before anything is made, walked depth first with
    // the path on the heap: each geometry object's copy goes under its
    // parent's copy. A new parent inside the subtree is not walked twice,
    // and a copy whose name is taken is not made, nor any below it.
    struct Source {
        // Parents are named by index into the list of sources, which stays right when that list
        // grows. A parent stands before its children.
        GeomObject* object;
        size_t parent;
        size_t depth;
    };
    struct Level {
        size_t source;
        size_t nextChild;
    };
    constexpr size_t kTop = SIZE_MAX;
    const std::string shown = ShownObjectName(name);
    auto taken = [&](const std::string& copyName) {
        return scene && scene->FindObject(copyName, OBJECT_TYPE_PLAIN) != nullptr;
    };
    // A copy's name is held to the length of a pack's names: a script's
    // postfix could make every copy hold megabytes of name.
    auto tooLong = [&](const std::string& sourceName) {
        // The limit is lowered by the postfix, and the minimum keeps the unsigned difference from
        // wrapping: a postfix at or over the limit leaves room for 0 characters.
        return sourceName.size() > kMaxObjectNameLength - std::min(kMaxObjectNameLength, postfix.size());
    };
    if (tooLong(name)) {
        LogMessage(&g_Log,
            "ERROR: object \"%s\" is not cloned: the name of its copy would be longer than %zu characters\n",
            shown.c_str(), kMaxObjectNameLength);
        return nullptr;
    }
    if (taken(name + postfix)) {
        LogMessage(&g_Log, "ERROR: object \"%s\" is not cloned: the name of its copy is taken\n", shown.c_str());
        return nullptr;
    }
    Object* topParent = newParent ? newParent : parent;
    const size_t topDepth = topParent ? topParent->GetDepth() + 1 : 0;
    // Room is 0 when the scene is full already, not a wrapped huge number.
    const size_t room = scene ? kMaxSceneObjects - std::min(kMaxSceneObjects, scene->GetHeldObjectCount()) : SIZE_MAX;
    auto tooDeep = [&] {
        LogMessage(&g_Log,
            "ERROR: object \"%s\" is not cloned: its copies would lie more than %zu levels below the "
            "scene root\n",
            shown.c_str(), kMaxObjectDepth);
        return nullptr;
    };
    auto tooMany = [&] {
        LogMessage(&g_Log, "ERROR: object \"%s\" is not cloned: its copies would take the scene past %zu objects\n",
            shown.c_str(), kMaxSceneObjects);
        return nullptr;
    };
    if (topDepth > kMaxObjectDepth)
        return tooDeep();
    if (room == 0)
        return tooMany();
    std::vector<Source> sources { { this, kTop, topDepth } };
    size_t meshCount = meshes.size();
    size_t copyBytes = GetCopyBytes();
    std::vector<size_t> postOrder;
    // Ordered, not hashed: a pack's names can share one hash, where a clone
    // of 32,768 such objects took 9 s in this one call.
    std::set<std::string> copyNames { name + postfix };
    std::vector<Level> path { { 0, 0 } };
    while (!path.empty()) {
        Level& level = path.back();
        // This is the object's own child list, not part of sources, so it stays valid when sources
        // grows below.
        const std::vector<Object*>& below = sources[level.source].object->children;
        if (level.nextChild >= below.size()) {
            // An object is noted once all its children are done, so the top comes out last.
            postOrder.push_back(level.source);
            path.pop_back();
            continue;
        }
        Object* child = below[level.nextChild++];
        if (child->GetType() != OBJECT_TYPE_GEOMETRY)
            continue;
        if (tooLong(child->GetName())) {
            LogMessage(&g_Log,
                "ERROR: object \"%s\" of the clone of \"%s\" is not copied, nor anything below it: the name of its "
                "copy would be longer than %zu characters\n",
                ShownObjectName(child->GetName()).c_str(), shown.c_str(), kMaxObjectNameLength);
            continue;
        }
        std::string copyName = child->GetName() + postfix;
        // The insert fails for a name used earlier in this clone: of two children with one name,
        // the second is left out. The scene alone could not tell, as no copy is in it yet.
        if (taken(copyName) || !copyNames.insert(std::move(copyName)).second) {
            LogMessage(&g_Log,
                "ERROR: object \"%s\" of the clone of \"%s\" is not copied, nor anything below it: the name of "
                "its copy is taken\n",
                ShownObjectName(child->GetName()).c_str(), shown.c_str());
            continue;
        }
        const size_t depth = sources[level.source].depth + 1;
        // A name problem leaves out one branch, but a depth or count problem refuses the whole
        // clone. Nothing has been made yet, so returning is enough.
        if (depth > kMaxObjectDepth)
            return tooDeep();
        if (sources.size() >= room)
            return tooMany();
        sources.push_back({ static_cast<GeomObject*>(child), level.source, depth });
        meshCount += static_cast<GeomObject*>(child)->meshes.size();
        copyBytes += static_cast<GeomObject*>(child)->GetCopyBytes();
        // From here level may point to freed memory; the loop takes it anew from the path.
        path.push_back({ sources.size() - 1, 0 });
    }
    // The copies' materials made for the postfix, each once, are charged
    // with them: a material's maps can hold megabytes of a pack's frames.
    std::map<std::string, size_t> materialCopies;
    for (const Source& source : sources)
        for (const Mesh* mesh : source.object->meshes) {
            const Material* material = mesh->GetMaterial();
            if (!material || !scene)
                continue;
            std::string materialName = material->GetName() + postfix;
            // A material already in the scene under the new name is used as it is and costs
            // nothing; another is charged for the first mesh that needs it.
            if (!scene->FindMaterial(materialName) && !materialCopies.count(materialName)) {
                const size_t bytes = MaterialCopyBytes(*material);
                materialCopies.emplace(std::move(materialName), bytes);
                copyBytes += bytes;
            }
        }
    // Subtracting what is held, capped at the limit, cannot wrap: with a limit of 100 and 130
    // held, the room is 0 and any mesh is refused.
    if (scene && meshCount > kMaxSceneMeshes - std::min(kMaxSceneMeshes, scene->GetHeldMeshCount())) {
        LogMessage(&g_Log, "ERROR: object \"%s\" is not cloned: its copies would take the scene past %zu meshes\n",
            shown.c_str(), kMaxSceneMeshes);
        return nullptr;
    }
    if (scene && copyBytes > kMaxSceneCopyBytes - std::min(kMaxSceneCopyBytes, scene->GetCopyBytes())) {
        LogMessage(&g_Log,
            "ERROR: object \"%s\" is not cloned: its copies would take what the scene's copies hold past %zu MiB\n",
            shown.c_str(), kMaxSceneCopyBytes >> 20);
        return nullptr;
    }

    std::vector<GeomObject*> copies(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        GeomObject* source = sources[i].object;
        // The copy still has the source's materials here; the loop below exchanges them for the
        // ones with the postfix.
        GeomObject* copy = new GeomObject(*source, source->name + postfix);
        for (Mesh* mesh : copy->meshes) {
            Material* material = mesh->GetMaterial();
            if (!material || !scene)
                continue;
            const std::string materialName = material->GetName() + postfix;
            // Found if the scene had it or an earlier mesh of this clone added it, so meshes that
            // shared a material share its copy as well.
            Material* shared = scene->FindMaterial(materialName);
            if (!shared) {
                shared = new Material(*material, materialName);
                scene->AddMaterialCopy(materialName, shared, materialCopies[materialName]);
            }
            mesh->SetMaterial(shared);
        }
        // The parent's copy exists already, because sources lists parents first.
        if (sources[i].parent != kTop)
            copies[sources[i].parent]->LinkChild(copy);
        copies[i] = copy;
    }
    // A refusal undoes the copies: the top is taken off any parent it has got, then each copy is
    // deleted, as the scene does not hold them yet.
    if (newParent && !newParent->AddChild(copies[0])) {
        if (Object* above = copies[0]->parent)
            above->RemoveChild(copies[0]);
        for (GeomObject* copy : copies)
            delete copy;
        return nullptr;
    }
    // Children before their parents, as the scene has always taken them;
    // the bounds were measured above, so the scene refuses none of them.
    // The top comes last.
    bool topTaken = true;
    if (scene)
        for (size_t i : postOrder)
            topTaken = scene->AddObject(copies[i]);
    return topTaken ? copies[0] : nullptr;
}
