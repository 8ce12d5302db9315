// Nodes of the scene graph: named objects in a hierarchy with a local and a
// world matrix (row vectors, world = local x parent world), key-frame
// animation on their own clock, per-frame modifiers and billboarding.
#pragma once

#include <Engine/Timer.h>

#include <d3dx9math.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class CDebugInfo;
class COctreeManager;

namespace ScenePack {
class Scene;
class Environment;
class Material;
class TextureMap;
class TextureImage;
class GeomObject;
class Matrix;
class ObjectProperties;
class MatrixFrame;
class MeshFrame;
class Mesh;
class Bone;
class Light;
class Camera;
class Color;
} // namespace ScenePack

enum ObjectType {
    OBJECT_TYPE_GEOMETRY = 0,
    OBJECT_TYPE_LIGHT = 1,
    OBJECT_TYPE_CAMERA = 2,
    OBJECT_TYPE_PLAIN = 3, // as a search type: any object
};

class Object;
class Camera;

// A callback fired when an animation passes a key time (seconds).
struct AnimationTimeEvent {
    float time = 0.0f;
    std::function<void(int value, Object* object, float keyTime)> callback;
    int value = 0;
};

// A per-object plug-in applied once per frame. An object never deletes its
// modifiers; whoever adds one removes and deletes it.
class ObjectModifier {
public:
    virtual void Apply(Object* object) = 0;
    virtual std::string GetName() = 0;
    virtual ~ObjectModifier() = default;
};

// Heap blocks on 16-byte boundaries for the matrices of the Object family.
template <typename T> struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <typename U> AlignedAllocator(const AlignedAllocator<U>&) { }
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(16))); }
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t(16)); }
    template <typename U> bool operator==(const AlignedAllocator<U>&) const { return true; }
};

using KeyMatrixVector = std::vector<D3DXMATRIX, AlignedAllocator<D3DXMATRIX>>;

class alignas(16) Object {
public:
    explicit Object(const std::string& name);
    // A copy under a new name, attached to the source's parent (which must exist).
    Object(const Object& source, const std::string& name);
    explicit Object(const ScenePack::ObjectProperties& properties);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    static void* operator new(size_t size) { return ::operator new(size, std::align_val_t(16)); }
    static void operator delete(void* p) { ::operator delete(p, std::align_val_t(16)); }

    virtual int GetType() const { return OBJECT_TYPE_PLAIN; }
    virtual bool HasGeometry() const { return false; }
    virtual bool IsTransparent() const { return false; }
    virtual void Hook3() { }
    virtual void Hook4() { }
    virtual void Hook5() { }
    virtual void UpdateWorldMatrix(const D3DXMATRIX& parentWorld);
    virtual void UpdateAnimation() { }
    virtual bool IsVisible() const { return true; }
    virtual const float* GetPosition();
    virtual const float* GetLocalPosition();
    // The object and everything below it leave the static set.
    void MakeDynamic();
    virtual bool SetDebugDraw(bool on);
    virtual bool GetDebugDraw() const { return debugDraw; }

    // Hierarchy and identity. A link is refused, with a log line, when the
    // child is this object or lies above it, or when the hierarchy would be
    // more than kMaxObjectDepth levels deep below its top.
    bool AddChild(Object* child);
    void RemoveChild(Object* child);
    void SetName(const std::string& value) { name = value; }
    const std::string& GetName() const { return name; }
    float GetFrameDuration() const { return frameDuration; }
    Object* GetParent() const { return parent; }
    const std::string& GetParentName() const { return parentName; }
    const std::vector<Object*>& GetChildren() const { return children; }
    bool HasChildren() const { return hasChildren; }
    // The function for every object below this one: first for each child,
    // then for what lies below each child in turn.
    void ForEachDescendant(const std::function<void(Object*)>& function);
    void PrintHierarchy(const std::string& indent);
    // Visits this object (level 0) and every object below it, depth first
    // in child order, each before those below it, with the path on the heap:
    // `visit(object, level)` says whether to go below the object. Children
    // are counted anew at every step, since a visit may change them.
    template <typename Visit> void WalkDown(Visit&& visit);

    // Transform.
    void SetLocalMatrix(const D3DXMATRIX& matrix);
    const D3DXMATRIX& GetLocalMatrix() const { return localMatrix; }
    const D3DXMATRIX& GetWorldMatrix() const { return worldMatrix; }
    void SetWorldMatrix(const D3DXMATRIX& matrix) { worldMatrix = matrix; }
    void SetLocalPosition(float x, float y, float z);
    void SetStatic(bool value) { isStatic = value; }
    bool IsStatic() const { return isStatic; }
    float GetDistanceTo(const D3DXVECTOR3& point);
    float GetLocalDistanceTo(const D3DXVECTOR3& point);

    // Key-frame animation (times in milliseconds unless stated otherwise).
    void StartAnimation(
        float position, uint32_t start, uint32_t end, float speed, int32_t loops, bool recursive, bool rewind);
    void StartAnimationBlended(float position, uint32_t start, uint32_t end, float speed, float blend, int32_t loops,
        bool recursive, bool rewind);
    void StopAnimation(bool recursive, bool resetToFirstKey);
    void SetAnimationSpeed(float speed);
    float GetAnimationSpeed();
    bool IsAnimationStarted(bool recursive) const;
    void SetStartAnimationFromParent(bool value, bool recursive);
    float GetAnimationProgress();
    float GetAnimationTime();
    void AddKeyFrame(uint32_t timeMs, const D3DXMATRIX& matrix);
    void ClearKeyFrames();
    size_t GetKeyFrameCount() const { return keyMatrices->size(); }
    bool HasKeyFrameAnimation() const { return keyMatrices->size() >= 2; }
    struct KeyFrame {
        float time;
        D3DXMATRIX matrix;
    };
    // The record lives in one buffer that the next call overwrites.
    const KeyFrame* GetFirstKeyFrame() const;
    void SetReversed(bool value);
    bool IsReversed() const { return reversed; }
    void MakeKeyFramesUnique();
    void AddTimeEvent(float time, std::function<void(int, Object*, float)> callback, int value);
    void ClearTimeEvents() { timeEvents.clear(); }
    const std::vector<float>& GetKeyTimes() const { return *keyTimes; }
    const KeyMatrixVector& GetKeyMatrices() const { return *keyMatrices; }
    // The slot table by its runs, so that it takes memory by its keys, not by
    // its entries: entry s holds the last key whose slot is at most s, and
    // entries from `filled` on (past the keys a table of more than 65535
    // frames walks) hold 0. Shared between copies like the key frames.
    struct SlotTable {
        size_t count = 1;
        size_t filled = 1;
        std::vector<int64_t> keySlots { 0 }; // the entry of each key, rising
    };
    // The slot table: its number of entries and the key index of an entry.
    size_t GetSlotCount() const { return slotTable->count; }
    int32_t GetSlotKey(size_t slot) const;
    float GetSlotStep() const { return slotStep; }
    CLocalTimer& GetTimer() { return timer; }
    bool IsBlending() const { return blending; }

    // Modifiers.
    void AddModifier(ObjectModifier* modifier) { modifiers.push_back(modifier); }
    void QueueModifier(ObjectModifier* modifier) { pendingModifiers.push_back(modifier); }
    void RemoveModifier(ObjectModifier* modifier);
    int GetModifierCount() const { return int(modifiers.size()); }
    ObjectModifier* GetModifier(int index) const;
    // The (skip + 1)-th modifier of that name, or null.
    ObjectModifier* FindModifier(const std::string& name, int skip) const;

    // Billboards.
    void SetBillboard(bool on) { billboard = on; }
    bool IsBillboard() const { return billboard; }
    void SetBillboardAroundZ(bool on) { billboardAroundZ = on; }
    bool IsBillboardAroundZ() const { return billboardAroundZ; }
    bool IsBillboardCameraUp() const { return billboardCameraUp; }

    // The user properties from the scene pack (null unless it gave some).
    const nlohmann::json* GetProperties() const { return properties.get(); }
    int32_t GetAnimTimeStart() const { return animTimeStart; }
    int32_t GetAnimTimeEnd() const { return animTimeEnd; }

    // Per frame: the modifiers of this object, then every object below it
    // in depth-first order, each child's key frames and world matrix before
    // its own modifiers and subtree.
    void Update();
    void DebugDraw();
    // The number of parents above the object.
    size_t GetDepth() const;

    // The camera of the scene being drawn, for billboards (null: none).
    static void SetRenderCamera(Camera* camera) { s_RenderCamera = camera; }
    static Camera* GetRenderCamera() { return s_RenderCamera; }

    static float FastSqrt(float x);

protected:
    // Links the child without the checks of AddChild, for callers that
    // measured the hierarchy themselves (loading a pack, cloning).
    void LinkChild(Object* child);
    // What MakeDynamic does to each object.
    virtual void LeaveStaticSet() { isStatic = false; }
    // The name label of DebugDraw: white where the object shows on the
    // screen, (1, 0.7, 0.7) at the screen edge toward it otherwise.
    void DrawDebugName(CDebugInfo* debug, const D3DXVECTOR3& position);
    void EvaluateKeyFrames();
    // One object's part of a start: blended from its pose when `blend`
    // gives a blend time.
    void BeginAnimation(
        float position, uint32_t start, uint32_t end, float speed, int32_t loops, bool rewind, const float* blend);
    void OrientBillboard();
    void BuildKeyFrames(const ScenePack::ObjectProperties& properties);
    // The debug drawing and modifiers of one object's update.
    void ApplyModifiers();

    // The key of an entry below `filled`; the hint is the key found last.
    static size_t FindSlotKey(const SlotTable& table, size_t slot, size_t hint);

    D3DXMATRIX localMatrix;
    D3DXMATRIX worldMatrix;
    D3DXMATRIX blendFromMatrix;
    bool animationPlaying = false;
    int32_t loopCount = -1;
    float animationLength = 0.0f;
    float animationStart = 0.0f;
    bool rewindWhenFinished = false;
    float lastTimerValue = 0.0f;
    CLocalTimer timer;
    bool startWithParent = true;
    bool blending = false;
    float blendDuration = 0.0f;
    std::vector<Object*> children;
    bool isStatic = false;
    std::string name;
    std::vector<ObjectModifier*> modifiers;
    std::vector<ObjectModifier*> pendingModifiers;
    Object* parent = nullptr;
    std::string parentName;
    int32_t animTimeStart = 0;
    int32_t animTimeEnd = 0;
    std::shared_ptr<KeyMatrixVector> keyMatrices;
    std::shared_ptr<std::vector<float>> keyTimes;
    float slotStep = 0.0f;
    std::shared_ptr<const SlotTable> slotTable;
    size_t slotHint = 0;
    bool hasChildren = false;
    bool billboard = false;
    bool billboardAroundZ = false;
    bool billboardCameraUp = false;
    float frameDuration = 0.0f;
    float previousKeyTime = 0.0f;
    std::vector<AnimationTimeEvent> timeEvents;
    bool reversed = false;
    bool debugDraw = false;
    std::shared_ptr<const nlohmann::json> properties;

    static Camera* s_RenderCamera;

    friend class Scene;
};

template <typename Visit> void Object::WalkDown(Visit&& visit)
{
    struct Level {
        Object* object;
        size_t next;
    };
    if (!visit(this, size_t(0)))
        return;
    std::vector<Level> path { { this, 0 } };
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next >= level.object->children.size()) {
            path.pop_back();
            continue;
        }
        Object* child = level.object->children[level.next++];
        if (visit(child, path.size()))
            path.push_back({ child, 0 });
    }
}

// The entries of the slot table that the key frames of a scene-pack object
// get (at least one per frame, at most 10 million): the work of building it.
size_t KeySlotCount(const ScenePack::ObjectProperties& properties);

// Fires the events whose time the key time passed since the previous one
// (the window is [start, start + length]).
void FireTimeEvents(
    std::vector<AnimationTimeEvent>& events, float start, float length, float previous, float keyTime, Object* object);
