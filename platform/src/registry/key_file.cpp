/*
 * Turns one registry key into its text and back, and folds names so that lookups ignore case.
 * Writing is one template, run over a real string or over a counter, so the text and its predicted
 * size come from the same code. Reading cuts the text into lines; small helpers consume a value
 * line from the left, and the first failure ends the read with a reason and a line number.
 */
#include "registry/key_file.h"

#include <charconv>
#include <cstdio>
#include <set>

namespace platform::registry {

// In ASCII and from 0xC0 to 0xDE the small letter lies 32 above its capital: 0x41 becomes 0x61,
// 0xC9 becomes 0xE9.
unsigned char FoldChar(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    // 0xD7 is the multiplication sign, not a letter; folding it would make it equal to 0xF7, the
    // division sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    // These capitals lie outside the Latin-1 letters, where the offset of 32 does not hold: 0x8A
    // goes to 0x9A, only 16 higher.
    switch (c) {
    case 0x8A:
        return 0x9A;
    case 0x8C:
        return 0x9C;
    case 0x8E:
        return 0x9E;
    case 0x9F:
        return 0xFF;
    default:
        return c;
    }
}

std::string FoldName(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(FoldChar(static_cast<unsigned char>(c)));
    return out;
}

// Folding maps one byte to one byte, so names of different length cannot match and the sizes are
// compared first.
bool NamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldChar(static_cast<unsigned char>(a[i])) != FoldChar(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Scans the values in order. The pointer goes into key.values, so adding or removing values can
// leave it dangling.
StoredValue* FindValue(KeyFile& key, std::string_view name)
{
    for (auto& v : key.values)
        if (NamesEqual(v.name, name))
            return &v;
    return nullptr;
}

// The cast only lets both overloads share one search; nothing is written through it.
const StoredValue* FindValue(const KeyFile& key, std::string_view name)
{
    return FindValue(const_cast<KeyFile&>(key), name);
}

namespace {

const char kHex[] = "0123456789abcdef";

// Where a key file's text goes: into a string, or only counted, so that the
// size a key would be written at is known without writing it.
struct CountedText {
    size_t size = 0;
    CountedText& operator+=(char) { return ++size, *this; }
    CountedText& operator+=(std::string_view s) { return size += s.size(), *this; }
};

// With n zero the pointer is not read, so empty data, whose pointer may be null, give just two
// quotes.
template <class Out> void AppendQuoted(Out& out, const unsigned char* p, size_t n)
{
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        // The reader takes a single character after the backslash here, so a digit that follows is
        // data: the bytes 00 31 are written \01.
        case 0:
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    }
    out += '"';
}

template <class Out> void AppendQuoted(Out& out, std::string_view s)
{
    AppendQuoted(out, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

template <class Out> void AppendHex(Out& out, const std::vector<BYTE>& data)
{
    out += "hex:";
    for (BYTE b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

const char* StringKindName(DWORD type)
{
    switch (type) {
    case REG_SZ:
        return "sz";
    case REG_EXPAND_SZ:
        return "expand_sz";
    case REG_MULTI_SZ:
        return "multi_sz";
    default:
        return nullptr;
    }
}

// Builds the number from the last byte down, so the first byte ends lowest: 10 27 00 00 gives
// 0x2710, which is 10000. More than 8 bytes would push the high ones out; WriteKeyText passes 4 or
// 8.
uint64_t LittleEndian(const std::vector<BYTE>& data)
{
    uint64_t v = 0;
    for (size_t i = data.size(); i-- > 0;)
        v = (v << 8) | data[i];
    return v;
}

// The form is chosen by type and, for numbers, by size as well, so that no bytes are lost: a
// REG_DWORD holding 01 02 03 does not fit the decimal form and comes out as type(4) with
// hex:010203.
template <class Out> void WriteKeyText(Out& out, const KeyFile& key)
{
    out += kKeyFileHeader;
    out += "\nname ";
    AppendQuoted(out, key.name);
    out += '\n';
    for (const auto& v : key.values) {
        if (const char* kind = StringKindName(v.type)) {
            out += kind;
            out += ' ';
            AppendQuoted(out, v.name);
            out += ' ';
            AppendQuoted(out, v.data.data(), v.data.size());
        } else if ((v.type == REG_DWORD && v.data.size() == 4) || (v.type == REG_QWORD && v.data.size() == 8)) {
            out += v.type == REG_DWORD ? "dword " : "qword ";
            AppendQuoted(out, v.name);
            out += ' ';
            out += std::to_string(LittleEndian(v.data));
        } else if (v.type == REG_BINARY) {
            out += "binary ";
            AppendQuoted(out, v.name);
            out += ' ';
            AppendHex(out, v.data);
        } else {
            out += "type(" + std::to_string(v.type) + ") ";
            AppendQuoted(out, v.name);
            out += ' ';
            AppendHex(out, v.data);
        }
        out += '\n';
    }
    out += "end\n";
}

} // namespace

std::string SerializeKeyFile(const KeyFile& key)
{
    std::string out;
    WriteKeyText(out, key);
    return out;
}

// Still walks the whole key; what it saves is the memory for the text.
size_t SerializedKeyFileSize(const KeyFile& key)
{
    CountedText counted;
    WriteKeyText(counted, key);
    return counted.size;
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A byte a quoted text holds as itself: printable ASCII but the quote and
// the backslash.
bool IsPlainQuotedByte(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// Reads a quoted, escaped text at the start of `s` into `out` (a string or a
// byte vector) and removes it from `s`. Runs of plain bytes are taken whole:
// a value of many megabytes is one copy, not a call per byte.
template <class Out> bool TakeQuoted(std::string_view& s, Out& out)
{
    if (s.empty() || s[0] != '"')
        return false;
    // Clearing keeps the capacity, so space reserved by the caller is used. After a failure `out`
    // may hold part of the text, while `s` is unchanged.
    out.clear();
    size_t i = 1;
    while (i < s.size()) {
        size_t run = i;
        while (run < s.size() && IsPlainQuotedByte(s[run]))
            ++run;
        out.insert(out.end(), s.data() + i, s.data() + run);
        i = run;
        if (i >= s.size())
            break;
        char c = s[i++];
        if (c == '"') {
            s.remove_prefix(i);
            return true;
        }
        if (c != '\\')
            return false; // a control byte or one outside ASCII
        if (i >= s.size())
            return false;
        char e = s[i++];
        switch (e) {
        case '\\':
            out.push_back('\\');
            break;
        case '"':
            out.push_back('"');
            break;
        case '0':
            out.push_back('\0');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'x': {
            if (i + 2 > s.size())
                return false;
            int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            // \xe9 gives 14 * 16 + 9 = 233. As a signed char that is negative, and a byte vector
            // turns it back into 233.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

// Takes exactly one space; a second one stays in the line and makes the next parser fail.
bool TakeSpace(std::string_view& s)
{
    if (s.empty() || s[0] != ' ')
        return false;
    s.remove_prefix(1);
    return true;
}

bool ParseHex(std::string_view s, std::vector<BYTE>& out)
{
    // The prefix is tested first, so the subtraction cannot wrap on a text shorter than four
    // characters. In hex:00ff10 six digits remain, which make three bytes.
    if (s.substr(0, 4) != "hex:" || (s.size() - 4) % 2 != 0)
        return false;
    s.remove_prefix(4);
    out.resize(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<BYTE>(hi * 16 + lo);
    }
    return true;
}

bool ParseNumber(std::string_view s, uint64_t max, uint64_t& value)
{
    // Twenty digits are the most a 64-bit number needs. A leading zero is refused: 012 fails, a
    // lone 0 passes.
    if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0'))
        return false;
    // Twenty digits can still exceed 64 bits, which from_chars reports as an error. The check of
    // `end` refuses trailing text, as in 12x.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size() && value <= max;
}

bool ParseKind(std::string_view kind, DWORD& type)
{
    static const struct {
        const char* name;
        DWORD type;
    } kinds[] = { { "sz", REG_SZ }, { "expand_sz", REG_EXPAND_SZ }, { "multi_sz", REG_MULTI_SZ },
        { "dword", REG_DWORD }, { "qword", REG_QWORD }, { "binary", REG_BINARY } };
    for (const auto& k : kinds)
        if (kind == k.name) {
            type = k.type;
            return true;
        }
    // In type(11), eight characters less the five before the number and the bracket after it leave
    // two, the text 11.
    if (kind.substr(0, 5) == "type(" && kind.size() > 6 && kind.back() == ')') {
        uint64_t n = 0;
        if (!ParseNumber(kind.substr(5, kind.size() - 6), 0xFFFFFFFFu, n))
            return false;
        type = static_cast<DWORD>(n);
        return true;
    }
    return false;
}

bool ParseValueLine(std::string_view line, StoredValue& v, bool& generic)
{
    // A kind holds no space, so the first one ends it even when the name has spaces of its own.
    size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return false;
    std::string_view kind = line.substr(0, space);
    generic = kind.substr(0, 5) == "type(";
    if (!ParseKind(kind, v.type))
        return false;
    line.remove_prefix(space + 1);
    if (!TakeQuoted(line, v.name) || !TakeSpace(line))
        return false;
    // Must come before the switch: type(4) with three bytes of hex has the type REG_DWORD but no
    // decimal number to parse.
    if (generic)
        return ParseHex(line, v.data);
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
        // The data are at most the rest of the line: held without the
        // growth's slack.
        v.data.reserve(line.size());
        return TakeQuoted(line, v.data) && line.empty();
    }
    case REG_DWORD:
    case REG_QWORD: {
        uint64_t n = 0;
        size_t bytes = v.type == REG_DWORD ? 4 : 8;
        if (!ParseNumber(line, bytes == 4 ? 0xFFFFFFFFull : ~0ull, n))
            return false;
        v.data.resize(bytes);
        // Lowest byte first, the reverse of LittleEndian: 10000 is stored as 10 27 00 00.
        for (size_t i = 0; i < bytes; ++i)
            v.data[i] = static_cast<BYTE>(n >> (8 * i));
        return true;
    }
    default: // REG_BINARY
        return ParseHex(line, v.data);
    }
}

} // namespace

// `key` is emptied first and filled as lines are read, so after a failure it may hold only part of
// the file.
bool ParseKeyFile(std::string_view text, KeyFile& key, std::string& error)
{
    key = KeyFile();
    size_t lineNo = 0;
    bool ended = false;
    // Ordered, not hashed: names whose hashes all meet are easily made (the
    // string hash's seed is fixed), and 32,768 of them took 39 s in a hash set.
    std::set<std::string, std::less<>> seen;
    auto fail = [&](const char* what) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s at line %zu", what, lineNo);
        error = buf;
        return false;
    };
    while (!text.empty()) {
        ++lineNo;
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            return fail("unterminated line");
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (ended)
            return fail("text after the end line");
        if (lineNo == 1) {
            // Compares the part up to the last space, so that another version gets its own
            // message: with 2 in place of 1 this test passes and the next one fails. A line
            // without a space gives an empty prefix, because npos + 1 is 0, and is refused here.
            if (line.substr(0, line.rfind(' ') + 1) != kKeyFileHeader.substr(0, kKeyFileHeader.rfind(' ') + 1))
                return fail("not a registry key file");
            if (line != kKeyFileHeader)
                return fail("unsupported key file version");
            continue;
        }
        if (lineNo == 2) {
            if (line.substr(0, 5) != "name ")
                return fail("missing key name");
            line.remove_prefix(5);
            if (!TakeQuoted(line, key.name) || !line.empty())
                return fail("bad key name");
            // A backslash separates keys in a registry path and a zero byte ends a C string, so a
            // name may hold neither. An empty name passes.
            if (key.name.size() > kMaxKeyNameLength || key.name.find('\\') != std::string::npos
                || key.name.find('\0') != std::string::npos)
                return fail("bad key name");
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        if (key.values.size() == kMaxValuesPerKey)
            return fail("more values than a key holds");
        StoredValue v;
        bool generic = false;
        if (!ParseValueLine(line, v, generic))
            return fail("bad value line");
        if (v.name.size() > kMaxValueNameLength || v.name.find('\0') != std::string::npos)
            return fail("bad value name");
        // Names are compared folded, as FindValue does: of Path and PATH in one key, the second
        // could never be found.
        if (!seen.insert(FoldName(v.name)).second)
            return fail("duplicate value name");
        key.values.push_back(std::move(v));
    }
    if (lineNo < 2)
        return fail("file too short");
    // Catches a file cut off exactly between two lines, which the newline test cannot see.
    if (!ended)
        return fail("missing end line");
    return true;
}

} // namespace platform::registry
