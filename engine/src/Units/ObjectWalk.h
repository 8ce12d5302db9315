// The objects that a walk of a subtree visits: its root and every
// descendant. A unit's model and mesh may be any object of the scene, shared
// by any number of units, so the walks the program makes of them are
// charged by this count.
#pragma once

#include <Engine/AnimationController.h>
#include <Engine/GeomObject.h>
#include <Engine/LuaLibraries.h>
#include <Engine/Mesh.h>
#include <Engine/Object.h>
#include <Engine/SkeletalAnimation.h>

#include <cstddef>
#include <string>

inline size_t CountSubtreeObjects(Object* root)
{
    size_t objects = 1;
    root->ForEachDescendant([&objects](Object*) { ++objects; });
    return objects;
}

// What one object costs the budget in a walk that only sets a flag (the
// visibility of a unit's mesh), and in the walk that animates and places it
// (a unit's model: some 280 ns, the time of about three instructions).
constexpr size_t kFlagWalkInstructionsPerObject = 1;
constexpr size_t kModelWalkInstructionsPerObject = 3;

// Charges a script's call for a walk over that many objects, before the walk:
// a call that walks an object's subtree for a flat charge let a loop of them
// over 60,000 objects spend a resume's whole time allowance (the clock stopped
// it, not the count) and made every frame take 0.85 s, where the same loop's
// plain calls take 5 ms.
inline void ChargeObjectWalk(lua_State* L, size_t objects)
{
    ChargeLuaWork(L, objects * kFlagWalkInstructionsPerObject);
}

// The objects that starting, stopping or timing the named animation of the
// controller walks: its object's subtree, or its object alone when the walk
// does not go below it (none when there is no such animation).
inline size_t AnimationWalkObjects(const AnimationController& animations, const std::string& name, bool below = true)
{
    const AnimationController::AnimationEntry* entry = name.empty() ? nullptr : animations.FindAnimation(name);
    if (!entry || !entry->object)
        return 0;
    return below ? CountSubtreeObjects(entry->object) : 1;
}

// Whether a mesh of the object names bones: skinning it then sets up a bone
// table, finding each bone by its name (some 110 us for 256 bones, where a
// loop of such skinnings ran 1,800 calls in a resume, until its clock).
inline bool NamesBones(const Object* object)
{
    if (!object || object->GetType() != OBJECT_TYPE_GEOMETRY)
        return false;
    const auto* geometry = static_cast<const GeomObject*>(object);
    for (size_t i = 0; i < geometry->GetMeshCount(); ++i)
        if (const Mesh* mesh = geometry->GetMesh(i); mesh && mesh->GetBoneCount() > 0)
            return true;
    return false;
}
constexpr size_t kSkinningBoneTableInstructions = 2048;

// What skinning the object costs the budget the first time the controller
// skins it (none after, nor when there is no such object): its subtree is
// walked to show its geometry and to make it move (a flag each) and to place
// and animate it (as a model's walk). A script may have each object of a
// chain above thousands of others skinned in turn: charged as a call, such a
// loop ran for as long as its resume's time allowed.
inline size_t SkinningWalkInstructions(const AnimationController& animations, Object* skinned, const std::string& name)
{
    if (!skinned || animations.IsSkinning(name))
        return 0;
    return CountSubtreeObjects(skinned) * (kModelWalkInstructionsPerObject + 2 * kFlagWalkInstructionsPerObject)
        + (NamesBones(skinned) ? kSkinningBoneTableInstructions : 0);
}

// The meshes of the objects in the list that are geometry: a copy of such an
// object copies each of them.
template <class Objects> size_t CountMeshes(const Objects& objects)
{
    size_t meshes = 0;
    for (const Object* object : objects)
        if (object->GetType() == OBJECT_TYPE_GEOMETRY)
            meshes += static_cast<const GeomObject*>(object)->GetMeshCount();
    return meshes;
}

// What copying one mesh of a cloned object costs the budget beyond the
// object's own (some 1.8 us): an object may hold thousands of meshes, and a
// resume of clones of one of 8,000 ran 0.45 s for the objects it was charged.
constexpr size_t kCloneInstructionsPerMesh = 1000;

// A skinned object whose meshes name bones also has a bone table and a
// palette of up to a slot for every bone index (the table grows a slot at a
// time, so its room may reach twice its slots), and every frame multiplies a
// matrix for each bone: 10,000 objects whose meshes name 256 bones each made
// the program hold 427 MB where 6 MB were counted, and took 45-52 ms of every
// frame. Counted as a full table with the skinning's data, that memory also
// bounds the frame's work.
constexpr size_t kSkinningBoneTableBytes
    = size_t(Skinning::PaletteSize + 1) * (2 * sizeof(SkeletalAnimationModifierSSE::BoneEntry) + sizeof(D3DXMATRIX));

// What skinning an object makes the program hold beside the object for each
// vertex of its meshes: its skinning record (64 bytes, 80 with a second set
// of texture coordinates, whose vertices are then also copied as a list and
// into a buffer of their own, 48 bytes each) and its tangent frame turned
// into world space (32). A script may skin any object, and every copy of
// one: 55 copies of an object of 60,000 vertices skinned made the program
// hold 206 MB that no limit counted. With bones, the bone table above.
inline size_t SkinDataBytes(const GeomObject* object)
{
    size_t bytes = 0;
    if (object)
        for (size_t i = 0; i < object->GetMeshCount(); ++i)
            if (const Mesh* mesh = object->GetMesh(i)) {
                const bool twoSets = ((mesh->GetFvf() >> 8) & 0xF) == 2;
                bytes += size_t(mesh->GetVertexCount32()) * (twoSets ? 80 + 2 * 48 + 32 : 64 + 32);
            }
    return NamesBones(object) ? bytes + kSkinningBoneTableBytes : bytes;
}

// What a mesh makes for itself when it first builds its tangent frames, as
// its first draw with a material that reads them or its skinning does
// (Mesh::TangentFrameBytes). A copy of a mesh builds them for
// itself unless its source had them when it was copied, and a script may give
// it such a material at any time: 40 copies of a mesh of 4 vertices and 1.2
// million indices (a pack of 2.4 MB) made the program hold 398 MB at their
// first draw, with 2 KB each counted.
inline size_t TangentBuildBytes(const Mesh* mesh)
{
    if (!mesh || mesh->AreTangentsBuilt())
        return 0;
    return Mesh::TangentFrameBytes(mesh->GetIndexCount(), mesh->GetVertexCount32(), mesh->GetStride());
}

// What a copy of the object may make for its meshes' tangent frames.
inline size_t CopiedTangentBytes(const Object* object)
{
    size_t bytes = 0;
    if (object && object->GetType() == OBJECT_TYPE_GEOMETRY) {
        const auto* geometry = static_cast<const GeomObject*>(object);
        for (size_t i = 0; i < geometry->GetMeshCount(); ++i)
            bytes += TangentBuildBytes(geometry->GetMesh(i));
    }
    return bytes;
}
