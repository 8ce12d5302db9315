// Every test process runs in folders of its own.
//
// CTest runs each case of a test program as a separate process, and all of
// them start with the same temporary, registry, settings, log and pictures
// folders and the same working folder. Before anything else runs, this
// moves the process into a fresh folder made with mkdtemp under the given
// temporary folder, with those folders inside it, and removes it at exit.
// Processes the test starts inherit the folders; a test program that starts
// itself again (a death test) keeps its parent's. With
// AEROLUME_KEEP_TEST_FOLDERS set the folder stays, for a look at what a
// failed case wrote (its path is printed).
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

void RemoveSandbox()
{
    if (SandboxRoot().empty())
        return;
    if (std::getenv("AEROLUME_KEEP_TEST_FOLDERS")) {
        std::fprintf(stderr, "test folders kept in %s\n", SandboxRoot().c_str());
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(SandboxRoot(), ignored);
}

__attribute__((constructor(101))) void EnterSandbox()
{
    if (std::getenv(kMarker))
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("test sandbox: mkdtemp");
        std::abort();
    }
    SandboxRoot() = pattern;
    const std::filesystem::path root = pattern;
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {
        { "TMPDIR", "tmp" },
        { "AEROLUME_REGISTRY", "registry" },
        { "XDG_CONFIG_HOME", "config" },
        { "XDG_STATE_HOME", "state" },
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
    setenv(kMarker, pattern.c_str(), 1);
    std::atexit(RemoveSandbox);
}

} // namespace
