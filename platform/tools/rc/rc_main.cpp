// aerolume_rc: compiles a resource script into an assembly file that links
// the resources into a program, and a depfile naming every input.
//
//   aerolume_rc -o out.S [-d out.d] [-I dir]... [-D NAME[=VALUE]]... script.rc
#include "rc_compiler.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Returns 2 so that a bad command line can be told from a failed compile or write, for which main
// returns 1.
int Usage()
{
    std::cerr << "usage: aerolume_rc -o <out.S> [-d <out.d>] [-I <dir>]... [-D NAME[=VALUE]]... <script.rc>\n";
    return 2;
}

// The text goes to a sibling ".tmp" file that is renamed at the end, so a failed write leaves the
// previous output as it was.
bool WriteFile(const std::string& path, const std::string& text)
{
    // Written in full every time: the build relies on the output's time to
    // re-assemble when only an .incbin payload changed.
    std::string temp = path + ".tmp";
    {
        // The enclosing block closes the stream before the rename below.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        // Flushing here brings a late write error, such as a full disk, to light while it can
        // still be returned; the destructor would swallow it.
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string output, depfile, script;
    aerolume::rc::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Accepts both "-Idir" and "-I dir". The second form advances the loop's own i, so the
        // value is not parsed again as an argument; false means nothing followed the option.
        auto value = [&](std::string& into) {
            if (a.size() > 2) {
                into = a.substr(2);
                return true;
            }
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a.rfind("-o", 0) == 0) {
            if (!value(output))
                return Usage();
        } else if (a.rfind("-d", 0) == 0) {
            if (!value(depfile))
                return Usage();
        } else if (a.rfind("-I", 0) == 0) {
            if (!value(v))
                return Usage();
            options.searchDirs.push_back(v);
        } else if (a.rfind("-D", 0) == 0) {
            if (!value(v))
                return Usage();
            size_t eq = v.find('=');
            // Splits at the first '=' only: "A=B=C" defines A as "B=C", "A=" defines it as empty,
            // and a bare "A" gets "1".
            options.defines.emplace_back(v.substr(0, eq), eq == std::string::npos ? "1" : v.substr(eq + 1));
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "aerolume_rc: unknown option " << a << "\n";
            return Usage();
        } else if (script.empty()) {
            script = a;
        } else {
            return Usage();
        }
    }
    if (script.empty() || output.empty())
        return Usage();

    auto files = aerolume::rc::MakeDiskFileSource();
    aerolume::rc::Result result;
    try {
        // Compilation ends before either output is opened, so a script error leaves both
        // untouched.
        result = aerolume::rc::Compile(script, options, *files);
    } catch (const aerolume::rc::CompileError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    if (!WriteFile(output, aerolume::rc::WriteAssembly(result))) {
        std::cerr << "aerolume_rc: cannot write " << output << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Written last: if this fails, the new assembly file is already in place although the exit
    // code is 1.
    if (!depfile.empty() && !WriteFile(depfile, aerolume::rc::WriteDepfile(output, result.dependencies))) {
        std::cerr << "aerolume_rc: cannot write " << depfile << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    return 0;
}
