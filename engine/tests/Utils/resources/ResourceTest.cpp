// Loaders and storages over the program's own resources.
#include <gtest/gtest.h>

#include <algorithm>

#include "../TestSupport.h"
#include "Engine/Localization.h"
#include "Engine/Storage.h"
#include "Engine/TuningControl.h"

namespace {

// The capture starts before the load, so an empty text means that loading logged nothing. The root
// comes out open without a call to SetExpanded here.
TEST(ResourceLoaders, EmbeddedTuningFileLoadsCleanly)
{
    TuningControl tree;
    LogCapture log;
    EXPECT_TRUE(tree.LoadControlFileResource());
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(tree.GetRoot().m_bExpanded);
    EXPECT_TRUE(tree.HasLeaf("EnableControl"));
}

// The file exists in neither call, so the resource alone decides: the first id fills the tree, the
// second makes the load fail.
TEST(ResourceLoaders, FileOrResourceFallsBackToTheResource)
{
    TuningControl tree;
    EXPECT_TRUE(tree.LoadFromFileOrResource("no-such-file.txt", 0x10000 | 108, TuningControl::KeepDisabled));
    EXPECT_TRUE(tree.HasLeaf("EnableControl"));
    TuningControl none;
    EXPECT_FALSE(none.LoadFromFileOrResource("no-such-file.txt", 109, TuningControl::KeepDisabled));
}

TEST(ResourceStorage, NamesIgnoreCaseAndListInUpperCase)
{
    Storage::CMainStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open("effect.XML");
    ASSERT_NE(file, nullptr);
    std::string text(static_cast<size_t>(file->GetSize()), '\0');
    EXPECT_TRUE(file->Read(text.data(), file->GetSize()));
    EXPECT_EQ(text.rfind("<Effect", 0), 0u);
    // GetData counts from the current position. From position 1, size - 1 bytes end exactly at the
    // end of the file; asking for size bytes would run one past it, which gives null.
    file->Seek(1);
    EXPECT_NE(file->GetData(file->GetSize() - 1), nullptr);
    EXPECT_EQ(file->GetData(file->GetSize()), nullptr);
    storage->Close(file);

    std::vector<std::string> names;
    EXPECT_TRUE(storage->Enumerate(".*\\.xml", &names));
    EXPECT_NE(std::find(names.begin(), names.end(), "EFFECT.XML"), names.end());
    // Cleared so that a name left from the first pattern cannot satisfy the searches below.
    names.clear();
    EXPECT_TRUE(storage->Enumerate("\\d+", &names));
    EXPECT_NE(std::find(names.begin(), names.end(), "111"), names.end()) << "numeric ids as decimal numbers";
    EXPECT_NE(std::find(names.begin(), names.end(), "108"), names.end()) << "resources of every type";
    // With a null list the call only tells whether some name matches.
    EXPECT_FALSE(storage->Enumerate("nothing-like-this", nullptr));
}

TEST(ResourceLocalisation, GlobalTableReadsTheEmbeddedTable)
{
    // The table is shared by the whole process, so its starting language is checked before the
    // selections below change it.
    EXPECT_EQ(g_Localization.GetLanguageTag(), "en");
    ASSERT_TRUE(g_Localization.SelectTextBlock("Screensaver"));
    ASSERT_TRUE(g_Localization.SelectLanguage("ru"));
    // The text comes back with one byte per letter, five here, not as UTF-8.
    EXPECT_EQ(Translate("Exit"), "\xC2\xFB\xF5\xEE\xE4"); // "Выход" in code page 1251
    ASSERT_TRUE(g_Localization.SelectLanguage("de"));
    EXPECT_EQ(Translate("Settings..."), "Einstellungen...");
}

} // namespace
