#include <Engine/EffectManager.h>

#include <Engine/EffectFileParser.h>
#include <Engine/Log.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>
#include <Engine/TexMap.h>

#include <pugixml.hpp>

#include "Utils/BoundedRegex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace {

EffectManager* g_EffectManager = nullptr;
double g_MaxShaderBuildSeconds = EffectManager::MaxShaderBuildSeconds;

// At least as many as the nodes and attributes the header's XML reader can
// make of a text read in characters of Width bytes in the given byte order,
// whatever it makes of its markup: an element or other markup for each '<'
// that does not close one, an attribute for each '=', a text for each '>'
// followed by more than blanks before the next '<'.
template <size_t Width, bool BigEndian>
size_t MostHeaderNodesIn(std::string_view text)
{
    const size_t length = text.size() / Width;
    const auto at = [&](size_t i) {
        uint32_t c = 0;
        for (size_t b = 0; b < Width; ++b)
            c |= uint32_t(uint8_t(text[i * Width + b])) << (8 * (BigEndian ? Width - 1 - b : b));
        return c;
    };
    size_t nodes = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t c = at(i);
        if (c == '=' || (c == '<' && (i + 1 == length || at(i + 1) != '/'))) {
            ++nodes;
        } else if (c == '>') {
            size_t j = i + 1;
            while (j < length && (at(j) == ' ' || at(j) == '\t' || at(j) == '\r' || at(j) == '\n'))
                ++j;
            nodes += j < length && at(j) != '<';
            i = j - 1;
        }
    }
    return nodes;
}

// The reader takes a text in UTF-16 or UTF-32 by its byte order mark or its
// first '<', so a text is counted in each width and byte order: counted by
// bytes, a big-endian UTF-16 text of elements and texts whose characters'
// first bytes are '/' and '<' looked like none at all. A text without NUL
// bytes has none of those characters in the wider ones.
size_t MostHeaderNodes(std::string_view text)
{
    const size_t bytes = MostHeaderNodesIn<1, false>(text);
    if (text.find('\0') == std::string_view::npos)
        return bytes;
    return std::max({ bytes, MostHeaderNodesIn<2, false>(text), MostHeaderNodesIn<2, true>(text),
        MostHeaderNodesIn<4, false>(text), MostHeaderNodesIn<4, true>(text) });
}

} // namespace

// ---- observers ----

EffectUpdateObserver::EffectUpdateObserver()
{
    EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver&)
    : EffectUpdateObserver()
{
}

EffectUpdateObserver::~EffectUpdateObserver()
{
    // An observer that outlives the manager has nothing to leave.
    if (EffectManager* manager = EffectManager::GetInstanceIfCreated())
        manager->RemoveObserver(this);
}

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer)
{
    if (!observer || m_Slots.count(observer))
        return;
    m_Slots.emplace(observer, m_Observers.size());
    m_Observers.push_back(observer);
}

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer)
{
    const auto found = m_Slots.find(observer);
    if (found == m_Slots.end())
        return;
    m_Observers[found->second] = nullptr;
    m_Slots.erase(found);
    if (m_Observers.size() - m_Slots.size() <= m_Slots.size())
        return;
    // One pass closes every gap.
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), nullptr), m_Observers.end());
    for (size_t i = 0; i < m_Observers.size(); ++i)
        m_Slots[m_Observers[i]] = i;
}

std::vector<EffectUpdateObserver*> EffectUpdateManager::GetObservers() const
{
    std::vector<EffectUpdateObserver*> observers;
    observers.reserve(m_Slots.size());
    for (EffectUpdateObserver* observer : m_Observers)
        if (observer)
            observers.push_back(observer);
    return observers;
}

void EffectUpdateManager::NotifyObservers(std::weak_ptr<Effect> effect)
{
    // An observer may add or remove observers while it is told: those
    // removed meanwhile are not told.
    const std::vector<EffectUpdateObserver*> observers = GetObservers();
    for (EffectUpdateObserver* observer : observers)
        if (m_Slots.count(observer))
            observer->OnEffectUpdated(effect);
}

// ---- effect files ----

EffectFile::EffectFile(Storage::IStorage* storage, LuaHost* host, const std::string& fileName)
    : m_Storage(storage)
    , m_Host(host)
    , m_FileName(fileName)
{
    m_ModificationTime = m_Storage->GetModificationTime(m_FileName.c_str());
    m_OnDisk = m_ModificationTime != 0;
}

EffectFile::~EffectFile() = default;

void EffectFile::ReadHeader(uint64_t limit, size_t nodeLimit)
{
    m_Open = false;
    m_Text.clear();
    m_BytesRead = 0;
    m_NodesHeld = 0;
    m_EffectName.clear();
    m_ConditionTextures.clear();
    m_ConditionTooLarge = false;
    m_Effect.reset();
    Storage::IStorageFile* file = m_Storage->Open(m_FileName.c_str());
    if (!file)
        return;
    m_Open = true;
    const int size = Storage::FitsLimit(file, m_FileName.c_str(), limit, "effect") ? file->GetSize() : 0;
    if (const void* data = size > 0 ? file->GetData(size) : nullptr)
        m_Text.assign(static_cast<const char*>(data), size_t(size));
    m_BytesRead = m_Text.size();
    m_Storage->Close(file);
    // The XML reader makes some seventy bytes of each node: a 4 MiB file of
    // empty elements held 73 MB while its header was read. A text of more
    // than the effect reader takes is not a document any effect comes from.
    const size_t nodes = MostHeaderNodes(m_Text);
    if (nodes > EffectFileParser::MaxNodes) {
        LogMessage(&g_Log,
            "ERROR: effect file %s could hold more than %zu elements, attributes and texts (%zu): it is left out\n",
            m_FileName.c_str(), EffectFileParser::MaxNodes, nodes);
        std::string().swap(m_Text);
        m_Open = false;
        return;
    }
    if (nodes > nodeLimit) {
        LogMessage(&g_Log,
            "ERROR: effect file %s could hold %zu elements, attributes and texts, more than the %zu left of the %zu "
            "all effect files may hold together: it is left out\n",
            m_FileName.c_str(), nodes, nodeLimit, EffectFile::MaxAllEffectNodes);
        std::string().swap(m_Text);
        m_Open = false;
        return;
    }
    m_NodesHeld = nodes;
    pugi::xml_document document;
    if (!m_Text.empty())
        document.load_buffer(m_Text.data(), m_Text.size(), pugi::parse_default, pugi::encoding_auto);
    const pugi::xml_node first = document.first_child();
    m_EffectName = first.child("Name").child_value();
    if (m_EffectName.size() > MaxEffectNameLength) {
        // Patterns are matched against the name by a recursive matcher.
        LogMessage(&g_Log, "ERROR: effect file %s has a name of %zu characters, more than %zu: it is left out\n",
            m_FileName.c_str(), m_EffectName.size(), MaxEffectNameLength);
        m_EffectName.clear();
        m_Text.clear();
        m_Open = false;
        return;
    }
    // Kept for as long as the manager lives: 4 MiB of empty textures held
    // 17 MB, a manager's 64 MiB of effect texts 270 MB.
    for (const pugi::xml_node texture : first.child("Condition").children("Texture")) {
        const size_t length = std::strlen(texture.child_value());
        if (m_ConditionTextures.size() == Effect::MaxConditionTextures || length > Effect::MaxNameLength) {
            LogMessage(&g_Log,
                "ERROR: effect file %s has more than %zu textures in its condition, or one named by more than %zu "
                "characters: no material's maps match it\n",
                m_FileName.c_str(), Effect::MaxConditionTextures, Effect::MaxNameLength);
            std::vector<std::string>().swap(m_ConditionTextures);
            m_ConditionTooLarge = true;
            break;
        }
        m_ConditionTextures.push_back(texture.child_value());
    }
}

std::weak_ptr<Effect> EffectFile::GetEffect()
{
    if (m_Effect || !m_Open)
        return m_Effect;
    m_Effect = std::make_shared<Effect>();
    m_Effect->GetMetaText().SetLuaHost(m_Host);
    m_Effect->SetFileName(m_FileName);
    const void* data = m_Text.empty() ? nullptr : m_Text.data();
    const size_t length = m_Text.size();
    if (!m_Effect->LoadMetaEffect(data, length)) {
        EffectFileParser parser;
        parser.ReadText(static_cast<const char*>(data), length, m_Effect.get());
        if (!parser.GetMessages().empty()) {
            LogMessage(&g_Log, "Messages on load effect file %s:\n", m_FileName.c_str());
            for (const std::string& message : parser.GetMessages())
                LogMessage(&g_Log, "%s\n", message.c_str());
        }
    }
    // Kept, the text would be held beside the effect for as long as the
    // manager lives (a 4 MiB meta effect three times over).
    std::string().swap(m_Text);
    return m_Effect;
}

bool EffectFile::RefreshModificationTime()
{
    const int64_t time = m_Storage->GetModificationTime(m_FileName.c_str());
    const bool changed = time != m_ModificationTime;
    m_ModificationTime = time;
    return changed;
}

bool EffectFile::HasChanged()
{
    return m_OnDisk && RefreshModificationTime();
}

bool EffectFile::MatchesMaps(const std::vector<std::string>& maps) const
{
    if (m_ConditionTooLarge || maps.size() != m_ConditionTextures.size())
        return false;
    return std::all_of(maps.begin(), maps.end(), [&](const std::string& map) {
        return std::find(m_ConditionTextures.begin(), m_ConditionTextures.end(), map) != m_ConditionTextures.end();
    });
}

// ---- the manager ----

EffectManager* EffectManager::GetInstance(Storage::IStorage* storage)
{
    if (!g_EffectManager)
        g_EffectManager = new EffectManager(storage);
    return g_EffectManager;
}

EffectManager* EffectManager::GetInstanceIfCreated()
{
    return g_EffectManager;
}

void EffectManager::DestroyInstance()
{
    EffectManager* manager = g_EffectManager;
    g_EffectManager = nullptr;
    delete manager;
    // The manager goes with the device's resources; the cubes that
    // environment maps share go with it.
    Map::ClearCubeRegistry();
}

EffectManager::EffectManager(Storage::IStorage* storage)
    : m_Lua(std::make_unique<LuaHost>())
    , m_Storage(storage)
{
    SetRequireStorage(storage);
    AddRequirePattern("?.lua");
    AddRequirePattern("?");
    m_Lua->SetVariableTableName("Variable");
    m_Lua->RegisterFunction(LuaPrintToLog, "PrintToLog");
    m_Lua->RegisterFunction(LuaRequire, "require");
    m_Lua->RegisterFunction(LuaPrint, "print");
}

EffectManager::~EffectManager()
{
    m_Compiled.clear();
    m_MaterialSetName.clear();
    m_Lua.reset();
    // What require looks in goes with the manager: each new one (the
    // device's every rebuild makes one) sets its own.
    SetRequireStorage(nullptr);
    ClearRequirePatterns();
    // The files close their storage files as they go.
    m_Files.clear();
}

void EffectManager::LoadEffectFiles()
{
    std::vector<std::string> names;
    ForgetChoices();
    if (!m_Storage || !m_Storage->Enumerate(".*\\.xml", &names))
        return;
    const size_t room = MaxEffectFiles - std::min(MaxEffectFiles, m_Files.size());
    if (names.size() > room) {
        LogMessage(&g_Log, "ERROR: more than %zu effect files: %s and the %zu listed after it are left out\n",
            MaxEffectFiles, names[room].c_str(), names.size() - room - 1);
        names.resize(room);
    }
    uint64_t textRoom = EffectFile::MaxAllEffectTextBytes;
    size_t nodeRoom = EffectFile::MaxAllEffectNodes;
    for (const std::string& name : names) {
        auto file = std::make_unique<EffectFile>(m_Storage, m_Lua.get(), name);
        file->ReadHeader(std::min(textRoom, Storage::kMaxTextFileBytes), nodeRoom);
        // What was read counts, kept or not: a file left out once read lets
        // its text go.
        textRoom -= std::min<uint64_t>(textRoom, file->GetBytesRead());
        nodeRoom -= std::min(nodeRoom, file->GetNodesHeld());
        m_Files.push_back(std::move(file));
    }
}

void EffectManager::EnsureFilesLoaded()
{
    if (m_FilesLoaded)
        return;
    LoadEffectFiles();
    m_FilesLoaded = true;
}

namespace {

// Whether a pattern matches only the name it spells: no character that an
// expression reads as more than itself.
bool IsPlainName(const std::string& pattern)
{
    return !pattern.empty() && pattern.find_first_of("\\^$.|?*+()[]{}") == std::string::npos;
}

} // namespace

void EffectManager::ForgetChoices()
{
    m_Choices.clear();
    m_FilesByName.clear();
    m_FilesByNameBuilt = false;
}

const std::vector<size_t>* EffectManager::FilesNamed(const std::string& name)
{
    if (!m_FilesByNameBuilt) {
        for (size_t i = 0; i < m_Files.size(); ++i)
            m_FilesByName[m_Files[i]->GetEffectName()].push_back(i);
        m_FilesByNameBuilt = true;
    }
    const auto found = m_FilesByName.find(name);
    return found == m_FilesByName.end() ? nullptr : &found->second;
}

size_t EffectManager::FirstNamed(const std::string& name, const std::vector<std::string>* maps)
{
    if (const std::vector<size_t>* files = FilesNamed(name))
        for (const size_t i : *files) {
            ++m_NamesCompared;
            if (m_Files[i]->IsOpen() && (!maps || m_Files[i]->MatchesMaps(*maps)))
                return i;
        }
    return kNoFile;
}

size_t EffectManager::ChooseFile(const std::vector<std::string>& maps, const std::string& plain)
{
    // A plain name (and the material set's name before it) matches that name
    // alone.
    if (IsPlainName(plain) && (m_MaterialSetName.empty() || IsPlainName(m_MaterialSetName))) {
        if (!m_MaterialSetName.empty())
            if (const size_t index = FirstNamed(m_MaterialSetName + "." + plain, &maps); index != kNoFile)
                return index;
        return FirstNamed(plain, &maps);
    }
    if (m_PatternSteps >= MaxPatternSteps) {
        if (!m_PatternStepsSaid)
            LogMessage(&g_Log,
                "ERROR: effect patterns took more than %llu matching steps in all: \"%s\" and the patterns after "
                "it choose no effect\n",
                static_cast<unsigned long long>(MaxPatternSteps), plain.c_str());
        m_PatternStepsSaid = true;
        return kNoFile;
    }
    // The pattern alone first: one that is not taken is logged once. A
    // pattern that takes more than its allowance of work (logged) matches no
    // further effect.
    auto plainExpression = std::make_unique<BoundedRegex>(plain, false, "the effect pattern");
    if (!plainExpression->IsValid())
        return kNoFile;
    std::vector<std::unique_ptr<BoundedRegex>> expressions;
    if (!m_MaterialSetName.empty())
        expressions.push_back(
            std::make_unique<BoundedRegex>(m_MaterialSetName + "\\." + plain, false, "the effect pattern"));
    expressions.push_back(std::move(plainExpression));
    size_t chosen = kNoFile;
    for (const std::unique_ptr<BoundedRegex>& expression : expressions) {
        for (size_t i = 0; i < m_Files.size() && chosen == kNoFile; ++i) {
            const EffectFile& file = *m_Files[i];
            if (!file.IsOpen())
                continue;
            ++m_NamesCompared;
            if (expression->Matches(file.GetEffectName()) && file.MatchesMaps(maps))
                chosen = i;
        }
        m_PatternSteps += expression->StepsTaken();
        if (chosen != kNoFile)
            break;
    }
    return chosen;
}

Effect* EffectManager::FindEffect(const std::vector<std::string>& maps, const char* pattern)
{
    return FindHeldEffect(maps, pattern).get();
}

std::shared_ptr<Effect> EffectManager::FindHeldEffect(const std::vector<std::string>& maps, const char* pattern)
{
    EnsureFilesLoaded();
    std::string plain = pattern ? pattern : "";
    if (plain.size() + m_MaterialSetName.size() > EffectFile::MaxEffectNameLength) {
        LogMessage(&g_Log, "ERROR: an effect pattern of %zu characters fits no effect\n", plain.size());
        return nullptr;
    }
    auto key = std::make_pair(std::move(plain), maps);
    auto choice = m_Choices.find(key);
    if (choice == m_Choices.end()) {
        const size_t index = ChooseFile(maps, key.first);
        if (m_Choices.size() >= MaxRememberedChoices)
            m_Choices.clear();
        choice = m_Choices.emplace(std::move(key), index).first;
    }
    return choice->second == kNoFile ? nullptr : m_Files[choice->second]->GetEffect().lock();
}

Effect* EffectManager::FindEffectByName(const char* name)
{
    EnsureFilesLoaded();
    const std::string plain = name ? name : "";
    size_t index = FirstNamed(m_MaterialSetName + "." + plain, nullptr);
    if (index == kNoFile)
        index = FirstNamed(plain, nullptr);
    return index == kNoFile ? nullptr : m_Files[index]->GetEffect().lock().get();
}

Effect* EffectManager::FindCompiledEffect(const std::string& fileName, const StaticValues& variables)
{
    auto it = m_Compiled.find({ fileName, variables });
    return it == m_Compiled.end() ? nullptr : it->second.get();
}

void EffectManager::AddCompiledEffect(const std::string& fileName, const StaticValues& variables, const Effect& effect)
{
    // Each variant is kept for as long as the manager lives: a pack of
    // thousands of materials, each giving a small meta effect values of its
    // own, made 4,096 variants of 150 passes hold 550 MB.
    size_t bytes = 256 + fileName.size();
    for (const auto& [name, value] : variables)
        bytes += 64 + name.size();
    for (int i = 0; i < effect.GetTechniqueCount(); ++i)
        bytes += effect.GetTechnique(i).CopyBytes();
    auto key = std::make_pair(fileName, variables);
    const auto found = m_Compiled.find(key);
    if (found != m_Compiled.end()) {
        *found->second = effect;
        return;
    }
    if (bytes > MaxCompiledEffectBytes - std::min(MaxCompiledEffectBytes, m_CompiledBytes)) {
        if (!std::exchange(m_CompiledBytesSaid, true))
            LogMessage(&g_Log,
                "ERROR: the compiled meta effects kept hold more than %zu bytes: the variants of %s and of every "
                "later meta effect are compiled for each material\n",
                MaxCompiledEffectBytes, fileName.empty() ? "an effect without a file" : fileName.c_str());
        return;
    }
    m_Compiled.emplace(std::move(key), std::make_unique<Effect>(effect));
    m_CompiledBytes += bytes;
}

const std::set<std::string>* EffectManager::FindNamesRead(
    const std::string& fileName, const StaticValues& values) const
{
    const auto found = m_NamesRead.find({ fileName, values });
    return found == m_NamesRead.end() ? nullptr : &found->second;
}

void EffectManager::AddNamesRead(
    const std::string& fileName, const StaticValues& values, const std::set<std::string>& names)
{
    size_t bytes = 128 + fileName.size();
    for (const auto& [name, value] : values)
        bytes += 64 + name.size();
    for (const std::string& name : names)
        bytes += 64 + name.size();
    if (bytes > MaxNamesReadBytes - std::min(MaxNamesReadBytes, m_NamesReadBytes))
        return;
    if (m_NamesRead.emplace(std::make_pair(fileName, values), names).second)
        m_NamesReadBytes += bytes;
}

void EffectManager::UpdateEffectFiles()
{
    std::vector<EffectFile*> changed;
    for (const auto& file : m_Files) {
        if (!file->IsOnDisk())
            continue;
        if (file->RefreshModificationTime()) {
            changed.push_back(file.get());
            LogMessage(&g_Log, "Update effect file: %s\n", file->GetFileName().c_str());
        }
    }
    if (!changed.empty()) {
        m_Compiled.clear();
        m_CompiledBytes = 0;
        m_NamesRead.clear();
        m_NamesReadBytes = 0;
    }
    for (EffectFile* file : changed) {
        file->ReadHeader();
        ForgetChoices();
        NotifyObservers(file->GetEffect());
    }
}

std::shared_ptr<Effect> EffectManager::LoadEffectFile(const char* fileName)
{
    auto effect = std::make_shared<Effect>();
    Storage::IStorageFile* file = m_Storage ? m_Storage->Open(fileName ? fileName : "") : nullptr;
    if (!file)
        return effect;
    const int size
        = Storage::FitsLimit(file, fileName, Storage::kMaxTextFileBytes, "effect") ? std::max(file->GetSize(), 0) : 0;
    std::vector<char> buffer(size_t(size) + 1, 0);
    if (size > 0)
        if (const void* data = file->GetData(size))
            std::copy_n(static_cast<const char*>(data), size, buffer.data());
    effect->GetMetaText().SetLuaHost(m_Lua.get());
    effect->SetFileName(fileName);
    bool parsed = true;
    if (!effect->LoadMetaEffect(buffer.data(), buffer.size())) {
        EffectFileParser parser;
        parsed = parser.ReadText(buffer.data(), buffer.size(), effect.get());
        if (!parser.GetMessages().empty()) {
            LogMessage(&g_Log, "Messages on load effect file %s:\n", fileName);
            for (const std::string& message : parser.GetMessages())
                LogMessage(&g_Log, "%s\n", message.c_str());
        }
    }
    m_Storage->Close(file);
    return parsed ? effect : nullptr;
}

bool EffectManager::TakeShaderBuild(const std::string& fileName)
{
    if (m_ShadersBuilt < MaxShaders && m_ShaderBuildSeconds < g_MaxShaderBuildSeconds) {
        ++m_ShadersBuilt;
        return true;
    }
    const char* name = fileName.empty() ? "an effect without a file" : fileName.c_str();
    if (std::exchange(m_ShadersSaid, true))
        return false;
    if (m_ShadersBuilt >= MaxShaders)
        LogMessage(&g_Log,
            "ERROR: the effects have built %zu shaders in all: the shaders of %s and of every later effect are left "
            "out\n",
            MaxShaders, name);
    else
        LogMessage(&g_Log,
            "ERROR: the effects' shader builds have taken %.1f s in all, the most they may take being %.0f s: the "
            "shaders of %s and of every later effect are left out\n",
            m_ShaderBuildSeconds, g_MaxShaderBuildSeconds, name);
    return false;
}

void EffectManager::SetShaderBuildSecondsForTesting(double seconds)
{
    g_MaxShaderBuildSeconds = seconds > 0 ? seconds : MaxShaderBuildSeconds;
}

void EffectManager::SetMaterialSetName(const std::string& name)
{
    if (!m_MaterialSetName.empty())
        LogMessage(&g_Log,
            "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials won't be "
            "changed.\n");
    m_MaterialSetName = name;
    ForgetChoices();
}

namespace {

class CEffectManagerServices final : public CEffectServices {
public:
    void DestroyEffectManager() override { EffectManager::DestroyInstance(); }
};

} // namespace

CEffectServices* GetEffectManagerServices()
{
    static CEffectManagerServices services;
    return &services;
}
