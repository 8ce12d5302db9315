// A modifier that counts the scene walks reaching its object: each walk
// applies an object's modifiers once.
#pragma once

#include <Engine/Object.h>

#include <string>

class WalkCounter : public ObjectModifier {
public:
    void Apply(Object*) override { ++walks; }
    std::string GetName() override { return "WalkCounter"; }
    int walks = 0;
};
