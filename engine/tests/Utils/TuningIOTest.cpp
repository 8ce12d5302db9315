// Writing the tree to a values file with backups, and the loaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "Engine/Storage.h"
#include "Engine/TuningControl.h"
#include "TestSupport.h"
#include "hostile_files.h"
#include "names_of_one_hash.h"
#include "Utils/TuningIOHooks.h"

namespace fs = std::filesystem;

namespace {

using Tree = TuningControl;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

struct WriteCase {
    const char* name;
    std::string input; // a tuning line
    bool read; // the program read the value
    std::string expected; // the written leaf line
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

const WriteCase kWriteCases[] = {
    { "IntLeaf", "Tuning.TabShift 15 (int)", true, "Tuning.TabShift 15.0000000000 (int)" },
    { "StepAndLowerBound", "Tuning.Pos.x 10 10 <0, > (int)", true,
        "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)" },
    { "PrecisionAndRange", "F 0.79 0.01 <0, 1> (-3)", true,
        "F 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)" },
    { "UpperBoundOnly", "U 1 <, 5>", true, "U 1.0000000000 <, 5.0000000000>" },
    { "BoolLeaf", "B 1 (bool)", true, "B 1.0000000000 (bool)" },
    { "NamedValues",
        "ControlledCamera.AspectRatio 1.33 {AR_4_3 = 1.33} {AR_5_4 = 1.25} {AR_16_9 = 1.78} {AR_16_10 = 1.6}", true,
        "ControlledCamera.AspectRatio 1.3300000429 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = 1.780000} "
        "{AR_16_10 = 1.600000}" },
    { "Array", "L[] 1;2;3", true, "L[] 1.0000000000; 2.0000000000; 3.0000000000" },
    { "NeverRead", "Old.Feature 2", false, "#Old.Feature 2.0000000000" },
};

class LeafLine : public ::testing::TestWithParam<WriteCase> { };

TEST_P(LeafLine, IsWrittenInTheGrammar)
{
    const WriteCase& c = GetParam();
    fs::path folder = MakeTempFolder(std::string("leafline_") + c.name);
    Tree tree;
    ASSERT_TRUE(tree.GetStructLoader().ParseLine(c.input, Tree::KeepDisabled));
    // Mark the value read the way the program does.
    if (c.read) {
        std::string path;
        Tree::CBranch* branch = &tree.GetRoot();
        while (branch->m_Leaves.empty() && !branch->m_Branches.empty()) {
            path += branch->m_Branches.front().first + ".";
            branch = &branch->m_Branches.front().second;
        }
        path += branch->m_Leaves.front().first;
        tree.GetValuePointer(path);
    }
    ASSERT_TRUE(tree.SaveToFile((folder / "values.txt").string()));
    std::vector<std::string> lines = Lines(ReadFile(folder / "values.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeafLine, ::testing::ValuesIn(kWriteCases),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(TuningSave, OpenStateAndSelectionLines)
{
    fs::path folder = MakeTempFolder("openstate");
    Tree tree;
    for (const char* line : { "A.x 1", "A.L[] 1;2", "B.y 2", "C.Fog 3" })
        ASSERT_TRUE(tree.GetStructLoader().ParseLine(line, Tree::KeepDisabled));
    tree.GetRoot().SetExpanded(true);
    tree.GetRoot().FindBranch("A")->SetExpanded(true);
    tree.GetRoot().FindBranch("A")->FindLeaf("L")->SetExpanded(true);
    tree.GetVisibleFilter().SetText("FOG"); // opens C through the filter only
    ASSERT_TRUE(tree.SaveToFile((folder / "values.txt").string()));
    std::vector<std::string> lines = Lines(ReadFile(folder / "values.txt"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "%A ");
    EXPECT_EQ(lines[5], "%A.L[] ");

    tree.GetVisibleFilter().Clear();
    tree.MoveCursor(1);
    ASSERT_TRUE(tree.SaveToFile((folder / "values.txt").string()));
    lines = Lines(ReadFile(folder / "values.txt"));
    EXPECT_EQ(lines.back(), "(A) ");
}

TEST(TuningSave, WrittenFileReadsBackTheSameTree)
{
    fs::path folder = MakeTempFolder("roundtrip");
    Tree tree;
    tree.LoadFromText("A.x 0.25 0.01 <0, 1> (-3)\nA.L[] 1;2;3\nB.y 7 (int)\n#C.z 1\n%A \n(B.y) \n", Tree::KeepDisabled);
    tree.GetValuePointer("A.x");
    ASSERT_TRUE(tree.SaveToFile((folder / "values.txt").string()));

    Tree copy;
    LogCapture log;
    EXPECT_TRUE(copy.LoadFromFile((folder / "values.txt").string(), Tree::KeepDisabled));
    EXPECT_EQ(log.Text(), "");
    Tree::CLeaf* x = copy.GetRoot().FindLeafByParts({ "A", "x" });
    ASSERT_NE(x, nullptr);
    EXPECT_FLOAT_EQ(x->FirstValue().m_fValue, 0.25f);
    EXPECT_EQ(x->m_Desc.m_iStepExp, -2);
    EXPECT_EQ(x->m_Desc.m_iPrecisionExp, -3);
    EXPECT_FALSE(x->IsDisabled());
    EXPECT_TRUE(copy.GetRoot().FindLeafByParts({ "A", "L" })->m_Desc.m_bArray);
    EXPECT_EQ(copy.GetRoot().FindLeafByParts({ "A", "L" })->GetValueCount(), 3);
    EXPECT_TRUE(copy.GetRoot().FindLeafByParts({ "B", "y" })->IsDisabled()) << "never read: written with #";
    EXPECT_TRUE(copy.GetRoot().FindBranch("A")->m_bExpanded);
}

// Paths also come from packs (material and light names), effects and unit
// scripts, with any bytes: a line feed in one wrote lines of the script's
// choosing into values.txt, read back as the user's own at the next start.
TEST(TuningSave, NamesTheFileCannotHoldAreNotWritten)
{
    const fs::path folder = MakeTempFolder("unwritable");
    Tree tree;
    ASSERT_TRUE(tree.LoadFromText("A.x 1\n", Tree::KeepDisabled));
    *tree.GetValuePointer("Scene.Materials.m\nTuning.ShowedParametersDispl 100000 (int)\n#x") = 2;
    *tree.GetValuePointer("Scene.Materials.a-b.Shine") = 3;
    *tree.GetValuePointer("Scene.Lights.Sun.Range") = 4;
    *tree.GetValuePointer("Units..Speed") = 5;
    tree.GetRoot().SetExpandedAll(true);
    tree.SelectPath({ "Scene", "Materials", "a-b", "Shine" }, 0);
    ASSERT_EQ(tree.GetCurrentRow().m_sPath, "Scene.Materials.a-b.Shine");
    LogCapture log;
    ASSERT_TRUE(tree.SaveToFile((folder / "values.txt").string()));
    EXPECT_TRUE(log.Contains("values.txt: 3 tuning values are not saved")) << log.Text();

    const std::string written = ReadFile(folder / "values.txt");
    EXPECT_EQ(written.find("ShowedParametersDispl"), std::string::npos) << written;
    EXPECT_EQ(written.find("a-b"), std::string::npos) << written;
    EXPECT_EQ(written.find("("), std::string::npos) << "no selection under an unwritable name: " << written;
    Tree copy;
    LogCapture reading;
    EXPECT_TRUE(copy.LoadFromFile((folder / "values.txt").string(), Tree::KeepDisabled));
    EXPECT_EQ(reading.Text(), "");
    EXPECT_FLOAT_EQ(copy.GetValue("Scene.Lights.Sun.Range"), 4.0f);
    EXPECT_FLOAT_EQ(copy.GetValue("A.x"), 1.0f);
    EXPECT_FALSE(copy.HasLeaf("Tuning.ShowedParametersDispl"));
}

// The grammar reads paths of at most 64 names; the path finder, which
// scripts reach, made a tree as deep as the path (300,000 names overflowed
// the stack in the writer, the panel and the tree's own destructor).
TEST(TuningSave, PathsDeeperThanTheFileHoldsStayOutOfTheTree)
{
    std::string deep = "a";
    for (int i = 0; i < 300000; ++i)
        deep += ".a";
    std::string deepest = "b";
    for (size_t i = 1; i < Tree::MaxPathParts; ++i)
        deepest += ".b";
    {
        Tree tree;
        LogCapture log;
        *tree.GetValuePointer(deep) = 2.0f;
        EXPECT_FLOAT_EQ(tree.GetValue(deep), 2.0f) << "the caller still has a value";
        EXPECT_FALSE(tree.HasLeaf(deep));
        EXPECT_TRUE(tree.GetRoot().m_Branches.empty());
        EXPECT_TRUE(log.Contains("A tuning path of more than 64 names is not kept in the tree: a.a.a")) << log.Text();
        *tree.GetValuePointer(deepest) = 3.0f;
        EXPECT_TRUE(tree.HasLeaf(deepest));
        const fs::path folder = MakeTempFolder("deep");
        ASSERT_TRUE(tree.SaveToFile((folder / "values.txt").string()));
        Tree copy;
        ASSERT_TRUE(copy.LoadFromFile((folder / "values.txt").string(), Tree::KeepDisabled));
        EXPECT_FLOAT_EQ(copy.GetValue(deepest), 3.0f);
    }
}

TEST(TuningSave, SixSavesKeepFiveBackupsNewestFirst)
{
    fs::path folder = MakeTempFolder("backups");
    std::string file = (folder / "values.txt").string();
    Tree tree;
    float* value = tree.RegisterValue(0.0f, "V");
    for (int i = 1; i <= 6; ++i) {
        *value = static_cast<float>(i);
        ASSERT_TRUE(tree.SaveToFile(file));
    }
    EXPECT_EQ(Lines(ReadFile(file))[0], "V 6.0000000000");
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(Lines(ReadFile(file + ".bak" + std::to_string(n)))[0], "V " + std::to_string(6 - n) + ".0000000000")
            << "backup " << n;
    EXPECT_FALSE(fs::exists(file + ".bak6"));
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}

TEST(TuningSave, WindowsPathRotatesTheFilesOfAnyCase)
{
    // Names are matched without regard to case, as on Windows; a renamed file
    // takes the spelling the program gave.
    fs::path folder = MakeTempFolder("windowsPath");
    WriteFile(folder / "Values.txt", "V 1.0000000000\n");
    WriteFile(folder / "Values.txt.bak1", "V 0.0000000000\n");
    std::string windows = "C:" + (folder / "VALUES.TXT").string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    Tree tree;
    *tree.RegisterValue(0.0f, "V") = 2.0f;
    ASSERT_TRUE(tree.SaveToFile(windows));

    std::map<std::string, std::string> firstLines; // lower-case name: first line
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::tolower(c)); });
        EXPECT_TRUE(firstLines.emplace(name, Lines(ReadFile(entry.path())).at(0)).second) << "twice: " << name;
    }
    EXPECT_EQ(firstLines,
        (std::map<std::string, std::string> { { "values.txt", "V 2.0000000000" },
            { "values.txt.bak1", "V 1.0000000000" }, { "values.txt.bak2", "V 0.0000000000" } }))
        << "one file per name, nothing left over";

    Tree loaded;
    LogCapture log;
    EXPECT_TRUE(loaded.LoadFromFile(windows, Tree::KeepDisabled)) << log.Text();
    EXPECT_NE(loaded.GetRoot().FindLeafByParts({ "V" }), nullptr);
}

TEST(TuningSave, FailedWriteKeepsTheGoodFileAndBackups)
{
    fs::path folder = MakeTempFolder("fullDisk");
    std::string file = (folder / "values.txt").string();
    Tree tree;
    float* value = tree.RegisterValue(1.0f, "V");
    ASSERT_TRUE(tree.SaveToFile(file));
    *value = 2;
    ASSERT_TRUE(tree.SaveToFile(file));
    const std::string good = ReadFile(file), backup = ReadFile(file + ".bak1");

    *value = 3;
    TuningIOHooks::g_Write = [](const char*, size_t, FILE*) { return false; };
    LogCapture log;
    bool saved = tree.SaveToFile(file);
    TuningIOHooks::g_Write = nullptr;
    EXPECT_FALSE(saved);
    EXPECT_TRUE(log.Contains(file + ": the tuning values were not saved: writing the temporary file failed\n"))
        << log.Text();
    EXPECT_EQ(ReadFile(file), good);
    EXPECT_EQ(ReadFile(file + ".bak1"), backup);
    EXPECT_FALSE(fs::exists(file + ".bak2"));
    EXPECT_FALSE(fs::exists(file + ".tmp"));
}

TEST(TuningSave, UnopenableTemporaryFileFails)
{
    Tree tree;
    tree.RegisterValue(1.0f, "V");
    const std::string file = (MakeTempFolder("nofolder") / "missing" / "values.txt").string();
    LogCapture log;
    EXPECT_FALSE(tree.SaveToFile(file));
    EXPECT_TRUE(log.Contains(file + ": the tuning values were not saved: the temporary file cannot be created\n"))
        << log.Text();
}

TEST(TuningSave, TemporaryFileThatCannotTakeThePlaceFails)
{
    fs::path folder = MakeTempFolder("noreplace");
    // Folders where the file and its backups should be: none of them moves,
    // and the new file cannot take the folder's place.
    for (const char* name :
        { "values.txt", "values.txt.bak1", "values.txt.bak2", "values.txt.bak3", "values.txt.bak4", "values.txt.bak5" })
        fs::create_directories(folder / name / "inside");
    Tree tree;
    tree.RegisterValue(1.0f, "V");
    const std::string file = (folder / "values.txt").string();
    LogCapture log;
    EXPECT_FALSE(tree.SaveToFile(file));
    EXPECT_TRUE(log.Contains(file + ": the tuning values were not saved: the temporary file cannot take its place\n"))
        << log.Text();
}

// The temporary name is as guessable as the file's: a killed run's leftover, a
// link planted there or a FIFO must not take the values or hold the save. A
// folder there, which the save cannot take away, failed every save: the save
// goes past it under a name of its own, again and again, leaving the folder
// as it was and nothing else behind.
TEST(TuningSave, WhateverLiesUnderTheTemporaryNameIsReplacedNotWrittenThrough)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& temporary, const fs::path& victim)> plant;
        bool staysThere; // what was planted under the temporary name
    };
    const Case cases[] = {
        { "LeftByAKilledRun", [](const fs::path& t, const fs::path&) { WriteFile(t, "V 7.00"); }, false },
        { "LinkToAFileOfTheUser", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }, false },
        { "LinkToDevZero", [](const fs::path& t, const fs::path&) { fs::create_symlink("/dev/zero", t); }, false },
        { "Fifo", [](const fs::path& t, const fs::path&) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); }, false },
        { "FolderWithAFile",
            [](const fs::path& t, const fs::path&) {
                fs::create_directory(t);
                WriteFile(t / "inside", "x");
            },
            true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = MakeTempFolder(std::string("tmpname_") + c.name);
        const fs::path file = folder / "values.txt", temporary = folder / "values.txt.tmp";
        const fs::path victim = folder / "mine.txt";
        WriteFile(victim, "kept\n");
        WriteFile(file, "V 1.0000000000\n");
        c.plant(temporary, victim);
        for (int save = 2; save <= 3; ++save) {
            SCOPED_TRACE("save " + std::to_string(save));
            Tree tree;
            *tree.RegisterValue(0.0f, "V") = float(save);
            LogCapture log;
            bool saved = false;
            EXPECT_TRUE(testsupport::ReturnsWithin(temporary, [&] { saved = tree.SaveToFile(file.string()); }));
            EXPECT_TRUE(saved) << log.Text();
            EXPECT_EQ(ReadFile(victim), "kept\n");
            if (!fs::is_regular_file(fs::symlink_status(file))) {
                ADD_FAILURE() << "values.txt is no longer a file of its own";
                break;
            }
            EXPECT_EQ(Lines(ReadFile(file)).at(0), "V " + std::to_string(save) + ".0000000000");
            EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), c.staysThere);
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder))
                names.insert(entry.path().filename().string());
            std::set<std::string> expected { "mine.txt", "values.txt", "values.txt.bak1" };
            if (save == 3)
                expected.insert("values.txt.bak2");
            if (c.staysThere)
                expected.insert("values.txt.tmp");
            EXPECT_EQ(names, expected);
        }
        if (c.staysThere) {
            EXPECT_EQ(ReadFile(temporary / "inside"), "x");
        }
    }
}

// ---------------------------------------------------------------------------
// Loaders

TEST(TuningLoad, FileWithBadThirdLineGoesOn)
{
    fs::path folder = MakeTempFolder("badline");
    WriteFile(folder / "t.txt", "A 1\nB 2\nbroken\nC 3\n");
    Tree tree;
    LogCapture log;
    EXPECT_FALSE(tree.LoadFromFile((folder / "t.txt").string(), Tree::KeepDisabled));
    // The chunk keeps its line feed, so the closing quote stands on the next log line.
    EXPECT_TRUE(log.Contains("ошибка описания параметра в строке 3 'broken\n")) << log.Text();
    EXPECT_TRUE(log.Contains(" - '\n")) << log.Text();
    EXPECT_TRUE(tree.HasLeaf("C"));
    EXPECT_TRUE(tree.GetRoot().m_bExpanded);
}

TEST(TuningLoad, MissingFileReportsAndStillOpensRoot)
{
    Tree tree;
    LogCapture log;
    EXPECT_FALSE(tree.LoadFromFile("no/such/file.txt", Tree::KeepDisabled));
    EXPECT_TRUE(log.Contains("ERROR: File 'no/such/file.txt' not found\n"));
    EXPECT_TRUE(tree.GetRoot().m_bExpanded);
}

TEST(TuningLoad, UnreadableFileEndsTheLoad)
{
    fs::path folder = MakeTempFolder("folderAsFile");
    Tree tree;
    EXPECT_FALSE(tree.LoadFromFile(folder.string(), Tree::KeepDisabled));
    EXPECT_FALSE(tree.LoadFromFileOrResource(folder.string(), 108, Tree::KeepDisabled));
}

// A link to an endless device, a FIFO, a folder or a huge sparse file where a
// tuning file is read: both file loaders refuse it before reading, naming it,
// and go on (a link to /dev/urandom used to be read line by line for ever).
class TuningLoadHostileFile : public ::testing::TestWithParam<testsupport::HostileCase> { };

TEST_P(TuningLoadHostileFile, IsRefusedBeforeReading)
{
    const fs::path folder = MakeTempFolder("tuning-hostile");
    const std::string path = (folder / "ControlFile.txt").string();
    testsupport::MakeHostileFile(path, GetParam().kind);
    Tree tree;
    LogCapture log;
    EXPECT_FALSE(tree.LoadFromFile(path, Tree::KeepDisabled));
    EXPECT_TRUE(log.Contains("The tuning file " + path)) << log.Text();
    EXPECT_FALSE(log.Contains("not found")) << log.Text();
    EXPECT_TRUE(tree.GetRoot().m_bExpanded);

    LogCapture fallback;
    EXPECT_FALSE(tree.LoadFromFileOrResource(path, 108, Tree::KeepDisabled)); // this program has no such resource
    EXPECT_TRUE(fallback.Contains("The tuning file " + path)) << fallback.Text();
    EXPECT_TRUE(tree.GetRoot().m_Leaves.empty());
}

// A values file as large as the reader takes, of one short name a line under
// one branch and as many branches: each name was looked for along its
// siblings, so such a file (430,000 names) took an hour to read.
TEST(TuningLoad, FileOfManyNamesLoadsWhole)
{
    const fs::path folder = MakeTempFolder("tuning-many");
    std::string file;
    int names = 0;
    while (file.size() + 40 < Storage::kMaxTextFileBytes) {
        file += (names % 2 ? "B" + std::to_string(names) + ".x 1\n" : "a" + std::to_string(names) + " 2\n");
        ++names;
    }
    WriteFile(folder / "values.txt", file);
    Tree tree;
    LogCapture log;
    ASSERT_TRUE(tree.LoadFromFile((folder / "values.txt").string(), Tree::KeepDisabled)) << log.Text();
    EXPECT_EQ(tree.GetRoot().m_Leaves.size() + tree.GetRoot().m_Branches.size(), size_t(names));
    EXPECT_EQ(tree.GetValue("a0"), 2.0f);
    EXPECT_EQ(tree.GetValue("B" + std::to_string(names - (names % 2 ? 2 : 1)) + ".x"), 1.0f);
    // A name given twice is still found and replaced.
    ASSERT_TRUE(tree.LoadFromText("a0 5\n", Tree::KeepDisabled));
    EXPECT_EQ(tree.GetValue("a0"), 5.0f);
    EXPECT_TRUE(log.Contains("неуникальное имя параметра ...a0")) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, TuningLoadHostileFile, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

// Lines are taken as the line reader always took them: up to 1023 bytes with
// their line feed, a longer one in pieces, each ending at a NUL within it.
TEST(TuningLoad, FileLinesComeInPiecesOfTheLineReader)
{
    const fs::path folder = MakeTempFolder("pieces");
    const std::string longName(1200, 'L');
    WriteFile(folder / "t.txt", std::string("A 1\n") + "B 2" + std::string(1, '\0') + "junk\n" + longName + " 3\nC 4");
    Tree tree;
    LogCapture log;
    EXPECT_FALSE(tree.LoadFromFile((folder / "t.txt").string(), Tree::KeepDisabled));
    EXPECT_TRUE(tree.HasLeaf("A"));
    EXPECT_TRUE(tree.HasLeaf("B")) << "the NUL ends the line";
    EXPECT_TRUE(tree.HasLeaf("C")) << "the last line needs no line feed";
    // The 1200-byte line's first 1023 bytes are a piece of their own: line 3.
    EXPECT_TRUE(log.Contains("ошибка описания параметра в строке 3 '" + std::string(1023, 'L') + "'")) << log.Text();
}

TEST(TuningLoad, FileOrResourcePrefersAnEmptyFile)
{
    fs::path folder = MakeTempFolder("emptyfile");
    WriteFile(folder / "empty.txt", "");
    Tree tree;
    EXPECT_TRUE(tree.LoadFromFileOrResource((folder / "empty.txt").string(), 108, Tree::KeepDisabled));
    EXPECT_TRUE(tree.GetRoot().m_Leaves.empty());
}

TEST(TuningLoad, FileOrResourceStopsAtFirstBadLineSilently)
{
    fs::path folder = MakeTempFolder("stopfile");
    WriteFile(folder / "t.txt", "A 1\nbroken\nC 3\n");
    Tree tree;
    LogCapture log;
    EXPECT_FALSE(tree.LoadFromFileOrResource((folder / "t.txt").string(), 108, Tree::KeepDisabled));
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(tree.HasLeaf("A"));
    EXPECT_FALSE(tree.HasLeaf("C"));
}

TEST(TuningLoad, BlankLineStopsEmbeddedTextButKeepsEarlierSelection)
{
    Tree tree;
    bool result = tree.LoadFromText("A.x 1\n(A.x) \n   \nB.y 2\n", Tree::KeepDisabled);
    EXPECT_FALSE(result);
    EXPECT_TRUE(tree.HasLeaf("A.x"));
    EXPECT_FALSE(tree.HasLeaf("B.y"));
    // The closing steps of every loader select the remembered path.
    EXPECT_FALSE(tree.LoadFromFile("missing-file", Tree::KeepDisabled));
    EXPECT_EQ(tree.GetCurrentRow().m_sPath, "A.x");
}

TEST(TuningLoad, CrLfTextLoadsCleanly)
{
    Tree tree;
    LogCapture log;
    EXPECT_TRUE(tree.LoadFromText("A.x 1\r\n%A \r\n(A.x) \r\n", Tree::KeepDisabled));
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(tree.GetRoot().FindBranch("A")->m_bExpanded);
}

TEST(TuningLoad, FromStorageThroughAMount)
{
    fs::path folder = MakeTempFolder("storagemount");
    WriteFile(folder / "Tuning.txt", "A 1\rB 2\r\nC 3");
    Storage::CDiskStorage disk(folder.string());
    GetMainStorage()->AddStorage(&disk, true);
    Tree tree;
    EXPECT_TRUE(tree.LoadFromStorage("tuning.TXT", Tree::KeepDisabled));
    GetMainStorage()->RemoveStorage(&disk);
    EXPECT_TRUE(tree.HasLeaf("A"));
    EXPECT_TRUE(tree.HasLeaf("B"));
    EXPECT_TRUE(tree.HasLeaf("C"));

    LogCapture log;
    Tree other;
    EXPECT_TRUE(other.LoadFromStorage("missing.txt", Tree::KeepDisabled));
    EXPECT_TRUE(log.Contains("Error: Failed to open strings file name \"missing.txt\".\n"));
}

} // namespace

namespace {

TEST(TuningLoad, ShippedTuningFileLoadsWithoutAMessage)
{
    TuningControl tree;
    LogCapture log;
    EXPECT_TRUE(tree.LoadFromFile(AEROLUME_SOURCE_DIR "/content/source/ControlFile.txt", TuningControl::KeepDisabled));
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(tree.HasLeaf("EnableControl"));
    EXPECT_EQ(tree.GetValue("EnableControl"), 0.0f);
}

} // namespace

namespace {

// A values file may come from any folder the program reads, and its names are
// the tree's keys: 110,000 names of one string hash (the hash's seed is fixed)
// under one branch, 3.7 MB of text, must read in linear steps rather than one
// bucket's walk per name.
TEST(TuningLoad, NamesOfOneHashReadInStep)
{
    const auto nameByte = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
    const std::vector<std::string> names = testsupport::NamesOfOneHash(110000, 2, nameByte);
    ASSERT_EQ(names.size(), 110000u);
    const std::hash<std::string> hash;
    ASSERT_TRUE(std::all_of(names.begin(), names.end(), [&](const std::string& n) {
        return hash(n) == hash(names.front());
    })) << "the names meet in one hash";

    std::string text;
    for (const std::string& name : names)
        text += "B." + name + " 1\n";
    ASSERT_LE(text.size(), Storage::kMaxTextFileBytes);
    Tree tree;
    ASSERT_TRUE(tree.LoadFromText(text, Tree::KeepDisabled));
    const Tree::CBranch* branch = tree.GetRoot().FindBranch("B");
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->m_Leaves.size(), names.size());
    EXPECT_TRUE(tree.HasLeaf("B." + names[54321]));
    EXPECT_FALSE(tree.HasLeaf("B.Z" + names[54321].substr(1)));
}

} // namespace
