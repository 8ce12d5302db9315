// saver_player's resource script: every resource the program looks up, and
// the tuning file and localisation table read from them by the engine.
#include "codepages.h"
#include "resource_checks.h"
#include "text.h"
#include "tuning_expectations.h"

#include "Engine/Localization.h"
#include "Engine/Log.h"
#include "Engine/SoundReaders.h"
#include "Engine/TuningControl.h"

using namespace content_test;

namespace {

const ResourceCase kPlayerResources[] = {
    { "tuning_file", "CONTROLFILE", MAKEINTRESOURCEA(108), "ControlFile.txt", true },
    { "localisation_table", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(111), "Languages.xml", true },
    // Font names compare without case.
    { "interface_font", MAKEINTRESOURCEA(10), "newfont.fnt", "newfont.fnt", false },
    { "russian_font", MAKEINTRESOURCEA(10), "RusFont.fnt", "rusfont.fnt", false },
    { "logo", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(104), "logo.jpg", false },
    { "enter_help", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(209), "enter.jpg", false },
    { "mouse_help", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(210), "mouse.jpg", false },
    { "enter_banner", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(211), "enter.tga", false },
    { "mouse_banner", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(212), "mouse.tga", false },
    // The engine loops by name (without case), the music by number.
    { "outside_loop", MAKEINTRESOURCEA(10), "Outside_Loop.ogg", "outside_loop.ogg", false },
    { "inside_loop", MAKEINTRESOURCEA(10), "inside_loop.ogg", "inside_loop.ogg", false },
    { "music", MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(200), "agriculturial airplane_007.ogg", false },
    { "icon", MAKEINTRESOURCEA(14), MAKEINTRESOURCEA(100), nullptr, false },
    // The units scripts, opened through the main storage by name.
    { "unit_util_script", MAKEINTRESOURCEA(10), "UnitUtil.lua", "UnitUtil.lua", true },
    { "units_script", MAKEINTRESOURCEA(10), "Units.lua", "Units.lua", true },
    // Scene packs, opened through the main storage by name.
    { "landscape_pack", MAKEINTRESOURCEA(10), "aerolumeairplane.SSS", "aerolumeairplane.SSS", false },
    { "skybox_512", MAKEINTRESOURCEA(10), "Skybox512.sss", "Skybox512.sss", false },
    { "skybox_1024", MAKEINTRESOURCEA(10), "Skybox1024.sss", "Skybox1024.sss", false },
    { "skybox_2048", MAKEINTRESOURCEA(10), "Skybox2048.sss", "Skybox2048.sss", false },
    { "error_report_dialog", MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(199), nullptr, false },
    { "version", MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), nullptr, false },
    // The airplanes and airship packs and a shadow-volume cache, by name.
    { "flight_pack", MAKEINTRESOURCEA(10), "SC_flight.SSS", "SC_flight.SSS", false },
    { "airship_pack", MAKEINTRESOURCEA(10), "all_airship.SSS", "all_airship.SSS", false },
    { "shadow_volume", MAKEINTRESOURCEA(10), "sc1_fuselage_cs01.shv", "SC1_fuselage_cs01.shv", false },
};

class PlayerResource : public testing::TestWithParam<ResourceCase> { };

TEST_P(PlayerResource, IsFoundByItsId)
{
    ExpectResource(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SaverPlayer, PlayerResource, testing::ValuesIn(kPlayerResources),
    [](const testing::TestParamInfo<ResourceCase>& info) { return std::string(info.param.name); });

TEST(SaverPlayerResources, ErrorReportDialogHasItsFourControls)
{
    DialogHeader h = ReadDialogHeader(199);
    EXPECT_EQ(h.controls, 4);
    EXPECT_EQ(h.width, 211);
    EXPECT_EQ(h.height, 86);
}

// The main storage lists the names of the program's resources of every type
// as effect files when they end in ".xml", but opens RT_RCDATA only: no
// resource of another type may carry such a name.
TEST(SaverPlayerResources, OnlyDataResourcesAreNamedLikeEffectFiles)
{
    struct Found {
        std::vector<std::string> xmlOutsideData;
        int types = 0;
    } found;
    EnumResourceTypesA(
        nullptr,
        [](HMODULE, LPSTR type, LONG_PTR param) -> BOOL {
            auto* f = reinterpret_cast<Found*>(param);
            ++f->types;
            if (IS_INTRESOURCE(type) && reinterpret_cast<ULONG_PTR>(type) == 10)
                return TRUE;
            EnumResourceNamesA(
                nullptr, type,
                [](HMODULE, LPCSTR, LPSTR name, LONG_PTR p) -> BOOL {
                    if (!IS_INTRESOURCE(name)) {
                        std::string n = name;
                        if (n.size() >= 4 && (n.substr(n.size() - 4) == ".XML" || n.substr(n.size() - 4) == ".xml"))
                            reinterpret_cast<Found*>(p)->xmlOutsideData.push_back(n);
                    }
                    return TRUE;
                },
                param);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&found));
    EXPECT_GE(found.types, 5);
    EXPECT_TRUE(found.xmlOutsideData.empty()) << found.xmlOutsideData.front();
}

// The sounds as the show opens them: the engine loops by name, the music by
// its number, each from the program's resources (not a file of that name)
// and decoded by the engine's OGG reader without a message.
TEST(SaverPlayerResources, SoundsOpenFromTheResourcesInTheEnginesReader)
{
    struct Case {
        int id;
        const char* name;
        WORD channels;
    };
    for (const Case c : { Case { 0, "outside_loop.ogg", 1 }, Case { 0, "inside_loop.ogg", 1 },
             Case { 200, "agriculturial airplane_007.ogg", 2 } }) {
        SCOPED_TRACE(c.name);
        HGLOBAL handle = nullptr;
        const BYTE* data = nullptr;
        DWORD size = 0;
        ASSERT_TRUE(FindSoundResource(c.id, c.name, &handle, &data, &size));
        FreeResource(handle);
        const size_t logBefore = g_Log.GetText().size();
        COggSoundRead reader;
        ASSERT_EQ(reader.Open(c.id, c.name), 0);
        EXPECT_EQ(reader.GetFormat().nChannels, c.channels);
        std::vector<BYTE> first(4096);
        unsigned read = 0;
        EXPECT_EQ(reader.Read(unsigned(first.size()), first.data(), &read), 0);
        EXPECT_EQ(read, first.size());
        EXPECT_GT(reader.GetLengthSeconds(), 2.0f);
        EXPECT_EQ(g_Log.GetText().substr(logBefore), "");
    }
}

// The resource's text through the engine's loader, with the resource loader's
// rules (split at line feeds, stop at the first bad line).
TEST(SaverPlayerResources, TuningFileLoadsWithoutAMessage)
{
    Bytes text = ResourceBytes("CONTROLFILE", MAKEINTRESOURCEA(108));
    ASSERT_FALSE(text.empty());
    const size_t logBefore = g_Log.GetText().size();
    TuningControl tuning;
    EXPECT_TRUE(tuning.LoadFromText(std::string(text.begin(), text.end()), TuningControl::KeepDisabled));
    EXPECT_EQ(g_Log.GetText().substr(logBefore), "");
    for (const TuningCase& c : kTuning)
        EXPECT_FLOAT_EQ(tuning.GetValue(c.path), static_cast<float>(c.value)) << c.path;
}

struct TranslationCase {
    const char* name;
    const char* language;
    const char* block;
    const char* key;
    const char* expected; // UTF-8; the lookup gives it in the language's code page
};

void PrintTo(const TranslationCase& c, std::ostream* os)
{
    *os << c.name;
}

const TranslationCase kTranslations[] = {
    { "exit_ru", "ru", "Screensaver", "Exit", "Выход" },
    { "loading_en", "en", "Screensaver", "Loading... %.1i%%", "Loading... %.1i%%" },
    { "loading_de", "de", "Screensaver", "Loading... %.1i%%", "Laden... %.1i%%" },
    { "settings_fr", "fr", "Screensaver", "Settings...", "Paramètres..." },
    { "cockpit_ru", "ru", "Screensaver", "- cockpit view", "- вид из кабины" },
    { "two_blanks_de", "de", "Screensaver", "  on/off", "  ein/aus" },
    { "no_device_fr", "fr", "Screensaver",
        "No hardware-accelerated Direct3D devices were found.\nPlease refer to https://www.quorvex.example/support",
        "Aucun périphérique Direct3D avec accélération matérielle n'a été trouvé.\nVeuillez consulter "
        "https://www.quorvex.example/support" },
    { "add_de", "de", "Screensaver Settings Dialog", "Add...", "Hinzufügen..." },
    { "aspect_ru", "ru", "Screensaver Settings Dialog", "5:4 (most LCDs 17-19\")", "5:4 (большинство LCD 17-19\")" },
};

class PlayerTranslation : public testing::TestWithParam<TranslationCase> { };

TEST_P(PlayerTranslation, ReadsFromTheEmbeddedTable)
{
    const TranslationCase& c = GetParam();
    Bytes xml = ResourceBytes(MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(111));
    Localization table;
    ASSERT_TRUE(table.LoadFromText(std::string(xml.begin(), xml.end())));
    ASSERT_TRUE(table.SelectLanguage(c.language));
    ASSERT_TRUE(table.SelectTextBlock(c.block));
    std::string expected;
    for (char32_t ch : content::Utf32(c.expected))
        expected.push_back(static_cast<char>(content::UnicodeToCodePage(table.GetCodepage(), ch)));
    std::string out;
    EXPECT_TRUE(table.LookupText(c.key, out));
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(SaverPlayer, PlayerTranslation, testing::ValuesIn(kTranslations),
    [](const testing::TestParamInfo<TranslationCase>& info) { return std::string(info.param.name); });

} // namespace
