/*
 * Checks what the tuning panel lays out: rows of text at exact heights, background rectangles, row
 * colours and the text of single values. Most tests load a tree from text, open some branches and
 * call DrawPanel, which collects the output as CachedText entries and a list of rectangles. The
 * tests then look pieces up by their height or their content, so nothing has to be rendered. Row
 * heights come from the font that the fixture owns and the text points to. The tests after the
 * fixture's own check blending, value formatting and reading the style, without drawing.
 */
#include "FontFixtures.h"
#include "TestDevice.h"

#include <Engine/CachedText.h>
#include <Engine/TuningControl.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <set>

namespace {

using CColour = TuningControl::CColour;

struct Rect {
    int x1, y1, x2, y2;
};

class TuningPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        const std::vector<uint8_t> bytes = MakeSampleFont();
        uint32_t offset, size;
        ASSERT_TRUE(font.ParseTables(bytes.data(), uint32_t(bytes.size()), &offset, &size));
        text.SetFont(&font); // line height 16
        style.activeAdd = { 0.79f, 0.65f, 0.65f, 1 };
        style.branches = { 0.64f, 0.40f, 0.0f, 1 };
        style.leaves = { 0.16f, 0.60f, 0.05f, 1 };
        style.values = { 0.40f, 0.22f, 0.50f, 1 };
        style.details = { 0.18f, 0.22f, 0.51f, 1 };
        style.path = { 0.70f, 0.20f, 0.0f, 1 };
        style.filter = { 0.80f, 0.70f, 0.50f, 1 };
        style.enableBackground = true;
        // The background reaches 3 pixels past the text at the sides and 5 above and below; the
        // header test works out its rectangle from these.
        style.backgroundDisplX = 3;
        style.backgroundDisplY = 5;
        style.tabShift = 15;
        style.fontScale = 1.0f;
        style.posX = 10;
        // Height of the cursor's row. Text entries lie half a pixel further on, which is why the
        // tests look for 240.5.
        style.posY = 240;
        // Rows shown on each side of the cursor, so the window holds 7 + 1 + 7 = 15.
        style.showedParametersDispl = 7;
    }
    void TearDown() override
    {
        // The buffer managers are destroyed while the state manager is still installed; keep this
        // order.
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
    }
    // Starts from empty lists, so the results belong to this one draw. The callback captures the
    // fixture and drops the colour, so rectangles can be checked only by number and place.
    void DrawPanel()
    {
        text.Clear();
        rects.clear();
        style.drawRect = [this](int x1, int y1, int x2, int y2, const CColour&) { rects.push_back({ x1, y1, x2, y2 }); };
        control.Draw(text, style);
    }
    // The texts of the pieces drawn on one screen line, joined.
    std::string Line(float y) const
    {
        // Exact comparison of floats works here because the heights are whole numbers plus 0.5,
        // which a float holds exactly at this size. A line with no entries gives an empty string,
        // the same as a line whose pieces are empty.
        std::string s;
        for (const CachedText::Entry& e : text.GetEntries())
            if (e.y == y)
                s += e.text;
        return s;
    }
    const CachedText::Entry* Find(const std::string& piece) const
    {
        // Gives the first piece with exactly this text, or null. The pointer leads into the
        // entries of the text, so it must not be used after the next DrawPanel, which clears them.
        for (const CachedText::Entry& e : text.GetEntries())
            if (e.text == piece)
                return &e;
        return nullptr;
    }

    Font font;
    CachedText text;
    TuningControl control;
    TuningControl::CPanelStyle style;
    std::vector<Rect> rects;
};

TEST_F(TuningPanelTest, FreshTreeShowsTheHeaderAndTheClosedRoot)
{
    DrawPanel();
    // Header two lines above the first possible row: 240 + (-7 - 2) x 16.
    EXPECT_EQ(Line(96.5f), "");
    // The row is made of the piece "+ " and a name that starts with a space, hence the two spaces.
    EXPECT_EQ(Line(240.5f), "+  --------");
    // The header gets its rectangle even though its text is empty.
    ASSERT_EQ(rects.size(), 2u); // header and root
    const CachedText::Entry* root = Find(" --------");
    ASSERT_NE(root, nullptr);
    EXPECT_FLOAT_EQ(root->r, 0.64f);
}

TEST_F(TuningPanelTest, OpenRootShowsChildrenIndentedWithValuesAndDetails)
{
    // The three lines cover a full range, a range without a lower end, which is shown as "..", and
    // a bool, which shows no step or range.
    ASSERT_TRUE(control.LoadFromText(
        "A.x 0.25 0.01 <0, 1> (-2)\nB 3 1 < , 10> (int)\nC 1 (bool)\n", TuningControl::KeepDisabled));
    // Both the root and A must be open, or x takes no row. The rows then follow in steps of 16:
    // root 240, A 256, x 272, B 288, C 304.
    control.GetRoot().SetExpanded(true);
    control.GetRoot().FindBranch("A")->SetExpanded(true);
    DrawPanel();
    EXPECT_EQ(Line(240.5f), "-  --------");
    EXPECT_EQ(Line(256.5f), "- A");
    // The step reads 0.0099999998 because 0.01 has no exact float and ten decimals show the
    // difference.
    EXPECT_EQ(Line(272.5f), "x = 0.2500000000 (0.0099999998 [0.0000000000 - 1.0000000000])");
    EXPECT_EQ(Line(288.5f), "B = 3 (1 [.. - 10])");
    EXPECT_EQ(Line(304.5f), "C = true ");
    // Depth 2 starts two tab shifts in.
    EXPECT_FLOAT_EQ(Find("x")->x, 40.5f);
    // The first "- " drawn is the root's, at depth 0, so it has no indent: 10 + 0.5.
    EXPECT_FLOAT_EQ(Find("- ")->x, 10.5f);
}

TEST_F(TuningPanelTest, DetailsOffShowDots)
{
    ASSERT_TRUE(control.LoadFromText("A 0.5 0.01 <0, 1> (-2)\n", TuningControl::KeepDisabled));
    control.GetRoot().SetExpanded(true);
    control.m_bShowDetails = false;
    DrawPanel();
    EXPECT_EQ(Line(256.5f), "A = 0.5000000000 (..)");
}

TEST_F(TuningPanelTest, WindowShowsFifteenRowsAroundTheCursor)
{
    std::string file;
    for (int i = 0; i < 30; ++i)
        file += "P" + std::to_string(100 + i) + " 1\n";
    ASSERT_TRUE(control.LoadFromText(file, TuningControl::KeepDisabled));
    control.GetRoot().SetExpanded(true);
    // With 31 rows, the cursor at row 12 leaves at least seven on both sides, rows 5 to 19, so
    // neither end of the tree cuts the window short.
    control.m_iCursor = 12;
    DrawPanel();
    std::set<float> rows;
    // The header's line, nine rows above the cursor, is left out because it is not a row of the
    // tree.
    for (const CachedText::Entry& e : text.GetEntries())
        if (e.y != 240.5f - 9 * 16)
            rows.insert(e.y);
    EXPECT_EQ(rows.size(), 15u);
    EXPECT_EQ(*rows.begin(), 240.5f - 7 * 16);
    EXPECT_EQ(*rows.rbegin(), 240.5f + 7 * 16);
    EXPECT_EQ(Line(240.5f).substr(0, 4), "P111"); // row 12 is the 12th leaf
    EXPECT_EQ(Line(240.5f - 9 * 16), "");
}

TEST_F(TuningPanelTest, ArrayLeafRowsAndTheActiveValue)
{
    ASSERT_TRUE(control.LoadFromText("L[] 1;2;3 1 (int)\n", TuningControl::KeepDisabled));
    control.GetRoot().SetExpanded(true);
    TuningControl::CLeaf* leaf = control.GetRoot().FindLeaf("L");
    ASSERT_NE(leaf, nullptr);
    leaf->SetExpanded(true);
    leaf->m_bActive = true;
    // Index of the value within the array, so it marks the row "[1]" and not the leaf's own row.
    leaf->m_iActiveValue = 1;
    DrawPanel();
    EXPECT_EQ(Line(256.5f), "- L (1)");
    EXPECT_EQ(Line(272.5f), "[0] = 1");
    EXPECT_EQ(Line(288.5f), "[1] = 2");
    // Only the active value row is blended.
    float leafGreen = -1, activeGreen = -1;
    // Both greens start at -1, so a missing piece fails the test. The active row expects 0.60 +
    // 0.65 = 1.25, capped at 1.
    for (const CachedText::Entry& e : text.GetEntries()) {
        if (e.text == "[" && e.y == 272.5f)
            leafGreen = e.g;
        if (e.text == "[" && e.y == 288.5f)
            activeGreen = e.g;
    }
    EXPECT_FLOAT_EQ(leafGreen, 0.60f);
    EXPECT_FLOAT_EQ(activeGreen, 1.0f);
    // The values of an array sit one level below their leaf, here at depth 2: 10 + 2 x 15 + 0.5.
    EXPECT_FLOAT_EQ(Find("[")->x, 40.5f);
}

TEST_F(TuningPanelTest, HeaderShowsPathAndFilterWithBackground)
{
    control.m_Current.m_sPath = "A.x";
    control.GetVisibleFilter().m_sText = "ab";
    DrawPanel();
    EXPECT_EQ(Line(96.5f), "A.x (ab)");
    ASSERT_FALSE(rects.empty());
    // The path and the filter are measured as two pieces, and each width is cut to a whole number
    // before adding. Measuring the joined string could differ by a pixel.
    const int width = int(text.GetTextWidth("A.x", 1.0f)) + int(text.GetTextWidth(" (ab)", 1.0f));
    // The header's rectangle comes first in the list. Its left edge is 10 - 3 and its top is 96 -
    // 5.
    EXPECT_EQ(rects[0].x1, 7);
    EXPECT_EQ(rects[0].y1, 91);
    EXPECT_EQ(rects[0].x2, 10 + width + 3);
    EXPECT_EQ(rects[0].y2, 96 + 16 + 5);
}

TEST_F(TuningPanelTest, HiddenLeavesTakeNoRow)
{
    ASSERT_TRUE(control.LoadFromText("A 1\nB 2\nC 3\n", TuningControl::KeepDisabled));
    control.GetRoot().SetExpanded(true);
    control.GetRoot().FindLeaf("B")->SetVisible(false);
    DrawPanel();
    EXPECT_EQ(Line(256.5f), "A = 1.0000000000 (1.0000000000)");
    // C moves up into the place B would have had, so a hidden leaf leaves no gap.
    EXPECT_EQ(Line(272.5f).substr(0, 1), "C");
}

// The line height comes from the font file: rows step by it and their
// places are kept within 2^30 pixels (three lines of 1,000,000,000 put the
// fourth row at -2^31, above the others).
TEST_F(TuningPanelTest, RowsKeepTheirOrderWithAnyLineHeight)
{
    const std::vector<uint8_t> bytes = MakeFont('0', 1000000000, 64, 32, { { 'A', 0, 0, 0, 0, 4, 4, 4 } }, {}, {});
    uint32_t offset = 0, size = 0;
    // Parses into the font the text already points to, replacing the line height of 16 from SetUp.
    ASSERT_TRUE(font.ParseTables(bytes.data(), uint32_t(bytes.size()), &offset, &size));
    ASSERT_TRUE(control.LoadFromText("A.B 1\nA.C 2\nD 3\n", TuningControl::KeepDisabled));
    control.GetRoot().SetExpanded(true);
    control.GetRoot().FindBranch("A")->SetExpanded(true);
    DrawPanel();
    // Collects heights in drawing order and merges neighbours that are equal, since rows held at
    // the limit share one place. For the same reason the loop below accepts equal heights and
    // refuses only a step back up.
    std::vector<float> rows;
    for (const CachedText::Entry& e : text.GetEntries())
        if (rows.empty() || rows.back() != e.y)
            rows.push_back(e.y);
    ASSERT_GE(rows.size(), 4u);
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i], rows[i - 1]) << i;
}

// The window's size is a value of the tree (values.txt can set it): a window
// of a billion rows over an open tree of many array values laid out every row
// (8 million pieces of text a frame for a 4 MB file).
TEST_F(TuningPanelTest, TheWindowFromTheTreeLaysOutAScreenfulAtMost)
{
    // The array and the plain leaves together give the tree far more rows than the window may
    // show, so the limit decides the count and not the end of the tree.
    std::string file = "Tuning.ShowedParametersDispl 1000000000 (int)\nL[] 1";
    for (int i = 1; i < 300; ++i)
        file += ";1";
    file += "\n%L[]\n";
    for (int i = 0; i < 300; ++i)
        file += "P" + std::to_string(i) + " 1\n";
    ASSERT_TRUE(control.LoadFromText(file, TuningControl::KeepDisabled));
    control.GetRoot().SetExpanded(true);
    control.ReadPanelStyle(style);
    // The style takes the billion as it is written, so the limit has to be applied when the panel
    // is drawn.
    ASSERT_EQ(style.showedParametersDispl, 1000000000);
    control.m_iCursor = 250;
    DrawPanel();
    std::set<float> rows;
    for (const CachedText::Entry& e : text.GetEntries())
        rows.insert(e.y);
    // The header and the rows within the window either side of the cursor.
    const int side = TuningControl::MaxPanelRowsEachSide;
    // One header line, side rows above the cursor, the cursor's row and side rows below it.
    EXPECT_EQ(rows.size(), size_t(1 + 2 * side + 1));
    // Reckoned from style.posY and not from 240, because ReadPanelStyle sets the style from the
    // tree.
    EXPECT_EQ(*rows.rbegin(), style.posY + 0.5f + float(side) * 16.0f);
    EXPECT_EQ(*rows.begin(), style.posY + 0.5f - float(side + 2) * 16.0f); // the header
}

TEST(TuningPanelColour, ActiveRowsAddAndCap)
{
    TuningControl::CPanelStyle style;
    style.activeAdd = { 0.79f, 0.65f, 0.65f, 1 };
    const CColour leaves { 0.16f, 0.60f, 0.05f, 0.5f };
    // Each channel is added and capped at 1: red 0.16 + 0.79 = 0.95, green 1.25 becomes 1, and
    // alpha 0.5 + 1 becomes 1 as well. An inactive row keeps its alpha of 0.5.
    const CColour active = TuningControl::BlendColour(leaves, style, true);
    EXPECT_FLOAT_EQ(active.r, 0.95f);
    EXPECT_FLOAT_EQ(active.g, 1.0f);
    EXPECT_FLOAT_EQ(active.b, 0.70f);
    EXPECT_FLOAT_EQ(active.a, 1.0f);
    EXPECT_FLOAT_EQ(TuningControl::BlendColour(leaves, style, false).a, 0.5f);
}

struct ValueCase {
    const char* name;
    int type;
    float value;
    bool showName;
    const char* candidate;
    const char* text;
};

class ValueTextTest : public ::testing::TestWithParam<ValueCase> { };

TEST_P(ValueTextTest, Text)
{
    const ValueCase& c = GetParam();
    TuningControl::CDescription desc;
    desc.m_eType = c.type;
    desc.m_Names = { { "Off", 0.0f }, { "On", 1.0f } };
    // The value is given a pointer to desc, so desc is declared first and outlives it.
    TuningControl::CValue value(c.value, &desc, true);
    // Set once more after construction, so that the text is made from exactly the number in the
    // case.
    value.m_fValue = c.value;
    value.m_bShowName = c.showName;
    value.m_sCandidate = c.candidate;
    EXPECT_EQ(value.ToText(), c.text);
}

// A candidate text is shown in place of the stored number: "0.3" while the value is 0.25. Names
// need an equal value, so 0.5 matches neither Off nor On. Ints are cut toward zero, and -0.5 must
// give "0" without a minus sign.
INSTANTIATE_TEST_SUITE_P(Values, ValueTextTest,
    ::testing::Values(ValueCase { "Float", TuningControl::TypeFloat, 0.25f, false, "", "0.2500000000" },
        ValueCase { "IntCutsTowardZero", TuningControl::TypeInt, 2.9f, false, "", "2" },
        ValueCase { "NegativeInt", TuningControl::TypeInt, -2.9f, false, "", "-2" },
        // Whole numbers past what an int holds (they turned into -2147483648).
        ValueCase { "LargestInt", TuningControl::TypeInt, FLT_MAX, false, "",
            "340282346638528859811704183484516925440" },
        ValueCase { "SmallestInt", TuningControl::TypeInt, -3e9f, false, "", "-3000000000" },
        ValueCase { "NegativeFractionIsZero", TuningControl::TypeInt, -0.5f, false, "", "0" },
        ValueCase { "BoolTrue", TuningControl::TypeBool, 1.0f, false, "", "true" },
        ValueCase { "BoolFalse", TuningControl::TypeBool, 0.0f, false, "", "false" },
        ValueCase { "Candidate", TuningControl::TypeFloat, 0.25f, false, "0.3", "0.3" },
        ValueCase { "ByName", TuningControl::TypeFloat, 1.0f, true, "", "On" },
        ValueCase { "NoNameMatches", TuningControl::TypeFloat, 0.5f, true, "", "--Undefined--" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValueText, UnknownTypeIsLoggedAndEmpty)
{
    TuningControl::CDescription desc;
    // A number that stands for none of the types ToText can format. The result must be empty text
    // and a log entry, not a failure.
    desc.m_eType = 7;
    TuningControl::CValue value(1.0f, &desc, false);
    LogCapture log;
    EXPECT_EQ(value.ToText(), "");
    EXPECT_TRUE(log.Contains("Error in "));
}

TEST(TuningPanelStyle, ReadFromTheTree)
{
    TuningControl control;
    ASSERT_TRUE(control.LoadFromText("Tuning.TabShift 15.7 1\nTuning.Colors.Leaves.g 0.6 0.01\n"
                                     "Tuning.EnableBackground 1 1\n",
        TuningControl::KeepDisabled));
    TuningControl::CPanelStyle style;
    control.ReadPanelStyle(style);
    // The tree holds 15.7 and the style has whole pixels, so the fraction is cut off.
    EXPECT_EQ(style.tabShift, 15);
    EXPECT_FLOAT_EQ(style.leaves.g, 0.6f);
    // The text sets only the green channel; alpha still comes out as 1.
    EXPECT_FLOAT_EQ(style.leaves.a, 1.0f);
    EXPECT_TRUE(style.enableBackground);
    EXPECT_FLOAT_EQ(style.fontScale, 1.0f); // registered with its default
    EXPECT_FLOAT_EQ(style.posY, 0.0f);
}

} // namespace
