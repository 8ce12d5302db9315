// The effect reader: the element tree of effect documents, their techniques,
// passes, stages, states, textures and transforms.
#include <Engine/EffectFileParser.h>

#include <Engine/Effect.h>
#include <Engine/Log.h>

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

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

EffectFileParser::EffectFileParser() = default;
EffectFileParser::~EffectFileParser() = default;

size_t EffectFileParser::MeasureNestingDepth(const char* text, size_t length)
{
    // Counts as the XML reader would: markup that holds no element (comments,
    // declarations, processing instructions, CDATA) is skipped, quotes inside
    // a tag are followed so that a "/>" or ">" in an attribute value does not
    // end it. The count never falls below what the reader recurses into.
    size_t depth = 0, deepest = 0;
    auto startsWith = [&](size_t at, const char* prefix) {
        const size_t n = std::strlen(prefix);
        return at + n <= length && std::memcmp(text + at, prefix, n) == 0;
    };
    auto skipPast = [&](size_t at, const char* end) {
        const size_t n = std::strlen(end);
        for (; at + n <= length; ++at)
            if (std::memcmp(text + at, end, n) == 0)
                return at + n;
        return length;
    };
    size_t i = 0;
    while (i < length && text[i] != '\0') {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (startsWith(i, "<!--"))
            i = skipPast(i + 4, "-->");
        else if (startsWith(i, "<![CDATA["))
            i = skipPast(i + 9, "]]>");
        else if (startsWith(i, "<?"))
            i = skipPast(i + 2, "?>");
        else if (startsWith(i, "<!"))
            i = skipPast(i + 2, ">");
        else if (startsWith(i, "</")) {
            depth = depth > 0 ? depth - 1 : 0;
            i = skipPast(i + 2, ">");
        } else {
            // An element's start tag.
            char quote = 0;
            bool closed = false;
            size_t k = i + 1;
            for (; k < length && text[k] != '\0'; ++k) {
                if (quote) {
                    if (text[k] == quote)
                        quote = 0;
                } else if (text[k] == '"' || text[k] == '\'') {
                    quote = text[k];
                } else if (text[k] == '>') {
                    closed = k > i + 1 && text[k - 1] == '/';
                    break;
                }
            }
            if (!closed)
                deepest = std::max(deepest, ++depth);
            i = k + 1;
        }
    }
    return deepest;
}

bool EffectFileParser::CheckNestingDepth(const char* text, size_t length, const char* what)
{
    const size_t depth = MeasureNestingDepth(text, length);
    if (depth <= MaxNestingDepth)
        return true;
    AddMessage(FormatString(
        "Error: %s nests elements %zu levels deep, more than %zu: it is not read\n", what, depth, MaxNestingDepth));
    return false;
}

bool EffectFileParser::ReadText(const char* text, size_t length, Effect* target)
{
    const std::string copy = text && length ? std::string(text, length) : std::string();
    m_Messages.clear();
    if (!CheckNestingDepth(copy.c_str(), copy.size(), "the effect document"))
        return false;
    KeepWhiteSpace keep;
    TiXmlDocument document;
    document.Parse(copy.c_str());
    m_Effect = target;
    return ReadDocument(document);
}

bool EffectFileParser::ReadFile(const char* path, Effect* target)
{
    FILE* file = nullptr;
    if (!path || fopen_s(&file, path, "rb") != 0 || !file)
        return false;
    std::string text;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    if (text.empty())
        return false;
    return ReadText(text.data(), text.size(), target);
}

bool EffectFileParser::ReadNameBlock(const char* text, Effect* target)
{
    m_Messages.clear();
    if (!CheckNestingDepth(text ? text : "", text ? std::strlen(text) : 0, "a meta effect's Name block")) {
        LogMessage(&g_Log, "%s", m_Messages.back().c_str());
        return false;
    }
    KeepWhiteSpace keep;
    TiXmlDocument document;
    document.Parse(text ? text : "");
    m_Effect = target;
    target->SetName(GetElementText(document.FirstChild()));
    return true;
}

bool EffectFileParser::ReadConditionBlock(const char* text, Effect* target)
{
    m_Messages.clear();
    if (!CheckNestingDepth(text ? text : "", text ? std::strlen(text) : 0, "a meta effect's Condition block")) {
        LogMessage(&g_Log, "%s", m_Messages.back().c_str());
        return false;
    }
    KeepWhiteSpace keep;
    TiXmlDocument document;
    document.Parse(text ? text : "");
    m_Effect = target;
    if (TiXmlNode* first = document.FirstChild())
        if (TiXmlElement* element = first->ToElement())
            ReadCondition(element);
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
            m_Effect->SetName(GetElementText(child));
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
    if (child && child->ToText())
        m_Effect->AddConditionTexture(child->Value(), type.c_str());
}

void EffectFileParser::ReadTechnique(TiXmlElement* element)
{
    m_Technique.Clear();
    const std::string effectName = m_Effect->GetName();
    m_Technique.SetEffectName(effectName.c_str());
    m_PassCount = 0;
    try {
        for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            if (Named(child, "Name"))
                m_Technique.SetName(GetElementText(child));
            else if (Named(child, "Pass"))
                ReadPass(child);
            else if (Named(child, "Disabled"))
                return;
        }
    } catch (const ErrorShaderLoading&) {
        return;
    }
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
    int stage = 0;
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (Named(child, "Stage"))
            ReadStage(child, stage++);
        else if (Named(child, "RenderState"))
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
    ++m_PassCount;
}

void EffectFileParser::ReadStage(TiXmlElement* element, int stage)
{
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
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
