// The tuning panel's keys: cursor, stepping, typing, array edits, disabling
// and the filter.
#include <gtest/gtest.h>

#include "Engine/TuningControl.h"
#include "TestSupport.h"

namespace {

using Tree = TuningControl;

// Windows virtual-key codes. Letters and digits need no entry, since their codes equal the
// upper-case characters, so the tests pass 'W' or '1' as they are. VkAdd and VkSubtract belong to
// the numeric keypad.
enum : int { VkBack = 8, VkTab = 9, VkReturn = 13, VkDelete = 46, VkAdd = 107, VkSubtract = 109, VkPeriod = 190 };

// The fixture is its own change handler, so each change the tree reports lands in the list the
// tests check.
class PanelKeys : public ::testing::Test, public Tree::CChangeHandler {
protected:
    void SetUp() override
    {
        tree.SetChangeHandler(this);
        // The values are picked for the tests: Fog.Limit has less room (0.05) than one step (0.1),
        // and Sky.Fogginess holds the text FOG outside the branch Fog. Changing a line can shift
        // row counts and expected values below.
        ASSERT_TRUE(tree.LoadFromText("Tuning.EnableDraw 1 (bool)\n"
                                      "Fog.Density 1.0 0.1\n"
                                      "Fog.Limit 1.0 0.1 <, 1.05>\n"
                                      "Fog.Mode 1 {Linear = 1} {Exp = 2} {Exp2 = 3}\n"
                                      "Fog.Count 4 (int)\n"
                                      "Fog.List[] 1;2\n"
                                      "Sky.Fogginess 2\n"
                                      "Sky.Colour 3\n",
            Tree::KeepDisabled));
        // Closed branches would hide their rows, and the tests count rows and move the cursor over
        // them.
        tree.SetExpandedAll(true);
    }

    void OnValueChanged(const std::string& path, float value) override { changes.emplace_back(path, value); }

    // Splits "Fog.Density" into { "Fog", "Density" } and puts the cursor there. Index 0 is the
    // first value; -1 means the row of the branch or array itself. A failed assertion leaves only
    // this helper, not the calling test.
    void Select(const std::string& dotted, int valueIndex = -1)
    {
        std::vector<std::string> parts;
        size_t start = 0, dot;
        while ((dot = dotted.find('.', start)) != std::string::npos) {
            parts.push_back(dotted.substr(start, dot - start));
            start = dot + 1;
        }
        parts.push_back(dotted.substr(start));
        tree.SelectPath(parts, valueIndex);
        ASSERT_EQ(tree.GetCurrentRow().m_sPath, dotted);
    }

    // Presses keys with both flags off. The first flag turns Delete into disabling or removal, the
    // second sends characters to the filter.
    void Keys(std::initializer_list<int> keys)
    {
        for (int key : keys)
            tree.OnKeyDown(key, false, false);
    }

    // Looks the leaf up without counting as a read, whereas tree.GetValue would enable a disabled
    // leaf. The path must exist, and an array gives only its first value.
    float Value(const std::string& path) { return tree.GetPathFinder().GetLeaf(path)->FirstValue().m_fValue; }

    Tree tree;
    std::vector<std::pair<std::string, float>> changes;
};

TEST_F(PanelKeys, OnlyXWorksWhileDrawingIsOff)
{
    *tree.GetValuePointer("Tuning.EnableDraw") = 0;
    int cursor = tree.GetCursor();
    Keys({ 'A' });
    EXPECT_EQ(tree.GetCursor(), cursor);
    // X has to get through while drawing is off, or the panel could not be switched on again from
    // the keyboard.
    Keys({ 'X' });
    EXPECT_EQ(Value("Tuning.EnableDraw"), 1.0f);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), std::make_pair(std::string("Tuning.EnableDraw"), 1.0f));
    Keys({ 'A' });
    EXPECT_EQ(tree.GetCursor(), cursor + 1);
}

TEST_F(PanelKeys, CursorStopsAtBothEnds)
{
    Keys({ 'Q', 'Q' });
    EXPECT_EQ(tree.GetCursor(), 0);
    const int last = tree.GetRoot().GetRowCount() - 1;
    // Five presses more than needed from row 0, so the cursor has to hold at the last row.
    for (int i = 0; i < last + 5; ++i)
        Keys({ 'A' });
    EXPECT_EQ(tree.GetCursor(), last);
    EXPECT_TRUE(tree.GetCurrentRow().m_pNode->m_bActive);
}

TEST_F(PanelKeys, StepUpAndDownWithinBounds)
{
    Select("Fog.Density", 0);
    Keys({ 'W' });
    EXPECT_NEAR(Value("Fog.Density"), 1.1f, 1e-6);
    Keys({ 'S' });
    EXPECT_NEAR(Value("Fog.Density"), 1.0f, 1e-6);
    EXPECT_EQ(changes.back().first, "Fog.Density");
    // A full step would give 1.1, past the upper bound, so the value lands exactly on 1.05.
    Select("Fog.Limit", 0);
    Keys({ 'W' });
    EXPECT_EQ(Value("Fog.Limit"), 1.05f);
}

TEST_F(PanelKeys, NamedValuesWrapAround)
{
    // Starts at Linear = 1, the first name: S wraps back to Exp2 = 3, and W wraps forward to 1.
    Select("Fog.Mode", 0);
    ASSERT_TRUE(tree.GetPathFinder().GetLeaf("Fog.Mode")->FirstValue().m_bShowName);
    Keys({ 'S' });
    EXPECT_EQ(Value("Fog.Mode"), 3.0f);
    Keys({ 'W' });
    EXPECT_EQ(Value("Fog.Mode"), 1.0f);
}

TEST_F(PanelKeys, IntStepNeverGoesFiner)
{
    Select("Fog.Count", 0);
    // D makes the step finer and E coarser. Exponent 0 is a step of 1, the finest for an int; E
    // then raises it to 10, so W gives 4 + 10 = 14.
    Keys({ 'D' });
    EXPECT_EQ(tree.GetPathFinder().GetLeaf("Fog.Count")->m_Desc.m_iStepExp, 0);
    Keys({ 'E', 'W' });
    EXPECT_EQ(Value("Fog.Count"), 14.0f);
}

struct TypingCase {
    const char* name;
    std::vector<int> keys;
    float expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypingCase.
void PrintTo(const TypingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Fog.Density starts at 1.0, so an expected 1.0 means that Enter left the value alone.
const TypingCase kTypingCases[] = {
    { "Decimal", { '1', '2', VkPeriod, '5', VkReturn }, 12.5f },
    { "LeadingPoint", { VkPeriod, '5', VkReturn }, 0.5f },
    { "Negative", { VkSubtract, '3', VkReturn }, -3.0f },
    { "MinusAlone", { VkSubtract, VkReturn }, 1.0f },
    { "NothingTyped", { VkReturn }, 1.0f },
};

// PanelKeys already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class TypedValue : public PanelKeys, public ::testing::WithParamInterface<TypingCase> { };

TEST_P(TypedValue, AppliesOnEnter)
{
    Select("Fog.Density", 0);
    for (int key : GetParam().keys)
        tree.OnKeyDown(key, false, false);
    EXPECT_FLOAT_EQ(Value("Fog.Density"), GetParam().expected);
    // The typed text must be gone even when it gave no number, or it would run into the next
    // entry.
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("Fog.Density")->FirstValue().m_sCandidate.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TypedValue, ::testing::ValuesIn(kTypingCases),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(PanelKeys, FilterNarrowsByUpperCaseWords)
{
    for (int key : { 'F', 'O', 'G' })
        tree.OnKeyDown(key, false, true);
    EXPECT_EQ(tree.GetVisibleFilter().m_sText, "FOG");
    // The branch Fog matches, so everything below it shows; Sky.Fogginess by its own name.
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("Sky.Fogginess")->m_bVisible);
    EXPECT_FALSE(tree.GetPathFinder().GetLeaf("Sky.Colour")->m_bVisible);
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("Fog.Density")->m_bVisible);

    // The dot splits the filter by level: FOG has to match the branch and D the name below it.
    // Sky.Fogginess therefore drops out, though it passed FOG alone.
    tree.OnKeyDown(VkPeriod, false, true);
    tree.OnKeyDown('D', false, true);
    EXPECT_EQ(tree.GetVisibleFilter().m_sText, "FOG.D");
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("Fog.Density")->m_bVisible);
    EXPECT_FALSE(tree.GetPathFinder().GetLeaf("Fog.Count")->m_bVisible);
    EXPECT_FALSE(tree.GetPathFinder().GetLeaf("Sky.Fogginess")->m_bVisible);
}

TEST_F(PanelKeys, DeleteClearsFilterAndKeepsCursorOnParameter)
{
    Select("Fog.Density", 0);
    for (int key : { 'D', 'E', 'N' })
        tree.OnKeyDown(key, false, true);
    // Clearing the filter brings rows back above the parameter, so the cursor has to follow the
    // path, not the row number.
    Keys({ VkDelete });
    EXPECT_EQ(tree.GetVisibleFilter().m_sText, "");
    EXPECT_TRUE(tree.GetPathFinder().GetLeaf("Sky.Colour")->m_bVisible);
    EXPECT_EQ(tree.GetCurrentRow().m_sPath, "Fog.Density");
}

TEST_F(PanelKeys, RepeatedDotsCollapse)
{
    tree.GetVisibleFilter().SetText("FOG..");
    EXPECT_EQ(tree.GetVisibleFilter().m_sText, "FOG.");
    tree.GetVisibleFilter().SetText(".");
    EXPECT_EQ(tree.GetVisibleFilter().m_sText, "");
}

// A disabled leaf takes no rows but stays in the tree, so the pointer remains good and the file
// keeps its value behind a #.
TEST_F(PanelKeys, ShiftDeleteHidesLeafUntilRead)
{
    Select("Sky.Colour", 0);
    tree.OnKeyDown(VkDelete, true, false);
    Tree::CLeaf* leaf = tree.GetPathFinder().GetLeaf("Sky.Colour");
    EXPECT_TRUE(leaf->IsDisabled());
    EXPECT_EQ(leaf->GetRowCount(), 0);
    auto folder = MakeTempFolder("shiftdelete");
    ASSERT_TRUE(tree.SaveToFile((folder / "values.txt").string()));
    EXPECT_NE(ReadFile(folder / "values.txt").find("#Sky.Colour 3.0000000000\n"), std::string::npos);
    tree.GetValue("Sky.Colour");
    EXPECT_FALSE(leaf->IsDisabled());
}

TEST_F(PanelKeys, ArrayInsertAndRemove)
{
    Select("Fog.List", -1);
    EXPECT_EQ(tree.GetCurrentRow().m_iValue, -1);
    const int cursor = tree.GetCursor();
    // On the array's own row, Add puts a 0 in front of 1;2 and moves the cursor onto it.
    Keys({ VkAdd });
    Tree::CLeaf* leaf = tree.GetPathFinder().GetLeaf("Fog.List");
    std::vector<float> values;
    for (auto& v : leaf->m_Values)
        values.push_back(v.m_fValue);
    EXPECT_EQ(values, (std::vector<float> { 0, 1, 2 }));
    EXPECT_EQ(tree.GetCursor(), cursor + 1);
    tree.OnKeyDown(VkDelete, true, false); // on value 0
    EXPECT_EQ(leaf->GetValueCount(), 2);
    // Two values are left: the first press removes one, the second must neither empty the array
    // nor disable the leaf, as the same key did to Sky.Colour.
    tree.OnKeyDown(VkDelete, true, false);
    tree.OnKeyDown(VkDelete, true, false);
    EXPECT_EQ(leaf->GetValueCount(), 1) << "the only value is never removed";
    EXPECT_FALSE(leaf->IsDisabled());
}

TEST_F(PanelKeys, TabFlipsBranchesOnly)
{
    Select("Sky");
    const int rows = tree.GetRoot().GetRowCount();
    Keys({ VkTab });
    // Closing Sky hides its two leaves, while its own row stays.
    EXPECT_EQ(tree.GetRoot().GetRowCount(), rows - 2);
    Select("Fog.Density", 0);
    const int rowsNow = tree.GetRoot().GetRowCount();
    Keys({ VkTab });
    EXPECT_EQ(tree.GetRoot().GetRowCount(), rowsNow);
}

TEST_F(PanelKeys, ValueKeysOnBranchRowDoNothing)
{
    Select("Fog");
    // Drops earlier reports, so the check covers only the keys below.
    changes.clear();
    Keys({ 'W', 'S', '1', VkReturn, 'N' });
    EXPECT_TRUE(changes.empty());
}

} // namespace
