#include "registry/autostart.h"

#include "kernel/cmdline.h"
#include "kernel/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace platform::registry {

namespace {

// The desktop's autostart folder: $XDG_CONFIG_HOME/autostart (an absolute
// XDG_CONFIG_HOME only), else ~/.config/autostart. A registry of its own
// (AEROLUME_REGISTRY, as tests and portable installs use) has its own folder
// beside it, so that it never starts programs in the user's session. Empty
// when none can be known.
std::string AutostartFolder()
{
    const char* privateRegistry = std::getenv("AEROLUME_REGISTRY");
    if (privateRegistry && privateRegistry[0] == '/') {
        std::string folder = privateRegistry;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const size_t slash = folder.rfind('/');
        return (slash == 0 ? std::string() : folder.substr(0, slash)) + "/autostart";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config/autostart";
    return std::string();
}

// One argument of the Exec key: quoted, with the characters that the
// quoting rules reserve escaped, then with the key file's own escapes.
std::string ExecArgument(const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool MakeFolders(const std::string& folder)
{
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

bool IsRunKey(const std::vector<std::string>& parts)
{
    static const char* const run[] = { "Software", "Microsoft", "Windows", "CurrentVersion", "Run" };
    if (parts.size() != 5)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (strcasecmp(parts[i].c_str(), run[i]) != 0)
            return false;
    return true;
}

std::string AutostartFileName(const std::string& valueName)
{
    std::string name;
    for (char c : valueName) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '_' || c == '.';
        name += plain ? c : '_';
    }
    if (name.empty() || name[0] == '.')
        name = "_" + name;
    return name + ".desktop";
}

std::string AutostartEntryText(const std::string& valueName, const std::string& commandLine)
{
    std::vector<std::string> arguments = platform::kernel::SplitCommandLine(commandLine);
    std::string exec;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string argument = i == 0 ? platform::kernel::ToLinuxPath(arguments[0].c_str()) : arguments[i];
        exec += (i ? " " : "") + ExecArgument(argument);
    }
    std::string name;
    for (char c : valueName)
        name += (c == '\n' || c == '\r') ? ' ' : c;
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nTerminal=false\n";
}

bool MirrorRunValue(const std::string& valueName, const std::string& commandLine)
{
    const std::string folder = AutostartFolder();
    if (folder.empty())
        return false;
    const std::string path = folder + "/" + AutostartFileName(valueName);
    bool empty = true;
    for (char c : commandLine)
        empty = empty && (c == ' ' || c == '\t');
    if (empty)
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!MakeFolders(folder))
        return false;
    const std::string text = AutostartEntryText(valueName, commandLine);
    // Whatever lies under the temporary name (a run killed half-way, a FIFO,
    // a link another program put there) goes, and the file is made new: no
    // write reaches another file or waits on a reader.
    const std::string temporary = path + ".tmp";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace platform::registry
