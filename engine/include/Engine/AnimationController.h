// Named animations of scene objects: key-frame (matrix), mesh-frame and
// skeletal animations, started, blended, stopped and timed by name, from C++
// and from the scripts.
#pragma once
#include <Engine/Timer.h>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Object;
class GeomObject;
class Scene;
class SkeletalAnimationModifierSSE;
struct lua_State;

enum AnimationKind : int {
    ANIMATION_MATRIX = 1,
    ANIMATION_MESH = 2,
    ANIMATION_SKELETAL = 3,
};

// The record with which animations are started.
struct AnimationParameters {
    std::string name;
    int32_t loops = -1; // -1 repeats for ever
    float blendTime = 0.0f; // seconds; 0 = no blending
    float startPosition = 0.0f; // seconds
    bool recursive = true; // the children that start with their parent start too
    bool rewind = false;
    float startTime = 0.0f; // written on success: the controller's clock
};

using AnimationStartParameters = AnimationParameters;

class AnimationController {
public:
    struct AnimationEntry {
        std::string name;
        Object* object = nullptr;
        int32_t startFrame = 0;
        int32_t endFrame = 0;
        float speed = 1.0f;
        AnimationKind kind = ANIMATION_MATRIX;
    };
    struct SkeletalEntry {
        std::string name;
        GeomObject* object = nullptr;
        std::shared_ptr<SkeletalAnimationModifierSSE> modifier;
    };

    AnimationController();
    ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    void AddMatrixAnimation(const std::string& name, Object* object, int32_t startFrame, int32_t endFrame);
    void AddMeshAnimation(const std::string& name, Object* object, int32_t startFrame, int32_t endFrame);
    void AddSkeletalAnimation(const std::string& name, int32_t startFrame, int32_t endFrame, Scene* scene,
        const std::string& skeletonObjectName, const std::string& skinnedObjectName);

    bool Start(const std::string& name, float position, int32_t loops, bool recursive, bool rewind);
    bool StartBlended(const std::string& name, float blend, int32_t loops, float position, bool recursive, bool rewind);
    bool Start(AnimationParameters& parameters);
    void Stop(const std::string& name);
    void SetAnimationSpeed(const std::string& name, float speed);
    void SetEntrySpeed(AnimationEntry* entry, float speed);
    float GetAnimationLength(const std::string& name);
    float GetEntryLength(const AnimationEntry* entry) const;
    bool IsAnimationStarted(const std::string& name);
    bool IsEntryPlaying(const AnimationEntry* entry) const;
    bool IsPlaying() const;
    float GetAnimationProgress(const std::string& name);
    float GetEntryProgress(const AnimationEntry* entry) const;
    AnimationEntry* FindAnimation(const std::string& name) const;
    void SetSkinningEnabled(bool on);
    float GetTime();

    const AnimationEntry* GetCurrentAnimation() const { return current; }
    size_t GetSkeletalEntryCount() const { return skeletalEntries.size(); }
    // Whether the controller skins the object of that name already.
    bool IsSkinning(const std::string& objectName) const
    {
        return skeletalByName.count(std::string_view(objectName)) != 0;
    }
    const SkeletalEntry& GetSkeletalEntry(size_t i) const { return *skeletalEntries[i]; }
    CLocalTimer& GetClock() { return clock; }

    // Script entry points; the arguments are on the stack, the last one on top.
    void AddAnimation(lua_State* state, Object* object);
    void Start(lua_State* state);
    void Stop(lua_State* state);
    int GetAnimationLength(lua_State* state);

private:
    void AddEntry(std::unique_ptr<AnimationEntry> entry);

    AnimationEntry* current = nullptr;
    std::vector<std::unique_ptr<AnimationEntry>> entries;
    // The first entry of each name, keyed by that entry's own name: a look-up
    // by name takes a few comparisons however many animations a script added.
    // Ordered, not hashed: names a script chooses can share one hash, where
    // 16,384 of them took 1.6 s to add and each look-up 0.1 ms.
    std::map<std::string_view, AnimationEntry*> firstByName;
    std::vector<std::unique_ptr<SkeletalEntry>> skeletalEntries;
    // The skinned objects' names, each that entry's own: whether an object is
    // skinned already takes a few comparisons, where a walk over every entry
    // made a script's 65,528 skinned objects take 46 s to add.
    std::map<std::string_view, const SkeletalEntry*> skeletalByName;
    CLocalTimer clock;
};
