// The assembler reads one statement a line: an optional coissue "+", an
// optional predicate "(p0.x)", the instruction with its "_" modifiers, and its
// comma-separated parameters. Macros are replaced word by word before parsing.
#include "d3dx9/shader/assembler.h"

#include "d3d9/shader/tokens.h"
#include "d3dx9/shader/source_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

namespace platform::d3dx9 {

using namespace platform::d3d9::shader;

namespace {

// Every failure in the preprocessor and the assembler is thrown as one of these and ends the whole
// run, since only Assemble catches it. A source therefore yields one message, for the first error
// met. `line` and `col` count from 1.
struct Error {
    int line, col;
    std::string code, text;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char gives for bytes above 0x7F where char is signed.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// `number` is the line to report, not an index: after a #line it differs from the physical line,
// and several lines from one #include share a number. `text` is what the Cursor walks, so columns
// in assembler errors count in the text after continuation lines are joined and macros replaced.
struct Line {
    int number; // 1-based
    std::string text; // comments removed, macros replaced
};

// The same test delimits macro names and instruction words. A dot is not a word character, so
// "r0.x" is the two words "r0" and "x" to the preprocessor, and a macro named x would be replaced
// there. Cursor::Word takes the dot in addition.
bool IsWord(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Turns source text into the flat list of Lines that the Assembler walks. Run handles one file and
// calls itself through Directive for #include, with macros_ and the four counters shared by all
// levels: a macro defined in an included file stays defined afterwards, and the bounds hold for
// the whole source rather than for each file. The include handler is borrowed and must outlive the
// object.
class Preprocessor {
public:
    // `folder` is where the source file lies ("" for a file named without a
    // folder), none for a source from memory or a resource. Without an
    // include handler, #include looks in that folder, then in the current
    // one; a source that is not a file includes nothing.
    Preprocessor(const D3DXMACRO* defines, ID3DXInclude* include, std::optional<std::string> folder)
        : include_(include)
        , folder_(std::move(folder))
    {
        // The array of defines ends at the first entry with a null Name. A null Definition becomes
        // an empty macro, and of two entries with the same name the later one wins.
        for (const D3DXMACRO* m = defines; m && m->Name; ++m)
            macros_[m->Name] = m->Definition ? m->Definition : "";
    }

    // Appends the kept lines of `src` to `out`. Each physical line goes through the same steps in
    // this order: join continuations, cut the comment, then either obey the directive or
    // substitute macros and keep the line. Comments go before substitution, so their words are not
    // expanded and do not count towards the limits.
    void Run(const std::string& src, std::vector<Line>* out, int depth = 0)
    {
        // The main source has depth 0, so sixteen levels of #include pass and the seventeenth
        // throws. This also stops a file that includes itself.
        if (depth > 16)
            throw Error { 1, 1, "X5000", "#include nests too deeply" };
        // Only the outermost source is counted here. Directive has already counted an included
        // file's bytes when it opened it, and counting them again would halve the bound for
        // includes.
        if (depth == 0)
            Read(src.size(), 1);
        // Block comments may span lines: blank them, keeping the line breaks.
        std::string text = src;
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '/' || text[i + 1] != '*')
                continue;
            const size_t close = text.find("*/", i + 2);
            const size_t end = close == std::string::npos ? text.size() : close + 2;
            // Blanking with spaces, not erasing, keeps the columns of code that follows a comment
            // on the same line, and keeping the line breaks preserves the line numbers.
            for (size_t j = i; j < end; ++j)
                if (text[j] != '\n')
                    text[j] = ' ';
            // The loop's ++i then lands on the first character after the comment.
            i = end - 1;
        }
        std::istringstream in(text);
        std::string raw;
        int number = 0; // the physical line
        int shift = 0; // #line: reported number minus physical number
        while (std::getline(in, raw)) {
            ++number;
            // Taken before continuations are joined, so a statement spread over several lines is
            // reported at its first one.
            const int reported = number + shift;
            if (!raw.empty() && raw.back() == '\r')
                raw.pop_back();
            // A backslash at the end continues the line.
            while (!raw.empty() && raw.back() == '\\') {
                // The backslash goes even when no line follows, so a source that ends in one still
                // assembles. The loop runs again if the joined line ends in a backslash too.
                raw.pop_back();
                std::string next;
                if (!std::getline(in, next))
                    break;
                // Continuation lines must be counted as well, or every line after them would
                // report too low a number.
                ++number;
                if (!next.empty() && next.back() == '\r')
                    next.pop_back();
                raw += next;
            }
            // npos is the largest size_t, so the minimum picks whichever comment mark comes first
            // and stays npos only when neither is there. The cut follows the joining, so a comment
            // continued with a backslash takes the next line with it.
            size_t cut = std::min(raw.find(';'), raw.find("//"));
            if (cut != std::string::npos)
                raw.resize(cut);
            size_t first = raw.find_first_not_of(" \t");
            if (first != std::string::npos && raw[first] == '#') {
                // Stays 0 unless the directive was a #line, whose number is at least 1.
                int lineTo = 0;
                Directive(raw.substr(first + 1), reported, int(first) + 1, out, depth, &lineTo);
                // `number` already includes the directive's own continuation lines, so number + 1
                // is the physical line that comes next.
                if (lineTo > 0)
                    shift = lineTo - (number + 1);
                continue;
            }
            // Blank lines are kept too and counted against the bound; Assembler::Run skips them.
            Keep(out, { reported, Substitute(raw, reported) });
        }
    }

private:
    // Macros are replaced word by word; as in C, a macro's own name inside
    // its expansion stays as it is.
    std::string Substitute(const std::string& s, int line)
    {
        // A shortcut: without macros the text goes through as it is, and the 64 KiB limit on an
        // expanded line is not applied.
        if (macros_.empty())
            return s;
        // The macros being expanded at this moment, outermost first, each as a pointer to its key
        // in macros_. Map keys do not move and nothing changes the map during an expansion, so the
        // pointers stay valid and comparing addresses is enough to recognise a macro.
        std::vector<const std::string*> active;
        std::string r;
        Expand(s, line, &active, &r);
        return r;
    }

    // A line kept for the assembler; the lines of a source, its #include
    // files (each as often as it is included) and its macros' expansions
    // together are bounded. Each line counts with what keeping it takes
    // beside its text, so a source of many short or empty lines stays
    // within the bound's memory too.
    void Keep(std::vector<Line>* out, Line l)
    {
        kept_ += l.text.size() + sizeof(Line);
        if (kept_ > kMaxSource)
            throw Error { l.number, 1, "X5000",
                "the source with its includes and macros takes more than 16 MiB (its lines counted with "
                    + std::to_string(sizeof(Line)) + " bytes each beside their text)" };
        out->push_back(std::move(l));
    }

    // What the preprocessor reads: the source, each #include file each time
    // it is opened and each macro's text each time it is expanded. Lines of
    // directives and macros that expand to nothing make no lines to keep but
    // cost their reading all the same: 256 openings of a 4 MiB file of
    // #undef lines took 56 s, and a word of 60,000 characters that names an
    // empty macro, inside a macro used 500,000 times, 75 s.
    void Read(size_t bytes, int line)
    {
        read_ += bytes;
        if (read_ > kMaxRead)
            throw Error { line, 1, "X5000",
                "the source with its includes and macros reads more than 16 MiB (each #include file counted each "
                "time it is opened, each macro each time it is expanded)" };
    }

    // Copies `s` to `r`, replacing each word that names a macro by that macro's own expansion.
    // Names match with case. With A defined as "B 1" and B as "A", the text "A" becomes "A 1": B
    // expands inside A, but the inner A is still active and is copied as it stands. `r` is shared
    // by all levels, so its size limit is for the whole line.
    void Expand(const std::string& s, int line, std::vector<const std::string*>* active, std::string* r)
    {
        // Each macro in a chain of macros that each name the next takes a
        // level of this recursion.
        if (active->size() > kMaxMacroNesting)
            throw Error { line, 1, "X5000", "macros nest more than 64 deep" };
        for (size_t i = 0; i < s.size();) {
            if (IsWord(s[i]) && (i == 0 || !IsWord(s[i - 1]))) {
                size_t j = i;
                while (j < s.size() && IsWord(s[j]))
                    ++j;
                const std::string word = s.substr(i, j - i);
                auto it = macros_.find(word);
                // The active check is what ends the recursion for macros that refer to themselves,
                // directly or through others.
                if (it == macros_.end() || std::find(active->begin(), active->end(), &it->first) != active->end()) {
                    *r += word;
                } else {
                    // A line of words that each start a chain of macros
                    // ending in an empty one grows nothing but spends the
                    // chain's length on every word.
                    if (++expansions_ > kMaxExpansions)
                        throw Error { line, 1, "X5000",
                            "macros expand more than " + std::to_string(kMaxExpansions) + " times" };
                    // Counted before the text is walked, so a long text that yields no output
                    // still uses up the bound.
                    Read(it->second.size(), line);
                    active->push_back(&it->first);
                    Expand(it->second, line, active, r);
                    active->pop_back();
                }
                // Continue after the word in `s`, not after the replacement: the recursive call
                // has already expanded that.
                i = j;
            } else {
                *r += s[i++];
            }
            // Macros that each name another several times grow exponentially.
            if (r->size() > kMaxExpansion)
                throw Error { line, 1, "X5000", "a macro expands to more than 64 KiB" };
        }
    }

    // Obeys one directive, whose text comes without the "#". #define and #undef change macros_,
    // #include appends to `out`, and #line only reports its number through `lineTo`, because the
    // shift belongs to the loop in Run. Any other word is an error, conditionals included.
    void Directive(const std::string& d, int line, int col, std::vector<Line>* out, int depth, int* lineTo)
    {
        std::istringstream in(d);
        std::string word;
        in >> word;
        if (word == "define" || word == "undef") {
            std::string rest;
            std::getline(in, rest);
            size_t a = rest.find_first_not_of(" \t");
            size_t b = a;
            // With nothing after the directive, a and b are both npos and this loop does not run.
            // The check below tests a for npos first, before it indexes with it.
            while (b < rest.size() && IsWord(rest[b]))
                ++b;
            if (a == std::string::npos || b == a || std::isdigit(static_cast<unsigned char>(rest[a])))
                throw Error { line, col, "X5000", "#" + word + " needs a macro name" };
            const std::string name = rest.substr(a, b - a);
            if (word == "undef") {
                macros_.erase(name);
                return;
            }
            // Only a parenthesis that touches the name means parameters: "#define F(x)" is
            // refused, while "#define F (x)" defines F as "(x)".
            if (b < rest.size() && rest[b] == '(')
                throw Error { line, col, "X5000", "macros with parameters are not supported ('" + name + "')" };
            const size_t v = rest.find_first_not_of(" \t", b);
            std::string value = v == std::string::npos ? "" : rest.substr(v);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            // The value is stored unexpanded and expanded at each use, so it sees the macros as
            // they are at that time. A second #define replaces the first without an error, and it
            // also replaces a define passed in by the caller.
            macros_[name] = value;
        } else if (word == "line") {
            // #line N ["file"]: the next line is line N.
            long n = 0;
            // The upper limit leaves a million lines of room before a reported number would pass
            // the range of int.
            if (!(in >> n) || n < 1 || n > 0x7FFFFFFF - 1000000)
                throw Error { line, col, "X5000", "#line needs a line number" };
            *lineTo = int(n);
        } else if (word == "include") {
            std::string rest;
            std::getline(in, rest);
            // The name lies between the first opening mark and the last closing one. For a rest of
            // ` "a.h"` a is 1 and b is 5, which gives the three characters from position 2. The
            // two marks are not compared with each other.
            const size_t a = rest.find_first_of("\"<"), b = rest.find_last_of("\">");
            if (a == std::string::npos || b == std::string::npos || b <= a)
                throw Error { line, col, "X5000", "#include needs a file name" };
            const std::string file = rest.substr(a + 1, b - a - 1);
            // Headers that include others more than once multiply the openings at every level.
            if (++includes_ > kMaxIncludes)
                throw Error { line, col, "X5000",
                    "the source opens more than " + std::to_string(kMaxIncludes) + " #include files" };
            std::string text;
            if (include_) {
                LPCVOID data = nullptr;
                UINT bytes = 0;
                if (FAILED(include_->Open(
                        rest[a] == '<' ? D3DXINC_SYSTEM : D3DXINC_LOCAL, file.c_str(), nullptr, &data, &bytes)))
                    throw Error { line, col, "X5000", "cannot open include file \"" + file + "\"" };
                // The text is copied before Close because the handler may free its buffer there.
                // The explicit length matters as well: the data need not end in a zero.
                text.assign(static_cast<const char*>(data), bytes);
                include_->Close(data);
            } else if (!folder_) {
                throw Error { line, col, "X5000",
                    "cannot open include file \"" + file + "\" (no include handler, and the source is not a file)" };
            } else if (!ReadBeside(file, &text)) {
                throw Error { line, col, "X5000", "cannot open include file \"" + file + "\"" };
            }
            Read(text.size(), line);
            // Lines of the included file report the #include line.
            std::vector<Line> inner;
            // The file is expanded into a list of its own so that its lines can be renumbered to
            // the #include line below. Its macros go straight into the shared macros_.
            Run(text, &inner, depth + 1);
            for (Line& l : inner) // counted as the included file's lines
                out->push_back({ line, std::move(l.text) });
        } else {
            throw Error { line, col, "X5000", "unknown preprocessor directive #" + word };
        }
    }

    // The file beside the source file, else in the current folder.
    bool ReadBeside(const std::string& file, std::string* text) const
    {
        // A leading slash or backslash or a drive letter's colon makes the path absolute, and then
        // only the path itself is tried. Otherwise the source's folder comes first, when it has a
        // name.
        const bool absolute
            = !file.empty() && (file[0] == '\\' || file[0] == '/' || (file.size() > 1 && file[1] == ':'));
        std::vector<std::string> tries;
        // Dereferencing folder_ relies on the caller, which has already refused a source without a
        // folder.
        if (!absolute && !folder_->empty())
            tries.push_back(*folder_ + "\\" + file);
        tries.push_back(file);
        for (const std::string& path : tries)
            if (ReadShaderSourceFile(path, text))
                return true;
        return false;
    }

    // Bytes of one line after expansion, its ordinary text included.
    static constexpr size_t kMaxExpansion = 64 * 1024;
    static constexpr size_t kMaxMacroNesting = 64;
    static constexpr size_t kMaxExpansions = size_t(1) << 20; // in the whole source, its includes counted in
    static constexpr size_t kMaxSource = 16 << 20;
    static constexpr size_t kMaxRead = 16 << 20;
    static constexpr size_t kMaxIncludes = 256;
    // These four counters only grow. They are never reset between files or lines, which is what
    // makes the limits above hold for the whole source.
    size_t kept_ = 0;
    size_t includes_ = 0;
    size_t expansions_ = 0;
    size_t read_ = 0;
    ID3DXInclude* include_;
    std::optional<std::string> folder_;
    std::map<std::string, std::string> macros_;
};

// A reading position in one line. It holds a reference to the text, so the Line must outlive it.
// The methods that read a token skip blanks before it but not after it; the register code depends
// on that to see whether a dot, underscore or bracket touches the register.
struct Cursor {
    const std::string& s;
    size_t i;
    int line;
    void Skip()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    }
    bool End()
    {
        Skip();
        return i >= s.size();
    }
    // Turns the zero-based offset into the one-based column of the messages. Code that wants an
    // error to point at an earlier place moves `i` back before it calls Fail.
    int Col() const { return int(i) + 1; }
    // Being noreturn, it lets callers use it as the last branch of a chain that sets a variable,
    // as Register does with its type.
    [[noreturn]] void Fail(const std::string& text, const char* code = "X5000") const
    {
        throw Error { line, Col(), code, text };
    }
    // Consumes the character only on a match. On a mismatch the blanks before it are skipped all
    // the same.
    bool Eat(char c)
    {
        Skip();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // Takes letters, digits, underscores and dots, so "vs.1.1" and "mul_sat" each come back whole.
    // Returns an empty string, without an error, when something else stands there.
    std::string Word()
    {
        Skip();
        size_t j = i;
        while (j < s.size() && (IsWord(s[j]) || s[j] == '.'))
            ++j;
        std::string w = s.substr(i, j - i);
        i = j;
        return w;
    }
};

// Turns the preprocessed lines into the token stream: the version token, the instructions, then
// the end token. Statement does the work of one line, with Dest, Source and Register reading its
// operands and CountSlots enforcing the size limits. The stage and version, once read, decide what
// all of them accept. State builds up from line to line and is not reset, so an object serves for
// one Run.
class Assembler {
public:
    Assembler(std::vector<Line> lines)
        : lines_(std::move(lines))
    {
    }
    std::vector<uint32_t> Run();

private:
    bool vs() const { return vertex_; }
    void Version(Cursor& c, const std::string& word);
    void Statement(Cursor& c);
    uint32_t Register(Cursor& c, std::string* text, bool* relative, uint32_t* relToken);
    void Dest(Cursor& c, uint32_t mods, int shift, std::vector<uint32_t>* out);
    void Source(Cursor& c, std::vector<uint32_t>* out);
    float Number(Cursor& c);
    void CheckRegister(Cursor& c, uint32_t type, uint32_t num, const std::string& text);

    std::vector<Line> lines_;
    std::vector<uint32_t> out_;
    bool vertex_ = false;
    bool haveVersion_ = false;
    // Register raises this around its call to itself for the address register. It is not lowered
    // when an error is thrown, which does no harm because an error ends the assembly.
    int nesting_ = 0; // relative addresses inside relative addresses are refused
    // The 2_x profiles are held as major 2, minor 1, which is why tests for them read minor_ == 1
    // and why messages turn that pair back into "x".
    uint32_t major_ = 0, minor_ = 0;
    // Instruction slots used so far (ps_1_4: in the current phase).
    int arithmeticSlots_ = 0, textureSlots_ = 0;
    bool sawPhase_ = false, sawBem_ = false;
    // Goes up with each pad row and back to 0 with the closing instruction: one row for the 3x2
    // forms, two for the 3x3 forms. padOp_ tells which kind is open and means something only while
    // this is not 0; padLine_ is the row to blame if the source ends too early.
    int pads_ = 0; // texm3x2pad / texm3x3pad rows waiting for their closing instruction
    uint32_t padOp_ = 0;
    int padLine_ = 0;
    void CountSlots(uint32_t op, bool coissue, int line, int col);
    std::string VersionName() const
    {
        return std::string(vs() ? "vs_" : "ps_") + std::to_string(major_) + "_"
            + (major_ == 2 && minor_ == 1 ? "x" : std::to_string(minor_));
    }
};

void Assembler::Version(Cursor& c, const std::string& word)
{
    static const struct {
        const char* name;
        bool vs;
        uint32_t major, minor;
    } kVersions[] = {
        { "vs_1_1", true, 1, 1 },
        { "vs_2_0", true, 2, 0 },
        { "vs_2_x", true, 2, 1 },
        { "vs_3_0", true, 3, 0 },
        { "ps_1_1", false, 1, 1 },
        { "ps_1_2", false, 1, 2 },
        { "ps_1_3", false, 1, 3 },
        { "ps_1_4", false, 1, 4 },
        { "ps_2_0", false, 2, 0 },
        { "ps_2_x", false, 2, 1 },
        { "ps_3_0", false, 3, 0 },
    };
    std::string w = Lower(word);
    // The dotted spelling is accepted for every version: "ps.2.0" becomes "ps_2_0" before the
    // lookup.
    for (char& ch : w)
        if (ch == '.')
            ch = '_';
    for (const auto& v : kVersions) {
        if (w == v.name) {
            vertex_ = v.vs;
            major_ = v.major;
            minor_ = v.minor;
            haveVersion_ = true;
            // The version token carries the major number in bits 8 to 15 and the minor in the low
            // byte, so vs_2_x adds 0x0201 to the vertex marker.
            out_.push_back((v.vs ? kVertexVersion : kPixelVersion) | (v.major << 8) | v.minor);
            return;
        }
    }
    // The cursor stands directly behind the word, so stepping back by its length makes the error
    // point at its first character.
    c.i -= word.size();
    c.Fail("unknown shader version '" + word + "'", "X5001");
}

// Reads a number at the cursor with strtof, which can stop anywhere in the line because the string
// ends in a zero. An "f" directly after it, as in "1.0f", is taken as part of the number.
float Assembler::Number(Cursor& c)
{
    c.Skip();
    const char* start = c.s.c_str() + c.i;
    char* end = nullptr;
    const float f = std::strtof(start, &end);
    if (end == start)
        c.Fail("a number is expected");
    c.i += size_t(end - start);
    if (c.i < c.s.size() && (c.s[c.i] == 'f' || c.s[c.i] == 'F'))
        ++c.i;
    return f;
}

void Assembler::CheckRegister(Cursor& c, uint32_t type, uint32_t num, const std::string& text)
{
    // The limit is exclusive: 12 allows numbers 0 to 11. A limit of 0 means the register kind does
    // not exist in this stage and version, so even number 0 is refused. For example r6 fails in
    // ps_1_4, where the limit is 6, but passes in ps_2_0.
    uint32_t limit = 0;
    switch (type) {
    case RegTemp: // 2_x: up to the 32 the caps report
        if (!vs() && major_ == 1)
            limit = minor_ == 4 ? 6 : 2;
        else
            limit = major_ >= 3 || (major_ == 2 && minor_ == 1) ? 32 : 12;
        break;
    case RegInput:
        limit = vs() ? 16 : (major_ >= 3 ? 10 : 2);
        break;
    case RegConst:
        limit = vs() ? 256 : (major_ == 1 ? 8 : major_ == 2 ? 32 : 224);
        break;
    case RegAddr: // a0, or t# of the pixel shaders before version 3
        limit = vs() ? 1 : (major_ == 1 ? (minor_ == 4 ? 6 : 4) : major_ == 2 ? 8 : 0);
        break;
    case RegSampler: // vs_3_0: D3DVERTEXTEXTURESAMPLER0..3
        limit = vs() ? (major_ >= 3 ? 4 : 0) : (major_ >= 2 ? 16 : 0);
        break;
    case RegConstInt:
    case RegConstBool: // ps_2_0 has no flow control
        limit = major_ >= 3 || (major_ == 2 && (vs() || minor_ == 1)) ? 16 : 0;
        break;
    case RegColorOut:
        limit = !vs() && major_ >= 2 ? 4 : 0;
        break;
    case RegOutput:
        limit = vs() ? (major_ >= 3 ? 12 : 8) : 0;
        break;
    case RegRastOut: // oPos, oFog, oPts
        limit = vs() && major_ < 3 ? 3 : 0;
        break;
    case RegAttrOut: // oD0, oD1
        limit = vs() && major_ < 3 ? 2 : 0;
        break;
    case RegDepthOut:
        limit = vs() || major_ < 2 ? 0 : 1;
        break;
    case RegLoop: // loop: vs_2_0 and later, ps_3_0
        limit = major_ >= 3 || (vs() && major_ == 2) ? 1 : 0;
        break;
    case RegPredicate: // predication: the 2_x profiles and version 3
        limit = major_ >= 3 || (major_ == 2 && minor_ == 1) ? 1 : 0;
        break;
    case RegMisc:
        limit = !vs() && major_ >= 3 ? 2 : 0;
        break;
    case RegLabel:
        limit = major_ >= 2 ? 2048 : 0;
        break;
    default:
        limit = 0;
    }
    if (num >= limit)
        c.Fail("invalid register '" + text + "' for this shader version", "X5002");
}

// Reads a register name with its number and optional index, and returns its parameter token
// without mask, swizzle or modifier, which Dest and Source add. `text` receives the name as
// written, for messages. `relToken` is written only when the index names an address register, and
// `relative` says whether it was. The cursor ends directly behind the register.
uint32_t Assembler::Register(Cursor& c, std::string* text, bool* relative, uint32_t* relToken)
{
    c.Skip();
    const size_t start = c.i;
    size_t j = c.i;
    while (j < c.s.size() && std::isalpha(static_cast<unsigned char>(c.s[j])))
        ++j;
    std::string name = Lower(c.s.substr(c.i, j - c.i));
    size_t k = j;
    while (k < c.s.size() && std::isdigit(static_cast<unsigned char>(c.s[k])))
        ++k;
    const bool hasNumber = k > j;
    // At most six digits are converted, so stoul cannot overflow, and the result stops at 100000.
    // That is above every register limit, so "r4294967296" is refused rather than wrapped round to
    // r0.
    uint32_t num = hasNumber ? uint32_t(std::min(std::stoul(c.s.substr(j, std::min<size_t>(k - j, 6))), 100000ul)) : 0;
    *text = c.s.substr(start, k - start);
    uint32_t type;
    if (name == "r")
        type = RegTemp;
    else if (name == "v")
        type = RegInput;
    else if (name == "c")
        type = RegConst;
    else if (name == "a" && vs())
        type = RegAddr;
    else if (name == "t" && !vs())
        type = RegTexture;
    else if (name == "s")
        type = RegSampler;
    else if (name == "i")
        type = RegConstInt;
    else if (name == "b")
        type = RegConstBool;
    else if (name == "p")
        type = RegPredicate;
    else if (name == "al" && !hasNumber)
        type = RegLoop;
    else if (name == "l")
        type = RegLabel;
    else if (name == "opos" && !hasNumber) {
        // oPos, oFog and oPts are numbers 0, 1 and 2 of one register kind. vPos and vFace below
        // share a kind in the same way, as 0 and 1.
        type = RegRastOut;
        num = 0;
    } else if (name == "ofog" && !hasNumber) {
        type = RegRastOut;
        num = 1;
    } else if (name == "opts" && !hasNumber) {
        type = RegRastOut;
        num = 2;
    } else if (name == "od")
        type = RegAttrOut;
    else if (name == "ot")
        type = RegTexCrdOut;
    else if (name == "o" && vs())
        type = RegOutput;
    else if (name == "oc")
        type = RegColorOut;
    else if (name == "odepth" && !hasNumber)
        type = RegDepthOut;
    else if (name == "vpos" && !hasNumber) {
        type = RegMisc;
        num = 0;
    } else if (name == "vface" && !hasNumber) {
        type = RegMisc;
        num = 1;
    } else
        c.Fail("unknown register '" + (text->empty() ? std::string(1, c.i < c.s.size() ? c.s[c.i] : ' ') : *text) + "'",
            "X5002");
    // The special registers have no number of their own. The c, v and o files may also leave it
    // out when a bracket follows directly, as in c[a0.x], where the base then starts at 0.
    const bool needsNumber = type != RegLoop && type != RegRastOut && type != RegDepthOut && type != RegMisc
        && !((type == RegConst || type == RegInput || type == RegOutput) && k < c.s.size() && c.s[k] == '[');
    if (needsNumber && !hasNumber)
        c.Fail("register '" + *text + "' needs a number", "X5002");
    c.i = start; // range errors point at the register
    // The two checks go by name: o# begins with version 3 and oT# ends before it. The limits in
    // CheckRegister see only the register type, not which of the two spellings was used.
    if (name == "o" && major_ < 3)
        c.Fail("invalid register '" + *text + "' for this shader version", "X5002");
    if (name == "ot" && major_ >= 3)
        c.Fail("invalid register '" + *text + "' for this shader version", "X5002");
    const bool bracket = k < c.s.size() && c.s[k] == '[';
    // With a bracket the number is only part of the index, so the range check waits until the sum
    // is known.
    if (!bracket)
        CheckRegister(c, type, num, *text);
    c.i = k;
    *relative = false;
    // An index in brackets: c[n] and c4[2] (c6) name a register; with an
    // address register, c[a0.x + n], c[aL], c4[a0.y] and, in version 3,
    // v[aL + n] and o[a0.x + n] address relatively.
    if (bracket) {
        ++c.i;
        // The number before the bracket starts the sum, so c4[2] ends as 4 + 2 = 6. Terms may come
        // in any order and numbers may repeat: c[1 + a0.x + 2] has base 3.
        uint32_t base = num;
        bool haveAddr = false;
        for (;;) {
            c.Skip();
            if (c.i < c.s.size() && std::isdigit(static_cast<unsigned char>(c.s[c.i]))) {
                size_t e = c.i;
                while (e < c.s.size() && std::isdigit(static_cast<unsigned char>(c.s[e])))
                    ++e;
                // Refuses an index such as 2.5, 2e1 or 2x here, before its leading digits are
                // taken for the whole number.
                if (e < c.s.size() && (c.s[e] == '.' || c.s[e] == 'e' || c.s[e] == 'E' || IsWord(c.s[e])))
                    c.Fail("a register index must be an integer", "X5003");
                // The sum stops past any register, however many numbers add up.
                base = uint32_t(std::min<uint64_t>(
                    uint64_t(base) + std::min(std::stoul(c.s.substr(c.i, std::min<size_t>(e - c.i, 6))), 100000ul),
                    100000));
                c.i = e;
            } else {
                if (haveAddr)
                    c.Fail("a register index has one address register", "X5003");
                std::string at;
                bool r2;
                uint32_t t2;
                if (++nesting_ > 1)
                    c.Fail("relative addressing needs a0 or aL", "X5003");
                // The address register is read by this same method, which also checks that the
                // version has it. The nesting count makes a second address register inside that
                // inner call fail, so c[a0[a0.x]] cannot recurse further.
                const uint32_t a = Register(c, &at, &r2, &t2);
                --nesting_;
                const uint32_t at2 = ParamRegType(a);
                // In a pixel shader the address type stands for the texture registers, so there
                // only aL passes.
                if (r2 || (at2 != RegAddr && at2 != RegLoop) || (at2 == RegAddr && !vs()))
                    c.Fail("relative addressing needs a0 or aL", "X5003");
                // The address register's swizzle goes into the relative token
                // as written, a shorter one repeating its last component
                // (a0.y is .yyyy); without one it is .xyzw. aL is a scalar and
                // takes none; vs_1_1 addresses with a0.x only.
                uint32_t swizzle = kIdentitySwizzle;
                const size_t swizzleAt = c.i;
                if (c.i < c.s.size() && c.s[c.i] == '.') {
                    if (at2 == RegLoop)
                        c.Fail("aL takes no swizzle", "X5003");
                    ++c.i;
                    int comps[4];
                    int count = 0;
                    while (c.i < c.s.size() && std::isalpha(static_cast<unsigned char>(c.s[c.i]))) {
                        const char ch = char(std::tolower(static_cast<unsigned char>(c.s[c.i])));
                        const char* p = std::strchr("xyzw", ch);
                        const char* q = std::strchr("rgba", ch);
                        if ((!p && !q) || count == 4)
                            c.Fail("an address component is expected", "X5003");
                        comps[count++] = int(p ? p - "xyzw" : q - "rgba");
                        ++c.i;
                    }
                    if (!count)
                        c.Fail("an address component is expected", "X5003");
                    // Example: a0.y fills all four places with 1 and packs to 1 + 4 + 16 + 64 =
                    // 0x55, two bits for each component with the first in the lowest.
                    for (int k = count; k < 4; ++k)
                        comps[k] = comps[count - 1];
                    swizzle = uint32_t(comps[0] | comps[1] << 2 | comps[2] << 4 | comps[3] << 6);
                }
                // Both tests are needed. ".xx" packs to 0 just as ".x" does but is one character
                // longer, and ".y" has the right length but a different value. A bare a0 fails as
                // well, since nothing was read after it.
                if (vs() && major_ == 1 && (c.i != swizzleAt + 2 || swizzle != 0)) {
                    c.i = swizzleAt;
                    c.Fail("vs_1_1 addresses relatively with a0.x only", "X5003");
                }
                *relToken = a | (swizzle << 16);
                haveAddr = true;
            }
            if (!c.Eat('+'))
                break;
        }
        if (!c.Eat(']'))
            c.Fail("']' is expected", "X5003");
        // The cursor goes back to the start of the register so that the range errors below point
        // at it, and moves to this saved end on success.
        const size_t end = c.i;
        c.i = start;
        if (!haveAddr) {
            // A plain index: the same register as cN.
            if (type != RegConst)
                c.Fail("register '" + *text + "' takes no index", "X5003");
            num = base;
            CheckRegister(c, type, num, *text);
            c.i = end;
            return MakeParam(type, num);
        }
        if (type != RegConst && !(major_ >= 3 && (type == RegInput || type == RegOutput)))
            c.Fail("register '" + *text + "' cannot be addressed relatively", "X5003");
        if (vs() && major_ == 1 && ParamRegType(*relToken) != RegAddr)
            c.Fail("vs_1_1 addresses relatively with a0.x only", "X5003");
        num = base;
        *relative = true;
        // Inputs and outputs take any base: the address register may be
        // negative. The translator keeps the sum inside the registers.
        if (type == RegConst)
            CheckRegister(c, type, num, *text);
        else if (num >= 2048)
            c.Fail("invalid register '" + *text + "' for this shader version", "X5002");
        else
            CheckRegister(c, type, 0, *text);
        c.i = end;
    }
    // The relative bit announces that an address token belongs to this parameter. Dest and Source
    // write that token from version 2 on; in version 1 the bit stands alone, because a0.x is the
    // only possible address.
    return MakeParam(type, num) | (*relative ? kRelativeBit : 0);
}

// Reads a destination and appends its token: the register, the write mask in bits 16 to 19, the
// result modifiers from bit 20 and the shift in bits 24 to 27. Without a mask all four components
// are written.
void Assembler::Dest(Cursor& c, uint32_t mods, int shift, std::vector<uint32_t>* out)
{
    std::string text;
    bool rel;
    uint32_t relTok = 0;
    uint32_t t = Register(c, &text, &rel, &relTok);
    uint32_t mask = 0xF;
    if (c.i < c.s.size() && c.s[c.i] == '.') {
        ++c.i;
        mask = 0;
        int last = -1;
        while (c.i < c.s.size() && std::isalpha(static_cast<unsigned char>(c.s[c.i]))) {
            const char ch = char(std::tolower(static_cast<unsigned char>(c.s[c.i])));
            const char* p = std::strchr("xyzw", ch);
            const char* q = std::strchr("rgba", ch);
            if (!p && !q)
                c.Fail(std::string("invalid write mask component '") + c.s[c.i] + "'", "X5004");
            const int k = int(p ? p - "xyzw" : q - "rgba");
            // Asking for strictly rising positions catches a wrong order and a repeat at once:
            // ".xz" gives the mask 1 + 4 = 5, while ".zx" and ".xx" are refused.
            if (k <= last)
                c.Fail("write mask components must be in order and appear once", "X5004");
            last = k;
            mask |= 1u << k;
            ++c.i;
        }
        if (!mask)
            c.Fail("a write mask is expected", "X5004");
    }
    // The shift is kept as four bits in two's complement, so _x4 stores 2 and _d2, which is -1,
    // stores 0xF.
    out->push_back(t | (mask << 16) | (mods << 20) | (uint32_t(shift & 0xF) << 24));
    if (rel && major_ >= 2)
        out->push_back(relTok);
}

// Reads one source parameter: an optional prefix, the register, a swizzle and a modifier suffix.
// The token holds the swizzle from bit 16 and the modifier from bit 24, and an address token may
// follow it. Prefix and suffix become a single modifier value, so only pairs that have a value of
// their own are accepted.
void Assembler::Source(Cursor& c, std::vector<uint32_t>* out)
{
    c.Skip();
    uint32_t mod = ModNone;
    bool neg = false, comp = false, no = false;
    if (c.Eat('-'))
        neg = true;
    else if (c.Eat('!'))
        no = true;
    else if (c.i + 1 < c.s.size() && c.s[c.i] == '1' && (c.s[c.i + 1] == '-' || c.s[c.i + 1] == ' ')) {
        // A "1" starts a complement only when a minus follows, perhaps after blanks. If none does,
        // the cursor goes back so that Register reports the "1" itself as unknown.
        size_t save = c.i;
        ++c.i;
        if (c.Eat('-'))
            comp = true;
        else
            c.i = save;
    }
    bool absCall = false;
    {
        c.Skip();
        if (Lower(c.s.substr(c.i, 4)) == "abs(") {
            c.i += 4;
            absCall = true;
        }
    }
    std::string text;
    bool rel;
    uint32_t relTok = 0;
    uint32_t t = Register(c, &text, &rel, &relTok);
    if (absCall && !c.Eat(')'))
        c.Fail("')' is expected", "X5005");
    // Suffix modifiers.
    std::string suffix;
    // The suffix may stand before the swizzle or after it: r0_bx2.rgb and r0.rgb_bx2 give the same
    // token. The second place is looked at only if the first was empty, so a second suffix is left
    // over and ends in an error.
    if (c.i < c.s.size() && c.s[c.i] == '_') {
        size_t j = c.i + 1;
        while (j < c.s.size() && std::isalnum(static_cast<unsigned char>(c.s[j])))
            ++j;
        suffix = Lower(c.s.substr(c.i + 1, j - c.i - 1));
        c.i = j;
    }
    uint32_t swz = kIdentitySwizzle;
    if (c.i < c.s.size() && c.s[c.i] == '.') {
        ++c.i;
        int comps[4];
        int n = 0;
        while (c.i < c.s.size() && std::isalpha(static_cast<unsigned char>(c.s[c.i]))) {
            const char ch = char(std::tolower(static_cast<unsigned char>(c.s[c.i])));
            const char* p = std::strchr("xyzw", ch);
            const char* q = std::strchr("rgba", ch);
            if ((!p && !q) || n == 4)
                c.Fail("invalid swizzle", "X5005");
            comps[n++] = int(p ? p - "xyzw" : q - "rgba");
            ++c.i;
        }
        if (!n)
            c.Fail("a swizzle is expected", "X5005");
        // A short swizzle repeats its last component: ".yz" becomes y, z, z, z and packs to 1 + 8
        // + 32 + 128 = 0xA9.
        for (int k = n; k < 4; ++k)
            comps[k] = comps[n - 1];
        swz = uint32_t(comps[0] | comps[1] << 2 | comps[2] << 4 | comps[3] << 6);
    }
    if (suffix.empty() && c.i < c.s.size() && c.s[c.i] == '_') {
        size_t j = c.i + 1;
        while (j < c.s.size() && std::isalnum(static_cast<unsigned char>(c.s[j])))
            ++j;
        suffix = Lower(c.s.substr(c.i + 1, j - c.i - 1));
        c.i = j;
    }
    // abs(r0) is treated as r0_abs. With a suffix as well, "?" is put in its place, which matches
    // no modifier and so falls through to the error.
    if (absCall)
        suffix = suffix.empty() ? "abs" : "?";
    // At most one of the three prefixes can be set, since they are read as alternatives. "-"
    // combines with bias, bx2, x2 and abs below, each of which has a negated value; dz, db, dw and
    // da have none and refuse it.
    if (suffix.empty())
        mod = comp ? ModComp : neg ? ModNeg : no ? ModNot : ModNone;
    else if (comp || no)
        c.Fail("modifier '_" + suffix + "' cannot be combined with '1-' or '!'", "X5005");
    else if (suffix == "bias")
        mod = neg ? ModBiasNeg : ModBias;
    else if (suffix == "bx2")
        mod = neg ? ModSignNeg : ModSign;
    else if (suffix == "x2")
        mod = neg ? ModX2Neg : ModX2;
    else if (suffix == "abs")
        mod = neg ? ModAbsNeg : ModAbs;
    else if ((suffix == "dz" || suffix == "db") && !neg)
        mod = ModDz;
    else if ((suffix == "dw" || suffix == "da") && !neg)
        mod = ModDw;
    else
        c.Fail("unknown source modifier '_" + suffix + "'", "X5005");
    if ((mod == ModAbs || mod == ModAbsNeg) && major_ < 3)
        c.Fail("the _abs modifier needs shader model 3", "X5005");
    if ((mod == ModBias || mod == ModBiasNeg || mod == ModSign || mod == ModSignNeg || mod == ModComp || mod == ModX2
            || mod == ModX2Neg || mod == ModDz || mod == ModDw)
        && (vs() || major_ >= 2) && !(mod == ModSign && false))
        c.Fail("source modifier is only valid in ps_1_x", "X5005");
    out->push_back(t | (swz << 16) | (mod << 24));
    if (rel && major_ >= 2)
        out->push_back(relTok);
}

// The instruction slots of each version: ps 1.x and ps_2_0 count texture and
// arithmetic instructions apart, the others count every slot together
// (vs_2_x, ps_2_x and version 3 up to what the caps report). Macro
// instructions take several slots.
void Assembler::CountSlots(uint32_t op, bool coissue, int line, int col)
{
    // Declarations, constant definitions and labels take no slot.
    if (op == OpDcl || op == OpDef || op == OpDefi || op == OpDefb || op == OpLabel)
        return;
    if (op == OpPhase) {
        // Starting again from zero is what makes the ps_1_4 limits hold for each phase: 8
        // arithmetic and 6 texture slots before the marker and the same again after it.
        arithmeticSlots_ = textureSlots_ = 0;
        return;
    }
    const bool ps1 = !vs() && major_ == 1;
    // Tells which of the two counters the instruction adds to. The ps 1.x instructions are found
    // by ranges of opcode numbers, so this depends on the order of the opcodes. Vertex shaders
    // have no texture slots here and count all of it as arithmetic.
    const bool texture = !vs()
        && (op == OpTex || op == OpTexkill || op == OpTexldd || op == OpTexldl
            || (ps1 && ((op >= OpTexcoord && op <= OpTexm3x3vspec) || (op >= OpTexreg2rgb && op <= OpTexdepth))));
    int weight = 1;
    switch (op) {
    case OpM4x4:
    case OpM3x4:
        weight = 4;
        break;
    case OpM4x3:
    case OpM3x3:
        weight = 3;
        break;
    case OpM3x2:
    case OpCrs:
    case OpBem:
    case OpEndloop:
    case OpEndrep:
    case OpCall:
        weight = 2;
        break;
    case OpLrp:
        weight = major_ >= 2 ? 2 : 1;
        break;
    case OpNrm:
    case OpPow:
    case OpSgn:
    case OpLoop:
    case OpRep:
    case OpIf:
    case OpIfc:
    case OpCallnz:
        weight = 3;
        break;
    case OpLit:
        weight = major_ >= 2 ? 3 : 1;
        break;
    case OpFrc:
        weight = vs() && major_ == 1 ? 3 : 1;
        break;
    case OpExp:
    case OpLog:
        weight = vs() && major_ == 1 ? 10 : 1;
        break;
    case OpSincos:
        weight = 8;
        break;
    default:
        break;
    }
    if (coissue)
        weight = 0; // a co-issued pair shares one slot
    // A limit of 0 means it does not apply. Each version has either the total or the two separate
    // limits, not both.
    int arithmeticLimit = 0, textureLimit = 0, totalLimit = 0;
    if (ps1) {
        arithmeticLimit = 8;
        textureLimit = minor_ == 4 ? 6 : 4;
    } else if (!vs() && major_ == 2 && minor_ == 0) {
        arithmeticLimit = 64;
        textureLimit = 32;
    } else if (vs()) {
        totalLimit = major_ == 1 ? 128 : major_ == 2 ? 256 : 32768;
    } else {
        totalLimit = major_ == 2 ? 512 : 32768;
    }
    (texture ? textureSlots_ : arithmeticSlots_) += weight;
    // The counters already include this instruction, so the messages give the number that went
    // over. In ps_2_0 sixteen m4x4 fill the 64 arithmetic slots exactly, and the seventeenth
    // reports 68.
    const std::string where = VersionName() + (ps1 && minor_ == 4 ? " allows per phase " : " allows ");
    auto fail = [&](const char* code, const std::string& text) { throw Error { line, col, code, text }; };
    if (totalLimit && arithmeticSlots_ + textureSlots_ > totalLimit)
        fail("X5610",
            "too many instruction slots (" + std::to_string(arithmeticSlots_ + textureSlots_) + "); " + where
                + std::to_string(totalLimit));
    if (arithmeticLimit && arithmeticSlots_ > arithmeticLimit)
        fail("X5608",
            "too many arithmetic instruction slots (" + std::to_string(arithmeticSlots_) + "); " + where
                + std::to_string(arithmeticLimit));
    if (textureLimit && textureSlots_ > textureLimit)
        fail("X5609",
            "too many texture instruction slots (" + std::to_string(textureSlots_) + "); " + where
                + std::to_string(textureLimit));
}

// Assembles one statement in stages: prefixes and name, modifiers, version checks, operands, the
// ps 1.x rules, and last the tokens. Operands collect in a local list and reach out_ only at the
// end, because the instruction token comes first and holds their count.
void Assembler::Statement(Cursor& c)
{
    bool coissue = c.Eat('+');
    std::vector<uint32_t> params;
    bool predicated = false;
    uint32_t predToken = 0;
    if (c.Eat('(')) {
        std::vector<uint32_t> p;
        // The predicate is read as an ordinary source, so "(!p0.x)" carries its negation and its
        // swizzle inside the token.
        Source(c, &p);
        if (ParamRegType(p[0]) != RegPredicate)
            c.Fail("a predicate register is expected", "X5006");
        if (!c.Eat(')'))
            c.Fail("')' is expected", "X5006");
        predicated = true;
        predToken = p[0];
    }
    c.Skip();
    // Errors about the instruction as a whole use this column; errors about an operand go through
    // the cursor and point at the place reached.
    const int opCol = c.Col();
    std::string word = c.Word();
    if (word.empty())
        c.Fail("an instruction is expected", "X5001");
    if (!haveVersion_) {
        if (coissue || predicated)
            c.Fail("the shader version must come first", "X5001");
        Version(c, word);
        // Lets an instruction follow the version on the same line, as in "vs_1_1 mov oPos, v0".
        // The recursion goes one level deep, since haveVersion_ is now set.
        if (!c.End())
            Statement(c);
        return;
    }
    // Split off the "_" modifiers.
    std::string lw = Lower(word);
    std::vector<std::string> parts;
    std::string base;
    bool isDcl = lw.rfind("dcl", 0) == 0;
    {
        // Example: "mul_sat_pp" gives the base "mul" and the parts "sat" and "pp". Without an
        // underscore the base is the whole word and no parts are added.
        size_t p = lw.find('_');
        base = lw.substr(0, p);
        while (p != std::string::npos) {
            size_t q = lw.find('_', p + 1);
            parts.push_back(lw.substr(p + 1, q == std::string::npos ? std::string::npos : q - p - 1));
            p = q;
        }
    }
    auto fail = [&](const std::string& text, const char* code = "X5001") -> void {
        throw Error { c.line, opCol, code, text };
    };
    uint32_t op = 0, control = 0, dclToken = 0;
    uint32_t resultMods = 0;
    int shift = 0;
    const OpInfo* info = nullptr;
    if (isDcl) {
        op = OpDcl;
        // dcl_usageN, dcl_2d/cube/volume, or a plain dcl.
        static const char* kUsages[] = { "position", "blendweight", "blendindices", "normal", "psize", "texcoord",
            "tangent", "binormal", "tessfactor", "positiont", "color", "fog", "depth", "sample" };
        // The declaration token keeps the texture type of samplers from bit 27, and the usage in
        // its low bits with the usage index from bit 16.
        dclToken = 0x80000000u;
        for (const std::string& m : parts) {
            if (m == "2d")
                dclToken |= 2u << 27;
            else if (m == "cube")
                dclToken |= 3u << 27;
            else if (m == "volume")
                dclToken |= 4u << 27;
            else if ((m == "pp" || m == "centroid") && vs() && major_ >= 3)
                fail("'_" + m + "' is not valid in a vertex shader declaration", "X5007");
            else if (m == "pp")
                resultMods |= kDstPartial;
            else if (m == "centroid")
                resultMods |= kDstCentroid;
            else {
                bool found = false;
                // The position in kUsages is the number written to the token, so the order of that
                // table must not change. dcl_texcoord3 finds entry 5 and adds 5 | 3 << 16 =
                // 0x30005. Only digits may follow the name.
                for (uint32_t u = 0; u < 14 && !found; ++u) {
                    const size_t n = std::strlen(kUsages[u]);
                    if (m.compare(0, n, kUsages[u]) == 0 && m.find_first_not_of("0123456789", n) == std::string::npos
                        && !(u == 0 && m.compare(0, 9, "positiont") == 0 && n == 8)) {
                        // Every digit counts (dcl_texcoord123 is no texcoord12);
                        // past 15 the value stops growing.
                        uint32_t idx = 0;
                        for (size_t d = n; d < m.size(); ++d)
                            idx = std::min(idx * 10 + uint32_t(m[d] - '0'), 16u);
                        if (idx > 15)
                            fail("usage index out of range", "X5007");
                        dclToken |= u | (idx << 16);
                        found = true;
                    }
                }
                if (!found)
                    fail("unknown declaration '" + word + "'", "X5007");
            }
        }
        info = FindOp(OpDcl);
    } else {
        std::string name = base;
        // Instruction names that themselves contain "_".
        if (base == "break" && !parts.empty() && parts[0] == "pred") {
            // The underscore split has taken "pred" for a modifier. It is put back into the name
            // and removed from the parts, or the modifier loop would refuse it.
            name = "break_pred";
            parts.erase(parts.begin());
        }
        // Spellings that share an opcode. texldp and texldb differ from texld only in the control
        // bits. Because the opcode no longer shows which word was written, the version checks that
        // follow compare the name.
        static const std::map<std::string, std::pair<uint32_t, uint32_t>> kAliases = {
            { "texld", { OpTex, 0 } },
            { "texldp", { OpTex, kTexProject } },
            { "texldb", { OpTex, kTexBias } },
            { "tex", { OpTex, 0 } },
            { "texcrd", { OpTexcoord, 0 } },
            { "texcoord", { OpTexcoord, 0 } },
            { "break", { OpBreak, 0 } },
            { "breakp", { OpBreakp, 0 } },
        };
        auto al = kAliases.find(name);
        if (al != kAliases.end()) {
            op = al->second.first;
            control = al->second.second;
            info = FindOp(op);
        } else {
            info = FindOpByName(name);
            if (!info)
                fail("unknown instruction '" + word + "'");
            op = info->op;
        }
        if (name == "tex" && !(!vs() && major_ == 1 && minor_ < 4))
            fail("'tex' is only valid in ps_1_1 to ps_1_3");
        if (name == "texld" && !vs() && major_ == 1 && minor_ < 4)
            fail("'texld' needs ps_1_4 or later");
        if (name == "texcrd" && !(!vs() && major_ == 1 && minor_ == 4))
            fail("'texcrd' is only valid in ps_1_4");
        if (name == "texcoord" && !(!vs() && major_ == 1 && minor_ < 4))
            fail("'texcoord' is only valid in ps_1_1 to ps_1_3");
        for (size_t k = 0; k < parts.size(); ++k) {
            const std::string& m = parts[k];
            // A modifier given twice, or two scales, is refused.
            const auto scale = [](const std::string& x) {
                return x == "x2" || x == "x4" || x == "x8" || x == "d2" || x == "d4" || x == "d8";
            };
            // Comparing with the earlier parts only finds each pair once. "mul_x2_d2" fails
            // because both are scales, although they are different words.
            for (size_t j = 0; j < k; ++j)
                if (parts[j] == m || (scale(parts[j]) && scale(m)))
                    fail("instruction modifier '_" + m + "' repeats in '" + word + "'");
            static const std::map<std::string, uint32_t> kCmp = { { "gt", CmpGt }, { "eq", CmpEq }, { "ge", CmpGe },
                { "lt", CmpLt }, { "ne", CmpNe }, { "le", CmpLe } };
            if (m == "sat")
                resultMods |= kDstSaturate;
            else if (m == "pp" && vs() && major_ >= 3)
                fail("'_pp' is not valid in " + VersionName());
            else if (m == "pp")
                resultMods |= kDstPartial;
            else if (m == "centroid")
                resultMods |= kDstCentroid;
            else if (m == "x2" || m == "x4" || m == "x8" || m == "d2" || m == "d4" || m == "d8") {
                if (vs() || major_ >= 2)
                    fail("'_" + m + "' is only valid in ps_1_x");
                // The digit gives the power of two, 1 for 2, 2 for 4 and 3 for 8, and dividing
                // makes it negative: _d8 is a shift of -3, which Dest stores as 0xD.
                const int k = m[1] == '2' ? 1 : m[1] == '4' ? 2 : 3;
                shift = m[0] == 'x' ? k : -k;
            } else if (kCmp.count(m)
                && (op == OpIfc || op == OpBreakc || op == OpSetp || op == OpIf || op == OpBreak)) {
                // A comparison turns the plain forms into their comparing ones: "if_gt" becomes
                // OpIfc with the comparison in the control bits. `info` must be looked up again,
                // since the operand counts below are read from it.
                control = kCmp.at(m);
                if (op == OpIf)
                    op = OpIfc;
                if (op == OpBreak)
                    op = OpBreakc;
                info = FindOp(op);
            } else {
                fail("unknown instruction modifier '_" + m + "' in '" + word + "'");
            }
        }
    }
    // Which stage and version may use the instruction.
    {
        // Broader than its name: it also lists mova, sgn, nrm, sincos, pow, crs and abs, since all
        // of these need version 2 or later. The narrower list further down is the one for flow
        // control proper.
        const bool flow = op == OpCall || op == OpCallnz || op == OpLoop || op == OpRet || op == OpEndloop
            || op == OpLabel || op == OpRep || op == OpEndrep || op == OpIf || op == OpIfc || op == OpElse
            || op == OpEndif || op == OpBreak || op == OpBreakc || op == OpBreakp || op == OpSetp || op == OpDefi
            || op == OpDefb || op == OpMova || op == OpSgn || op == OpNrm || op == OpSincos || op == OpPow
            || op == OpCrs || op == OpAbs;
        // Selects by opcode range and takes out those inside it that other versions or vertex
        // shaders use as well. An opcode added within this range needs a look here.
        const bool ps1Only = (op >= OpTexcoord && op <= OpTexdepth && op != OpTexkill && op != OpTex && op != OpExpp
                                 && op != OpLogp && op != OpCnd && op != OpDef)
            || op == OpBem || op == OpPhase || op == OpTexcoord;
        const bool psOnly = op == OpTexkill || op == OpTex || op == OpCnd || op == OpCmp || op == OpDp2add
            || op == OpDsx || op == OpDsy || op == OpTexldd || ps1Only;
        const bool vsOnly
            = op == OpExpp || op == OpLogp || op == OpLit || op == OpDst || op == OpMova || (op == OpFrc && false);
        std::string v = std::string(vs() ? "vs_" : "ps_") + std::to_string(major_) + "_"
            + (major_ == 2 && minor_ == 1 ? "x" : std::to_string(minor_));
        if ((psOnly && vs()) || (vsOnly && !vs() && major_ < 2) || (flow && major_ < 2)
            || (ps1Only && (vs() || major_ >= 2)) || (op == OpTexldl && major_ < 3 && !(vs() && false))
            || (op == OpDcl && !vs() && major_ == 1) || (op == OpCmp && major_ == 1 && minor_ < 2)
            || ((op == OpDsx || op == OpDsy || op == OpTexldd) && major_ == 2 && minor_ == 0)
            || (op == OpBem && minor_ != 4) || (op == OpTexldl && !vs() && major_ < 3))
            fail("instruction '" + word + "' is not supported in " + v);
        if (op == OpM4x4 || op == OpM4x3 || op == OpM3x4 || op == OpM3x3 || op == OpM3x2)
            if (!vs() && major_ == 1)
                fail("instruction '" + word + "' is not supported in " + v);
        // Flow control: none in ps_2_0; loop and aL only from ps_3_0 on the pixel side.
        const bool control = op == OpCall || op == OpCallnz || op == OpLoop || op == OpRet || op == OpEndloop
            || op == OpLabel || op == OpRep || op == OpEndrep || op == OpIf || op == OpIfc || op == OpElse
            || op == OpEndif || op == OpBreak || op == OpBreakc || op == OpBreakp || op == OpDefi || op == OpDefb;
        if (!vs() && major_ == 2 && ((minor_ == 0 && control) || op == OpLoop || op == OpEndloop))
            fail("instruction '" + word + "' is not supported in " + v);
        // Dynamic flow control and predication begin with the 2_x profiles.
        if ((op == OpSetp || op == OpBreakp || op == OpIfc || op == OpBreak || op == OpBreakc) && major_ == 2
            && minor_ == 0)
            fail("instruction '" + word + "' is not supported in " + v);
        // The ps 1.x texture-address instructions by version.
        if (!vs() && major_ == 1) {
            // These end with ps_1_3. Together with the later conditions texm3x2depth is left to
            // ps_1_3 alone, and texdepth and phase to ps_1_4 alone.
            const bool oldAddress = (op >= OpTexbem && op <= OpTexm3x3vspec) || op == OpTexreg2rgb || op == OpTexdp3tex
                || op == OpTexm3x2depth || op == OpTexdp3 || op == OpTexm3x3;
            const bool from12 = op == OpTexreg2rgb || op == OpTexdp3tex || op == OpTexdp3 || op == OpTexm3x3;
            if ((minor_ == 4 && oldAddress) || (minor_ != 4 && (op == OpTexdepth || op == OpPhase))
                || (minor_ < 2 && from12) || (minor_ < 3 && op == OpTexm3x2depth))
                fail("instruction '" + word + "' is not supported in " + v);
        }
    }
    // Parameters.
    std::vector<uint32_t> ps;
    // Every parameter but the first needs a comma before it. The constants of a definition always
    // pass false, because the register comes ahead of them.
    auto comma = [&](bool first) {
        if (!first && !c.Eat(','))
            c.Fail("',' is expected", "X5008");
    };
    if (op == OpDef || op == OpDefi || op == OpDefb) {
        // Reading the register through Dest gives it the full write mask when none is written, and
        // checks its number against the version.
        Dest(c, 0, 0, &ps);
        const uint32_t t = ParamRegType(ps[0]);
        if ((op == OpDef && t != RegConst) || (op == OpDefi && t != RegConstInt) || (op == OpDefb && t != RegConstBool))
            fail("'" + word + "' defines the wrong kind of register", "X5002");
        if (op == OpDefb) {
            comma(false);
            c.Skip();
            std::string w = Lower(c.Word());
            if (w != "true" && w != "false")
                c.Fail("'true' or 'false' is expected", "X5008");
            ps.push_back(w == "true" ? 1u : 0u);
        } else {
            for (int k = 0; k < 4; ++k) {
                comma(false);
                // Kept so that the range error can point at the number: by then Number has moved
                // past it, and the Skip below steps over the blanks in front of it.
                const size_t at = c.i;
                const float f = Number(c);
                if (op == OpDefi) {
                    // Integer constants are 32-bit: a value beyond is refused, not wrapped.
                    if (!(f >= -2147483648.0f && f < 2147483648.0f)) {
                        c.i = at;
                        c.Skip();
                        c.Fail("integer constant out of range", "X5008");
                    }
                    // The cast drops any fraction, so 3.7 is stored as 3. The condition above is
                    // written as a negated range so that a NaN, for which both comparisons are
                    // false, is refused too; converting one would be undefined.
                    ps.push_back(uint32_t(int32_t(f)));
                } else {
                    uint32_t bits;
                    // The stream holds the float's bit pattern, not a converted value: 1.0 is
                    // stored as 0x3F800000.
                    std::memcpy(&bits, &f, 4);
                    ps.push_back(bits);
                }
            }
        }
    } else if (op == OpDcl) {
        Dest(c, resultMods, 0, &ps);
        const uint32_t t = ParamRegType(ps[0]);
        // A sampler declared without a texture type counts as 2D.
        if (t == RegSampler && !(dclToken & (0xFu << 27)))
            dclToken |= 2u << 27;
        if (t != RegSampler && (dclToken & (0xFu << 27)))
            fail("a texture type declares only samplers", "X5007");
        // The declaration token goes in front of the register in the stream, but it can be
        // completed only once the register's type is known, hence the insertion afterwards.
        ps.insert(ps.begin(), dclToken);
    } else {
        int dsts = info->dst;
        // The table's count is replaced where the version changes it: tex has no source up to
        // ps_1_3, one in ps_1_4 and two later, while sincos and sgn take three in version 2 and
        // one in version 3.
        int srcs = info->src;
        switch (op) {
        case OpTex:
            srcs = !vs() && major_ == 1 ? (minor_ == 4 ? 1 : 0) : 2;
            break;
        case OpTexcoord:
            srcs = minor_ == 4 ? 1 : 0;
            break;
        case OpSincos:
            srcs = major_ >= 3 ? 1 : 3;
            break;
        case OpSgn:
            srcs = major_ >= 3 ? 1 : 3;
            break;
        case OpIf:
        case OpCallnz:
            break;
        default:
            break;
        }
        bool first = true;
        // `first` carries over into the source loop, so an instruction without a destination, such
        // as "if b0", expects no comma before its first source.
        for (int k = 0; k < dsts; ++k) {
            comma(first);
            first = false;
            Dest(c, resultMods, shift, &ps);
        }
        // The predicate token stands between the destination and the sources, although it is
        // written in front of the instruction.
        if (predicated)
            ps.push_back(predToken);
        for (int k = 0; k < srcs; ++k) {
            comma(first);
            first = false;
            Source(c, &ps);
        }
    }
    // Catches whatever the operand readers left, such as an operand too many or a second suffix on
    // a source.
    if (!c.End())
        c.Fail("unexpected text at the end of the instruction", "X5008");
    // The operands of the ps 1.x texture-address instructions and bem.
    if (!vs() && major_ == 1 && !ps.empty()) {
        // ps[0] is the destination here, or the register of a definition. Instructions without
        // operands do not come this way.
        const uint32_t dType = ParamRegType(ps[0]), dNum = ParamRegNum(ps[0]);
        const bool address = (op >= OpTexbem && op <= OpTexm3x3vspec) || (op >= OpTexreg2rgb && op <= OpTexm3x3);
        if (address) {
            if (dType != RegTexture || ps.size() < 2 || ParamRegType(ps[1]) != RegTexture)
                fail("'" + word + "' reads and writes texture registers", "X5011");
            // The source must have the lower number: "texbem t1, t0" passes and "texbem t0, t1"
            // does not. Equal numbers are refused as well.
            if (ParamRegNum(ps[1]) >= dNum)
                fail("'" + word + "' must read a texture register below the one it writes", "X5011");
            if (op == OpTexm3x3spec && (ps.size() < 3 || ParamRegType(ps[2]) != RegConst))
                fail("'" + word + "' takes the eye vector from a constant register", "X5011");
        }
        // texm3x2pad rows close with texm3x2tex or texm3x2depth, texm3x3pad pairs with
        // texm3x3, texm3x3tex, texm3x3spec or texm3x3vspec, nothing in between.
        const bool m3x2 = op == OpTexm3x2tex || op == OpTexm3x2depth;
        const bool m3x3 = op == OpTexm3x3 || op == OpTexm3x3tex || op == OpTexm3x3spec || op == OpTexm3x3vspec;
        if (op == OpTexm3x2pad || op == OpTexm3x3pad) {
            // A pad row must be of the same kind as the open ones and must not exceed their
            // number. For the 3x3 forms pads_ goes 0, 1, 2 and then back to 0 at the closing
            // instruction; a third pad finds 2 and is refused.
            if ((pads_ && padOp_ != op) || pads_ == (op == OpTexm3x2pad ? 1 : 2))
                fail("'" + word + "' does not continue the rows before it", "X5012");
            padOp_ = op;
            ++pads_;
            padLine_ = c.line;
        } else if (m3x2 || m3x3) {
            if (pads_ != (m3x2 ? 1 : 2) || padOp_ != (m3x2 ? OpTexm3x2pad : OpTexm3x3pad))
                fail("'" + word + "' must follow " + (m3x2 ? "one texm3x2pad" : "two texm3x3pad") + " rows", "X5012");
            pads_ = 0;
        } else if (pads_ && op != OpDef) {
            fail("'" + word + "' interrupts the texm3x" + (padOp_ == OpTexm3x2pad ? "2" : "3") + "pad rows", "X5012");
        }
        if (op == OpTexdepth && (dType != RegTemp || dNum != 5))
            fail("'" + word + "' writes r5 only", "X5011");
        if (op == OpBem) {
            // The mask sits in bits 16 to 19, and 3 is x and y, the same components as .rg.
            if (((ps[0] >> 16) & 0xF) != 0x3)
                fail("'" + word + "' writes .rg only", "X5011");
            if (sawPhase_)
                fail("'" + word + "' must come before the phase marker", "X5011");
            if (sawBem_)
                fail("a shader may use bem once", "X5011");
            sawBem_ = true;
        }
    }
    // Kept apart from the block above, which needs an operand that phase does not have. The
    // version checks have already limited phase to ps_1_4.
    if (op == OpPhase) {
        if (sawPhase_)
            fail("a shader has one phase marker", "X5011");
        sawPhase_ = true;
    }
    // Opcode in the low 16 bits and control from bit 16. The flags are bit 28 for a predicate and
    // bit 30 for a co-issue.
    uint32_t tok = op | (control << 16);
    if (predicated)
        tok |= 1u << 28;
    if (coissue) {
        if (vs() || major_ != 1)
            fail("coissue '+' is only valid in ps_1_x");
        tok |= 1u << 30;
    }
    // Runs before anything is appended, so the error is thrown at the instruction that goes over
    // the limit.
    CountSlots(op, coissue, c.line, opCol);
    // From version 2 on, bits 24 to 27 give the number of tokens that follow, address and
    // predicate tokens included; "mul r0, r1, r2" stores 3. The cap of 15 keeps the count out of
    // the predicate flag in bit 28. Version 1 leaves these bits at 0.
    if (major_ >= 2)
        tok |= uint32_t(std::min<size_t>(ps.size(), 15)) << 24;
    out_.push_back(tok);
    // The operands must follow their instruction token directly and in the order collected.
    out_.insert(out_.end(), ps.begin(), ps.end());
}

std::vector<uint32_t> Assembler::Run()
{
    for (const Line& l : lines_) {
        // Several statements may share a line when the version comes first.
        Cursor c { l.text, 0, l.number };
        // Skips lines that are empty or hold only blanks, which is also what remains of a line
        // that held a comment.
        if (c.End())
            continue;
        Statement(c);
    }
    if (!haveVersion_)
        throw Error { lines_.empty() ? 1 : lines_.back().number, 1, "X5001", "the shader has no version statement" };
    // Statement sees only the instructions that come after a pad row, so rows still open at the
    // end of the source have to be caught here. The error names the last pad row.
    if (pads_)
        throw Error { padLine_, 1, "X5012",
            std::string(padOp_ == OpTexm3x2pad ? "texm3x2pad" : "texm3x3pad")
                + " rows without their closing instruction" };
    out_.push_back(kEndToken);
    return out_;
}

} // namespace

// Preprocesses the whole source first and assembles afterwards, so a bad directive on the last
// line is reported ahead of a bad instruction on the first. On success `messages` stays empty; on
// an Error the tokens are empty and `messages` holds one line such as "name(3,5): error X5002:
// ...". Other exceptions, such as running out of memory, pass through to the caller.
AssemblyResult Assemble(const std::string& source, const std::string& name, const D3DXMACRO* defines,
    ID3DXInclude* include, const std::optional<std::string>& folder)
{
    AssemblyResult r;
    try {
        std::vector<Line> lines;
        Preprocessor(defines, include, folder).Run(source, &lines);
        // "vs_1_1 mov ..." style: a version followed by text on the same line is split.
        std::vector<Line> split;
        for (Line& l : lines)
            split.push_back(std::move(l));
        Assembler a(std::move(split));
        r.tokens = a.Run();
    } catch (const Error& e) {
        r.tokens.clear();
        r.messages = name + "(" + std::to_string(e.line) + "," + std::to_string(e.col) + "): error " + e.code + ": "
            + e.text + "\n";
    }
    return r;
}

} // namespace platform::d3dx9
