/*
 * Turns a command line into an argument vector and back, and keeps the process's own arguments.
 * Splitting and joining treat the first token by simpler rules than the rest, so a vector must
 * keep the program name at index 0. The process's arguments sit behind one pointer guarded by a
 * mutex: either the entry point stores them, or the first reader fills them from /proc. A
 * published vector is neither changed nor freed, which lets callers hold the returned reference
 * without the lock.
 */
#include "kernel/cmdline.h"

#include <fstream>
#include <iterator>
#include <mutex>

namespace platform::kernel {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v';
}

std::mutex g_argumentsLock;
std::vector<std::string>* g_arguments = nullptr; // set once, never freed: GetCommandLine's result lives on

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    while (i < n && IsBlank(line[i]))
        ++i;
    if (i >= n)
        return args;

    // The program name.
    std::string program;
    if (line[i] == '"') {
        ++i;
        // Without a closing quote the name takes the rest of the line. Text right after the
        // closing quote starts the next argument, even with no blank between.
        while (i < n && line[i] != '"')
            program += line[i++];
        if (i < n)
            ++i;
    } else {
        while (i < n && !IsBlank(line[i]))
            program += line[i++];
    }
    args.push_back(program);

    for (;;) {
        while (i < n && IsBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            if (line[i] == '\\') {
                size_t backslashes = 0;
                while (i < n && line[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                // After an even run the quote is left in place, so the next pass of the loop
                // treats it as a toggle. An odd run consumes it here: three backslashes and a
                // quote give one backslash and a literal quote.
                if (i < n && line[i] == '"') {
                    arg.append(backslashes / 2, '\\');
                    if (backslashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(backslashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        // Reached for a bare pair of quotes too, which toggles twice and yields an empty argument.
        args.push_back(arg);
    }
    return args;
}

std::string QuoteArgument(const std::string& argument)
{
    bool needsQuotes = argument.empty();
    for (char c : argument) {
        if (IsBlank(c) || c == '"')
            needsQuotes = true;
    }
    if (!needsQuotes)
        return argument;
    std::string out = "\"";
    // Backslashes are held back until the next character shows whether they must be doubled. One
    // backslash before a quote becomes three, which SplitCommandLine reads as one backslash and a
    // literal quote.
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\'); // before the closing quote
    out += '"';
    return out;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            line += ' ';
        if (i == 0) {
            // The program name has no escapes: quote it whole when it has blanks.
            bool blank = arguments[0].empty();
            for (char c : arguments[0])
                blank = blank || IsBlank(c);
            line += blank ? "\"" + arguments[0] + "\"" : arguments[0];
        } else {
            line += QuoteArgument(arguments[i]);
        }
    }
    return line;
}

void SetProcessArguments(int argc, char** argv)
{
    std::lock_guard<std::mutex> guard(g_argumentsLock);
    auto* args = new std::vector<std::string>;
    for (int i = 0; i < argc; ++i)
        args->push_back(argv[i] ? argv[i] : "");
    g_arguments = args; // an earlier vector may still be referenced: keep it
}

const std::vector<std::string>& ProcessArguments()
{
    std::lock_guard<std::mutex> guard(g_argumentsLock);
    if (!g_arguments) {
        auto* args = new std::vector<std::string>;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0;
        // Each argument ends in a NUL, so two NULs in a row give an empty argument. If the file
        // can't be read, the vector stays empty and is kept as the result.
        while (start < all.size()) {
            size_t end = all.find('\0', start);
            if (end == std::string::npos)
                end = all.size();
            args->push_back(all.substr(start, end - start));
            start = end + 1;
        }
        g_arguments = args;
    }
    return *g_arguments;
}

} // namespace platform::kernel
