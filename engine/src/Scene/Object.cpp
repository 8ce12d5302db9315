/*
 * Implements a scene node that animates its local matrix from key frames, builds its world matrix
 * from its parent's and passes the result down to its children. A pack message is turned once into
 * key matrices, key times and a slot table that maps evenly spaced time slots to keys. After that,
 * the timer picks a slot on each update, the slot picks a key, and the pose is interpolated from
 * there. Update drives the frame from the top down, so a parent's world matrix must be current
 * before its children are visited. Copies share key data with their source until they are given
 * their own.
 */
#include <Engine/Camera.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DebugInfo.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/MathUtils.h>
#include <Engine/Object.h>

#include "ScenePackIO.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

// Billboards turn toward this camera; while it is null, UpdateWorldMatrix leaves their world
// matrix unturned.
Camera* Object::s_RenderCamera = nullptr;

namespace {

D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Rounded to the nearest integer, halves away from zero.
double Nearest(double x)
{
    return std::round(x);
}

// a - b x trunc(a / b): the sign of a.
float Rem(float a, float b)
{
    // A zero length gives 0 instead of a NaN. The sign is kept, so Rem(-0.25, 1) is -0.25 and
    // EvaluateKeyFrames has to add the length itself.
    return b != 0.0f ? a - b * std::trunc(a / b) : 0.0f;
}

// Blends the 16 elements one by one without splitting off the rotation, so keys whose rotations
// lie far apart give a shrunken matrix in between: halfway through a half turn about Z, the X and
// Y axes are zero.
void Lerp(D3DXMATRIX& out, const D3DXMATRIX& a, const D3DXMATRIX& b, float u)
{
    for (int i = 0; i < 16; ++i)
        (&out._11)[i] = (1.0f - u) * (&a._11)[i] + u * (&b._11)[i];
}

// The slot table of an object without key frames from a pack: [0].
const std::shared_ptr<const Object::SlotTable>& SingleSlot()
{
    // Sharing one constant table lets slotTable be dereferenced without a null check, even in
    // objects that have no pack keys.
    static const auto table = std::make_shared<const Object::SlotTable>();
    return table;
}

// The most entries one object's slot table has.
constexpr double kMaxSlots = 1e7;

// How the key frames of a pack object (two or more) fall on slots: the step
// the gaps are counted in, the smallest gap and the slots counted.
struct SlotPlan {
    float step0 = 0.0f;
    int64_t minDiff = 0;
    double slots = 1;
    size_t count = 1;
};

// Signed 64-bit, so that a key with an earlier time than the one before it gives a negative gap.
int64_t FrameTime(const ScenePack::ObjectProperties& message, int i)
{
    return int64_t(message.matrixframe(i).time());
}

// Slots between frames i - 1 and i; repeated key times give a zero step,
// whose quotients count as no slots.
double SlotsBetween(const ScenePack::ObjectProperties& message, int i, float step)
{
    // The division is done in floating point, where a zero step yields infinity or NaN that the
    // next line can catch.
    const double q = double(FrameTime(message, i) - FrameTime(message, i - 1)) / step;
    return std::isfinite(q) ? Nearest(q) : 0.0;
}

// Needs at least two frames, since the smallest gap starts from frames 0 and 1. Times 0, 33 and
// 133 have gaps of 33 and 100, so the step becomes 33.333332 and the slots are 1 + 1 + 3 = 5.
SlotPlan PlanSlots(const ScenePack::ObjectProperties& message)
{
    const int n = message.matrixframe_size();
    SlotPlan plan;
    plan.minDiff = FrameTime(message, 1) - FrameTime(message, 0);
    for (int i = 2; i < n; ++i)
        plan.minDiff = std::min(plan.minDiff, FrameTime(message, i) - FrameTime(message, i - 1));
    // Key times are whole milliseconds, so keys at 30 per second lie 33 or 34 apart. A smallest
    // gap of 32 to 34 is therefore taken as exactly 1/30 s, which keeps rounding errors from
    // adding up over long gaps.
    plan.step0 = std::fabs(double(plan.minDiff) - 33.0) <= 1.0 ? 33.333332f : float(plan.minDiff);
    for (int i = 1; i < n; ++i)
        plan.slots = std::trunc(plan.slots + SlotsBetween(message, i, plan.step0));
    // Gaps that go backwards or a zero step give no slots of their own; the
    // table keeps at least one entry per key frame.
    plan.count = size_t(std::clamp(plan.slots, double(n), kMaxSlots));
    return plan;
}

} // namespace

// Gives the slot count without building a table, from the same plan BuildKeyFrames uses, so the
// two agree. Fewer than two frames count as one slot, and PlanSlots must not be called for them.
size_t KeySlotCount(const ScenePack::ObjectProperties& properties)
{
    return properties.matrixframe_size() < 2 ? 1 : PlanSlots(properties).count;
}

Object::Object(const std::string& objectName)
    : localMatrix(Identity())
    , worldMatrix(Identity())
    , blendFromMatrix(Identity())
    , timer(1.0f, 0.0f, GetGlobalTimer())
    , name(objectName)
    , keyMatrices(std::make_shared<KeyMatrixVector>())
    , keyTimes(std::make_shared<std::vector<float>>())
    , slotTable(SingleSlot())
{
}

// Key matrices, key times, slot table and metadata are shared with the source, not duplicated.
// Children and active modifiers are not taken over; only the pending modifiers are. The copy
// becomes a sibling of the source through AddChild, which also sets its parent pointer.
Object::Object(const Object& source, const std::string& newName)
    : localMatrix(source.localMatrix)
    , worldMatrix(source.worldMatrix)
    , blendFromMatrix(source.blendFromMatrix)
    , animationPlaying(source.animationPlaying)
    , loopCount(source.loopCount)
    , animationLength(source.animationLength)
    , animationStart(source.animationStart)
    , rewindWhenFinished(source.rewindWhenFinished)
    , lastTimerValue(source.lastTimerValue)
    , timer(source.timer)
    , startWithParent(source.startWithParent)
    , blending(source.blending)
    , blendDuration(source.blendDuration)
    , isStatic(source.isStatic)
    , name(newName)
    , pendingModifiers(source.pendingModifiers)
    , parentName(source.parentName)
    , animTimeStart(source.animTimeStart)
    , animTimeEnd(source.animTimeEnd)
    , keyMatrices(source.keyMatrices)
    , keyTimes(source.keyTimes)
    , slotStep(source.slotStep)
    , slotTable(source.slotTable)
    , slotHint(source.slotHint)
    , billboard(source.billboard)
    , billboardAroundZ(source.billboardAroundZ)
    , billboardCameraUp(source.billboardCameraUp)
    , frameDuration(source.frameDuration)
    , previousKeyTime(source.previousKeyTime)
    , timeEvents(source.timeEvents)
    , reversed(source.reversed)
    , debugDraw(source.debugDraw)
    , properties(source.properties)
{
    if (source.parent)
        source.parent->AddChild(this);
}

// The delegated constructor has already created the key vectors that BuildKeyFrames writes
// through. animTimeEnd must be set before that call, because the slot step may be derived from it.
Object::Object(const ScenePack::ObjectProperties& message)
    : Object(message.name())
{
    parentName = message.parentname();
    animTimeStart = message.animtimestart();
    animTimeEnd = message.animtimeend();
    billboardAroundZ = true;
    frameDuration = 1.0f / 30.0f;
    // The name prefix alone makes the object a billboard. billboardCameraUp is tested first in
    // OrientBillboard, so it wins over the billboardAroundZ set above.
    if (name.compare(0, 3, "bb3") == 0) {
        billboard = true;
        billboardCameraUp = true;
    }
    BuildKeyFrames(message);
    if (message.has_metadata()) {
        // Bad metadata is logged and leaves properties unset; the object itself is still built.
        try {
            properties = std::make_shared<const nlohmann::json>(nlohmann::json::parse(message.metadata()));
        } catch (const nlohmann::json::exception& e) {
            LogMessage(&g_Log, "ERROR: object \"%s\" has metadata that is not JSON: %s\n", name.c_str(), e.what());
        }
    }
}

// Links are plain pointers: destruction neither deletes the children nor takes the object off its
// parent's list, so unlinking has to come first.
Object::~Object() = default;

// Fills the keys and the slot table together. For times 0, 33 and 133 the keys start at slots 0, 1
// and 4 of 5, with slots 2 and 3 holding key 1, and the key times become 0, 0.033 and 0.133 s.
void Object::BuildKeyFrames(const ScenePack::ObjectProperties& message)
{
    const int n = message.matrixframe_size();
    keyMatrices->assign(size_t(n), Identity());
    keyTimes->assign(size_t(n), 0.0f);
    slotTable = SingleSlot();
    slotHint = 0;
    if (n == 0)
        return; // the loader refuses such objects; a direct caller gets a plain object
    MatrixFromScenePack(&(*keyMatrices)[0]._11, message.matrixframe(0).matrix());
    localMatrix = (*keyMatrices)[0];
    if (n < 2)
        return;
    const SlotPlan plan = PlanSlots(message);
    auto table = std::make_shared<SlotTable>();
    table->count = plan.count;
    // A smallest gap of exactly 33 keeps the 1/30 s step. Otherwise the animation's end time is
    // spread over the intervals between slots: keys at 0, 100 and 200 with end 200 give 200 / 2 =
    // 100. Fewer than two slots would divide by zero, so the step is then 0.
    if (plan.minDiff == 33)
        slotStep = plan.step0;
    else
        slotStep = plan.slots < 2 ? 0.0f : float(uint32_t(animTimeEnd)) / float(plan.slots - 1);
    // Each key takes the entry after the gap entries that hold the key
    // before it. Past the table's end no gap entry is made and the time
    // stops running through the gap; one entry per key still counts.
    float acc = slotStep;
    size_t s = 1;
    const int count = n & 0xFFFF;
    table->keySlots.reserve(size_t(std::max(count, 1)));
    for (int i = 1; i < count; ++i) {
        // The clamp keeps the conversion to an integer in range and bounds the loop below. A
        // negative count adds no gap entries.
        const int64_t k = int64_t(std::clamp(SlotsBetween(message, i, plan.step0), -kMaxSlots, kMaxSlots));
        for (int64_t j = 1; j < k && s < table->count; ++j) {
            acc += slotStep;
            ++s;
        }
        // One entry is pushed per key, so an index into keySlots is also a key index. The values
        // only rise, as the binary search in FindSlotKey requires.
        table->keySlots.push_back(int64_t(s));
        // The key's time comes from the running slot time, not from the message, and is rounded to
        // whole milliseconds: 66.67 becomes 0.067 s.
        MatrixFromScenePack(&(*keyMatrices)[size_t(i)]._11, message.matrixframe(i).matrix());
        (*keyTimes)[size_t(i)] = float(Nearest(acc) * 0.001);
        acc += slotStep;
        ++s;
    }
    // Slots from here up to count belong to no key; readers treat them as key 0.
    table->filled = std::min(s, table->count);
    slotTable = std::move(table);
}

// Returns the last key that starts at or before the slot. The hint only saves the search and may
// be stale. With starts 0, 1 and 4, slot 3 finds 4 as the first larger start, so the answer is the
// key before it, 1.
size_t Object::FindSlotKey(const SlotTable& table, size_t slot, size_t hint)
{
    const std::vector<int64_t>& starts = table.keySlots;
    const auto s = int64_t(slot);
    auto holds = [&](size_t key) { return starts[key] <= s && (key + 1 == starts.size() || s < starts[key + 1]); };
    // A playing animation stays on its key or moves to the next one.
    if (hint < starts.size() && holds(hint))
        return hint;
    if (hint + 1 < starts.size() && holds(hint + 1))
        return hint + 1;
    return size_t(std::upper_bound(starts.begin(), starts.end(), s) - starts.begin()) - 1;
}

int32_t Object::GetSlotKey(size_t slot) const
{
    if (slot >= slotTable->filled)
        return 0;
    return int32_t(FindSlotKey(*slotTable, slot, 0));
}

const float* Object::GetPosition()
{
    return &worldMatrix._41;
}
const float* Object::GetLocalPosition()
{
    return &localMatrix._41;
}

// Takes in the whole subtree, because the world matrices below are built from this one and
// UpdateWorldMatrix returns early for static objects.
void Object::MakeDynamic()
{
    WalkDown([](Object* object, size_t) {
        object->LeaveStaticSet();
        return true;
    });
}

bool Object::SetDebugDraw(bool on)
{
    debugDraw = on;
    return true;
}

// Links the child only if that makes no cycle and keeps the depth within kMaxObjectDepth;
// otherwise it logs, returns false and changes nothing. If the limit were 10 and this object and
// its ancestors numbered 7, the child could bring at most 3 levels below itself.
bool Object::AddChild(Object* child)
{
    // The child's parents once linked: this object and those above it.
    size_t above = 0;
    for (const Object* up = this; up; up = up->parent) {
        if (up == child) {
            LogMessage(&g_Log, "ERROR: object \"%s\" is not linked to \"%s\": it would descend from itself\n",
                ShownObjectName(child->name).c_str(), ShownObjectName(name).c_str());
            return false;
        }
        // Past the limit the link is refused in any case, so the rest of the chain need not be
        // searched for a cycle.
        if (++above > kMaxObjectDepth)
            break;
    }
    // The deepest level below the child, up to the first one past the room.
    const size_t room = kMaxObjectDepth - std::min(above, kMaxObjectDepth);
    size_t below = 0;
    if (above <= kMaxObjectDepth && child->hasChildren)
        child->WalkDown([&](Object*, size_t level) {
            below = std::max(below, level);
            return below <= room;
        });
    if (above > kMaxObjectDepth || below > room) {
        LogMessage(&g_Log,
            "ERROR: object \"%s\" is not linked to \"%s\": the hierarchy would be more than %zu levels deep\n",
            ShownObjectName(child->name).c_str(), ShownObjectName(name).c_str(), kMaxObjectDepth);
        return false;
    }
    LinkChild(child);
    return true;
}

// Does the linking without the checks of AddChild. The old parent is left first, so the child
// stands in one list only; linking it again to the same parent moves it to the end.
void Object::LinkChild(Object* child)
{
    if (child->parent)
        child->parent->RemoveChild(child);
    hasChildren = true;
    child->parent = this;
    child->parentName = name;
    children.push_back(child);
}

// Leaves the child's own parent pointer as it was; LinkChild overwrites it straight afterwards. A
// child that is not in the list is ignored.
void Object::RemoveChild(Object* child)
{
    // From the back: a child is most often taken off just after it was
    // linked (a copy moved below its parent's copy) or taken off last first
    // (a discarded object's children), which then costs no search and no move.
    auto it = std::find(children.rbegin(), children.rend(), child);
    // A reverse iterator's base lies one element further on, so it has to be advanced first. With
    // A, B, C and a match on B, base() alone would erase C.
    if (it != children.rend())
        children.erase(std::next(it).base());
    if (children.empty())
        hasChildren = false;
}

// Calls the function for all children of an object before going deeper, and not for this object
// itself. If A has a child a and B is A's sibling, the order is A, B, a.
void Object::ForEachDescendant(const std::function<void(Object*)>& function)
{
    struct Level {
        Object* object;
        size_t next;
    };
    std::vector<Level> path;
    auto enter = [&](Object* object) {
        for (size_t i = 0; i < object->children.size(); ++i)
            function(object->children[i]);
        path.push_back({ object, 0 });
    };
    enter(this);
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next >= level.object->children.size()) {
            path.pop_back();
            continue;
        }
        // The child is read and the counter advanced before enter pushes onto path, which may move
        // the entry that level refers to.
        enter(level.object->children[level.next++]);
    }
}

void Object::PrintHierarchy(const std::string& indent)
{
    WalkDown([&](Object* object, size_t level) {
        LogMessage(&g_Log, "%s%s%s\n", indent.c_str(), std::string(level, '\t').c_str(), object->name.c_str());
        return true;
    });
}

// The world matrix follows at the next update, and a playing animation may overwrite the local
// matrix before then.
void Object::SetLocalMatrix(const D3DXMATRIX& matrix)
{
    localMatrix = matrix;
    if (isStatic)
        MakeDynamic();
}

void Object::SetLocalPosition(float x, float y, float z)
{
    localMatrix._41 = x;
    localMatrix._42 = y;
    localMatrix._43 = z;
    isStatic = false;
}

float Object::FastSqrt(float x)
{
    // The scope operator is needed: without it the member would call itself forever.
    return ::FastSqrt(x);
}

// Measures from the world matrix as last updated, so a local move made since then does not count
// yet.
float Object::GetDistanceTo(const D3DXVECTOR3& point)
{
    const float* p = GetPosition();
    const float dx = p[0] - point.x, dy = p[1] - point.y, dz = p[2] - point.z;
    return FastSqrt(dx * dx + dy * dy + dz * dz);
}

float Object::GetLocalDistanceTo(const D3DXVECTOR3& point)
{
    const float* p = GetLocalPosition();
    const float dx = p[0] - point.x, dy = p[1] - point.y, dz = p[2] - point.z;
    return FastSqrt(dx * dx + dy * dy + dz * dz);
}

// Position, start and end are in milliseconds, and -1 loops means without end. This object starts
// whatever its startWithParent says; the flag is only asked of objects below it.
void Object::StartAnimation(
    float position, uint32_t start, uint32_t end, float speed, int32_t loops, bool recursive, bool rewind)
{
    WalkDown([&](Object* object, size_t level) {
        if (level > 0 && !object->startWithParent)
            return false;
        object->BeginAnimation(position, start, end, speed, loops, rewind, nullptr);
        return recursive;
    });
}

void Object::StartAnimationBlended(
    float position, uint32_t start, uint32_t end, float speed, float blend, int32_t loops, bool recursive, bool rewind)
{
    // Blends under 5 ms start directly, which also keeps a blend length near zero out of the
    // division in EvaluateKeyFrames.
    if (blend < 0.005f) {
        StartAnimation(position, start, end, speed, loops, recursive, rewind);
        return;
    }
    WalkDown([&](Object* object, size_t level) {
        if (level > 0 && !object->startWithParent)
            return false;
        object->BeginAnimation(position, start, end, speed, loops, rewind, &blend);
        return recursive;
    });
}

// Converts milliseconds to the seconds used by the timer and key times. With fewer than two keys
// or an empty range, the running animation state stays untouched, but a static object still
// becomes dynamic.
void Object::BeginAnimation(
    float position, uint32_t start, uint32_t end, float speed, int32_t loops, bool rewind, const float* blend)
{
    if (keyMatrices->size() >= 2 && start != end) {
        loopCount = loops;
        animationStart = float(start) * 0.001f;
        // When end lies before start, the length is the last key time less the distance between
        // them: start 800, end 200 and a last key at 1.0 s give 0.4 s.
        animationLength = end > start ? float(end - start) * 0.001f : keyTimes->back() - float(start - end) * 0.001f;
        timer.SetSpeed(speed);
        animationPlaying = true;
        timer.SetTime(position * 0.001f);
        rewindWhenFinished = rewind;
        // Events are fired for the time passed since this value, so those before the start are not
        // caught up on.
        previousKeyTime = animationStart;
        // The pose held now is kept as the blend's starting point, since localMatrix is
        // overwritten during the blend.
        if (blend)
            blendFromMatrix = localMatrix;
        blending = blend != nullptr;
        blendDuration = blend ? *blend : 0.0f;
    }
    if (isStatic)
        MakeDynamic();
}

// Without the reset the object freezes in its current pose. Objects with fewer than two keys are
// left alone.
void Object::StopAnimation(bool recursive, bool resetToFirstKey)
{
    WalkDown([&](Object* object, size_t) {
        if (object->keyMatrices->size() >= 2) {
            if (resetToFirstKey) {
                object->localMatrix = object->keyMatrices->front();
                if (object->isStatic)
                    object->MakeDynamic();
            }
            object->animationPlaying = false;
        }
        return recursive;
    });
}

void Object::SetAnimationSpeed(float speed)
{
    WalkDown([&](Object* object, size_t) {
        object->timer.SetSpeed(speed);
        return true;
    });
}

float Object::GetAnimationSpeed()
{
    return float(timer.GetSpeed());
}

bool Object::IsAnimationStarted(bool recursive) const
{
    bool started = false;
    const_cast<Object*>(this)->WalkDown([&](Object* object, size_t) {
        // Once true the result stays true, whatever objects are still visited.
        started = started || object->animationPlaying;
        return recursive && !started;
    });
    return started;
}

void Object::SetStartAnimationFromParent(bool value, bool recursive)
{
    WalkDown([&](Object* object, size_t) {
        object->startWithParent = value;
        return recursive;
    });
}

// With a start of 1.0 s, a length of 2.0 s and the timer at 2.5 s, the remainder is 0.5 and the
// progress 0.25. A stopped animation or a zero length gives 0.
float Object::GetAnimationProgress()
{
    const float keyTime = animationPlaying ? Rem(float(timer.GetTime()), animationLength) + animationStart : 0.0f;
    if (animationLength == 0.0f)
        return 0.0f;
    return std::clamp((keyTime - animationStart) / animationLength, 0.0f, 1.0f);
}

float Object::GetAnimationTime()
{
    if (!animationPlaying)
        return 0.0f;
    return (Rem(float(timer.GetTime()), animationLength) + animationStart) * 1000.0f;
}

// Keys are appended as given, not sorted, so callers add them in rising time order. The vectors
// may be shared with copies, which then see the new key as well.
void Object::AddKeyFrame(uint32_t timeMs, const D3DXMATRIX& matrix)
{
    keyMatrices->push_back(matrix);
    keyTimes->push_back(float(timeMs) * 0.001f);
}

void Object::ClearKeyFrames()
{
    keyMatrices->clear();
    keyTimes->clear();
    reversed = false;
}

// The record is one static shared by all objects; the next call, on whichever object, overwrites
// it, so copy what must be kept.
const Object::KeyFrame* Object::GetFirstKeyFrame() const
{
    static KeyFrame record;
    if (keyMatrices->empty()) {
        record.time = 0.0f;
        record.matrix = Identity();
    } else {
        record.time = keyTimes->front();
        record.matrix = keyMatrices->front();
    }
    return &record;
}

void Object::SetReversed(bool value)
{
    if (value != reversed && !keyMatrices->empty()) {
        std::reverse(keyMatrices->begin(), keyMatrices->end());
        const float last = keyTimes->back();
        std::reverse(keyTimes->begin(), keyTimes->end());
        for (float& t : *keyTimes)
            t = last - t;
    }
    reversed = value;
}

// Call this before editing the keys of a copy: adding, clearing and reversing write through the
// shared vectors. The slot table can stay shared because it is constant.
void Object::MakeKeyFramesUnique()
{
    keyMatrices = std::make_shared<KeyMatrixVector>(*keyMatrices);
    keyTimes = std::make_shared<std::vector<float>>(*keyTimes);
}

// The time is in seconds on the key time scale, which starts at animationStart and not at zero.
void Object::AddTimeEvent(float time, std::function<void(int, Object*, float)> callback, int value)
{
    timeEvents.push_back({ time, std::move(callback), value });
}

void Object::RemoveModifier(ObjectModifier* modifier)
{
    auto it = std::find(modifiers.begin(), modifiers.end(), modifier);
    if (it != modifiers.end())
        modifiers.erase(it);
}

ObjectModifier* Object::GetModifier(int index) const
{
    if (index < 0 || index >= int(modifiers.size()))
        return nullptr;
    return modifiers[size_t(index)];
}

ObjectModifier* Object::FindModifier(const std::string& modifierName, int skip) const
{
    // The counter drops only on a name match, so skip 1 returns the second modifier of that name.
    for (ObjectModifier* m : modifiers)
        if (m->GetName() == modifierName && skip-- <= 0)
            return m;
    return nullptr;
}

// Fires the events in the range that playback crossed since the previous update. The loop holds
// iterators into the vector, so a callback must not add events to the same object.
void FireTimeEvents(
    std::vector<AnimationTimeEvent>& events, float start, float length, float prev, float keyTime, Object* object)
{
    for (AnimationTimeEvent& e : events) {
        const float time = e.time;
        if (time < start || time > start + length)
            continue;
        // The first case is forward motion, excluding prev and including keyTime. The second
        // covers a wrap: from 0.9 to 0.1 in a 1 s loop, events at 0.95 and 0.05 fire and one at
        // 0.5 does not.
        const bool passed = (prev < keyTime && prev < time && time <= keyTime)
            || (keyTime < prev && (time > prev || time <= keyTime)) || time == keyTime;
        if (passed)
            e.callback(e.value, object, keyTime);
    }
}

// Turns timer time into a key time, fires the events and then sets the local matrix. The events
// come before the early returns, so they fire even where the pose is just the first or last key.
void Object::EvaluateKeyFrames()
{
    if (!animationPlaying)
        return;
    float now = float(timer.GetTime());
    // A timer that has hardly moved keeps the pose and does not fire an event at this very time
    // again.
    if (std::fabs(lastTimerValue - now) <= 0.00001f)
        return;
    lastTimerValue = now;
    // The blend does not count as playing time: with a 0.2 s blend and the timer at 0.25, the
    // timer is set back to 0.05 and the animation goes on from there.
    if (blending && now > blendDuration) {
        timer.SetTime(now - blendDuration);
        blending = false;
        blendDuration = 0.0f;
        blendFromMatrix = Identity();
        now = lastTimerValue = float(timer.GetTime());
    }
    float t = 0.0f;
    // While blending, t stays 0, so the key time rests at the start of the range.
    if (!blending) {
        t = Rem(now, animationLength);
        // A timer running backwards is folded into the range: -0.25 in a 1 s animation becomes
        // 0.75.
        if (t < 0.0f)
            t += animationLength;
    }
    // With 2 loops of 1.5 s, time 3.1 gives floor(2.07) = 2 and ends playback. The code still goes
    // on, so that the final pose is set and the last events fire.
    if (loopCount != -1 && animationLength != 0.0f && std::floor(now / animationLength) >= float(loopCount)) {
        animationPlaying = false;
        t = rewindWhenFinished ? 0.0f : animationLength;
    }
    const float keyTime = t + animationStart;
    FireTimeEvents(timeEvents, animationStart, animationLength, previousKeyTime, keyTime, this);
    previousKeyTime = keyTime;

    // The keys are fetched only after the events, because a callback may have cleared or replaced
    // them.
    const KeyMatrixVector& keys = *keyMatrices;
    const std::vector<float>& times = *keyTimes;
    if (keys.empty())
        return;
    // A script may make the time or its speed infinite or no number: the
    // object then holds its first key, not a matrix of no numbers.
    if (!std::isfinite(keyTime)) {
        localMatrix = keys.front();
        return;
    }
    if (float(uint32_t(animTimeEnd)) * 0.001f <= keyTime) {
        localMatrix = keys.back();
        return;
    }
    // Milliseconds divided by the step, cut to a whole slot: 50 / 33.33 gives slot 1. A step of 0
    // stays on slot 0.
    int64_t slot = slotStep > 0.0f ? int64_t(keyTime * 1000.0f / slotStep) : 0;
    slot = std::clamp<int64_t>(slot, 0, int64_t(slotTable->count) - 1);
    size_t entry = 0;
    if (size_t(slot) < slotTable->filled) {
        slotHint = FindSlotKey(*slotTable, size_t(slot), slotHint);
        entry = slotHint;
    }
    // The table is not rebuilt when keys are added or cleared, so the key it names may lie beyond
    // the current list.
    const size_t k = std::min(entry, keys.size() - 1);
    if (k + 1 >= keys.size()) {
        localMatrix = keys.back();
        return;
    }
    if (!blending) {
        // At 0.05 s between keys at 0.033 and 0.133, u is 0.017 / 0.1 = 0.17. Keys with equal
        // times would divide by zero and use the first one.
        const float span = times[k + 1] - times[k];
        const float u = span != 0.0f ? (keyTime - times[k]) / span : 0.0f;
        Lerp(localMatrix, keys[k], keys[k + 1], u);
    } else {
        // A blend whose length is no number stays at its start.
        const float r = float(timer.GetTime()) / blendDuration;
        const float u = r >= 0.0f ? std::min(r, 1.0f) : 0.0f;
        // The blend runs toward the key after the one at the start of the range, not toward that
        // key itself.
        Lerp(localMatrix, blendFromMatrix, keys[k + 1], u);
    }
}

// Vectors are rows here, so the local matrix stands on the left. Billboards are turned after the
// multiplication, and their children inherit the turned matrix.
void Object::UpdateWorldMatrix(const D3DXMATRIX& parentWorld)
{
    if (isStatic)
        return;
    EvaluateKeyFrames();
    D3DXMatrixMultiply(&worldMatrix, &localMatrix, &parentWorld);
    if (billboard && s_RenderCamera)
        OrientBillboard();
}

// Builds a turned basis in the rows of M. The first two modes work in the object's own space and
// multiply M in front, which keeps the position and scale already in worldMatrix; the last works
// in world space and puts both back by hand.
void Object::OrientBillboard()
{
    Camera* camera = s_RenderCamera;
    D3DXMATRIX M;
    D3DXMatrixIdentity(&M);
    auto setRow = [&](int r, const D3DXVECTOR3& v) {
        M.m[r][0] = v.x;
        M.m[r][1] = v.y;
        M.m[r][2] = v.z;
        M.m[r][3] = 0.0f;
    };
    const D3DXVECTOR3 Z(0, 0, 1);
    if (billboardCameraUp) {
        D3DXMATRIX I;
        D3DXMatrixInverse(&I, nullptr, &worldMatrix);
        const float* cp = camera->GetPosition();
        D3DXVECTOR3 P(cp[0], cp[1], cp[2]);
        const D3DXMATRIX& view = camera->GetViewMatrix();
        D3DXVECTOR3 up(view._12, view._22, view._32);
        // The camera position and a point above it are both moved into object space. Their
        // difference is the camera's up direction there, with the translation cancelled out.
        D3DXVECTOR3 Q = P + D3DXVec3Length(&P) * up;
        D3DXVec3TransformCoord(&P, &P, &I);
        D3DXVec3TransformCoord(&Q, &Q, &I);
        D3DXVECTOR3 U = Q - P, R, F;
        D3DXVec3Normalize(&U, &U);
        // Z stays fixed and the other axes follow the camera's up direction flattened into the XY
        // plane. An up of (0, 1, 0) gives rows (-1, 0, 0) and (0, -1, 0), a half turn about Z.
        D3DXVec3Cross(&R, &Z, &U);
        D3DXVec3Normalize(&R, &R);
        D3DXVec3Cross(&F, &Z, &R);
        D3DXVec3Normalize(&F, &F);
        setRow(0, R);
        setRow(1, F);
        setRow(2, Z);
        D3DXMatrixMultiply(&worldMatrix, &M, &worldMatrix);
    } else if (billboardAroundZ) {
        D3DXMATRIX inv, B;
        D3DXMatrixInverse(&inv, nullptr, &worldMatrix);
        D3DXMatrixMultiply(&B, &camera->GetWorldMatrix(), &inv);
        // The camera's position in object space with its height dropped, so the object turns about
        // its own Z only and its Y axis faces the camera. A camera straight along Y gives the
        // identity.
        D3DXVECTOR3 D(B._41, B._42, 0.0f), R;
        D3DXVec3Normalize(&D, &D);
        D3DXVec3Cross(&R, &D, &Z);
        D3DXVec3Normalize(&R, &R);
        setRow(0, R);
        setRow(1, D);
        setRow(2, Z);
        D3DXMatrixMultiply(&worldMatrix, &M, &worldMatrix);
    } else {
        const float* cp = camera->GetPosition();
        // Y points straight at the camera, tilt included, and the camera's up vector settles the
        // roll.
        D3DXVECTOR3 D(cp[0] - worldMatrix._41, cp[1] - worldMatrix._42, cp[2] - worldMatrix._43);
        D3DXVec3Normalize(&D, &D);
        D3DXVECTOR3 G = camera->GetUpVector(), R, U2;
        D3DXVec3Cross(&R, &D, &G);
        D3DXVec3Normalize(&R, &R);
        D3DXVec3Cross(&U2, &R, &D);
        D3DXVec3Normalize(&U2, &U2);
        setRow(0, R);
        setRow(1, D);
        setRow(2, U2);
        // The scale is read from the old world matrix, which must happen before the last
        // multiplication overwrites it.
        auto columnLength = [&](int c) {
            return std::sqrt(worldMatrix.m[0][c] * worldMatrix.m[0][c] + worldMatrix.m[1][c] * worldMatrix.m[1][c]
                + worldMatrix.m[2][c] * worldMatrix.m[2][c]);
        };
        D3DXMATRIX S, T;
        D3DXMatrixScaling(&S, columnLength(0), columnLength(1), columnLength(2));
        D3DXMatrixTranslation(&T, worldMatrix._41, worldMatrix._42, worldMatrix._43);
        D3DXMATRIX MS;
        D3DXMatrixMultiply(&MS, &M, &S);
        D3DXMatrixMultiply(&worldMatrix, &MS, &T);
    }
}

// Pending modifiers join the list after the loop, so they are first applied on the next update.
// Indexing instead of iterators copes with a modifier that changes the list.
void Object::ApplyModifiers()
{
    if (debugDraw)
        DebugDraw();
    for (size_t i = 0; i < modifiers.size(); ++i)
        modifiers[i]->Apply(this);
    if (!pendingModifiers.empty()) {
        modifiers.insert(modifiers.end(), pendingModifiers.begin(), pendingModifiers.end());
        pendingModifiers.clear();
    }
}

// This object's own matrices are not recomputed, only its modifiers run; everything below it is
// updated in full.
void Object::Update()
{
    // The walk keeps its path on the heap: a hierarchy may be deeper than
    // the stack would hold one call per level. Children are counted anew at
    // every step, since a modifier may add or remove some.
    struct Level {
        Object* object;
        size_t next;
        bool walk;
    };
    std::vector<Level> path;
    ApplyModifiers();
    path.push_back({ this, 0, hasChildren });
    while (!path.empty()) {
        Level& level = path.back();
        Object* object = level.object;
        if (!level.walk || level.next >= object->children.size()) {
            path.pop_back();
            continue;
        }
        Object* child = object->children[level.next++];
        child->UpdateAnimation();
        // The order matters: modifiers see this frame's world matrix, and what they change in it
        // still reaches the grandchildren, which are visited later.
        child->UpdateWorldMatrix(object->worldMatrix);
        child->ApplyModifiers();
        path.push_back({ child, 0, child->hasChildren });
    }
}

size_t Object::GetDepth() const
{
    size_t depth = 0;
    for (const Object* up = parent; up; up = up->parent)
        ++depth;
    return depth;
}

// Writes the name in white at the object's place on the screen, or in pale blue at the border when
// it is outside or behind the camera.
void Object::DrawDebugName(CDebugInfo* debug, const D3DXVECTOR3& position)
{
    const D3DVECTOR screen = ProjectToScreen(position);
    D3DVIEWPORT9 viewport {};
    if (IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice())
        device->GetViewport(&viewport);
    const float width = float(viewport.Width), height = float(viewport.Height);
    const float depth = screen.z;
    if (depth > 0.0f && screen.x >= 0.0f && screen.x <= width && screen.y >= 0.0f && screen.y <= height) {
        debug->AddText(unsigned(screen.x), unsigned(screen.y), name.c_str(), 1, 1, 1, 1, 1.0f, false);
        return;
    }
    // Off the screen: at the edge toward the object. The height comes from
    // the object's direction turned to the edge of the camera's view.
    float y = std::clamp(screen.y, 0.0f, height);
    if (Camera* camera = Camera::GetCurrentCamera()) {
        const float* eye = camera->GetPosition();
        const D3DXVECTOR3 cameraPosition(eye[0], eye[1], eye[2]);
        D3DXVECTOR3 direction = position - cameraPosition;
        D3DXVec3Normalize(&direction, &direction);
        const D3DXVECTOR3 forward = camera->GetViewDirection();
        float objectYaw = 0.0f, cameraYaw = 0.0f;
        DirectionToYawPitch(direction, &objectYaw, nullptr);
        DirectionToYawPitch(forward, &cameraYaw, nullptr);
        D3DXMATRIX turn, edge;
        // Turns the direction to the camera's heading while keeping its slope, then on by half the
        // field of view times the aspect ratio. The projection of a far point that way gives the
        // label's height at the side edge.
        D3DXMatrixRotationZ(&turn, cameraYaw - objectYaw);
        D3DXMatrixRotationZ(&edge, camera->GetFOV() * 0.5f * camera->GetAspectRatio());
        D3DXVec3TransformNormal(&direction, &direction, &turn);
        D3DXVec3TransformNormal(&direction, &direction, &edge);
        const D3DXVECTOR3 distant = cameraPosition + 1000.0f * direction;
        const float projected = ProjectToScreen(distant).y;
        y = std::isnan(projected) ? 0.0f : std::clamp(projected, 0.0f, height);
    }
    const float textWidth = float(debug->GetTextWidth(name.c_str()));
    float x = screen.x;
    // Behind the camera the projection is mirrored, so the sides swap. With width 800 and text 100
    // wide, x = 750 in front moves to 700, x = 200 behind also goes to 700, and x = 600 behind
    // goes to 0.
    if ((width < textWidth + x && depth > 0.0f) || (width * 0.5f > x && depth < 0.0f))
        x = width - textWidth;
    else if ((x < 0.0f && depth > 0.0f) || (width * 0.5f <= x && depth < 0.0f))
        x = 0.0f;
    if (y + float(debug->GetLineHeight()) > height)
        y -= float(debug->GetLineHeight());
    // A NaN must not reach the conversion to unsigned, and text wider than the screen would give a
    // negative x.
    x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, width);
    debug->AddText(unsigned(x), unsigned(std::max(y, 0.0f)), name.c_str(), 1, 0.7f, 0.7f, 1, 1.0f, false);
}

// Draws the axes in red, green and blue for X, Y and Z. They are normalized first, so each line is
// 10 units long whatever the object's scale.
void Object::DebugDraw()
{
    CDebugInfo* debug = CDebugInfo::GetInstance();
    const D3DXVECTOR3 position(worldMatrix._41, worldMatrix._42, worldMatrix._43);
    const D3DXVECTOR3 axes[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    for (int i = 0; i < 3; ++i) {
        D3DXVECTOR3 a;
        D3DXVec3TransformNormal(&a, &axes[i], &worldMatrix);
        D3DXVec3Normalize(&a, &a);
        const D3DXVECTOR3 end = position + 10.0f * a;
        debug->AddLine(position, end, i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f, 1.0f);
    }
    DrawDebugName(debug, position);
    // The key-frame path needs the parent's world matrix.
    if (keyMatrices->size() >= 2 && parent) {
        // Key matrices are local to the parent, so each is taken into world space before drawing.
        // The path begins at the object's current position and runs from there to the first key.
        D3DXVECTOR3 previous = position;
        for (const D3DXMATRIX& k : *keyMatrices) {
            D3DXMATRIX w;
            D3DXMatrixMultiply(&w, &k, &parent->worldMatrix);
            const D3DXVECTOR3 point(w._41, w._42, w._43);
            debug->AddLine(previous, point, 1.0f, 1.0f, 1.0f, 0.5f);
            previous = point;
        }
    }
}
