// The effect reader: the element tree of effect documents, their techniques,
// passes, stages, states, textures and transforms.
#include <Engine/EffectFileParser.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/Effect.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string_view>
#include <vector>

namespace {

// Shader code and meta text keep their line breaks: TinyXML's white-space
// condensing is a program-wide switch, so it is turned off only while an
// effect document is parsed.
class KeepWhiteSpace {
public:
    KeepWhiteSpace()
        : m_Old(TiXmlBase::IsWhiteSpaceCondensed())
    {
        TiXmlBase::SetCondenseWhiteSpace(false);
    }
    ~KeepWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(m_Old); }

private:
    bool m_Old;
};

std::string Attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? std::string(value) : std::string();
}

bool Named(const TiXmlElement* element, const char* name)
{
    return EqualNoCase(element->Value(), name);
}

} // namespace

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool ParseVariableReference(const std::string& value, std::string& name)
{
    if (value.size() < 9 || !EqualNoCase(value.substr(0, 9), "Variable:"))
        return false;
    name = value.substr(9);
    return true;
}

namespace {

// The file an effect was read from, for messages.
std::string EffectSource(const Effect* effect)
{
    const std::string file = effect ? effect->GetFileName() : std::string();
    return file.empty() ? std::string("no file") : CutLogText(file.c_str(), 256);
}

} // namespace

EffectFileParser::EffectFileParser() = default;
EffectFileParser::~EffectFileParser() = default;

void EffectFileParser::AddMessage(const std::string& text)
{
    // A file of a thousand wrong states is told by its first few; their
    // messages, each with its list of the names expected, would come to many
    // times the file.
    if (m_Messages.size() < MaxMessages)
        m_Messages.push_back(text);
    else if (m_Messages.size() == MaxMessages)
        m_Messages.push_back(FormatString("Error: more than %zu messages; the rest are left out.", MaxMessages));
}

namespace {

// What the XML reader is given of a text: up to its first NUL, without a
// UTF-8 byte-order mark (the reader runs with the legacy encoding, which
// would not skip one).
std::string_view ReaderText(const char* text, size_t length)
{
    if (!text)
        return {};
    std::string_view view(text, length);
    view = view.substr(0, view.find('\0'));
    if (view.substr(0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix(3);
    return view;
}

} // namespace

size_t EffectFileParser::MeasureNestingDepth(const char* text, size_t length, size_t* mostAttributes, size_t* nodes)
{
    // Walks the text as TinyXML tokenizes it with the legacy encoding (one
    // byte a character): each kind of node ends where the reader ends it,
    // even where that is not what XML says (a processing instruction or a
    // <!DOCTYPE> at its first '>', a character reference at its first ';').
    // Where the reader stops with an error the walk stops as well, except
    // for errors it does not look for (a wrong end tag, a repeated
    // attribute): there it walks on and counts more, never less.
    const std::string_view t = ReaderText(text, length);
    constexpr size_t npos = std::string_view::npos;
    auto at = [&](size_t i) -> unsigned char { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
    auto space = [&](size_t i) {
        const unsigned char c = at(i);
        return c != 0 && (std::isspace(c) || c == '\n' || c == '\r');
    };
    auto skipSpace = [&](size_t i) {
        while (space(i))
            ++i;
        return i;
    };
    auto nameStart = [](unsigned char c) { return c >= 127 || std::isalpha(c) || c == '_'; };
    auto nameChar
        = [](unsigned char c) { return c >= 127 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':'; };
    auto startsWith = [&](size_t i, std::string_view prefix, bool ignoreCase) {
        if (t.size() - std::min(i, t.size()) < prefix.size())
            return false;
        for (size_t k = 0; k < prefix.size(); ++k) {
            const unsigned char a = at(i + k), b = static_cast<unsigned char>(prefix[k]);
            if (ignoreCase ? std::tolower(a) != std::tolower(b) : a != b)
                return false;
        }
        return true;
    };
    auto pastEnd = [&](size_t i, std::string_view end) {
        const size_t found = i < t.size() ? t.find(end, i) : npos;
        return found == npos ? npos : found + end.size();
    };
    // Where a character reference ends, as the reader finds it: "&#" up to
    // the first ';', whose digits it reads back only as far as the nearest
    // '#' (or 'x'), so that one may hide any markup. npos stops the reader.
    auto pastReference = [&](size_t i) -> size_t {
        if (at(i + 1) == '#' && at(i + 2)) {
            const bool hex = at(i + 2) == 'x';
            const size_t end = t.find(';', i + 2);
            if (end == npos)
                return npos;
            for (size_t k = end - 1; at(k) != (hex ? 'x' : '#'); --k)
                if (!(hex ? std::isxdigit(at(k)) : std::isdigit(at(k))))
                    return npos;
            return end + 1;
        }
        for (std::string_view entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
            if (startsWith(i, entity, false))
                return i + entity.size();
        return i + 1;
    };
    // Text up to `end`, references read; npos when the reader stops in it.
    auto textUpTo = [&](size_t i, char end) -> size_t {
        while (i != npos && i < t.size() && t[i] != end)
            i = t[i] == '&' ? pastReference(i) : i + 1;
        return i < t.size() ? i : npos;
    };
    // name = value, the value quoted or up to a blank, '/' or '>'.
    auto attribute = [&](size_t i) -> size_t {
        if (!nameStart(at(i)))
            return npos;
        while (nameChar(at(i)))
            ++i;
        i = skipSpace(i);
        if (at(i) != '=')
            return npos;
        i = skipSpace(i + 1);
        const unsigned char quote = at(i);
        if (quote == '"' || quote == '\'') {
            i = textUpTo(i + 1, char(quote));
            return i == npos ? npos : i + 1;
        }
        for (; at(i) && !space(i) && at(i) != '/' && at(i) != '>'; ++i)
            if (at(i) == '"' || at(i) == '\'')
                return npos;
        return at(i) ? i : npos;
    };

    size_t depth = 0, deepest = 0, i = 0, most = 0, made = 0;
    while (i != npos && i < t.size()) {
        if (depth == 0) {
            // Between the document's nodes only blanks may stand.
            i = skipSpace(i);
            if (at(i) != '<')
                break;
        } else {
            // An element's content: text runs to the next '<'.
            const size_t start = i;
            i = textUpTo(i, '<');
            made += i != start;
            if (i == npos)
                break;
            if (startsWith(i, "</", false)) {
                // An end tag is "</" name blanks ">"; a wrong one stops the reader.
                i = pastEnd(i + 2, ">");
                --depth;
                continue;
            }
        }
        // Every markup makes a node: a declaration, a comment, an element, an
        // unknown one, an end tag outside any element among them (the reader
        // takes it for an unknown one, so a text of "</>" after the root made
        // a node of every three bytes without one being counted).
        if (startsWith(i, "<", false))
            ++made;
        if (startsWith(i, "<?xml", true)) {
            // A declaration ends at its first '>' outside the quoted values
            // of version, encoding and standalone.
            i += 5;
            for (;;) {
                if (!at(i)) {
                    i = npos;
                    break;
                }
                if (at(i) == '>') {
                    ++i;
                    break;
                }
                i = skipSpace(i);
                if (startsWith(i, "version", true) || startsWith(i, "encoding", true)
                    || startsWith(i, "standalone", true)) {
                    i = attribute(i);
                    if (i == npos)
                        break;
                } else {
                    while (at(i) && at(i) != '>' && !space(i))
                        ++i;
                }
            }
        } else if (startsWith(i, "<!--", false)) {
            i = pastEnd(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[", false)) {
            i = pastEnd(i + 9, "]]>");
        } else if (nameStart(at(i + 1))) {
            // An element: its name, its attributes, then "/>" or ">". The
            // reader has made its node, even if the tag turns out wrong.
            deepest = std::max(deepest, depth + 1);
            size_t k = i + 1;
            while (nameChar(at(k)))
                ++k;
            for (size_t attributes = 0;; most = std::max(most, ++attributes)) {
                k = skipSpace(k);
                if (!at(k)) {
                    i = npos;
                    break;
                }
                if (at(k) == '/') {
                    i = at(k + 1) == '>' ? k + 2 : npos;
                    break;
                }
                if (at(k) == '>') {
                    ++depth;
                    i = k + 1;
                    break;
                }
                k = attribute(k);
                ++made;
                if (k == npos) {
                    i = npos;
                    break;
                }
            }
        } else {
            // Anything else ("<!DOCTYPE", "<?x", "< a") is read up to its first '>'.
            i = pastEnd(i + 1, ">");
        }
    }
    if (mostAttributes)
        *mostAttributes = most;
    if (nodes)
        *nodes = made;
    return deepest;
}

bool EffectFileParser::ParseXml(TiXmlDocument& document, const char* text, size_t length, const char* what)
{
    size_t attributes = 0;
    size_t nodes = 0;
    const size_t depth = MeasureNestingDepth(text, length, &attributes, &nodes);
    if (depth > MaxNestingDepth) {
        AddMessage(FormatString(
            "Error: %s nests elements %zu levels deep, more than %zu: it is not read\n", what, depth, MaxNestingDepth));
        return false;
    }
    if (attributes > MaxAttributesPerElement) {
        AddMessage(FormatString("Error: %s has an element of %zu attributes, more than %zu: it is not read\n", what,
            attributes, MaxAttributesPerElement));
        return false;
    }
    if (nodes > MaxNodes) {
        AddMessage(FormatString("Error: %s holds %zu elements, attributes, texts and comments, more than %zu: it is "
                                "not read\n",
            what, nodes, MaxNodes));
        return false;
    }
    // One byte a character: read as UTF-8, TinyXML steps over the bytes
    // after a lead byte (a '<' or a quote among them, or the end of the
    // text), and a declaration would switch it to that mid-text.
    const std::string copy(ReaderText(text, length));
    document.Parse(copy.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    return true;
}

bool EffectFileParser::ReadText(const char* text, size_t length, Effect* target)
{
    m_Messages.clear();
    KeepWhiteSpace keep;
    TiXmlDocument document;
    if (!ParseXml(document, text, length, "the effect document"))
        return false;
    m_Effect = target;
    return ReadDocument(document);
}

bool EffectFileParser::ReadFile(const char* path, Effect* target)
{
    std::vector<uint8_t> bytes;
    if (!path || !Storage::ReadWholeFile(path, Storage::kMaxTextFileBytes, "effect", bytes) || bytes.empty())
        return false;
    return ReadText(reinterpret_cast<const char*>(bytes.data()), bytes.size(), target);
}

bool EffectFileParser::ReadNameBlock(const char* text, Effect* target)
{
    m_Messages.clear();
    KeepWhiteSpace keep;
    TiXmlDocument document;
    if (!ParseXml(document, text, text ? std::strlen(text) : 0, "a meta effect's Name block")) {
        LogMessage(&g_Log, "%s", m_Messages.back().c_str());
        return false;
    }
    m_Effect = target;
    SetEffectName(GetElementText(document.FirstChild()));
    for (const std::string& message : m_Messages)
        LogMessage(&g_Log, "%s\n", message.c_str());
    return true;
}

bool EffectFileParser::ReadConditionBlock(const char* text, Effect* target)
{
    m_Messages.clear();
    KeepWhiteSpace keep;
    TiXmlDocument document;
    if (!ParseXml(document, text, text ? std::strlen(text) : 0, "a meta effect's Condition block")) {
        LogMessage(&g_Log, "%s", m_Messages.back().c_str());
        return false;
    }
    m_Effect = target;
    if (TiXmlNode* first = document.FirstChild())
        if (TiXmlElement* element = first->ToElement())
            ReadCondition(element);
    for (const std::string& message : m_Messages)
        LogMessage(&g_Log, "%s\n", message.c_str());
    return true;
}

std::string EffectFileParser::GetElementText(const TiXmlNode* element)
{
    if (!element)
        return std::string();
    const TiXmlNode* child = element->FirstChild();
    if (!child || !child->ToText())
        return std::string();
    return child->Value();
}

bool EffectFileParser::ReadDocument(TiXmlDocument& document)
{
    m_Messages.clear();
    m_ShadersBuilt = 0;
    m_ShaderBuildSeconds = 0;
    m_ShaderSourceBytes = 0;
    m_ShaderBuildTimeSaid = false;
    m_TechniqueBytes = 0;
    m_ConditionCut = false;
    bool found = false;
    for (TiXmlNode* node = document.FirstChild(); node; node = node->NextSibling()) {
        TiXmlElement* element = node->ToElement();
        if (element && Named(element, "Effect")) {
            ReadEffect(element);
            found = true;
        }
    }
    return found;
}

bool EffectFileParser::ReadEffect(TiXmlElement* element)
{
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (Named(child, "Name"))
            SetEffectName(GetElementText(child));
        else if (Named(child, "Condition"))
            ReadCondition(child);
        else if (Named(child, "Technique"))
            ReadTechnique(child);
    }
    return true;
}

void EffectFileParser::ReadCondition(TiXmlElement* element)
{
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        if (Named(child, "Texture"))
            ReadConditionTexture(child);
}

void EffectFileParser::ReadConditionTexture(TiXmlElement* element)
{
    const std::string type = Attribute(element, "Type");
    const TiXmlNode* child = element->FirstChild();
    if (!child || !child->ToText())
        return;
    // The reader takes every Condition of the document, and every material
    // copies what it took: a later condition of 1 MiB of textures made each
    // copy hold 3.4 MB.
    if (m_Effect->GetCondition().size() >= Effect::MaxConditionTextures
        || std::strlen(child->Value()) > Effect::MaxNameLength || type.size() > Effect::MaxNameLength) {
        if (!std::exchange(m_ConditionCut, true))
            AddMessage(FormatString("Error: the effect of %s has more than %zu textures in its condition, or one "
                                    "named by more than %zu characters, which no material's maps match (line %d): "
                                    "the rest are left out.",
                EffectSource(m_Effect).c_str(), Effect::MaxConditionTextures, Effect::MaxNameLength, element->Row()));
        return;
    }
    m_Effect->AddConditionTexture(child->Value(), type.c_str());
}

void EffectFileParser::SetEffectName(const std::string& name)
{
    // The reader takes the document's last Name (the choice of effects its
    // first), and every material copies it, its techniques too: a later name
    // of 1 MiB made each material hold 2 MB.
    if (name.size() > Effect::MaxNameLength) {
        AddMessage(FormatString("Error: the effect of %s has a name of %zu characters, more than %zu: it keeps the "
                                "name it had.",
            EffectSource(m_Effect).c_str(), name.size(), Effect::MaxNameLength));
        return;
    }
    m_Effect->SetName(name);
}

namespace {

// Thrown while a technique is read once it can no longer fit.
struct TechniqueCannotFit { };

} // namespace

void EffectFileParser::StopIfTechniqueCannotFit() const
{
    // The technique's passes of 128 KiB are read in a moment, but a
    // document of 262,000 empty ones took 170 MB and two seconds before the
    // technique was refused.
    const size_t bytes = m_Technique.LeastCopyBytes() + (m_PassJoins ? m_Pass.CopyBytes() : 0);
    if (bytes > MaxTechniqueBytes - std::min(MaxTechniqueBytes, m_TechniqueBytes))
        throw TechniqueCannotFit();
}

void EffectFileParser::ReadTechnique(TiXmlElement* element)
{
    m_Technique.Clear();
    const std::string effectName = m_Effect->GetName();
    m_Technique.SetEffectName(effectName.c_str());
    m_PassCount = 0;
    m_PassJoins = false;
    bool cannotFit = false;
    try {
        for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            if (Named(child, "Name"))
                m_Technique.SetName(GetElementText(child));
            else if (Named(child, "Pass")) {
                StopIfTechniqueCannotFit();
                ReadPass(child);
            } else if (Named(child, "Disabled"))
                return;
        }
    } catch (const ErrorShaderLoading&) {
        return;
    } catch (const TechniqueCannotFit&) {
        cannotFit = true;
    }
    m_PassJoins = false;
    const size_t bytes = cannotFit ? 0 : m_Technique.CopyBytes();
    if (cannotFit || bytes > MaxTechniqueBytes - std::min(MaxTechniqueBytes, m_TechniqueBytes)) {
        AddMessage(FormatString("Error: technique \"%s\" (line %d) would make the effect's techniques hold more than "
                                "%zu bytes, which every material of the effect copies: it is left out.",
            CutLogText(m_Technique.GetTechniqueName().c_str(), 64).c_str(), element->Row(), MaxTechniqueBytes));
        return;
    }
    // Counted once the technique is whole: records of one name share their
    // variable, whose array size the last of them sets.
    for (int i = 0; i < m_Technique.GetPassCount(); ++i) {
        const size_t registers = m_Technique.GetPass(i).SentConstantRegisters();
        if (registers > MaxPassConstantRegisters) {
            AddMessage(FormatString("Error: pass %d of technique \"%s\" (line %d) sends %zu shader constant registers "
                                    "each time it is drawn, more than %zu: the technique is left out.",
                i, CutLogText(m_Technique.GetTechniqueName().c_str(), 64).c_str(), element->Row(), registers,
                MaxPassConstantRegisters));
            return;
        }
        const size_t states = m_Technique.GetPass(i).StateRecords();
        if (states > MaxPassStateRecords) {
            AddMessage(FormatString("Error: pass %d of technique \"%s\" (line %d) sets %zu states each time it is "
                                    "drawn, more than %zu: the technique is left out.",
                i, CutLogText(m_Technique.GetTechniqueName().c_str(), 64).c_str(), element->Row(), states,
                MaxPassStateRecords));
            return;
        }
    }
    m_TechniqueBytes += bytes;
    m_Effect->AddTechnique(m_Technique);
}

void EffectFileParser::ReadPass(TiXmlElement* element)
{
    m_Pass.Clear();
    m_VertexDeclarations.clear();
    m_PixelDeclarations.clear();
    m_Samplers.clear();
    m_NextVertexRegister = 0;
    m_NextPixelRegister = 0;
    // A disabled pass keeps only the use of the variables its elements
    // before the Disabled one name.
    m_PassJoins = true;
    for (const TiXmlElement* child = element->FirstChildElement(); child && m_PassJoins;
         child = child->NextSiblingElement())
        m_PassJoins = !Named(child, "Disabled");
    int stage = 0;
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        StopIfTechniqueCannotFit();
        if (Named(child, "Stage")) {
            // The device has no further stage: every application of the pass
            // would be refused (and logged) for each of its states.
            if (stage < CDeviceStateManager::StageCount)
                ReadStage(child, stage);
            else if (stage == CDeviceStateManager::StageCount)
                AddMessage(FormatString("Error: a pass has more than %d stages (line %d): the stages from there on "
                                        "are left out.",
                    CDeviceStateManager::StageCount, child->Row()));
            ++stage;
        } else if (Named(child, "RenderState"))
            ReadRenderState(child);
        else if (Named(child, "Transform"))
            ReadTransform(child);
        else if (Named(child, "VertexShaderConstant"))
            ReadVertexShaderConstant(child);
        else if (Named(child, "PixelShaderConstant"))
            ReadPixelShaderConstant(child);
        else if (Named(child, "VertexShader"))
            ReadVertexShader(child);
        else if (Named(child, "PixelShader"))
            ReadPixelShader(child);
        else if (Named(child, "Disabled"))
            return;
    }
    m_Technique.AddPass(m_Pass);
    m_PassJoins = false;
    ++m_PassCount;
}

void EffectFileParser::ReadStage(TiXmlElement* element, int stage)
{
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        StopIfTechniqueCannotFit();
        if (Named(child, "TextureStageState"))
            ReadTextureStageState(child, stage);
        else if (Named(child, "Texture"))
            ReadTexture(child, stage);
        else if (Named(child, "SamplerState"))
            ReadSamplerState(child, stage);
        else if (Named(child, "Disabled"))
            return;
    }
}

void EffectFileParser::DeclareStateVariable(const std::string& name, EffectVariablePtr& variable)
{
    m_Technique.AddVariable(name, m_PassCount);
    variable = m_Technique.GetVariable(name);
}

void EffectFileParser::ReadTextureStageState(TiXmlElement* element, int stage)
{
    const std::string state = Attribute(element, "State");
    const std::string value = Attribute(element, "Value");
    std::string error;
    const DWORD type = FindTextureStageState(state, error);
    if (!error.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", state.c_str(), error.c_str()));
        return;
    }
    std::string name;
    if (ParseVariableReference(value, name)) {
        EffectVariablePtr variable;
        DeclareStateVariable(name, variable);
        m_Pass.AddTextureStageState(DWORD(stage), D3DTEXTURESTAGESTATETYPE(type), 0, variable);
        return;
    }
    const DWORD parsed = ParseTextureStageStateValue(type, value, error);
    if (!error.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value.c_str(), error.c_str()));
        return;
    }
    m_Pass.AddTextureStageState(DWORD(stage), D3DTEXTURESTAGESTATETYPE(type), parsed, nullptr);
}

void EffectFileParser::ReadSamplerState(TiXmlElement* element, int stage)
{
    const std::string state = Attribute(element, "State");
    const std::string value = Attribute(element, "Value");
    std::string error;
    const DWORD type = FindSamplerState(state, error);
    if (!error.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", state.c_str(), error.c_str()));
        return;
    }
    std::string name;
    if (ParseVariableReference(value, name)) {
        EffectVariablePtr variable;
        DeclareStateVariable(name, variable);
        m_Pass.AddSamplerState(DWORD(stage), D3DSAMPLERSTATETYPE(type), 0, variable);
        return;
    }
    const DWORD parsed = ParseSamplerStateValue(type, value, error);
    if (!error.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value.c_str(), error.c_str()));
        return;
    }
    m_Pass.AddSamplerState(DWORD(stage), D3DSAMPLERSTATETYPE(type), parsed, nullptr);
}

void EffectFileParser::ReadRenderState(TiXmlElement* element)
{
    const std::string state = Attribute(element, "State");
    const std::string value = Attribute(element, "Value");
    std::string error;
    const DWORD type = FindRenderState(state, error);
    if (!error.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", state.c_str(), error.c_str()));
        return;
    }
    std::string name;
    if (ParseVariableReference(value, name)) {
        EffectVariablePtr variable;
        DeclareStateVariable(name, variable);
        m_Pass.AddRenderState(D3DRENDERSTATETYPE(type), 0, variable);
        return;
    }
    const DWORD parsed = ParseRenderStateValue(type, value, error);
    if (!error.empty()) {
        AddMessage(FormatString("Error: Find: %s; expected: %s.", value.c_str(), error.c_str()));
        return;
    }
    m_Pass.AddRenderState(D3DRENDERSTATETYPE(type), parsed, nullptr);
}

void EffectFileParser::ReadTexture(TiXmlElement* element, int stage)
{
    const std::string value = Attribute(element, "Value");
    std::string name;
    if (!ParseVariableReference(value, name)) {
        AddMessage(FormatString("Warning: Texture value is not a variable(\"%s\").", value.c_str()));
        return;
    }
    EffectVariablePtr variable;
    DeclareStateVariable(name, variable);
    m_Pass.AddTexture(DWORD(stage), variable);
    m_Samplers.emplace_back(stage, name);
}

void EffectFileParser::ReadTransform(TiXmlElement* element)
{
    const std::string state = Attribute(element, "State");
    const std::string value = Attribute(element, "Value");
    std::string error;
    const DWORD type = FindTransformType(state, error);
    if (!error.empty()) {
        AddMessage(FormatString("Error: Find %s; Expected: %s\n", state.c_str(), error.c_str()));
        return;
    }
    std::string name;
    if (!ParseVariableReference(value, name)) {
        AddMessage("Transformation value must be variable\n");
        return;
    }
    EffectVariablePtr variable;
    DeclareStateVariable(name, variable);
    m_Pass.AddTransform(D3DTRANSFORMSTATETYPE(type), variable);
}
