// The tuning-file line grammar: which lines are accepted, what each element
// sets, and the end-of-line message with its position.
#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

#include "Engine/TuningControl.h"
#include "TestSupport.h"

namespace {

using Tree = TuningControl;

// Finds a leaf by its path, branch names first and the leaf's own name last; null when the tree
// has no such leaf. The leaf belongs to the tree, so the pointer must not outlive it.
Tree::CLeaf* Leaf(Tree& tree, std::vector<std::string> parts)
{
    return tree.GetRoot().FindLeafByParts(parts);
}

// Copies the numbers out so that one comparison checks their count, order and values. The leaf
// must not be null.
std::vector<float> Values(const Tree::CLeaf* leaf)
{
    std::vector<float> values;
    for (const auto& v : leaf->m_Values)
        values.push_back(v.m_fValue);
    return values;
}

// Stops just before the line number. Rows that care about the position append it, as in "1;
// Column: 6]"; the others use the text as it is and leave the column unchecked.
const char* const EndOfLine = "Get : Error: Expected command or object tag [Line: ";

// One line of a tuning file with what parsing it must return, log and leave in the tree.
struct LineCase {
    const char* name;
    std::string line;
    // What ParseLine returns. An accepted line may still log an error: "A.B 1;inf" keeps the 1,
    // returns true and reports where reading stopped.
    bool accepted;
    // Expected log text (a substring); empty: the line logs nothing.
    std::string log;
    // Looks at the tree after parsing. Null where a row makes no claim about the tree, as with
    // several rejected lines.
    std::function<void(Tree&)> check;
};

// Checks branches as well as leaves, so a rejected path that left an empty branch behind would
// fail.
void NoLeaves(Tree& tree)
{
    EXPECT_TRUE(tree.GetRoot().m_Leaves.empty());
    EXPECT_TRUE(tree.GetRoot().m_Branches.empty());
}

// Builds a check that the leaf exists and holds exactly these values. The lambda copies both lists
// because it is stored in the table and runs long after this call has ended.
std::function<void(Tree&)> SingleValue(std::vector<std::string> parts, std::vector<float> values)
{
    return [parts, values](Tree& tree) {
        Tree::CLeaf* leaf = Leaf(tree, parts);
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(Values(leaf), values);
    };
}

// "a.a.a": a path of `names` names.
std::string DottedPath(size_t names)
{
    // The first name is already there, so the loop adds one fewer than asked: 64 names make 127
    // characters.
    std::string path = "a";
    for (size_t i = 1; i < names; ++i)
        path += ".a";
    return path;
}

// Columns count from 1 and point at the first character not taken in. In "A.B 1;inf" the 1 is at
// column 5, so the stop is reported at 6. Tabs move to stops four apart: in "A\t\t1 x" the 1 lands
// on column 9 and reading stops at 10. Elements after the path have a fixed order: value, step,
// range, type or precision, named values.
const LineCase kLineCases[] = {
    { "Empty", "", true, "", NoLeaves },
    { "StartsWithCarriageReturn", "\rA 1", true, "", NoLeaves },
    { "StartsWithLineFeed", "\nA 1", true, "", NoLeaves },
    { "OnlyBlanks", "   \t ", false, "", NoLeaves },
    { "PathWithoutValue", "A.B", false, "", nullptr },
    { "LonePercent", "%", false, "", NoLeaves },
    { "HashIsNoComment", "# note", false, "", nullptr },
    { "HashMarksDisabled", "# A 1", true, "",
        [](Tree& tree) {
            // The mark applies to the parameter that follows it, so the rest must be a complete
            // line: "# note" in the row above has no value and is rejected.
            auto* leaf = Leaf(tree, { "A" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_TRUE(leaf->m_Desc.m_bDisabled);
            EXPECT_EQ(Values(leaf), std::vector<float> { 1 });
        } },
    { "BlanksAroundDots", "A . B 1", true, "", SingleValue({ "A", "B" }, { 1 }) },
    { "NegativeValueAfterPath", "A.B-1", true, "", SingleValue({ "A", "B" }, { -1 }) },
    { "DigitsArePathNames", "1.5 2", true, "", SingleValue({ "1", "5" }, { 2 }) },
    { "ArrayOfThree", "A.B[] 1;2;3", true, "",
        [](Tree& tree) {
            // The brackets are what allow several values; without them "A 1;2;3" further down logs
            // errors and keeps just the 3.
            auto* leaf = Leaf(tree, { "A", "B" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_TRUE(leaf->m_Desc.m_bArray);
            EXPECT_EQ(Values(leaf), (std::vector<float> { 1, 2, 3 }));
        } },
    { "ArrayMarkAfterBlank", "A.B [] 1", true, "",
        [](Tree& tree) {
            // A blank may stand before the brackets but not between them, as the next row shows.
            auto* leaf = Leaf(tree, { "A", "B" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_TRUE(leaf->m_Desc.m_bArray);
        } },
    { "BlankInsideArrayMark", "A.B[ ] 1", false, "", nullptr },
    { "InfIsZero", "A.B inf", true, "", SingleValue({ "A", "B" }, { 0 }) },
    { "InfOnlyFirst", "A.B 1;inf", true, std::string(EndOfLine) + "1; Column: 6]", SingleValue({ "A", "B" }, { 1 }) },
    { "NegativeInf", "A.B -inf", false, "", nullptr },
    { "NotANumber", "A.B nan", false, "", nullptr },
    { "Exponent", "A.B 1e5", true, "", SingleValue({ "A", "B" }, { 100000 }) },
    { "BeyondFloatRangeSaturates", "A.B -1e300", true, "", SingleValue({ "A", "B" }, { -FLT_MAX }) },
    { "ExponentWithoutDigits", "A.B 1e", false, "", nullptr },
    { "TrailingComment", "A.B 1 ; note", true, std::string(EndOfLine) + "1; Column: 6]",
        SingleValue({ "A", "B" }, { 1 }) },
    { "ThirdNumber", "A 1 2 3", true, std::string(EndOfLine) + "1; Column: 6]",
        [](Tree& tree) {
            // The second number is the step, and 2 becomes exponent 0. There is no place for a
            // third, so reading stops at column 6, the blank after the 2.
            auto* leaf = Leaf(tree, { "A" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(Values(leaf), std::vector<float> { 1 });
            EXPECT_EQ(leaf->m_Desc.m_iStepExp, 0);
        } },
    { "RangeAfterType", "A 1 (int) <0, 1>", true, std::string(EndOfLine) + "1; Column: 10]",
        [](Tree& tree) {
            // The range has to come before the type. The type is already stored when reading stops
            // at column 10, and the range is never read, so no minimum is set.
            auto* leaf = Leaf(tree, { "A" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(leaf->m_Desc.m_eType, Tree::TypeInt);
            EXPECT_FALSE(leaf->m_Desc.m_bHasMin);
        } },
    { "UnclosedRangeKeepsBounds", "A 1 <0, 1", true, std::string(EndOfLine) + "1; Column: 4]",
        [](Tree& tree) {
            // The bounds are stored as they are read and stay although the closing bracket is
            // missing. The reported column is 4, before the whole range, not the place where the
            // bracket was expected.
            auto* leaf = Leaf(tree, { "A" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_TRUE(leaf->m_Desc.m_bHasMin);
            EXPECT_TRUE(leaf->m_Desc.m_bHasMax);
            EXPECT_EQ(leaf->m_Desc.m_fMax, 1.0f);
        } },
    { "UnclosedType", "A 1 (int", true, EndOfLine,
        [](Tree& tree) { EXPECT_EQ(Leaf(tree, { "A" })->m_Desc.m_eType, Tree::TypeInt); } },
    { "FractionalPrecision", "A 1 (3.5)", true, EndOfLine,
        [](Tree& tree) { EXPECT_EQ(Leaf(tree, { "A" })->m_Desc.m_iPrecisionExp, 3); } },
    { "UnclosedNamedValue", "A 1 {X = 2", true, EndOfLine,
        [](Tree& tree) {
            // As with the range, the name and its value are kept without the closing brace. The
            // size is asserted first because the next lines index the list.
            auto& names = Leaf(tree, { "A" })->m_Desc.m_Names;
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].m_sName, "X");
            EXPECT_EQ(names[0].m_fValue, 2.0f);
        } },
    { "SecondGroup", "A 1 (float) (3)", true, std::string(EndOfLine) + "1; Column: 12]",
        [](Tree& tree) { EXPECT_EQ(Leaf(tree, { "A" })->m_Desc.m_iPrecisionExp, -5); } },
    { "SelectionIgnoresJunk", "(A.B) junk", true, "",
        [](Tree& tree) {
            // A selection line makes no leaf: its path goes into the loader. Whatever follows the
            // closing bracket is ignored.
            EXPECT_EQ(tree.GetStructLoader().m_SelectedPath, (std::vector<std::string> { "A", "B" }));
        } },
    { "SelectionOfArray", "(A.B[])", false, "", nullptr },
    { "SlashComment", "/note", true, "", NoLeaves },
    { "SemicolonComment", ";note", true, "", NoLeaves },
    { "BackslashComment", "\\ text 1 2", true, "", NoLeaves },
    { "IndentedComment", "   ;note", true, "", NoLeaves },
    { "TabStops", "A\t\t1 x", true, std::string(EndOfLine) + "1; Column: 10]", SingleValue({ "A" }, { 1 }) },
    { "CrLfEnding", "A 1\r\n", true, "", SingleValue({ "A" }, { 1 }) },
    { "ColorLine", "Tuning.Colors.ActiveAdd.r 0.790000 0.010000 <0.000000, 1.000000> (-3)", true, "",
        [](Tree& tree) {
            // A full line: value, step, range, precision. The step 0.01 is kept as the exponent
            // -2, while the -3 in brackets is a separate precision exponent.
            auto* leaf = Leaf(tree, { "Tuning", "Colors", "ActiveAdd", "r" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_EQ(Values(leaf), std::vector<float> { 0.79f });
            EXPECT_EQ(leaf->m_Desc.m_iStepExp, -2);
            EXPECT_EQ(leaf->m_Desc.m_fMin, 0.0f);
            EXPECT_EQ(leaf->m_Desc.m_fMax, 1.0f);
            EXPECT_EQ(leaf->m_Desc.m_iPrecisionExp, -3);
        } },
    { "MinimumOnly", "Tuning.Pos.x 10.000000 10.000000 <0.000000, > (int)", true, "",
        [](Tree& tree) {
            // The comma with nothing after it leaves the maximum unset, so the flag has to be
            // tested before the bound is used. Step 10 is exponent 1.
            auto* leaf = Leaf(tree, { "Tuning", "Pos", "x" });
            ASSERT_NE(leaf, nullptr);
            EXPECT_TRUE(leaf->m_Desc.m_bHasMin);
            EXPECT_FALSE(leaf->m_Desc.m_bHasMax);
            EXPECT_EQ(leaf->m_Desc.m_iStepExp, 1);
            EXPECT_EQ(leaf->m_Desc.m_eType, Tree::TypeInt);
        } },
    { "NamedValuesInOrder",
        "ControlledCamera.AspectRatio 1.330000 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = 1.780000} "
        "{AR_16_10 = 1.600000}",
        true, "",
        [](Tree& tree) {
            // Names keep the order of the line. The value 1.33 equals that of AR_4_3, and the
            // leaf's first value is marked to be shown by name.
            auto* leaf = Leaf(tree, { "ControlledCamera", "AspectRatio" });
            ASSERT_NE(leaf, nullptr);
            ASSERT_EQ(leaf->m_Desc.m_Names.size(), 4u);
            EXPECT_EQ(leaf->m_Desc.m_Names[0].m_sName, "AR_4_3");
            EXPECT_EQ(leaf->m_Desc.m_Names[3].m_sName, "AR_16_10");
            EXPECT_EQ(leaf->m_Desc.m_Names[3].m_fValue, 1.6f);
            EXPECT_TRUE(leaf->FirstValue().m_bShowName);
        } },
    { "ExtraValuesWithoutArray", "A 1;2;3", true,
        "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n", SingleValue({ "A" }, { 3 }) },
    { "UnknownTypeName", "A 1 (Int)", true, "Ошибка файла настроек: неизвестный тип параметра: Int \n",
        [](Tree& tree) { EXPECT_EQ(Leaf(tree, { "A" })->m_Desc.m_eType, Tree::TypeFloat); } },
    { "IntStepRaisedToZero", "A 1 0.01 (int)", true, "",
        [](Tree& tree) { EXPECT_EQ(Leaf(tree, { "A" })->m_Desc.m_iStepExp, 0); } },
    // Paths of up to 64 names; a longer one (a million: the tree's walks
    // overflowed the stack) makes the line a bad one.
    { "PathOf64Names", DottedPath(64) + " 1", true, "", SingleValue(std::vector<std::string>(64, "a"), { 1 }) },
    { "PathPast64Names", DottedPath(65) + " 1", false, "", NoLeaves },
    { "PathOfAMillionNames", DottedPath(1000000) + " 1", false, "", NoLeaves },
    { "OpenStateOfAMillionNames", "%" + DottedPath(1000000), false, "", NoLeaves },
    { "SelectionOfAMillionNames", "(" + DottedPath(1000000) + ")", false, "", NoLeaves },
};

// The name is enough to find a row, and some rows hold lines of about two million characters.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineGrammar : public ::testing::TestWithParam<LineCase> { };

TEST_P(LineGrammar, ParsesLine)
{
    const LineCase& c = GetParam();
    TuningControl tree;
    // Made before parsing so that it covers the line's own messages and none logged earlier.
    LogCapture log;
    // KeepDisabled is used for the whole table so that a line marked with # still leaves a leaf to
    // inspect.
    EXPECT_EQ(tree.GetStructLoader().ParseLine(c.line, TuningControl::KeepDisabled), c.accepted);
    // An empty expectation needs its own branch: searching for an empty string succeeds in any
    // text, so the substring test would accept unwanted messages.
    if (c.log.empty()) {
        EXPECT_EQ(log.Text(), "");
    } else {
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
    }
    // Calling an empty std::function throws, so rows without a check are skipped here.
    if (c.check)
        c.check(tree);
    // Walks the tree after every row, rejected ones included, to show that it can still be opened
    // and counted. The limit of 64 names on a path keeps these walks shallow.
    tree.SetExpandedAll(true);
    EXPECT_GE(tree.GetRoot().GetRowCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineGrammar, ::testing::ValuesIn(kLineCases),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A plain test beside the table. The rows run as Lines/LineGrammar, so the shared name does not
// clash.
TEST(LineGrammar, ExtraValuesLogOncePerValue)
{
    TuningControl tree;
    LogCapture log;
    tree.GetStructLoader().ParseLine("A 1;2;3", TuningControl::KeepDisabled);
    std::string text = log.Text();
    size_t count = 0;
    // Counts the messages by a word that occurs once in each. Starting the next search one past
    // the last hit keeps the loop moving.
    for (size_t at = text.find("невекторный"); at != std::string::npos; at = text.find("невекторный", at + 1))
        ++count;
    // Of the three values the first is allowed; the 2 and the 3 log one message each.
    EXPECT_EQ(count, 2u);
}

// A step as written in the file and the power of ten it is stored as.
struct StepCase {
    const char* name;
    const char* step;
    int exponent;
};

// The logarithm is cut towards zero, neither rounded nor floored: 0.05 is about 10^-1.3 and gives
// -1, and 5 is about 10^0.7 and gives 0. Zero and negative steps have no logarithm and give 0.
const StepCase kStepCases[] = {
    { "Hundredth", "0.01", -2 },
    { "FiveHundredths", "0.05", -1 },
    { "Half", "0.5", 0 },
    { "Five", "5", 0 },
    { "Ten", "10", 1 },
    { "Hundred", "100", 2 },
    { "Zero", "0", 0 },
    { "Negative", "-1", 0 },
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class StepExponent : public ::testing::TestWithParam<StepCase> { };

TEST_P(StepExponent, ReadsAsPowerOfTen)
{
    TuningControl tree;
    // The step is the second number of the line. A rejected line must end the test here, as the
    // next line uses the leaf without a null check.
    ASSERT_TRUE(tree.GetStructLoader().ParseLine(std::string("A 1 ") + GetParam().step, TuningControl::KeepDisabled));
    EXPECT_EQ(Leaf(tree, { "A" })->m_Desc.m_iStepExp, GetParam().exponent);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepExponent, ::testing::ValuesIn(kStepCases),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// What one load mode makes of a line marked as disabled. The disabled flag has a meaning just for
// rows where a leaf is made.
struct ModeCase {
    const char* name;
    TuningControl::LoadMode mode;
    bool leafMade;
    bool disabled;
};

// The same line "#A 5" gives no leaf, an ordinary leaf or a leaf flagged as disabled, depending on
// the mode.
const ModeCase kModeCases[] = {
    { "DropDisabled", TuningControl::DropDisabled, false, false },
    { "IgnoreDisabledMark", TuningControl::IgnoreDisabledMark, true, false },
    { "KeepDisabled", TuningControl::KeepDisabled, true, true },
};

void PrintTo(const ModeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DisabledMark : public ::testing::TestWithParam<ModeCase> { };

TEST_P(DisabledMark, FollowsMode)
{
    TuningControl tree;
    // The line counts as well formed in all three modes, even when its parameter is dropped.
    EXPECT_TRUE(tree.GetStructLoader().ParseLine("#A 5", GetParam().mode));
    auto* leaf = Leaf(tree, { "A" });
    ASSERT_EQ(leaf != nullptr, GetParam().leafMade);
    // With DropDisabled a null leaf is the right outcome, so the flag is read only when there is a
    // leaf.
    if (leaf) {
        EXPECT_EQ(leaf->m_Desc.m_bDisabled, GetParam().disabled);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DisabledMark, ::testing::ValuesIn(kModeCases),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST(LineLoader, RepeatedPathReplacesAndLogs)
{
    TuningControl tree;
    LogCapture log;
    auto& loader = tree.GetStructLoader();
    // The first line carries a range so that the second, which has none, can show whether anything
    // of the old leaf survives.
    ASSERT_TRUE(loader.ParseLine("A.B 1 <0, 5>", TuningControl::KeepDisabled));
    ASSERT_TRUE(loader.ParseLine("A.B 2", TuningControl::KeepDisabled));
    EXPECT_TRUE(log.Contains("ошибка файла настроек: неуникальное имя параметра ...A.B\n"));
    auto* leaf = Leaf(tree, { "A", "B" });
    EXPECT_EQ(Values(leaf), std::vector<float> { 2 });
    // The later line replaces the description along with the value; nothing is merged. The branch
    // A is reused, so the root still has one.
    EXPECT_FALSE(leaf->m_Desc.m_bHasMin);
    EXPECT_EQ(tree.GetRoot().m_Branches.size(), 1u);
}

TEST(LineLoader, OpenStateOnlyForExistingBranchesAndArrays)
{
    TuningControl tree;
    auto& loader = tree.GetStructLoader();
    auto& root = tree.GetRoot();
    // Accepted although A does not exist: an open state for an unknown path is passed over, not
    // treated as a bad line.
    EXPECT_TRUE(loader.ParseLine("%A", TuningControl::KeepDisabled));
    EXPECT_TRUE(root.m_Branches.empty()) << "an open-state line creates nothing";

    // Gives branch A a plain leaf, a second plain leaf and an array, so the lines below can
    // address each kind.
    ASSERT_TRUE(loader.ParseLine("A.x 1", TuningControl::KeepDisabled));
    ASSERT_TRUE(loader.ParseLine("A.B 1", TuningControl::KeepDisabled));
    ASSERT_TRUE(loader.ParseLine("A.C[] 1;2", TuningControl::KeepDisabled));
    EXPECT_TRUE(loader.ParseLine("%A.B", TuningControl::KeepDisabled));
    EXPECT_FALSE(root.FindBranch("A")->m_bExpanded) << "a leaf path without [] opens nothing";
    // With the brackets the path means the array itself, and it is the leaf C that gets expanded.
    EXPECT_TRUE(loader.ParseLine("%A.C[]", TuningControl::KeepDisabled));
    EXPECT_TRUE(root.FindBranch("A")->FindLeaf("C")->m_bExpanded);
    // Comes last because it opens A, which the check after "%A.B" needs closed. The trailing blank
    // is allowed.
    EXPECT_TRUE(loader.ParseLine("%A ", TuningControl::KeepDisabled));
    EXPECT_TRUE(root.FindBranch("A")->m_bExpanded);
}

TEST(LineLoader, LastSelectionLineWins)
{
    TuningControl tree;
    auto& loader = tree.GetStructLoader();
    ASSERT_TRUE(loader.ParseLine("(A.B) ", TuningControl::KeepDisabled));
    ASSERT_TRUE(loader.ParseLine("(C) ", TuningControl::KeepDisabled));
    // The second selection replaces the first path completely: the result is C alone, not A, B, C.
    EXPECT_EQ(loader.m_SelectedPath, std::vector<std::string> { "C" });
}

} // namespace
