// The localisation table: loading, selection, lookups and their failures.
#include <gtest/gtest.h>

#include <fstream>

#include "Engine/Localization.h"
#include "TestSupport.h"
#include "hostile_files.h"

namespace {

// Dialog stands first and so is the block in use after loading. "Loading..." has two German
// strings, "Only English" has no German one and "Exit" is missing from Dialog; the tests below
// rest on these gaps and doubles.
const char* const kTable = R"(<?xml version="1.0" encoding="UTF-8"?>
<Root>
  <Languages>
    <Language Tag="ru" Codepage="1251" Name="Русский"/>
    <Language Tag="en" Codepage="1252" Name="English"/>
    <Language Tag="de" Codepage="1252" Name="Deutsch"/>
  </Languages>
  <TextBlock Tag="Dialog">
    <Var Tag="OK"><String Lang="en" Text="OK"/><String Lang="de" Text="Gut"/></Var>
  </TextBlock>
  <TextBlock Tag="Screensaver">
    <Var Tag="Exit">
      <String Lang="ru" Text="Выход"/><String Lang="en" Text="Exit"/><String Lang="de" Text="Exit"/>
    </Var>
    <Var Tag="Loading... %.1i%%">
      <String Lang="en" Text="Loading... %.1i%%"/><String Lang="de" Text="Laden... %.1i%%"/>
      <String Lang="de" Text="Wird geladen... %.1i%%"/>
    </Var>
    <Var Tag="Only English"><String Lang="en" Text="Only English"/></Var>
  </TextBlock>
</Root>
)";

class LocalizationTable : public ::testing::Test {
protected:
    // English is selected by hand because Russian is the first language listed. A failed ASSERT
    // here keeps the test body from running on an empty table.
    void SetUp() override
    {
        ASSERT_TRUE(table.LoadFromText(kTable));
        ASSERT_TRUE(table.SelectLanguage("en"));
    }
    Localization table { std::string(), -1 };
};

TEST_F(LocalizationTable, FirstBlockIsCurrentAndLanguagesInOrder)
{
    EXPECT_EQ(table.GetLanguageTag(), "en");
    EXPECT_EQ(table.GetLanguageName(), "English");
    EXPECT_EQ(table.GetCodepage(), 1252u);
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(table.GetTextBlockTags(), (std::vector<std::string> { "Dialog", "Screensaver" }));
    std::string out;
    // "OK" exists only in Dialog, so finding it without a SelectTextBlock call proves that the
    // first block is current.
    EXPECT_TRUE(table.LookupText("OK", out));
}

TEST_F(LocalizationTable, LaterStringOfALanguageWins)
{
    ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
    ASSERT_TRUE(table.SelectLanguage("de"));
    std::string out;
    // The key carries printf conversions, but the lookup compares and returns them as plain
    // characters. Of "Laden..." and "Wird geladen...", both German, the second in the file must
    // come back.
    EXPECT_TRUE(table.LookupText("Loading... %.1i%%", out));
    EXPECT_EQ(out, "Wird geladen... %.1i%%");
}

TEST_F(LocalizationTable, MissesAreLoggedAndShowTheKey)
{
    ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
    struct Miss {
        const char* name;
        std::string key;
        const char* language;
    };
    // Each key misses for its own reason: "exit" differs from "Exit" in case, "OK" lives in Dialog
    // while Screensaver is selected, "Only English" has no German string, and the last key is one
    // character over the limit.
    const Miss misses[] = {
        { "DiffersInCase", "exit", "en" },
        { "NotInBlock", "OK", "en" },
        { "NoStringForLanguage", "Only English", "de" },
        { "OverLongKey", std::string(LocalizationMaxKeyChars + 1, 'k'), "en" },
    };
    for (const Miss& miss : misses) {
        ASSERT_TRUE(table.SelectLanguage(miss.language));
        // Made anew for each case, after the language is set, so that a line logged for an earlier
        // miss cannot satisfy this one.
        LogCapture log;
        // A value that is neither key nor translation, so an output left untouched by the failed
        // lookup would show.
        std::string out = "stale";
        EXPECT_FALSE(table.LookupText(miss.key, out)) << miss.name;
        EXPECT_EQ(out, miss.key) << miss.name;
        EXPECT_TRUE(log.Contains("Can't translate string \"" + miss.key + "\"\n")) << miss.name;
    }
}

TEST_F(LocalizationTable, UnknownTagsKeepTheSelection)
{
    EXPECT_FALSE(table.SelectLanguage("xx"));
    EXPECT_EQ(table.GetLanguageTag(), "en");
    EXPECT_FALSE(table.SelectLanguage("EN")) << "tags compare exactly";
    // Differs from the existing "Screensaver" only in its first letter, so block tags are matched
    // by case just as language tags are.
    EXPECT_FALSE(table.SelectTextBlock("screensaver"));
    EXPECT_EQ(table.GetTextBlockTags().size(), 2u);
}

TEST_F(LocalizationTable, RussianIsConvertedToItsCodePage)
{
    ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
    ASSERT_TRUE(table.SelectLanguage("ru"));
    std::string out;
    // A text that cannot be converted to the language's code page makes the lookup fail, so a
    // failure here skips the test instead of failing it.
    if (!table.LookupText("Exit", out))
        GTEST_SKIP() << "the platform's code pages are not in this build";
    // One byte for each of the five letters, where the UTF-8 table holds ten bytes.
    EXPECT_EQ(out, "\xC2\xFB\xF5\xEE\xE4"); // "Выход" in code page 1251
}

TEST_F(LocalizationTable, TranslationsReachTheAnsiFunctionsInTheirCodePage)
{
    ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
    ASSERT_TRUE(table.SelectLanguage("ru"));
    std::string out;
    if (!table.LookupText("Exit", out))
        GTEST_SKIP() << "the platform's code pages are not in this build";
    // LookupText gave bytes in code page 1251; ToAnsiCodePage reads them by the selected
    // language's code page and returns what the ANSI functions expect, here equal to the UTF-8
    // literal.
    EXPECT_EQ(table.ToAnsiCodePage(out), "Выход");
    ASSERT_TRUE(table.SelectLanguage("de"));
    // With German selected the same call reads its input as 1252. The final "e" is written as \x65
    // because a plain e after \xDF would be taken as another hex digit of that escape.
    EXPECT_EQ(table.ToAnsiCodePage("Gr\xFC\xDF\x65"), "Grüße"); // code page 1252
    EXPECT_EQ(table.ToAnsiCodePage("Exit"), "Exit");
}

struct BrokenCase {
    const char* name;
    const char* text;
};

// googletest finds this by argument type and prints the case's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

// The texts fail at different depths: nothing at all, no markup, markup that ends too early,
// well-formed XML under the wrong outermost element, and a proper Root that lacks its Languages.
const BrokenCase kBroken[] = {
    { "Empty", "" },
    { "NotXml", "this is not a table" },
    { "Unclosed", "<Root><Languages><Language Tag=\"en\" Codepage=\"1252\"/>" },
    { "NoRoot", "<Table><Languages><Language Tag=\"en\"/></Languages></Table>" },
    { "NoLanguages", "<Root><TextBlock Tag=\"A\"/></Root>" },
};

class BrokenTable : public ::testing::TestWithParam<BrokenCase> { };

TEST_P(BrokenTable, LoadsNothingAndRunsInEnglishSilently)
{
    Localization table(std::string(), -1);
    EXPECT_FALSE(table.LoadFromText(GetParam().text));
    // Starts after the failed load, so the empty log checked below speaks for the lookup alone. In
    // a loaded table the same miss would be logged.
    LogCapture log;
    std::string out;
    EXPECT_FALSE(table.LookupText("Exit", out));
    EXPECT_EQ(out, "Exit");
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(table.SelectLanguage("en"));
    EXPECT_EQ(table.GetCodepage(), 0u);
}

// googletest builds the test names from these strings, which must therefore be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenTable, ::testing::ValuesIn(kBroken),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

// Tables the XML reader would recurse through once per level: refused with
// a line that says why, before the reader sees them (200,000 levels overflowed
// the stack, also when a lead byte swallowing a quote showed them only to the
// UTF-8 reading, or a byte order mark it skips as white space), or that it
// would read in time growing with the square of one element's attributes
// (40,000 of them, 390 KB, took 11.6 s).
struct DeepCase {
    const char* name;
    std::string text;
    // A part of the logged line, not the whole of it; the test searches for it.
    const char* reason;
};

void PrintTo(const DeepCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Repeated(const std::string& piece, size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

const size_t kLevels = 200000;

// One element of `count` attributes of distinct names: the XML reader looks
// for each among those before it.
std::string ManyAttributes(size_t count)
{
    // Tag counts as well, so ManyAttributes(5000) makes one element of 5001 attributes, far over
    // the 64 allowed.
    std::string out = "<Root><Languages><Language Tag=\"en\"";
    for (size_t i = 0; i < count; ++i)
        out += " a" + std::to_string(i) + "=\"\"";
    return out + "/></Languages></Root>";
}

// In LeadByteBeforeAQuote, a reader going byte by byte ends x at its closing quote and sees the
// tags as harmless text inside y. A UTF-8 reader takes 0xC3 and that quote as one character, so x
// runs on to the quote after y=, the next > closes the Root tag, and the 200,000 <a> become real
// elements.
const DeepCase kDeep[] = {
    { "NestedElements", "<Root>" + Repeated("<a>", kLevels) + Repeated("</a>", kLevels) + "</Root>",
        "nests elements deeper than 256 levels" },
    { "LeadByteBeforeAQuote", "<Root x=\"\xC3\" y=\">" + Repeated("<a>", kLevels) + "\"/>", "it is not UTF-8 text" },
    { "ByteOrderMarkAmongAttributes", "<Root \xEF\xBB\xBF>" + Repeated("<a>", kLevels) + "</Root>",
        "a byte order mark past its start" },
    { "ManyAttributesInOneElement", ManyAttributes(5000), "an element of more than 64 attributes" },
};

class DeepTable : public ::testing::TestWithParam<DeepCase> { };

TEST_P(DeepTable, IsRefusedWithItsReason)
{
    Localization table(std::string(), -1);
    LogCapture log;
    EXPECT_FALSE(table.LoadFromText(GetParam().text));
    EXPECT_TRUE(log.Contains(GetParam().reason)) << log.Text();
    // No language is selected, which shows that nothing of the refused text was kept.
    EXPECT_EQ(table.GetLanguageTag(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepTable, ::testing::ValuesIn(kDeep),
    [](const ::testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

TEST(LocalizationFile, DeepFileIsRefusedNamingItAndTheResourceServes)
{
    const std::string path = (MakeTempFolder("strings-deep") / "Languages.xml").string();
    {
        // The inner block closes the stream, so the whole file is on disk before the table reads
        // it.
        std::ofstream out(path, std::ios::binary);
        out << "<Root>" << Repeated("<a>", kLevels) << "</Root>";
    }
    LogCapture log;
    // The constructor itself reads the file, which is why the log capture has to exist before it.
    Localization table(path, -1);
    EXPECT_TRUE(log.Contains("The strings table " + path + " is not read")) << log.Text();
    EXPECT_EQ(table.GetLanguageTag(), "");
}

TEST(LocalizationFile, ShippedTableLoadsFromDisk)
{
    Localization table(AEROLUME_SOURCE_DIR "/content/source/Languages.xml", -1);
    // The constructor has already selected a language here; no SelectLanguage call came before.
    EXPECT_EQ(table.GetLanguageTag(), "en");
    EXPECT_EQ(table.GetTextBlockTags().front(), "Screensaver Settings Dialog");
    ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
    std::string out;
    EXPECT_TRUE(table.LookupText("Settings...", out));
    ASSERT_TRUE(table.SelectLanguage("de"));
    EXPECT_TRUE(table.LookupText("Settings...", out));
    EXPECT_EQ(out, "Einstellungen...");
}

// A link to an endless device, a FIFO, a folder or a huge sparse file where
// the strings file is read: it is refused before reading, naming it, and the
// table stays empty (a link to /dev/zero used to be read until memory ran out).
class LocalizationHostileFile : public ::testing::TestWithParam<testsupport::HostileCase> { };

TEST_P(LocalizationHostileFile, IsRefusedBeforeReading)
{
    const std::string path = (MakeTempFolder("strings-hostile") / "Languages.xml").string();
    testsupport::MakeHostileFile(path, GetParam().kind);
    LogCapture log;
    // Returning from this constructor is part of the check: opening a FIFO that has no writer, or
    // reading a device without end, would hold the test here.
    Localization table(path, -1);
    EXPECT_TRUE(log.Contains("The strings file " + path)) << log.Text();
    EXPECT_EQ(table.GetLanguageTag(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LocalizationHostileFile, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalizationGlobal, TranslateFallsBackToTheKey)
{
    LogCapture log;
    // Translate returns the text and no success flag, so a miss shows only as the key coming back.
    EXPECT_EQ(Translate("A text nobody translated"), "A text nobody translated");
}

} // namespace
