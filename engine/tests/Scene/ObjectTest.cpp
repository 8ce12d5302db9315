/*
 * Checks Object and GeomObject from key frames up to whole hierarchies. Key times are turned into
 * a table of slots, which is compared with one written out entry by entry, and then evaluated at
 * timer values set by hand. The hierarchy tests cover the order of updates and walks, chains far
 * deeper than a call stack allows, and the links AddChild refuses. The rest looks at shared key
 * frames, billboards, the fast square root and allocation. Expected numbers mostly come from
 * matrices with a plain x translation, where _41 tells which key or how many levels took part.
 */
#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Object.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace scene_test;

// Links as the loader does, without the checks of AddChild: the walks must
// hold hierarchies deeper than any a script can make.
template <typename Base> struct RawLinked : Base {
    using Base::Base;
    // LinkChild needs the explicit this, because Base is a template parameter and its members are
    // not found by an unqualified name.
    void Link(Object* child) { this->LinkChild(child); }
};

// Runs `work` on a thread of a 512 KiB stack: a walk with a call per level
// overflows it on the chains of the tests.
void OnSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
    // `work` through the void pointer.
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    // ASSERT_EQ returns from the enclosing function on failure, which is why this helper has to
    // return void.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
    // The thread uses `work` and the locals it captures by reference, so the helper must not
    // return before the thread has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Expands the compact table to one key index per slot. Meant for small tables: one of ten million
// slots would need 40 MB here.
std::vector<int> SlotTableOf(const Object& o)
{
    std::vector<int> table;
    for (size_t s = 0; s < o.GetSlotCount(); ++s)
        table.push_back(o.GetSlotKey(s));
    return table;
}

ScenePack::ObjectProperties KeysAt(const std::vector<int>& times, int animTimeEnd)
{
    ScenePack::ObjectProperties p;
    p.set_name("Anim");
    p.set_animtimeend(animTimeEnd);
    for (size_t i = 0; i < times.size(); ++i) {
        auto* f = p.add_matrixframe();
        f->set_time(times[i]);
        // Key i is moved to x = i, so _41 of a matrix tells which key it came from.
        SetTranslation(f->mutable_matrix(), float(i), 0, 0);
    }
    return p;
}

// slotTable holds the key in force at each slot, slotStep the length of a slot in milliseconds and
// keyTimes the resulting times in seconds, which may differ from the times put in.
struct KeyTableCase {
    const char* name;
    std::vector<int> times;
    int animTimeEnd;
    std::vector<int> slotTable;
    float slotStep;
    std::vector<float> keyTimes;
};

class KeyFrameTable : public ::testing::TestWithParam<KeyTableCase> { };

TEST_P(KeyFrameTable, SlotsAndKeyTimes)
{
    const KeyTableCase& c = GetParam();
    Object o(KeysAt(c.times, c.animTimeEnd));
    EXPECT_EQ(SlotTableOf(o), c.slotTable);
    EXPECT_FLOAT_EQ(o.GetSlotStep(), c.slotStep);
    // Must stop the test on a mismatch, since the loop below indexes both vectors by the expected
    // size.
    ASSERT_EQ(o.GetKeyTimes().size(), c.keyTimes.size());
    for (size_t i = 0; i < c.keyTimes.size(); ++i)
        EXPECT_NEAR(o.GetKeyTimes()[i], c.keyTimes[i], 1e-6) << i;
    EXPECT_EQ(o.GetLocalMatrix()._41, 0.0f); // the first key matrix
}

// Take 0, 100, 133: the smallest gap 33 counts as 33.33, so the gaps span 3 and 1 slots and the
// table is 0, 0, 0, 1, 2. With a smallest gap of 34 the slots are counted the same way, but the
// step comes from the end time: 102 / 3 = 34. Repeated or falling times leave fewer than two
// slots, so the step is 0 and the table still gets one entry per key.
INSTANTIATE_TEST_SUITE_P(Packs, KeyFrameTable,
    ::testing::Values(KeyTableCase { "ThirtyFramesASecond", { 0, 33, 67, 100 }, 100, { 0, 1, 2, 3 }, 33.333332f,
                          { 0, 0.033f, 0.067f, 0.1f } },
        KeyTableCase {
            "GapOf34StepsByEndTime", { 0, 34, 68, 102 }, 102, { 0, 1, 2, 3 }, 34.0f, { 0, 0.034f, 0.068f, 0.102f } },
        KeyTableCase { "TwoFramesStretchedToTheEnd", { 0, 100 }, 200, { 0, 1 }, 200.0f, { 0, 0.2f } },
        KeyTableCase { "SkippedSlotsRepeatTheEarlierKey", { 0, 100, 133 }, 133, { 0, 0, 0, 1, 2 }, 33.333332f,
            { 0, 0.1f, 0.133f } },
        KeyTableCase { "SingleFrame", { 40 }, 0, { 0 }, 0.0f, { 0 } },
        KeyTableCase { "RepeatedTimes", { 0, 0, 0 }, 0, { 0, 1, 2 }, 0.0f, { 0, 0, 0 } },
        KeyTableCase { "TimesGoingBack", { 0, 100, 50 }, 100, { 0, 1, 2 }, 0.0f, { 0, 0, 0 } }),
    [](const auto& info) { return std::string(info.param.name); });

// The table as the key-frame algorithm writes it out entry by entry, with its
// key times: what the compact table must answer for every entry.
struct DenseTable {
    // One entry even without a second key, so slot 0 can be asked for in any table.
    std::vector<int32_t> table { 0 };
    float step = 0.0f;
    std::vector<float> times;
};

// Works in three stages: the smallest gap gives a unit, the gaps rounded to that unit give the
// table size, and a last walk fills in key indices and times. Fewer than two keys keep step 0 and
// zero times, whatever the end time is.
DenseTable WriteOutTable(const std::vector<int>& t, int animTimeEnd)
{
    DenseTable d;
    const int n = int(t.size());
    d.times.assign(t.size(), 0.0f);
    if (n < 2)
        return d;
    // Taken in 64 bits, as two int times can lie further apart than an int can hold.
    int64_t minDiff = int64_t(t[1]) - t[0];
    for (int i = 2; i < n; ++i)
        minDiff = std::min(minDiff, int64_t(t[i]) - t[i - 1]);
    // Smallest gaps of 32 to 34 ms are treated as whole-millisecond forms of 33.33 ms.
    const float step0 = std::fabs(double(minDiff) - 33.0) <= 1.0 ? 33.333332f : float(minDiff);
    // Number of slots between key i - 1 and key i. Equal times give 0 / 0, which is not finite and
    // counts as 0; falling times can give negative counts.
    auto k = [&](int i) {
        const double q = double(int64_t(t[i]) - t[i - 1]) / step0;
        return std::isfinite(q) ? std::round(q) : 0.0;
    };
    // Summed as a double, because far apart keys can ask for billions of slots before the size is
    // limited.
    double slots = 1;
    for (int i = 1; i < n; ++i)
        slots = std::trunc(slots + k(i));
    // At least one entry per key and at most ten million. Entries the walk below does not reach
    // keep key 0.
    d.table.assign(size_t(std::clamp(slots, double(n), 1e7)), 0);
    // Uses the slot count before limiting. For times 0, 1, 2000000000 that is 2000000001, so the
    // step is 2000000000 / 2000000000 = 1 ms and not 200 ms.
    d.step = minDiff == 33 ? step0 : slots < 2 ? 0.0f : float(uint32_t(animTimeEnd)) / float(slots - 1);
    float acc = d.step;
    size_t s = 1;
    // The low 16 bits of the key count set the limit: 70000 & 0xFFFF = 4464, so the walk ends
    // after key 4463 and later keys keep time 0.
    for (int i = 1; i < (n & 0xFFFF); ++i) {
        // Slots between two keys repeat the earlier key. Both limits are needed: the clamp keeps
        // the count within the table's scale, and the check of s prevents writing past the end.
        for (int64_t j = 1; j < int64_t(std::clamp(k(i), -1e7, 1e7)) && s < d.table.size(); ++j) {
            d.table[s++] = i - 1;
            acc += d.step;
        }
        // A key may fall beyond the table. It then has no entry, but it still gets a time below.
        if (s < d.table.size())
            d.table[s] = i;
        // The time follows from the slots passed, rounded to whole milliseconds, not from the time
        // put in: 33, 67 and 100 ms come from 33.33, 66.67 and 100.
        d.times[size_t(i)] = float(std::round(acc) * 0.001);
        acc += d.step;
        ++s;
    }
    return d;
}

// Gaps of every kind: far apart keys fill the 10 million entries of a table,
// keys past the 65535 that the table walks leave zeros at its end.
TEST(KeyFrameTableLimits, TheCompactTableAnswersAsTheWrittenOutOne)
{
    std::vector<std::pair<const char*, std::vector<int>>> cases = {
        { "FarApart", { 0, 1, 2000000000 } },
        { "FarApartInTheMiddle", { 0, 10, 20, 900000000, 900000010, 900000020 } },
        { "BackAndForth", { 0, 33, 20, 100, 100, 50000000, 7 } },
        { "Negative", { -2000000000, 0, 2000000000 } },
    };
    // The gaps repeat as 33, 40 and 47 ms. The smallest, 33, makes the unit 33.33, and each gap
    // rounds to one slot, so the table has 70000 entries.
    std::vector<int> many(70000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = int(i) * 40 + (i % 3 == 0 ? 7 : 0);
    cases.emplace_back("MoreThan65535Keys", many);
    for (const auto& [name, times] : cases) {
        SCOPED_TRACE(name);
        // A last time of 0 or less is no usable end, so 1000 takes its place.
        const int end = times.back() > 0 ? times.back() : 1000;
        const DenseTable expected = WriteOutTable(times, end);
        Object o(KeysAt(times, end));
        ASSERT_EQ(o.GetSlotCount(), expected.table.size());
        EXPECT_FLOAT_EQ(o.GetSlotStep(), expected.step);
        ASSERT_EQ(o.GetKeyTimes().size(), expected.times.size());
        for (size_t i = 0; i < expected.times.size(); ++i)
            ASSERT_EQ(o.GetKeyTimes()[i], expected.times[i]) << i;
        // Every entry of small tables, and of large ones those around each
        // change and a sample between.
        size_t mismatches = 0;
        // Mismatches are counted and checked once after the loop; a separate check per entry could
        // print millions of messages.
        for (size_t s = 0; s < expected.table.size(); ++s) {
            // The first and last slots have no neighbour on one side and are left out here. The
            // condition below still tests them, through s % 4099 == 0 and s + 1 == size.
            const bool edge = s > 0 && s + 1 < expected.table.size()
                && (expected.table[s - 1] != expected.table[s] || expected.table[s + 1] != expected.table[s]);
            if (expected.table.size() < 200000 || edge || s % 4099 == 0 || s + 1 == expected.table.size())
                mismatches += o.GetSlotKey(s) != expected.table[s] ? 1 : 0;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// Ten objects whose keys lie 2,000,000,000 ms apart: the table answers for
// ten million entries, and holds what its three keys need.
TEST(KeyFrameTableLimits, FarApartKeysTakeMemoryByTheirNumber)
{
    const ScenePack::ObjectProperties p = KeysAt({ 0, 1, 2000000000 }, 2000000000);
    // Read after the pack is built, so the difference covers the objects and not their source.
    const size_t before = HeapInUse();
    std::vector<std::unique_ptr<Object>> objects;
    for (int i = 0; i < 10; ++i)
        objects.push_back(std::make_unique<Object>(p));
    const size_t held = HeapInUse() - before;
    // Ten written-out tables of 4-byte entries would take 400 MB; all ten objects together must
    // stay below 1 MiB.
    EXPECT_LT(held, size_t(1) << 20);
    const Object& o = *objects.back();
    ASSERT_EQ(o.GetSlotCount(), 10000000u);
    EXPECT_EQ(o.GetSlotKey(0), 0);
    EXPECT_EQ(o.GetSlotKey(1), 1);
    // Key 2 would start about two billion slots in, beyond the last entry, so key 1 fills the
    // table to its end.
    EXPECT_EQ(o.GetSlotKey(9999999), 1);
    // A copy shares the table.
    Object parent("Parent");
    parent.AddChild(objects[0].get());
    const size_t beforeCopy = HeapInUse();
    Object copy(*objects[0], "Copy");
    EXPECT_LT(HeapInUse() - beforeCopy, size_t(64) << 10);
    EXPECT_EQ(copy.GetSlotKey(9999999), 1);
    // The copy was linked to the source's parent when it was made, so both have to be taken out.
    parent.RemoveChild(&copy);
    parent.RemoveChild(objects[0].get());
}

// Frames at 0 (x = 0) and 100 ms (x = 10) with animTimeEnd 200: the second key
// sits at 0.2 s.
class KeyFrameEvaluation : public ::testing::Test {
protected:
    // Two keys make two slots, and the end time stretches the single step between them to 200 / 1
    // = 200 ms.
    void SetUp() override
    {
        ScenePack::ObjectProperties p;
        p.set_name("Mover");
        p.set_animtimeend(200);
        auto* f0 = p.add_matrixframe();
        f0->set_time(0);
        SetTranslation(f0->mutable_matrix(), 0, 0, 0);
        auto* f1 = p.add_matrixframe();
        f1->set_time(100);
        SetTranslation(f1->mutable_matrix(), 10, 0, 0);
        object = std::make_unique<Object>(p);
        D3DXMatrixIdentity(&identity);
    }
    // Sets the time first and then evaluates it. With an identity parent the world matrix equals
    // the local one. A call is more than a read: it can end the animation, finish a blend or fire
    // time events.
    float XAt(float seconds)
    {
        object->GetTimer().SetTime(seconds);
        object->UpdateWorldMatrix(identity);
        return object->GetWorldMatrix()._41;
    }
    std::unique_ptr<Object> object;
    D3DXMATRIX identity;
};

TEST_F(KeyFrameEvaluation, InterpolatesElementByElementAndLoops)
{
    // The -1 repeats without end: 0.3 s is 0.1 s into the second pass, halfway to x = 10, so 5
    // again.
    object->StartAnimation(0, 0, 200, 1.0f, -1, false, false);
    EXPECT_NEAR(XAt(0.1f), 5.0f, 1e-4);
    EXPECT_NEAR(XAt(0.05f), 2.5f, 1e-4);
    EXPECT_NEAR(XAt(0.3f), 5.0f, 1e-4); // second pass
    EXPECT_TRUE(object->IsAnimationStarted(false));
}

TEST_F(KeyFrameEvaluation, OnePassEndsAtTheEndOrRewinds)
{
    object->StartAnimation(0, 0, 200, 1.0f, 1, false, false);
    // 0.25 s lies past the single pass of 0.2 s. Without the last argument the object rests on the
    // last key, with it on the first.
    EXPECT_NEAR(XAt(0.25f), 10.0f, 1e-4);
    EXPECT_FALSE(object->IsAnimationStarted(false));
    object->StartAnimation(0, 0, 200, 1.0f, 1, false, true);
    EXPECT_NEAR(XAt(0.26f), 0.0f, 1e-4);
}

TEST_F(KeyFrameEvaluation, BlendedStartMovesFromThePoseOfTheCall)
{
    D3DXMATRIX start;
    D3DXMatrixTranslation(&start, 7, 0, 0);
    // The pose must be set before the start, as the blend begins from the local matrix found at
    // that moment.
    object->SetLocalMatrix(start);
    object->StartAnimationBlended(0, 0, 200, 1.0f, 1.0f, -1, false, false);
    // The blend lasts 1 s and aims at x = 10: 7 + 0.5 * (10 - 7) = 8.5. Animation time starts
    // counting when the blend is over, which is why 1.1 s below gives 5.
    EXPECT_NEAR(XAt(0.5f), 8.5f, 1e-4); // halfway from 7 to the key after the start
    EXPECT_TRUE(object->IsBlending());
    EXPECT_NEAR(XAt(1.1f), 5.0f, 1e-3); // blend over: 0.1 s into the animation
    EXPECT_FALSE(object->IsBlending());
}

// Times, speeds and blend lengths come from scripts: one that is infinite or
// no number holds a key instead of turning the matrix into no numbers.
TEST_F(KeyFrameEvaluation, TimesThatAreNoNumbersHoldAKey)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float t : { nan, inf, -inf }) {
        SCOPED_TRACE(t);
        object->StartAnimation(0, 0, 200, 1.0f, -1, false, false);
        // Compared exactly: the first key is held, not a value computed from the time.
        EXPECT_EQ(XAt(t), 0.0f);
        object->StartAnimationBlended(0, 0, 200, 1.0f, t, -1, false, false);
        const float x = XAt(0.1f);
        // An odd blend length leaves the position open here; it must only remain a finite number.
        EXPECT_TRUE(std::isfinite(x)) << x;
    }
}

TEST_F(KeyFrameEvaluation, StopResetsToTheFirstKeyAndStaticObjectsDoNotMove)
{
    object->StartAnimation(0, 0, 200, 1.0f, -1, false, false);
    EXPECT_NEAR(XAt(0.1f), 5.0f, 1e-4);
    object->StopAnimation(false, true);
    EXPECT_EQ(object->GetLocalMatrix()._41, 0.0f);
    object->StartAnimation(0, 0, 200, 1.0f, -1, false, false);
    object->SetStatic(true);
    // A moving object would be at 2.5 here. The 5 dates from the update at 0.1 s, since
    // StopAnimation reset the local matrix and no update of the world matrix followed.
    EXPECT_NEAR(XAt(0.05f), 5.0f, 1e-4); // the world matrix stays frozen
    EXPECT_TRUE(object->IsStatic());
}

TEST_F(KeyFrameEvaluation, StartBeyondEndPlaysToTheLastKeyTime)
{
    object->StartAnimation(0, 150, 50, 1.0f, -1, false, false);
    // length = last key time (0.2) - (150 - 50) ms = 0.1 s, starting at 0.15 s.
    EXPECT_NEAR(object->GetAnimationTime(), 150.0f, 1e-3);
    object->GetTimer().SetTime(0.05f);
    EXPECT_NEAR(object->GetAnimationProgress(), 0.5f, 1e-4);
}

TEST_F(KeyFrameEvaluation, TimeEventsFireWhenTheKeyTimePassesThem)
{
    std::vector<int> fired;
    // The callback runs inside XAt and keeps a reference to the local vector. The fixture's object
    // outlives that vector, so no update may follow once the test body has ended.
    object->AddTimeEvent(
        0.1f, [&](int value, Object*, float) { fired.push_back(value); }, 7);
    object->StartAnimation(0, 0, 200, 1.0f, -1, false, false);
    XAt(0.05f);
    EXPECT_TRUE(fired.empty());
    XAt(0.15f);
    EXPECT_EQ(fired, std::vector<int>({ 7 }));
}

TEST(ObjectHierarchy, RecursiveStartSkipsChildrenThatDoNotFollowTheirParent)
{
    // Two identical identity keys are enough here, as the test looks at whether an animation runs
    // and not at the pose.
    auto makeAnimated = [](const char* name) {
        auto o = std::make_unique<Object>(name);
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        o->AddKeyFrame(0, m);
        o->AddKeyFrame(100, m);
        return o;
    };
    auto parent = makeAnimated("P"), a = makeAnimated("A"), aa = makeAnimated("AA"), b = makeAnimated("B");
    parent->AddChild(a.get());
    a->AddChild(aa.get());
    parent->AddChild(b.get());
    // Set on A alone, yet AA must stay still too: the recursive start does not pass through a
    // child that refuses it.
    a->SetStartAnimationFromParent(false, false);
    parent->StartAnimation(0, 0, 100, 1, -1, true, false);
    EXPECT_TRUE(b->IsAnimationStarted(false));
    EXPECT_FALSE(a->IsAnimationStarted(false));
    EXPECT_FALSE(aa->IsAnimationStarted(false));
    EXPECT_EQ(a->GetParentName(), "P");
    parent->RemoveChild(a.get());
    parent->RemoveChild(b.get());
    EXPECT_FALSE(parent->HasChildren());
}

TEST(ObjectHierarchy, WorldIsLocalTimesParentWorldAndQueuedModifiersRunNextFrame)
{
    struct Counter : ObjectModifier {
        int count = 0;
        Counter* queue = nullptr;
        void Apply(Object* o) override
        {
            ++count;
            // The queue pointer is cleared so that the second modifier is added once, not again at
            // later updates.
            if (queue) {
                o->QueueModifier(queue);
                queue = nullptr;
            }
        }
        std::string GetName() override { return "Counter"; }
    } first, second;
    first.queue = &second;
    Object root("Root"), child("Child");
    root.AddChild(&child);
    D3DXMATRIX rootWorld, local;
    D3DXMatrixTranslation(&rootWorld, 1, 2, 3);
    D3DXMatrixTranslation(&local, 10, 0, 0);
    root.SetWorldMatrix(rootWorld);
    child.SetLocalMatrix(local);
    child.AddModifier(&first);
    root.Update();
    // The child's local x of 10 plus the root's world x of 1. The root keeps the world matrix set
    // by hand.
    EXPECT_EQ(child.GetWorldMatrix()._41, 11.0f);
    EXPECT_EQ(child.GetWorldMatrix()._43, 3.0f);
    EXPECT_EQ(first.count, 1);
    // Queued while the child's modifiers were running, so it has to wait for the next Update.
    EXPECT_EQ(second.count, 0);
    root.Update();
    EXPECT_EQ(second.count, 1);
    // Both modifiers share one name; index 1 picks the second match. An index past the end, as
    // below, gives null.
    EXPECT_EQ(child.FindModifier("Counter", 1), &second);
    EXPECT_EQ(child.GetModifier(5), nullptr);
}

// Each object's modifiers run after its world matrix is made and before
// anything below it; siblings follow in order, whatever a modifier adds.
TEST(ObjectHierarchy, UpdateGoesDepthFirstInChildOrder)
{
    struct Recorder : ObjectModifier {
        std::vector<std::string>* order = nullptr;
        Object* adopt = nullptr;
        void Apply(Object* o) override
        {
            // Records the world position at the time of the call, which proves that the matrix was
            // ready before the modifier ran.
            order->push_back(o->GetName() + "@" + std::to_string(int(o->GetWorldMatrix()._41)));
            if (adopt) {
                o->AddChild(adopt);
                adopt = nullptr;
            }
        }
        std::string GetName() override { return "Recorder"; }
    };
    std::vector<std::string> order;
    Object root("R"), a("A"), a1("A1"), a2("A2"), b("B"), late("Late");
    root.AddChild(&a);
    a.AddChild(&a1);
    a.AddChild(&a2);
    root.AddChild(&b);
    // Sized once and never grown, because the objects keep pointers to its elements.
    std::vector<Recorder> recorders(6);
    Object* all[] = { &root, &a, &a1, &a2, &b, &late };
    for (size_t i = 0; i < 6; ++i) {
        recorders[i].order = &order;
        all[i]->AddModifier(&recorders[i]);
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, 1, 0, 0);
        all[i]->SetLocalMatrix(m);
    }
    // Late must be visited in the same update, directly after A1 and before A2. The list of
    // children therefore has to tolerate growing while the walk is under way. The root reports 0
    // despite its local x of 1, as Update leaves the world matrix of its starting object alone.
    recorders[2].adopt = &late; // A1 takes a child while it is updated
    root.Update();
    EXPECT_EQ(order, (std::vector<std::string> { "R@0", "A@1", "A1@2", "Late@3", "A2@2", "B@1" }));
}

// A chain of 200,000 objects: the update keeps its path off the stack.
TEST(ObjectHierarchy, UpdateWalksChainsDeeperThanTheStack)
{
    constexpr size_t kLength = 200000;
    std::vector<std::unique_ptr<RawLinked<Object>>> chain;
    chain.reserve(kLength);
    D3DXMATRIX step;
    D3DXMatrixTranslation(&step, 1, 0, 0);
    for (size_t i = 0; i < kLength; ++i) {
        chain.push_back(std::make_unique<RawLinked<Object>>("O" + std::to_string(i)));
        chain.back()->SetLocalMatrix(step);
        if (i > 0)
            chain[i - 1]->Link(chain[i].get());
    }
    chain[0]->Update();
    // Each level adds 1, and a float holds whole numbers of this size exactly, so equality is
    // fine.
    EXPECT_EQ(chain.back()->GetWorldMatrix()._41, float(kLength - 1));
    EXPECT_EQ(chain.back()->GetDepth(), kLength - 1);
}

// Every walk of the hierarchy on a chain of 50,000 geometry objects, each
// static with two key frames, on a stack that a call per level overflows.
TEST(ObjectHierarchy, WalksHoldChainsDeeperThanTheStack)
{
    constexpr size_t kLength = 50000;
    std::vector<std::unique_ptr<RawLinked<GeomObject>>> chain;
    chain.reserve(kLength);
    D3DXMATRIX key;
    D3DXMatrixIdentity(&key);
    for (size_t i = 0; i < kLength; ++i) {
        chain.push_back(std::make_unique<RawLinked<GeomObject>>("G" + std::to_string(i)));
        chain.back()->AddKeyFrame(0, key);
        chain.back()->AddKeyFrame(100, key);
        chain.back()->SetStatic(true);
        if (i > 0)
            chain[i - 1]->Link(chain[i].get());
    }
    GeomObject* top = chain.front().get();
    GeomObject* last = chain.back().get();
    // Links are made beforehand on the normal stack; the walks under test run on the small one.
    OnSmallStack([&] {
        top->SetStartAnimationFromParent(true, true);
        top->StartAnimation(0, 0, 100, 1, -1, true, false);
        EXPECT_TRUE(last->IsAnimationStarted(false));
        // The recursive start also lifts the static flag, down to the last object.
        EXPECT_FALSE(last->IsStatic());
        top->SetAnimationSpeed(2.0f);
        EXPECT_EQ(last->GetAnimationSpeed(), 2.0f);
        top->StopAnimation(true, true);
        EXPECT_FALSE(top->IsAnimationStarted(true));
        // Started without recursion, so the query from the top must reach the far end of the chain
        // to find it.
        last->StartAnimation(0, 0, 100, 1, -1, false, false);
        EXPECT_TRUE(top->IsAnimationStarted(true));
        top->StartAnimationBlended(0, 0, 100, 1, 0.5f, -1, true, false);
        EXPECT_TRUE(last->IsBlending());
        // Made static again because the recursive starts cleared the flag; otherwise MakeDynamic
        // would have nothing to show.
        for (auto& o : chain)
            o->SetStatic(true);
        top->MakeDynamic();
        EXPECT_FALSE(last->IsStatic());
        top->SetVisible(false, true);
        EXPECT_FALSE(last->IsVisible());
        size_t visited = 0;
        top->ForEachDescendant([&](Object*) { ++visited; });
        EXPECT_EQ(visited, kLength - 1);
        // With nothing to enclose, the box stays inverted: the minimum at the largest float, the
        // maximum at the lowest.
        EXPECT_EQ(top->GetBoundingBoxMin(true).x, 3.4028235e38f); // no meshes
        EXPECT_EQ(top->GetBoundingBoxMax(true).x, -3.4028235e38f);
    });
}

// R (A (A1 (A11)), B (B1)): the descendants come children first, the
// printed hierarchy parents before their children.
TEST(ObjectHierarchy, WalkOrders)
{
    Object r("R"), a("A"), a1("A1"), a11("A11"), b("B"), b1("B1");
    r.AddChild(&a);
    a.AddChild(&a1);
    a1.AddChild(&a11);
    r.AddChild(&b);
    b.AddChild(&b1);
    std::vector<std::string> names;
    r.ForEachDescendant([&](Object* o) { names.push_back(o->GetName()); });
    // The direct children come first, then the descendants of A, then those of B. The starting
    // object itself is not visited.
    EXPECT_EQ(names, (std::vector<std::string> { "A", "B", "A1", "A11", "B1" }));
    LogCapture capture;
    r.PrintHierarchy(">");
    // Removes the time in front of each log line. Digits in names such as A11 survive, since no "
    // - " follows them.
    const std::string lines = std::regex_replace(capture.Text(), std::regex("[0-9:]+ - "), "");
    EXPECT_EQ(lines, ">R\n>\tA\n>\t\tA1\n>\t\t\tA11\n>\tB\n>\t\tB1\n");
}

// A chain of `above` objects ends in the parent; the child carries a chain
// `below` levels tall. The deepest object would have above + 1 + below parents.
struct LinkCase {
    const char* name;
    size_t above;
    size_t below;
    bool linked;
};

class LinkDepth : public ::testing::TestWithParam<LinkCase> { };

TEST_P(LinkDepth, RefusesLinksPastTheDepthBound)
{
    const LinkCase& c = GetParam();
    std::vector<std::unique_ptr<Object>> up, down;
    // Creates above + 1 objects, so the last one has exactly `above` parents. Even the longest
    // case, 256, stays within the bound while being built.
    for (size_t i = 0; i <= c.above; ++i) {
        up.push_back(std::make_unique<Object>("U" + std::to_string(i)));
        if (i > 0) {
            ASSERT_TRUE(up[i - 1]->AddChild(up[i].get()));
        }
    }
    // Gives D0 a parent before the tested link: a refusal must leave it there, a success must move
    // it away.
    Object holder("Holder");
    for (size_t i = 0; i <= c.below; ++i) {
        down.push_back(std::make_unique<Object>("D" + std::to_string(i)));
        ASSERT_TRUE((i == 0 ? &holder : down[i - 1].get())->AddChild(down[i].get()));
    }
    LogCapture capture;
    EXPECT_EQ(up.back()->AddChild(down.front().get()), c.linked);
    EXPECT_EQ(down.front()->GetParent(), c.linked ? up.back().get() : &holder);
    EXPECT_EQ(holder.HasChildren(), !c.linked);
    EXPECT_EQ(capture.Contains("ERROR: object \"D0\" is not linked to \"U" + std::to_string(c.above)
                  + "\": the hierarchy would be more than 256 levels deep"),
        !c.linked);
}

// The deepest object may have 256 parents: 255 + 1 + 0 and 100 + 1 + 155 just fit, while 256 + 1 +
// 0 and 100 + 1 + 156 give 257 and are refused. The height of the added subtree counts as much as
// the depth of its new parent.
INSTANTIATE_TEST_SUITE_P(Chains, LinkDepth,
    ::testing::Values(LinkCase { "LeafAtTheBound", 255, 0, true }, LinkCase { "LeafOnePast", 256, 0, false },
        LinkCase { "SubtreeAtTheBound", 100, 155, true }, LinkCase { "SubtreeOnePast", 100, 156, false },
        LinkCase { "TallSubtreeUnderATop", 0, 255, true }, LinkCase { "TallSubtreeOneBelowATop", 1, 255, false }),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(ObjectHierarchy, LinksThatCloseALoopAreRefused)
{
    Object a("A"), b("B"), c("C");
    ASSERT_TRUE(a.AddChild(&b));
    ASSERT_TRUE(b.AddChild(&c));
    LogCapture capture;
    // Covers the object itself, a grandparent and a direct parent. A refused link must leave the
    // existing parents untouched.
    EXPECT_FALSE(a.AddChild(&a));
    EXPECT_FALSE(c.AddChild(&a));
    EXPECT_FALSE(c.AddChild(&b));
    EXPECT_EQ(a.GetParent(), nullptr);
    EXPECT_EQ(b.GetParent(), &a);
    EXPECT_FALSE(c.HasChildren());
    EXPECT_EQ(capture.Count("would descend from itself"), 3u);
    EXPECT_TRUE(capture.Contains("ERROR: object \"A\" is not linked to \"C\": it would descend from itself\n"));
    // A link within the hierarchy that closes no loop moves the object.
    EXPECT_TRUE(a.AddChild(&c));
    EXPECT_EQ(c.GetParent(), &a);
    // An object has one parent at a time, so the link to A takes C away from B.
    EXPECT_FALSE(b.HasChildren());
}

TEST(ObjectHierarchy, CopiesShareKeyFramesUntilMadeUnique)
{
    Object parent("Parent");
    auto source = std::make_unique<Object>("Source");
    parent.AddChild(source.get());
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    source->AddKeyFrame(0, m);
    Object copy(*source, "Copy");
    EXPECT_EQ(copy.GetParent(), &parent);
    source->AddKeyFrame(100, m);
    // A key added to the source after copying appears in the copy, because both still use the same
    // frames.
    EXPECT_EQ(copy.GetKeyFrameCount(), 2u);
    copy.MakeKeyFramesUnique();
    source->AddKeyFrame(200, m);
    EXPECT_EQ(copy.GetKeyFrameCount(), 2u);
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 3, 0, 0);
    copy.AddKeyFrame(300, moved);
    // Reversing turns the order round: the key at 300 ms comes first and the middle key moves from
    // 0.1 s to 0.2 s. The source must keep its own three keys.
    copy.SetReversed(true);
    EXPECT_EQ(copy.GetKeyMatrices()[0]._41, 3.0f);
    EXPECT_NEAR(copy.GetKeyTimes()[1], 0.2f, 1e-6); // 0.3 - 0.1
    EXPECT_EQ(source->GetKeyFrameCount(), 3u);
    Object empty("Empty");
    empty.SetReversed(true); // no key frames: only the flag
    EXPECT_TRUE(empty.IsReversed());
}

TEST(ObjectBillboard, NamesAndCameraFacing)
{
    ScenePack::ObjectProperties p;
    // The name alone decides the billboard flags; the pack sets nothing else for them here.
    SetObject(&p, "bb3_sign");
    Object sign(p);
    EXPECT_TRUE(sign.IsBillboard());
    EXPECT_TRUE(sign.IsBillboardCameraUp());
    ScenePack::ObjectProperties q;
    SetObject(&q, "tree");
    Object tree(q);
    EXPECT_TRUE(tree.IsBillboardAroundZ());
    EXPECT_FALSE(tree.IsBillboard());

    // A full billboard at the origin faces a camera on +Y: its local Y axis
    // (second row) points at the camera.
    Camera camera("Cam");
    // Looking down -Y from y = 20, up +Z.
    const D3DXMATRIX world(1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 20, 0, 1);
    camera.SetWorldMatrix(world);
    Object board("board");
    board.SetBillboard(true);
    Object::SetRenderCamera(&camera);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    board.UpdateWorldMatrix(identity);
    // Clears the static pointer, as the camera lives only until the end of this test.
    Object::SetRenderCamera(nullptr);
    EXPECT_NEAR(board.GetWorldMatrix()._22, 1.0f, 1e-5);
}

TEST(ObjectMath, FastSqrtIsCloseToTheSquareRoot)
{
    // The tolerance is a thousandth of the root, about 0.11 for 12345, plus a fixed 1e-6 so that
    // an input of 0 does not demand an exact result.
    for (float x : { 0.0f, 1.0f, 2.0f, 4.0f, 10.0f, 12345.0f, 0.001f })
        EXPECT_NEAR(Object::FastSqrt(x), std::sqrt(x), std::sqrt(x) * 1e-3 + 1e-6) << x;
}

TEST(ObjectAlignment, FamilyIsAllocatedOn16ByteBoundaries)
{
    // Both objects of a round are alive together, so the second is placed while the first still
    // holds its block; several rounds make a lucky address less likely to hide a wrong alignment.
    for (int i = 0; i < 8; ++i) {
        auto o = std::make_unique<Object>("x");
        auto c = std::make_unique<Camera>("c");
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o.get()) % 16, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.get()) % 16, 0u);
    }
}

} // namespace
