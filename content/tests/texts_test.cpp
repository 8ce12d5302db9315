// The hand-written text assets: the localisation table and the tuning file.
#include "asset_files.h"
#include "codepages.h"
#include "text.h"
#include "tuning_expectations.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace content_test;

namespace {

// ---- Localisation table -------------------------------------------------------

const char* const kHelpAddress = "https://www.quorvex.example/support";

// Keys of the "Screensaver Settings Dialog" block. The English text doubles as the key, so
// punctuation and conversions such as "%%" must match the table byte for byte. The number of
// entries is compared as well, so a table entry and its line here are added or removed together.
const std::vector<std::string> kShellKeys = { "Playlist", "OK", "Cancel", "Add...", "Remove", "Use desktop settings",
    "Video mode selection", "Please take a look at our web site for more great 3D screensavers", "Products", "Options",
    "Exit on mouse move", "Visit...", "Gamma control: %.2f", "Show a blank screen on all monitors", "Monitor selection",
    "Monitor aspect ratio:", "Widescreen emulation", "Sounds volume: %.01i%%", "Enable sounds", "Sound options",
    "Music volume: %.01i%%", "Enable music", "Video options", "Edit Playlist...", "Play my music", "Minimal", "Low",
    "Middle", "High", "Maximal", "All supported files", "Playlist Files", "5:4 (most LCDs 17-19\")",
    "4:3 (CRT, most LCDs 15, 20-21\")", "16:9 (widescreen LCDs)", "16:10 (most widescreen LCDs)",
    "21:9 (ultra widescreen LCDs)", "Autodetect", "Error!",
    "Error writing to the system registry. Please NOTE: You need to have sufficient administrative rights to run this "
    "program successfully.",
    "The playlist is too long to be saved. Please remove some files from it.", "Graphics quality: %s", "%s %s Configuration", "Multi-monitor: %s master" };

// Texts drawn with the bitmap fonts: help lines, loading text, control hints.
const std::vector<std::string> kDrawnPlayerKeys = { "- Help", "- Widescreen emulation", "- Show FPS", "- Mute",
    "- Take a screenshot to My Pictures", "- Open settings", "- Start/stop video recording", "Loading... %.1i%%",
    "- cockpit view", "  on/off", "- look around" };

// Builds the complete key list of the "Screensaver" block: the drawn texts, the menu and message
// texts, then three contact messages. The drawn texts stay in a list of their own because the
// glyph test needs them without the rest.
std::vector<std::string> PlayerKeys()
{
    std::vector<std::string> keys = kDrawnPlayerKeys;
    for (const char* k : { "Start", "Stop", "Restart", "Enable sounds", "Enable music", "Settings...",
             "Run at Windows startup", "Exit", "Wallpaper has been stopped.", "Not enough memory.",
             "Not enough video memory for selected mode.", "This screensaver will now exit." })
        keys.push_back(k);
    // The line break is part of the key, so the table's tag has to contain it too.
    keys.push_back(
        std::string("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") + kHelpAddress);
    keys.push_back(std::string("Could not find any compatible Direct3D devices.\nPlease refer to ") + kHelpAddress);
    // Unlike the two messages above, this one has no line break. Its address is again the last
    // word, which the contact test relies on.
    keys.push_back("Could not initialize wallpaper mode. Please write us at support@quorvex.example");
    return keys;
}

const char* const kLanguageOrder[] = { "ru", "en", "de", "fr" };

// Any tag other than "ru" falls through to 1252, so a further language that needs another code
// page needs its own branch here.
int CodePageOf(const std::string& lang)
{
    return lang == "ru" ? 1251 : 1252;
}

// The printf conversions of a text, in order ("%", flags, width, precision,
// conversion letter; "%%" counts as one).
std::vector<std::string> Placeholders(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i)) {
        // Worked example: in "Loading... %.1i%%" the first "%" is followed by ".1", which the loop
        // skips, and then by "i", giving "%.1i". The next pass starts at the following "%" and
        // gives "%%".
        size_t end = i + 1;
        while (end < text.size() && std::strchr("-+ #0123456789.", text[end]))
            ++end;
        // Takes the conversion letter. A "%" that ends the text has none, so it is returned
        // without one and the index stays within the text.
        if (end < text.size())
            ++end;
        out.push_back(text.substr(i, end - i));
        // Resuming behind the conversion keeps the second "%" of "%%" from being read as the start
        // of another one.
        i = end;
    }
    return out;
}

// Loads the localisation file afresh for each test and offers two views of it: the XML elements,
// which keep order and duplicates, and the nested map from Blocks(), which is easier to search but
// keeps neither.
class LocalisationTable : public testing::Test {
protected:
    void SetUp() override
    {
        // The encoding is forced to UTF-8 because the tests compare attributes with UTF-8 literals
        // and decode them with Utf32. A fatal failure here makes GoogleTest skip the test body, so
        // the tests can use root unchecked.
        ASSERT_TRUE(doc.LoadFile(SourcePath("Languages.xml").c_str(), TIXML_ENCODING_UTF8)) << doc.ErrorDesc();
        root = doc.FirstChildElement("Root");
        ASSERT_NE(root, nullptr);
    }

    // Block tag -> key -> language -> text.
    std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> Blocks()
    {
        // Assignment through operator[] lets a later text with the same block, key and language
        // replace an earlier one. Duplicates therefore have to be looked for in the XML itself, as
        // the key and order tests do.
        std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> blocks;
        for (TiXmlElement* b = root->FirstChildElement("TextBlock"); b; b = b->NextSiblingElement("TextBlock"))
            for (TiXmlElement* v = b->FirstChildElement("Var"); v; v = v->NextSiblingElement("Var"))
                for (TiXmlElement* s = v->FirstChildElement("String"); s; s = s->NextSiblingElement("String"))
                    blocks[b->Attribute("Tag")][v->Attribute("Tag")][s->Attribute("Lang")] = s->Attribute("Text");
        return blocks;
    }

    TiXmlDocument doc;
    // Points into doc, which owns the element; it must not be deleted and is valid only as long as
    // doc is.
    TiXmlElement* root = nullptr;
};

TEST_F(LocalisationTable, ListsTheFourLanguagesInOrder)
{
    struct Language {
        const char *tag, *codepage, *name;
    };
    const Language expected[] = { { "ru", "1251", "Русский" }, { "en", "1252", "English" }, { "de", "1252", "Deutsch" },
        { "fr", "1252", "Français" } };
    TiXmlElement* languages = root->FirstChildElement("Languages");
    ASSERT_NE(languages, nullptr);
    TiXmlElement* l = languages->FirstChildElement("Language");
    // The element pointer moves in step with the expected list, so a swapped pair shows up as
    // wrong attributes and a missing language as a null pointer.
    for (const Language& e : expected) {
        ASSERT_NE(l, nullptr) << e.tag;
        EXPECT_STREQ(l->Attribute("Tag"), e.tag);
        EXPECT_STREQ(l->Attribute("Codepage"), e.codepage);
        EXPECT_STREQ(l->Attribute("Name"), e.name);
        l = l->NextSiblingElement("Language");
    }
    // After four steps the pointer must have run out; a fifth language would leave it set.
    EXPECT_EQ(l, nullptr);
}

TEST_F(LocalisationTable, ShellBlockComesFirstAndEachBlockHoldsExactlyItsKeys)
{
    TiXmlElement* first = root->FirstChildElement("TextBlock");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->Attribute("Tag"), "Screensaver Settings Dialog") << "current from start-up";
    // Fatal, because the next two lines dereference this sibling.
    ASSERT_NE(first->NextSiblingElement("TextBlock"), nullptr);
    EXPECT_STREQ(first->NextSiblingElement("TextBlock")->Attribute("Tag"), "Screensaver");
    EXPECT_EQ(first->NextSiblingElement("TextBlock")->NextSiblingElement("TextBlock"), nullptr);

    for (TiXmlElement* b = first; b; b = b->NextSiblingElement("TextBlock")) {
        // A multiset, so that a key entered twice counts as 2 and fails the check for exactly one.
        std::multiset<std::string> tags;
        for (TiXmlElement* v = b->FirstChildElement("Var"); v; v = v->NextSiblingElement("Var"))
            tags.insert(v->Attribute("Tag"));
        std::vector<std::string> keys = std::string(b->Attribute("Tag")) == "Screensaver" ? PlayerKeys() : kShellKeys;
        for (const std::string& k : keys)
            EXPECT_EQ(tags.count(k), 1u) << b->Attribute("Tag") << ": key \"" << k << "\"";
        // Once every expected key is present exactly once, equal sizes rule out extra entries.
        EXPECT_EQ(tags.size(), keys.size()) << b->Attribute("Tag") << " holds keys the programs never look up";
    }
}

TEST_F(LocalisationTable, EveryEntryHasItsFourTextsInOrder)
{
    for (TiXmlElement* b = root->FirstChildElement("TextBlock"); b; b = b->NextSiblingElement("TextBlock")) {
        for (TiXmlElement* v = b->FirstChildElement("Var"); v; v = v->NextSiblingElement("Var")) {
            const std::string tag = v->Attribute("Tag");
            TiXmlElement* s = v->FirstChildElement("String");
            // The texts are walked in step with the language list, so a missing or misplaced
            // language is reported at its position. The null check is fatal because the element is
            // dereferenced right after it.
            for (const char* lang : kLanguageOrder) {
                ASSERT_NE(s, nullptr) << tag << " lacks " << lang;
                EXPECT_STREQ(s->Attribute("Lang"), lang) << tag;
                ASSERT_NE(s->Attribute("Text"), nullptr) << tag;
                std::string text = s->Attribute("Text");
                EXPECT_FALSE(text.empty()) << tag << " / " << lang;
                if (std::string(lang) == "en") {
                    EXPECT_EQ(text, tag) << "the English text is the key";
                }
                s = s->NextSiblingElement("String");
            }
            // A text left over after the four languages would be an additional or repeated one.
            EXPECT_EQ(s, nullptr) << tag << " has more than four texts";
        }
    }
}

TEST_F(LocalisationTable, TranslationsKeepThePlaceholdersAndFitTheirCodePage)
{
    for (const auto& [block, vars] : Blocks()) {
        for (const auto& [key, texts] : vars) {
            for (const auto& [lang, text] : texts) {
                // The key is the English text, so it serves as the reference. Order counts as well
                // as content, since printf matches arguments by position: "%s" and "%d" swapped in
                // a translation would read the wrong arguments.
                EXPECT_EQ(Placeholders(text), Placeholders(key)) << block << " / " << key << " / " << lang;
                // Works on code points, not bytes, because one character can take several bytes in
                // UTF-8. A negative result means the code page has no byte for it.
                for (char32_t c : content::Utf32(text))
                    EXPECT_GE(content::UnicodeToCodePage(CodePageOf(lang), c), 0)
                        << key << " / " << lang << ": U+" << std::hex << static_cast<unsigned>(c)
                        << " is not in code page " << std::dec << CodePageOf(lang);
            }
        }
    }
}

TEST_F(LocalisationTable, ErrorMessagesKeepTheirLineBreakAndEndWithTheSameAddress)
{
    auto isContact = [](const std::string& key) {
        return key.find("Please refer to") != std::string::npos || key.find("Please write us") != std::string::npos;
    };
    const std::vector<std::string> keys = PlayerKeys();
    const auto contacts = std::count_if(keys.begin(), keys.end(), isContact);
    // Guards against a vacuous pass: if the wording changed and no key matched, the loop below
    // would check nothing.
    ASSERT_GT(contacts, 0);
    // The map is copied out because Blocks() returns a temporary that is gone at the end of this
    // statement; a reference would dangle.
    auto player = Blocks()["Screensaver"];
    long checked = 0;
    for (const auto& [key, texts] : player) {
        if (!isContact(key))
            continue;
        ++checked;
        EXPECT_EQ(texts.size(), std::size(kLanguageOrder)) << key;
        // The address is whatever follows the last space, which works because an address contains
        // none.
        std::string address = key.substr(key.find_last_of(' ') + 1);
        bool twoLines = key.find('\n') != std::string::npos;
        for (const auto& [lang, text] : texts) {
            // Compares the end of the text. The min() keeps the start at 0 when the text is
            // shorter than the address; otherwise the unsigned subtraction would wrap and substr
            // would throw.
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), address.size())), address)
                << key << " / " << lang;
            EXPECT_EQ(text.find('\n') != std::string::npos, twoLines) << key << " / " << lang;
        }
    }
    EXPECT_EQ(checked, contacts) << "every contact line of the program is in the table";
}

// The bitmap fonts define glyphs only for the bytes they list: every drawn
// text must find each of its characters in the font of its language.
TEST_F(LocalisationTable, DrawnTextsHaveGlyphsInTheirFont)
{
    // Font file name to the set of character codes it has glyphs for.
    std::map<std::string, std::set<std::uint32_t>> glyphs;
    for (const char* file : { "newfont.fnt", "rusfont.fnt" })
        for (const FntGlyph& g : ParseFnt(ReadBytes(ContentPath(file))).glyphs)
            glyphs[file].insert(g.code);
    auto player = Blocks()["Screensaver"];
    for (const std::string& key : kDrawnPlayerKeys) {
        // operator[] creates an empty entry for an absent key, so the size check is what reports
        // it; the loop below would simply run zero times.
        EXPECT_EQ(player[key].size(), std::size(kLanguageOrder)) << key;
        for (const auto& [lang, text] : player[key]) {
            const std::string font = lang == "ru" ? "rusfont.fnt" : "newfont.fnt";
            for (char32_t c : content::Utf32(text)) {
                int byte = content::UnicodeToCodePage(CodePageOf(lang), c);
                // The sign is tested first, so a character without a byte fails here and its
                // negative value is not cast to a large code.
                EXPECT_TRUE(byte >= 0 && glyphs[font].count(static_cast<std::uint32_t>(byte)))
                    << key << " / " << lang << ": U+" << std::hex << static_cast<unsigned>(c) << " missing in " << font;
            }
        }
    }
}

// The control hints start at x = 625 of the 800-unit layout and have no
// wrapping: each translation must end before the right edge. The text scale
// is the screen's height / 768 x 15 / line height x the width factor (1.35 up
// to 800 pixels), so 800 x 600 is the widest case in layout units.
TEST_F(LocalisationTable, ControlHintsFitRightOfThePictures)
{
    auto player = Blocks()["Screensaver"];
    const char* const hints[] = { "- cockpit view", "  on/off", "- look around" };
    size_t measured = 0;
    for (const char* fontFile : { "newfont.fnt", "rusfont.fnt" }) {
        FntFile font = ParseFnt(ReadBytes(ContentPath(fontFile)));
        // Glyph lookup by byte, null where the font has none. The entries point into font.glyphs,
        // so that vector must not change while the table is in use.
        const FntGlyph* glyph[256] = {};
        for (const FntGlyph& g : font.glyphs)
            glyph[g.code & 0xFF] = &g;
        std::map<std::pair<int, int>, int> kerning;
        // Kerning pairs are turned into code page bytes because the texts are measured as bytes
        // below.
        for (const FntKerning& k : font.kerning)
            kerning[{ content::UnicodeToCodePage(1252, k.first), content::UnicodeToCodePage(1252, k.second) }]
                = k.amount;
        // Layout units per font pixel. With a line height of 30, for example, this is 0.78125 x 15
        // / 30 x 1.35, about 0.527, so the 170 units allowed below hold roughly 322 font pixels.
        const double unitsPerPixel = (600.0 / 768.0) * 15.0 / font.lineHeight * 1.35;
        // Without glyphs each text would measure zero and pass.
        ASSERT_FALSE(font.glyphs.empty()) << fontFile;
        for (const char* key : hints) {
            for (const auto& [lang, text] : player[key]) {
                // Pairs Russian with rusfont.fnt and the other languages with newfont.fnt; the
                // remaining combinations are skipped.
                if ((lang == "ru") != (std::string(fontFile) == "rusfont.fnt"))
                    continue;
                ++measured;
                std::string bytes;
                for (char32_t c : content::Utf32(text))
                    bytes.push_back(static_cast<char>(content::UnicodeToCodePage(CodePageOf(lang), c)));
                double width = 0;
                for (size_t i = 0; i < bytes.size(); ++i) {
                    const FntGlyph* g = glyph[static_cast<std::uint8_t>(bytes[i])];
                    // A character without a glyph adds no width here; the glyph test is the one
                    // that reports it.
                    if (!g)
                        continue;
                    width += g->xAdvance;
                    // Kerning belongs to a pair of neighbours, so the last character has none.
                    if (i + 1 < bytes.size()) {
                        auto k = kerning.find(
                            { static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[i + 1]) });
                        if (k != kerning.end())
                            width += k->second;
                    }
                }
                // Stops five units short of the 800-unit edge, which leaves 170 units for the
                // text.
                EXPECT_LE(625 + width * unitsPerPixel, 795) << key << " / " << lang;
            }
        }
    }
    // Three hints in four languages make 12 measurements. A hint absent from the table would
    // otherwise go unnoticed, because its loop has nothing to visit.
    EXPECT_EQ(measured, std::size(hints) * std::size(kLanguageOrder)) << "each hint in each language";
}

// The settings and playlist dialogs are translated control by control: every
// template text is a key, except the labels the dialog rewrites when it opens.
TEST_F(LocalisationTable, ShellDialogTextsAreKeys)
{
    auto shell = Blocks()["Screensaver Settings Dialog"];
    // Captions that need no entry: the empty one and the placeholders replaced at run time.
    const std::set<std::string> rewritten
        = { "", "Gamma control: 1.0", "Graphics quality: Medium", "Sounds volume: 100%", "Music volume: 100%" };
    std::ifstream rc(std::string(CONTENT_SOURCE_DIR) + "/../../shell/src/saver_shell.rc");
    ASSERT_TRUE(rc.good());
    const char* const keywords[]
        = { "GROUPBOX", "CONTROL", "LTEXT", "RTEXT", "CTEXT", "PUSHBUTTON", "DEFPUSHBUTTON", "AUTOCHECKBOX" };
    // Set by a DIALOGEX line and cleared by an END at the very start of a line, so quoted texts
    // elsewhere in the resource script are not taken for captions.
    bool inDialog = false;
    int checked = 0;
    for (std::string line; std::getline(rc, line);) {
        if (line.find("DIALOGEX") != std::string::npos)
            inDialog = true;
        if (line.rfind("END", 0) == 0)
            inDialog = false;
        std::istringstream words(line);
        // Only the first word decides whether a line describes a control, so continuation lines
        // are passed over.
        std::string keyword;
        words >> keyword;
        if (!inDialog || std::find(std::begin(keywords), std::end(keywords), keyword) == std::end(keywords))
            continue;
        size_t open = line.find('"');
        // A control without a quoted text on its own line has no caption to look up.
        if (open == std::string::npos)
            continue;
        size_t close = line.find('"', open + 1);
        ASSERT_NE(close, std::string::npos) << line;
        std::string text = line.substr(open + 1, close - open - 1);
        if (rewritten.count(text))
            continue;
        ++checked;
        EXPECT_EQ(shell.count(text), 1u) << "\"" << text << "\" has no entry";
    }
    // A lower bound that catches the scan silently finding too little, for instance after a change
    // in the script's layout.
    EXPECT_GE(checked, 20);
}

// ---- Tuning file ---------------------------------------------------------------

struct TuningLine {
    // Stored without the leading "#", so an enabled and a disabled line for the same path count as
    // duplicates.
    std::string path;
    double value;
    bool disabled;
};

// Splits the file in memory, where no newline translation takes place, so a '\r' in the bytes
// survives for the caller to detect. A final '\n' does not produce an extra empty line.
std::vector<std::string> ReadLines(const std::string& path)
{
    Bytes data = ReadBytes(path);
    std::string text(data.begin(), data.end());
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(TuningFile, HasNoLineThatStopsTheLoading)
{
    Bytes data = ReadBytes(SourcePath("ControlFile.txt"));
    // Fatal, since back() on an empty buffer is undefined.
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data.back(), '\n');
    int number = 0;
    for (const std::string& line : ReadLines(SourcePath("ControlFile.txt"))) {
        ++number;
        EXPECT_FALSE(line.empty()) << "line " << number << " is empty";
        EXPECT_NE(line.find_first_not_of(" \t\r"), std::string::npos) << "line " << number << " holds only blanks";
        EXPECT_EQ(line.find('\r'), std::string::npos) << "line " << number;
    }
}

// Reads the tuning file into a map by path. A malformed line is reported as a test failure and
// left out, so parsing carries on and one run shows all bad lines.
std::map<std::string, TuningLine> ParseTuningFile()
{
    std::map<std::string, TuningLine> values;
    int number = 0;
    for (const std::string& line : ReadLines(SourcePath("ControlFile.txt"))) {
        ++number;
        // Comment lines. Indexing an empty string at 0 yields '\0', so an empty line passes this
        // check and is reported below for lacking a path.
        if (line[0] == '/' || line[0] == ';' || line[0] == '\\')
            continue;
        // "#"? path value ...: the path is dotted names, the value a number.
        std::istringstream words(line);
        std::string path, value;
        // Only the first two words are examined; whatever follows the value is ignored.
        words >> path >> value;
        const bool disabled = !path.empty() && path[0] == '#';
        if (disabled)
            path.erase(0, 1);
        // Accepts "Tuning.Colors.Path.r" but not ".a", "a." or "a..b". The empty test must come
        // first because front() and back() need a character; a lone "#" is empty by this point.
        bool pathOk = !path.empty() && path.front() != '.' && path.back() != '.' && path.find("..") == std::string::npos
            && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.")
                == std::string::npos;
        char* end = nullptr;
        double parsed = value.empty() ? 0 : std::strtod(value.c_str(), &end);
        // strtod must consume the whole word, so "1.5f" fails on the "f". It would accept "nan",
        // "inf" and hexadecimal by itself, which the letter check excludes, while "1e-3" passes.
        bool valueOk = !value.empty() && end && *end == '\0' && value.find_first_of("nNiIxX") == std::string::npos;
        EXPECT_TRUE(pathOk && valueOk) << "line " << number << ": " << line;
        if (!pathOk || !valueOk)
            continue;
        EXPECT_EQ(values.count(path), 0u) << path << " is set twice";
        // After a duplicate has been reported, the later line wins.
        values[path] = { path, parsed, disabled };
    }
    return values;
}

// One test per entry of kTuning. The file is parsed once for the suite and the map shared through
// a static pointer, so the tests must only read it.
class TuningValue : public testing::TestWithParam<TuningCase> {
protected:
    static void SetUpTestSuite() { values = new std::map<std::string, TuningLine>(ParseTuningFile()); }
    static void TearDownTestSuite()
    {
        delete values;
        values = nullptr;
    }
    static std::map<std::string, TuningLine>* values;
};
std::map<std::string, TuningLine>* TuningValue::values = nullptr;

TEST_P(TuningValue, IsSetAndEnabled)
{
    // Uses find because operator[] would insert a missing path into the shared map.
    auto it = values->find(GetParam().path);
    ASSERT_NE(it, values->end()) << GetParam().path << " is missing";
    EXPECT_NEAR(it->second.value, GetParam().value, 1e-9);
    EXPECT_FALSE(it->second.disabled);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TuningValue, testing::ValuesIn(kTuning), [](const testing::TestParamInfo<TuningCase>& info) {
        std::string name = info.param.path;
        // GoogleTest allows only letters, digits and underscores in these names, so
        // "Tuning.Colors.Path.r" becomes "Tuning_Colors_Path_r". The results must stay distinct:
        // "a.b" and "a_b" would collide.
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

TEST(TuningFile, EveryColourChannelIsSetOnce)
{
    std::map<std::string, TuningLine> values = ParseTuningFile();
    // Eight colours with three channels give 24 paths. The count does not look at the disabled
    // flag, so a line starting with "#" also satisfies it.
    for (const char* colour :
        { "ActiveAdd", "BackgroundColor", "Branches", "Details", "Filter", "Leaves", "Path", "Values" })
        for (const char* channel : { "r", "g", "b" }) {
            std::string path = std::string("Tuning.Colors.") + colour + "." + channel;
            // Fatal, so that operator[] below reads an existing entry and does not create one with
            // a value of 0 that would pass the range check.
            ASSERT_EQ(values.count(path), 1u) << path;
            EXPECT_GE(values[path].value, 0);
            EXPECT_LE(values[path].value, 1);
        }
}

} // namespace
