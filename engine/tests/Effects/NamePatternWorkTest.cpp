// Patterns from packs, scripts, effect files and tuning meet the names of
// storage files, scene objects, effects and tuning paths: whatever the
// pattern, each lookup ends within a bounded amount of work, one that runs
// out of it says so naming the pattern and matches nothing, and the next
// lookup works as before.
#include "EffectTestSupport.h"

#include <Engine/Object.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/TuningControl.h>

namespace {

class NamePatternWork : public RecordingDeviceTest {
protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        folder = MakeTempFolder();
        storage.SetRoot(folder.string() + "/");
    }

    std::filesystem::path folder;
    Storage::CDiskStorage storage;
};

std::string EffectText(const std::string& name)
{
    return "<Effect><Name>" + name + "</Name><Technique><Name>T</Name><Pass/></Technique></Effect>";
}

struct HostileRow {
    std::string pattern;
    std::string name; // of the file (.xml added), the effect, the object; the tuning path
    bool spent; // runs out of work (else: simply no match)
};

// Backtracking that grows exponentially with the name, and counted
// repetitions that a copying compiler makes into a gigantic program.
std::vector<HostileRow> HostileRows()
{
    const std::string as30(30, 'a'), as250(250, 'a');
    return {
        { "(a|a)*b", as30, true },
        { "(a*)*b", as30, true },
        { "(a|aa)+c", as250, true },
        { "((a{1000}){1000}){1000}", as250, false },
        { "((a{0,30}){0,30}){0,30}b", as30, true },
        { "((a*){1000}){1000}b", as30, true },
    };
}

enum class Caller { Storage, Tuning, Effects, Scene };

class HostilePatterns : public NamePatternWork, public ::testing::WithParamInterface<Caller> {
protected:
    // Looks the row's name up by its pattern, and then a plain name, through
    // the caller; returns the log lines written.
    void LookUp(const HostileRow& row)
    {
        const std::string spent = "pattern \"" + row.pattern + "\" took more than";
        switch (GetParam()) {
        case Caller::Storage: {
            LogCapture log;
            std::vector<std::string> names;
            storage.Enumerate((row.pattern + "\\.xml").c_str(), &names);
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(log.Contains("the file name pattern \"" + row.pattern + "\\.xml\" took more than"), row.spent)
                << log.Text();
            names.clear();
            EXPECT_TRUE(storage.Enumerate(".*\\.XML", &names));
            EXPECT_EQ(names.size(), 2u);
            break;
        }
        case Caller::Tuning: {
            LogCapture log;
            TuningControl tuning;
            tuning.AddRegexAlias(row.pattern, "Alias.&");
            tuning.AddRegexAlias("(a+)", "Short.\\1");
            EXPECT_EQ(tuning.ApplyAliases(row.name), "Short." + row.name) << "the next alias takes the path";
            EXPECT_EQ(log.Contains("the tuning alias expression \"" + row.pattern + "\" took more than"), row.spent)
                << log.Text();
            EXPECT_EQ(tuning.ApplyAliases("a"), "Short.a");
            break;
        }
        case Caller::Effects: {
            LogCapture log;
            EffectManager* manager = EffectManager::GetInstance(&storage);
            EXPECT_EQ(manager->FindEffect({}, row.pattern.c_str()), nullptr);
            EXPECT_EQ(log.Contains("the effect " + spent), row.spent) << log.Text();
            ASSERT_NE(manager->FindEffect({}, "a+"), nullptr);
            EXPECT_EQ(manager->FindEffect({}, "a+")->GetName(), row.name);
            EffectManager::DestroyInstance();
            break;
        }
        case Caller::Scene: {
            LogCapture log;
            {
                Scene scene(nullptr);
                ASSERT_TRUE(scene.AddObject(new Object(row.name)));
                ASSERT_TRUE(scene.AddObject(new Object("Good")));
                EXPECT_TRUE(scene.FindObjects(row.pattern, OBJECT_TYPE_PLAIN).empty());
                int visited = 0;
                scene.ForEachObjectMatching(row.pattern, [&](Object*) { ++visited; });
                EXPECT_EQ(visited, 0);
                EXPECT_EQ(scene.FindObjects("a+|Good", OBJECT_TYPE_PLAIN).size(), 2u);
            }
            EXPECT_EQ(log.Contains("the name " + spent), row.spent) << log.Text();
            EffectManager::DestroyInstance();
            break;
        }
        }
    }
};

TEST_P(HostilePatterns, EndInEveryLookupAndTheNextLookupWorks)
{
    for (const HostileRow& row : HostileRows()) {
        SCOPED_TRACE(row.pattern);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        WriteText(folder / (row.name + ".xml"), EffectText(row.name));
        WriteText(folder / "good.xml", EffectText("Good"));
        LookUp(row);
    }
}

std::string CallerName(const ::testing::TestParamInfo<Caller>& info)
{
    const char* const names[] = { "Storage", "Tuning", "Effects", "Scene" };
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Callers, HostilePatterns,
    ::testing::Values(Caller::Storage, Caller::Tuning, Caller::Effects, Caller::Scene), CallerName);

} // namespace
