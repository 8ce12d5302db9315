// HLSL goes through glslang's HLSL front end to SPIR-V and back to GLSL with
// SPIRV-Cross. The GLSL is then fitted to the device's conventions: the
// global constants become reads of the c# registers they were declared at,
// stage inputs and outputs are matched by semantic, and the result travels
// as byte code holding the GLSL in a tagged comment.
// glslang's headers hide the HLSL options unless told the library has them.
#define ENABLE_HLSL 1
// spirv.h's table of the instructions that have a result and a result type.
#define SPV_ENABLE_UTILITY_CODE 1

#include "d3dx9/shader/hlsl.h"

#include "d3d9/shader/tokens.h"
#include "d3d9/shader_bridge.h"
#include "kernel/paths.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

namespace platform::d3dx9 {

namespace {

struct Failure {
    std::string text;
    int line = 1;
    int col = 1;
};

bool Digit(char c)
{
    return c >= '0' && c <= '9';
}

bool WordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Past the digits that begin at `i` (`i` itself when there are none).
size_t PastDigits(std::string_view s, size_t i)
{
    while (i < s.size() && Digit(s[i]))
        ++i;
    return i;
}

// Walks the whole words of `text` (runs of WordChar) in order: `visit(word,
// end)` is given each word and the place just past it, and answers where
// the walk goes on (`end`, further on, or npos to stop).
template <class Visit> void ForEachWord(std::string_view text, Visit visit)
{
    for (size_t i = 0; i < text.size();) {
        if (!WordChar(text[i])) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < text.size() && WordChar(text[e]))
            ++e;
        i = visit(text.substr(i, e - i), e);
    }
}

// The name a declaration gives after its type, the type's word ending at
// `end`: at least one blank (as `blank` tells them) and then a word; empty
// when there is none.
template <class Blank> std::string_view NameAfter(std::string_view text, size_t end, Blank blank)
{
    size_t k = end;
    while (k < text.size() && blank(text[k]))
        ++k;
    size_t name = k;
    while (name < text.size() && WordChar(text[name]))
        ++name;
    return k > end ? text.substr(k, name - k) : std::string_view();
}

// Whether `text` holds one of `words` as a whole word.
bool HasWord(std::string_view text, std::initializer_list<std::string_view> words)
{
    bool found = false;
    ForEachWord(text, [&](std::string_view w, size_t end) {
        found = std::find(words.begin(), words.end(), w) != words.end();
        return found ? std::string_view::npos : end;
    });
    return found;
}

// A scalar, vector or matrix type keyword (`float`, `half3`, `int2x4`) or
// one of the object type keywords.
// Whether `w` is a scalar type with a size (`float4`) or of a matrix's
// sizes (`float4x3`), one or the other (`matrix`: a matrix's sizes only).
bool IsSizedScalarType(std::string_view w, bool matrix)
{
    for (std::string_view scalar : { "void", "bool", "int", "uint", "dword", "half", "float", "double", "min16float",
             "min10float", "min16int", "min12int", "min16uint" }) {
        if (w.substr(0, scalar.size()) != scalar)
            continue;
        const std::string_view size = w.substr(scalar.size());
        auto dimension = [](char c) { return c >= '1' && c <= '4'; };
        if (size.size() == 3 && dimension(size[0]) && size[1] == 'x' && dimension(size[2]))
            return true;
        if (!matrix && (size.empty() || (size.size() == 1 && dimension(size[0]))))
            return true;
    }
    return false;
}

bool IsTypeKeyword(std::string_view w)
{
    for (std::string_view whole : { "struct", "vector", "matrix", "string", "texture", "sampler" })
        if (w == whole)
            return true;
    return IsSizedScalarType(w, false);
}

// glslang reports "ERROR: name:LINE: text" and, for a syntax error,
// "name(LINE): error at column COL, ..."; the messages follow the D3DX form.
// The lines may quote the source at any length (an #error line): they are
// read by hand, in one pass each.
// "name(LINE): error at column COL, ...": the last such place on the line.
bool ColumnLine(std::string_view l, std::string* line, std::string* column)
{
    static constexpr std::string_view kMark = "): error at column ";
    for (size_t p = l.rfind(kMark); p != std::string_view::npos; p = p ? l.rfind(kMark, p - 1) : l.npos) {
        size_t b = p;
        while (b > 0 && Digit(l[b - 1]))
            --b;
        const size_t c = p + kMark.size(), e = PastDigits(l, c);
        if (b < p && b > 0 && l[b - 1] == '(' && e > c && e < l.size() && l[e] == ',') {
            *line = std::string(l.substr(b, p - b));
            *column = std::string(l.substr(c, e - c));
            return true;
        }
    }
    return false;
}

// "ERROR: name:LINE: text" or "WARNING: LINE: text"; the name may hold
// colons, the line is the last number that follows one.
bool MessageLine(std::string_view l, std::string* kind, std::string* line, std::string* text)
{
    static constexpr std::string_view kError = "ERROR: ", kWarning = "WARNING: ";
    std::string_view rest;
    if (l.substr(0, kError.size()) == kError) {
        *kind = "error";
        rest = l.substr(kError.size());
    } else if (l.substr(0, kWarning.size()) == kWarning) {
        *kind = "warning";
        rest = l.substr(kWarning.size());
    } else {
        return false;
    }
    auto numberAt = [&](size_t k) {
        const size_t e = PastDigits(rest, k);
        return e > k && rest.substr(e, 2) == ": " ? e : std::string_view::npos;
    };
    size_t at = std::string_view::npos, end = std::string_view::npos;
    for (size_t c = rest.rfind(':'); c != rest.npos && at == rest.npos; c = c ? rest.rfind(':', c - 1) : rest.npos)
        if ((end = numberAt(c + 1)) != rest.npos)
            at = c + 1;
    if (at == std::string_view::npos && (end = numberAt(0)) != std::string_view::npos)
        at = 0;
    if (at == std::string_view::npos)
        return false;
    *line = std::string(rest.substr(at, end - at));
    std::string_view t = rest.substr(end + 2);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.remove_suffix(1);
    *text = std::string(t);
    return true;
}

std::string Messages(const std::string& log, const std::string& name)
{
    struct Entry {
        std::string line, kind, text;
    };
    std::vector<Entry> entries;
    std::map<std::string, std::string> columns;
    std::istringstream in(log);
    std::string l;
    while (std::getline(in, l)) {
        Entry e;
        std::string column;
        if (ColumnLine(l, &e.line, &column))
            columns.emplace(e.line, column);
        else if (MessageLine(l, &e.kind, &e.line, &e.text))
            entries.push_back(std::move(e));
    }
    std::string out;
    for (const Entry& e : entries) {
        auto c = columns.find(e.line);
        out += name + "(" + e.line + "," + (c == columns.end() ? "1" : c->second) + "): " + e.kind + " X3000: " + e.text
            + "\n";
    }
    return out;
}

// "TEXCOORD1" is TEXCOORD and 1. A "_centroid" suffix (any case) asks for
// centroid interpolation; `centroid` (may be null) tells whether it was there.
bool ParseSemantic(const std::string& semantic, std::string* base, int* index, bool* centroid = nullptr)
{
    std::string s = semantic;
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    static const std::string kCentroid = "_CENTROID";
    const bool isCentroid
        = s.size() > kCentroid.size() && s.compare(s.size() - kCentroid.size(), kCentroid.size(), kCentroid) == 0;
    if (isCentroid)
        s.resize(s.size() - kCentroid.size());
    if (centroid)
        *centroid = isCentroid;
    size_t k = s.size();
    while (k > 0 && std::isdigit(static_cast<unsigned char>(s[k - 1])))
        --k;
    *base = s.substr(0, k);
    // An index of more digits than any register has is out of range.
    *index = k == s.size() ? 0 : s.size() - k > 6 ? 1000000 : std::atoi(s.c_str() + k);
    return !base->empty();
}

int Usage(const std::string& base)
{
    static const char* names[] = { "POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE", "TEXCOORD", "TANGENT",
        "BINORMAL", "TESSFACTOR", "POSITIONT", "COLOR", "FOG", "DEPTH", "SAMPLE" };
    for (int i = 0; i < 14; ++i)
        if (base == names[i])
            return i;
    if (base == "SV_POSITION")
        return 0;
    if (base == "SV_TARGET")
        return 10;
    return -1;
}

std::string Widen(const std::string& name, unsigned size)
{
    switch (size) {
    case 1:
        return "vec4(" + name + ", 0.0, 0.0, 1.0)";
    case 2:
        return "vec4(" + name + ", 0.0, 1.0)";
    case 3:
        return "vec4(" + name + ", 1.0)";
    default:
        return name;
    }
}

std::string Narrow(const std::string& v, unsigned size)
{
    switch (size) {
    case 1:
        return v + ".x";
    case 2:
        return v + ".xy";
    case 3:
        return v + ".xyz";
    default:
        return v;
    }
}

// D3D9-era sources carry effect-framework pieces that the HLSL front end
// does not parse and that D3DXCompileShader ignores: texture object
// declarations, `= sampler_state { ... }` initialisers, techniques with
// their passes and the text of strings (annotations, file names with single backslashes). They are
// blanked, keeping every line and column. `float1` values become scalars so
// that their single component can be written (`v.x = ...`).
// A plain `sampler` takes its dimension from the lookups that read it, as
// the Direct3D 9 compiler does: the names handed to texCUBE are cube
// samplers and those handed to tex3D volume samplers (tex2D and the rest
// keep the 2-D default).
std::map<std::string, std::string> PlainSamplerKinds(const std::string& s)
{
    std::map<std::string, std::string> kinds;
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (const auto& [call, kind] :
        { std::pair<const char*, const char*> { "texCUBE", "samplerCUBE" }, { "tex3D", "sampler3D" } }) {
        const std::string name = call;
        for (size_t p = s.find(name); p != std::string::npos; p = s.find(name, p + 1)) {
            if (p > 0 && ident(s[p - 1]))
                continue;
            size_t q = p + name.size();
            // texCUBEbias, texCUBElod, texCUBEproj, texCUBEgrad read the same sampler.
            while (q < s.size() && ident(s[q]))
                ++q;
            while (q < s.size() && std::isspace(static_cast<unsigned char>(s[q])))
                ++q;
            if (q >= s.size() || s[q] != '(')
                continue;
            ++q;
            while (q < s.size() && std::isspace(static_cast<unsigned char>(s[q])))
                ++q;
            size_t e = q;
            while (e < s.size() && ident(s[e]))
                ++e;
            if (e > q)
                kinds.emplace(s.substr(q, e - q), kind);
        }
    }
    return kinds;
}

// The names of texture objects whose methods are called (`T.Sample(S, uv)`,
// the Direct3D 10 style the compiler takes in its compatibility mode): their
// declarations stay, where D3D9-era texture declarations are blanked.
std::set<std::string> SampledTextureObjects(const std::string& s)
{
    std::set<std::string> names;
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t p = s.find(".Sample"); p != std::string::npos; p = s.find(".Sample", p + 1)) {
        size_t b = p;
        while (b > 0 && ident(s[b - 1]))
            --b;
        if (b < p && !std::isdigit(static_cast<unsigned char>(s[b])))
            names.insert(s.substr(b, p - b));
    }
    return names;
}

// The const names a source's casts are read against, and how far the
// operand of one cast is read: a longer operand is left as it is.
constexpr size_t kMaxFoldedConstants = 4096;
constexpr size_t kMaxFoldedOperand = 256;

// Whether `w` names a scalar, vector or matrix type of the language.
bool NumericTypeWord(std::string_view w)
{
    static const char* kBases[] = { "int", "uint", "dword", "bool", "float", "half", "double", "min16float",
        "min10float", "min16int", "min12int", "min16uint" };
    for (const char* base : kBases) {
        const size_t b = std::strlen(base);
        if (w.size() < b || w.compare(0, b, base) != 0)
            continue;
        const std::string_view shape = w.substr(b);
        auto count = [](char c) { return c >= '1' && c <= '4'; };
        if (shape.empty() || (shape.size() == 1 && count(shape[0]))
            || (shape.size() == 3 && count(shape[0]) && shape[1] == 'x' && count(shape[2])))
            return true;
    }
    return false;
}

// Where the operand of a cast starting at `at` ends, when it is read within
// kMaxFoldedOperand characters and names nothing but literals, `constants`
// and types (casts and constructors): 0 otherwise.
size_t ConstantOperandEnd(const std::string& s, size_t at, const std::set<std::string>& constants)
{
    const size_t limit = std::min(s.size(), at + kMaxFoldedOperand);
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto space = [&](size_t k) {
        while (k < limit && (s[k] == ' ' || s[k] == '\t'))
            ++k;
        return k;
    };
    // One bracketed group from `k` (at its opening): where it ends, 0 when
    // it does not within the limit or names something else.
    auto group = [&](size_t k) -> size_t {
        int open = 0;
        for (; k < limit; ++k) {
            const char c = s[k];
            if (c == '(' || c == '[') {
                ++open;
            } else if (c == ')' || c == ']') {
                if (--open == 0)
                    return k + 1;
            } else if (std::strchr(";{}\"#", c)) {
                return 0;
            } else if (ident(c)) {
                size_t e = k;
                while (e < limit && ident(s[e]))
                    ++e;
                const std::string w = s.substr(k, e - k);
                const bool member = k > 0 && s[k - 1] == '.' && !(k > 1 && Digit(s[k - 2]));
                if (!Digit(c) && !member && w != "true" && w != "false" && !NumericTypeWord(w)
                    && !constants.count(w))
                    return 0;
                k = e - 1;
            }
        }
        return 0;
    };
    size_t k = space(at);
    for (;;) { // signs and casts before the operand itself
        while (k < limit && (s[k] == '-' || s[k] == '+' || s[k] == '!' || s[k] == '~'))
            k = space(k + 1);
        size_t b = k < limit && s[k] == '(' ? space(k + 1) : k;
        size_t e = b;
        while (e < limit && ident(s[e]))
            ++e;
        if (b == k || e == b || !NumericTypeWord(std::string_view(s).substr(b, e - b)) || space(e) >= limit
            || s[space(e)] != ')')
            break;
        k = space(space(e) + 1);
    }
    if (k >= limit)
        return 0;
    size_t e = k;
    if (s[k] == '(') {
        e = group(k);
    } else if (ident(s[k])) {
        while (e < limit && ident(s[e]))
            ++e;
        const std::string w = s.substr(k, e - k);
        if (!Digit(s[k]) && w != "true" && w != "false" && !NumericTypeWord(w) && !constants.count(w))
            return 0;
        if (Digit(s[k]) && e < limit && s[e] == '.')
            return 0; // a fraction: a floating-point literal already
    } else {
        return 0;
    }
    // What follows the operand: calls, members and indices.
    while (e && e < limit) {
        const size_t f = space(e);
        if (f < limit && (s[f] == '(' || s[f] == '[')) {
            e = group(f);
        } else if (f + 1 < limit && s[f] == '.' && ident(s[f + 1])) {
            e = f + 1;
            while (e < limit && ident(s[e]))
                ++e;
        } else {
            return e;
        }
    }
    return 0;
}

std::string Prepare(const std::string& src)
{
    std::string s = src;
    const std::map<std::string, std::string> samplerKinds = PlainSamplerKinds(src);
    const std::set<std::string> textureObjects = SampledTextureObjects(src);
    struct Rewrite {
        size_t at, length;
        std::string text;
    };
    std::vector<Rewrite> rewrites; // put in the order of the source at the end
    const size_t n = s.size();
    auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < n; ++k)
            if (s[k] != '\n' && s[k] != '\r')
                s[k] = ' ';
    };
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto lower = [](std::string w) {
        for (char& c : w)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return w;
    };
    // Where the statement at `i` ends: the `;` outside strings, annotations and braces.
    auto statementEnd = [&](size_t i) {
        int angle = 0, brace = 0;
        for (; i < n; ++i) {
            const char c = s[i];
            if (c == '"') {
                for (++i; i < n && s[i] != '"' && s[i] != '\n'; ++i)
                    if (s[i] == '\\')
                        ++i;
            } else if (c == '<') {
                ++angle;
            } else if (c == '>' && angle) {
                --angle;
            } else if (c == '{') {
                ++brace;
            } else if (c == '}') {
                if (brace == 0)
                    return i;
                --brace;
            } else if (c == ';' && angle == 0 && brace == 0) {
                return i + 1;
            }
        }
        return n;
    };
    // The names declared const so far (at most kMaxFoldedConstants).
    std::set<std::string> constants;
    int depth = 0; // braces
    bool lineStart = true;
    char last = ';'; // the last significant character before the current word
    for (size_t i = 0; i < n;) {
        const char c = s[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (lineStart && c == '#') { // preprocessor lines keep their strings (#include "...")
            while (i < n && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n')
                    ++i;
                ++i;
            }
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t e = s.find("*/", i + 2);
            i = e == std::string::npos ? n : e + 2;
            continue;
        }
        if (c == '"') {
            // The text of a string never reaches the code: blank it, escapes and all.
            size_t j = i + 1;
            for (; j < n && s[j] != '"' && s[j] != '\n'; ++j)
                if (s[j] == '\\' && j + 1 < n && s[j + 1] != '\n')
                    ++j;
            if (j >= n || s[j] != '"') {
                // "C:\maps\" ends in a backslash, not an escaped quote.
                const size_t q = s.rfind('"', j - 1);
                if (q > i)
                    j = q;
            }
            blank(i + 1, j);
            i = j < n && s[j] == '"' ? j + 1 : j;
            last = '"';
            continue;
        }
        if (ident(c) && !std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < n && ident(s[j]))
                ++j;
            const std::string w = lower(s.substr(i, j - i));
            const bool statementStart = last == ';' || last == '}' || last == '{';
            if (depth == 0 && statementStart
                && (w == "texture" || w == "texture1d" || w == "texture2d" || w == "texture3d" || w == "texturecube")) {
                // The declared name, after an optional <element type>. A
                // declaration that stays is read no further than its name:
                // the search for its end would read on to the end of the
                // source again for each of many (80,000 of `Texture2D T<;`
                // took 70 s).
                size_t k = j;
                while (k < n && std::isspace(static_cast<unsigned char>(s[k])))
                    ++k;
                if (k < n && s[k] == '<') {
                    while (k < n && !std::strchr(">;{}", s[k]))
                        ++k;
                    if (k < n && s[k] == '>')
                        ++k;
                }
                while (k < n && std::isspace(static_cast<unsigned char>(s[k])))
                    ++k;
                size_t nameEnd = k;
                while (nameEnd < n && ident(s[nameEnd]))
                    ++nameEnd;
                if (w != "texture" && nameEnd > k && textureObjects.count(s.substr(k, nameEnd - k))) {
                    i = j;
                    last = 'a';
                    continue;
                }
                const size_t e = statementEnd(j);
                blank(i, e);
                i = e;
                last = ';';
                continue;
            }
            // Techniques and their passes belong to the effect framework.
            if (depth == 0 && statementStart && (w == "technique" || w == "technique10" || w == "technique11")) {
                size_t open = j;
                int angle = 0;
                for (; open < n && (s[open] != '{' || angle); ++open) {
                    if (s[open] == '"') {
                        for (++open; open < n && s[open] != '"' && s[open] != '\n'; ++open)
                            if (s[open] == '\\')
                                ++open;
                    } else if (s[open] == '<') {
                        ++angle;
                    } else if (s[open] == '>' && angle) {
                        --angle;
                    } else if (s[open] == ';' && !angle) {
                        break;
                    }
                }
                size_t e = open < n && s[open] == '{' ? open + 1 : open;
                for (int b = 1; open < n && s[open] == '{' && e < n && b > 0; ++e)
                    b += s[e] == '{' ? 1 : s[e] == '}' ? -1 : 0;
                blank(i, e);
                i = e;
                last = '}';
                continue;
            }
            // Storage qualifiers leave the declaration's start where it was.
            if (w == "uniform" || w == "shared" || w == "static" || w == "extern" || w == "const") {
                if (w == "const" && last != '(' && last != ',') { // not a parameter: a constant a cast may fold
                    size_t k = j;
                    for (int word = 0; word < 2 && k < n; ++word) {
                        while (k < n && std::isspace(static_cast<unsigned char>(s[k])))
                            ++k;
                        const size_t b = k;
                        while (k < n && ident(s[k]))
                            ++k;
                        if (word == 1 && k > b && constants.size() < kMaxFoldedConstants)
                            constants.insert(s.substr(b, k - b));
                    }
                }
                i = j;
                continue;
            }
            if (w == "sampler_state" && last == '=') {
                // From the `=` through the closing brace.
                size_t eq = i;
                while (eq > 0 && s[eq] != '=')
                    --eq;
                size_t open = s.find('{', j);
                size_t e = open == std::string::npos ? n : open + 1;
                for (int b = 1; e < n && b > 0; ++e)
                    b += s[e] == '{' ? 1 : s[e] == '}' ? -1 : 0;
                blank(eq, e);
                i = e;
                last = ' ';
                continue;
            }
            if (depth == 0 && statementStart && w == "sampler" && s.compare(i, j - i, "sampler") == 0) {
                size_t k = j;
                while (k < n && std::isspace(static_cast<unsigned char>(s[k])))
                    ++k;
                size_t e = k;
                while (e < n && ident(s[e]))
                    ++e;
                const auto kind = samplerKinds.find(s.substr(k, e - k));
                if (kind != samplerKinds.end())
                    rewrites.push_back({ i, 7, kind->second });
            }
            static const char* kOnes[] = { "float1", "half1", "int1", "uint1", "bool1", "double1" };
            for (const char* one : kOnes)
                if (s.compare(i, j - i, one) == 0)
                    s[j - 1] = ' ';
            i = j;
            last = 'a';
            continue;
        }
        if (c == '(') {
            // The front end folds a cast of an integer or bool literal to a
            // floating-point matrix without converting the literal: the
            // matrix holds the literal's bits read as a floating-point
            // number (`(float2x2)0` came out infinite, `(float4x4)1` zero).
            // Written as a floating-point literal it folds as it should.
            size_t k = i + 1;
            while (k < n && (s[k] == ' ' || s[k] == '\t'))
                ++k;
            size_t e = k;
            while (e < n && ident(s[e]))
                ++e;
            const std::string type = s.substr(k, e - k);
            const size_t digits = type.find_first_of("1234");
            const bool matrix = digits != std::string::npos && type.size() == digits + 3 && type[digits + 1] == 'x'
                && std::strchr("1234", type[digits + 2])
                && (type.compare(0, digits, "float") == 0 || type.compare(0, digits, "half") == 0
                    || type.compare(0, digits, "double") == 0 || type.compare(0, digits, "min16float") == 0
                    || type.compare(0, digits, "min10float") == 0);
            while (e < n && (s[e] == ' ' || s[e] == '\t'))
                ++e;
            if (matrix && e < n && s[e] == ')') {
                size_t a = e + 1;
                while (a < n && (s[a] == ' ' || s[a] == '\t' || s[a] == '-' || s[a] == '+'))
                    ++a; // a sign stays as it is
                size_t b = a;
                while (b < n && ident(s[b]))
                    ++b;
                const std::string literal = s.substr(a, b - a);
                const bool fraction = b < n && (s[b] == '.' || ((s[b] == '+' || s[b] == '-') && b > a
                    && (s[b - 1] == 'e' || s[b - 1] == 'E') && literal.find_first_of("xX") == std::string::npos));
                std::string value;
                if (literal == "true" || literal == "false") {
                    value = literal == "true" ? "1.0" : "0.0";
                } else if (!literal.empty() && std::isdigit(static_cast<unsigned char>(literal[0])) && !fraction) {
                    std::string digitsOnly = literal;
                    while (!digitsOnly.empty() && std::strchr("uUlL", digitsOnly.back()))
                        digitsOnly.pop_back();
                    errno = 0;
                    char* end = nullptr;
                    const unsigned long long v = std::strtoull(digitsOnly.c_str(), &end, 0);
                    if (!digitsOnly.empty() && end && *end == '\0' && errno == 0)
                        value = std::to_string(v) + ".0";
                }
                if (!value.empty()) {
                    rewrites.push_back({ a, b - a, value });
                } else if (const size_t end = ConstantOperandEnd(s, e + 1, constants); end) {
                    // Any other operand made only of constants folds the
                    // same way: added to 0.0 it is a floating-point
                    // constant of its own shape first.
                    rewrites.push_back({ e + 1, 0, "(" });
                    rewrites.push_back({ end, 0, " + 0.0)" });
                }
            }
        }
        if (c == '{')
            ++depth;
        else if (c == '}' && depth > 0)
            --depth;
        last = c;
        ++i;
    }
    // Only these lines' columns move. The text is put together once: a
    // replacement in place moves the rest of the source each time (340,000
    // casts in 4 MB took 15 s).
    if (rewrites.empty())
        return s;
    // A cast's operand closes after the rewrites inside it were listed.
    std::stable_sort(rewrites.begin(), rewrites.end(), [](const Rewrite& x, const Rewrite& y) { return x.at < y.at; });
    std::string out;
    size_t from = 0;
    for (const Rewrite& r : rewrites) {
        out.append(s, from, r.at - from);
        out += r.text;
        from = r.at + r.length;
    }
    out.append(s, from, std::string::npos);
    return out;
}

// The line and column of the first whole-word `word` after a colon (a
// semantic), for messages about semantics; 1,1 when it is not found.
std::pair<int, int> LocateSemantic(const std::string& src, const std::string& word)
{
    std::string lowerSrc = src, w = word;
    for (char& c : lowerSrc)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : w)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (size_t p = lowerSrc.find(w); p != std::string::npos; p = lowerSrc.find(w, p + 1)) {
        const size_t end = p + w.size();
        if (end < lowerSrc.size() && (std::isalnum(static_cast<unsigned char>(lowerSrc[end])) || lowerSrc[end] == '_'))
            continue;
        size_t q = p;
        while (q > 0 && (lowerSrc[q - 1] == ' ' || lowerSrc[q - 1] == '\t'))
            --q;
        if (q == 0 || lowerSrc[q - 1] != ':')
            continue;
        const int line = 1 + int(std::count(src.begin(), src.begin() + long(p), '\n'));
        const size_t bol = src.rfind('\n', p);
        return { line, int(p - (bol == std::string::npos ? 0 : bol + 1)) + 1 };
    }
    return { 1, 1 };
}

class Cross {
public:
    explicit Cross(const std::vector<uint32_t>& spv)
    {
        spvc_context_create(&ctx_);
        spvc_parsed_ir ir;
        if (spvc_context_parse_spirv(ctx_, spv.data(), spv.size(), &ir) != SPVC_SUCCESS
            || spvc_context_create_compiler(ctx_, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp_)
                != SPVC_SUCCESS)
            throw Failure { std::string("SPIR-V translation failed: ") + spvc_context_get_last_error_string(ctx_) };
    }
    ~Cross() { spvc_context_destroy(ctx_); }
    spvc_compiler comp_ = nullptr;
    spvc_context ctx_ = nullptr;
};

// The float registers of a stage: the uniform array's name and its length.
struct Registers {
    std::string name; // "aerolume_vc" or "aerolume_pc"
    unsigned count; // 256 or 224
    std::set<std::string> bools; // names the source declares bool (the front end makes them uint)
    // The structures' members as the source names them, by structure and place: the translation makes
    // them GLSL names (and names that then meet, or that GLSL keeps, other names) as it writes them.
    std::map<std::pair<spvc_type_id, unsigned>, std::string> sourceNames;
    // How the GLSL reads the constants (ConstantReads), once it is written.
    const std::map<std::string, std::vector<std::string>>* reads = nullptr;
};

// How `glsl` reads the members of the constant blocks `aerolume_g#`: by
// member (`aerolume_g0.Lights`), the numbers and members that follow it at
// each read (`[2].x`); a read that indexes by anything but a number leaves
// the single entry "?" instead, as does a block read whole (by its own name).
// Each bracket is read up to the next bracket, so the text is read once.
std::map<std::string, std::vector<std::string>> ConstantReads(const std::string& glsl)
{
    static constexpr std::string_view kBlock = "aerolume_g";
    const std::vector<std::string> computed { "?" };
    std::map<std::string, std::vector<std::string>> reads;
    for (size_t p = glsl.find(kBlock); p != std::string::npos; p = glsl.find(kBlock, p + 1)) {
        if (p > 0 && WordChar(glsl[p - 1]))
            continue;
        size_t k = p + kBlock.size();
        while (k < glsl.size() && Digit(glsl[k]))
            ++k;
        if (k == p + kBlock.size() || (k < glsl.size() && WordChar(glsl[k])))
            continue;
        if (k >= glsl.size() || glsl[k] != '.' || k + 1 >= glsl.size() || !WordChar(glsl[k + 1])) {
            // Its declaration (`uniform _Global aerolume_g0;`) reads nothing.
            if (k < glsl.size() && glsl[k] == ';' && p > 1 && glsl[p - 1] == ' ' && WordChar(glsl[p - 2])
                && glsl.rfind("return ", p - 1) != p - 7)
                continue;
            reads[glsl.substr(p, k - p)] = computed;
            continue;
        }
        for (++k; k < glsl.size() && WordChar(glsl[k]);)
            ++k;
        std::vector<std::string>& at = reads[glsl.substr(p, k - p)];
        if (at == computed)
            continue;
        std::string chain;
        for (;;) {
            if (k < glsl.size() && glsl[k] == '[') {
                size_t close = k + 1;
                while (close < glsl.size() && glsl[close] != ']' && glsl[close] != '[')
                    ++close;
                const std::string_view inside = std::string_view(glsl).substr(k + 1, close - k - 1);
                if (close >= glsl.size() || glsl[close] != ']' || inside.empty()
                    || inside.find_first_not_of("0123456789u") != std::string_view::npos) {
                    chain = "?";
                    break;
                }
                chain.append(glsl, k, close + 1 - k);
                k = close + 1;
            } else if (k + 1 < glsl.size() && glsl[k] == '.' && WordChar(glsl[k + 1])) {
                const size_t from = k++;
                while (k < glsl.size() && WordChar(glsl[k]))
                    ++k;
                chain.append(glsl, from, k - from);
            } else {
                break;
            }
        }
        if (chain == "?")
            at = computed;
        else
            at.push_back(std::move(chain));
    }
    return reads;
}

// Whether the GLSL reads the constant array `lhs` (`aerolume_g0.Lights`,
// `aerolume_g0.Parts[2].Weights`) at an index it computes, or reads it (or
// what holds it) whole; unknown reads count as such.
bool ReadAtComputedIndex(const Registers& regs, const std::string& lhs)
{
    if (!regs.reads)
        return true;
    const size_t dot = lhs.find('.');
    const std::string top = lhs.substr(0, lhs.find_first_of("[.", dot + 1));
    const std::string rest = lhs.substr(top.size());
    if (const auto block = regs.reads->find(lhs.substr(0, dot));
        block != regs.reads->end() && !block->second.empty())
        return true;
    const auto found = regs.reads->find(top);
    if (found == regs.reads->end())
        return false;
    for (const std::string& chain : found->second) {
        if (chain == "?")
            return true;
        if (chain.starts_with(rest + "["))
            continue;
        if (rest.starts_with(chain)
            && (rest.size() == chain.size() || rest[chain.size()] == '[' || rest[chain.size()] == '.'))
            return true;
    }
    return false;
}

// The assignments that fill a constant (a member of the global block at
// byte offset `offset`, HLSL packing: one c# register per 16 bytes) from the
// float registers: scalars, vectors, matrices, one-dimensional arrays of
// them and structs of all these.

// The index of the loops that fill a constant array's copy.
constexpr std::string_view kFillIndex = "aerolume_e";

// Where those loops start: a uniform the program never sets, so zero (GLSL
// gives every uniform zero at link). The driver's compiler cannot count such
// a loop's passes and keeps it a loop: unrolled, two arrays of 32 registers
// each read once at a computed index kept the first draw busy for 36 s
// (kept: 0.1 s).
constexpr std::string_view kFillStart = "aerolume_zero";

// `step`, when not empty, is added to every register the member reads
// (the fill of an array's elements in a loop).
std::string FillMember(spvc_compiler comp, spvc_type_id typeId, spvc_type_id parent, unsigned index,
    const std::string& lhs, unsigned offset, const Registers& regs, int depth, const std::string& step = {});

std::string FillConstants(spvc_compiler comp, spvc_type_id structId, const std::string& lhs, unsigned base,
    const Registers& regs, int depth = 0)
{
    if (depth > 8)
        throw Failure { "constant '" + lhs + "': structures nest too deeply" };
    spvc_type t = spvc_compiler_get_type_handle(comp, structId);
    std::string fill;
    for (unsigned k = 0; k < spvc_type_get_num_member_types(t); ++k) {
        unsigned off = 0;
        spvc_compiler_type_struct_member_offset(comp, t, k, &off);
        const std::string member = spvc_compiler_get_member_name(comp, structId, k);
        fill += FillMember(
            comp, spvc_type_get_member_type(t, k), structId, k, lhs + "." + member, base + off, regs, depth);
    }
    return fill;
}

std::string FillMember(spvc_compiler comp, spvc_type_id typeId, spvc_type_id parent, unsigned index,
    const std::string& lhs, unsigned offset, const Registers& regs, int depth, const std::string& step)
{
    spvc_type mt = spvc_compiler_get_type_handle(comp, typeId);
    const std::string name = lhs.substr(lhs.find('.') + 1);
    const unsigned dims = spvc_type_get_num_array_dimensions(mt);
    if (dims > 1)
        throw Failure { "constant '" + name + "': only one-dimensional arrays are supported" };
    if (dims == 1) {
        if (!spvc_type_array_dimension_is_literal(mt, 0))
            throw Failure { "constant '" + name + "': the array length must be a literal" };
        const unsigned length = spvc_type_get_array_dimension(mt, 0);
        unsigned stride = 16;
        spvc_compiler_type_struct_member_array_stride(
            comp, spvc_compiler_get_type_handle(comp, parent), index, &stride);
        const spvc_type_id element = spvc_type_get_base_type_id(mt);
        spvc_type et = spvc_compiler_get_type_handle(comp, element);
        if (spvc_type_get_num_array_dimensions(et) != 0)
            throw Failure { "constant '" + name + "': only one-dimensional arrays are supported" };
        if (spvc_type_get_basetype(et) != SPVC_BASETYPE_STRUCT && stride % 16 == 0 && length > 1) {
            // Scalars, vectors and matrices fill in a loop, each element
            // from its own registers: the driver's compiler takes a line a
            // register as that many writes into the array, and an array of
            // 220 registers read at a computed index kept the first draw
            // busy for 7 s (a loop: 0.25 s). Each element is first checked
            // to lie within the registers, the first beyond named. An array
            // the shader reads only at numbers fills a line an element: the
            // driver's compiler then reads those registers as they are, where
            // a loop's copy kept the first draw busy for 7 s over 200 reads
            // of an array of 200 registers (line by line: 1.5 s, as many
            // reads of separate constants: 2 s).
            std::string lines;
            for (unsigned e = 0; e < length; ++e)
                lines += FillMember(comp, element, parent, index, lhs + "[" + std::to_string(e) + "]",
                    offset + e * stride, regs, depth);
            if (!ReadAtComputedIndex(regs, lhs))
                return lines;
            const std::string e(kFillIndex);
            return "    for (int " + e + " = " + std::string(kFillStart) + "; " + e + " < " + std::to_string(length) + "; ++" + e + ")\n"
                + FillMember(comp, element, parent, index, lhs + "[" + e + "]", offset, regs, depth,
                    stride == 16 ? e : std::to_string(stride / 16) + " * " + e);
        }
        // Elements that hold nothing (empty structures) fill nothing, however
        // many there are; the others reach the last register soon enough.
        std::string fill;
        for (unsigned e = 0; e < length; ++e) {
            const std::string one = FillMember(
                comp, element, parent, index, lhs + "[" + std::to_string(e) + "]", offset + e * stride, regs, depth);
            if (one.empty())
                break;
            fill += one;
        }
        return fill;
    }
    if (spvc_type_get_basetype(mt) == SPVC_BASETYPE_STRUCT)
        return FillConstants(comp, typeId, lhs, offset, regs, depth + 1);
    // int, uint and bool constants live in the float registers as the
    // numbers the application set (bool: 0 is false); the front end keeps
    // a bool of a constant block as a uint, so the source tells them apart.
    const spvc_basetype kind = spvc_type_get_basetype(mt);
    const bool isFloat = kind == SPVC_BASETYPE_FP32;
    if (!isFloat && kind != SPVC_BASETYPE_INT32 && kind != SPVC_BASETYPE_UINT32 && kind != SPVC_BASETYPE_BOOLEAN)
        throw Failure { "constant '" + name + "': only float, int and bool constants are supported" };
    const unsigned reg = offset / 16, comp0 = (offset % 16) / 4;
    const unsigned size = spvc_type_get_vector_size(mt), cols = spvc_type_get_columns(mt);
    if (!isFloat && cols > 1)
        throw Failure { "constant '" + name + "': int and bool matrices are not supported" };
    if (reg + (cols > 1 ? size : 1u) > regs.count)
        throw Failure { "constant '" + name + "' lies beyond the last constant register" };
    const std::string dst = "    " + lhs + " = ";
    auto R = [&](unsigned k2) {
        return regs.name + "[" + std::to_string(reg + k2) + (step.empty() ? "" : " + " + step) + "]";
    };
    if (cols > 1) {
        // Registers hold the matrix's columns (HLSL's default packing),
        // which arrive here as rows.
        std::string m = "transpose(mat" + std::to_string(std::max(cols, size)) + "(";
        const unsigned sq = std::max(cols, size);
        for (unsigned c = 0; c < sq; ++c)
            m += (c ? ", " : "") + (c < size ? Narrow(R(c), sq) : "vec" + std::to_string(sq) + "(0.0)");
        m += "))";
        if (sq != size || sq != cols)
            m = "mat" + std::to_string(cols) + "x" + std::to_string(size) + "(" + m + ")";
        return dst + m + ";\n";
    }
    const char* sw = "xyzw";
    const std::string value = comp0 == 0 ? Narrow(R(0), size) : R(0) + "." + std::string(sw + comp0, size);
    if (isFloat)
        return dst + value + ";\n";
    const std::string n = size > 1 ? std::to_string(size) : "";
    if (kind == SPVC_BASETYPE_INT32)
        return dst + (size > 1 ? "ivec" + n : "int") + "(" + value + ");\n";
    const std::string zero = size > 1 ? "vec" + n + "(0.0)" : "0.0";
    const std::string truth = size > 1 ? "notEqual(" + value + ", " + zero + ")" : "(" + value + " != 0.0)";
    if (kind == SPVC_BASETYPE_BOOLEAN)
        return dst + truth + ";\n";
    const std::string uvec = size > 1 ? "uvec" + n : "uint";
    const auto source = regs.sourceNames.find({ parent, index });
    std::string member = source != regs.sourceNames.end() ? source->second : lhs.substr(lhs.rfind('.') + 1);
    member = member.substr(0, member.find('['));
    if (regs.bools.count(member))
        return dst + uvec + "(" + truth + ");\n";
    return dst + uvec + "(max(" + value + ", " + zero + "));\n";
}

// Reads an #include file: true with its text, false when it cannot be had.
using Fetch = std::function<bool(D3DXINCLUDE_TYPE, const std::string&, std::string*)>;

class Includer final : public glslang::TShader::Includer {
public:
    explicit Includer(const Fetch& fetch)
        : fetch_(fetch)
    {
    }
    IncludeResult* includeSystem(const char* header, const char*, size_t depth) override
    {
        return Open(D3DXINC_SYSTEM, header, depth);
    }
    IncludeResult* includeLocal(const char* header, const char*, size_t depth) override
    {
        return Open(D3DXINC_LOCAL, header, depth);
    }
    void releaseInclude(IncludeResult* r) override
    {
        if (!r)
            return;
        delete static_cast<std::string*>(r->userData);
        delete r;
    }

private:
    IncludeResult* Open(D3DXINCLUDE_TYPE type, const char* header, size_t depth)
    {
        if (depth > 16)
            return nullptr;
        auto* text = new std::string;
        if (!fetch_(type, header, text)) {
            delete text;
            return nullptr;
        }
        return new IncludeResult(header, text->data(), text->size(), text);
    }

    const Fetch& fetch_;
};

// #include through the application's handler. Without one there is nothing
// to include: the source came from memory, and no file is opened for it.
bool ServeInclude(ID3DXInclude* include, D3DXINCLUDE_TYPE type, const std::string& header, std::string* text)
{
    if (!include)
        return false;
    LPCVOID data = nullptr;
    UINT bytes = 0;
    if (FAILED(include->Open(type, header.c_str(), nullptr, &data, &bytes)) || (!data && bytes))
        return false;
    text->assign(static_cast<const char*>(data), bytes);
    include->Close(data);
    return true;
}

// What the HLSL front end gives back: its messages, or the SPIR-V and the
// optimised SPIR-V (whose live inputs tell which inputs the program reads).
struct FrontEnd {
    bool ok = false;
    std::string log;
    std::vector<uint32_t> spv, optimized;
};

// The line of the source (or of the #included file) that line `line` of
// the preprocessor's output comes from: the output keeps the lines and
// marks each change of file with #line.
int SourceLine(const std::string& expanded, int line)
{
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // "#line N ..." (spaces around the '#' and before N): N, when it has
    // fewer than nine digits.
    auto directive = [&](std::string_view l) -> std::optional<int> {
        size_t k = 0;
        while (k < l.size() && space(l[k]))
            ++k;
        if (k >= l.size() || l[k] != '#')
            return std::nullopt;
        for (++k; k < l.size() && space(l[k]);)
            ++k;
        if (l.substr(k, 4) != "line")
            return std::nullopt;
        const size_t afterWord = k + 4;
        for (k = afterWord; k < l.size() && space(l[k]);)
            ++k;
        const size_t e = PastDigits(l, k);
        if (k == afterWord || e == k || e - k >= 9)
            return std::nullopt;
        return std::stoi(std::string(l.substr(k, e - k)));
    };
    std::istringstream in(expanded);
    std::string l;
    int source = 1;
    for (int k = 1; k < line && std::getline(in, l); ++k) {
        if (const std::optional<int> n = directive(l))
            source = *n;
        else
            ++source;
    }
    return source;
}

// The names a source declares bool (`bool b`, `bool3 v`).
std::set<std::string> BoolNames(const std::string& s)
{
    std::set<std::string> names;
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    ForEachWord(s, [&](std::string_view w, size_t end) {
        if (w != "bool" && !(w.size() == 5 && w.substr(0, 4) == "bool" && w[4] >= '1' && w[4] <= '4'))
            return end;
        const std::string_view name = NameAfter(s, end, space);
        if (name.empty())
            return end;
        names.emplace(name);
        return size_t(name.data() + name.size() - s.data());
    });
    return names;
}

// The declaration of `variable` in the GLSL becomes a plain global's: the
// `uniform` of a constant block (`uniform T name;`), or the layout,
// interpolation and direction of a stage variable
// (`layout(location = 2) flat in T name;`). The GLSL may hold names of any
// length, from the source: it is read by hand, in one pass.
void Unqualify(std::string* glsl, const std::string& variable, bool stage)
{
    std::string& g = *glsl;
    const std::string tail = " " + variable + ";";
    auto before = [&](size_t at, std::string_view word) {
        return at >= word.size() && std::string_view(g).substr(at - word.size(), word.size()) == word;
    };
    for (size_t p = g.find(tail); p != std::string::npos; p = g.find(tail, p + 1)) {
        size_t type = p;
        while (type > 0 && WordChar(g[type - 1]))
            --type;
        if (type == p)
            continue;
        size_t from = type;
        if (!stage) {
            if (!before(from, "uniform ") || (from > 8 && WordChar(g[from - 9])))
                continue;
            from -= 8;
        } else {
            if (before(from, "in "))
                from -= 3;
            else if (before(from, "out "))
                from -= 4;
            else
                continue;
            for (bool more = true; more;) {
                more = false;
                for (std::string_view q : { "flat ", "centroid ", "noperspective ", "sample " })
                    if (before(from, q)) {
                        from -= q.size();
                        more = true;
                        break;
                    }
            }
            // `layout(location = N) `
            if (before(from, ") ")) {
                size_t d = from - 2;
                const size_t digitsEnd = d;
                while (d > 0 && Digit(g[d - 1]))
                    --d;
                if (d < digitsEnd && before(d, "layout(location = "))
                    from = d - std::string_view("layout(location = ").size();
            }
        }
        g.erase(from, type - from);
        p = from;
    }
}

// The shape of a value of the GLSL, as far as its matrix arithmetic needs
// it: a scalar, a vector of `rows` components, a matrix of `columns` and
// `rows`, or not known (a structure, a sampler, a name declared with
// different shapes); `arrays` counts the indices that still lead to it.
struct Shape {
    enum Kind : uint8_t { Unknown, Scalar, Vector, Matrix } kind = Unknown;
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint8_t arrays = 0;
};

// The shape of a GLSL type's name (`float`, `ivec3`, `mat4`, `mat3x4`).
Shape ShapeOfType(std::string_view t)
{
    auto size = [](char c) { return c >= '2' && c <= '4' ? uint8_t(c - '0') : uint8_t(0); };
    if (t == "float" || t == "int" || t == "uint" || t == "bool" || t == "double")
        return { Shape::Scalar, 1, 1 };
    for (const std::string_view v : { "vec", "ivec", "uvec", "bvec", "dvec" })
        if (t.size() == v.size() + 1 && t.starts_with(v) && size(t.back()))
            return { Shape::Vector, 1, size(t.back()) };
    for (const std::string_view m : { "mat", "dmat" }) {
        if (!t.starts_with(m))
            continue;
        const std::string_view d = t.substr(m.size());
        if (d.size() == 1 && size(d[0]))
            return { Shape::Matrix, size(d[0]), size(d[0]) };
        // GLSL's `matCxR` has C columns of R rows.
        if (d.size() == 3 && size(d[0]) && d[1] == 'x' && size(d[2]))
            return { Shape::Matrix, size(d[0]), size(d[2]) };
    }
    return {};
}

// `l` without the blanks that begin and end it.
std::string_view Trim(std::string_view l)
{
    const size_t b = l.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string_view() : l.substr(b, l.find_last_not_of(" \t") - b + 1);
}

constexpr uint64_t kCountCap = uint64_t(1) << 62;

// A structure of the GLSL as SPIRV-Cross writes it, by its members: their
// components, the registers they take (a vector or number one for each
// element, a matrix one for each column), and whether one of them is an
// array (or a structure that holds one).
struct GlslStructure {
    uint64_t components = 0;
    uint64_t registers = 0;
    bool holdsArray = false;
};

// Each declaration `type name`, `type name[4][8]` in the line `l` of the
// GLSL (a statement, a structure's member, a function's parameters) whose
// type is a number, vector or matrix, or one of `structures`; constants are
// left out. `f(type, name, components, elements, array)` is told the
// components of one element, how many elements (every dimension's length
// multiplied) and whether the name is an array.
template <class F>
void ForEachDeclaration(std::string_view l, const std::map<std::string_view, GlslStructure>& structures, F f)
{
    if (l.starts_with("const ") || l.starts_with("uniform ") || l.starts_with("layout") || l.starts_with("in ")
        || l.starts_with("out "))
        return;
    auto typeComponents = [&](std::string_view t) -> uint64_t {
        if (const Shape shape = ShapeOfType(t); shape.kind != Shape::Unknown)
            return uint64_t(shape.columns) * shape.rows;
        const auto s = structures.find(t);
        return s == structures.end() ? 0 : s->second.components;
    };
    for (size_t i = 0; i < l.size();) {
        if (!WordChar(l[i]) || (i > 0 && (WordChar(l[i - 1]) || l[i - 1] == '.'))) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < l.size() && WordChar(l[e]))
            ++e;
        const uint64_t per = typeComponents(l.substr(i, e - i));
        if (!per || e >= l.size() || l[e] != ' ' || e + 1 >= l.size() || !WordChar(l[e + 1]) || Digit(l[e + 1])) {
            i = e;
            continue;
        }
        size_t n = e + 1;
        while (n < l.size() && WordChar(l[n]))
            ++n;
        const std::string_view name = l.substr(e + 1, n - e - 1);
        uint64_t elements = 1;
        const bool array = n < l.size() && l[n] == '[';
        while (n < l.size() && l[n] == '[') {
            size_t close = n + 1;
            uint64_t count = 0;
            while (close < l.size() && Digit(l[close]))
                count = std::min(count * 10 + uint64_t(l[close++] - '0'), kCountCap);
            while (close < l.size() && l[close] != ']')
                ++close;
            count = std::max<uint64_t>(count, 1);
            elements = elements > kCountCap / count ? kCountCap : elements * count;
            n = close + 1;
        }
        f(l.substr(i, e - i), name, per, elements, array);
        i = n;
    }
}

// What the GLSL that SPIRV-Cross writes declares: the names of an integer
// type, and the shape of every name declared with one (variables,
// parameters, structure members and functions by what they return). A
// name declared with different shapes takes the largest matrix among them,
// or is not known.
struct GlslNames {
    std::set<std::string_view> integers;
    std::map<std::string_view, Shape> shapes;
    bool matrices = false; // whether any name is a matrix
    // The kinds of the samplers it declares (SampleOperations): 3 a cube,
    // 4 a volume; a name declared of both kinds the dearer.
    std::map<std::string_view, int> samplers;
    // Its structures, by name.
    std::map<std::string_view, GlslStructure> structures;
    // The registers of the arrays it declares (and of the structures that
    // hold one), which a line naming one whole copies whole: at the file's
    // level, as structures' members, and each function's own (its
    // parameters and locals) by where the function's header begins in
    // `text`, the GLSL these names were read from. Each name's registers
    // come whole first, then those of what each further index leaves while
    // that still is an array or a structure: `t[1]` of `vec4 t[4][32]` or
    // of `S t[4]` is copied whole as an array is.
    std::string_view text;
    std::map<std::string_view, std::vector<uint64_t>> globalArrays, memberArrays;
    std::map<size_t, std::map<std::string_view, std::vector<uint64_t>>> functionArrays;
    // The names indexed somewhere at a computed place (the name right
    // before the index, `a` of `s.a[i]`, `t` of `t[1][i]`), in any function,
    // and the arrays copied whole to or from one of them or given to a
    // function's array parameters with one (SharedArrays).
    std::set<std::string_view> computedArrays;
};

// The registers one element of `type` takes (a vector or number one, a
// matrix one for each column, a structure its members'), and whether it is
// (or holds) an array when `array`.
std::pair<uint64_t, bool> ElementRegisters(
    std::string_view type, bool array, const std::map<std::string_view, GlslStructure>& structures)
{
    if (const Shape shape = ShapeOfType(type); shape.kind != Shape::Unknown)
        return { shape.kind == Shape::Matrix ? shape.columns : 1, array };
    const auto s = structures.find(type);
    if (s == structures.end())
        return { 1, array };
    return { std::max<uint64_t>(s->second.registers, 1), array || s->second.holdsArray };
}

// The structures of the GLSL and the arrays each part of it declares
// (GlslNames), read line by line as SPIRV-Cross writes it: a structure's
// name and a function's header on the line before its opening brace, at
// the file's level.
void ArraysOf(std::string_view glsl, GlslNames* names)
{
    names->text = glsl;
    int depth = 0;
    std::string_view structure; // the structure whose members are being read
    std::string_view previous;
    size_t previousAt = 0;
    std::map<std::string_view, std::vector<uint64_t>>* function = nullptr;
    // `line` is where the declarations are read, their dimensions after
    // each name.
    auto record = [&](std::map<std::string_view, std::vector<uint64_t>>* into, std::string_view line) {
        return [&, into, line](std::string_view type, std::string_view name, uint64_t, uint64_t, bool array) {
            const auto [per, holds] = ElementRegisters(type, array, names->structures);
            if (!holds || name.starts_with("aerolume_"))
                return;
            std::vector<uint64_t> dimensions;
            for (size_t n = size_t(name.data() + name.size() - line.data()); n < line.size() && line[n] == '[';) {
                uint64_t count = 0;
                for (++n; n < line.size() && Digit(line[n]); ++n)
                    count = std::min(count * 10 + uint64_t(line[n] - '0'), kCountCap);
                while (n < line.size() && line[n] != ']')
                    ++n;
                ++n;
                dimensions.push_back(std::max<uint64_t>(count, 1));
            }
            // From the innermost element out: a structure is copied whole
            // (an array's elements are in memory with it), a number, vector
            // or matrix is no whole copy.
            std::vector<uint64_t> registers(dimensions.size() + 1, per);
            for (size_t k = dimensions.size(); k-- > 0;)
                registers[k] = registers[k + 1] > kCountCap / dimensions[k] ? kCountCap : registers[k + 1] * dimensions[k];
            if (!names->structures.count(type))
                registers.pop_back();
            std::vector<uint64_t>& r = (*into)[name];
            if (r.size() < registers.size())
                r.resize(registers.size(), 0);
            for (size_t k = 0; k < registers.size(); ++k)
                r[k] = std::max(r[k], registers[k]);
        };
    };
    for (size_t at = 0; at < glsl.size();) {
        size_t end = glsl.find('\n', at);
        if (end == std::string_view::npos)
            end = glsl.size();
        const size_t lineAt = at;
        const std::string_view l = Trim(glsl.substr(at, end - at));
        at = end + 1;
        if (depth == 0 && l != "{")
            structure = {};
        if (depth == 0 && l.starts_with("struct ")) {
            structure = l.substr(7);
        } else if (depth == 1 && !structure.empty() && !l.empty() && l.back() == ';' && l[0] != '}') {
            GlslStructure& s = names->structures[structure];
            ForEachDeclaration(l, names->structures,
                [&](std::string_view type, std::string_view, uint64_t per, uint64_t elements, bool array) {
                    const auto [registers, holds] = ElementRegisters(type, array, names->structures);
                    s.components = std::min(s.components + (elements > kCountCap / per ? kCountCap : per * elements), kCountCap);
                    s.registers = std::min(s.registers + (elements > kCountCap / registers ? kCountCap : registers * elements), kCountCap);
                    s.holdsArray = s.holdsArray || holds;
                });
            ForEachDeclaration(l, names->structures, record(&names->memberArrays, l));
        } else if (depth == 0 && l != "{" && (l.empty() || l[0] != '}')) {
            // A constant array copied whole (SPIRV-Cross names one that is
            // also read at a computed place) is copied as any other.
            const std::string_view declared = l.starts_with("const ") ? l.substr(6) : l;
            ForEachDeclaration(declared, names->structures, record(&names->globalArrays, declared));
        }
        if (l == "{") {
            if (depth++ == 0) {
                if (!structure.empty()) {
                    names->structures[structure];
                    function = nullptr;
                } else {
                    function = &names->functionArrays[previousAt];
                    if (const size_t open = previous.find('('); open != std::string_view::npos)
                        ForEachDeclaration(
                            previous.substr(open), names->structures, record(function, previous.substr(open)));
                }
            }
        } else if (!l.empty() && l[0] == '}') {
            depth = std::max(depth - 1, 0);
            if (depth == 0)
                structure = {};
        } else if (depth > 0 && function) {
            const std::string_view declared = l.starts_with("const ") ? l.substr(6) : l;
            ForEachDeclaration(declared, names->structures, record(function, declared));
        }
        previous = l;
        previousAt = lineAt;
    }
}

// The arrays that share memory with one indexed at a computed place join
// `names->computedArrays`: those copied whole to or from it (`b = a;`,
// `vec4 b[32] = a;`), in chains of such copies, and the array parameters
// of a function given it (SPIRV-Cross copies an argument into a variable
// of its own, `vec4 param[32] = t; f(param); t = param;`). The driver's
// compiler keeps all of them in memory: on the renderer that draws on the
// CPU a loop writing 32 registers at constant places into a function's
// parameter, the caller's array read once at a computed place, held every
// full-screen draw at 1920 x 1080 for 4.3 to 5.6 s, into a local copy of
// such an array 3.1 to 4.4 s, where the same loop on the array itself,
// weighed as stores, took 1.1 to 1.3 s. Every array a line names whole is
// joined with the others it names and with the array parameters of the
// shader's functions it calls (each function's joined once); the lines are
// read in one pass each.
void SharedArrays(std::string_view glsl, GlslNames* names)
{
    std::map<std::string_view, std::string_view> parent;
    auto root = [&](std::string_view n) {
        auto at = parent.try_emplace(n, n).first;
        while (at->second != at->first) {
            const auto up = parent.find(at->second);
            at->second = up->second; // halves the path
            at = parent.find(at->second);
        }
        return at->first;
    };
    auto join = [&](std::string_view a, std::string_view b) {
        const std::string_view ra = root(a), rb = root(b);
        if (ra != rb)
            parent[ra] = rb;
    };
    std::vector<std::string_view> lines;
    std::vector<size_t> starts;
    for (size_t at = 0; at < glsl.size();) {
        size_t end = glsl.find('\n', at);
        if (end == std::string_view::npos)
            end = glsl.size();
        lines.push_back(Trim(glsl.substr(at, end - at)));
        starts.push_back(at);
        at = end + 1;
    }
    // The array parameters of each function, joined, by the function's
    // name: one of them stands for all.
    std::map<std::string_view, std::string_view> parameters;
    for (size_t k = 0, depth = 0; k < lines.size(); ++k) {
        const std::string_view l = lines[k];
        if (l == "{") {
            ++depth;
        } else if (!l.empty() && l[0] == '}') {
            depth = depth ? depth - 1 : 0;
        } else if (depth == 0 && k + 1 < lines.size() && lines[k + 1] == "{" && !l.starts_with("struct ")) {
            const size_t open = l.find('(');
            if (open == std::string_view::npos)
                continue;
            size_t b = open;
            while (b > 0 && WordChar(l[b - 1]))
                --b;
            const std::string_view function = l.substr(b, open - b);
            ForEachDeclaration(l.substr(open), names->structures,
                [&](std::string_view, std::string_view name, uint64_t, uint64_t, bool array) {
                    if (!array)
                        return;
                    if (const auto [at, added] = parameters.emplace(function, name); !added)
                        join(at->second, name);
                });
        }
    }
    std::vector<std::string_view> whole;
    for (size_t k = 0, depth = 0; k < lines.size(); ++k) {
        const std::string_view l = lines[k];
        if (l == "{") {
            ++depth;
            continue;
        }
        if (!l.empty() && l[0] == '}')
            depth = depth ? depth - 1 : 0;
        if (depth == 0)
            continue;
        const std::map<std::string_view, std::vector<uint64_t>>* own = nullptr;
        if (auto f = names->functionArrays.upper_bound(starts[k]); f != names->functionArrays.begin())
            own = &std::prev(f)->second;
        whole.clear();
        for (size_t i = 0; i < l.size(); ++i) {
            if (!WordChar(l[i]) || (i > 0 && WordChar(l[i - 1])))
                continue;
            size_t e = i;
            while (e < l.size() && WordChar(l[e]))
                ++e;
            const std::string_view w = l.substr(i, e - i);
            if (e < l.size() && l[e] == '(') {
                if (const auto f = parameters.find(w); f != parameters.end())
                    whole.push_back(f->second);
            } else {
                bool array = false;
                if (i > 0 && l[i - 1] == '.') {
                    array = names->memberArrays.count(w) > 0;
                } else {
                    array = (own && own->count(w)) || names->globalArrays.count(w);
                }
                // Named whole, or declared with a value (`vec4 b[32] = a;`).
                size_t p = e;
                while (p < l.size() && l[p] == '[') {
                    p = l.find(']', p);
                    p = p == std::string_view::npos ? l.size() : p + 1;
                }
                const bool declared = p > e && i > 1 && l[i - 1] == ' ' && WordChar(l[i - 2])
                    && l.substr(p).starts_with(" = ");
                if (array && (p == e || declared) && (p >= l.size() || l[p] != '.'))
                    whole.push_back(w);
            }
            i = e - 1;
        }
        for (size_t n = 1; n < whole.size(); ++n)
            join(whole[n - 1], whole[n]);
    }
    std::set<std::string_view> computed;
    for (const std::string_view n : names->computedArrays)
        if (parent.count(n))
            computed.insert(root(n));
    for (const auto& entry : parent)
        if (computed.count(root(entry.first)))
            names->computedArrays.insert(entry.first);
}

GlslNames NamesOf(std::string_view glsl)
{
    GlslNames names;
    ForEachWord(glsl, [&](std::string_view w, size_t end) {
        if (w == "samplerCube" || w == "sampler3D") {
            const std::string_view name = NameAfter(glsl, end, [](char c) { return c == ' '; });
            if (!name.empty()) {
                int& kind = names.samplers[name];
                kind = std::max(kind, w == "sampler3D" ? 4 : 3);
            }
            return end;
        }
        const Shape type = ShapeOfType(w);
        if (type.kind == Shape::Unknown)
            return end;
        const std::string_view name = NameAfter(glsl, end, [](char c) { return c == ' '; });
        if (name.empty())
            return end;
        if (w == "int" || w == "uint" || w.starts_with("ivec") || w.starts_with("uvec"))
            names.integers.insert(name);
        Shape shape = type;
        for (size_t k = name.data() + name.size() - glsl.data(); k < glsl.size() && glsl[k] == '['; ++k) {
            shape.arrays = uint8_t(std::min(shape.arrays + 1, 255));
            k = glsl.find(']', k);
            if (k == std::string_view::npos)
                break;
        }
        names.matrices = names.matrices || shape.kind == Shape::Matrix;
        const auto [at, added] = names.shapes.emplace(name, shape);
        if (!added) {
            Shape& was = at->second;
            if (shape.kind == Shape::Matrix
                && (was.kind != Shape::Matrix || shape.columns * shape.rows > was.columns * was.rows))
                was = { Shape::Matrix, shape.columns, shape.rows, std::max(was.arrays, shape.arrays) };
            else if (was.kind != Shape::Matrix && (was.kind != shape.kind || was.rows != shape.rows))
                was = { Shape::Unknown, 0, 0, std::max(was.arrays, shape.arrays) };
            else
                was.arrays = std::max(was.arrays, shape.arrays);
        }
        return end;
    });
    ArraysOf(glsl, &names);
    // The owner of each index open (the name before its '[', or the owner
    // of the index just closed before it, `t` of `t[1][i]`).
    std::vector<std::string_view> owners;
    std::string_view closed;
    for (size_t i = 0; i < glsl.size(); ++i) {
        if (glsl[i] == '[') {
            std::string_view owner;
            if (i > 0 && glsl[i - 1] == ']') {
                owner = closed;
            } else {
                size_t b = i;
                while (b > 0 && WordChar(glsl[b - 1]))
                    --b;
                owner = glsl.substr(b, i - b);
            }
            owners.push_back(owner);
            // An index that is not a number, as LineCost tells one.
            size_t close = i + 1;
            while (close < glsl.size() && glsl[close] != ']' && glsl[close] != '[')
                ++close;
            const std::string_view inside = Trim(glsl.substr(i + 1, close - i - 1));
            if (!owner.empty() && !inside.empty() && inside.find_first_not_of("0123456789u") != std::string_view::npos)
                names.computedArrays.insert(owner);
        } else if (glsl[i] == ']' && !owners.empty()) {
            closed = owners.back();
            owners.pop_back();
        } else if (glsl[i] == '\n') {
            owners.clear();
        }
    }
    SharedArrays(glsl, &names);
    return names;
}

// The operations a line of the GLSL asks of the driver's compiler for its
// matrices beyond the one GlslOperations counts for each operator: a
// product is a dot product for each component of what it makes (a `mat4 *
// mat4` 16, a `mat4 * vec4` 4), and a sum, difference, quotient or product
// with a scalar an operation for each column. On the renderer that draws on
// the CPU 1,000 products of 4 x 4 matrices counted as one operator each
// kept the first full-screen draw at 1920 x 1080 busy for 28 s of processor
// time and every later one for 3.6 s. The line is read once, left to right,
// its parentheses and indices on a stack of their own; the operands' shapes
// come from what the GLSL declares (`names`), from constructors and from
// the built-ins that make or keep matrices.
uint64_t MatrixOperations(std::string_view l, const GlslNames& names)
{
    uint64_t extra = 0;
    auto vector = [](int rows) {
        return rows == 1 ? Shape { Shape::Scalar, 1, 1 } : Shape { Shape::Vector, 1, uint8_t(rows) };
    };
    auto combine = [&](Shape a, char op, Shape b) -> Shape {
        const bool am = a.kind == Shape::Matrix, bm = b.kind == Shape::Matrix;
        if (!am && !bm) {
            if (a.kind == Shape::Unknown || b.kind == Shape::Unknown)
                return {};
            return a.kind == Shape::Vector ? a : b;
        }
        if (op == '*') {
            if (am && bm) {
                extra += uint64_t(b.columns) * a.rows - 1;
                return { Shape::Matrix, b.columns, a.rows };
            }
            if (am && b.kind == Shape::Vector) {
                extra += a.rows - 1u;
                return vector(a.rows);
            }
            if (bm && a.kind == Shape::Vector) {
                extra += b.columns - 1u;
                return vector(b.columns);
            }
        }
        // Column by column: a sum or difference of matrices, a matrix by a
        // scalar (or by what is not known, taken as the dearer of the two).
        const Shape m = am ? a : b;
        extra += std::max(m.columns, op == '*' ? m.rows : m.columns) - 1u;
        return { Shape::Matrix, m.columns, m.rows };
    };
    auto lookup = [&](std::string_view w) {
        const Shape type = ShapeOfType(w);
        if (type.kind != Shape::Unknown)
            return type;
        const auto s = names.shapes.find(w);
        return s == names.shapes.end() ? Shape {} : s->second;
    };
    struct Frame {
        std::string_view callee; // the name before its '(' (none for a parenthesis or an index)
        Shape arguments[2]; // the first two arguments of a call
        size_t argument = 0;
        Shape operand; // the operand being read, its indices and members still to come
        bool hasOperand = false;
        Shape product; // the products and quotients so far
        char productOp = 0;
        bool hasProduct = false;
        Shape sum; // the sums and differences so far
        char sumOp = 0;
        bool hasSum = false;
        Shape value; // the last whole expression
        Shape target; // a compound assignment's left side, and its operator
        char assignOp = 0;
    };
    auto endOperand = [&](Frame& f) {
        if (!f.hasOperand)
            return;
        f.product = f.hasProduct && f.productOp ? combine(f.product, f.productOp, f.operand) : f.operand;
        f.hasProduct = true;
        f.productOp = 0;
        f.hasOperand = false;
    };
    auto endProduct = [&](Frame& f) {
        endOperand(f);
        if (!f.hasProduct)
            return;
        f.sum = f.hasSum && f.sumOp ? combine(f.sum, f.sumOp, f.product) : f.product;
        f.hasSum = true;
        f.sumOp = 0;
        f.hasProduct = false;
    };
    auto endExpression = [&](Frame& f) {
        endProduct(f);
        f.value = f.hasSum ? f.sum : Shape {};
        f.hasSum = false;
        if (f.assignOp) {
            f.value = combine(f.target, f.assignOp, f.value);
            f.assignOp = 0;
        }
    };
    // What a call makes of its arguments.
    auto called = [&](const Frame& f) -> Shape {
        const std::string_view c = f.callee;
        const Shape& first = f.arguments[0];
        if (c.empty())
            return f.value;
        if (const Shape type = ShapeOfType(c); type.kind != Shape::Unknown)
            return type;
        if (c == "transpose")
            return first.kind == Shape::Matrix ? Shape { Shape::Matrix, first.rows, first.columns } : first;
        if (c == "outerProduct") {
            const Shape& second = f.arguments[1];
            const Shape m { Shape::Matrix, uint8_t(second.kind == Shape::Vector ? second.rows : 4),
                uint8_t(first.kind == Shape::Vector ? first.rows : 4) };
            extra += m.columns - 1u;
            return m;
        }
        // A determinant is a dot product for each column (900 of a 4 x 4
        // matrix, each one call, kept the first draw busy for 3.7 s).
        if (c == "determinant" && first.kind == Shape::Matrix)
            extra += first.columns - 1u;
        if (c == "determinant" || c == "dot" || c == "length" || c == "distance" || c == "any" || c == "all")
            return vector(1);
        if (c.starts_with("texture") || c.starts_with("texelFetch"))
            return vector(4);
        if (const auto s = names.shapes.find(c); s != names.shapes.end())
            // The shader's own functions (a wrapper of a matrix keeps its shape).
            return s->second.kind == Shape::Matrix && first.kind == Shape::Matrix ? first : s->second;
        return first; // built-ins that keep their argument's shape
    };
    std::vector<Frame> open(1);
    bool member = false; // a '.' before the next word
    for (size_t i = 0; i < l.size();) {
        Frame& f = open.back();
        const char c = l[i];
        const bool expectOperand = !f.hasOperand;
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (Digit(c) || (c == '.' && i + 1 < l.size() && Digit(l[i + 1]))) {
            // A number, its exponent's sign with it.
            while (i < l.size()
                && (WordChar(l[i]) || l[i] == '.'
                    || ((l[i] == '-' || l[i] == '+') && (l[i - 1] == 'e' || l[i - 1] == 'E'))))
                ++i;
            f.operand = vector(1);
            f.hasOperand = true;
        } else if (WordChar(c)) {
            size_t e = i;
            while (e < l.size() && WordChar(l[e]))
                ++e;
            const std::string_view w = l.substr(i, e - i);
            i = e;
            if (member && f.hasOperand) {
                // A swizzle of a vector (of its components' letters), or a
                // structure's member. A structure's variable may share its
                // name with a vector elsewhere (a parameter `vec4 s` of one
                // function, `S s` in another), so a name declared a matrix
                // is the member whatever the operand seemed: 400 products
                // of `s.m` taken for a component's scalar kept the first
                // full-screen draw busy for 4.7 s.
                const Shape named = lookup(w);
                const bool swizzle = (f.operand.kind == Shape::Vector || f.operand.kind == Shape::Scalar)
                    && f.operand.arrays == 0 && w.size() <= 4 && named.kind != Shape::Matrix
                    && w.find_first_not_of("xyzwrgbastpq") == std::string_view::npos;
                f.operand = swizzle ? vector(int(w.size())) : named;
                member = false;
                continue;
            }
            member = false;
            size_t k = e;
            while (k < l.size() && l[k] == ' ')
                ++k;
            if (k < l.size() && l[k] == '(') {
                Frame call;
                call.callee = w;
                open.push_back(call);
                i = k + 1;
            } else {
                // A later word replaces an earlier one: a declaration's
                // type, `return`, `case`.
                f.operand = lookup(w);
                f.hasOperand = true;
            }
        } else if (c == '.') {
            member = true;
            ++i;
        } else if (c == '(' || c == '[') {
            open.emplace_back();
            if (c == '[')
                open.back().callee = "[";
            ++i;
        } else if (c == ')' || c == ']') {
            ++i;
            if (open.size() < 2)
                continue;
            Frame inner = open.back();
            endExpression(inner);
            if (inner.argument < 2)
                inner.arguments[inner.argument] = inner.value;
            open.pop_back();
            Frame& outer = open.back();
            if (inner.callee == "[") {
                // An index: an array's element, a matrix's column, a
                // vector's component.
                Shape& o = outer.operand;
                if (o.arrays)
                    --o.arrays;
                else
                    o = o.kind == Shape::Matrix ? vector(o.rows) : o.kind == Shape::Vector ? vector(1) : Shape {};
            } else {
                outer.operand = called(inner);
                outer.hasOperand = true;
            }
        } else if (c == ',' || c == ';') {
            ++i;
            endExpression(f);
            if (f.argument < 2)
                f.arguments[f.argument] = f.value;
            ++f.argument;
        } else {
            // Operators, one to three characters.
            size_t n = 1;
            while (i + n < l.size() && n < 3 && std::strchr("=<>&|+-^", l[i + n]) && (l[i + n] == '=' || l[i + n] == c))
                ++n;
            const std::string_view op = l.substr(i, n);
            i += n;
            if (op == "++" || op == "--" || (expectOperand && (op == "-" || op == "+" || op == "!" || op == "~")))
                continue; // unary
            if (op == "*" || op == "/" || op == "%") {
                endOperand(f);
                f.productOp = c;
            } else if (op == "+" || op == "-") {
                endProduct(f);
                f.sumOp = c;
            } else if (op == "*=" || op == "/=" || op == "+=" || op == "-=") {
                endExpression(f);
                f.target = f.value;
                f.assignOp = c;
            } else {
                endExpression(f);
            }
        }
    }
    return extra;
}

// The operations a line's `min`, `max` and `clamp` ask of the driver's
// compiler beyond the one GlslOperations counts for each call, when a bound
// (an argument after the first) is not a constant: byte code writes each
// such min or max as an instruction and assignment of its own, and a clamp
// is both, while one HLSL line holds them together. On the renderer that
// draws on the CPU the compiler's time grows faster than such chains do:
// 1,000 `x = clamp(x, c, v)` (a 24 KB pixel shader) kept the first
// full-screen draw busy for 26 s of processor time, 660 `x = max(min(x, c),
// v)` for 5.7 s; with constant bounds (`saturate`) 500 clamps take 1.3 s.
// A min or max whose bounds vary weighs 2, a clamp 4 (a min and a max). The
// line is read once, left to right, each parenthesis on a stack of its own.
uint64_t BoundOperations(std::string_view l)
{
    struct Open {
        uint8_t weight = 0; // what the call adds when a bound varies
        bool bound = false; // past its first argument
        bool varies = false; // a name in its bounds
        bool named = false; // a name anywhere inside
    };
    std::vector<Open> open;
    uint64_t extra = 0;
    auto name = [&] {
        if (open.empty())
            return;
        open.back().named = true;
        open.back().varies = open.back().varies || open.back().bound;
    };
    for (size_t i = 0; i < l.size();) {
        const char c = l[i];
        if (Digit(c) || (c == '.' && i + 1 < l.size() && Digit(l[i + 1]))) {
            while (i < l.size()
                && (WordChar(l[i]) || l[i] == '.'
                    || ((l[i] == '-' || l[i] == '+') && (l[i - 1] == 'e' || l[i - 1] == 'E'))))
                ++i;
        } else if (WordChar(c)) {
            size_t e = i;
            while (e < l.size() && WordChar(l[e]))
                ++e;
            const std::string_view w = l.substr(i, e - i);
            size_t k = e;
            while (k < l.size() && l[k] == ' ')
                ++k;
            const bool call = k < l.size() && l[k] == '(';
            // A constructor of numbers is a constant; any other name or
            // call is not.
            if (!call || ShapeOfType(w).kind == Shape::Unknown)
                name();
            if (call) {
                open.push_back({ uint8_t(w == "clamp" ? 3 : w == "min" || w == "max" ? 1 : 0) });
                k += 1;
            }
            i = call ? k : e;
        } else if (c == '(' || c == '[') {
            open.emplace_back();
            ++i;
        } else if (c == ')' || c == ']') {
            ++i;
            if (open.empty())
                continue;
            const Open inner = open.back();
            open.pop_back();
            if (inner.varies)
                extra += inner.weight;
            if (inner.named)
                name();
        } else {
            if (c == ',' && !open.empty())
                open.back().bound = true;
            ++i;
        }
    }
    return extra;
}

// What a line of the GLSL that SPIRV-Cross writes asks of the driver's
// compiler (GlslOperations), its integer divisions weighed as such: a `/`
// whose right side begins with a number without a point or exponent, an
// integer constructor or a name declared an integer (from NamesOf), its
// matrices' arithmetic by their sizes (MatrixOperations), its min, max and
// clamp by their bounds (BoundOperations). SPIRV-Cross writes
// both sides of a division in one type, converting where the source mixes
// them.
uint64_t LineOperations(std::string_view l, const GlslNames& names)
{
    const std::set<std::string_view>& integers = names.integers;
    uint64_t ops = platform::d3d9::GlslOperations(l) + BoundOperations(l);
    if (names.matrices)
        ops += MatrixOperations(l, names);
    for (size_t i = l.find('/'); i != std::string_view::npos; i = l.find('/', i)) {
        size_t k = i + 1;
        if (k < l.size() && l[k] == '=')
            ++k;
        i = k;
        // The first operand of the right side.
        while (k < l.size() && std::strchr(" (-+!~", l[k]))
            ++k;
        bool integer = false;
        if (k < l.size() && Digit(l[k])) {
            size_t e = k;
            while (e < l.size() && (WordChar(l[e]) || l[e] == '.'))
                ++e;
            const std::string_view number = l.substr(k, e - k);
            integer = number.find('.') == std::string_view::npos
                && (number.starts_with("0x") || number.find_first_of("eE") == std::string_view::npos);
        } else {
            // A chain of names, members and indices: integer when one of
            // its names is (a swizzle of an integer vector stays one).
            while (!integer && k < l.size() && WordChar(l[k])) {
                size_t e = k;
                while (e < l.size() && WordChar(l[e]))
                    ++e;
                const std::string_view w = l.substr(k, e - k);
                integer = integers.count(w) || w == "int" || w == "uint"
                    || ((w.starts_with("ivec") || w.starts_with("uvec")) && w.size() == 5);
                k = e;
                if (k < l.size() && l[k] == '[') {
                    int depth = 0;
                    for (; k < l.size(); ++k) {
                        depth += l[k] == '[' ? 1 : l[k] == ']' ? -1 : 0;
                        if (depth == 0)
                            break;
                    }
                    ++k;
                }
                if (k < l.size() && l[k] == '.')
                    ++k;
                else
                    break;
            }
        }
        if (integer)
            ops += d3d9::shader::kIntegerDivisionOperations - 1;
    }
    return ops;
}

// True when `l` is a statement of straight code that reads no array kept
// in memory whole or at a computed place (`a[3].b = x * c[2];`,
// `x.y += 0.5;`: every index a number, no call, no structure or array
// given whole, no array indexed somewhere at a computed place named
// whole): the driver's compiler reads a run of such lines as one, where a
// later store to the same place drops an earlier one. Any other line (a
// block's brace, a condition, a call, a read at a computed place, a copy)
// ends the run.
bool StoreOnly(std::string_view l, const GlslNames& names)
{
    if (l.empty() || l.back() != ';' || l.find_first_of("(){}?") != std::string_view::npos)
        return false;
    for (const std::string_view w : { "return", "break", "continue", "discard" })
        if (l.starts_with(w))
            return false;
    // A variable, member or element given whole (`g = h;`, `S g = h.s;`,
    // `g = t[2];`) that is not a variable known as a number, vector or
    // matrix may be a structure or an array copied.
    if (const size_t assign = l.rfind("= "); assign != std::string_view::npos) {
        const std::string_view value = l.substr(assign + 2, l.size() - assign - 3);
        if (!value.empty() && !Digit(value[0]) && std::all_of(value.begin(), value.end(), [](char c) {
                return WordChar(c) || c == '.' || c == '[' || c == ']';
            })) {
            // The variable, its numbered elements down to its numbers,
            // vectors or matrices, and a vector's components.
            size_t e = 0;
            while (e < value.size() && WordChar(value[e]))
                ++e;
            const auto shape = names.shapes.find(value.substr(0, e));
            if (shape == names.shapes.end() || shape->second.kind == Shape::Unknown)
                return false;
            size_t indices = 0;
            while (e < value.size() && value[e] == '[') {
                e = value.find(']', e) + 1;
                ++indices;
            }
            if (indices != shape->second.arrays
                || (e < value.size()
                    && (shape->second.kind != Shape::Vector
                        || value.substr(e + 1).find_first_not_of("xyzwrgba") != std::string_view::npos)))
                return false;
        }
    }
    for (size_t i = 0; i < l.size();) {
        if (l[i] == '[') {
            const size_t close = l.find(']', i);
            if (close == std::string_view::npos || close == i + 1
                || l.substr(i + 1, close - i - 1).find_first_not_of("0123456789u") != std::string_view::npos)
                return false;
            i = close + 1;
        } else if (WordChar(l[i]) && (i == 0 || !WordChar(l[i - 1]))) {
            size_t e = i;
            while (e < l.size() && WordChar(l[e]))
                ++e;
            if ((e >= l.size() || l[e] != '[') && names.computedArrays.count(l.substr(i, e - i)))
                return false;
            i = e;
        } else {
            ++i;
        }
    }
    return true;
}

// What a line of the GLSL spends: its operations (LineOperations), a read
// or write at an index computed while the shader runs `computedRead` more
// (at the index of the loops that fill the constants' copies, kFillIndex,
// `fillRead`) and a texture sample what its sampler's kind weighs more
// (SampleOperations: a cube's or a volume's more than a 2-D one's); its
// built-ins weigh what GlslOperations' table gives them. `computed(at)`
// is told of each computed index (its '[' at `at`), `word(word, end)` of
// each word and the place past it. An array named whole (or a structure
// that holds one: copied, or passed to a function and back) weighs
// kWholeArrayRegisterOperations for each register it holds, more steeply
// past kSmallArrayRegisters (WholeArrayOperations): the driver's
// compiler keeps an array written at a computed place in memory and moves
// all of it at each copy (on the renderer that draws on the CPU, a loop
// copying an array of 32 registers twice a pass, or passing it to a
// function that writes it, each pass weighed as about 25 operations, held
// every full-screen draw for 11 s). So is an element that still is an
// array, or a structure that holds one (`t[1]` of `vec4 t[4][32]` or of
// `S t[4]`), and an array's structure of any members: copying such
// elements of 256 registers once a pass held the first full-screen draw
// for 50 to 95 s and every later one for 3 to 4 s (a structure of 250
// members at a computed place more than 5 minutes), of 32 registers at a
// computed place every draw for 8.5 s. A structure's member, or an
// array's number, vector or matrix, read or written is no copy of the
// whole.
template <class Computed, class Word>
uint64_t LineCost(std::string_view l, const GlslNames& names, uint64_t computedRead, uint64_t fillRead,
    Computed computed, Word word, std::set<std::string_view>* storedPlaces = nullptr)
{
    uint64_t cost = LineOperations(l, names);
    // The arrays of the function this line is in.
    const std::map<std::string_view, std::vector<uint64_t>>* own = nullptr;
    if (l.data() >= names.text.data() && l.data() <= names.text.data() + names.text.size()) {
        auto f = names.functionArrays.upper_bound(size_t(l.data() - names.text.data()));
        if (f != names.functionArrays.begin())
            own = &std::prev(f)->second;
    }
    // Where each '[' of the line closes (the line's end when it does not),
    // found once for the line when an array is first indexed.
    std::vector<size_t> closes;
    auto closing = [&](size_t open) {
        if (closes.empty()) {
            closes.assign(l.size(), l.size());
            std::vector<size_t> opened;
            for (size_t k = 0; k < l.size(); ++k) {
                if (l[k] == '[') {
                    opened.push_back(k);
                } else if (l[k] == ']' && !opened.empty()) {
                    closes[opened.back()] = k;
                    opened.pop_back();
                }
            }
        }
        return closes[open];
    };
    // The registers `name` (its first character at `i`, the one past it at
    // `e`) copies, when it is an array or an element that still is or holds
    // one, and nothing more follows it (a member or an element further in
    // is weighed by itself).
    auto indexed = [&](const std::vector<uint64_t>* registers, size_t e) -> uint64_t {
        if (!registers)
            return 0;
        size_t k = 0;
        for (; e < l.size() && l[e] == '['; ++k)
            e = closing(e) + 1;
        if (e < l.size() && (l[e] == '.' || l[e] == '('))
            return 0;
        return k < registers->size() ? (*registers)[k] : 0;
    };
    // The registers of the array `name` (its first character at `i`): a
    // member's, or the function's own or the file's.
    auto arrayOf = [&](std::string_view name, size_t i) -> const std::vector<uint64_t>* {
        if (i > 0 && l[i - 1] == '.') {
            const auto m = names.memberArrays.find(name);
            return m == names.memberArrays.end() ? nullptr : &m->second;
        }
        if (own) {
            if (const auto a = own->find(name); a != own->end())
                return &a->second;
        }
        const auto g = names.globalArrays.find(name);
        return g == names.globalArrays.end() ? nullptr : &g->second;
    };
    auto whole = [&](std::string_view name, size_t i, size_t e) -> uint64_t {
        auto own_or_global = [&]() { return arrayOf(name, i); };
        // The name a declaration declares (`S s;`) is copied into only when
        // the declaration gives it a value (`vec4 b[32] = a;`), as an
        // assignment would.
        if (i > 1 && l[i - 1] == ' ' && WordChar(l[i - 2])) {
            size_t t = i - 1;
            while (t > 0 && WordChar(l[t - 1]))
                --t;
            const std::string_view type = l.substr(t, i - 1 - t);
            if (ShapeOfType(type).kind != Shape::Unknown || names.structures.count(type)) {
                size_t p = e;
                while (p < l.size() && l[p] == '[') {
                    p = l.find(']', p);
                    if (p == std::string_view::npos)
                        return 0;
                    ++p;
                }
                const std::vector<uint64_t>* declared = own_or_global();
                return declared && l.substr(p).starts_with(" = ") ? declared->front() : 0;
            }
        }
        return indexed(own_or_global(), e);
    };
    auto copied = [&](uint64_t registers) {
        const uint64_t weight = d3d9::shader::WholeArrayOperations(registers);
        cost = weight > kCountCap - cost ? kCountCap : cost + weight;
    };
    // A write at constant places into an array kept in memory (one indexed
    // somewhere at a computed place, whatever its size) weighs each
    // register it stores as a copy of that array does
    // (StoredRegisterOperations): the chain of names, members and indices
    // from `p` on, followed by an assignment (a statement's, or one
    // SPIRV-Cross folds into a for's header). A write at a computed
    // place weighs as such, an element copied whole as a copy. A plain
    // assignment to a place already in `storedPlaces` (written earlier in
    // the same straight run of stores, StoreOnly) weighs nothing more: the
    // driver's compiler drops the store it overwrites.
    auto stored = [&](size_t p) {
        const size_t start = p;
        while (p < l.size() && WordChar(l[p])) {
            const size_t b = p;
            while (p < l.size() && WordChar(l[p]))
                ++p;
            const std::string_view w = l.substr(b, p - b);
            size_t indices = 0;
            bool constant = true;
            while (p < l.size() && l[p] == '[') {
                const size_t close = closing(p);
                const std::string_view inside = Trim(l.substr(p + 1, close - p - 1));
                constant = constant && !inside.empty()
                    && inside.find_first_not_of("0123456789u") == std::string_view::npos;
                p = close + 1;
                ++indices;
            }
            const bool member = p < l.size() && l[p] == '.';
            const std::vector<uint64_t>* registers
                = indices && constant && names.computedArrays.count(w) ? arrayOf(w, b) : nullptr;
            // A matrix (not an array of them) indexed somewhere at a
            // computed place is kept in memory as an array of its columns
            // is: each column, or a column's component, stored weighs as a
            // register of such an array.
            const auto matrix = names.shapes.find(w);
            const bool plainMatrix = !registers && indices && constant && names.computedArrays.count(w)
                && matrix != names.shapes.end() && matrix->second.kind == Shape::Matrix && matrix->second.arrays == 0;
            const std::vector<uint64_t> columnsOfMatrix
                = plainMatrix ? std::vector<uint64_t> { matrix->second.columns } : std::vector<uint64_t> {};
            if (plainMatrix)
                registers = &columnsOfMatrix;
            if (registers && (indices >= registers->size() || member)) {
                // The rest of the chain (`.a` of `t[3].a`, `.x`, `[2]`) up
                // to the assignment; a write at a computed place further
                // in weighs as such.
                size_t q = p;
                while (q < l.size() && (l[q] == '.' || l[q] == '[')) {
                    if (l[q] == '[') {
                        const size_t close = closing(q);
                        const std::string_view inside = Trim(l.substr(q + 1, close - q - 1));
                        if (inside.empty() || inside.find_first_not_of("0123456789u") != std::string_view::npos)
                            return;
                        q = close + 1;
                    } else {
                        ++q;
                        while (q < l.size() && WordChar(l[q]))
                            ++q;
                    }
                }
                size_t o = q < l.size() && l[q] == ' ' ? q + 1 : q;
                const size_t plain = o;
                if (o < l.size() && std::string_view("+-*/%&|^").find(l[o]) != std::string_view::npos)
                    ++o;
                else if (o + 1 < l.size() && (l.substr(o, 2) == "<<" || l.substr(o, 2) == ">>"))
                    o += 2;
                if (o + 1 < l.size() && l[o] == '=' && l[o + 1] != '=') {
                    if (storedPlaces && o == plain && !storedPlaces->insert(l.substr(start, q - start)).second)
                        return;
                    const auto shape = names.shapes.find(w);
                    const uint64_t columns = !plainMatrix && !member && indices == registers->size()
                            && shape != names.shapes.end()
                            && shape->second.kind == Shape::Matrix
                        ? shape->second.columns
                        : 1;
                    const uint64_t weight = d3d9::shader::StoredRegisterOperations(registers->front());
                    cost = weight > (kCountCap - cost) / columns ? kCountCap : cost + weight * columns;
                }
                return;
            }
            if (!member)
                return;
            ++p;
        }
    };
    // The array constructors (`vec4[](...)`, as a constant array's copy is
    // written) open around the place being read, by the depth of their
    // parentheses, with the registers of one element: each element built
    // weighs as a register copied from it (a loop building a constant
    // array of 32 registers into one written at a computed place, its
    // constructor weighed as 33 operations, held every full-screen draw for
    // 5.6 s).
    std::vector<std::pair<size_t, uint64_t>> built;
    size_t parens = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i] == '(') {
            ++parens;
        } else if (l[i] == ',' || l[i] == ')') {
            if (!built.empty() && built.back().first == parens) {
                copied(built.back().second);
                if (l[i] == ')')
                    built.pop_back();
            }
            if (l[i] == ')' && parens > 0)
                --parens;
        } else if (l[i] == '[') {
            // An index that is not a number (nor empty, `float[]`).
            size_t close = i + 1;
            while (close < l.size() && l[close] != ']' && l[close] != '[')
                ++close;
            const std::string_view inside = Trim(l.substr(i + 1, close - i - 1));
            if (!inside.empty() && inside.find_first_not_of("0123456789u") != std::string_view::npos) {
                cost += inside == kFillIndex ? fillRead : computedRead;
                computed(i);
            }
        } else if (WordChar(l[i]) && (i == 0 || !WordChar(l[i - 1]))) {
            size_t e = i;
            while (e < l.size() && WordChar(l[e]))
                ++e;
            const std::string_view name = l.substr(i, e - i);
            copied(whole(name, i, e));
            // Not a member, nor the name a declaration declares.
            if ((i == 0 || l[i - 1] != '.') && !(i > 1 && l[i - 1] == ' ' && WordChar(l[i - 2])))
                stored(i);
            if (e < l.size() && l[e] == '['
                && (ShapeOfType(name).kind != Shape::Unknown || names.structures.count(name))) {
                size_t close = e + 1;
                while (close < l.size() && Digit(l[close]))
                    ++close;
                if (close + 1 < l.size() && l[close] == ']' && l[close + 1] == '(')
                    built.emplace_back(parens + 1, ElementRegisters(name, false, names.structures).first);
            }
            // A sampling function's call, weighed by its sampler's kind
            // (its first argument, an array's element too).
            if (e < l.size() && l[e] == '(' && (name.starts_with("texture") || name.starts_with("texelFetch"))) {
                size_t from = e + 1;
                while (from < l.size() && l[from] == ' ')
                    ++from;
                size_t to = from;
                while (to < l.size() && WordChar(l[to]))
                    ++to;
                const auto kind = names.samplers.find(l.substr(from, to - from));
                cost += d3d9::shader::SampleOperations(kind == names.samplers.end() ? 2 : kind->second);
            }
            word(name, e);
            i = e - 1;
        }
    }
    return cost;
}

// The GLSL that SPIRV-Cross writes keeps the source's loops, with counts of
// any size. The GLSL counts what a run spends: each function adds its own
// statements when it is entered, each loop its body's statements on every
// pass (statements of nested loops are theirs to count), and a loop leaves
// at the start of a pass once the run has spent `most`, the operations of
// the stage's largest straight shader. A statement spends its operations
// (GlslOperations), a read or write at a computed index `computedRead` more
// and a texture sample what its sampler's kind weighs more, as the operations bound
// weighs them; so do the conditions of ifs and switches, and a loop's
// header on each of its passes: SPIRV-Cross folds a loop's last statements
// into a for's header (`for (...; i++, r += texture(...) + ...)`), where 16
// samples held a full-screen draw for 40 s of processor time. Direct3D 9
// runs up to 65,535 instructions (kMaxInstructionsExecuted): on the
// renderer that draws on the CPU, loops of 2,048 statements cost a draw
// over a 1920 x 1080 target 12 s of processor time reading constants at the
// loop's index and 29 s sampling at coordinates the loop computes (0.4 s
// straight code of the operations bound), and loops that ran 65,535 thirty
// times that. SPIRV-Cross writes
// one statement a line, every block's braces on lines of their own and a
// loop's header (`for (...)`, `while (...)`, `do`) on the line before its
// brace; GLSL of any other shape is refused.
void BoundLoops(std::string* glsl, size_t most, uint64_t computedRead)
{
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < glsl->size();) {
        size_t end = glsl->find('\n', at);
        if (end == std::string::npos)
            end = glsl->size();
        lines.push_back(std::string_view(*glsl).substr(at, end - at));
        at = end + 1;
    }
    auto starts = [](std::string_view l, std::string_view w) { return l.substr(0, w.size()) == w; };
    enum class Kind { Other, Function, Loop };
    struct Scope {
        Kind kind;
        size_t brace; // the line of its opening brace
        uint64_t statements;
    };
    // What a line spends, a read or write at a computed index and a texture
    // sample weighed (LineCost).
    const GlslNames names = NamesOf(*glsl);
    std::set<std::string_view> storedPlaces; // of the current run of stores (StoreOnly)
    auto spends = [&](std::string_view l) {
        const bool run = StoreOnly(l, names);
        if (!run)
            storedPlaces.clear();
        const uint64_t cost = LineCost(
            l, names, computedRead, computedRead, [](size_t) {}, [](std::string_view, size_t) {}, &storedPlaces);
        if (!run)
            storedPlaces.clear();
        return cost;
    };
    std::vector<Scope> open;
    std::map<size_t, std::pair<Kind, uint64_t>> counted; // by the line of the opening brace
    // A line's cost goes to the innermost function or loop around it.
    auto spend = [&](uint64_t cost) {
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            if (it->kind != Kind::Other) {
                it->statements += cost;
                break;
            }
    };
    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string_view l = Trim(lines[k]);
        const bool loop = starts(l, "for (") || starts(l, "while (") || l == "do";
        if (loop && (k + 1 >= lines.size() || Trim(lines[k + 1]) != "{"))
            throw Failure { "unexpected GLSL from the SPIR-V translation: a loop without its block" };
        if (l == "{") {
            storedPlaces.clear();
            const std::string_view header = k ? Trim(lines[k - 1]) : std::string_view();
            const bool isLoop = starts(header, "for (") || starts(header, "while (") || header == "do";
            const bool isFunction = open.empty() && header.find('(') != std::string_view::npos;
            // A loop's header (its condition and the statements SPIRV-Cross
            // folds into a for's last part) runs on every pass.
            open.push_back({ isLoop ? Kind::Loop : isFunction ? Kind::Function : Kind::Other, k,
                isLoop ? spends(header) : 0 });
        } else if (starts(l, "}")) {
            if (open.empty())
                throw Failure { "unexpected GLSL from the SPIR-V translation: a block closes twice" };
            Scope s = open.back();
            open.pop_back();
            // `} while (...);` closing a loop runs its condition on every pass.
            if (s.kind == Kind::Loop)
                s.statements += spends(l);
            else
                spend(spends(l));
            if (s.kind != Kind::Other)
                counted[s.brace] = { s.kind, s.statements };
        } else if (!loop) {
            // Statements, and the conditions of if and switch.
            const uint64_t cost = spends(l);
            spend(!l.empty() && l.back() == ';' ? std::max<uint64_t>(cost, 1) : cost);
        }
    }
    if (!open.empty())
        throw Failure { "unexpected GLSL from the SPIR-V translation: a block is not closed" };
    const std::string limit = std::to_string(most) + "u";
    std::string out;
    out.reserve(glsl->size() + counted.size() * 96);
    for (size_t k = 0; k < lines.size(); ++k) {
        out.append(lines[k]);
        out += '\n';
        const auto c = counted.find(k);
        if (c == counted.end())
            continue;
        const std::string cost = std::to_string(std::max<uint64_t>(c->second.second, 1)) + "u;\n";
        if (c->second.first == Kind::Loop)
            out += "if (aerolume_spent > " + limit + ") break;\n";
        out += "aerolume_spent += " + cost;
    }
    if (!glsl->empty() && glsl->back() != '\n')
        out.pop_back();
    *glsl = std::move(out);
}

// The GLSL operations (GlslOperations) the driver's compiler is given for
// `glsl` as SPIRV-Cross writes it, each line weighed as BoundLoops weighs
// it (LineCost: 500 texture samples, each one call, took 2.3 s of processor
// time every full-screen draw), every call of the shader's functions
// expanded into its caller as the compiler expands it: the front end keeps
// the source's functions, so a function of a hundred statements called a
// few dozen times makes thousands of statements of a source of a few lines
// (28 calls of 100 kept the first draw busy for 100 s, a thousand calls would
// for hours). A read at an index computed while the shader runs weighs
// `computedRead`: such a read of the shader's own copy of its constants
// costs the driver's compiler far more than a relative read of byte code's
// registers, and more the more there are (on the renderer that draws on
// the CPU, 256 reads of an array of 220 registers took 2.6 s, 1,600 took
// 45 s). The fill of an array's copy in a loop weighs as a relative read.
// The loops (`for`, `while`, `do` with a block of their own) are counted the
// same way, each function's once per call: the driver's compiler grows far
// faster than the loops (kMaxShaderLoops), and so are the loops that fill
// a constant array's copy, written without a block (16 arrays each read once
// at a computed index, no other loop, kept the first draw busy for 34 s,
// 12 for 1.3 s). So are the labels
// of switches (`case` and `default`): the driver's compiler grows with the
// square of them (on the renderer that draws on the CPU, one switch of 128
// cases took 0.3 s, of 200 cases 1 s, of 400 4.4 s and of 1,000 35 s and
// 480 MB). SPIRV-Cross writes every block's braces on
// lines of their own and a function's header on the line before its
// opening brace, at the file's level; no function calls itself. So are the
// components of the shader's own variables (locals, statics, parameters;
// not constants) that it reads at a computed place, each variable once in
// each function that does so, and those reads: the driver's compiler keeps such arrays in
// registers and grows far faster than they do (on the renderer that draws
// on the CPU, 4 local arrays of 32 registers filled in one loop and each
// read once at a computed index took 2.2 s, 8 took 17 s and 16 took 91 s;
// 4 arrays of 32 structures of 4 registers 13 s; 10 filled in loops of
// their own 5.5 s).
struct Expansion {
    uint64_t operations = 0;
    uint64_t loops = 0;
    uint64_t cases = 0;
    uint64_t indexedComponents = 0;
    uint64_t indexedReads = 0;
    uint64_t depth = 0; // of calls, the function itself the first level
    uint64_t indexedWrites = 0;
};

// The switch labels a compiled shader may hold, every call expanded.
constexpr uint64_t kMaxSwitchCases = 128;

// The components of its own variables a shader may read at a computed
// place, every call expanded: the 32 temporary registers of Direct3D 9;
// and what such reads may weigh, each the registers of all those variables
// (4 arrays of 8 registers filled in one loop and read 16 times took 8 s,
// 16 arrays of 2 each read once 4.8 s, 8 arrays of 4 read 64 times 8.9 s,
// one of 32 read 200 times 3.5 s; 4 arrays of 32 read once each 2.2 s);
// and how many such reads it may make at all (one array of 2 registers read
// 64 times took 8.2 s, 16 times 0.5 s).
constexpr uint64_t kMaxIndexedComponents = 128;
constexpr uint64_t kMaxIndexedReadWeight = 128;
constexpr uint64_t kMaxIndexedReads = 16;
// How many times it may write them at a computed place, every call
// expanded: the driver's compiler spends about as much on each write,
// whatever the variable holds (240 writes took 5.3 s of an array of 32
// registers, 9.5 s of one of 8; 64 writes 1.7 to 2.6 s).
constexpr uint64_t kMaxIndexedWrites = 32;

Expansion ExpandedCosts(const std::string& glsl, uint64_t computedRead)
{
    static constexpr uint64_t kCap = uint64_t(1) << 62;
    const GlslNames names = NamesOf(glsl);
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    struct Function {
        uint64_t own = 0;
        uint64_t loops = 0;
        uint64_t cases = 0;
        std::map<std::string_view, uint64_t> indexed; // own variables read at a computed place
        uint64_t indexedReads = 0;
        uint64_t indexedWrites = 0;
        std::vector<std::string_view> calls; // names followed by '(': calls, constructors and built-ins
        std::vector<size_t> callees; // the shader's own functions among them
    };
    std::vector<Function> functions;
    std::map<std::string_view, size_t> named;
    // The components of the variables the GLSL declares, at the file's
    // level and in the function being read (its structures' come from
    // NamesOf).
    std::map<std::string_view, uint64_t> globals, locals;
    std::string_view structure; // the structure whose members are being read
    // Declarations `type name`, `type name[4][8]` in `l` (statements,
    // a function's parameters): arrays, matrices (arrays of their columns
    // to the driver's compiler: a column read or written at a computed
    // place costs as an array's element) and structures; a vector read at
    // a computed component costs little.
    auto declarations = [&](std::string_view l, std::map<std::string_view, uint64_t>* into) {
        ForEachDeclaration(l, names.structures,
            [&](std::string_view type, std::string_view name, uint64_t per, uint64_t elements, bool) {
                const uint64_t all = elements > kCap / per ? kCap : per * elements;
                if (!name.starts_with("aerolume_")
                    && (all != per || type.starts_with("mat") || names.structures.count(type)))
                    (*into)[name] = all;
            });
    };
    int depth = 0;
    std::string_view previous;
    std::set<std::string_view> storedPlaces; // of the current run of stores (StoreOnly)
    for (size_t at = 0; at < glsl.size();) {
        size_t end = glsl.find('\n', at);
        if (end == std::string::npos)
            end = glsl.size();
        const std::string_view l = Trim(std::string_view(glsl).substr(at, end - at));
        at = end + 1;
        const bool run = StoreOnly(l, names);
        if (!run)
            storedPlaces.clear();
        if (depth == 0 && l != "{")
            structure = {}; // a structure's name is followed by its brace
        if (depth == 0 && l.starts_with("struct ")) {
            structure = l.substr(7);
        } else if (depth == 1 && !structure.empty() && !l.empty() && l.back() == ';' && l[0] != '}') {
            previous = l;
            continue;
        } else if (depth == 0 && l != "{" && (l.empty() || l[0] != '}')) {
            declarations(l, &globals);
        }
        if (l == "{") {
            if (depth++ == 0) {
                locals.clear();
                if (structure.empty() && previous.find('(') != std::string_view::npos)
                    declarations(previous.substr(previous.find('(')), &locals);
                const size_t open = previous.find('(');
                size_t name = open == std::string_view::npos ? 0 : open;
                while (name > 0 && ident(previous[name - 1]))
                    --name;
                functions.emplace_back();
                if (open != std::string_view::npos && name < open)
                    named.emplace(previous.substr(name, open - name), functions.size() - 1);
            } else if (!functions.empty()
                && (previous.starts_with("for (") || previous.starts_with("while (") || previous == "do")) {
                ++functions.back().loops;
            }
        } else if (!l.empty() && l[0] == '}') {
            depth = std::max(depth - 1, 0);
            if (depth == 0)
                structure = {};
        } else if (depth > 0 && !functions.empty()) {
            Function& f = functions.back();
            if (l.starts_with("case ") || l == "default:")
                ++f.cases;
            if (l.starts_with("for (int ") && l.substr(9).starts_with(kFillIndex))
                ++f.loops;
            declarations(l, &locals);
            auto computed = [&](size_t i) {
                // The variable this place is in: the name that begins the
                // chain of members and indices before it.
                size_t base = i;
                for (int inner = 0; base > 0;) {
                    const char b = l[base - 1];
                    if (b == ']')
                        ++inner;
                    else if (b == '[' && inner > 0)
                        --inner;
                    else if (!inner && !ident(b) && b != '.')
                        break;
                    --base;
                }
                size_t e = base;
                while (e < i && ident(l[e]))
                    ++e;
                // A place only written (`t[i] = v;`, as a fill loop writes)
                // counts as a write, not a read.
                size_t after = i;
                for (int inner = 0; after < l.size(); ++after) {
                    const char a = l[after];
                    if (a == '[')
                        ++inner;
                    else if (a == ']')
                        --inner;
                    else if (!inner && !ident(a) && a != '.')
                        break;
                }
                const bool written = base == 0 && l.substr(after).starts_with(" = ");
                const std::string_view variable = l.substr(base, e - base);
                const auto local = locals.find(variable);
                const auto global = globals.find(variable);
                if (!written && (local != locals.end() || global != globals.end())) {
                    f.indexed[variable] = local != locals.end() ? local->second : global->second;
                    ++f.indexedReads;
                } else if (local != locals.end() || global != globals.end()) {
                    ++f.indexedWrites;
                }
            };
            // Names followed by '(': calls, constructors and built-ins.
            auto word = [&](std::string_view name, size_t e) {
                size_t k = e;
                while (k < l.size() && l[k] == ' ')
                    ++k;
                if (k < l.size() && l[k] == '(')
                    f.calls.push_back(name);
            };
            const uint64_t ops = LineCost(
                l, names, computedRead, platform::d3d9::kRelativeReadOperations, computed, word, &storedPlaces);
            f.own = std::min(f.own + ops, kCap);
            if (!run)
                storedPlaces.clear();
        }
        previous = l;
    }
    for (Function& f : functions)
        for (const std::string_view call : f.calls)
            if (const auto c = named.find(call); c != named.end())
                f.callees.push_back(c->second);
    const auto main = named.find("main");
    if (main == named.end())
        return {};
    // Each function once, callees first, on a stack of its own.
    std::vector<Expansion> expanded(functions.size());
    std::vector<char> state(functions.size(), 0); // 0 not yet, 1 open, 2 measured
    std::vector<std::pair<size_t, size_t>> path { { main->second, 0 } }; // a function and its next callee
    state[main->second] = 1;
    while (!path.empty()) {
        auto& [f, next] = path.back();
        if (next < functions[f].callees.size()) {
            const size_t callee = functions[f].callees[next++];
            if (state[callee] == 1)
                // A function that calls itself, which the driver refuses anyway.
                return { kCap, kCap, kCap, kCap, kCap, kCap, kCap };
            if (state[callee] == 0) {
                state[callee] = 1;
                path.emplace_back(callee, 0);
            }
            continue;
        }
        Expansion total { functions[f].own, functions[f].loops, functions[f].cases, 0, functions[f].indexedReads, 1,
            functions[f].indexedWrites };
        for (const auto& [variable, components] : functions[f].indexed)
            total.indexedComponents = std::min(total.indexedComponents + components, kCap);
        for (const size_t callee : functions[f].callees) {
            total.operations = std::min(total.operations + expanded[callee].operations, kCap);
            total.loops = std::min(total.loops + expanded[callee].loops, kCap);
            total.cases = std::min(total.cases + expanded[callee].cases, kCap);
            total.indexedComponents = std::min(total.indexedComponents + expanded[callee].indexedComponents, kCap);
            total.indexedReads = std::min(total.indexedReads + expanded[callee].indexedReads, kCap);
            total.indexedWrites = std::min(total.indexedWrites + expanded[callee].indexedWrites, kCap);
            total.depth = std::max(total.depth, expanded[callee].depth + 1);
        }
        expanded[f] = total;
        state[f] = 2;
        path.pop_back();
    }
    return expanded[main->second];
}

// How many #include files one compile opens at most.
constexpr size_t kMaxIncludes = 256;

// Where the bindings of the registers a source names begin (see RunFrontEnd).
constexpr unsigned kNamedBinding = 64;

// How many tokens the preprocessor may make of the source, the #include
// files and the macros they use. Past this the front end's own bound on the
// expanded source (kMaxTokens) refuses it anyway, but only after the
// preprocessor has spent seconds to minutes on macros that double at each
// level: the expansion is measured before it runs.
constexpr uint64_t kMaxMacroExpansion = uint64_t(1) << 20;
std::atomic<uint64_t> g_macroExpansionBound { kMaxMacroExpansion }; // tests raise it
// Whether the forms known to stop the GLSL translation by an assertion are
// refused before it (tests turn the refusals off to reach the translation).
std::atomic<bool> g_translationFormChecks { true };

// The most parameters a function-like macro may take. The preprocessor
// compares each parameter with those before it and each token of the body
// with every parameter: 100,000 parameters cost it seconds.
constexpr size_t kMaxMacroParameters = 256;

// How many times the macro measure measures again the lengths of macros that
// call their parameters (MacroMeasure::Expanded): sources of more such
// macros, each longer for the others, count as past the bound.
constexpr size_t kMaxLengthPasses = 16;

// How many times the macro measure measures again with a larger growth of
// arguments scanned again (MacroMeasure::Expanded): sources whose macros
// still grow past that count as past the bound.
constexpr size_t kMaxRescanRounds = 8;

// How many tokens the macro measure reads, over every measure of one
// compile: it measures the source again with each #include file the
// preprocessor opens, and its macros again for each round above, so a large
// source with many small headers costs it the product (250 headers and a
// source of 900,000 tokens took 6 s). Sources past it count as past the
// bound; real ones read thousands of times fewer.
constexpr uint64_t kMaxMacroMeasureWork = uint64_t(1) << 26;

// Measures what macro expansion makes of texts (the lines of #if, #elif
// and #line among them) without expanding anything:
// each macro's length once expanded, through the macros it names (counted
// once each, callees first, on a stack of its own), and for a function-like
// macro how many times its arguments can appear in what it makes. The
// measure is generous (every #if section counts, every argument appears as
// often as all the parameters together), which a bound far above real
// shaders allows.
class MacroMeasure {
public:
    void Add(const std::string& source)
    {
        const std::string text = Logical(source);
        std::vector<std::string> line;
        bool directive = false, start = true;
        auto endLine = [&] {
            if (directive)
                Directive(line);
            else
                text_.insert(text_.end(), line.begin(), line.end());
            line.clear();
            directive = false;
            start = true;
        };
        auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c == '\n') {
                ++i;
                endLine();
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                while (i < text.size() && text[i] != '\n')
                    ++i;
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                const size_t e = text.find("*/", i + 2);
                i = e == std::string::npos ? text.size() : e + 2;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                if (!line.empty() && line.back() != " ")
                    line.emplace_back(" "); // marks where a function-like macro's name ends
            } else {
                size_t e = i + 1;
                if (ident(c))
                    while (e < text.size() && ident(text[e]))
                        ++e;
                else if (c == '"' || c == '\'')
                    e = LiteralEnd(text, i);
                tokens_ += Weight(std::string_view(text).substr(i, e - i));
                if (tokens_ > g_macroExpansionBound)
                    return; // more than the bound before any expansion
                if (start && c == '#' && line.empty())
                    directive = true;
                start = false;
                if (std::isdigit(static_cast<unsigned char>(c)))
                    AddNumber(std::string_view(text).substr(i, e - i), &line);
                else
                    line.emplace_back(text, i, e - i);
                i = e;
            }
        }
        endLine();
    }

    // The text as the preprocessor reads it: a backslash before a line's
    // end joins the lines, and a carriage return alone ends a line as a
    // line feed does (definitions on lines ended by carriage returns were
    // not measured, and the front end expanded them).
    static std::string Logical(const std::string& text)
    {
        std::string out;
        out.reserve(text.size());
        auto lineEnd = [&](size_t i) { return i < text.size() && (text[i] == '\n' || text[i] == '\r'); };
        auto skipLineEnd
            = [&](size_t i) { return i + (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1); };
        for (size_t i = 0; i < text.size();) {
            if (text[i] == '\\' && lineEnd(i + 1)) {
                i = skipLineEnd(i + 1);
            } else if (lineEnd(i)) {
                out += '\n';
                i = skipLineEnd(i);
            } else {
                out += text[i++];
            }
        }
        return out;
    }

    // Where the string or character literal at `i` ends, as the
    // preprocessor reads it: comment marks and quotes inside it (`"/*"`,
    // `"\""`, `'"'`) are its own. An unclosed one ends at its line.
    static size_t LiteralEnd(const std::string& text, size_t i)
    {
        const char quote = text[i];
        size_t e = i + 1;
        if (quote == '\'') {
            if (e < text.size() && text[e] == '\\')
                ++e;
            if (e < text.size() && text[e] != '\n')
                ++e;
            return e < text.size() && text[e] == '\'' ? e + 1 : e;
        }
        while (e < text.size() && text[e] != quote && text[e] != '\n')
            e += text[e] == '\\' && e + 1 < text.size() && text[e + 1] != '\n' ? 2 : 1;
        return e < text.size() && text[e] == quote ? e + 1 : e;
    }

    // A run of letters and digits that starts with a digit, as the
    // preprocessor reads it: a number (decimal digits with an exponent, or
    // hexadecimal ones), then a name (`1a` is 1 and a, so `#define F(a) 1a+a`
    // writes its argument twice). The name follows a suffix of one or two of
    // the letters u, l, f and h, or none: each reading of it is kept.
    static void AddNumber(std::string_view run, std::vector<std::string>* line)
    {
        auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
        size_t k = 0;
        if (run.size() > 1 && run[0] == '0' && (run[1] == 'x' || run[1] == 'X')) {
            k = 2;
            while (k < run.size() && std::isxdigit(static_cast<unsigned char>(run[k])))
                ++k;
        } else {
            while (k < run.size() && digit(run[k]))
                ++k;
            if (k + 1 < run.size() && (run[k] == 'e' || run[k] == 'E') && digit(run[k + 1])) {
                k += 2;
                while (k < run.size() && digit(run[k]))
                    ++k;
            }
        }
        line->emplace_back(run.substr(0, k));
        auto suffix = [](char c) { return std::strchr("uUlLfFhH", c) != nullptr; };
        for (size_t skip = 0; k + skip < run.size(); ++skip) {
            if (!digit(run[k + skip]))
                line->emplace_back(run.substr(k + skip));
            if (skip == 2 || !suffix(run[k + skip]))
                break;
        }
    }

    // Whether a function-like macro of the texts added so far takes more
    // than kMaxMacroParameters parameters.
    bool ManyParameters() const { return manyParameters_; }

    // Whether measuring the texts added so far read more than
    // kMaxMacroMeasureWork tokens (Expanded then counts them as past any
    // bound).
    bool Overworked() const { return work_ > kMaxMacroMeasureWork; }

    // What the texts added so far expand to, in tokens; at most `most` + 1.
    uint64_t Expanded(uint64_t most)
    {
        if (tokens_ > most || Overworked())
            return most + 1;
        // Macros the texts never reach are set aside while they are
        // measured: the preprocessor expands none of them, however they
        // grow (a ring of function-like macros a header defines and the
        // source never calls).
        MarkReached();
        std::vector<decltype(macros_)::node_type> unreached;
        for (auto it = macros_.begin(); it != macros_.end();) {
            const auto at = it++;
            if (!at->second.reached)
                unreached.push_back(macros_.extract(at));
        }
        const uint64_t total = Overworked() ? most + 1 : ExpandedReached(most);
        for (auto& node : unreached)
            macros_.insert(std::move(node));
        return total;
    }

private:
    // Marks the macros the texts name, those their expansions name, and so
    // on; every macro when one of them pastes names together, which may
    // make the name of any.
    void MarkReached()
    {
        for (auto& [name, m] : macros_)
            m.reached = false;
        std::vector<Macro*> next;
        auto reach = [&](const std::string& name) {
            const auto m = macros_.find(name);
            if (m != macros_.end() && !m->second.reached) {
                m->second.reached = true;
                next.push_back(&m->second);
            }
        };
        work_ += text_.size();
        for (const std::string& t : text_)
            reach(t);
        while (!next.empty()) {
            Macro* m = next.back();
            next.pop_back();
            work_ += m->names.size();
            for (const std::string& n : m->names)
                reach(n);
            for (const auto& body : m->bodies)
                for (size_t i = 0; i + 1 < body.first.size(); ++i)
                    if (body.first[i] == "#" && body.first[i + 1] == "#") {
                        for (auto& [name, any] : macros_)
                            any.reached = true;
                        return;
                    }
        }
    }

    uint64_t ExpandedReached(uint64_t most)
    {
        most_ = most;
        // Each macro measured after those it names; one naming itself stays
        // a name, as the preprocessor leaves it. Macros that name each other
        // in a ring (and those that lead into one) have no one length: the
        // preprocessor leaves a name only when it meets it inside its own
        // expansion, so what a ring makes depends on where the expansion
        // enters it. Those are measured again below, by walking them.
        // A parameter may stand for the name of any other function-like
        // macro (`#define APPLY(f, x) f(x)`): where one is called, or ends
        // an expansion, it multiplies as much as the most any other
        // function-like macro does, which the measure itself finds: it runs
        // again until those figures hold (once, for sources that call no
        // parameter). Macros that call parameters and make each other grow
        // at every run count as past the bound.
        // Such a call also writes what the macro called makes of its own
        // (`#define F(a) (a+{{{{a)`: the braces at every level), as long as
        // the longest function-like macro: measured after the multiples hold,
        // again as long as that length grows, through as many levels as
        // macros call what they do not name (each is busy while its own
        // expansion calls another, so no longer chain of them exists).
        // A name an expansion leaves (its own, one of its ring's, one pasted
        // together, or its own passed to it and called) is left only while
        // that expansion is read: the preprocessor expands it again wherever
        // the name is scanned again, as an argument is in the body of the
        // macro it is passed to (`#define G G G`: each level of
        // `ID(ID(...G))` doubles it). Every call's arguments count as
        // growing that much at each level; the measure runs again as long as
        // the longest such expansion grows, and past a few rounds counts as
        // past the bound.
        rescan_ = 1;
        for (size_t round = 0;; ++round) {
            leftBare_ = 0;
            bool rings = false;
            any_ = {};
            anyLength_ = 0;
            anyName_ = 0;
            for (int pass = 0;; ++pass) {
                rings = false;
                calledParameters_ = false;
                Forget();
                MeasureMacros(&rings);
                Most most;
                for (auto& [name, m] : macros_)
                    if (m.function) {
                        if (m.times > most.first)
                            most = { m.times, &m, most.first };
                        else
                            most.second = std::max(most.second, m.times);
                    }
                if (!calledParameters_ || (most.first <= any_.first && most.second <= any_.second))
                    break;
                if (pass == 8) {
                    any_.first = most_ + 1; // still growing: past any bound
                    break;
                }
                any_ = most;
            }
            for (size_t pass = 0; calledParameters_ && any_.first <= most_; ++pass) {
                uint64_t longest = 0, longestName = 0, callers = 0;
                for (const auto& [name, m] : macros_) {
                    if (m.function)
                        longest = std::max(longest, m.length);
                    longestName = std::max(longestName, m.length);
                    callers += m.callsAny;
                }
                if ((longest <= anyLength_ && longestName <= anyName_) || pass > callers)
                    break;
                if (pass == kMaxLengthPasses) {
                    any_.first = most_ + 1; // still growing: past any bound
                    break;
                }
                anyLength_ = longest;
                anyName_ = longestName;
                Forget();
                MeasureMacros(&rings);
            }
            if (any_.first > most_) {
                Forget();
                return most_ + 1;
            }
            if (rings) {
                // What a ring's expansion ends with depends on where it is
                // entered: it may end with any function-like macro.
                uint64_t anyTimes = 0, anyLength = 0;
                for (auto& [name, m] : macros_)
                    if (m.function) {
                        anyTimes = std::max(anyTimes, m.times);
                        anyLength = std::max(anyLength, m.length);
                    }
                uint64_t steps = 0;
                for (auto& [name, m] : macros_)
                    if (m.inRing) {
                        m.length = m.function ? most + 1 : WalkIntoRing(m, &steps);
                        m.tail = std::max(m.tail, anyTimes);
                        m.tailLength = std::max(m.tailLength, anyLength);
                    }
            }
            Measure(text_, {}); // for the names it leaves (leftBare_)
            uint64_t rescan = std::max<uint64_t>(leftBare_, 1);
            for (const auto& [name, m] : macros_)
                if (m.leavesName || m.inRing || m.reachesPaste)
                    rescan = std::max(rescan, m.length);
            if (rescan <= rescan_)
                break;
            if (round == kMaxRescanRounds) {
                Forget();
                return most_ + 1;
            }
            rescan_ = rescan;
        }
        const uint64_t total = Measure(text_, {}).length;
        Forget();
        return total;
    }
    // Forgets what the last measure found of each macro.
    void Forget()
    {
        for (auto& [name, m] : macros_)
            m.state = 0, m.length = 0, m.times = 0, m.tail = 0, m.tailLength = 0, m.inRing = false, m.callsAny = false,
            m.leavesName = false, m.pastes = false, m.reachesPaste = false;
    }

    // Each macro's length, times and tail, callees first; `rings` tells
    // whether some are in a ring.
    void MeasureMacros(bool* rings)
    {
        for (auto& [name, m] : macros_) {
            if (m.state != 0)
                continue;
            std::vector<std::pair<Macro*, size_t>> path { { &m, 0 } };
            m.state = 1;
            while (!path.empty()) {
                auto& [at, next] = path.back();
                if (next < at->names.size()) {
                    const auto callee = macros_.find(at->names[next++]);
                    if (callee == macros_.end())
                        continue;
                    Macro& c = callee->second;
                    if (c.state == 0) {
                        c.state = 1;
                        path.emplace_back(&c, 0);
                    } else if ((c.state == 1 && &c != at) || (c.state == 2 && c.inRing)) {
                        at->inRing = *rings = true;
                    }
                    continue;
                }
                for (const auto& d : at->bodies) {
                    const Measured b = Measure(d.first, d.second, at);
                    at->length = std::max(at->length, b.length);
                    at->times = std::max(at->times, std::max<uint64_t>(b.uses, 1));
                    at->tail = std::max(at->tail, b.tail);
                    at->tailLength = std::max(at->tailLength, b.tailLength);
                }
                // A macro that makes nothing still costs the preprocessor
                // its expansion (`#define M0` and M1 to M40 each naming the
                // one before twice: 2^40 expansions of nothing, for hours).
                at->length = std::max<uint64_t>(at->length, 1);
                at->state = 2;
                // A name pasted together may be that of any macro busy
                // while it is: the one pasting and those naming it.
                at->reachesPaste = at->pastes;
                for (const std::string& n : at->names) {
                    const auto callee = macros_.find(n);
                    if (callee != macros_.end() && callee->second.reachesPaste)
                        at->reachesPaste = true;
                }
                const bool inRing = at->inRing;
                path.pop_back();
                if (inRing && !path.empty())
                    path.back().first->inRing = true;
            }
        }
    }

    struct Macro {
        bool function = false;
        // Each definition's tokens and parameters (sorted).
        std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> bodies;
        std::vector<std::string> names; // identifiers of the bodies
        int state = 0; // 0 not measured, 1 being measured, 2 measured
        uint64_t length = 0, times = 0;
        // How many times a call that follows the expansion may write its
        // arguments: the expansion may end with the name of a function-like
        // macro (`#define G F`: `G(x)` calls F), which the preprocessor
        // calls with the parentheses after it. 0 when it ends otherwise.
        uint64_t tail = 0;
        uint64_t tailLength = 0; // what that macro makes of its own
        bool inRing = false; // in a ring of macros, or leads into one
        bool callsAny = false; // calls what an expansion or a parameter ends with
        bool leavesName = false; // its expansion leaves its own name
        bool pastes = false; // pastes names together (`a##b`), which may make its own
        bool reachesPaste = false; // it, or a macro its expansion names, pastes
        bool open = false; // being expanded by WalkIntoRing
        bool reached = false; // named by the texts, or by a macro they reach (MarkReached)
    };

    // The tokens `start` expands to when the expansion enters it, through
    // the macros of its ring, each met again inside its own expansion
    // staying a name; macros outside rings count what they were measured.
    // Every token looked at counts against the bound (`steps`, for all
    // walks together); past it, or at a call (a function-like macro, or
    // one whose expansion ends with one, followed by parentheses: a walk
    // does not follow arguments), the bound + 1.
    uint64_t WalkIntoRing(Macro& start, uint64_t* steps)
    {
        struct Frame {
            Macro* macro;
            size_t body = 0, at = 0;
            uint64_t length = 0, longest = 0;
        };
        std::vector<Frame> open;
        auto enter = [&](Macro* m) {
            m->open = true;
            open.push_back({ m });
        };
        auto give_up = [&] {
            for (const Frame& f : open)
                f.macro->open = false;
            return most_ + 1;
        };
        enter(&start);
        for (;;) {
            Frame& f = open.back();
            if (f.body == f.macro->bodies.size()) {
                const uint64_t length = f.longest;
                f.macro->open = false;
                open.pop_back();
                if (open.empty())
                    return length;
                open.back().length = Sum(open.back().length, length);
                continue;
            }
            const std::vector<std::string>& tokens = f.macro->bodies[f.body].first;
            if (f.at == tokens.size()) {
                f.longest = std::max(f.longest, f.length);
                f.length = 0;
                ++f.body;
                f.at = 0;
                continue;
            }
            const std::string& t = tokens[f.at++];
            if (++*steps > most_)
                return give_up();
            const auto m = macros_.find(t);
            if (m == macros_.end() || m->second.open) {
                f.length = Sum(f.length, Weight(t));
            } else if (m->second.function || (m->second.tail && f.at < tokens.size() && tokens[f.at] == "(")) {
                return give_up(); // a call: its arguments are not followed
            } else if (!m->second.inRing) {
                f.length = Sum(f.length, m->second.length);
            } else {
                enter(&m->second);
            }
        }
    }

    // A directive's line: a definition, or a line whose macros expand.
    void Directive(const std::vector<std::string>& line)
    {
        // # define NAME[(params)] body
        size_t k = 1;
        auto skip = [&] {
            while (k < line.size() && line[k] == " ")
                ++k;
        };
        skip();
        if (k < line.size() && (line[k] == "if" || line[k] == "elif" || line[k] == "line")) {
            // The preprocessor expands these lines' macros as it expands
            // the text's; the names `defined` tests stay names.
            for (++k; k < line.size(); ++k) {
                if (line[k] != "defined") {
                    text_.push_back(line[k]);
                    continue;
                }
                // `defined NAME` or `defined ( NAME )`: one token in its place.
                ++k;
                skip();
                const bool parenthesis = k < line.size() && line[k] == "(";
                if (parenthesis) {
                    ++k;
                    skip();
                }
                size_t close = k + 1;
                while (close < line.size() && line[close] == " ")
                    ++close;
                if (parenthesis && close < line.size() && line[close] == ")")
                    k = close;
                text_.emplace_back("0");
            }
            return;
        }
        if (k >= line.size() || line[k] != "define")
            return;
        ++k;
        skip();
        if (k >= line.size())
            return;
        Macro& m = macros_[line[k++]];
        std::vector<std::string> params;
        if (k < line.size() && line[k] == "(") {
            m.function = true;
            for (++k; k < line.size() && line[k] != ")"; ++k)
                if (line[k] != "," && line[k] != " ")
                    params.push_back(line[k]);
            ++k;
            // Looked up for every token of the body and of each measure:
            // sorted, so a macro of thousands of parameters costs a few
            // comparisons a token, not one a parameter.
            std::sort(params.begin(), params.end());
            manyParameters_ = manyParameters_ || params.size() > kMaxMacroParameters;
        }
        std::vector<std::string> body;
        for (; k < line.size(); ++k)
            if (line[k] != " ") {
                body.push_back(line[k]);
                if (!std::binary_search(params.begin(), params.end(), line[k]))
                    m.names.push_back(line[k]);
            }
        m.bodies.emplace_back(std::move(body), std::move(params));
    }

    // What a token of the output weighs: one, and one more for every 16
    // bytes of a long name, since the preprocessor copies its bytes (a
    // thousand-byte name repeated 2^19 times by macros of a 1.4 KB source
    // made 525 MB of output, 1.6 GB at the preprocessor's peak).
    static uint64_t Weight(std::string_view token) { return 1 + token.size() / 16; }

    uint64_t Sum(uint64_t a, uint64_t b) const { return std::min(a + b, most_ + 1); }
    uint64_t Times(uint64_t a, uint64_t b) const { return b && a > (most_ + 1) / b ? most_ + 1 : a * b; }

    struct Measured {
        uint64_t length = 0; // the tokens made
        uint64_t uses = 0; // how many of them are parameters
        uint64_t tail = 0; // a following call's multiple (Macro::tail)
        uint64_t tailLength = 0; // and what it makes of its own (Macro::tailLength)
        bool endsInParameter = false;
    };

    // The tokens `tokens` expand to, how many of them are `params` (sorted),
    // and what a call after them multiplies.
    // `self` is the macro measured (null for the text).
    Measured Measure(
        const std::vector<std::string>& tokens, const std::vector<std::string>& params, Macro* self = nullptr)
    {
        work_ += tokens.size();
        if (Overworked())
            return { most_ + 1 };
        const uint64_t any = self && self == any_.owner ? any_.second : any_.first;
        struct Frame {
            bool call = false; // false: parentheses of no call
            uint64_t callLength = 0, times = 1, callTail = 0, callTailLength = 0; // of the macro called
            Measured in; // what the parentheses hold so far
            bool parameterCalled = false; // the call took the place of a parameter's use
        };
        std::vector<Frame> frames(1);
        size_t calls = 0; // of the frames open
        auto push = [&](Frame frame) {
            calls += frame.call;
            frames.push_back(std::move(frame));
        };
        // `open`: the parentheses are left open where the tokens end, so the
        // expansion ends with what they hold, and a name of a function-like
        // macro there is called by the parentheses that follow it.
        auto fold = [&](bool open) {
            const Frame f = frames.back();
            frames.pop_back();
            calls -= f.call;
            Measured& to = frames.back().in;
            to.endsInParameter = false;
            if (f.call) {
                // Each argument is scanned again in the body it is written
                // into, where a name an expansion left expands again.
                const uint64_t times = Times(f.times, rescan_);
                uint64_t length = Sum(f.callLength, Times(times, f.in.length));
                uint64_t uses = Times(times, f.in.uses);
                if (f.parameterCalled) {
                    // The parameter may name no macro: its parentheses are
                    // then no call, and it stays a use of its argument
                    // (`#define F(a) a(a+)` writes its argument twice).
                    length = std::max(length, Sum(f.in.length, 3));
                    uses = std::max(uses, Sum(f.in.uses, 1));
                }
                to.length = Sum(to.length, length);
                to.uses = Sum(to.uses, uses);
                to.tail = f.callTail;
                to.tailLength = f.callTailLength;
                if (open) {
                    // The call is completed by what follows the expansion,
                    // which becomes part of its arguments: parentheses
                    // there are written as often as the call writes them.
                    to.tail = std::max(to.tail, Times(times, std::max<uint64_t>(f.in.tail, 1)));
                    to.tailLength = std::max(to.tailLength, f.in.tailLength);
                }
            } else {
                to.length = Sum(to.length, Sum(f.in.length, 1));
                to.uses = Sum(to.uses, f.in.uses);
                to.tail = open ? f.in.tail : 0;
                to.tailLength = open ? f.in.tailLength : 0;
            }
        };
        size_t pasted = tokens.size(); // the right operand of the last `##`
        for (size_t i = 0; i < tokens.size(); ++i) {
            const std::string& t = tokens[i];
            if (t == " ")
                continue;
            Measured& f = frames.back().in;
            if (self && t == "#" && i + 1 < tokens.size() && tokens[i + 1] == "#") {
                // A name pasted together (`a##b`) may be any macro's, of a
                // function-like one called by the parentheses after it.
                calledParameters_ = true;
                self->callsAny = true;
                self->pastes = true;
                f.length = Sum(f.length, anyName_);
                pasted = ++i + 1;
                continue;
            }
            if (t == ")" && frames.size() > 1) {
                fold(false);
                continue;
            }
            if (t == "(") {
                // After a name of a function-like macro that an expansion
                // ended with, the parentheses are its call; the macro's
                // tail was measured, not the macro itself: a call of a call
                // may end with any of them.
                if (i == pasted + 1) {
                    f.tail = std::max({ f.tail, any, uint64_t(1) });
                    f.tailLength = std::max(f.tailLength, anyLength_);
                }
                if (f.tail) {
                    calledParameters_ = true;
                    if (self)
                        self->callsAny = true;
                    const bool parameterCalled = f.endsInParameter && f.length <= most_;
                    if (parameterCalled) {
                        // The parameter is the macro's name: the call takes its place.
                        f.length -= 1;
                        f.uses -= 1;
                    }
                    // What the call makes: the called macro's own tokens,
                    // its arguments as often as it writes them, and an
                    // end that may be any function-like macro.
                    push({ true, f.tailLength, f.tail, any, anyLength_, {}, parameterCalled });
                } else {
                    push({});
                }
                continue;
            }
            f.tail = 0;
            f.tailLength = 0;
            const bool param = std::binary_search(params.begin(), params.end(), t);
            f.endsInParameter = param;
            const auto m = macros_.find(t);
            if (param || m == macros_.end() || m->second.state != 2) {
                if (!param && self && m != macros_.end() && &m->second == self)
                    self->leavesName = true;
                // A parameter weighs one: its argument is measured where the call is.
                f.length = Sum(f.length, param ? 1 : Weight(t));
                if (param) {
                    f.uses = Sum(f.uses, 1);
                    // An argument may be the name of any function-like macro.
                    f.tail = std::max<uint64_t>(any, 1);
                    f.tailLength = anyLength_;
                    calledParameters_ = true;
                }
                continue;
            }
            if (!m->second.function) {
                f.length = Sum(f.length, m->second.length);
                f.tail = m->second.tail;
                f.tailLength = m->second.tailLength;
                continue;
            }
            size_t n = i + 1;
            while (n < tokens.size() && tokens[n] == " ")
                ++n;
            if (n < tokens.size() && tokens[n] == "(") {
                push({ true, m->second.length, m->second.times, m->second.tail, m->second.tailLength, {} });
                i = n;
            } else {
                // A macro that calls a parameter, passed its own name (in
                // an argument, which may reach it), calls itself while it is
                // busy: the name is left (`F(F)`, with `#define F(a) a(a)`).
                if (m->second.callsAny && calls)
                    leftBare_ = std::max(leftBare_, m->second.length);
                // Called by the parentheses that follow an expansion ending here.
                f.length = Sum(f.length, Weight(t));
                f.tail = m->second.times;
                f.tailLength = m->second.length;
            }
        }
        while (frames.size() > 1)
            fold(true);
        return frames[0].in;
    }

    std::map<std::string, Macro> macros_;
    std::vector<std::string> text_; // the tokens outside directives
    uint64_t tokens_ = 0; // of every text added
    uint64_t most_ = 0;
    // The most any function-like macro multiplies (a parameter's call), the
    // macro that does, and the most of the others.
    struct Most {
        uint64_t first = 0;
        const Macro* owner = nullptr;
        uint64_t second = 0;
    } any_;
    uint64_t anyLength_ = 0; // what the longest function-like macro makes of its own
    uint64_t anyName_ = 0; // what the longest macro makes
    // How many times an argument may grow when scanned again: the longest
    // expansion that leaves a macro's name (its own, or one of its ring's).
    uint64_t rescan_ = 1;
    uint64_t leftBare_ = 0; // the longest macro a measure saw called with its own name
    bool calledParameters_ = false; // whether a measure called a parameter or an expansion's end
    bool manyParameters_ = false;
    uint64_t work_ = 0; // tokens read by every measure (kMaxMacroMeasureWork)
};

// The most of the front end's messages a compile keeps. A source of a few
// lines can make tens of thousands of them (a macro that repeats a long
// undeclared name: one message quoting it for each place), megabytes that
// nobody reads past the first ones.
constexpr size_t kMaxLogBytes = 64 << 10;

// Keeps the messages of `log` that fit in kMaxLogBytes, whole lines (the
// first part of a first line longer than that), and says that the rest is
// left out.
void BoundLog(std::string* log, const std::string& name)
{
    if (log->size() <= kMaxLogBytes)
        return;
    const size_t end = log->rfind('\n', kMaxLogBytes - 1);
    if (end == std::string::npos) {
        log->resize(kMaxLogBytes);
        *log += '\n';
    } else {
        log->resize(end + 1);
    }
    *log += "ERROR: " + name + ":1: more messages follow, left out past " + std::to_string(kMaxLogBytes >> 10)
        + " KiB\n";
}

// The SPIR-V writer dereferences null where a bool matrix is made at run
// time from values of another type (a constructor, a cast or a comparison
// of matrices: `bool2x2 t = v.x > 0;`); SPIR-V has no bool matrices, and
// only constant ones fold away. SPIR-V has no int or uint matrices either:
// the writer dereferenced null on their arithmetic other than `*` and `~`
// (`t + t`, `-t`, `t << 1`), and what it wrote of the rest the translation
// gave GLSL's device compiler as `imat2` and `umat2`, types GLSL lacks, so
// that every draw failed; any int or uint matrix is refused. It has no
// way to write a swizzle of several matrix components either (`W._41_42_43`, `t._m10_m01`; the parser turns one component, one
// whole row and an assignment to a swizzle into indexing, so what is left
// is a swizzle read): it writes the swizzle's last selector number in its
// place (`float4(W._41_42_43, 1)` became `vec4(2, 1.0)`) or dereferences
// null where that is an operand. An assignment to several matrix components
// (`u._11_21 = v;`) the parser splits into reads of the value's components,
// each typed as a float whatever the value is: of an int or uint vector
// converted back for an int or uint matrix (`u._11_21 = (int2)1;`) the
// optimizer's folding dereferences null on a constant; of a bool vector the
// translation assigns a bool to a number, which GLSL refuses; of a scalar or
// a structure (`u._11_21 = s;`) the writer dereferences null. The first
// such place, or none. Nor can it write a bitwise operation or a shift with
// a matrix operand of any type (`a & b`, `v << m`): it dereferences null.
// A matrix of one column (`float4x1`, `int1x1`) indexed, by `[]` or by a
// component selector, is a row of one component that neither the optimizer
// nor the translation can subdivide: a write (`c[0][0] = k;`) made the
// optimizer dereference null, a read failed in the translation.
// A matrix constructor given a matrix among several arguments
// (`float2x3(1, m, 1)`, `float2x3(1, 1, m4x2)`) the writer splits into
// component reads that the GLSL translation stops on by an assertion (in
// the compile's child, or in this process when the front end runs here); a
// matrix made from one matrix alone is written.
class WriterCannotWrite final : public glslang::TIntermTraverser {
public:
    std::optional<glslang::TSourceLoc> where;
    const char* what = nullptr; // what is not supported there

    bool visitBinary(glslang::TVisit, glslang::TIntermBinary* n) override
    {
        if (where)
            return false;
        const bool index = n->getOp() == glslang::EOpIndexDirect || n->getOp() == glslang::EOpIndexIndirect;
        if (n->getOp() == glslang::EOpMatrixSwizzle)
            return Refuse(n, kMatrixSwizzle);
        if (index && OneColumnMatrix(n->getLeft()->getType()))
            return Refuse(n, kOneColumnIndex);
        if (index && MistypedIndex(n, getParentNode()))
            return Refuse(n, kMistypedIndex);
        // A uniform's own read is left to the constants' check, which names it.
        if (IntegerMatrix(n->getType())
            && !(n->getOp() == glslang::EOpIndexDirectStruct
                && n->getLeft()->getType().getQualifier().storage == glslang::EvqUniform))
            return Refuse(n, kIntegerMatrix);
        if (BitwiseOrShift(n->getOp())
            && (n->getType().isMatrix() || n->getLeft()->getType().isMatrix()
                || n->getRight()->getType().isMatrix()))
            return Refuse(n, kMatrixBitwise);
        return Check(n, { n->getLeft(), n->getRight() });
    }
    bool visitUnary(glslang::TVisit, glslang::TIntermUnary* n) override
    {
        if (!where && IntegerMatrix(n->getType()))
            return Refuse(n, kIntegerMatrix);
        return Check(n, { n->getOperand() });
    }
    bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate* n) override
    {
        if (!where && IntegerMatrix(n->getType()))
            return Refuse(n, kIntegerMatrix);
        if (n->getOp() == glslang::EOpFunctionCall || n->getOp() == glslang::EOpSequence
            || n->getOp() == glslang::EOpLinkerObjects)
            return !where;
        if (!where && n->getOp() == glslang::EOpFrexp && !ExponentIsAVariable(n))
            return Refuse(n, kFrexpExponent);
        std::vector<TIntermNode*> operands(n->getSequence().begin(), n->getSequence().end());
        if (!where && g_translationFormChecks && n->isConstructor() && n->getType().isMatrix() && operands.size() > 1
            && std::any_of(operands.begin(), operands.end(), [](const TIntermNode* o) {
                   const glslang::TIntermTyped* typed = o ? o->getAsTyped() : nullptr;
                   return typed && typed->getType().isMatrix();
               }))
            return Refuse(n, kMatrixOfMatrixAndMore);
        return Check(n, operands);
    }

private:
    static constexpr const char* kBoolMatrix = "a bool matrix made from values of another type is not supported";
    static constexpr const char* kIntegerMatrix = "an int or uint matrix is not supported (a float matrix is)";
    static constexpr const char* kMatrixSwizzle
        = "a swizzle of several matrix components other than one whole row is not supported";
    static constexpr const char* kMatrixBitwise = "a bitwise operation or shift with a matrix operand is not supported";
    static constexpr const char* kOneColumnIndex
        = "an element or component of a matrix of one column (such as float4x1) is not supported";
    static constexpr const char* kMatrixOfMatrixAndMore
        = "a matrix constructor with a matrix among several arguments is not supported";
    static constexpr const char* kMistypedIndex
        = "an assignment to several matrix components from a value of this type is not supported";
    static constexpr const char* kFrexpExponent
        = "frexp's exponent must be a variable (or an element of one) of the same type as its value";

    // Marks `n` as the place and ends the walk.
    bool Refuse(const TIntermNode* n, const char* message)
    {
        where = n->getLoc();
        what = message;
        return false;
    }
    // A variable, or an element, member or swizzle of one: what has an
    // address to store through.
    static bool AVariable(const glslang::TIntermTyped* t)
    {
        for (const glslang::TIntermBinary* b = t->getAsBinaryNode(); b; b = t->getAsBinaryNode()) {
            const glslang::TOperator op = b->getOp();
            if (op != glslang::EOpIndexDirect && op != glslang::EOpIndexIndirect
                && op != glslang::EOpIndexDirectStruct && op != glslang::EOpVectorSwizzle
                && op != glslang::EOpMatrixSwizzle)
                return false;
            t = b->getLeft();
        }
        return t->getAsSymbolNode() != nullptr;
    }
    // The writer stores frexp's exponent through its second operand's
    // address: a constant, or a variable of another type read through a
    // conversion (`int e; frexp(x, e)`), has none, and it dereferences null.
    static bool ExponentIsAVariable(const glslang::TIntermAggregate* n)
    {
        const glslang::TIntermSequence& operands = n->getSequence();
        if (operands.size() != 2)
            return false;
        const glslang::TIntermTyped* value = operands[0]->getAsTyped();
        const glslang::TIntermTyped* exponent = operands[1]->getAsTyped();
        return value && exponent && exponent->getType() == value->getType() && AVariable(exponent);
    }
    static bool BoolMatrix(const glslang::TType& t) { return t.getBasicType() == glslang::EbtBool && t.isMatrix(); }
    static bool IntegerMatrix(const glslang::TType& t) { return t.isMatrix() && t.isIntegerDomain(); }
    // The front end keeps an HLSL matrix's rows as its columns: `float4x1`
    // has rows of one component.
    static bool OneColumnMatrix(const glslang::TType& t)
    {
        return t.isMatrix() && !t.isArray() && t.getMatrixRows() == 1;
    }
    static bool BitwiseOrShift(glslang::TOperator op)
    {
        switch (op) {
        case glslang::EOpAnd:
        case glslang::EOpInclusiveOr:
        case glslang::EOpExclusiveOr:
        case glslang::EOpLeftShift:
        case glslang::EOpRightShift:
        case glslang::EOpAndAssign:
        case glslang::EOpInclusiveOrAssign:
        case glslang::EOpExclusiveOrAssign:
        case glslang::EOpLeftShiftAssign:
        case glslang::EOpRightShiftAssign:
            return true;
        default:
            return false;
        }
    }
    // An index the writer cannot write or the translation cannot name: of a
    // scalar or a structure; of bools read as another type (GLSL converts no
    // bool implicitly); of ints or uints read as floats and converted back
    // to an integer type (an int or uint matrix assigned from them). Ints
    // read as floats for a float matrix are written as GLSL converts them.
    static bool MistypedIndex(const glslang::TIntermBinary* n, TIntermNode* parent)
    {
        const glslang::TType& of = n->getLeft()->getType();
        if (of.isArray())
            return false;
        if (!(of.isVector() || of.isMatrix()))
            return true;
        if (of.getBasicType() == n->getBasicType())
            return false;
        if (of.getBasicType() == glslang::EbtBool)
            return true;
        const glslang::TIntermUnary* conversion = parent ? parent->getAsUnaryNode() : nullptr;
        return of.isIntegerDomain() && conversion && conversion->getOp() >= glslang::EOpConvInt8ToBool
            && conversion->getOp() <= glslang::EOpConvPtrToUint64 && conversion->getType().isIntegerDomain();
    }
    bool Check(glslang::TIntermTyped* n, const std::vector<TIntermNode*>& operands)
    {
        if (where)
            return false;
        if (!BoolMatrix(n->getType()))
            return true;
        for (TIntermNode* o : operands) {
            const glslang::TIntermTyped* typed = o ? o->getAsTyped() : nullptr;
            if (typed && !typed->getAsConstantUnion() && !BoolMatrix(typed->getType()))
                return Refuse(n, kBoolMatrix);
        }
        return true;
    }
};

FrontEnd RunFrontEndUnbounded(const std::string& text, const std::string& name, const std::string& entry,
    EShLanguage stage, const std::string& preamble, const Fetch& fetch)
{
    FrontEnd r;
    const char* src = text.c_str();
    const int len = int(text.size());
    const char* names[] = { name.c_str() };
    auto setUp = [&](glslang::TShader& sh) {
        sh.setStringsWithLengthsAndNames(&src, &len, names, 1);
        sh.setEntryPoint(entry.c_str());
        sh.setSourceEntryPoint(entry.c_str());
        sh.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
        sh.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
        sh.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        sh.setHlslIoMapping(true);
        sh.setAutoMapLocations(true);
        // Samplers without register(s#) get theirs after the translation,
        // by the Direct3D 9 rules: the front end's automatic bindings count
        // texture and sampler objects as one kind. A register a source names
        // arrives as binding kNamedBinding + s#, apart from the binding 0
        // of a sampler that names none.
        sh.setShiftBinding(glslang::EResSampler, kNamedBinding);
        sh.setShiftBinding(glslang::EResTexture, kNamedBinding);
        sh.setEnvTargetHlslFunctionality1();
        if (!preamble.empty())
            sh.setPreamble(preamble.c_str());
    };
    // The parse preprocesses the source again: the #include files the
    // preprocessor fetched are handed to it in the same order, so the
    // application's handler opens each once.
    // A header that includes itself more than once multiplies the openings
    // at every level of include depth: the openings are bounded.
    std::deque<std::tuple<std::string, bool, std::string>> fetched;
    bool replay = false;
    size_t opened = 0;
    // Macros are measured before the preprocessor expands them, each
    // #include file's as it is opened.
    MacroMeasure macros;
    macros.Add(preamble);
    macros.Add(text);
    const uint64_t bound = g_macroExpansionBound;
    bool tooLarge = macros.ManyParameters() || macros.Expanded(bound) > bound;
    const Fetch once = [&](D3DXINCLUDE_TYPE type, const std::string& header, std::string* out) {
        if (replay && !fetched.empty() && std::get<0>(fetched.front()) == header) {
            const bool found = std::get<1>(fetched.front());
            *out = std::move(std::get<2>(fetched.front()));
            fetched.pop_front();
            return found;
        }
        if (++opened > kMaxIncludes)
            return false;
        if (tooLarge)
            return false;
        const bool found = fetch(type, header, out);
        if (found && !replay) {
            macros.Add(*out);
            if (macros.ManyParameters() || macros.Expanded(bound) > bound) {
                tooLarge = true;
                return false;
            }
        }
        if (!replay)
            fetched.emplace_back(header, found, found ? *out : std::string());
        return found;
    };
    Includer includer(once);
    const EShMessages msgs = EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgHlslOffsets | EShMsgHlslDX9Compatible);
    // The forms that crash the parser are looked for in what it will read:
    // macros expanded, conditional sections chosen, #include files in.
    {
        glslang::TShader pre(stage);
        setUp(pre);
        std::string expanded, why;
        int line = 1;
        const bool preprocessed = !tooLarge
            && pre.preprocess(GetDefaultResources(), 110, ENoProfile, false, false, msgs, &expanded, includer);
        if (tooLarge) {
            r.log = "ERROR: " + name + ":1: "
                + (macros.ManyParameters()
                        ? "a macro of the source takes more than " + std::to_string(kMaxMacroParameters) + " parameters"
                        : macros.Overworked()
                        ? "the source and its #include files take more than " + std::to_string(kMaxMacroMeasureWork)
                            + " tokens to measure their macros"
                        : "the source's macros expand to more than " + std::to_string(bound) + " tokens")
                + "\n";
            return r;
        }
        if (opened > kMaxIncludes) {
            r.log = "ERROR: " + name + ":1: the source opens more than " + std::to_string(kMaxIncludes)
                + " #include files\n";
            return r;
        }
        if (!preprocessed) {
            r.log = pre.getInfoLog(); // the parse would stop at the same place
            return r;
        }
        if (!FrontEndTakesSafely(expanded, entry, &why, &line)) {
            r.log = "ERROR: " + name + ":" + std::to_string(SourceLine(expanded, line)) + ": " + why + "\n";
            return r;
        }
    }
    replay = true;
    glslang::TShader sh(stage);
    setUp(sh);
    if (!sh.parse(GetDefaultResources(), 110, false, msgs, includer)) {
        r.log = sh.getInfoLog();
        return r;
    }
    glslang::TProgram prog;
    prog.addShader(&sh);
    if (!prog.link(msgs) || !prog.mapIO()) {
        r.log = prog.getInfoLog();
        return r;
    }
    WriterCannotWrite unwritable;
    if (TIntermNode* root = prog.getIntermediate(stage)->getTreeRoot())
        root->traverse(&unwritable);
    if (unwritable.where) {
        r.log = "ERROR: " + name + ":" + std::to_string(unwritable.where->line) + ": " + unwritable.what + "\n";
        return r;
    }
    glslang::GlslangToSpv(*prog.getIntermediate(stage), r.spv);
    glslang::SpvOptions options;
    options.disableOptimizer = false;
    glslang::GlslangToSpv(*prog.getIntermediate(stage), r.optimized, &options);
    r.ok = true;
    return r;
}

FrontEnd RunFrontEnd(const std::string& text, const std::string& name, const std::string& entry, EShLanguage stage,
    const std::string& preamble, const Fetch& fetch)
{
    FrontEnd r = RunFrontEndUnbounded(text, name, entry, stage, preamble, fetch);
    BoundLog(&r.log, name);
    return r;
}

// glslang's HLSL front end crashes on some malformed sources (null
// dereferences in its parser), and the GLSL translation of its SPIR-V stops
// on some shapes by a failed assertion, which D3DXCompileShader must answer
// with an error. The whole compile runs in a child process; the child asks
// this one for #include files, so the application's include handler runs
// here. Messages on the socket: 'I' type name -> status text; 'R' ok log
// glsl samplers kinds messages (the front end's verdict and log, then what
// the rest of the compile made when the front end succeeded).
class Channel {
public:
    // `waitMs` > 0: a read that waits longer than that for its bytes fails.
    explicit Channel(int fd, int waitMs = 0)
        : fd_(fd)
        , waitMs_(waitMs)
    {
    }
    bool TimedOut() const { return timedOut_; }
    bool Put(const void* p, size_t n)
    {
        const char* c = static_cast<const char*>(p);
        while (n) {
            const ssize_t k = send(fd_, c, n, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return false;
            c += k;
            n -= size_t(k);
        }
        return true;
    }
    bool Get(void* p, size_t n)
    {
        char* c = static_cast<char*>(p);
        while (n) {
            if (waitMs_ > 0) {
                pollfd ready { fd_, POLLIN, 0 };
                const int got = poll(&ready, 1, waitMs_);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got == 0)
                    timedOut_ = true;
                if (got <= 0)
                    return false;
            }
            const ssize_t k = recv(fd_, c, n, 0);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                return false;
            c += k;
            n -= size_t(k);
        }
        return true;
    }
    bool PutBytes(const void* p, size_t n)
    {
        const uint32_t len = uint32_t(n);
        return Put(&len, 4) && Put(p, n);
    }
    template <typename T> bool GetBytes(std::vector<T>* v, uint32_t most = 256u << 20)
    {
        uint32_t len = 0;
        if (!Get(&len, 4) || len % sizeof(T) || len > most)
            return false;
        v->resize(len / sizeof(T));
        return Get(v->data(), len);
    }
    bool GetString(std::string* s, uint32_t most = 256u << 20)
    {
        std::vector<char> v;
        if (!GetBytes(&v, most))
            return false;
        s->assign(v.begin(), v.end());
        return true;
    }

private:
    int fd_;
    int waitMs_;
    bool timedOut_ = false;
};

// How long the program waits for a word from the front end's child: a child
// that stops or waits on a lock it inherited (taken by another of the
// program's threads at the fork) uses no processor time, so its processor
// limit never ends it.
std::atomic<int> g_frontEndWaitMs { 60000 };

// What the front end's child may take: macros that expand to macros make
// the preprocessor's output grow without end, and the child ends at these
// limits instead of taking the machine's memory and time.
constexpr unsigned long long kCompilerMemory = 512ull << 20; // beyond what the program had
constexpr int kCompilerOutOfMemory = 3; // the child's exit status when it reaches its memory limit

// The processor time of the children. A real shader compiles in well under
// a second (the shipped ones in at most 0.43 s, four times that in an
// instrumented build), but macros whose names are pasted together (`a##b`)
// can keep the preprocessor busy without end, beyond what the macro measure
// sees. Each child may use its own few seconds; past them it draws on a
// budget that all children of the program share, so a file of many such
// sources costs the program that budget once, and each source no more than
// its own part.
struct CompilerTime {
    int ownSeconds = 2;
    int sharedSeconds = 16;
    double sharedUsed = 0; // seconds taken from the shared budget so far
};
std::mutex g_compilerTimeLock;
CompilerTime g_compilerTime;

// The processor seconds the next child may use.
int CompilerSeconds()
{
    const std::lock_guard<std::mutex> hold(g_compilerTimeLock);
    const double left = std::max(0.0, g_compilerTime.sharedSeconds - g_compilerTime.sharedUsed);
    return g_compilerTime.ownSeconds + int(left);
}

// Takes what a child used beyond its own seconds from the shared budget.
void ChargeCompilerTime(const rusage& used)
{
    const double seconds = double(used.ru_utime.tv_sec) + double(used.ru_stime.tv_sec)
        + (double(used.ru_utime.tv_usec) + double(used.ru_stime.tv_usec)) / 1e6;
    const std::lock_guard<std::mutex> hold(g_compilerTimeLock);
    g_compilerTime.sharedUsed += std::max(0.0, seconds - g_compilerTime.ownSeconds);
}

void LimitCompilerProcess(int seconds)
{
    const rlimit cpu { rlim_t(seconds), rlim_t(seconds) + 1 };
    setrlimit(RLIMIT_CPU, &cpu);
    // The data the child starts with (the program's, copied) and kCompilerMemory more.
    unsigned long long pages[7] = {};
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(
                f, "%llu %llu %llu %llu %llu %llu", &pages[0], &pages[1], &pages[2], &pages[3], &pages[4], &pages[5])
            != 6)
            pages[5] = 0;
        std::fclose(f);
    }
    const unsigned long long data = pages[5] * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    if (data) {
        const rlimit memory { rlim_t(data + kCompilerMemory), rlim_t(data + kCompilerMemory) };
        setrlimit(RLIMIT_DATA, &memory);
    }
}

// What the compile after the front end makes: the GLSL and what the device
// needs beside it, or the messages that refuse the source. The GLSL is
// packed in the calling process: the seal of packed GLSL is made with the
// calling process's own key, which a child that made the key itself would
// not share.
struct Translation {
    std::string glsl; // empty on failure
    uint32_t samplerMask = 0;
    uint8_t kinds[16] = {};
    std::string messages;
};

// What a compile gives back: the front end's verdict and log and, when the
// front end succeeded, what the rest of the compile made of its SPIR-V.
struct Compiled {
    bool ok = false;
    std::string log;
    Translation result;
};
using Finisher = std::function<Translation(const FrontEnd&)>;

Compiled RunIsolated(const std::string& text, const std::string& name, const std::string& entry, EShLanguage stage,
    const std::string& preamble, ID3DXInclude* include, const Finisher& finish)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw Failure { "cannot start the HLSL compiler" };
    const int seconds = CompilerSeconds();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw Failure { "cannot start the HLSL compiler" };
    }
    if (pid == 0) {
        // A crash here only ends the child: no handler of the program's
        // (crash reports, sanitizers) takes it for the program's own.
        for (int sig : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGXCPU })
            signal(sig, SIG_DFL);
        LimitCompilerProcess(seconds);
        close(fds[0]);
        Channel up(fds[1]);
        const Fetch remote = [&up](D3DXINCLUDE_TYPE type, const std::string& header, std::string* out) {
            const char request[2] = { 'I', char(type) };
            uint8_t found = 0;
            return up.Put(request, 2) && up.PutBytes(header.data(), header.size()) && up.Get(&found, 1) && found
                && up.GetString(out);
        };
        // Nothing the child throws (memory at its limit) may reach the
        // program's own code in this copy of it: the child ends here, and
        // the program hears no answer.
        try {
            const FrontEnd r = RunFrontEnd(text, name, entry, stage, preamble, remote);
            const Translation done = r.ok ? finish(r) : Translation {};
            const char tag = 'R';
            const uint8_t ok = r.ok;
            up.Put(&tag, 1) && up.Put(&ok, 1) && up.PutBytes(r.log.data(), r.log.size())
                && up.PutBytes(done.glsl.data(), done.glsl.size()) && up.Put(&done.samplerMask, 4)
                && up.Put(done.kinds, 16) && up.PutBytes(done.messages.data(), done.messages.size());
        } catch (const std::bad_alloc&) {
            _exit(kCompilerOutOfMemory);
        } catch (...) {
        }
        _exit(0);
    }
    close(fds[1]);
    Channel down(fds[0], g_frontEndWaitMs.load());
    Compiled r;
    bool answered = false;
    for (char tag = 0; !answered && down.Get(&tag, 1);) {
        if (tag == 'I') {
            char type = 0;
            std::string header, data;
            if (!down.Get(&type, 1) || !down.GetString(&header))
                break;
            const uint8_t found = ServeInclude(include, D3DXINCLUDE_TYPE(type), header, &data);
            if (!down.Put(&found, 1) || (found && !down.PutBytes(data.data(), data.size())))
                break;
        } else if (tag == 'R') {
            uint8_t ok = 0;
            answered
                // The child keeps its messages within kMaxLogBytes (and a last line naming the source).
                = down.Get(&ok, 1) && down.GetString(&r.log, uint32_t(kMaxLogBytes + name.size() + 256))
                && down.GetString(&r.result.glsl) && down.Get(&r.result.samplerMask, 4)
                && down.Get(r.result.kinds, 16) && down.GetString(&r.result.messages);
            r.ok = ok;
        } else {
            break;
        }
    }
    close(fds[0]);
    if (!answered)
        kill(pid, SIGKILL); // whatever it is doing, it is not answering
    int status = 0;
    rusage used {};
    while (wait4(pid, &status, 0, &used) < 0 && errno == EINTR) { }
    ChargeCompilerTime(used);
    if (down.TimedOut())
        throw Failure { "the HLSL compiler did not answer within " + std::to_string(g_frontEndWaitMs.load() / 1000)
            + " seconds" };
    if (!answered && WIFEXITED(status) && WEXITSTATUS(status) == kCompilerOutOfMemory)
        throw Failure { "the HLSL compiler failed on this source: it reached its limit of "
            + std::to_string(kCompilerMemory >> 20) + " MiB of memory" };
    if (!answered && WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        throw Failure { "the HLSL compiler failed on this source: it reached its limit of " + std::to_string(seconds)
            + (seconds == 1 ? " second" : " seconds") + " of processor time" };
    if (!answered)
        throw Failure { "the HLSL compiler failed on this source"
            + (WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : std::string()) };
    return r;
}

// The semantics (upper case, with their index) of the stage inputs that the
// optimised program still reads.
std::set<std::string> ReadInputs(const std::vector<uint32_t>& spv)
{
    std::set<std::string> read;
    Cross x(spv);
    spvc_set active = nullptr;
    spvc_resources res = nullptr;
    if (spvc_compiler_get_active_interface_variables(x.comp_, &active) != SPVC_SUCCESS
        || spvc_compiler_create_shader_resources_for_active_variables(x.comp_, &res, active) != SPVC_SUCCESS)
        throw Failure { "SPIR-V reflection failed" };
    const spvc_reflected_resource* list;
    size_t n;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &n);
    for (size_t i = 0; i < n; ++i) {
        const char* sem = spvc_compiler_get_decoration_string(x.comp_, list[i].id, SpvDecorationUserSemantic);
        std::string base;
        int index;
        if (sem && ParseSemantic(sem, &base, &index))
            read.insert(base + std::to_string(index));
    }
    return read;
}

// The arrays among the shader's own variables (its locals and statics, and
// the copies of the arrays it passes to its functions) reach the driver's
// compiler as they are, and it spends time and memory on every element:
// about 0.4 ms a component on the renderer that draws on the CPU, a local
// `float a[100000]` 72 s and 3 GB at the first draw, `float a[1000000]`
// more memory than the machine has. Direct3D 9 holds such arrays in its 32
// temporary registers; the bound is far beyond that.
constexpr uint64_t kMaxArrayComponents = 4096;

// The components that arrays of the shader's own variables (function and
// private storage) hold in the SPIR-V, all together, and the variable
// holding the most. The SPIR-V is read as far as its instructions are whole:
// the front end writes an instruction of more than 65,535 words (the
// initialiser of an array of more elements) with a length that wraps, and
// what follows it cannot be read.
struct OwnArrays {
    uint64_t components = 0;
    uint64_t largest = 0;
    std::string largestName;
    bool whole = true; // every instruction read
    uint64_t largestType = 0; // the components of the largest array type
};

OwnArrays MeasureOwnArrays(const std::vector<uint32_t>& spv)
{
    static constexpr uint64_t kCap = uint64_t(1) << 62;
    auto times = [](uint64_t a, uint64_t b) { return b && a > kCap / b ? kCap : a * b; };
    auto plus = [](uint64_t a, uint64_t b) { return std::min(a + b, kCap); };
    struct Type {
        uint64_t components = 0; // of the whole type
        uint64_t inArrays = 0; // of those, the ones held in arrays
    };
    std::map<uint32_t, Type> types;
    std::map<uint32_t, uint32_t> constants; // the low word of each integer constant
    std::map<uint32_t, uint32_t> pointees; // pointer type -> the type it points to
    std::map<uint32_t, std::string> names;
    OwnArrays r;
    for (size_t i = 5; i < spv.size();) {
        const uint32_t count = spv[i] >> 16, op = spv[i] & 0xFFFF;
        if (count == 0 || count > spv.size() - i) {
            r.whole = false;
            break;
        }
        const uint32_t* w = spv.data() + i;
        auto type = [&](uint32_t id) {
            const auto t = types.find(id);
            return t == types.end() ? Type {} : t->second;
        };
        if (op == SpvOpName && count >= 3) {
            const char* text = reinterpret_cast<const char*>(w + 2);
            names[w[1]] = std::string(text, strnlen(text, (count - 2) * 4));
        } else if ((op == SpvOpTypeBool || op == SpvOpTypeInt || op == SpvOpTypeFloat) && count >= 2) {
            types[w[1]] = Type { 1, 0 };
        } else if ((op == SpvOpTypeVector || op == SpvOpTypeMatrix) && count >= 4) {
            const Type t = type(w[2]);
            types[w[1]] = Type { times(t.components, w[3]), times(t.inArrays, w[3]) };
        } else if (op == SpvOpTypeArray && count >= 4) {
            const auto length = constants.find(w[3]);
            const uint64_t all = times(type(w[2]).components, length == constants.end() ? 0 : length->second);
            types[w[1]] = Type { all, all };
            r.largestType = std::max(r.largestType, all);
        } else if (op == SpvOpTypeStruct && count >= 2) {
            Type all;
            for (uint32_t k = 2; k < count; ++k) {
                const Type m = type(w[k]);
                all = Type { plus(all.components, m.components), plus(all.inArrays, m.inArrays) };
            }
            types[w[1]] = all;
        } else if (op == SpvOpConstant && count >= 4) {
            constants[w[2]] = w[3];
        } else if (op == SpvOpTypePointer && count >= 4) {
            pointees[w[1]] = w[3];
        } else if (op == SpvOpVariable && count >= 4
            && (w[3] == SpvStorageClassFunction || w[3] == SpvStorageClassPrivate)) {
            const auto pointee = pointees.find(w[1]);
            const uint64_t held = pointee == pointees.end() ? 0 : type(pointee->second).inArrays;
            r.components = plus(r.components, held);
            if (held > r.largest) {
                r.largest = held;
                const auto name = names.find(w[2]);
                r.largestName = name == names.end() ? std::string() : name->second;
            }
        }
        i += count;
    }
    return r;
}

// The conditions, loops and switches of the function that holds the most,
// as its merge instructions in the SPIR-V. The GLSL translation writes a
// function's constructs one within the call for the one before it, a call
// deeper for each: 2,000 conditions one after another in one function
// (60 KB of source) ran it out of an 8 MB stack, in this process.
constexpr uint64_t kMaxFunctionConstructs = 512;

uint64_t MostConstructsInAFunction(const std::vector<uint32_t>& spv)
{
    uint64_t most = 0, here = 0;
    for (size_t i = 5; i < spv.size();) {
        const uint32_t count = spv[i] >> 16, op = spv[i] & 0xFFFF;
        if (count == 0 || count > spv.size() - i)
            break;
        if (op == SpvOpFunction)
            here = 0;
        else if (op == SpvOpSelectionMerge || op == SpvOpLoopMerge)
            most = std::max(most, ++here);
        i += count;
    }
    return most;
}

// SPIR-V's operations on numbers (arithmetic, shifts, conversions, bitcasts
// and comparisons of numbers) take and give no bools, and the GLSL
// translation ends the process with a failed assertion on some of them
// given one: it writes signed and unsigned operations with a cast of their
// operands, and asserts that no bitcast is of a bool. The front end writes
// such operations where a bool's bits are reinterpreted (`asfloat(b)`) or a
// bool is taken modulo in place (`b %= b` is an OpSMod of bools). True when
// the SPIR-V holds one. Bitwise and, or, xor and not of bools (`b &= b`) are
// left alone: the translation writes them as logical operations. An
// operand's definition comes before its use here: none of these is a phi,
// and a block follows the blocks that dominate it.
bool NumberOperationOnABool(const std::vector<uint32_t>& spv)
{
    auto onNumbers = [](uint32_t op) {
        return (op >= SpvOpConvertFToU && op <= SpvOpFConvert) || op == SpvOpBitcast
            || (op >= SpvOpSNegate && op <= SpvOpFMod) || (op >= SpvOpIEqual && op <= SpvOpFUnordGreaterThanEqual)
            || (op >= SpvOpShiftRightLogical && op <= SpvOpShiftLeftLogical);
    };
    std::set<uint32_t> bools; // bool types, scalar and vector
    std::set<uint32_t> boolValues; // results of those types
    for (size_t i = 5; i < spv.size();) {
        const uint32_t count = spv[i] >> 16, op = spv[i] & 0xFFFF;
        if (count == 0 || count > spv.size() - i)
            break;
        const uint32_t* w = spv.data() + i;
        bool hasResult = false, hasType = false;
        SpvHasResultAndType(SpvOp(op), &hasResult, &hasType);
        if (op == SpvOpTypeBool && count >= 2) {
            bools.insert(w[1]);
        } else if (op == SpvOpTypeVector && count >= 4 && bools.count(w[2])) {
            bools.insert(w[1]);
        } else if (onNumbers(op) && count >= 4) {
            const bool comparison = op >= SpvOpIEqual && op <= SpvOpFUnordGreaterThanEqual;
            if (bools.count(w[1]) && !comparison)
                return true; // comparisons give bools, the rest numbers
            for (uint32_t k = 3; k < count; ++k) {
                if (boolValues.count(w[k]))
                    return true;
            }
        }
        if (hasResult && hasType && count >= 3 && bools.count(w[1]))
            boolValues.insert(w[2]);
        i += count;
    }
    return false;
}

// The names that reach the GLSL translation. It makes each name a GLSL name (cut at a '(', other marks made
// '_', runs of '_' made one) and then gives it once, trying name_1, name_2, ... until one is free, and keeps
// the names in hash sets (a structure's member names in one of its own): many names that become one
// (`{ float4 x = v; r += x; }` over and over: 7,000 of them in 116 KB took 2.2 s; 16,384 variables, or
// members of one structure, named `q_a__b`, `q__a_b`, ...: 19 s in a 623 KB source), and many names chosen
// to share one hash, cost it work quadratic in their number, all in this process, outside the compiler's
// processor limit. Past kNameUses names that become one, or kNames names in all, a variable, function or
// type is left unnamed (the translation calls it by its number), and a structure's member is named by its
// place: the code stays the same.
constexpr uint32_t kNameUses = 16;
constexpr size_t kNames = 1024;

// The structures' member names, by structure and place.
std::map<std::pair<spvc_type_id, unsigned>, std::string> MemberNames(const std::vector<uint32_t>& spv)
{
    std::map<std::pair<spvc_type_id, unsigned>, std::string> names;
    for (size_t i = 5; i < spv.size();) {
        const uint32_t count = spv[i] >> 16;
        if (count == 0 || count > spv.size() - i)
            break;
        if ((spv[i] & 0xFFFF) == SpvOpMemberName && count >= 4) {
            const char* text = reinterpret_cast<const char*>(spv.data() + i + 3);
            names[{ spv[i + 1], spv[i + 2] }] = std::string(text, strnlen(text, (count - 3) * 4));
        }
        i += count;
    }
    return names;
}

// A name as the translation makes it a GLSL name, before it makes it free.
std::string TranslatedName(const uint32_t* words, size_t count)
{
    const char* text = reinterpret_cast<const char*>(words);
    std::string_view raw(text, strnlen(text, count * 4));
    raw = raw.substr(0, raw.find('('));
    std::string name;
    for (char c : raw) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
        if (c != '_' || name.empty() || name.back() != '_')
            name += c;
    }
    return name;
}

std::vector<uint32_t> BoundNames(const std::vector<uint32_t>& spv)
{
    if (spv.size() < 5)
        return spv;
    for (size_t i = 5; i < spv.size();) {
        const uint32_t count = spv[i] >> 16;
        if (count == 0 || count > spv.size() - i)
            return spv; // not whole: the translation refuses it
        i += count;
    }
    std::vector<uint32_t> out(spv.begin(), spv.begin() + 5);
    out.reserve(spv.size());
    std::map<std::string, uint32_t> uses;
    size_t named = 0;
    struct Members {
        std::map<std::string, uint32_t> uses;
        size_t named = 0;
    };
    std::map<uint32_t, Members> members; // by structure
    for (size_t i = 5; i < spv.size();) {
        const uint32_t count = spv[i] >> 16, op = spv[i] & 0xFFFF;
        if (op == SpvOpName && count >= 3) {
            uint32_t& used = uses[TranslatedName(spv.data() + i + 2, count - 2)];
            if (++used > kNameUses || ++named > kNames) {
                out.push_back(uint32_t(SpvOpName) | 3u << 16);
                out.push_back(spv[i + 1]);
                out.push_back(0); // no name
                i += count;
                continue;
            }
        } else if (op == SpvOpMemberName && count >= 4) {
            Members& m = members[spv[i + 1]];
            uint32_t& used = m.uses[TranslatedName(spv.data() + i + 3, count - 3)];
            if (++used > kNameUses || ++m.named > kNames) {
                // Named by its place: what the constants' fill reads and what the translation writes agree.
                const std::string place = "aerolume_m" + std::to_string(spv[i + 2]);
                std::vector<uint32_t> text((place.size() + 4) / 4, 0);
                std::memcpy(text.data(), place.data(), place.size());
                out.push_back(uint32_t(SpvOpMemberName) | uint32_t(3 + text.size()) << 16);
                out.push_back(spv[i + 1]);
                out.push_back(spv[i + 2]);
                out.insert(out.end(), text.begin(), text.end());
                i += count;
                continue;
            }
        }
        out.insert(out.end(), spv.begin() + i, spv.begin() + i + count);
        i += count;
    }
    return out;
}

std::vector<uint32_t> Pack(
    bool vs, uint32_t major, uint32_t minor, const std::string& glsl, uint32_t samplerMask, const uint8_t kinds[16])
{
    using namespace platform::d3d9::shader;
    std::vector<uint32_t> t
        = PackCompiledGlsl((vs ? kVertexVersion : kPixelVersion) | major << 8 | minor, glsl, samplerMask, kinds);
    if (t.empty())
        throw Failure { "the compiled shader is too large" };
    return t;
}

// The file-level variable declarations of a source (comments and
// preprocessor lines blanked), read the way the front end's declaration
// grammar reads them: after a type, names follow one another, with or
// without commas between them, and a function's parameters with their
// semantics may stand among them (`float4 f(float2 uv) : COLOR x;` declares
// a prototype and a variable `x`). The front end dereferences null when a
// uniform (a file-level variable neither static nor const) takes the name
// of a texture, a sampler, a structure holding one, or of a type that a
// structure or typedef declares; a file-level name declared again with
// another type is never valid, so any such uniform is refused. A type's name
// counts as a name of that type (`S S;` is no redeclaration). It also
// dereferences null on a definition of the entry point with a parameter
// that has no name (`float4 main(float : VFACE)`), which it could never
// read; other functions may leave a parameter unnamed. A file-level name
// that is a type keyword (`float4 int;`) makes the parser take the keyword
// as a name from then on, and a declaration left unfinished after it
// (`float x` at the end) dereferences null: no such name is valid anyway.
class Declarations {
public:
    Declarations(const std::string& s, const std::string& entry)
        : entry_(entry)
    {
        for (size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            size_t e = i + 1;
            if (std::isspace(c)) {
                ++i;
                continue;
            }
            const bool number = std::isdigit(c)
                || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])));
            if (number || std::isalpha(c) || c == '_') {
                while (e < s.size()
                    && (std::isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_' || (number && s[e] == '.')))
                    ++e;
            }
            t_.push_back({ s.substr(i, e - i), i });
            i = e;
        }
        // Where each bracketed group ends, found once: groups may nest as
        // deep as the source goes.
        std::vector<size_t> open;
        past_.assign(t_.size(), std::string::npos);
        for (size_t k = 0; k < t_.size(); ++k) {
            const char c = t_[k].text[0];
            if (c == '(' || c == '[' || c == '{') {
                open.push_back(k);
            } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
                past_[open.back()] = k + 1;
                open.pop_back();
            }
        }
    }

    // The first declaration the front end cannot take: a uniform that takes
    // the name of another type's file-level variable, or an unnamed
    // parameter of the entry point. Its offset in the source and why.
    bool Find(size_t* at, std::string* why)
    {
        Scan();
        if (!found_)
            return false;
        *at = t_[*found_].at;
        *why = why_;
        return true;
    }

private:
    struct Token {
        std::string text;
        size_t at;
    };
    std::vector<Token> t_;
    std::vector<size_t> past_; // for an opening bracket: past its closing one, else npos
    std::string entry_;
    // Scopes by number: 0 is the file, each namespace one more (a
    // namespace opened again is the same scope).
    std::map<std::pair<size_t, std::string>, size_t> namespaces_; // (outer scope, name) -> scope
    // A type is its name's number and the array sizes after the declared
    // name: a long type written once in a list of names is kept once.
    using Type = std::pair<size_t, std::string>;
    std::map<std::string, size_t> typeNames_;
    std::map<std::pair<size_t, std::string>, std::set<Type>> types_; // (scope, name) -> its types
    std::optional<size_t> found_;
    std::string why_;
    size_t unclosed_ = std::string::npos; // the name after a register or packoffset left open

    bool Is(size_t i, const char* text) const { return i < t_.size() && t_[i].text == text; }
    bool Word(size_t i) const
    {
        return i < t_.size() && (std::isalpha(static_cast<unsigned char>(t_[i].text[0])) || t_[i].text[0] == '_');
    }
    bool Operand(size_t i) const
    {
        return i < t_.size()
            && (std::isalnum(static_cast<unsigned char>(t_[i].text[0])) || t_[i].text[0] == '_'
                || t_[i].text.size() > 1); // names, numbers (`.5` too)
    }
    static bool Qualifier(const std::string& w)
    {
        static const std::set<std::string> words = { "static", "const", "uniform", "extern", "shared", "groupshared",
            "volatile", "precise", "row_major", "column_major", "inline", "linear", "centroid", "nointerpolation",
            "noperspective", "sample", "snorm", "unorm", "globallycoherent", "in", "out", "inout",
            "unsigned" }; // `unsigned int` is one type
        return words.count(w) != 0;
    }
    // Past the bracketed group that opens at `i`.
    size_t Group(size_t i, size_t end) const
    {
        if (i < end && past_[i] != std::string::npos)
            return std::min(past_[i], end);
        int depth = 0;
        for (; i < end; ++i) {
            const char c = t_[i].text[0];
            if (c == '(' || c == '[' || c == '{')
                ++depth;
            else if ((c == ')' || c == ']' || c == '}') && --depth <= 0)
                return i + 1;
        }
        return end;
    }
    // Past `<` ... `>` (template arguments, annotations).
    size_t Angle(size_t i, size_t end) const
    {
        int depth = 0;
        while (i < end) {
            const char c = t_[i].text[0];
            if (c == '(' || c == '[' || c == '{') {
                i = Group(i, end);
                continue;
            }
            if (c == '}' || c == ')' || c == ']')
                return i;
            if (c == '<')
                ++depth;
            else if (c == '>' && --depth <= 0)
                return i + 1;
            ++i;
        }
        return end;
    }
    // Past the semantics, registers and annotations after a name or a
    // parameter list. The front end reads `register(` and `packoffset(` up
    // to the `)` it expects, and where that is missing it goes on with the
    // next name of the declaration (`float4 L : register(c WVP` declares
    // WVP), as this reading does. That name is noted (unclosed_).
    size_t PostDeclarations(size_t i, size_t end)
    {
        for (;;) {
            if (Is(i, ":")) {
                ++i;
                const bool reg = Is(i, "register"), pack = Is(i, "packoffset");
                if (Word(i))
                    ++i;
                if ((reg || pack) && !Is(i, "("))
                    unclosed_ = i;
                if ((reg || pack) && Is(i, "(")) {
                    size_t k = i + 1;
                    if (Word(k))
                        ++k;
                    if (reg) {
                        if (Is(k, ",") && Word(k + 1))
                            k += 2; // a profile, then the register
                        if (Is(k, "["))
                            k = Group(k, end);
                        if (Is(k, ",") && Word(k + 1))
                            k += 2; // a space
                    } else if (Is(k, ".") && Word(k + 1)) {
                        k += 2;
                    }
                    if (!Is(k, ")")) {
                        unclosed_ = k;
                        return k;
                    }
                    i = k + 1;
                } else if (Is(i, "(")) {
                    i = Group(i, end);
                }
            } else if (Is(i, "<")) {
                i = Angle(i, end);
            } else {
                return i;
            }
        }
    }
    // Past an initialiser: it ends at a comma or semicolon, or where a name
    // follows an operand (the next variable of the declaration). A name
    // after a parenthesised single word is what that word casts.
    size_t Initialiser(size_t i, size_t end) const
    {
        bool operand = false, cast = false;
        while (i < end && !Is(i, ",") && !Is(i, ";") && !Is(i, "}") && !Is(i, ")") && !Is(i, "]")) {
            if (Word(i) && operand && !cast)
                return i;
            const char c = t_[i].text[0];
            if (c == '(' || c == '[' || c == '{') {
                const size_t close = Group(i, end);
                cast = c == '(' && close == i + 3 && Word(i + 1);
                operand = true;
                i = close;
                continue;
            }
            operand = Operand(i);
            cast = false;
            ++i;
        }
        return i;
    }
    // Past the `;` that ends a statement (or to `end`).
    size_t Finish(size_t i, size_t end) const
    {
        while (i < end && !Is(i, ";")) {
            const char c = t_[i].text[0];
            if (c == '}')
                return i + 1;
            i = c == '(' || c == '[' || c == '{' ? Group(i, end) : i + 1;
        }
        return std::min(i + 1, end);
    }
    size_t TypeName(const std::string& type) { return typeNames_.emplace(type, typeNames_.size()).first->second; }
    void Record(size_t name, size_t scope, const Type& type, bool uniform)
    {
        std::set<Type>& types = types_[{ scope, t_[name].text }];
        if (uniform && !found_ && !types.empty() && (types.size() > 1 || !types.count(type))) {
            found_ = name;
            why_ = "'" + t_[name].text + "' is declared again with another type";
        } else if (uniform && !found_ && !types.empty() && name == unclosed_) {
            // The front end dereferences null on a uniform declared again
            // with its type after a register left open
            // (`float X[2]; float Y : register X[2]`).
            found_ = name;
            why_ = "'" + t_[name].text + "' is declared again after a register left open";
        }
        types.insert(type);
    }
    // Every parameter of the function whose list opens at `open` has a
    // type and a name (a lone `void` stands for none).
    void NamedParameters(size_t open, size_t end)
    {
        const size_t close = Group(open, end);
        const size_t last = Is(close - 1, ")") ? close - 1 : close;
        std::vector<std::pair<size_t, size_t>> parameters;
        for (size_t k = open + 1, from = k;;) {
            if (k >= last || Is(k, ",")) {
                parameters.emplace_back(from, std::min(k, last));
                if (k >= last)
                    break;
                from = ++k;
                continue;
            }
            const char c = t_[k].text[0];
            k = c == '(' || c == '[' || c == '{' ? Group(k, last) : c == '<' ? Angle(k, last) : k + 1;
        }
        if (parameters.size() == 1 && parameters[0].first == parameters[0].second)
            return; // no parameters
        for (size_t p = 0; p < parameters.size(); ++p) {
            const auto [from, to] = parameters[p];
            int words = 0;
            bool isVoid = false;
            for (size_t k = from; k < to && !Is(k, ":") && !Is(k, "=");) {
                const char c = t_[k].text[0];
                if (c == '(' || c == '[' || c == '{' || c == '<') {
                    k = c == '<' ? Angle(k, to) : Group(k, to);
                    continue;
                }
                if (Word(k) && !Qualifier(t_[k].text)) {
                    ++words;
                    isVoid = t_[k].text == "void";
                }
                ++k;
            }
            if (words < 2 && !(words == 1 && isVoid && parameters.size() == 1)) {
                found_ = from < to ? from : open;
                why_ = "parameter " + std::to_string(p + 1) + " of the entry point '" + entry_ + "' has no name";
                return;
            }
        }
    }
    // The statements of the file and of the namespaces in it, each
    // namespace's on a stack of their own, however deep they nest.
    void Scan()
    {
        struct Level {
            size_t end; // where the namespace's statements end
            size_t past; // past its closing brace
            size_t scope;
        };
        std::vector<Level> levels { { t_.size(), t_.size(), 0 } };
        size_t i = 0;
        while (!found_ && !levels.empty()) {
            const Level level = levels.back();
            if (i >= level.end) {
                i = level.past;
                levels.pop_back();
                continue;
            }
            size_t k = i;
            if (!Is(k, ";") && !Is(k, "}"))
                while (Is(k, "["))
                    k = Group(k, level.end); // attributes
            if (!Is(k, "namespace")) {
                i = Statement(i, level.end, level.scope);
                continue;
            }
            size_t scope = level.scope;
            if (Word(k + 1)) {
                ++k;
                scope = namespaces_.emplace(std::pair(level.scope, t_[k].text), namespaces_.size() + 1).first->second;
            }
            if (!Is(k + 1, "{")) {
                i = Finish(k + 1, level.end);
                continue;
            }
            const size_t close = Group(k + 1, level.end);
            levels.push_back({ Is(close - 1, "}") ? close - 1 : close, close, scope });
            i = k + 2;
        }
    }
    size_t Statement(size_t i, size_t end, size_t scope)
    {
        if (Is(i, ";") || Is(i, "}"))
            return i + 1;
        while (Is(i, "["))
            i = Group(i, end); // attributes
        const bool typeName = Is(i, "typedef");
        if (typeName)
            ++i;
        if (Is(i, "cbuffer") || Is(i, "tbuffer")) {
            while (i < end && !Is(i, "{") && !Is(i, ";"))
                i = Is(i, "(") ? Group(i, end) : i + 1;
            return Is(i, "{") ? Group(i, end) : std::min(i + 1, end);
        }
        bool uniform = !typeName;
        auto qualifiers = [&] {
            for (; Word(i) && Qualifier(t_[i].text); ++i)
                if (t_[i].text == "static" || t_[i].text == "const")
                    uniform = false;
        };
        qualifiers();
        std::string type;
        if (Is(i, "struct") || Is(i, "class") || Is(i, "interface")) {
            ++i;
            // The front end keeps the names of types outside namespaces.
            if (Word(i))
                Record(i, 0, { TypeName(t_[i].text), "" }, false);
            type = Word(i) ? t_[i++].text : "struct at " + std::to_string(i);
            if (Is(i, ":")) {
                ++i;
                if (Word(i))
                    ++i;
            }
            if (Is(i, "{"))
                i = Group(i, end);
        } else if (Word(i)) {
            type = t_[i++].text;
            if (Is(i, "<")) {
                const size_t close = Angle(i, end);
                for (; i < close; ++i)
                    type += t_[i].text;
            }
        } else {
            return Finish(i, end);
        }
        qualifiers();
        const size_t typeNumber = TypeName(type);
        while (Word(i) && !found_) {
            const size_t name = i++;
            if (IsTypeKeyword(t_[name].text)) {
                found_ = name;
                why_ = "a declaration is named '" + t_[name].text + "', a type";
                break;
            }
            if (Is(i, "(")) {
                // A function: its body ends the statement, a prototype does not.
                const size_t open = i;
                i = PostDeclarations(Group(i, end), end);
                if (Is(i, "{")) {
                    if (t_[name].text == entry_)
                        NamedParameters(open, end);
                    return Group(i, end);
                }
            } else {
                // An array is of another type than its element (`float b, b[2];`).
                Type declared { typeName ? TypeName(t_[name].text) : typeNumber, "" };
                while (Is(i, "[")) {
                    const size_t close = Group(i, end);
                    for (; i < close; ++i)
                        declared.second += t_[i].text;
                }
                if (Is(i, "{"))
                    i = Group(i, end); // a sampler's state
                i = PostDeclarations(i, end);
                if (Is(i, "="))
                    i = Initialiser(i + 1, end);
                Record(name, typeName ? 0 : scope, declared, uniform);
            }
            if (Is(i, ","))
                ++i;
        }
        return Finish(i, end);
    }
};

} // namespace

std::string PrepareHlsl(const std::string& source)
{
    return Prepare(source);
}

// glslang's HLSL parser dereferences null on structure declarations with a
// member that has no name (`struct S { float4 ; }`) or that declare a
// variable named by a type keyword (`struct S { ... } int;`), on brackets
// that close out of order, on a uniform named like a type, texture or
// sampler declared before it, and on an entry point's parameter without a
// name. Such sources are malformed anyway; they are refused here, before
// the parser sees them.
// How deep the source's brackets may nest: far beyond what shaders write.
constexpr int kMaxNesting = 256;
// The front end, its optimiser and the GLSL written from its output work on
// the stack once per operator of an expression and per level of nested
// statements (an `else if` chain nests too), and the optimiser expands every
// call of the source's own functions into its caller, taking time far beyond
// the source's size for calls of calls. Bounds far beyond what shaders write:
constexpr size_t kMaxTokens = 65536; // names, numbers and marks in the source
constexpr int kMaxOperators = 2048; // in one statement
constexpr int kMaxStatementNesting = 64; // loops, conditions and switches
constexpr uint64_t kMaxExpandedCalls = 1024; // of one function, its callees' counted in

bool FrontEndTakesSafely(const std::string& expanded, const std::string& entry, std::string* why, int* line)
{
    // Comments and preprocessor lines blanked, lines kept (the pre-pass has
    // blanked the strings).
    std::string s = expanded;
    for (size_t i = 0; i < s.size(); i = s.find('\n', i) == std::string::npos ? s.size() : s.find('\n', i) + 1) {
        size_t k = i;
        while (k < s.size() && (s[k] == ' ' || s[k] == '\t'))
            ++k;
        if (k >= s.size() || s[k] != '#')
            continue;
        for (; k < s.size() && s[k] != '\n'; ++k) {
            if (s[k] == '\\' && k + 1 < s.size() && s[k + 1] == '\n')
                ++k; // the line goes on
            else
                s[k] = ' ';
        }
    }
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != '/' || (s[i + 1] != '/' && s[i + 1] != '*'))
            continue;
        const size_t end = s[i + 1] == '/' ? s.find('\n', i) : s.find("*/", i + 2);
        const size_t stop = end == std::string::npos ? s.size() : s[i + 1] == '/' ? end : end + 2;
        for (size_t k = i; k < stop; ++k)
            if (s[k] != '\n')
                s[k] = ' ';
        i = stop == 0 ? 0 : stop - 1;
    }
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    auto refuse = [&](size_t at, const std::string& text) {
        if (why)
            *why = text;
        if (line)
            *line = 1 + int(std::count(s.begin(), s.begin() + long(at), '\n'));
        return false;
    };
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // The parser descends once per level of brackets, braces and
    // parentheses (namespaces and blocks among them), on the stack.
    {
        int depth = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if ((c == '(' || c == '[' || c == '{') && ++depth > kMaxNesting)
                return refuse(
                    i, "brackets, braces and parentheses nest deeper than " + std::to_string(kMaxNesting) + " levels");
            if ((c == ')' || c == ']' || c == '}') && depth > 0)
                --depth;
        }
    }
    // glslang's front end declares intrinsics it does not implement and
    // dereferences null on their calls (noise, msad4,
    // CheckAccessFullyMapped, GetRenderTargetSampleCount), also where the
    // source declares a function of that name (a call its overloads do not
    // take goes to the intrinsic); and on `isfinite` of a matrix, which
    // only the parser tells from a vector's: refused where the source holds
    // a matrix type. A function of such a name is refused with its calls.
    {
        size_t finite = std::string::npos;
        bool matrices = false;
        for (size_t i = 0; i < s.size(); ++i) {
            if (!ident(s[i]) || (i > 0 && ident(s[i - 1])))
                continue;
            size_t end = i;
            while (end < s.size() && ident(s[end]))
                ++end;
            const std::string_view word(s.data() + i, end - i);
            size_t next = end;
            while (next < s.size() && space(s[next]))
                ++next;
            if (next < s.size() && s[next] == '(') {
                if (word == "noise" || word == "msad4" || word == "CheckAccessFullyMapped"
                    || word == "GetRenderTargetSampleCount")
                    return refuse(i,
                        "the intrinsic '" + std::string(word)
                            + "' is not supported (nor a function of the source's own of that name)");
                if (word == "isfinite" && finite == std::string::npos)
                    finite = i;
            }
            matrices = matrices || word == "matrix" || IsSizedScalarType(word, true);
            i = end - 1;
        }
        if (matrices && finite != std::string::npos)
            return refuse(finite, "'isfinite' is not supported in a source that uses matrices (!isnan and !isinf are)");
    }
    // `in`, `out` and `inout` qualify a function's parameters only; the
    // parser follows a null declaration when it meets one elsewhere.
    {
        int parentheses = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (c == '(')
                ++parentheses;
            else if (c == ')' && parentheses > 0)
                --parentheses;
            else if (ident(c) && (i == 0 || !ident(s[i - 1]))) {
                size_t end = i;
                while (end < s.size() && ident(s[end]))
                    ++end;
                const std::string_view word(s.data() + i, end - i);
                if (parentheses == 0 && (word == "in" || word == "out" || word == "inout"))
                    return refuse(i, "'" + std::string(word) + "' qualifies only a function's parameters");
                i = end - 1;
            }
        }
    }
    // A block is a function body when its opening brace follows the
    // parameters (or the parameters and a semantic), an initialiser when it
    // follows `=` or `,`; other blocks declare members (structures,
    // constant buffers, structures written in their members' places).
    auto isDeclarationBlock = [&](size_t open) {
        size_t b = open;
        while (b > 0 && space(s[b - 1]))
            --b;
        if (b == 0 || s[b - 1] == ')' || s[b - 1] == '=' || s[b - 1] == ',' || s[b - 1] == '{')
            return false;
        if (ident(s[b - 1])) {
            while (b > 0 && ident(s[b - 1]))
                --b;
            while (b > 0 && space(s[b - 1]))
                --b;
            if (b > 0 && s[b - 1] == ':') {
                --b;
                while (b > 0 && space(s[b - 1]))
                    --b;
                return !(b > 0 && s[b - 1] == ')');
            }
        }
        return true;
    };
    // The source's size, the operators of each statement, the nesting of
    // statements and the calls each function makes once its callees are
    // expanded into it, in one pass with a stack of its own.
    {
        enum Kind : char { Block, Initializer, Control, If, Do, DoTail };
        struct Entry {
            Kind kind;
            int depth; // of statements
        };
        std::vector<Entry> stack;
        auto depth = [&] { return stack.empty() ? 0 : stack.back().depth; };
        size_t tokens = 0;
        int operators = 0; // of the current statement
        int parens = 0;
        int pendingIf = -1; // the depth of the `if` whose statement just ended, for an `else`
        bool afterElse = false;
        char previous = 0; // the last mark, or 'w' after a name or number
        // Functions: the calls each makes once its callees are expanded into it.
        std::map<std::string, uint64_t, std::less<>> expanded;
        std::string candidate, function; // the last name before a parameter list; the function whose body this is
        size_t body = 0; // stack size within the body, 0 outside
        uint64_t calls = 0;
        auto endStatement = [&] {
            operators = 0;
            while (!stack.empty()) {
                Entry& e = stack.back();
                if (e.kind == Block || e.kind == Initializer)
                    break;
                if (e.kind == Do) { // its `while (...);` follows
                    e.kind = DoTail;
                    break;
                }
                if (e.kind == If && pendingIf < 0)
                    pendingIf = e.depth;
                stack.pop_back();
            }
        };
        for (size_t i = 0; i < s.size(); ++i) {
            const char c = s[i];
            if (space(c))
                continue;
            if (++tokens > kMaxTokens)
                return refuse(
                    i, "the source holds more than " + std::to_string(kMaxTokens) + " names, numbers and marks");
            const int ifBefore = pendingIf;
            pendingIf = -1;
            const bool elseBefore = afterElse;
            afterElse = false;
            if (ident(c)) {
                size_t e = i;
                for (; e < s.size() && (ident(s[e]) || s[e] == '.'); ++e)
                    if (s[e] == '.' && !Digit(c))
                        ++operators; // a member or swizzle
                const std::string_view w(s.data() + i, e - i);
                size_t next = e;
                while (next < s.size() && space(s[next]))
                    ++next;
                const bool call = next < s.size() && s[next] == '(' && previous != '.';
                if (w == "if") {
                    stack.push_back({ If, elseBefore ? depth() : depth() + 1 });
                } else if (w == "else") {
                    stack.push_back({ Control, (ifBefore >= 0 ? ifBefore : depth()) + 1 });
                    afterElse = true;
                } else if (w == "while" && !stack.empty() && stack.back().kind == DoTail) {
                    // the end of a `do` statement
                } else if (w == "for" || w == "while" || w == "switch" || w == "do") {
                    stack.push_back({ w == "do" ? Do : Control, depth() + 1 });
                } else if (call && !body && parens == 0) {
                    candidate = w;
                } else if (call && body) {
                    if (const auto f = expanded.find(w); f != expanded.end())
                        calls = std::min(calls + 1 + f->second, kMaxExpandedCalls + 1);
                    if (calls > kMaxExpandedCalls)
                        return refuse(i,
                            "the calls of '" + function + "' expand to more than " + std::to_string(kMaxExpandedCalls)
                                + " calls of the source's functions");
                }
                if (depth() > kMaxStatementNesting)
                    return refuse(i, "statements nest deeper than " + std::to_string(kMaxStatementNesting) + " levels");
                if (operators > kMaxOperators)
                    return refuse(i, "a statement holds more than " + std::to_string(kMaxOperators) + " operators");
                previous = 'w';
                i = e - 1;
                continue;
            }
            if (c == '(') {
                ++parens;
                if (++operators > kMaxOperators) // a cast, a call or a group
                    return refuse(i, "a statement holds more than " + std::to_string(kMaxOperators) + " operators");
            } else if (c == ')') {
                parens = std::max(0, parens - 1);
            } else if (c == '{') {
                parens = 0;
                const bool initializer = previous == '=' || previous == ','
                    || (previous == '{' && !stack.empty() && stack.back().kind == Initializer);
                const bool opensBody = !body && !initializer && !isDeclarationBlock(i);
                stack.push_back({ initializer ? Initializer : Block, depth() });
                if (opensBody) {
                    body = stack.size();
                    function = candidate;
                    calls = 0;
                }
                operators = 0;
            } else if (c == '}') {
                parens = 0;
                Kind closed = Block;
                while (!stack.empty()) {
                    closed = stack.back().kind;
                    if (body && stack.size() == body) {
                        uint64_t& known = expanded[function];
                        known = std::max(known, calls);
                        body = 0;
                    }
                    stack.pop_back();
                    if (closed == Block || closed == Initializer)
                        break;
                }
                if (closed == Block)
                    endStatement();
                operators = 0;
            } else if (c == ';') {
                if (parens == 0)
                    endStatement();
                else
                    operators = 0; // a part of a `for`'s parentheses
            } else {
                // The commas and signs of an initialiser's list stand between its elements.
                const bool listed = parens == 0 && !stack.empty() && stack.back().kind == Initializer
                    && (c == ',' || ((c == '-' || c == '+') && (previous == ',' || previous == '{')));
                if (!listed && c != '[' && c != ']' && ++operators > kMaxOperators)
                    return refuse(i, "a statement holds more than " + std::to_string(kMaxOperators) + " operators");
            }
            previous = c;
        }
    }
    // A declaration block opens a structure, a constant buffer, a namespace,
    // a class or an interface: its statement names which.
    auto statementOf = [&](size_t open) {
        size_t b = open;
        while (b > 0 && s[b - 1] != ';' && s[b - 1] != '}' && s[b - 1] != '{')
            --b;
        return std::string_view(s).substr(b, open - b);
    };
    auto introduced = [&](size_t open) {
        return HasWord(statementOf(open), { "struct", "cbuffer", "tbuffer", "namespace", "class", "interface" });
    };
    // The end of the block opening at `open` (past its closing brace);
    // `check`: every member has a type and a name, and nested declaration
    // blocks too. Sets `bad` at the first member without a name. The nested
    // blocks are followed on a stack of their own, however deep they go.
    auto block = [&](size_t open, bool check, size_t* bad) {
        struct Level {
            size_t member; // where the current member's text begins
            int parens;
            bool check;
        };
        std::vector<Level> levels { { open + 1, 0, check } };
        for (size_t i = open + 1; i < s.size(); ++i) {
            Level& level = levels.back();
            const char c = s[i];
            if (c == '(' || c == '[') {
                ++level.parens;
            } else if ((c == ')' || c == ']') && level.parens > 0) {
                --level.parens;
            } else if (c == '{') {
                const bool declaration = isDeclarationBlock(i);
                if (level.check && declaration && !introduced(i)) {
                    *bad = i;
                    return i;
                }
                levels.push_back({ i + 1, 0, level.check && declaration });
            } else if (c == '}') {
                levels.pop_back();
                if (levels.empty())
                    return i + 1;
            } else if (c == ';' && level.parens == 0) {
                if (level.check) {
                    // Only what follows the last nested block counts, up to a semantic.
                    size_t from = i;
                    while (from > level.member && s[from - 1] != '}')
                        --from;
                    size_t to = from;
                    while (to < i && s[to] != ':')
                        ++to;
                    int words = 0;
                    for (size_t k = from; k < to;) {
                        if (ident(s[k])) {
                            ++words;
                            while (k < to && ident(s[k]))
                                ++k;
                        } else {
                            ++k;
                        }
                    }
                    if (words == 1) {
                        *bad = level.member;
                        return i;
                    }
                }
                level.member = i + 1;
            }
        }
        return s.size();
    };
    // Brackets and parentheses close in the order they opened, and an
    // array size inside a parameter list is one expression that ends before
    // its parameter does: the parser dereferences null on a parameter whose
    // array size runs on (`float p[4 : POSITION)`, `float p[4, float s)`,
    // `float p[4 5]`, `float p[f(float2 c)]`, a character no expression
    // holds, an array size left open).
    struct Open {
        char c;
        size_t at;
        bool question; // a conditional's '?' seen at this level
        bool unknownCall = false; // a call of a name not met before
        bool parameters = false; // a declaration's parameter list
        int declares = -1; // a `for`'s: whether its first statement declares (-1: not yet known)
    };
    // The parser dereferences null on a name no declaration gave yet in a
    // parameter's array size, followed by a member, an index, an operator
    // or a call's result (`float p[z.x]`, `[z[1]]`, `[z * 2]`, `[z ? 1 :
    // 2]`, `[max(z, 1)]`, `[z().x]`): such a name must be met before at file
    // level, outside braces and parentheses (a constant or a function
    // declared there); calls of intrinsics and constructors (`max(2, 4)`,
    // `int(2.5)`), type keywords (`(int)2.5`) and `true` and `false` stay.
    // Inside a function body most parentheses hold a call's arguments, whose
    // brackets index (`mul(p, Bones[input.Index])`); only those after a type
    // and a name (`float n(`, `vector<float, 4> n(`, `struct { float a; }
    // n(`, `Buffer<struct { float4 c; }> n(`) declare parameters there too,
    // and those after a name that a declaration's list holds (`float m, n(`).
    // Ordered: a source can choose names whose hashes share one bucket.
    std::set<std::string_view> met;
    int braces = 0;
    std::vector<bool> blocks; // open braces: whether each opens a function body or an initialiser
    int bodies = 0; // of them, those that do
    std::string_view undeclared; // the first name of a parameter's array size met nowhere before
    size_t undeclaredAt = 0;
    // Structures and classes written where a type is (`struct S { ... } n`):
    // where each begins (its keyword), by where it closed, in the order
    // they closed.
    std::vector<std::pair<size_t, size_t>> typeBlocks;
    auto typeBlockOpening = [&](size_t close) {
        const auto at = std::lower_bound(
            typeBlocks.begin(), typeBlocks.end(), std::pair<size_t, size_t>(close, 0));
        return at != typeBlocks.end() && at->first == close ? at->second : std::string::npos;
    };
    // The statement being read, and whether it declares (-1: not yet
    // known). A structure's or an initialiser's braces stay inside it.
    struct Statement {
        size_t start;
        int declares;
    };
    Statement statement { 0, -1 };
    struct Brace {
        size_t at;
        char kind; // 't' a structure's, 'i' an initialiser's, 'o' another's
        Statement outer; // the statement it opened in
    };
    std::vector<Brace> braceStack;
    int headParentheses = -1; // open in the head of a condition or a loop (-1: outside one)
    auto headsControl = [&](size_t open) { // `if (`, `while (`, `for (`, `switch (`
        size_t b = open;
        while (b > 0 && space(s[b - 1]))
            --b;
        const size_t end = b;
        while (b > 0 && ident(s[b - 1]))
            --b;
        const std::string_view word(s.data() + b, end - b);
        return word == "if" || word == "while" || word == "for" || word == "switch";
    };
    // Whether the statement declares: it begins with a structure, or with a
    // type (a template's too) and a name, after a label or an `else` or `do`
    // (`case 1:`); the head of a condition or a loop ends a statement of
    // its own (`if (c) float m, n(`).
    auto statementDeclares = [&](size_t k) {
        int words = 0;
        for (;;) {
            while (k < s.size() && space(s[k]))
                ++k;
            if (k >= s.size() || !ident(s[k]))
                break;
            const size_t first = k;
            while (k < s.size() && ident(s[k]))
                ++k;
            const std::string_view word(s.data() + first, k - first);
            if (word == "struct" || word == "class")
                return true;
            if (word == "else" || word == "do") {
                words = 0;
                continue;
            }
            if (words == 0 && (word == "case" || word == "default")) {
                while (k < s.size() && s[k] != ':' && s[k] != ';' && s[k] != '{' && s[k] != '}')
                    ++k;
                if (k >= s.size() || s[k] != ':')
                    return false;
                ++k;
                continue;
            }
            if (words == 0 && word == "return")
                return false;
            if (++words == 2)
                return true;
        }
        if (words != 1 || k >= s.size() || s[k] != '<')
            return false;
        int depth = 0; // one template's type: names, numbers and commas between its angle brackets
        for (; k < s.size(); ++k) {
            if (s[k] == '<')
                ++depth;
            else if (s[k] == '>' && --depth == 0)
                break;
            else if (s[k] != ',' && !space(s[k]) && !ident(s[k]))
                return false;
        }
        ++k;
        while (k < s.size() && space(s[k]))
            ++k;
        return k < s.size() && ident(s[k]) && !Digit(s[k]);
    };
    std::vector<Open> opened;
    auto declares = [&](size_t open) {
        if (bodies == 0)
            return true;
        size_t b = open;
        while (b > 0 && space(s[b - 1]))
            --b;
        const size_t nameEnd = b;
        while (b > 0 && ident(s[b - 1]))
            --b;
        if (b == nameEnd || Digit(s[b]))
            return false; // a group or a cast
        while (b > 0 && space(s[b - 1]))
            --b;
        if (b > 0 && s[b - 1] == '}')
            return typeBlockOpening(b - 1) != std::string::npos;
        if (b > 0 && s[b - 1] == ',' && opened.empty()) {
            if (statement.declares < 0)
                statement.declares = statementDeclares(statement.start) ? 1 : 0;
            return statement.declares == 1;
        }
        if (b > 0 && s[b - 1] == ',' && opened.size() == 1 && opened[0].c == '(') { // `for (int i = 0, n(`
            size_t f = opened[0].at;
            while (f > 0 && space(s[f - 1]))
                --f;
            if (f >= 3 && s.compare(f - 3, 3, "for") == 0 && (f == 3 || !ident(s[f - 4]))) {
                if (opened[0].declares < 0)
                    opened[0].declares = statementDeclares(opened[0].at + 1) ? 1 : 0;
                return opened[0].declares == 1;
            }
        }
        if (b > 0 && s[b - 1] == '>') {
            // A template's type (`vector<float, 4>`, `Buffer<vector<float, 4> >`)
            // holds names, numbers and commas between its angle brackets; a
            // comparison (`d < 0.5 && d > length(`) holds other marks.
            int depth = 0;
            for (--b;; --b) {
                if (s[b] == '>')
                    ++depth;
                else if (s[b] == '}' && typeBlockOpening(b) != std::string::npos)
                    b = typeBlockOpening(b); // a structure written as the type's argument, from its keyword
                else if (s[b] == '<' && --depth == 0)
                    break;
                else if (s[b] != ',' && s[b] != '<' && !space(s[b]) && !ident(s[b]))
                    return false;
                if (b == 0)
                    return false;
            }
            while (b > 0 && space(s[b - 1]))
                --b;
            return b > 0 && ident(s[b - 1]);
        }
        const size_t typeEnd = b;
        while (b > 0 && ident(s[b - 1]))
            --b;
        const std::string_view type(s.data() + b, typeEnd - b);
        return !type.empty() && type != "return" && type != "else" && type != "case" && type != "do";
    };
    bool unknownCallee = false; // the last name was not met before
    auto postfixAt = [&](size_t k) {
        auto skip = [&](size_t at) {
            while (at < s.size() && space(s[at]))
                ++at;
            return at;
        };
        k = skip(k);
        if (k < s.size() && s[k] == '.') {
            k = skip(k + 1);
            return k < s.size() && ident(s[k]) && !Digit(s[k]);
        }
        return k < s.size() && s[k] == '[';
    };
    // Whether a bracket opens within a declaration's parameter list.
    auto parameterList = [&] {
        bool parameters = false;
        for (const Open& o : opened) {
            if (o.c == '[' && parameters)
                return true;
            parameters = parameters || o.parameters;
        }
        return false;
    };
    auto inParameters = [&] {
        return opened.size() >= 2 && opened.back().c == '['
            && std::any_of(opened.begin(), opened.end() - 1, [](const Open& o) { return o.c == '('; });
    };
    auto inArraySize = [&] {
        bool parameters = false;
        for (const Open& o : opened) {
            if (o.c == '[' && parameters)
                return true;
            parameters = parameters || o.c == '(';
        }
        return false;
    };
    auto inBrackets
        = [&] { return std::any_of(opened.begin(), opened.end(), [](const Open& o) { return o.c == '['; }); };
    static constexpr std::string_view kExpressionMarks = "+-*/%<>=!&|^~?:.,()[];{}";
    bool operand = false; // the last token was a name, a number or a closing bracket
    for (size_t i = 0; i <= s.size(); ++i) {
        const char c = i < s.size() ? s[i] : ';';
        if (i < s.size() && ident(c)) {
            // A file-level variable's array size runs on too: the parser
            // takes the name after it for the next variable of the list
            // (`float4 b[c b`, `int b[(c b`), declared again as another
            // type.
            if (operand && (inArraySize() || inBrackets()))
                return refuse(i, "an array size is not one expression");
            const size_t first = i;
            while (i + 1 < s.size() && ident(s[i + 1]))
                ++i;
            const std::string_view name(s.data() + first, i + 1 - first);
            size_t before = first; // a member's name follows its '.' (`P . w` once preprocessed)
            while (before > 0 && space(s[before - 1]))
                --before;
            const bool member = before > 0 && s[before - 1] == '.';
            const bool known = Digit(s[first]) || member || met.count(name) != 0;
            const bool parameterSize = parameterList();
            size_t after = i + 1;
            while (after < s.size() && space(s[after]))
                ++after;
            const bool callee = after < s.size() && s[after] == '(';
            if (!known && parameterSize && !callee && !IsTypeKeyword(name) && name != "true" && name != "false"
                && undeclared.empty()) {
                undeclared = name; // refused once the array sizes are read (a malformed one's own message first)
                undeclaredAt = first;
            }
            if (opened.empty() && braces == 0)
                met.insert(name);
            unknownCallee = !known && parameterSize;
            while (i + 1 < s.size() && (ident(s[i + 1]) || s[i + 1] == '.'))
                ++i;
            operand = true;
            continue;
        }
        if (i < s.size() && space(c))
            continue;
        if (kExpressionMarks.find(c) == std::string_view::npos && inArraySize())
            return refuse(i, "an array size holds a character that no expression has");
        if (i < s.size() && inArraySize()) {
            // Operands and operators take turns in a parameter's array size:
            // the parser dereferences null on one it cannot read (`[.]`,
            // `[4 * * 2]`, `[a.]`, `[=]`).
            size_t next = i + 1;
            while (next < s.size() && space(s[next]))
                ++next;
            const char after = next < s.size() ? s[next] : '\0';
            if (!operand) {
                size_t before = i;
                while (before > 0 && space(s[before - 1]))
                    --before;
                const char prev = before > 0 ? s[before - 1] : '\0';
                if (c == '.' && i + 1 < s.size() && Digit(s[i + 1])) { // a number: .5
                    while (i + 1 < s.size() && (ident(s[i + 1]) || s[i + 1] == '.'))
                        ++i;
                    operand = true;
                    continue;
                }
                const bool empty = (c == ']' && prev == '[') || (c == ')' && prev == '(');
                if (!empty && std::string_view("(+-!~").find(c) == std::string_view::npos)
                    return refuse(i, "an array size is not one expression");
            } else if (c == '.') {
                if (!ident(after) || Digit(after))
                    return refuse(i, "an array size is not one expression");
            } else if (c == '~' || (c == '!' && s.compare(i, 2, "!=") != 0)) {
                return refuse(i, "an array size is not one expression");
            } else if (std::string_view("+-*/%<>=!&|^").find(c) != std::string_view::npos && i + 1 < s.size()) {
                static constexpr std::string_view kPairs[] = { "==", "!=", "<=", ">=", "&&", "||", "<<", ">>" };
                for (const std::string_view pair : kPairs)
                    if (s.compare(i, 2, pair) == 0)
                        ++i; // one operator of two characters
            }
        }
        const bool wasOperand = operand;
        const bool afterUnknown = unknownCallee;
        operand = false;
        unknownCallee = false;
        if (c == '(' && headParentheses >= 0)
            ++headParentheses;
        else if (c == '(' && bodies > 0 && headsControl(i))
            headParentheses = 1;
        else if (c == ')' && headParentheses > 0 && --headParentheses == 0) {
            headParentheses = -1;
            statement = { i + 1, -1 };
        }
        if (c == '(' || c == '[') {
            opened.push_back({ c, i, false, c == '(' && wasOperand && afterUnknown, c == '(' && declares(i) });
        } else if (c == ')' || c == ']') {
            const char wanted = c == ')' ? '(' : '[';
            if (!opened.empty() && opened.back().c != wanted)
                return refuse(i, std::string("'") + c + "' closes an open '" + opened.back().c + "'");
            // `(float)` casts what follows; any other group (`(4)`, a call's
            // arguments, `int(i)`) is an operand.
            bool cast = false;
            size_t callee = opened.empty() ? 0 : opened.back().at;
            while (callee > 0 && space(s[callee - 1]))
                --callee;
            if (c == ')' && !opened.empty() && wasOperand && !(callee > 0 && ident(s[callee - 1]))) {
                size_t b = opened.back().at + 1;
                while (b < i && space(s[b]))
                    ++b;
                size_t e = b;
                while (e < i && ident(s[e]))
                    ++e;
                const bool word = e > b && !std::isdigit(static_cast<unsigned char>(s[b]));
                while (e < i && space(s[e]))
                    ++e;
                cast = word && e == i;
            }
            operand = !cast;
            if (!opened.empty() && opened.back().unknownCall && postfixAt(i + 1))
                return refuse(i, "a call's result is read before its function is declared");
            if (!opened.empty())
                opened.pop_back();
        } else if (c == '?' && !opened.empty()) {
            opened.back().question = true;
        } else if ((c == ',' || (c == ':' && !opened.empty() && !opened.back().question)) && inParameters()) {
            return refuse(i, std::string("'") + c + "' inside an array size");
        } else if (c == ';' || c == '{' || c == '}') {
            braces = c == '{' ? braces + 1 : c == '}' ? std::max(braces - 1, 0) : braces;
            if (c == '{') {
                const bool declaration = isDeclarationBlock(i);
                blocks.push_back(!declaration);
                bodies += blocks.back() ? 1 : 0;
                size_t b = i;
                while (b > 0 && space(s[b - 1]))
                    --b;
                const bool initializer = b > 0 && (s[b - 1] == '=' || s[b - 1] == ',' || s[b - 1] == '{');
                const char kind = declaration && HasWord(statementOf(i), { "struct", "class" }) ? 't'
                    : initializer                                                             ? 'i'
                                                                                              : 'o';
                braceStack.push_back({ i, kind, statement });
                statement = { i + 1, -1 };
                headParentheses = -1;
            } else if (c == '}' && !blocks.empty()) {
                bodies -= blocks.back() ? 1 : 0;
                blocks.pop_back();
                const Brace brace = braceStack.back();
                braceStack.pop_back();
                if (brace.kind == 't') {
                    const std::string_view before = statementOf(brace.at);
                    size_t keyword = before.size();
                    while (keyword > 0
                        && !(before.compare(keyword - 1, 6, "struct") == 0 || before.compare(keyword - 1, 5, "class") == 0))
                        --keyword;
                    typeBlocks.emplace_back(i, brace.at - before.size() + (keyword > 0 ? keyword - 1 : 0));
                }
                statement = brace.kind == 'o' ? Statement { i + 1, -1 } : brace.outer;
                headParentheses = -1;
            } else {
                statement = { i + 1, -1 };
            }
            // No expression holds these: a file-level variable's array size
            // left open before them runs on too (`int b[{c b`).
            if (inArraySize() || (i < s.size() && inBrackets()))
                return refuse(std::min(i, s.size() - 1), "an array size is not closed");
            opened.clear(); // the parser reports what else is left open
        }
    }
    if (!undeclared.empty())
        return refuse(undeclaredAt, "'" + std::string(undeclared) + "' is not declared before the array size that uses it");
    int level = 0;
    for (size_t open = 0; open < s.size(); ++open) {
        const char c0 = s[open];
        if (c0 == '(' || c0 == '[')
            ++level;
        else if ((c0 == ')' || c0 == ']') && level > 0)
            --level;
        if (c0 != '{' || level != 0)
            continue;
        const bool declaration = isDeclarationBlock(open);
        if (declaration && !introduced(open))
            return refuse(open, "a block opens where no structure, constant buffer or function body begins");
        size_t bad = std::string::npos;
        const size_t close = block(open, declaration, &bad);
        if (bad != std::string::npos)
            return refuse(bad,
                s[bad] == '{' ? "a block opens where no structure, constant buffer or function body begins"
                              : "a structure member has no name");
        // A namespace declares nothing after its closing brace: the next
        // declaration follows.
        const bool isNamespace = declaration && HasWord(statementOf(open), { "namespace" });
        open = close - 1;
        if (!declaration || isNamespace)
            continue;
        // What the structure declares after its closing brace.
        size_t k = close;
        while (k < s.size() && space(s[k]))
            ++k;
        size_t e = k;
        while (e < s.size() && ident(s[e]))
            ++e;
        if (e > k && IsTypeKeyword(std::string_view(s).substr(k, e - k)))
            return refuse(k, "a structure declares a variable named '" + s.substr(k, e - k) + "'");
    }
    size_t at = 0;
    std::string declaration;
    if (Declarations(s, entry).Find(&at, &declaration))
        return refuse(at, declaration);
    return true;
}

namespace {

std::string FailureMessage(const std::string& name, const Failure& f)
{
    return name + "(" + std::to_string(f.line) + "," + std::to_string(f.col) + "): error X3000: " + f.text + "\n";
}

// The compile after the front end: the SPIR-V's checks, its reflection and
// translation to GLSL and the bounds of the GLSL. With the front end in a
// child, this runs there too: the translation stops on some SPIR-V shapes by
// a failed assertion.
Translation Finish(const FrontEnd& front, const std::string& source, const std::string& prepared,
    const std::string& name, bool vs, uint32_t major)
{
    Translation r;
    try {
        const std::vector<uint32_t>& spv = front.spv;
        const OwnArrays arrays = MeasureOwnArrays(spv);
        if (arrays.components > kMaxArrayComponents)
            throw Failure { "the shader's own arrays hold more than " + std::to_string(kMaxArrayComponents)
                + " components ('" + arrays.largestName + "' holds " + std::to_string(arrays.largest) + ")" };
        if (!arrays.whole && arrays.largestType > kMaxArrayComponents)
            throw Failure { "an array of the shader holds " + std::to_string(arrays.largestType)
                + " components, more than the " + std::to_string(kMaxArrayComponents) + " its own arrays may hold" };
        if (g_translationFormChecks && NumberOperationOnABool(spv))
            throw Failure { "an operation on numbers applied to a bool (such as asfloat of a bool, or a bool taken "
                            "modulo) is not supported" };
        if (MostConstructsInAFunction(spv) > kMaxFunctionConstructs)
            throw Failure { "a function of the shader holds more than " + std::to_string(kMaxFunctionConstructs)
                + " conditions, loops and switches" };
        // The inputs the program really reads: the entry point's wrapper
        // copies every input, so only the optimised SPIR-V tells.
        std::set<std::string> read = ReadInputs(front.optimized);

        const std::vector<uint32_t> named = BoundNames(spv);
        Cross x(named);
        spvc_compiler comp = x.comp_;
        spvc_resources res;
        spvc_compiler_create_shader_resources(comp, &res);
        const spvc_reflected_resource* list;
        size_t n;
        std::string prelude, fill, head, tail;
        Registers regs { vs ? "aerolume_vc" : "aerolume_pc", vs ? 256u : 224u, {}, {} };
        regs.bools = BoolNames(prepared);
        regs.sourceNames = MemberNames(named);
        prelude += "uniform vec4 " + regs.name + "[" + std::to_string(regs.count) + "];\n";
        prelude += "uint aerolume_spent = 0u;\n";
        // Global constants: one struct instance filled from the registers, once the translation has
        // named the members as the GLSL declares them.
        std::vector<std::string> blocks;
        std::vector<spvc_type_id> blockTypes;
        spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &n);
        for (size_t i = 0; i < n; ++i) {
            const std::string inst = "aerolume_g" + std::to_string(i);
            spvc_compiler_set_name(comp, list[i].id, inst.c_str());
            blocks.push_back(inst);
            blockTypes.push_back(list[i].base_type_id);
            FillConstants(comp, list[i].base_type_id, inst, 0, regs); // refuses what the registers cannot hold
        }
        // Samplers keep their s# registers as texture units; a sampler
        // declared without one takes the lowest register that no sampler
        // or sampler object names, in the order of the declarations.
        uint32_t samplerMask = 0; // the units sampled
        uint32_t used = 0; // the registers named or given
        uint8_t kinds[16] = {};
        auto registerOf = [&](spvc_variable_id id, const std::string& name) -> std::optional<unsigned> {
            const unsigned binding = spvc_compiler_get_decoration(comp, id, SpvDecorationBinding);
            if (binding < kNamedBinding)
                return std::nullopt;
            const unsigned b = binding - kNamedBinding;
            if (b >= 16)
                throw Failure { "sampler register of '" + name + "' out of range" };
            return b;
        };
        auto freeRegister = [&](const std::string& what) {
            unsigned b = 0;
            while (b < 16 && (used & (1u << b)))
                ++b;
            if (b == 16)
                throw Failure { "no sampler register is left for " + what };
            used |= 1u << b;
            return b;
        };
        auto kindOf = [&](spvc_type_id type) -> uint8_t {
            const SpvDim dim = spvc_type_get_image_dimension(spvc_compiler_get_type_handle(comp, type));
            return dim == SpvDimCube ? 3 : dim == SpvDim3D ? 4 : 2;
        };
        std::vector<spvc_reflected_resource> unplaced;
        spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &list, &n);
        for (size_t i = 0; i < n; ++i) {
            if (const auto b = registerOf(list[i].id, list[i].name)) {
                spvc_compiler_set_decoration(comp, list[i].id, SpvDecorationBinding, *b);
                samplerMask |= 1u << *b;
                used |= 1u << *b;
                kinds[*b] = kindOf(list[i].type_id);
            } else {
                unplaced.push_back(list[i]);
            }
        }
        // Texture objects sampled through sampler objects (Direct3D 10
        // style) become combined samplers on the unit of the sampler
        // object's s# register, the register Direct3D 9 samples with. A
        // Direct3D 9 register holds one texture: a sampler object that
        // samples several textures gives the first (in the order the code
        // reads them) its own register and each further one a free
        // register, as the Direct3D 9 compiler does (the application sets
        // the same state on each); the textures of a sampler object
        // without a register all take free ones.
        std::map<spvc_variable_id, std::pair<spvc_type_id, std::string>> images;
        std::map<spvc_variable_id, std::pair<std::optional<unsigned>, std::string>> samplerObjects;
        spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, &list, &n);
        for (size_t i = 0; i < n; ++i)
            images[list[i].id] = { list[i].type_id, list[i].name };
        spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS, &list, &n);
        for (size_t i = 0; i < n; ++i) {
            const auto b = registerOf(list[i].id, list[i].name);
            samplerObjects[list[i].id] = { b, list[i].name };
            if (b)
                used |= 1u << *b;
        }
        for (const spvc_reflected_resource& r : unplaced) {
            const unsigned b = freeRegister("'" + std::string(r.name) + "'");
            spvc_compiler_set_decoration(comp, r.id, SpvDecorationBinding, b);
            samplerMask |= 1u << b;
            kinds[b] = kindOf(r.type_id);
        }
        if (!images.empty() || !samplerObjects.empty()) {
            if (spvc_compiler_build_combined_image_samplers(comp) != SPVC_SUCCESS)
                throw Failure { std::string("texture objects: ") + spvc_context_get_last_error_string(x.ctx_) };
            const spvc_combined_image_sampler* pairs = nullptr;
            size_t count = 0;
            spvc_compiler_get_combined_image_samplers(comp, &pairs, &count);
            std::map<unsigned, std::string> taken; // unit -> the texture sampled there
            std::set<spvc_variable_id> placed; // sampler objects whose own register holds a texture
            for (size_t i = 0; i < count; ++i) {
                const auto image = images.find(pairs[i].image_id);
                const auto sampler = samplerObjects.find(pairs[i].sampler_id);
                if (image == images.end() || sampler == samplerObjects.end())
                    throw Failure { "a texture object is sampled through something other than a sampler object" };
                const std::string& texture = image->second.second;
                const std::string& state = sampler->second.second;
                const std::optional<unsigned> own = sampler->second.first;
                const unsigned b = own && placed.insert(pairs[i].sampler_id).second
                    ? *own
                    : freeRegister("'" + texture + "' sampled through '" + state + "'");
                const auto [other, fresh] = taken.emplace(b, texture);
                if (!fresh && other->second != texture)
                    throw Failure { "sampler register s" + std::to_string(b) + " of '" + state + "' holds both '"
                        + other->second + "' and '" + texture + "': a Direct3D 9 sampler register holds one texture" };
                if (fresh && (samplerMask & (1u << b)))
                    throw Failure { "sampler register s" + std::to_string(b) + " of '" + state
                        + "' is taken by another sampler" };
                spvc_compiler_set_decoration(comp, pairs[i].combined_id, SpvDecorationBinding, b);
                // Named after the texture, a namespace's `::` made an underscore.
                std::string named = "aerolume_" + texture;
                for (char& c : named)
                    if (!std::isalnum(static_cast<unsigned char>(c)))
                        c = '_';
                spvc_compiler_set_name(comp, pairs[i].combined_id, named.c_str());
                kinds[b] = kindOf(image->second.first);
            }
            for (const auto& [unit, unused] : taken)
                samplerMask |= 1u << unit;
        }
        // Stage inputs and outputs by semantic.
        auto semanticOf
            = [&](const spvc_reflected_resource& v, std::string* base, int* index, bool* centroid = nullptr) {
                  const char* s = spvc_compiler_get_decoration_string(comp, v.id, SpvDecorationUserSemantic);
                  if (!s || !*s || !ParseSemantic(s, base, index, centroid))
                      throw Failure { std::string("'") + v.name + "' has no semantic" };
              };
        auto unsupported = [&](const std::string& what, const std::string& base, int index) {
            auto [line, col] = LocateSemantic(source, base + std::to_string(index));
            if (line == 1 && col == 1 && index == 0)
                std::tie(line, col) = LocateSemantic(source, base);
            return Failure { what + " semantic " + base + std::to_string(index) + " is not supported in "
                    + (vs ? "a vertex" : "a pixel") + " shader",
                line, col };
        };
        // An input of an empty structure carries nothing: it becomes a plain
        // global (SPIR-V translation gives the structure a dummy int member,
        // which no stage interface could carry unqualified).
        auto empty = [&](const spvc_reflected_resource& v) {
            spvc_type t = spvc_compiler_get_type_handle(comp, v.type_id);
            return spvc_type_get_basetype(t) == SPVC_BASETYPE_STRUCT && spvc_type_get_num_member_types(t) == 0;
        };
        auto sizeOf = [&](const spvc_reflected_resource& v) {
            return spvc_type_get_vector_size(spvc_compiler_get_type_handle(comp, v.type_id));
        };
        std::vector<std::pair<std::string, std::string>> strip; // io variables become plain globals
        std::map<int, std::string> locations; // vertex inputs: attribute location -> semantic
        std::map<std::string, bool> varyings; // pixel inputs read: name -> centroid interpolation
        std::set<int> extraOutputs; // vertex outputs TEXCOORD8 and beyond
        spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_STAGE_INPUT, &list, &n);
        for (size_t i = 0; i < n; ++i) {
            const std::string v = "aerolume_in" + std::to_string(i);
            spvc_compiler_set_name(comp, list[i].id, v.c_str());
            if (empty(list[i])) {
                strip.push_back({ v, "" });
                continue;
            }
            std::string base;
            int index;
            bool centroid = false;
            semanticOf(list[i], &base, &index, &centroid);
            if (vs) {
                const int usage = Usage(base);
                const int loc = usage < 0 ? -1 : platform::d3d9::AttributeLocation(BYTE(usage), BYTE(index));
                if (loc < 0)
                    throw unsupported("input", base, index);
                // Usages that share an attribute (BINORMAL and PSIZE) cannot both be read.
                const auto [other, fresh] = locations.emplace(loc, base + std::to_string(index));
                if (!fresh) {
                    Failure f = unsupported("input", base, index);
                    f.text += " together with " + other->second;
                    throw f;
                }
                spvc_compiler_set_decoration(comp, list[i].id, SpvDecorationLocation, unsigned(loc));
            } else {
                std::string from;
                if (base == "COLOR" && index < 2)
                    from = index ? "aerolume_color1" : "aerolume_color0";
                else if (base == "TEXCOORD" && index < (major == 3 ? 16 : 8))
                    from = "aerolume_texcoord" + std::to_string(index);
                else if (base == "VPOS" && index == 0)
                    from = "vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0)";
                else if (base == "VFACE" && index == 0)
                    from = "vec4(gl_FrontFacing ? 1.0 : -1.0)";
                else if ((base == "POSITION" || base == "SV_POSITION") && !read.count(base + std::to_string(index)))
                    from = "vec4(0.0)"; // a vertex output the pixel shader does not read
                else
                    throw unsupported("input", base, index);
                if (from.rfind("aerolume_", 0) == 0)
                    varyings[from] |= centroid;
                strip.push_back({ v, "" });
                head += "    " + v + " = " + Narrow(from, sizeOf(list[i])) + ";\n";
            }
        }
        // An input read at the centroid in one place is read there everywhere.
        for (const auto& [from, centroid] : varyings)
            prelude += std::string(centroid ? "centroid " : "") + "in vec4 " + from + ";\n";
        spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, &list, &n);
        for (size_t i = 0; i < n; ++i) {
            std::string base;
            int index;
            semanticOf(list[i], &base, &index);
            const std::string v = "aerolume_out" + std::to_string(i);
            spvc_compiler_set_name(comp, list[i].id, v.c_str());
            strip.push_back({ v, "" });
            const unsigned size = sizeOf(list[i]);
            if (vs) {
                if ((base == "POSITION" || base == "SV_POSITION") && index == 0) {
                    tail += "    gl_Position = " + Widen(v, size) + ";\n";
                    tail += "    gl_Position.xy += T_posFixup.xy * gl_Position.w;\n";
                } else if (base == "COLOR" && index < 2) {
                    tail += std::string("    ") + (index ? "aerolume_color1" : "aerolume_color0") + " = clamp("
                        + Widen(v, size) + ", 0.0, 1.0);\n";
                } else if (base == "TEXCOORD" && index < (major == 3 ? 16 : 8)) {
                    // Version 3 carries TEXCOORD8 to TEXCOORD15 to version 3
                    // pixel shaders beside the eight of every vertex stage.
                    if (index >= 8)
                        extraOutputs.insert(index);
                    tail += "    aerolume_texcoord" + std::to_string(index) + " = " + Widen(v, size) + ";\n";
                } else if (base == "FOG") {
                    tail += "    aerolume_fog = " + Narrow(Widen(v, size), 1) + ";\n";
                } else if (base == "PSIZE") {
                    tail += "    gl_PointSize = " + Narrow(Widen(v, size), 1) + ";\n";
                } else {
                    throw unsupported("output", base, index);
                }
            } else {
                if ((base == "COLOR" || base == "SV_TARGET") && index == 0)
                    tail += "    aerolume_out = aerolume_post(" + Widen(v, size) + ");\n";
                else if (base == "DEPTH" || base == "SV_DEPTH")
                    tail += "    gl_FragDepth = " + Narrow(Widen(v, size), 1) + ";\n";
                else
                    throw unsupported("output", base, index);
            }
        }
        if (vs) {
            prelude += "uniform vec4 T_posFixup;\nout vec4 aerolume_color0;\nout vec4 aerolume_color1;\nout float "
                       "aerolume_fog;\n";
            for (int k = 0; k < 8; ++k)
                prelude += "out vec4 aerolume_texcoord" + std::to_string(k) + ";\n";
            for (int k : extraOutputs)
                prelude += "out vec4 aerolume_texcoord" + std::to_string(k) + ";\n";
            head = "    aerolume_fog = 1.0;\n    aerolume_color0 = vec4(0.0);\n    aerolume_color1 = vec4(0.0);\n"
                + head;
        } else {
            prelude += "layout(location = 0) out vec4 aerolume_out;\nvec4 aerolume_post(vec4 color);\n";
        }

        spvc_compiler_options o;
        spvc_compiler_create_compiler_options(comp, &o);
        spvc_compiler_options_set_uint(o, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
        spvc_compiler_options_set_bool(o, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        spvc_compiler_options_set_bool(o, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS, SPVC_TRUE);
        spvc_compiler_install_compiler_options(comp, o);
        const char* out = nullptr;
        if (spvc_compiler_compile(comp, &out) != SPVC_SUCCESS || !out)
            throw Failure { std::string("GLSL generation failed: ") + spvc_context_get_last_error_string(x.ctx_) };
        std::string g = out;
        const auto reads = ConstantReads(g);
        regs.reads = &reads;
        for (size_t i = 0; i < blocks.size(); ++i)
            fill += FillConstants(comp, blockTypes[i], blocks[i], 0, regs);
        if (fill.find("for (int " + std::string(kFillIndex)) != std::string::npos)
            prelude += "uniform int " + std::string(kFillStart) + ";\n";
        const size_t most = vs ? platform::d3d9::kMaxVertexOperations : platform::d3d9::kMaxPixelOperations;
        const uint64_t computedRead
            = std::max<uint64_t>(platform::d3d9::kRelativeReadOperations, most / d3d9::shader::kMaxComputedReads);
        BoundLoops(&g, most, computedRead);
        // The constant blocks and stage variables become plain globals.
        for (const std::string& b : blocks)
            Unqualify(&g, b, false);
        for (const auto& [v, unused] : strip)
            Unqualify(&g, v, true);
        const size_t version = g.find('\n');
        const size_t mainAt = g.rfind("void main()\n{\n");
        const size_t end = g.rfind('}');
        if (version == std::string::npos || mainAt == std::string::npos || end == std::string::npos || end < mainAt)
            throw Failure { "unexpected GLSL from the SPIR-V translation" };
        g = g.substr(0, end) + tail + g.substr(end);
        g.insert(mainAt + 14, fill + head);
        g.insert(version + 1, prelude);
        const Expansion expansion = ExpandedCosts(g, computedRead);
        if (expansion.depth > d3d9::shader::kMaxCallDepth)
            throw Failure { "the shader's functions call one another more than "
                + std::to_string(d3d9::shader::kMaxCallDepth)
                + " deep" };
        if (expansion.loops > d3d9::shader::kMaxShaderLoops)
            throw Failure { "the shader holds more than " + std::to_string(d3d9::shader::kMaxShaderLoops)
                + " loops, counting each function once per call" };
        if (expansion.cases > kMaxSwitchCases)
            throw Failure { "the shader's switches hold more than " + std::to_string(kMaxSwitchCases)
                + " case labels, counting each function once per call" };
        if (expansion.indexedComponents > kMaxIndexedComponents)
            throw Failure { "the shader reads more than " + std::to_string(kMaxIndexedComponents / 4)
                + " registers of its own variables at computed places, counting each function once per call" };
        if (expansion.indexedReads > kMaxIndexedReads)
            throw Failure { "the shader reads its own variables at computed places more than "
                + std::to_string(kMaxIndexedReads) + " times, counting each function once per call" };
        if (expansion.indexedWrites > kMaxIndexedWrites)
            throw Failure { "the shader writes its own variables at computed places more than "
                + std::to_string(kMaxIndexedWrites) + " times, counting each function once per call" };
        if (expansion.indexedReads * ((expansion.indexedComponents + 3) / 4) > kMaxIndexedReadWeight)
            throw Failure { "the shader's reads of its own variables at computed places weigh more than "
                + std::to_string(kMaxIndexedReadWeight)
                + ", each the registers those variables hold, counting each function once per call" };
        // Last: a shader past one of the bounds above is refused for it, whatever
        // operations it comes to.
        if (expansion.operations > most)
            throw Failure { "the shader compiles to more than " + std::to_string(most)
                + " GLSL operations, every call of its functions expanded" };
        r.glsl = std::move(g);
        r.samplerMask = samplerMask;
        std::memcpy(r.kinds, kinds, sizeof r.kinds);
    } catch (const Failure& f) {
        r.glsl.clear();
        r.messages = FailureMessage(name, f);
    }
    return r;
}

} // namespace

void SetFrontEndWaitForTesting(int milliseconds)
{
    g_frontEndWaitMs = milliseconds;
}

void SetMacroExpansionBoundForTesting(uint64_t tokens)
{
    g_macroExpansionBound = tokens ? tokens : kMaxMacroExpansion;
}

void SetTranslationFormChecksForTesting(bool on)
{
    g_translationFormChecks = on;
}

void SetCompilerTimeForTesting(int ownSeconds, int sharedSeconds)
{
    const std::lock_guard<std::mutex> hold(g_compilerTimeLock);
    g_compilerTime = CompilerTime { ownSeconds, sharedSeconds, 0 };
}

HlslResult CompileHlsl(const std::string& source, const std::string& name, const std::string& entry,
    const std::string& profile, const D3DXMACRO* defines, ID3DXInclude* include, FrontEndIn frontEnd)
{
    HlslResult r;
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
    static std::mutex lock; // glslang keeps per-process state
    std::lock_guard<std::mutex> hold(lock);
    try {
        std::string p = profile;
        for (char& c : p)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        bool vs;
        uint32_t major, minor = 0;
        // The GLSL travels in a version 2 or 3 container: version 1 targets
        // take shader model 2, the lowest the device runs compiled GLSL as
        // (a version 1 container would get the device's ps 1.x sampler rules).
        if (p == "vs_1_1" || p == "vs_2_0" || p == "vs_2_a" || p == "vs_2_sw" || p == "vs_3_0") {
            vs = true;
            major = p == "vs_3_0" ? 3 : 2;
        } else if (p == "ps_1_1" || p == "ps_1_2" || p == "ps_1_3" || p == "ps_1_4" || p == "ps_2_0" || p == "ps_2_a"
            || p == "ps_2_b" || p == "ps_2_sw" || p == "ps_3_0") {
            vs = false;
            major = p == "ps_3_0" ? 3 : 2;
        } else {
            throw Failure { "invalid profile '" + profile + "'" };
        }
        const EShLanguage stage = vs ? EShLangVertex : EShLangFragment;
        std::string preamble;
        for (const D3DXMACRO* m = defines; m && m->Name; ++m) {
            const std::string n = m->Name, v = m->Definition ? m->Definition : "";
            if (n.empty() || n.find_first_of(" \t\r\n(") != std::string::npos
                || v.find_first_of("\r\n") != std::string::npos)
                throw Failure { "invalid macro '" + n + "'" };
            preamble += "#define " + n + " " + v + "\n";
        }
        const std::string prepared = Prepare(source);
        const Finisher finish = [&](const FrontEnd& front) {
            return Finish(front, source, prepared, name, vs, major);
        };
        Compiled done;
        if (frontEnd == FrontEndIn::Child) {
            done = RunIsolated(prepared, name, entry, stage, preamble, include, finish);
        } else {
            const FrontEnd front = RunFrontEnd(prepared, name, entry, stage, preamble,
                [include](D3DXINCLUDE_TYPE type, const std::string& header, std::string* text) {
                    return ServeInclude(include, type, header, text);
                });
            done.ok = front.ok;
            done.log = front.log;
            if (front.ok)
                done.result = finish(front);
        }
        if (!done.ok) {
            r.messages = Messages(done.log, name);
            if (r.messages.empty())
                r.messages = name + "(1,1): error X3000: " + done.log + "\n";
            return r;
        }
        if (!done.result.messages.empty()) {
            r.messages = std::move(done.result.messages);
            return r;
        }
        const Translation& t = done.result;
        r.tokens = Pack(vs, major, minor, t.glsl, t.samplerMask, t.kinds);
    } catch (const Failure& f) {
        r.tokens.clear();
        r.messages = FailureMessage(name, f);
    }
    return r;
}

} // namespace platform::d3dx9
