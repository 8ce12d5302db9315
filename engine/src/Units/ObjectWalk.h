// The objects that a walk of a subtree visits: its root and every
// descendant. A unit's model and mesh may be any object of the scene, shared
// by any number of units, so the walks the program makes of them are
// charged by this count.
#pragma once

#include <Engine/GeomObject.h>
#include <Engine/Object.h>

#include <cstddef>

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
