// The bounded regular expressions: the same answers as std::regex on the
// patterns the program uses and on generated ones, refusals with their
// reasons, and work held to the allowance whatever the pattern.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Utils/BoundedRegex.h"

#include <filesystem>
#include <random>
#include <regex>

namespace {

// What std::regex makes of a whole match: "-" for no match, else the groups
// joined by '|' ("~" for a group that took no part).
std::string StdAnswer(const std::string& pattern, bool ignoreCase, const std::string& subject)
{
    std::regex expression(pattern, ignoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
    std::smatch match;
    // regex_match has to take the whole subject, as MatchWhole does; regex_search would also count
    // a hit inside it.
    if (!std::regex_match(subject, match, expression))
        return "-";
    std::string answer;
    // Index 0 is the whole match, then come the groups: (a)(b)? on "a" gives "a|a|~". A group that
    // took part but matched nothing adds an empty text, which keeps it apart from "~". The marks
    // are plain characters, so a matched subject of just "-" could not be told from no match.
    for (size_t i = 0; i < match.size(); ++i)
        answer += (i ? "|" : "") + (match[i].matched ? match[i].str() : std::string("~"));
    return answer;
}

// Puts an answer in the same form as StdAnswer, so that the two compare as texts. The expression
// comes by non-const reference because matching uses up its allowance, which the subjects share.
std::string OurAnswer(BoundedRegex& expression, const std::string& subject)
{
    std::vector<BoundedRegex::Capture> captures;
    const BoundedRegex::Outcome outcome = expression.MatchWhole(subject, &captures);
    // Has a text of its own, so running out of steps shows up as a difference and is not taken for
    // "no match".
    if (outcome == BoundedRegex::Outcome::OverBudget)
        return "<over budget>";
    if (outcome == BoundedRegex::Outcome::NoMatch)
        return "-";
    std::string answer;
    // A capture is a place in the subject, not a copy of its text; a negative start marks a group
    // that took no part.
    for (size_t i = 0; i < captures.size(); ++i)
        answer
            += (i ? "|" : "") + (captures[i].start >= 0 ? subject.substr(captures[i].start, captures[i].length) : "~");
    return answer;
}

// One pattern with the texts it is tried on. No expected answers are stored, since std::regex
// gives them at run time; a new row must therefore be a pattern both sides accept.
struct PatternCase {
    const char* pattern;
    bool ignoreCase;
    std::vector<std::string> subjects;
};

// Every pattern the program's code gives (storage enumeration, require
// names, effect choice, object and material names, the tuning alias), forms
// of the tests, and the syntax the matcher takes.
const PatternCase kPatternCases[] = {
    { ".*\\.xml", true, { "a.xml", "A.XML", "b.xmlx", ".xml", "xml", "dir\\sub.Xml", "a.xml.bak" } },
    { "AerolumeEffects\\.lua", true, { "aerolumeeffects.lua", "AerolumeEffects.lua", "AerolumeEffectsxlua" } },
    { "UnitUtil\\.lua", true, { "unitutil.LUA", "UnitUtil.lua ", "" } },
    { ".*", false, { "", "anything at all", "line\nbreak" } },
    { ".*propeller.*", false, { "propeller", "Left_propeller_02", "Propeller", "prop" } },
    { "Basic.*", false, { "Basic", "BasicDiffuse", "Night.BasicDiffuse", "basic" } },
    { "Night\\.Basic.*", false, { "Night.BasicDiffuse", "NightxBasic", "Night.Basic" } },
    { "MatDiffMix.*", false, { "MatDiffMix", "MatDiffMixAdd", "MatDiff" } },
    { "AircraftObjSpace.*", false, { "AircraftObjSpaceDiffuseBump", "AircraftTanSpaceBump" } },
    { "AircraftTanSpace.*", false, { "AircraftTanSpaceDiffuseBumpEnv", "aircrafttanspace" } },
    { "RiverDiffuseBump", false, { "RiverDiffuseBump", "RiverDiffuseBumps" } },
    { ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", false,
        { "Scene.Materials.bump_metal_obj.Gloss", "Scene.Materials.Bump_a_b_c.Shine.Power", "Materials.bump_x_y.z",
            "Scene.Materials.bump__y.z", "Scene.Materials.plain.Gloss" } },
    { "A\\.(.+)", false, { "A.x", "B.x", "xA.x", "A." } },
    { "A\\.x", false, { "A.x", "AAx" } },
    // Syntax.
    { "a|ab|abc", false, { "a", "ab", "abc", "abcd" } },
    { "(a|ab)(c|bcd)(d*)", false, { "abcd", "acd" } },
    { "(a+?)(a*)", false, { "aaaa", "a" } },
    { "(a*?)(a+)", false, { "aaaa" } },
    { "x{2,3}?(x*)", false, { "xxxxx", "xx", "x" } },
    { "(?:(a)|b)*", false, { "ab", "ba", "" } },
    { "(ab){2}(c{0,}){1,}", false, { "abab", "ab" } },
    { "[a-c][^a-c][-x][x-]", false, { "b-x-", "bdxx", "adxy", "cc--" } },
    { "[\\d\\s_]+\\w\\W\\S\\D", false, { "1 _a.bx", "12 a!b", "1a.bc" } },
    { "\\x41\\u0042\\t\\n\\.\\\\\\/", false, { "AB\t\n.\\/" } },
    { "^ab$", false, { "ab", "abc" } },
    { "\\bab\\b.\\Bcd", false, { "ab cd", "ab.cd", "abxcd" } },
    { "[A-Z]+[^a]", true, { "abcB", "ABCa", "abca" } },
    { "[^A-Z]", true, { "a", "1" } },
    { "a.c", false, { "abc", "a\nc", "a\rc", "a\tc" } },
    { "[]a|[^]", false, { "a", "x", "\n" } },
    { "a]}", false, { "a]}" } },
    { "\\q\\-\\]\\ ", false, { "q-] ", "\\q-] " } },
    { "((a{3}){2}){2}", false, { std::string(12, 'a'), std::string(11, 'a') } },
    { "(a|b){0}c", false, { "c", "ac" } },
    { "()|a", false, { "", "a" } },
};

TEST(BoundedRegexAnswers, AgreeWithStdRegexOnTheProgramsPatterns)
{
    for (const PatternCase& row : kPatternCases) {
        // One expression serves all subjects of a row, so they draw on one allowance. The last
        // argument is the name that log messages give the pattern.
        BoundedRegex expression(row.pattern, row.ignoreCase, "the test pattern");
        // A refused pattern matches nothing and would agree with std::regex wherever the subject
        // does not match, so validity has to be settled first.
        ASSERT_TRUE(expression.IsValid()) << row.pattern << ": " << expression.Error();
        for (const std::string& subject : row.subjects)
            EXPECT_EQ(OurAnswer(expression, subject), StdAnswer(row.pattern, row.ignoreCase, subject))
                << "/" << row.pattern << "/ on \"" << subject << "\"";
    }
}

// The shipped effect files: their names against the program's effect
// patterns, their file names against the enumeration and require patterns.
TEST(BoundedRegexAnswers, AgreeWithStdRegexOnTheShippedEffects)
{
    std::vector<std::string> files, names;
    for (const auto& entry :
        std::filesystem::directory_iterator(std::string(AEROLUME_SOURCE_DIR) + "/content/source/effects")) {
        files.push_back(entry.path().filename().string());
        const std::string text = ReadFile(entry.path());
        // Takes the text between the first pair of tags. For "<Name>Basic</Name>" start is 0 and
        // end is 11; skipping the 6 characters of the opening tag leaves 11 - 0 - 6 = 5.
        const size_t start = text.find("<Name>"), end = text.find("</Name>");
        if (start != std::string::npos && end > start)
            names.push_back(text.substr(start + 6, end - start - 6));
    }
    // Without enough names the loops below would pass while comparing next to nothing.
    ASSERT_GT(names.size(), 20u);
    const std::vector<std::string> namePatterns { "Basic.*", "MatDiffMix.*", "AircraftObjSpace.*", "AircraftTanSpace.*",
        "RiverDiffuseBump", ".*", "Night\\.Basic.*" };
    int matched = 0;
    for (const std::string& pattern : namePatterns) {
        BoundedRegex expression(pattern, false, "the test pattern");
        for (const std::string& name : names) {
            const std::string answer = OurAnswer(expression, name);
            EXPECT_EQ(answer, StdAnswer(pattern, false, name)) << pattern << " on " << name;
            matched += answer != "-";
        }
    }
    // Both sides could agree on "-" everywhere, so real matches are demanded too. ".*" alone
    // brings one for each name without a line break.
    EXPECT_GT(matched, 40);
    // These are matched ignoring case. The capitals in the last one make sure that the pattern's
    // letters are folded, not just the subject's.
    const std::vector<std::string> filePatterns { ".*\\.xml", "AerolumeEffects\\.lua", "BASICDIFFUSE\\.XML" };
    for (const std::string& pattern : filePatterns) {
        BoundedRegex expression(pattern, true, "the test pattern");
        for (const std::string& file : files)
            EXPECT_EQ(OurAnswer(expression, file), StdAnswer(pattern, true, file)) << pattern << " on " << file;
    }
}

// An optional iteration that matches nothing is no way on (the ECMAScript
// rule), so a repeated group keeps what its last non-empty iteration took;
// std::regex keeps the empty iteration's capture in these forms.
TEST(BoundedRegexAnswers, EmptyIterationsLeaveTheCapturesOfTheLastRealOne)
{
    const struct {
        const char* pattern;
        const char* subject;
        const char* answer;
    } rows[] = {
        { "(a*)*", "", "|~" },
        { "(a*)*", "aaa", "aaa|aaa" },
        { "(a*)+b", "aab", "aab|aa" },
        { "(a*)+b", "b", "b|" }, // the one required iteration may be empty
        { "(ab){2}(c{0,}){1,}", "ababccc", "ababccc|ab|ccc" },
        { "(b?"
          "?){0,2}",
            "b", "b|b" },
    };
    for (const auto& row : rows) {
        BoundedRegex expression(row.pattern, false, "the test pattern");
        EXPECT_EQ(OurAnswer(expression, row.subject), row.answer) << row.pattern << " on " << row.subject;
        // std::regex is asked just whether it matches, because its captures may differ from the
        // ones listed.
        EXPECT_NE(StdAnswer(row.pattern, false, row.subject), "-") << "std::regex matches as well";
    }
}

// Small random patterns over a tiny alphabet, against every short subject.
// Where a repeated group can match nothing, std::regex keeps the captures of
// an empty last iteration in some forms and not in others; there only the
// answer whether it matches is compared.
struct MadePattern {
    // For (a*)+ both flags are set: a* can match nothing, so the group can, and the + repeats it.
    // For (a+)* only nullable is set, as a round of the group takes at least one character.
    std::string text;
    bool nullable = false; // can match the empty text
    bool emptyLoop = false; // has a repeated group that can match nothing
};

// Writes random patterns and carries the two flags along while building them. The seed fixes the
// sequence of mt19937, but how uniform_int_distribution uses it is left to the library, so another
// standard library may make other patterns from the same seed.
class PatternMaker {
public:
    explicit PatternMaker(unsigned seed)
        : random(seed)
    {
    }
    // Builds a pattern by recursion, with depth counting down. At depth 0 the draw is limited to
    // the first four cases, which call Make no further, so the recursion ends. Above that, four
    // draws of ten give a single item, two a sequence, one an alternative, one a group and two a
    // repetition.
    MadePattern Make(int depth)
    {
        switch (Pick(depth > 0 ? 10 : 4)) {
        case 0:
            return { "a" };
        case 1:
            return { "b" };
        case 2:
            return { Pick(3) == 0 ? "." : Pick(2) ? "[ab]" : "[^a]" };
        case 3:
            // An anchor takes no characters, hence nullable. No quantifier is put straight behind
            // it: the repetition case repeats a letter, a class or a group, and BoundedRegex
            // refuses "^*".
            return Pick(4) == 0 ? MadePattern { Pick(2) ? "^" : "$", true } : MadePattern { "a" };
        case 4:
        case 5: {
            const MadePattern left = Make(depth - 1), right = Make(depth - 1);
            return { left.text + right.text, left.nullable && right.nullable, left.emptyLoop || right.emptyLoop };
        }
        case 6: {
            const MadePattern left = Make(depth - 1), right = Make(depth - 1);
            return { left.text + "|" + right.text, left.nullable || right.nullable, left.emptyLoop || right.emptyLoop };
        }
        case 7: {
            const MadePattern inner = Make(depth - 1);
            // Two groups in three capture. The brackets themselves change neither flag.
            return { (Pick(3) ? "(" : "(?:") + inner.text + ")", inner.nullable, inner.emptyLoop };
        }
        default: {
            static const char* const kQuantifiers[] = { "*", "+", "?", "{2}", "{0,2}", "{1,}", "{0,1}" };
            const int quantifier = Pick(7);
            // Places 1, 3 and 5 of the table, "+", "{2}" and "{1,}", require a round; the other
            // four can do with none. The numbers have to follow the table if it changes.
            const bool optional = quantifier != 1 && quantifier != 3 && quantifier != 5;
            MadePattern atom { Pick(2) ? "a" : "[ab]" };
            bool group = Pick(2);
            if (group) {
                const MadePattern inner = Make(depth - 1);
                // This is where emptyLoop arises: the group is about to be repeated, so it is
                // enough that its inside can match nothing. The brackets are needed because a
                // quantifier behind another one would be refused.
                atom = { "(" + inner.text + ")", inner.nullable, inner.emptyLoop || inner.nullable };
            }
            // The "?" added one time in three makes the quantifier lazy. That changes what the
            // groups take but not whether the whole text matches, so the flags stay as they are.
            return { atom.text + kQuantifiers[quantifier] + (Pick(3) == 0 ? "?" : ""), optional || atom.nullable,
                atom.emptyLoop };
        }
        }
    }

private:
    // Both bounds are inclusive, so the result runs from 0 to count - 1 and count must be at least
    // 1.
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    std::mt19937 random;
};

TEST(BoundedRegexAnswers, AgreeWithStdRegexOnGeneratedPatterns)
{
    std::vector<std::string> subjects { "" };
    // The list grows while it is walked: a text shorter than 5 appends its two extensions, which
    // makes 1 + 2 + 4 + 8 + 16 + 32 = 63 subjects. An index stays good when push_back moves the
    // storage; an iterator would not.
    for (size_t first = 0; subjects[first].size() < 5; ++first)
        for (char c : { 'a', 'b' })
            subjects.push_back(subjects[first] + c);
    PatternMaker maker(52);
    int compared = 0, capturesCompared = 0;
    for (int i = 0; i < 1500; ++i) {
        const MadePattern pattern = maker.Make(3);
        BoundedRegex expression(pattern.text, false, "the generated pattern");
        ASSERT_TRUE(expression.IsValid()) << pattern.text << ": " << expression.Error();
        for (const std::string& subject : subjects) {
            std::string ours = OurAnswer(expression, subject), theirs = StdAnswer(pattern.text, false, subject);
            if (pattern.emptyLoop) {
                ours = ours == "-" ? "-" : "matches";
                theirs = theirs == "-" ? "-" : "matches";
            } else {
                ++capturesCompared;
            }
            ASSERT_EQ(ours, theirs) << "/" << pattern.text << "/ on \"" << subject << "\"";
            ++compared;
        }
    }
    // 1500 patterns on 63 subjects are 94500 comparisons.
    EXPECT_GT(compared, 90000);
    // Needs at least 715 patterns without an empty loop (715 * 63 = 45045), so the weaker
    // comparison cannot quietly take over.
    EXPECT_GT(capturesCompared, 45000);
}

TEST(BoundedRegexAnswers, AgreeWithStdRegexOnGeneratedPatternsIgnoringCase)
{
    std::vector<std::string> subjects { "" };
    // Three letters up to length 3 give 1 + 3 + 9 + 27 = 40 subjects.
    for (size_t first = 0; subjects[first].size() < 3; ++first)
        for (char c : { 'a', 'A', 'b' })
            subjects.push_back(subjects[first] + c);
    PatternMaker maker(5200);
    for (int i = 0; i < 300; ++i) {
        // Not const, as letters are replaced in place. Looking at every third character leaves
        // small and capital letters mixed. A b behind a backslash is passed over, because \b and
        // \B mean opposite things.
        MadePattern pattern = maker.Make(3);
        // Capitals in the pattern too.
        for (size_t at = 0; at < pattern.text.size(); at += 3)
            if (pattern.text[at] == 'b' && (at == 0 || pattern.text[at - 1] != '\\'))
                pattern.text[at] = 'B';
        BoundedRegex expression(pattern.text, true, "the generated pattern");
        ASSERT_TRUE(expression.IsValid()) << pattern.text << ": " << expression.Error();
        for (const std::string& subject : subjects) {
            const std::string ours = OurAnswer(expression, subject), theirs = StdAnswer(pattern.text, true, subject);
            if (pattern.emptyLoop)
                ASSERT_EQ(ours == "-", theirs == "-") << "/" << pattern.text << "/i on \"" << subject << "\"";
            else
                ASSERT_EQ(ours, theirs) << "/" << pattern.text << "/i on \"" << subject << "\"";
        }
    }
}

TEST(BoundedRegexAnswers, SedFormatsAsStdRegexDoes)
{
    // In the first row the lazy group takes "metal", which gives "BumpMaterials.metal.Gloss". The
    // last row has ten groups, but a sed reference is a single digit: \10 is group 1 followed by a
    // 0, so the result is "00-8".
    const struct {
        const char* pattern;
        const char* subject;
        const char* format;
    } rows[] = {
        { ".*Materials\\.[Bb]ump_(.+?)_.+\\.(.+)", "Scene.Materials.bump_metal_obj.Gloss", "BumpMaterials.\\1.\\2" },
        { "(a)(b)?", "a", "[\\2][\\1][&][\\0][\\&][\\x]\\" },
        { "(x)", "x", "\\9&&\\1" },
        { "(.)(.)(.)(.)(.)(.)(.)(.)(.)(.)", "0123456789", "\\10-\\9" },
    };
    for (const auto& row : rows) {
        BoundedRegex expression(row.pattern, false, "the test pattern");
        std::vector<BoundedRegex::Capture> captures;
        ASSERT_EQ(expression.MatchWhole(row.subject, &captures), BoundedRegex::Outcome::Match) << row.pattern;
        std::smatch match;
        // match keeps iterators into the text it was run on, so this has to be a named string that
        // lives until format is called.
        const std::string subject = row.subject;
        ASSERT_TRUE(std::regex_match(subject, match, std::regex(row.pattern)));
        EXPECT_EQ(BoundedRegex::FormatSed(row.subject, captures, row.format),
            match.format(row.format, std::regex_constants::format_sed))
            << row.format;
    }
}

TEST(BoundedRegexRefusals, PatternsItDoesNotTakeAreRefusedWithTheirReasonAndMatchNothing)
{
    const struct {
        std::string pattern;
        // Just a part of the message; it is searched for in Error(), so the wording around it may
        // change.
        const char* reason;
    } rows[] = {
        { "a(", "a '(' without its ')'" },
        { "a)", "a ')' without its '('" },
        { "[ab", "a '[' without its ']'" },
        { "a\\", "ends with a backslash" },
        { "*a", "nothing to repeat" },
        { "a|*", "nothing to repeat" },
        { "a**", "nothing to repeat" },
        { "^*", "nothing to repeat" },
        { "a{", "a '{' that is no count" },
        { "a{,3}", "a '{' that is no count" },
        { "a{3,2}", "bounds are reversed" },
        { "a{65536}", "a count over 65535" },
        { "a{99999999999999999999}", "a count over 65535" },
        { "[z-a]", "ends are reversed" },
        { "[\\d-z]", "a class at one end" },
        { "[[:alpha:]]", "a POSIX class" },
        { "(a)\\1", "a back reference" },
        { "(?=a)a", "look-ahead" },
        { "\\x4", "without its hexadecimal digits" },
        { "\\u0100", "beyond one byte" },
        { "\\01", "an octal escape" },
        { std::string(BoundedRegex::kMaxPatternLength + 1, 'a'), "longer than 4096 characters" },
    };
    for (const auto& row : rows) {
        // Opened before the expression is built, because the refusal is logged during
        // construction.
        LogCapture log;
        BoundedRegex expression(row.pattern, false, "the test pattern");
        EXPECT_FALSE(expression.IsValid()) << row.pattern;
        EXPECT_NE(expression.Error().find(row.reason), std::string::npos) << row.pattern << ": " << expression.Error();
        // Compares the first 40 characters, so the check also holds if the message shortens a long
        // pattern such as the last one, of 4097 characters.
        EXPECT_TRUE(log.Contains("the test pattern \"" + row.pattern.substr(0, 40))) << log.Text();
        // A refused expression can still be asked and answers NoMatch, so callers need no check of
        // their own to get a result.
        EXPECT_EQ(expression.MatchWhole("a"), BoundedRegex::Outcome::NoMatch);
    }
}

// Patterns whose backtracking grows without bound, and counts that would
// make a gigantic program when copied: each ends within its allowance.
TEST(BoundedRegexWork, EveryPatternStopsWithinItsAllowance)
{
    const std::string as30(30, 'a'), as256(256, 'a');
    // With (a|a)*b each of 30 letters can be taken in two ways, so ruling out a match by plain
    // backtracking means 2^30 tries. Three nested {1000} ask for 10^9 letters, far too many to lay
    // out as copies, and simply fail on 256. With {0,1000} the same nesting matches, since no
    // round is required.
    const struct {
        std::string pattern;
        std::string subject;
        BoundedRegex::Outcome outcome;
    } rows[] = {
        { "(a|a)*b", as30, BoundedRegex::Outcome::OverBudget },
        { "(a*)*b", as256, BoundedRegex::Outcome::OverBudget },
        { "(a|aa)+c", as256, BoundedRegex::Outcome::OverBudget },
        { "(.*a){20}", as256 + "b", BoundedRegex::Outcome::OverBudget },
        { "((a{1000}){1000}){1000}", as256, BoundedRegex::Outcome::NoMatch },
        { "((a*){1000}){1000}b", "a", BoundedRegex::Outcome::OverBudget },
        { "((a{0,1000}){0,1000}){0,1000}", as256, BoundedRegex::Outcome::Match },
        { "(a|b)*c", std::string(1024, 'a') + "c", BoundedRegex::Outcome::Match },
        { ".*\\.xml", std::string(1024, 'x'), BoundedRegex::Outcome::NoMatch },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        LogCapture log;
        BoundedRegex expression(row.pattern, false, "the test pattern");
        ASSERT_TRUE(expression.IsValid()) << expression.Error();
        EXPECT_EQ(expression.MatchWhole(row.subject), row.outcome);
        // The allowance after a single subject. It has to be compared before the further calls
        // below, which bring steps of their own.
        const uint64_t allowance = BoundedRegex::kBaseSteps
            + BoundedRegex::kStepsPerCharacter * (row.pattern.size() + row.subject.size() + 1);
        EXPECT_LE(expression.StepsTaken(), allowance);
        if (row.outcome == BoundedRegex::Outcome::OverBudget) {
            EXPECT_TRUE(expression.IsSpent());
            EXPECT_TRUE(log.Contains("the test pattern \"" + row.pattern + "\" took more than")) << log.Text();
            // Spent, it matches nothing more, and says so only once.
            EXPECT_EQ(expression.MatchWhole(""), BoundedRegex::Outcome::OverBudget);
            // Matches returns a plain bool, so a spent expression reads as false, even for
            // (a|a)*b, which "b" would otherwise match.
            EXPECT_EQ(expression.Matches("b"), false);
            // First and last place being equal means that the words occur once; the check on the
            // log above has shown that they occur at all.
            EXPECT_EQ(log.Text().find("took more than"), log.Text().rfind("took more than"));
        }
    }
}

// The allowance grows with what the expression is given: over many names,
// the work stays a bounded multiple of their total length.
TEST(BoundedRegexWork, TheAllowanceIsSharedByTheSubjectsOfOneExpression)
{
    BoundedRegex expression("(a|a)*b", false, "the test pattern");
    const std::string subject(10, 'a'); // 2^10 ways: well within one allowance
    // Counts the calls that came to NoMatch in time, not matches.
    int matched = 0;
    // The subject has no b, so Match cannot come up and the loop ends when the allowance is spent.
    // This relies on a call costing more steps than its subject brings; otherwise the loop would
    // not end.
    while (expression.MatchWhole(subject) == BoundedRegex::Outcome::NoMatch)
        ++matched;
    EXPECT_GT(matched, 10);
    EXPECT_LT(matched, 1000) << "each subject brings only its own share of steps";
    EXPECT_TRUE(expression.IsSpent());
}

} // namespace
