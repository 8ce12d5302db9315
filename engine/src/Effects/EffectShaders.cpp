// The effect reader's shader constants, vertex declarations and shaders.
#include <Engine/EffectFileParser.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/Effect.h>
#include <Engine/EffectManager.h>
#include <Engine/Log.h>

#include <d3dx9shader.h>
#include <dxerr.h>
#include <tinyxml.h>

#include "Utils/NumberText.h"
#include "Utils/PlatformServices.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace {

// A missing attribute and an empty one both come back as an empty string. Code that must tell them
// apart, such as the reading of Register, Link or Semantics, asks the element itself and tests for
// null.
std::string Attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? std::string(value) : std::string();
}

bool Named(const TiXmlElement* element, const char* name)
{
    return EqualNoCase(element->Value(), name);
}

// The constant registers of the newest shader models: c0-c255 for vertex
// shaders, c0-c223 for pixel shaders.
constexpr long long kVertexShaderConstantRegisters = 256;
constexpr long long kPixelShaderConstantRegisters = 224;

// Keeps the low 32 bits of the value: 4294967295 becomes -1 and 2147483648 becomes -2147483648.
// The steps through unsigned types make the cut wrap around for negative values too.
int Wrap32(long long value)
{
    return int(uint32_t(uint64_t(value)));
}

// Changes ASCII letters only, whatever the locale. The declaration tables are keyed in capitals,
// so "Float3" has to become "FLOAT3" before it is looked up.
std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

// For a table with entries the result is not empty, and LookupDeclarationName counts on that: its
// callers take a non-empty error text as the sign of failure.
std::string JoinNames(const NameTable& table)
{
    std::string names;
    for (const auto& [name, value] : table) {
        if (!names.empty())
            names += ", ";
        names += name;
    }
    return names;
}

// Copies up to the first NUL or the end of the buffer, whichever comes first, so a terminator
// counted in the size stays out of the text and a buffer without one is not read past its end. No
// buffer gives an empty text, which is the usual case when a build has nothing to report.
std::string BufferText(ID3DXBuffer* buffer)
{
    if (!buffer || !buffer->GetBufferPointer())
        return std::string();
    const char* text = static_cast<const char*>(buffer->GetBufferPointer());
    const size_t size = buffer->GetBufferSize();
    size_t length = 0;
    while (length < size && text[length])
        ++length;
    return std::string(text, length);
}

// Takes the pointer by reference and sets it to null, so a later call on the same variable does
// nothing. The failure paths below rely on being able to call it on a pointer that was never
// filled.
template <typename T> void ReleaseObject(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// Writes one HLSL global for each recorded constant and ties it to its register, so shader code
// can use the variable by name. registerCount is not in registers for every type: a MatrixArray
// stores its number of matrices, a MatrixArray4x3 three per matrix. Twenty 4x3 matrices at
// register 10 are stored as 60 and come out as "float4x3 name[20] : register(c10);".
std::string DeclarationLines(const std::vector<ShaderConstantDeclaration>& declarations)
{
    std::string lines;
    for (const ShaderConstantDeclaration& d : declarations) {
        const char* word = "float4";
        int count = d.registerCount;
        if (EqualNoCase(d.typeText, "Matrix") || EqualNoCase(d.typeText, "MatrixArray"))
            word = "float4x4";
        else if (EqualNoCase(d.typeText, "MatrixArray4x3")) {
            word = "float4x3";
            count /= 3;
        }
        // These two types are declared as one value even if an ArraySize above 1 was given; the
        // size still moves the next free register on.
        if (EqualNoCase(d.typeText, "Float4") || EqualNoCase(d.typeText, "Matrix"))
            count = 1;
        // An array type with a single element is also declared without brackets, as in "float4
        // name : register(c5);".
        if (count > 1)
            lines += FormatString(
                "%s %s[%u] : register(c%u);\n", word, d.variableName.c_str(), unsigned(count), unsigned(d.reg));
        else
            lines += FormatString("%s %s : register(c%u);\n", word, d.variableName.c_str(), unsigned(d.reg));
    }
    return lines;
}

} // namespace

// ---- shader constants ----

ShaderConstantType ParseConstantType(const std::string& text, std::string& expected)
{
    // The index of a name is cast straight to ShaderConstantType, so the order here must stay that
    // of the enumeration, and the loop's bound must follow the number of names.
    static const char* const names[] = { "Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array" };
    for (int i = 0; i < 5; ++i)
        if (EqualNoCase(text, names[i]))
            return ShaderConstantType(i);
    // The filled text is the sign of failure; the Float4 returned with it means nothing. On
    // success the text is left as it was, so a caller must pass in an empty one.
    expected = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
    return ShaderConstantType::Float4;
}

// Takes four numbers in brackets, such as "(1, 0.5, 0, 1)". With fewer than four read, the
// variable is left untouched and the caller may try or report something else.
bool ParseVectorValue(const std::string& text, EffectVariable& variable)
{
    float v[4];
    if (NumberText::Scan(text, "(%f, %f, %f, %f)", v) != 4)
        return false;
    variable.SetVector(v[0], v[1], v[2], v[3]);
    return true;
}

// Lets one reader serve both shader stages: the flag picks the register counter, the register
// limit and the list of declarations, and the name is what messages call the element.
struct EffectFileParser::ConstantKind {
    bool vertex;
    const char* name;
};

void EffectFileParser::ReadVertexShaderConstant(TiXmlElement* element)
{
    ReadShaderConstant(element, { true, "VertexShaderConstant" });
}

void EffectFileParser::ReadPixelShaderConstant(TiXmlElement* element)
{
    ReadShaderConstant(element, { false, "PixelShaderConstant" });
}

// Works out the register and size of the constant, moves the stage's next free register on, and
// then adds either a variable or a literal vector to the pass. A variable is also recorded for the
// HLSL declarations. Each error adds a message and leaves this one constant out; the reading of
// the pass goes on.
void EffectFileParser::ReadShaderConstant(TiXmlElement* element, const ConstantKind& kind)
{
    const char* registerText = element->Attribute("Register");
    const std::string typeText = Attribute(element, "Type");
    const std::string value = Attribute(element, "Value");
    const char* arraySizeText = element->Attribute("ArraySize");
    // A reference, so the assignments below move the counter of the stage itself. Vertex and pixel
    // constants are numbered apart from each other.
    int& nextRegister = kind.vertex ? m_NextVertexRegister : m_NextPixelRegister;

    std::string expected;
    const ShaderConstantType type = ParseConstantType(typeText, expected);
    if (!expected.empty()) {
        AddMessage(
            FormatString("Error in %s->Type: Find %s; Expected %s\n", kind.name, typeText.c_str(), expected.c_str()));
        return;
    }
    // Register arithmetic is 32-bit and wraps as such; outside texts can
    // hold any number.
    int reg = nextRegister;
    // A Register attribute also restarts the automatic numbering: after a Matrix at register 10, a
    // constant without the attribute goes to 14. The counter is set here already, so it holds even
    // if the size is refused below.
    if (registerText) {
        reg = ParseInteger(registerText);
        nextRegister = reg;
    }
    // The size decides how much every pass allocates for the array: it must
    // name at least one element and fit the shader's constant registers.
    const long long declaredSize = arraySizeText ? std::strtoll(arraySizeText, nullptr, 10) : 1;
    // A 4x4 matrix fills four registers, a 4x3 matrix three, and a vector one.
    const long long registersPerElement = type == ShaderConstantType::Matrix || type == ShaderConstantType::MatrixArray
        ? 4
        : type == ShaderConstantType::MatrixArray4x3 ? 3
                                                     : 1;
    const long long registerCount = kind.vertex ? kVertexShaderConstantRegisters : kPixelShaderConstantRegisters;
    // Dividing the limit instead of multiplying the size keeps a huge size from overflowing.
    // Vertex shaders may have 64 matrices of 4x4 or 85 of 4x3, pixel shaders 56 or 74. Text that
    // is not a number reads as 0 and is refused here, and one too large for the type is held at
    // its maximum and refused as well.
    if (declaredSize < 1 || declaredSize > registerCount / registersPerElement) {
        AddMessage(FormatString("Error in %s->ArraySize (line %d, column %d): Find %s; Expected an integer from 1 to "
                                "%lld\n",
            kind.name, element->Row(), element->Column(), arraySizeText ? arraySizeText : "",
            registerCount / registersPerElement));
        return;
    }
    int arraySize = int(declaredSize);
    int used = arraySize;
    // From here the two numbers differ in meaning: used counts registers, while arraySize is what
    // the pass and the variable are told. For an ArraySize of 20, a MatrixArray gives 80 and 20, a
    // MatrixArray4x3 gives 60 and 60, as it is handed on as vectors.
    if (type == ShaderConstantType::Matrix || type == ShaderConstantType::MatrixArray)
        used = 4 * arraySize;
    else if (type == ShaderConstantType::MatrixArray4x3) {
        arraySize = 3 * arraySize;
        used = arraySize;
    }
    // Added in 64 bits and then cut, because a register near the top of the int range would
    // overflow a plain int sum: 2147483647 and 1 give -2147483648.
    nextRegister = Wrap32(int64_t(reg) + used);
    // ParseInteger answers -1 for text that is no number, so -1 cannot serve as a register, not
    // even when written out.
    if (reg == -1) {
        AddMessage(FormatString(
            "Error in %s->Register: Find %s; Expected Integer\n", kind.name, registerText ? registerText : ""));
        return;
    }

    std::string name;
    if (ParseVariableReference(value, name)) {
        // Params fills all four tuning texts, then each of ParamX to ParamW replaces its own:
        // Params "a" with ParamY "b" gives a, b, a, a. The order of the two steps matters.
        std::string tuning[4];
        if (const char* params = element->Attribute("Params"))
            for (std::string& t : tuning)
                t = params;
        static const char* const componentAttributes[4] = { "ParamX", "ParamY", "ParamZ", "ParamW" };
        for (int i = 0; i < 4; ++i)
            if (const char* param = element->Attribute(componentAttributes[i]))
                tuning[i] = param;
        // The variable is looked up again by name right after it is added, and the result is used
        // without a null check, so the adding must come first.
        m_Technique.AddVariable(name, m_PassCount, tuning[0], tuning[1], tuning[2], tuning[3]);
        const EffectVariablePtr variable = m_Technique.GetVariable(name);
        variable->SetMaxArraySize(unsigned(arraySize));
        // Gives the variable its array form without any values yet. The 4x3 matrices go as
        // vectors, three to a matrix, which agrees with the size counted above.
        if (type == ShaderConstantType::MatrixArray)
            variable->SetMatrixArray(nullptr, 0);
        else if (type == ShaderConstantType::MatrixArray4x3 || type == ShaderConstantType::Float4Array)
            variable->SetVectorArray(nullptr, 0);
        // The declaration recorded beside the constant is what the source builders turn into HLSL.
        // They use what is recorded at the time a Code element is built, so a constant read after
        // that is not declared in that shader.
        if (kind.vertex) {
            m_Pass.AddVertexShaderConstant(unsigned(reg), type, variable, arraySize);
            m_VertexDeclarations.push_back({ reg, typeText, name, arraySize });
        } else {
            m_Pass.AddPixelShaderConstant(unsigned(reg), type, variable, arraySize);
            m_PixelDeclarations.push_back({ reg, typeText, name, arraySize });
        }
        return;
    }
    // Serves only as a place to parse the vector into. A literal has no name, so no HLSL
    // declaration is recorded for it, and shader code has to reach it by its register.
    EffectVariable literal("", "");
    if (ParseVectorValue(value, literal)) {
        if (kind.vertex)
            m_Pass.AddVertexShaderConstant(unsigned(reg), type, *literal.GetVector());
        else
            m_Pass.AddPixelShaderConstant(unsigned(reg), type, *literal.GetVector());
        return;
    }
    AddMessage(FormatString("Error in %s->Value: Find %s; Expected variable or vector\n", kind.name, value.c_str()));
}

// The declarations go in front of the code, so the compiler's line numbers count them too.
// Messages must therefore be formatted against this whole text and not against the code alone.
std::string EffectFileParser::BuildVertexShaderSource(const std::string& code) const
{
    return DeclarationLines(m_VertexDeclarations) + code;
}

// Puts samplers first, then constants, then the code. A sampler named Base on stage 0 becomes
// "sampler Base : register(s0);".
std::string EffectFileParser::BuildPixelShaderSource(const std::string& code) const
{
    std::string source;
    for (const auto& [stage, name] : m_Samplers)
        source += FormatString("sampler %s : register(s%u);\n", name.c_str(), unsigned(stage));
    source += "\n";
    source += DeclarationLines(m_PixelDeclarations);
    source += "\n";
    return source + code;
}

// ---- vertex declarations ----

namespace {

// The numbers are Direct3D's D3DDECLTYPE values and go unchanged into the vertex element.
// DeclarationTypeSize is indexed by them, so a type added here needs its size there.
const NameTable& DeclarationTypes()
{
    static const NameTable table = { { "FLOAT1", 0 }, { "FLOAT2", 1 }, { "FLOAT3", 2 }, { "FLOAT4", 3 }, { "COLOR", 4 },
        { "UBYTE4", 5 }, { "SHORT2", 6 }, { "SHORT4", 7 } };
    return table;
}

// The numbers are Direct3D's D3DDECLUSAGE values. The gaps at 4, 8 and 9 are usages that this
// table does not take, and their names are reported as errors.
const NameTable& DeclarationUsages()
{
    static const NameTable table = { { "POSITION", 0 }, { "BLENDWEIGHT", 1 }, { "BLENDINDICES", 2 }, { "NORMAL", 3 },
        { "TEXCOORD", 5 }, { "TANGENT", 6 }, { "BINORMAL", 7 }, { "COLOR", 10 } };
    return table;
}

// The 0 returned on failure is also the value of FLOAT1 and of POSITION, so a caller must look at
// the error text to tell them apart. Names are matched whole: "TEXCOORD1" is not found, since the
// index comes from counting in ReadRegister.
BYTE LookupDeclarationName(const NameTable& table, const std::string& text, std::string& error)
{
    auto it = table.find(Upper(text));
    if (it != table.end())
        return BYTE(it->second);
    error = JoinNames(table);
    return 0;
}

} // namespace

BYTE ParseDeclarationType(const std::string& text, std::string& error)
{
    return LookupDeclarationName(DeclarationTypes(), text, error);
}

BYTE ParseDeclarationUsage(const std::string& text, std::string& error)
{
    return LookupDeclarationName(DeclarationUsages(), text, error);
}

// Sizes in bytes, in the order of the type numbers: FLOAT1 to FLOAT4 take 4 to 16, SHORT4 takes 8,
// the rest 4. A number outside the table gives 0.
int DeclarationTypeSize(int type)
{
    static const int sizes[] = { 4, 8, 12, 16, 4, 4, 4, 8 };
    return type >= 0 && type < 8 ? sizes[type] : 0;
}

// Reads decimal, hexadecimal and octal by prefix: "16", "0x10" and "020" all give 16. Text after
// the number is ignored, so "12abc" gives 12. Null or text without a number gives -1, which a
// caller cannot tell from a written -1 or from 4294967295, which wraps to it.
int ParseInteger(const char* text)
{
    long long value = -1;
    if (!text || std::sscanf(text, "%lli", &value) != 1)
        return -1;
    return Wrap32(value);
}

namespace {

// The last "(line,column):" of a compiler message line, as the expression
// .*\((\d+),(\d+)\):.* finds it.
bool FindMessagePosition(const std::string& text, long& line, long& column)
{
    bool found = false;
    for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
        size_t i = open + 1;
        const size_t lineStart = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == lineStart || i >= text.size() || text[i] != ',')
            continue;
        const size_t columnStart = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i == columnStart || i + 1 >= text.size() || text[i] != ')' || text[i + 1] != ':')
            continue;
        // For "(12,5):" the line starts at 1 and the column at 4, so the length 4 - 1 - 1 = 2
        // takes "12" and leaves out the comma.
        line = std::strtol(text.substr(lineStart, columnStart - 1 - lineStart).c_str(), nullptr, 10);
        column = std::strtol(text.substr(columnStart, i - columnStart).c_str(), nullptr, 10);
        found = true;
    }
    return found;
}

} // namespace

namespace {

// A source line is shown up to this many bytes beside a message: the log
// cuts a message far shorter, and a shader of one line of megabytes would
// otherwise be copied whole for every message about it.
constexpr size_t kShownLineBytes = 8192;

// The messages of one build are shown up to this many bytes: the compiler
// may give a thousand messages about one line (a macro that repeats an
// error), and each shows the line, so a shader of 12.6 KB made a message of
// 12.9 MB, and a document of 32 of them held 412 MB of messages. The rest
// are counted in a last line.
constexpr size_t kShownMessagesBytes = size_t(64) << 10;

} // namespace

// Works in three passes: it collects the messages that carry a position, fetches the source lines
// they name, and writes each message followed by its line and a caret under the column. Messages
// without a position are dropped, so if none has one the result is empty.
std::string FormatCompilerMessages(const std::string& source, const std::string& messages)
{
    struct Positioned {
        std::string message;
        long line = 0, column = 0;
    };
    std::vector<Positioned> positioned;
    // The order by line number is needed: the walk below waits for the first entry not yet filled
    // and never goes back. Several messages about one line share an entry.
    std::map<long, std::string> shownLines; // the lines the messages name, as shown
    size_t start = 0;
    while (start < messages.size()) {
        // Either character ends a line, so a CR LF pair leaves an empty piece between them, which
        // the test for an empty message skips.
        size_t end = messages.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = messages.size();
        Positioned p;
        p.message = messages.substr(start, end - start);
        if (!p.message.empty() && FindMessagePosition(p.message, p.line, p.column)) {
            if (p.line > 0)
                shownLines.emplace(p.line, std::string());
            positioned.push_back(std::move(p));
        }
        start = end + 1;
    }

    // One walk over the source, as far as the last line named, copying only
    // the lines named (a source of millions of lines is not split).
    long lineNumber = 1;
    size_t lineStart = 0;
    // The bound includes the end of the source so that an empty last line still counts. A message
    // that names a line beyond the end keeps an empty text.
    for (auto it = shownLines.begin(); it != shownLines.end() && lineStart <= source.size(); ++lineNumber) {
        size_t lineEnd = source.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = source.size();
        if (it->first == lineNumber) {
            std::string& shown = it->second;
            shown = source.substr(lineStart, std::min(lineEnd - lineStart, kShownLineBytes));
            // Drops the carriage return of a CR LF ending, which would otherwise stand before the
            // line feed added to the shown line.
            while (!shown.empty() && shown.back() == '\r')
                shown.pop_back();
            ++it;
        }
        // After a last line without a line feed this is one past the size, which ends the loop.
        lineStart = lineEnd + 1;
    }

    std::string result;
    for (size_t i = 0; i < positioned.size(); ++i) {
        const Positioned& p = positioned[i];
        const auto found = shownLines.find(p.line);
        static const std::string none;
        const std::string& shown = found != shownLines.end() ? found->second : none;
        // A column far beyond any line would only fill the log with blanks.
        const long column = std::clamp(p.column, 0L, 4096L);
        // The 4 stands for the three line feeds and the caret added below. The first message is
        // shown whatever its size, so an error is never reduced to a count alone.
        if (i > 0 && result.size() + p.message.size() + shown.size() + size_t(column) + 4 > kShownMessagesBytes) {
            // The count includes the message that did not fit: stopping at index 7 of 10 reports
            // 3.
            result += FormatString("%zu more messages are left out\n", positioned.size() - i);
            break;
        }
        result += p.message + "\n" + shown + "\n" + std::string(size_t(column), ' ') + "^\n";
    }
    return result;
}

// ---- shaders ----

void EffectFileParser::ReadShaderMatch(TiXmlElement* element)
{
    const char* valueText = element->Attribute("Value");
    std::string name;
    if (!valueText || !ParseVariableReference(valueText, name)) {
        AddMessage("Expected variable in 'Value' attribute\n");
        return;
    }
    m_SelectorName = name;
    const char* equal = element->Attribute("Equal");
    unsigned match = 0;
    if (!equal || std::sscanf(equal, "%u", &match) != 1) {
        AddMessage("Expected integer in 'Equal' attribute\n");
        return;
    }
    m_MatchValue = match;
    // Without a Default attribute this is -1, which ApplySelector takes as no default.
    m_DefaultValue = ParseInteger(element->Attribute("Default"));
}

// Turns the Match read for the current shader into the variable that selects it. Without a Match
// it returns null and sets the match value to 0, so it must be called before m_MatchValue is
// passed on.
EffectVariablePtr EffectFileParser::ApplySelector()
{
    if (m_SelectorName.empty()) {
        m_MatchValue = 0;
        return nullptr;
    }
    m_Technique.AddVariable(m_SelectorName, m_PassCount);
    EffectVariablePtr selector = m_Technique.GetVariable(m_SelectorName);
    // The default is written only to a variable that has no type yet or already holds a DWORD; one
    // of another type keeps its value.
    if (m_DefaultValue >= 0 && (selector->GetType() == TVUndefined || selector->GetType() == TVDWORD))
        selector->SetDWORD(DWORD(m_DefaultValue));
    return selector;
}

// Starts the vertex layout afresh, so a second Declaration replaces the first. ReadVertexShader
// does not clear these members, so a shader without a Declaration of its own is built with the
// layout they still hold.
void EffectFileParser::ReadDeclaration(TiXmlElement* element)
{
    m_Stream = 0;
    m_VertexElements.clear();
    m_Semantics.clear();
    m_UsageCounts.clear();
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (Named(child, "Stream"))
            ReadStream(child);
    // CreateVertexDeclaration takes no count and reads elements up to this end marker.
    m_VertexElements.push_back(D3DDECL_END());
    m_DeclarationRead = true;
}

void EffectFileParser::ReadStream(TiXmlElement* element)
{
    // Offsets are counted within a stream, so each stream starts again at 0, while the usage
    // counts run on across the streams of a declaration.
    m_Offset = 0;
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (Named(child, "Register"))
            ReadRegister(child);
    // Counts a Stream element without registers too, so an empty one leaves its stream number
    // unused.
    ++m_Stream;
}

void EffectFileParser::ReadRegister(TiXmlElement* element)
{
    const char* number = element->Attribute("Number");
    const std::string typeText = Attribute(element, "Type");
    const char* semantics = element->Attribute("Semantics");
    if (!semantics) {
        AddMessage("Error in Declaration->Stream->Register->Semantics: empty value\n");
        return;
    }
    // The number must be an integer but is not stored: the place of an element follows from the
    // order of the registers in the document.
    if (ParseInteger(number) == -1) {
        AddMessage(FormatString(
            "Error in Declaration->Stream->Register->Number: Find %s; Expected Integer\n", number ? number : ""));
        return;
    }
    std::string typeError, usageError;
    const BYTE type = ParseDeclarationType(typeText, typeError);
    const BYTE usage = ParseDeclarationUsage(semantics, usageError);
    // Gives repeated usages rising indices: three TEXCOORD registers become 0, 1 and 2.
    const int usageIndex = m_UsageCounts[usage]++;
    if (!typeError.empty())
        AddMessage(FormatString("Error in Declaration->Stream->Register->Type: Find %s; Expected one of: %s\n",
            typeText.c_str(), typeError.c_str()));
    if (!usageError.empty())
        AddMessage(FormatString("Error in Declaration->Stream->Register->Semantic: Find %s; Expected one of: %s\n",
            semantics, usageError.c_str()));
    if (typeError.empty() && usageError.empty()) {
        D3DVERTEXELEMENT9 e {};
        e.Stream = WORD(m_Stream);
        e.Offset = m_Offset;
        e.Type = type;
        e.Method = 0;
        e.Usage = usage;
        e.UsageIndex = BYTE(usageIndex);
        m_VertexElements.push_back(e);
        // The next element starts where this one ends: a FLOAT3 position at 0, a FLOAT3 normal at
        // 12 and a FLOAT2 texture coordinate at 24 put the next at 32.
        m_Offset = WORD(m_Offset + DeclarationTypeSize(type));
    }
    m_Semantics.push_back(semantics);
}

// Children are handled in document order, and a Code element builds its shader at once. A
// Declaration or Match therefore has to stand before the Code it is meant for.
void EffectFileParser::ReadVertexShader(TiXmlElement* element)
{
    // The selector members are shared with the pixel shader reader and outlive an element, so
    // without this reset a shader would inherit the Match of the one before it.
    m_SelectorName.clear();
    m_MatchValue = 0;
    m_DefaultValue = -1;
    m_ShaderName = Attribute(element, "Name");
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        StopIfTechniqueCannotFit();
        if (Named(child, "Declaration"))
            ReadDeclaration(child);
        else if (Named(child, "Code"))
            ReadVertexShaderCode(child);
        else if (Named(child, "Match"))
            ReadShaderMatch(child);
    }
    // Read after the children, so a Match anywhere in the element applies to a linked shader. The
    // name must belong to a shader already built, as names are entered when their code is read.
    // The linked shader brings its own declaration and inputs.
    if (const char* link = element->Attribute("Link")) {
        auto it = m_NamedVertexShaders.find(link);
        if (it == m_NamedVertexShaders.end()) {
            AddMessage(FormatString("Can't find link to vertex shader %s\n", link));
            return;
        }
        const EffectVariablePtr selector = ApplySelector();
        m_Pass.AddVertexShader(it->second.shader.Get(), it->second.declaration.Get(), m_MatchValue, selector);
        m_Pass.AddVertexInputs(it->second.inputs);
    }
}

// Follows ReadVertexShader step by step, without a vertex declaration: Match before Code, Link
// last.
void EffectFileParser::ReadPixelShader(TiXmlElement* element)
{
    m_SelectorName.clear();
    m_MatchValue = 0;
    m_DefaultValue = -1;
    m_ShaderName = Attribute(element, "Name");
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        StopIfTechniqueCannotFit();
        if (Named(child, "Code"))
            ReadPixelShaderCode(child);
        else if (Named(child, "Match"))
            ReadShaderMatch(child);
    }
    if (const char* link = element->Attribute("Link")) {
        auto it = m_NamedPixelShaders.find(link);
        if (it == m_NamedPixelShaders.end()) {
            AddMessage(FormatString("Can't find link to pixel shader %s\n", link));
            return;
        }
        const EffectVariablePtr selector = ApplySelector();
        m_Pass.AddPixelShader(it->second.Get(), m_MatchValue, selector);
    }
}

namespace {

// Compiles HLSL or assembles shader assembly; false with the compiler's
// messages on failure.
bool BuildShader(const std::string& source, bool hlsl, const std::string& entry, const std::string& profile,
    ID3DXBuffer** code, std::string& messages)
{
    // Set to null together with the code so that the releases below are valid even if the build
    // sets neither.
    ID3DXBuffer* errors = nullptr;
    *code = nullptr;
    HRESULT hr;
    if (hlsl)
        hr = D3DXCompileShader(source.c_str(), UINT(source.size()), nullptr, nullptr, entry.c_str(), profile.c_str(), 0,
            code, &errors, nullptr);
    else
        hr = D3DXAssembleShader(source.c_str(), UINT(source.size()), nullptr, nullptr, 0, code, &errors);
    // Copied before the release, since the text lives in the buffer.
    messages = BufferText(errors);
    ReleaseObject(errors);
    // A success code without any shader code counts as failure too. On failure the caller gets a
    // null buffer and has nothing to release.
    if (FAILED(hr) || !*code) {
        ReleaseObject(*code);
        return false;
    }
    return true;
}

std::string EffectNameOf(Effect* effect)
{
    return effect ? effect->GetName() : std::string();
}

} // namespace

namespace {
// Shared by all readers in the process, as is the time limit below; neither belongs to one
// document.
bool g_ShaderBuildingEnabled = true;
// Shaders one effect document builds at most (the shipped ones build two):
// each compile takes a good part of a second.
constexpr int kMaxShadersPerDocument = 32;
double g_ShaderBuildSecondsPerDocument = EffectFileParser::MaxShaderBuildSecondsPerDocument;

// The time of the monotonic clock in seconds: a build's time is mostly that
// of the compiler's own process, which no clock of this thread counts.
double ClockSeconds()
{
    // Asked for once and kept, as the counter's frequency does not change while the system runs.
    // At 10,000,000 ticks a second, a count of 25,000,000 is 2.5 s. Without a usable counter the
    // clock stays at 0, builds are charged nothing, and only the limits on their number apply.
    static const double period = [] {
        int64_t frequency = 0;
        return Platform::QueryPerformanceFrequency(&frequency) && frequency > 0 ? 1.0 / double(frequency) : 0.0;
    }();
    int64_t count = 0;
    return Platform::QueryPerformanceCounter(&count) ? double(count) * period : 0.0;
}
} // namespace

// Asks the limits in order: the document's number of shaders, the document's time, then what the
// manager grants all effects together. The manager comes last because its yes uses up one of the
// shared builds, which a shader refused by its own document must not do.
bool EffectFileParser::MayBuildShader()
{
    if (++m_ShadersBuilt > kMaxShadersPerDocument) {
        // The counter goes on rising with refused shaders, so this equality holds once, at the
        // 33rd, and the message is given a single time.
        if (m_ShadersBuilt == kMaxShadersPerDocument + 1)
            AddMessage(FormatString("Effect %s: more than %d shaders; the rest are left out\n",
                EffectNameOf(m_Effect).c_str(), kMaxShadersPerDocument));
        return false;
    }
    // Looks at the time already spent, so a build started just under the limit may still run past
    // it.
    if (m_ShaderBuildSeconds >= g_ShaderBuildSecondsPerDocument) {
        if (!std::exchange(m_ShaderBuildTimeSaid, true))
            AddMessage(FormatString("Effect %s: its shader builds have taken %.1f s, the most one document may "
                                    "take being %.0f s; the rest are left out\n",
                EffectNameOf(m_Effect).c_str(), m_ShaderBuildSeconds, g_ShaderBuildSecondsPerDocument));
        return false;
    }
    // Every document of the manager's effects (each set of values of a
    // meta effect is one) draws on what they may build together.
    EffectManager* manager = EffectManager::GetInstanceIfCreated();
    // Without a manager the document's own limits are the only ones.
    return !manager || manager->TakeShaderBuild(m_Effect ? m_Effect->GetFileName() : std::string());
}

// Adds the time to the document's total and to the manager's, the two sums that are checked before
// the next build.
void EffectFileParser::ChargeShaderBuildTime(double seconds)
{
    m_ShaderBuildSeconds += seconds;
    if (EffectManager* manager = EffectManager::GetInstanceIfCreated())
        manager->AddShaderBuildTime(seconds);
}

void EffectFileParser::SetShaderBuildSecondsPerDocumentForTesting(double seconds)
{
    // Taken as it is: with 0 the time test refuses a document's first shader already.
    g_ShaderBuildSecondsPerDocument = seconds;
}

void EffectFileParser::SetShaderBuildingEnabled(bool enabled)
{
    g_ShaderBuildingEnabled = enabled;
}

bool EffectFileParser::IsShaderBuildingEnabled()
{
    return g_ShaderBuildingEnabled;
}

// Builds the shader from the element's text, creates the declaration and the shader on the device,
// adds both to the pass and, if the element has a name, keeps them for later links. A failed
// compile only adds a message, while a failure of the device throws and ends the reading of this
// shader.
void EffectFileParser::ReadVertexShaderCode(TiXmlElement* element)
{
    const TiXmlNode* first = element->FirstChild();
    if (!first || !first->ToText())
        return;
    const std::string code = first->Value();
    const std::string type = Attribute(element, "Type");
    const bool hlsl = EqualNoCase(type, "hlsl");
    const char* profile = element->Attribute("Profile");
    const char* entry = element->Attribute("Entry");
    // The order matters: with building switched off, MayBuildShader is not asked and no allowance
    // is used up.
    if (!g_ShaderBuildingEnabled || !MayBuildShader())
        return;
    // Made only for a shader that is built: it holds every constant of the
    // pass, and a document of thousands of each took minutes otherwise.
    const std::string source = hlsl ? BuildVertexShaderSource(code) : code;
    m_ShaderSourceBytes += source.size();
    ID3DXBuffer* buffer = nullptr;
    std::string messages;
    const double started = ClockSeconds();
    const bool built = BuildShader(source, hlsl, entry ? entry : "main", profile ? profile : "vs_2_0", &buffer, messages);
    // Charged before the result is looked at, so a failed compile costs its time as well.
    ChargeShaderBuildTime(ClockSeconds() - started);
    if (!built) {
        AddMessage("Error in vertex shader: " + FormatCompilerMessages(source, messages) + "\n");
        return;
    }
    // With no declaration read at all, a lone end marker gives the device a valid, empty list
    // instead of a null pointer.
    if (!m_DeclarationRead && m_VertexElements.empty())
        m_VertexElements.push_back(D3DDECL_END());

    IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice();
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // A missing device is turned into a failure code, so the check below also guards the later use
    // of the pointer.
    HRESULT hr = device ? device->CreateVertexDeclaration(m_VertexElements.data(), &declaration) : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
        ReleaseObject(buffer);
        AddMessage(FormatString("Effect %s: Failed to create vertex declaration: %s\n", EffectNameOf(m_Effect).c_str(),
            DXGetErrorStringA(hr)));
        throw ErrorVertexShaderLoading();
    }
    IDirect3DVertexShader9* shader = nullptr;
    hr = device->CreateVertexShader(static_cast<const DWORD*>(buffer->GetBufferPointer()), &shader);
    // Released before the result is tested, so both outcomes free it.
    ReleaseObject(buffer);
    if (FAILED(hr)) {
        // Nothing else owns the declaration yet, so it has to be released before the throw.
        ReleaseObject(declaration);
        AddMessage(FormatString(
            "Effect %s: Failed to create vertex shader: %s\n", EffectNameOf(m_Effect).c_str(), DXGetErrorStringA(hr)));
        throw ErrorVertexShaderLoading();
    }
    // A statement of its own on purpose: the call may reset m_MatchValue, and the order in which
    // arguments of one call are evaluated is not fixed.
    const EffectVariablePtr selector = ApplySelector();
    m_Pass.AddVertexShader(shader, declaration, m_MatchValue, selector);
    const std::vector<bool> inputs = Pass::VertexInputsOf(m_Semantics);
    m_Pass.AddVertexInputs(inputs);
    if (!m_ShaderName.empty()) {
        // A later shader of the same name replaces the earlier one for the links that follow.
        NamedVertexShader& named = m_NamedVertexShaders[m_ShaderName];
        named.shader = ComReference<IDirect3DVertexShader9>(shader);
        named.inputs = inputs;
        named.declaration = ComReference<IDirect3DVertexDeclaration9>(declaration);
    }
    // The pass and the named shaders hold their own references.
    ReleaseObject(shader);
    ReleaseObject(declaration);
}

// The same course as for vertex shaders with the default profile "ps_2_0" and no declaration: the
// limits are asked first, the time is charged whatever the result, a compile error adds a message,
// and a device failure throws.
void EffectFileParser::ReadPixelShaderCode(TiXmlElement* element)
{
    const TiXmlNode* first = element->FirstChild();
    if (!first || !first->ToText())
        return;
    const std::string code = first->Value();
    const std::string type = Attribute(element, "Type");
    const bool hlsl = EqualNoCase(type, "hlsl");
    const char* profile = element->Attribute("Profile");
    const char* entry = element->Attribute("Entry");
    if (!g_ShaderBuildingEnabled || !MayBuildShader())
        return;
    // Made only for a shader that is built: it holds every constant of the
    // pass, and a document of thousands of each took minutes otherwise.
    const std::string source = hlsl ? BuildPixelShaderSource(code) : code;
    m_ShaderSourceBytes += source.size();
    ID3DXBuffer* buffer = nullptr;
    std::string messages;
    const double started = ClockSeconds();
    const bool built = BuildShader(source, hlsl, entry ? entry : "main", profile ? profile : "ps_2_0", &buffer, messages);
    ChargeShaderBuildTime(ClockSeconds() - started);
    if (!built) {
        AddMessage("Error in pixel shader: \n" + FormatCompilerMessages(source, messages) + "\n");
        return;
    }
    IDirect3DDevice9* device = CDeviceStateManager::GetInstance()->GetDevice();
    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT hr = device
        ? device->CreatePixelShader(static_cast<const DWORD*>(buffer->GetBufferPointer()), &shader)
        : D3DERR_INVALIDCALL;
    // Both the missing device and the device's answer pass through here, so the compiled code is
    // freed in each case before a throw.
    ReleaseObject(buffer);
    if (FAILED(hr)) {
        AddMessage(FormatString(
            "Effect %s: Failed to create pixel shader: %s\n", EffectNameOf(m_Effect).c_str(), DXGetErrorStringA(hr)));
        throw ErrorPixelShaderLoading();
    }
    // Must come before m_MatchValue is read in the next call, as it sets the value to 0 when the
    // shader has no Match.
    const EffectVariablePtr selector = ApplySelector();
    m_Pass.AddPixelShader(shader, m_MatchValue, selector);
    if (!m_ShaderName.empty())
        m_NamedPixelShaders[m_ShaderName] = ComReference<IDirect3DPixelShader9>(shader);
    // Gives up the reference from CreatePixelShader; it comes last because the pass and the named
    // table take theirs from this pointer first.
    ReleaseObject(shader);
}
