// Every test process, and every case in it, runs in folders of its own.
//
// A test program runs all its cases in one process (or a share of them, when
// CTest runs it as shards side by side), and several programs run at once,
// all started with the same temporary, registry, settings, log and pictures
// folders and the same working folder. Before anything else runs, this moves
// the process into a fresh folder made with mkdtemp under the given temporary
// folder, and then gives each case fresh folders inside it: "tmp",
// "registry", "config", "state", "pictures" and the working folder "work",
// removed when the case ends. Processes a case starts inherit its folders; a
// test program that starts itself again (a death test) keeps its parent's.
// With AEROLUME_KEEP_TEST_FOLDERS set the folders stay, for a look at what a
// failed case wrote (their path is printed).
//
// The process also gets a namespace of its own for named kernel objects and
// the process list (AEROLUME_NAMESPACE): the programs it starts neither see
// nor end the players, mutexes and events of anything outside it, such as
// the user's own screen saver or another test program.
//
// Nor does a test take the locale of the shell that started it: every
// program runs in the C locale with UTF-8 (test_without_display.cpp leaves
// the display too, in the programs without the gui label).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr const char* kMarker = "AEROLUME_TEST_SANDBOX";

std::string& SandboxRoot()
{
    static std::string root;
    return root;
}

bool KeepFolders()
{
    return std::getenv("AEROLUME_KEEP_TEST_FOLDERS") != nullptr;
}

void RemoveSandbox()
{
    if (SandboxRoot().empty())
        return;
    if (KeepFolders()) {
        std::fprintf(stderr, "test folders kept in %s\n", SandboxRoot().c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(SandboxRoot(), ignored);
}

// Makes the folders under root and points the process at them.
void EnterFolders(const std::filesystem::path& root)
{
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        { "TMPDIR", "tmp" },
        { "AEROLUME_REGISTRY", "registry" },
        { "XDG_CONFIG_HOME", "config" },
        { "XDG_STATE_HOME", "state" },
        { "XDG_DATA_HOME", "data" },
        { "XDG_PICTURES_DIR", "pictures" },
    };
    for (const auto& f : folders) {
        const std::filesystem::path path = root / f.folder;
        std::filesystem::create_directories(path);
        setenv(f.variable, path.c_str(), 1);
    }
    const std::filesystem::path work = root / "work";
    std::filesystem::create_directories(work);
    if (chdir(work.c_str()) != 0) {
        std::perror("test sandbox: chdir");
        std::abort();
    }
}

class CaseFolders : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        m_case = std::filesystem::path(SandboxRoot()) / ("case-" + std::to_string(++m_count));
        EnterFolders(m_case);
    }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        // Back to the process's own folders, so that whatever runs between
        // cases (and at exit) finds folders that still exist.
        EnterFolders(SandboxRoot());
        if (KeepFolders()) {
            if (info.result() && info.result()->Failed())
                std::fprintf(
                    stderr, "folders of %s.%s kept in %s\n", info.test_suite_name(), info.name(), m_case.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_case, ignored);
    }

private:
    std::filesystem::path m_case;
    unsigned m_count = 0;
};

void LeaveTheCallersLocale()
{
    for (const char* variable :
        { "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
            "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANGUAGE" })
        unsetenv(variable);
    setenv("LANG", "C.UTF-8", 1);
}

__attribute__((constructor(101))) void EnterSandbox()
{
    LeaveTheCallersLocale();
    if (std::getenv(kMarker))
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("test sandbox: mkdtemp");
        std::abort();
    }
    SandboxRoot() = pattern;
    EnterFolders(pattern);
    setenv(kMarker, pattern.c_str(), 1);
    setenv("AEROLUME_NAMESPACE", pattern.c_str(), 1);
    std::atexit(RemoveSandbox);
}

// Registered after GoogleTest's own objects exist; a death test's child
// (which found the marker) keeps the folders of the case that started it.
const bool kCaseFoldersRegistered = [] {
    if (SandboxRoot().empty())
        return false;
    testing::UnitTest::GetInstance()->listeners().Append(new CaseFolders);
    return true;
}();

} // namespace
