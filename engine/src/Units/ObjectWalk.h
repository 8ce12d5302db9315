// The objects that a walk of a subtree visits: its root and every
// descendant. A unit's model and mesh may be any object of the scene, shared
// by any number of units, so the walks the program makes of them are
// charged by this count.
#pragma once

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
