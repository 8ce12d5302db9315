#include <Engine/Effect.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/EffectFileParser.h>
#include <Engine/Log.h>

#include <algorithm>

namespace {

void LogParserMessages(const char* header, const std::string& name, const EffectFileParser& parser)
{
    if (parser.GetMessages().empty())
        return;
    LogMessage(&g_Log, header, name.c_str());
    for (const std::string& message : parser.GetMessages())
        LogMessage(&g_Log, "%s\n", message.c_str());
}

// The first "<name>...</name>" whose content holds no line break, searched
// from `from`; npos when there is none. In one walk: every opening before a
// line break that ends a candidate's content fails for the same reason, and
// openings before the closing found last share it (a text of openings each
// followed by a line break was searched to its end for each: 256 KiB took
// 4.4 s, a 4 MiB effect file would take some twenty minutes).
size_t FindOneLineBlock(const std::string& text, const std::string& name, size_t from, size_t& end)
{
    const std::string opening = "<" + name + ">";
    const std::string closing = "</" + name + ">";
    size_t close = std::string::npos;
    for (size_t open = text.find(opening, from); open != std::string::npos;) {
        const size_t contentStart = open + opening.size();
        if (close == std::string::npos || close < contentStart) {
            close = text.find(closing, contentStart);
            if (close == std::string::npos)
                return std::string::npos;
        }
        const size_t lineBreak = text.find_first_of("\r\n", contentStart);
        if (lineBreak != std::string::npos && lineBreak < close) {
            open = text.find(opening, lineBreak + 1);
            continue;
        }
        end = close + closing.size();
        return open;
    }
    return std::string::npos;
}

} // namespace

bool Effect::LoadMetaEffect(const void* data, size_t size)
{
    m_MetaText.SetText(static_cast<const char*>(data), size);
    m_MetaText.Parse();
    if (!m_MetaText.HasBlocks()) {
        // Not a meta effect: its text and the one piece split of it would
        // only be held (8 MiB beside a 4 MiB file).
        m_MetaText.SetText(nullptr, 0);
        return false;
    }
    m_Name.clear();
    m_Techniques.clear();
    m_Condition.clear();
    m_IsMetaEffect = true;
    ParseMetaEffectBlock("Name");
    ParseMetaEffectBlock("Condition");
    m_MetaText.SetName("'" + m_Name + "' of " + (m_FileName.empty() ? std::string("no file") : m_FileName));
    return true;
}

void Effect::ParseMetaEffectBlock(const std::string& blockName)
{
    const std::string& source = m_MetaText.GetText();
    size_t end = 0;
    const size_t start = FindOneLineBlock(source, blockName, 0, end);
    if (start == std::string::npos)
        return;
    const std::string block = source.substr(start, end - start);
    EffectFileParser parser;
    if (blockName == "Name")
        parser.ReadNameBlock(block.c_str(), this);
    else if (blockName == "Condition")
        parser.ReadConditionBlock(block.c_str(), this);
    else
        LogMessage(&g_Log, "Error: unknown block name '%s' in meta effect \n", blockName.c_str());
    size_t secondEnd = 0;
    if (FindOneLineBlock(source, blockName, end, secondEnd) != std::string::npos && blockName == "Condition")
        LogMessage(&g_Log, "Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::CompileMetaEffect()
{
    EffectFileParser parser;
    m_Condition.clear();
    m_Techniques.clear();
    bool firstRefusal = false;
    // Past one of the totals of all meta effects' results this result and
    // every later one are left without techniques, said once.
    auto leaveOut = [&](const char* what, size_t limit) {
        if (firstRefusal)
            LogMessage(&g_Log,
                "Error: the meta effects have compiled more than %zu %s together: %s and every later meta effect "
                "result past that total are left without techniques\n",
                limit, what, m_FileName.empty() ? m_Name.c_str() : m_FileName.c_str());
        m_Compiled = true;
    };
    LuaHost* host = m_MetaText.GetLuaHost();
    // Refused before the result is put together: past the total it would
    // be put together only to be left out.
    if (host && !host->TakeCompiledBytes(m_MetaText.GetResultSize(), firstRefusal))
        return leaveOut("bytes", MetaTextProgramCompileLimit);
    const std::string& text = m_MetaText.GetResult();
    // The reader's work and its tree go by nodes: a result of empty
    // elements holds one in every four bytes.
    size_t nodes = 0;
    EffectFileParser::MeasureNestingDepth(text.c_str(), text.size(), nullptr, &nodes);
    if (host && !host->TakeCompiledNodes(nodes, firstRefusal))
        return leaveOut("elements, attributes and texts", MetaTextProgramCompileNodeLimit);
    parser.ReadText(text.c_str(), text.size(), this);
    LogParserMessages("Messages on load meta effect %s:\n", m_Name, parser);
    m_Compiled = true;
}

Technique& Effect::SelectValidTechnique()
{
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = manager->GetDevice();
    for (Technique& technique : m_Techniques) {
        bool valid = true;
        for (int pass = 0; pass < technique.GetPassCount() && valid; ++pass) {
            manager->PushStates();
            technique.ApplyPass(pass);
            DWORD passes = 0;
            const HRESULT hr = device ? device->ValidateDevice(&passes) : D3DERR_INVALIDCALL;
            manager->PopStates();
            valid = SUCCEEDED(hr);
        }
        if (valid)
            return technique;
    }
    LogMessage(&g_Log, "Error: Can't find valid technique in effect %s\n", m_Name.c_str());
    static Technique empty;
    return empty;
}

void Effect::AddTechnique(const Technique& technique)
{
    m_Techniques.push_back(technique);
    m_Techniques.back().SetEffectName(m_Name.c_str());
}

void Effect::AddConditionTexture(const char* mapName, const char* type)
{
    m_Condition.emplace_back(mapName ? mapName : "", type ? type : "");
}

bool Effect::LoadFromFile(const char* path)
{
    EffectFileParser parser;
    return parser.ReadFile(path, this);
}

void Effect::GetConditionTextures(std::vector<std::string>& names) const
{
    for (const auto& [name, type] : m_Condition)
        names.push_back(name);
}

bool Effect::MatchesMaps(const std::vector<std::string>& maps) const
{
    if (maps.size() != m_Condition.size())
        return false;
    return std::all_of(m_Condition.begin(), m_Condition.end(),
        [&](const auto& entry) { return std::find(maps.begin(), maps.end(), entry.first) != maps.end(); });
}

void MakeMetaEffectWithoutStaticVariables(Effect* effect, const StaticVariableMap* variables)
{
    if (!effect || !effect->IsMetaEffect())
        return;
    CLuaMetaText& text = effect->GetMetaText();
    if (!text.IsUpdated()) {
        effect->ResetCompiled();
        const StaticVariableMap none;
        SetLuaTextName(effect->GetFileName());
        if (!text.Update(variables ? *variables : none).empty())
            LogMessage(&g_Log, "Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
    }
    if (!effect->IsCompiled())
        effect->CompileMetaEffect();
}
