// The parameter tree: find-or-create, rows, value rules, binding, handlers
// and aliases.
#include <gtest/gtest.h>

#include "Engine/TuningControl.h"

namespace {

using Tree = TuningControl;

// The root itself takes row 0, and value index -1 marks the row of a node as opposed to one of its
// values. Past the last row GetRow gives a null node with index 0, so a caller has to test
// m_pNode: the index alone would look like a first value.
TEST(TuningTree, FreshTreeHasOnlyTheRootRow)
{
    Tree tree;
    EXPECT_EQ(tree.GetRoot().GetRowCount(), 1);
    Tree::CRow row0 = tree.GetRoot().GetRow(0, "");
    EXPECT_EQ(row0.m_pNode, &tree.GetRoot());
    EXPECT_EQ(row0.m_iValue, -1);
    EXPECT_EQ(row0.m_sPath, "");
    Tree::CRow row1 = tree.GetRoot().GetRow(1, "");
    EXPECT_EQ(row1.m_pNode, nullptr);
    EXPECT_EQ(row1.m_iValue, 0);
}

// Only open nodes show their children. With A.b in the tree the count goes 1 (root), 2 (root
// opened, A shown), 3 (A opened, b shown), so the leaf ends up in row 2.
TEST(TuningTree, RowsGrowAsBranchesOpen)
{
    Tree tree;
    // The lookup creates both branch A and leaf b. A new leaf holds one value, 0 both as current
    // and as loaded number, and is not yet marked used.
    Tree::CLeaf* leaf = tree.GetPathFinder().GetLeaf("A.b");
    EXPECT_EQ(leaf->FirstValue().m_fValue, 0.0f);
    EXPECT_EQ(leaf->FirstValue().m_fLoaded, 0.0f);
    EXPECT_FALSE(leaf->FirstValue().m_bUsed);
    EXPECT_EQ(tree.GetRoot().GetRowCount(), 1);
    tree.GetRoot().SetExpanded(true);
    EXPECT_EQ(tree.GetRoot().GetRowCount(), 2);
    tree.GetRoot().FindBranch("A")->SetExpanded(true);
    EXPECT_EQ(tree.GetRoot().GetRowCount(), 3);
    // The path grows from the prefix passed in, and the root adds no name of its own, hence "A.b"
    // without a leading point.
    Tree::CRow row = tree.GetRoot().GetRow(2, "");
    EXPECT_EQ(row.m_pNode, leaf);
    EXPECT_EQ(row.m_sPath, "A.b");
}

// Branches and leaves are kept in separate lists, so asking for leaf "Fog" while a branch of that
// name exists makes a leaf beside it and leaves the branch alone.
TEST(TuningTree, LeafAndBranchOfOneNameLiveSideBySide)
{
    Tree tree;
    tree.GetPathFinder().GetLeaf("Fog.Density");
    Tree::CLeaf* fog = tree.GetPathFinder().GetLeaf("Fog");
    ASSERT_NE(fog, nullptr);
    EXPECT_NE(tree.GetRoot().FindBranch("Fog"), nullptr);
    EXPECT_EQ(tree.GetRoot().FindLeaf("Fog"), fog);
}

// Z is made before A, so a container sorted by name would fail here. Row numbers follow this order
// too.
TEST(TuningTree, ChildrenKeepCreationOrder)
{
    Tree tree;
    tree.GetPathFinder().GetLeaf("Z.x");
    tree.GetPathFinder().GetLeaf("A.y");
    ASSERT_EQ(tree.GetRoot().m_Branches.size(), 2u);
    EXPECT_EQ(tree.GetRoot().m_Branches.front().first, "Z");
    EXPECT_EQ(tree.GetRoot().m_Branches.back().first, "A");
}

// One bounds or bool case. min and max count only when their flag is set: OnlyMax has min 0 but
// hasMin false, so -7 stays -7.
struct SetCase {
    const char* name;
    int type;
    bool hasMin, hasMax;
    float min, max;
    float input, expected;
};

// Without this, GoogleTest prints a parameter it cannot format as raw bytes, which here include
// the address held in name.
void PrintTo(const SetCase& c, std::ostream* os)
{
    *os << c.name;
}

// A bool becomes 1 for a number of either sign that is clearly off zero (0.3 and -4 both give 1),
// while 1e-11 still counts as zero.
const SetCase kSetCases[] = {
    { "AboveMax", Tree::TypeFloat, true, true, 0, 1, 1.5f, 1.0f },
    { "BelowMin", Tree::TypeFloat, true, true, 0, 1, -2.0f, 0.0f },
    { "Inside", Tree::TypeFloat, true, true, 0, 1, 0.25f, 0.25f },
    { "OnlyMax", Tree::TypeFloat, false, true, 0, 5, -7.0f, -7.0f },
    { "BoolSmallPositive", Tree::TypeBool, false, false, 0, 0, 0.3f, 1.0f },
    { "BoolTiny", Tree::TypeBool, false, false, 0, 0, 1e-11f, 0.0f },
    { "BoolNegative", Tree::TypeBool, false, false, 0, 0, -4.0f, 1.0f },
};

class ValueSet : public ::testing::TestWithParam<SetCase> { };

TEST_P(ValueSet, AppliesBoundsAndBoolRule)
{
    const SetCase& c = GetParam();
    Tree::CDescription desc;
    desc.m_eType = c.type;
    desc.m_bHasMin = c.hasMin;
    desc.m_fMin = c.min;
    desc.m_bHasMax = c.hasMax;
    desc.m_fMax = c.max;
    // Set takes no description, so its rules come from the one given here, which is filled in
    // beforehand.
    Tree::CValue value(0.0f, &desc, true);
    value.Set(c.input);
    // Exact comparison works because each expected number is the input itself, a bound, or 0 or 1,
    // with no rounding on the way.
    EXPECT_EQ(value.m_fValue, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueSet, ::testing::ValuesIn(kSetCases),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

// SetLeaf forces both exponents to 0 for int and bool leaves, whatever their sign, and keeps them
// for floats. One description serves all three calls, so the float leaf gets the step 3 set for
// the bool case and the -5 set at the start: the zeroing happens in the leaf's copy, not in the
// caller's description.
TEST(TuningTree, ExponentRuleByType)
{
    Tree tree;
    Tree::CDescription desc;
    desc.m_iStepExp = -2;
    desc.m_iPrecisionExp = -5;
    desc.m_eType = Tree::TypeInt;
    Tree::CLeaf* intLeaf = tree.GetRoot().SetLeaf({ "I" }, desc, { 1.0f });
    EXPECT_EQ(intLeaf->m_Desc.m_iStepExp, 0);
    EXPECT_EQ(intLeaf->m_Desc.m_iPrecisionExp, 0);
    desc.m_eType = Tree::TypeBool;
    desc.m_iStepExp = 3;
    Tree::CLeaf* boolLeaf = tree.GetRoot().SetLeaf({ "B" }, desc, { 1.0f });
    EXPECT_EQ(boolLeaf->m_Desc.m_iStepExp, 0);
    EXPECT_EQ(boolLeaf->m_Desc.m_iPrecisionExp, 0);
    desc.m_eType = Tree::TypeFloat;
    Tree::CLeaf* floatLeaf = tree.GetRoot().SetLeaf({ "F" }, desc, { 1.0f });
    EXPECT_EQ(floatLeaf->m_Desc.m_iStepExp, 3);
    EXPECT_EQ(floatLeaf->m_Desc.m_iPrecisionExp, -5);
}

// The tolerance lies between the two offsets tried: 4e-6 from 2 still finds "Two", 6e-6 does not.
// Floats near 2 are about 2.4e-7 apart, so both offsets survive rounding.
TEST(TuningTree, NamedValueMatchesWithinHalfPrecision)
{
    Tree::CDescription desc;
    desc.m_Names = { { "One", 1.0f }, { "Two", 2.0f } };
    Tree::CValue near(2.0f + 4e-6f, &desc, true);
    // The result is an index into m_Names counted from 0, so 1 means "Two"; -1 means that no name
    // is near enough.
    EXPECT_EQ(near.FindNamedValue(), 1);
    EXPECT_TRUE(near.m_bShowName);
    Tree::CValue far(2.0f + 6e-6f, &desc, true);
    EXPECT_EQ(far.FindNamedValue(), -1);
    EXPECT_FALSE(far.m_bShowName);
    // The number equals "One" exactly, so only the false in the last argument keeps the name from
    // being shown.
    Tree::CValue temporary(1.0f, &desc, false);
    EXPECT_FALSE(temporary.m_bShowName) << "names not allowed";
}

// An open array leaf has a row for itself and then one for each value: 1 + 3 = 4. Row 2 is
// therefore value index 1, and row 0 carries -1, as for other nodes.
TEST(TuningTree, OpenArrayLeafTakesOneRowPerValue)
{
    Tree tree;
    Tree::CDescription desc;
    desc.m_bArray = true;
    Tree::CLeaf* leaf = tree.GetRoot().SetLeaf({ "L" }, desc, { 1, 2, 3 });
    leaf->SetExpanded(true);
    EXPECT_EQ(leaf->GetRowCount(), 4);
    Tree::CRow row = leaf->GetRow(2, "L");
    EXPECT_EQ(row.m_pNode, leaf);
    EXPECT_EQ(row.m_iValue, 1);
    EXPECT_EQ(leaf->GetRow(0, "L").m_iValue, -1);
}

TEST(TuningTree, RowOfPathCountsRowsOnceBranchesOpen)
{
    Tree tree;
    tree.GetPathFinder().GetLeaf("A.a");
    tree.GetPathFinder().GetLeaf("B.x");
    tree.GetPathFinder().GetLeaf("B.y");
    tree.GetRoot().SetExpanded(true);
    std::vector<std::string> path { "B", "y" };
    // B is still closed here, yet the row is counted as if the branches along the path were open,
    // so the number is right once ExpandPath has run. A stays closed and adds one row; its leaf
    // A.a adds none.
    int row = tree.GetRoot().GetRowOfPath(path, -1);
    tree.GetRoot().ExpandPath({ "B" });
    EXPECT_EQ(row, 4); // root, A, B, B.x, B.y
    EXPECT_EQ(tree.GetRoot().GetRow(row, "").m_sPath, "B.y");
    tree.GetRoot().FindBranch("B")->FindLeaf("y")->Disable();
    // Two different failures: a leaf that exists but is disabled gives NotShown, while a path that
    // leads to no node gives 0.
    EXPECT_EQ(tree.GetRoot().GetRowOfPath(path, -1), Tree::NotShown);
    EXPECT_EQ(tree.GetRoot().GetRowOfPath({ "Nope" }, -1), 0);
}

// Modified means that the current number differs from the loaded one, here 3 against 0. Hiding the
// leaf does not restore the number; the root just stops counting that leaf.
TEST(TuningTree, HiddenLeafIsNotModified)
{
    Tree tree;
    Tree::CLeaf* leaf = tree.GetPathFinder().GetLeaf("A.x");
    leaf->FirstValue().m_fValue = 3.0f;
    EXPECT_TRUE(tree.GetRoot().IsModified());
    leaf->SetVisible(false);
    EXPECT_FALSE(tree.GetRoot().IsModified());
}

// Disabling the only leaf of A makes A count as disabled. The root is exempt: it stays enabled and
// visible even with nothing enabled below it.
TEST(TuningTree, EmptyBranchCountsAsDisabledButRootNever)
{
    Tree tree;
    tree.GetPathFinder().GetLeaf("A.x")->Disable();
    EXPECT_TRUE(tree.GetRoot().FindBranch("A")->IsDisabled());
    EXPECT_FALSE(tree.GetRoot().IsDisabled());
    EXPECT_TRUE(tree.GetRoot().IsEnabledAndVisible());
}

// ---------------------------------------------------------------------------
// Binding and handlers

class RecordingObserver : public Tree::CChangeHandler {
public:
    // Keeps the calls in the order they come, so tests can check how many there were as well as
    // their contents.
    void OnValueChanged(const std::string& path, float value) override { calls.emplace_back(path, value); }
    std::vector<std::pair<std::string, float>> calls;
};

// A loaded number wins over the default: 1.0 stays although 2.5 is offered. A path not loaded
// takes 2.5 as its current number only, so it differs from its loaded number and counts as
// modified.
TEST(TuningBinding, RegisterValueKeepsLoadedValueOrTakesDefault)
{
    Tree tree;
    ASSERT_TRUE(tree.GetStructLoader().ParseLine("Loaded.Value 1.0", Tree::KeepDisabled));
    float* loaded = tree.RegisterValue(2.5f, "Loaded.Value");
    EXPECT_EQ(*loaded, 1.0f);
    float* missing = tree.RegisterValue(2.5f, "Missing.Value");
    EXPECT_EQ(*missing, 2.5f);
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("Missing.Value")->IsModified());
    EXPECT_FALSE(tree.GetPathFinder().GetLeaf("Loaded.Value")->IsModified());
    EXPECT_EQ(tree.GetValuePointer("Missing.Value"), missing);
}

// A line starting with # loads its number but leaves the leaf disabled. GetLeaf does not change
// that, as the first check shows; GetValue enables the leaf and marks its value used.
TEST(TuningBinding, ReadingReenablesAndMarksUsed)
{
    Tree tree;
    ASSERT_TRUE(tree.GetStructLoader().ParseLine("#A.x 4", Tree::KeepDisabled));
    Tree::CLeaf* leaf = tree.GetPathFinder().GetLeaf("A.x");
    EXPECT_TRUE(leaf->IsDisabled());
    EXPECT_EQ(tree.GetValue("A.x"), 4.0f);
    EXPECT_FALSE(leaf->IsDisabled());
    EXPECT_TRUE(leaf->FirstValue().m_bUsed);
}

TEST(TuningBinding, HandlersRunAtOnceAndInOrder)
{
    Tree tree;
    RecordingObserver observer;
    tree.SetChangeHandler(&observer);
    std::vector<std::string> calls;
    tree.AddChangeHandler("P", [&](float v) { calls.push_back("first " + std::to_string(int(v))); });
    ASSERT_EQ(calls.size(), 1u) << "called before AddChangeHandler returns";
    tree.AddChangeHandler("P", [&](float v) { calls.push_back("second " + std::to_string(int(v))); });
    // Adding a handler has already run it once; those calls are dropped so that only the
    // notification is counted.
    calls.clear();
    *tree.GetValuePointer("P") = 7;
    // Writing through the pointer runs no handler. Whoever stores a number this way has to notify
    // afterwards.
    tree.NotifyValueChanged(7.0f, "P");
    EXPECT_EQ(calls, (std::vector<std::string> { "first 7", "second 7" }));
    // One call in all: neither adding the handlers nor the write through the pointer reached the
    // observer.
    ASSERT_EQ(observer.calls.size(), 1u);
    EXPECT_EQ(observer.calls[0].first, "P");
}

TEST(TuningBinding, ObserverHearsFirst)
{
    Tree tree;
    std::vector<std::string> order;
    struct Observer : Tree::CChangeHandler {
        std::vector<std::string>* order;
        void OnValueChanged(const std::string&, float) override { order->push_back("observer"); }
    } observer;
    // The pointer has no initial value, so it is set before the tree can call the observer.
    observer.order = &order;
    tree.SetChangeHandler(&observer);
    tree.AddChangeHandler("P", [&](float) { order.push_back("handler"); });
    order.clear();
    tree.NotifyValueChanged("P", 1.0f);
    EXPECT_EQ(order, (std::vector<std::string> { "observer", "handler" }));
}

// A single-path handler receives the number passed to the notification, but a multi-path handler
// receives what the tree stores for its paths. Notifying 0.9 without storing it gives the first
// 0.9 and the second the old 0.2, so store before notifying.
TEST(TuningBinding, MultiPathHandlerGetsStoredValuesInPathOrder)
{
    Tree tree;
    RecordingObserver observer;
    tree.SetChangeHandler(&observer);
    *tree.RegisterValue(0.1f, "C.r") = 0.1f;
    *tree.RegisterValue(0.2f, "C.g") = 0.2f;
    *tree.RegisterValue(0.3f, "C.b") = 0.3f;
    std::vector<std::vector<float>> calls;
    float single = 0;
    tree.AddChangeHandler("C.g", [&](float v) { single = v; });
    tree.AddChangeHandler3("C.r", "C.g", "C.b", [&](float r, float g, float b) { calls.push_back({ r, g, b }); });
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<float> { 0.1f, 0.2f, 0.3f }));
    calls.clear();
    tree.NotifyValueChanged(0.9f, "C.g"); // the stored g stays 0.2
    EXPECT_EQ(single, 0.9f);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<float> { 0.1f, 0.2f, 0.3f }));
    calls.clear();
    tree.CallAllChangeHandlers();
    // The handler is entered under each of its three paths and runs once for each.
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_TRUE(observer.calls.size() == 1u) << "CallAllChangeHandlers does not tell the observer";
}

// Asking for the values of an unknown path creates an array leaf with the single value 0. In a
// loaded line the [] marks an array and is not part of the name, so "Other" finds it.
TEST(TuningBinding, GetValuesCreatesArrayLeaf)
{
    Tree tree;
    EXPECT_EQ(tree.GetValues("List"), std::vector<float> { 0.0f });
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("List")->m_Desc.m_bArray);
    ASSERT_TRUE(tree.GetStructLoader().ParseLine("Other[] 1;2", Tree::KeepDisabled));
    EXPECT_EQ(tree.GetValues("Other"), (std::vector<float> { 1, 2 }));
}

// The count of leaves under A is checked before the second query, to show that asking for A.y did
// not add it.
TEST(TuningBinding, HasLeafCreatesNothing)
{
    Tree tree;
    tree.GetPathFinder().GetLeaf("A.x");
    EXPECT_FALSE(tree.HasLeaf("A.y"));
    EXPECT_EQ(tree.GetRoot().FindBranch("A")->m_Leaves.size(), 1u);
    EXPECT_TRUE(tree.HasLeaf("A.x"));
}

// Callers keep the pointer to a leaf's first value, so that value may not move. Twenty insertions
// would make a plain vector of values reallocate and leave the pointer dangling. The edits are at
// index 1 and above, so the first value itself stays.
TEST(TuningBinding, BoundPointerSurvivesArrayEdits)
{
    Tree tree;
    ASSERT_TRUE(tree.GetStructLoader().ParseLine("L[] 1;2;3", Tree::KeepDisabled));
    float* first = tree.GetValuePointer("L");
    Tree::CLeaf* leaf = tree.GetPathFinder().GetLeaf("L");
    for (int i = 0; i < 20; ++i)
        leaf->InsertValue(1);
    leaf->RemoveValue(2);
    leaf->RemoveValue(1);
    EXPECT_EQ(first, &leaf->FirstValue().m_fValue);
    EXPECT_EQ(*first, 1.0f);
}

// ---------------------------------------------------------------------------
// Aliases

TEST(TuningAliases, NoMatchGivesEmptyAndFirstAliasWins)
{
    Tree tree;
    // A.x fits both expressions, so the order in which they were added decides. \1 stands for the
    // first group, here "x".
    tree.AddRegexAlias("A\\.(.+)", "First.\\1");
    tree.AddRegexAlias("A\\.x", "Second.x");
    EXPECT_EQ(tree.ApplyAliases("B.x"), "");
    EXPECT_EQ(tree.ApplyAliases("A.x"), "First.x");
    EXPECT_EQ(tree.ApplyAliases("xA.x"), "") << "the expression must match the whole path";
}

// Paths grow with the names in them (copies of copies): a path far longer
// than any a pack makes takes no alias, one of a few hundred characters does.
TEST(TuningAliases, OnlyPathsOfBoundedLengthTakeAnAlias)
{
    Tree tree;
    // The lazy group ends at the first underscore that lets the rest match, so it takes "metal"
    // and the copies after it are dropped. Both paths below fit the expression; only their length
    // differs.
    tree.AddRegexAlias(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    const std::string copies = std::string(300000, 'c');
    EXPECT_EQ(tree.ApplyAliases("Scene.Materials.bump_metal_" + copies + ".Gloss"), "");
    EXPECT_EQ(tree.ApplyAliases("Scene.Materials.bump_metal_" + std::string(300, 'c') + ".Gloss"),
        "BumpMaterials.metal.Gloss");
}

TEST(TuningAliases, BumpMaterialsFollowOneParameter)
{
    Tree tree;
    RecordingObserver observer;
    tree.SetChangeHandler(&observer);
    std::vector<std::string> calls;
    // The handlers are added before the alias, so the test covers moving handlers that already
    // exist, not just redirecting new ones.
    tree.AddChangeHandler(
        "Scene.Materials.bump_metal_01.Gloss", [&](float v) { calls.push_back("01:" + std::to_string(int(v))); });
    tree.AddChangeHandler(
        "Scene.Materials.bump_metal_02.Gloss", [&](float v) { calls.push_back("02:" + std::to_string(int(v))); });
    tree.AddChangeHandler("Scene.Other", [&](float) { calls.push_back("other"); });
    calls.clear();
    // Adding an alias also works on leaves already in the tree. Both bump paths turn into
    // BumpMaterials.metal.Gloss, as the group stops before _01 and _02, and Scene.Other does not
    // match, so its handler stays silent.
    tree.AddRegexAlias(".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "BumpMaterials.\\1.\\2");
    EXPECT_EQ(calls, (std::vector<std::string> { "01:0", "02:0" })) << "target handlers run once aliased";
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("Scene.Materials.bump_metal_01.Gloss")->IsDisabled());
    EXPECT_TRUE(tree.HasLeaf("BumpMaterials.metal.Gloss"));
    calls.clear();
    *tree.GetValuePointer("BumpMaterials.metal.Gloss") = 5;
    tree.NotifyValueChanged(5.0f, "BumpMaterials.metal.Gloss");
    EXPECT_EQ(calls, (std::vector<std::string> { "01:5", "02:5" }));
    calls.clear();
    // A notification under the old path is not passed on to the alias target either.
    tree.NotifyValueChanged(1.0f, "Scene.Materials.bump_metal_01.Gloss");
    EXPECT_TRUE(calls.empty()) << "the source path keeps no handler";
}

} // namespace

namespace {

TEST(TuningBinding, HandlersOfTwoToFivePathsGetValuesInPathOrder)
{
    Tree tree;
    for (int i = 1; i <= 5; ++i)
        *tree.RegisterValue(static_cast<float>(i), "P" + std::to_string(i)) = static_cast<float>(i);
    std::vector<std::vector<float>> calls;
    // P2 is named before P1, so the arguments 2, 1 follow the order of the paths in the call, not
    // the order in which they were created or sort.
    tree.AddChangeHandler2("P2", "P1", [&](float a, float b) { calls.push_back({ a, b }); });
    tree.AddChangeHandler4("P4", "P3", "P2", "P1", [&](float a, float b, float c, float d) {
        calls.push_back({ a, b, c, d });
    });
    tree.AddChangeHandler5("P1", "P2", "P3", "P4", "P5", [&](float a, float b, float c, float d, float e) {
        calls.push_back({ a, b, c, d, e });
    });
    // Adding a handler runs it once in all, however many paths it has.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::vector<float> { 2, 1 }));
    EXPECT_EQ(calls[1], (std::vector<float> { 4, 3, 2, 1 }));
    EXPECT_EQ(calls[2], (std::vector<float> { 1, 2, 3, 4, 5 }));
    calls.clear();
    // Of the three handlers only the last names P5.
    tree.CallHandlers("P5");
    EXPECT_EQ(calls.size(), 1u) << "only the handlers entered under P5";
    calls.clear();
    tree.CallAllChangeHandlers();
    EXPECT_EQ(calls.size(), 2u + 4u + 5u) << "a handler of n paths runs n times";
}

// Two thousand new siblings would move the leaves if the branch held them by value in a growing
// vector. The pointer handed out first still has to be the address of the same value.
TEST(TuningBinding, BoundPointersSurviveTreeGrowth)
{
    Tree tree;
    float* bound = tree.RegisterValue(3.0f, "Group.Value");
    for (int i = 0; i < 2000; ++i)
        tree.GetValuePointer("Group.Other" + std::to_string(i));
    EXPECT_EQ(bound, tree.GetValuePointer("Group.Value"));
    EXPECT_EQ(*bound, 3.0f);
}

} // namespace
