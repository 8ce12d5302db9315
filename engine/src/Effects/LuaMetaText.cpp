#include <Engine/LuaMetaText.h>

#include <Engine/Log.h>
#include <Engine/LuaLibraries.h>
#include <Engine/Storage.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

// What the Lua functions of meta text share; one update runs at a time.
struct SharedState {
    std::string printBuffer;
    // What print may still add to the buffer; past it, or when memory runs
    // out, the text has overflowed and every later print fails.
    size_t printRoom = 0;
    bool overflowed = false;
    // What the update may still write to the program log; once it runs out
    // the log says so and the update's later lines are left out.
    size_t logRoom = MetaTextLogLimit;
    bool logOverflowed = false;
    const std::string* updateName = nullptr;
    int blockNumber = 0;
    std::string textName;
    // Unknown names a text asked for: the first of them, enough to tell
    // that there were any (a text may ask for millions).
    std::set<std::string> accessedVariables;
    const StaticVariableMap* variables = nullptr;
    Storage::IStorage* requireStorage = nullptr;
    std::vector<std::string> patterns;
};

SharedState& Shared()
{
    static SharedState state;
    return state;
}

int IncorrectArgument(lua_State* L)
{
    lua_pushstring(L, "incorrect argument");
    return lua_error(L);
}

// The text of the value on top of the stack; a value without one is empty.
// A number is written here rather than converted in place: its text would be
// made in the state's memory, outside any protected call, and a block that
// left the state full ended the program there.
std::string TopText(lua_State* L)
{
    if (lua_type(L, -1) == LUA_TNUMBER) {
        char number[32];
        std::snprintf(number, sizeof(number), "%.14g", lua_tonumber(L, -1));
        return number;
    }
    if (lua_type(L, -1) != LUA_TSTRING)
        return std::string();
    size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    return text ? std::string(text, size) : std::string();
}

// The name as one literal, whole storage name (the storage matches its
// enumeration pattern as a regular expression).
std::string EscapeExpression(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Whether the state required the path before; remembers it otherwise. The
// paths are kept in the state's registry, so that they count against its
// memory limit and go with the state.
bool RequiredBefore(lua_State* L, const std::string& path)
{
    static const char key[] = "required files";
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_pushlstring(L, path.data(), path.size());
    lua_rawget(L, -2);
    const bool before = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!before) {
        lua_pushlstring(L, path.data(), path.size());
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return before;
}

// Takes `bytes` from what the running update may still log; false when they
// do not fit, and the first time that happens the log says why it goes quiet.
bool TakeLogRoom(size_t bytes)
{
    SharedState& shared = Shared();
    if (shared.logOverflowed)
        return false;
    if (bytes <= shared.logRoom) {
        shared.logRoom -= bytes;
        return true;
    }
    shared.logOverflowed = true;
    const std::string& name = shared.updateName && !shared.updateName->empty() ? *shared.updateName : shared.textName;
    LogMessage(&g_Log, "Error: the meta effect %s logs more than %zu bytes: its further lines are left out\n",
        name.empty() ? "without a name" : name.c_str(), MetaTextLogLimit);
    return false;
}

} // namespace

// ---- shared state ----

void SetRequireStorage(Storage::IStorage* storage)
{
    Shared().requireStorage = storage;
}
void AddRequirePattern(const std::string& pattern)
{
    Shared().patterns.push_back(pattern);
}
void ClearRequirePatterns()
{
    Shared().patterns.clear();
}
void SetLuaVariables(const StaticVariableMap* variables)
{
    Shared().variables = variables;
}
const std::set<std::string>& GetAccessedVariables()
{
    return Shared().accessedVariables;
}
void SetLuaTextName(const std::string& name)
{
    Shared().textName = name;
}

std::string SubstitutePattern(const std::string& pattern, const std::string& name)
{
    std::string result;
    for (char c : pattern) {
        if (c == '?')
            result += name;
        else
            result += c;
    }
    return result;
}

std::string ConvertLineBreaks(const std::string& text)
{
    // Copied a run at a time: a block may print megabytes.
    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
        if (nl > 0 && text[nl - 1] == '\r')
            continue;
        result.append(text, start, nl - start);
        result += '\r';
        start = nl;
    }
    result.append(text, start, std::string::npos);
    return result;
}

// ---- Lua functions ----

int LuaVariableIndex(lua_State* L)
{
    size_t size = 0;
    const char* key = lua_tolstring(L, 2, &size);
    if (!key) {
        lua_pushvalue(L, 2);
        return 1;
    }
    const std::string name(key, size);
    SharedState& shared = Shared();
    if (shared.variables) {
        auto it = shared.variables->find(name);
        if (it != shared.variables->end()) {
            lua_pushnumber(L, it->second ? lua_Number(*it->second) : 0);
            return 1;
        }
    }
    if (shared.accessedVariables.size() < 256)
        shared.accessedVariables.insert(name.substr(0, 256));
    lua_pushnumber(L, 0);
    return 1;
}

int LuaPrintToLog(lua_State* L)
{
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        if (!lua_isstring(L, i))
            return IncorrectArgument(L);
        // Past the room nothing more is logged, so the text is not weighed
        // either: weighing up to 15,000 characters at every call of a loop
        // took a block's budget on a busy machine.
        if (Shared().logOverflowed)
            return 0;
        size_t size = 0;
        const char* text = lua_tolstring(L, i, &size);
        // What the two messages come to, each cut and stamped as LogMessage
        // does it.
        const std::string& textName = Shared().textName;
        const size_t logged = LoggedTextBytes(textName.c_str(), textName.size()) + 16 + LoggedTextBytes(text, size) + 4;
        if (!TakeLogRoom(logged))
            return 0;
        LogMessage(&g_Log, "%s(%i) ", Shared().textName.c_str(), Shared().blockNumber);
        LogMessage(&g_Log, "- %s \n", text ? text : "");
    }
    return 0;
}

int LuaPrint(lua_State* L)
{
    SharedState& shared = Shared();
    const int count = lua_gettop(L);
    for (int i = 1; i <= count && !shared.overflowed; ++i) {
        if (!lua_isstring(L, i))
            return IncorrectArgument(L);
        size_t size = 0;
        const char* text = lua_tolstring(L, i, &size);
        if (size > shared.printRoom - std::min(shared.printRoom, shared.printBuffer.size())) {
            shared.overflowed = true;
            break;
        }
        try {
            shared.printBuffer.append(text, size);
        } catch (const std::bad_alloc&) {
            shared.overflowed = true;
        }
    }
    if (!shared.overflowed)
        return 0;
    // Raised outside the handler: the error leaves by a long jump.
    lua_pushstring(L, "the meta text prints more than it may");
    return lua_error(L);
}

int LuaRequire(lua_State* L)
{
    const int count = lua_gettop(L);
    SharedState& shared = Shared();
    for (int i = 1; i <= count; ++i) {
        if (!lua_isstring(L, i))
            return IncorrectArgument(L);
        size_t size = 0;
        const char* argument = lua_tolstring(L, i, &size);
        const std::string name(argument, size);
        for (const std::string& pattern : std::vector<std::string>(shared.patterns)) {
            const std::string path = SubstitutePattern(pattern, name);
            // The storage matches the name as a regular expression, whose
            // compiler and matcher recurse once per character.
            if (path.size() > MAX_PATH) {
                if (TakeLogRoom(80))
                    LogMessage(&g_Log, "Error: require of a name of %zu characters finds no file\n", path.size());
                continue;
            }
            if (RequiredBefore(L, path) || !shared.requireStorage)
                continue;
            // Listing the storage is work of its own.
            ChargeLuaWork(L, 1000);
            std::vector<std::string> files;
            shared.requireStorage->Enumerate(EscapeExpression(path).c_str(), &files);
            for (const std::string& file : files) {
                // The storage matches names whatever their case: a file runs
                // once, however many spellings of its name reach it.
                if (RequiredBefore(L, std::string(1, '\0') + file))
                    continue;
                Storage::IStorageFile* opened = shared.requireStorage->Open(file.c_str());
                if (!opened)
                    continue;
                const int fileSize = Storage::FitsLimit(opened, file.c_str(), Storage::kMaxTextFileBytes, "script")
                    ? opened->GetSize()
                    : 0;
                std::string text;
                if (fileSize > 0) {
                    const void* data = opened->GetData(fileSize);
                    if (data)
                        text.assign(static_cast<const char*>(data), size_t(fileSize));
                }
                // Closed before anything may raise the limit's error, and
                // the text let go once loaded: a required file that requires
                // another nests, and each level held its file twice outside
                // the state's memory (five levels of 4 MiB files: 40 MiB).
                shared.requireStorage->Close(opened);
                ChargeLuaWork(L, text.size() / 16);
                const int top = lua_gettop(L);
                const bool loaded = LoadLuaText(L, text.c_str(), text.size(), text.c_str()) == 0;
                std::string().swap(text);
                // A required file that requires another nests on the C
                // stack, as any callback does.
                if ((!loaded || CallLuaLimited(L, 0, LUA_MULTRET, MetaTextInstructionLimit) != 0)
                    && TakeLogRoom(LoggedTextBytes(file.c_str(), file.size()) + 64)) {
                    LogMessage(&g_Log, "Error LoadLuaLibraries in file '%s' = %i \n", file.c_str(), 1);
                }
                lua_settop(L, top);
            }
        }
    }
    return 0;
}

// ---- LuaHost ----

LuaHost::LuaHost()
{
    OpenState();
}

LuaHost::~LuaHost()
{
    if (m_State)
        lua_close(m_State);
}

namespace {

// Takes `amount` of a total bounded by `limit`, `used` so far; past it,
// `firstRefusal` tells whether this is the first refusal (`reported`).
bool TakeOfTotal(size_t amount, size_t limit, size_t& used, bool& reported, bool& firstRefusal)
{
    firstRefusal = false;
    if (amount <= limit - used) {
        used += amount;
        return true;
    }
    firstRefusal = !std::exchange(reported, true);
    return false;
}

} // namespace

bool LuaHost::TakeCompiledBytes(size_t bytes, bool& firstRefusal)
{
    return TakeOfTotal(bytes, MetaTextProgramCompileLimit, m_CompiledBytes, m_CompileLimitReported, firstRefusal);
}

bool LuaHost::TakeCompiledNodes(size_t nodes, bool& firstRefusal)
{
    return TakeOfTotal(
        nodes, MetaTextProgramCompileNodeLimit, m_CompiledNodes, m_CompileNodeLimitReported, firstRefusal);
}

void LuaHost::OpenState()
{
    m_State = NewLuaState(LuaStateKind::Effects);
    if (m_State)
        OpenLuaLibraries(m_State, LuaStateKind::Effects);
}

void LuaHost::SetVariableTableName(const std::string& name)
{
    m_VariableTableName = name;
    CreateVariableTable();
}

void LuaHost::CreateVariableTable()
{
    if (m_VariableTableName.empty() || !m_State)
        return;
    lua_State* L = m_State;
    lua_createtable(L, 0, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, m_VariableTableName.c_str());
    lua_pushcclosure(L, LuaVariableIndex, 0);
    lua_setfield(L, LUA_GLOBALSINDEX, "__variable_index");
    lua_getfield(L, LUA_GLOBALSINDEX, m_VariableTableName.c_str());
    lua_createtable(L, 0, 1);
    lua_getfield(L, LUA_GLOBALSINDEX, "__variable_index");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
}

void LuaHost::RegisterFunction(LuaFunction function, const std::string& name)
{
    m_Functions.push_back({ function, name });
    if (!m_State)
        return;
    lua_pushcclosure(m_State, function, 0);
    lua_setfield(m_State, LUA_GLOBALSINDEX, name.c_str());
}

void LuaHost::RegisterFunctions()
{
    if (!m_State)
        return;
    for (const LuaFunctionEntry& entry : m_Functions) {
        lua_pushcclosure(m_State, entry.function, 0);
        lua_setfield(m_State, LUA_GLOBALSINDEX, entry.name.c_str());
    }
}

void LuaHost::Reset()
{
    if (m_State)
        lua_close(m_State);
    OpenState();
    CreateVariableTable();
    RegisterFunctions();
}

// ---- CLuaMetaText ----

CLuaMetaText::CLuaMetaText()
    : m_OpeningTag("<lua>")
    , m_ClosingTag("</lua>")
{
}

void CLuaMetaText::SetText(const char* text, size_t length)
{
    auto pieces = std::make_shared<Pieces>();
    if (text && length)
        pieces->source.assign(text, length);
    m_Pieces = std::move(pieces);
    m_Updated = false;
    m_Spent = std::make_shared<Spent>();
}

void CLuaMetaText::SetTags(const std::string& opening, const std::string& closing)
{
    m_OpeningTag = opening;
    m_ClosingTag = closing;
    m_Updated = false;
}

void CLuaMetaText::ClearResult()
{
    DropResult();
    m_Updated = false;
}

void CLuaMetaText::DropResult()
{
    std::string().swap(m_Result);
    std::vector<std::string>().swap(m_Outputs);
    m_ResultSize = 0;
    m_ResultBuilt = true;
}

const std::string& CLuaMetaText::GetResult()
{
    if (m_ResultBuilt)
        return m_Result;
    m_ResultBuilt = true;
    const Pieces& pieces = *m_Pieces;
    try {
        m_Result.reserve(m_ResultSize);
        for (const MetaTextPiece& piece : pieces.order)
            m_Result += piece.isBlock ? m_Outputs[piece.index] : pieces.plain[piece.index];
    } catch (const std::bad_alloc&) {
        LogMessage(&g_Log, "Error: the meta effect %s comes to more than the memory left: it is not compiled\n",
            m_Name.empty() ? "without a name" : m_Name.c_str());
        std::string().swap(m_Result);
    }
    std::vector<std::string>().swap(m_Outputs);
    if (m_Host)
        m_Host->AddResultBytesBuilt(m_Result.size());
    return m_Result;
}

void CLuaMetaText::Parse()
{
    // A copy of a text split by the same tags shares its pieces.
    if (m_Pieces->split && m_Pieces->openingTag == m_OpeningTag && m_Pieces->closingTag == m_ClosingTag)
        return;
    auto pieces = std::make_shared<Pieces>();
    const std::string& source = pieces->source = m_Pieces->source;
    pieces->split = true;
    pieces->openingTag = m_OpeningTag;
    pieces->closingTag = m_ClosingTag;
    size_t position = 0;
    if (!m_OpeningTag.empty() && !m_ClosingTag.empty()) {
        // Successive shortest matches of opening tag, any text, closing tag.
        for (;;) {
            const size_t open = source.find(m_OpeningTag, position);
            if (open == std::string::npos)
                break;
            const size_t codeStart = open + m_OpeningTag.size();
            const size_t close = source.find(m_ClosingTag, codeStart);
            if (close == std::string::npos)
                break;
            if (pieces->blocks.size() == MetaTextBlockLimit) {
                pieces->tooManyBlocks = true;
                std::vector<std::string>().swap(pieces->plain);
                std::vector<LuaBlock>().swap(pieces->blocks);
                std::vector<MetaTextPiece>().swap(pieces->order);
                position = source.size();
                break;
            }
            if (open > position) {
                pieces->order.push_back({ false, pieces->plain.size() });
                pieces->plain.push_back(source.substr(position, open - position));
            }
            pieces->order.push_back({ true, pieces->blocks.size() });
            pieces->blocks.push_back({ source.substr(codeStart, close - codeStart), std::string() });
            position = close + m_ClosingTag.size();
        }
    }
    if (position < source.size()) {
        pieces->order.push_back({ false, pieces->plain.size() });
        pieces->plain.push_back(source.substr(position));
    }
    m_Pieces = std::move(pieces);
}

std::set<std::string> CLuaMetaText::Update(const StaticVariableMap& variables, long long* budget)
{
    SharedState& shared = Shared();
    const Pieces& pieces = *m_Pieces;
    m_RanWhole = false;
    if (pieces.tooManyBlocks) {
        if (!std::exchange(m_Spent->tooManyBlocksReported, true))
            LogMessage(&g_Log, "Error: the meta effect %s holds more than %zu Lua blocks: it is not compiled\n",
                m_Name.empty() ? "without a name" : m_Name.c_str(), MetaTextBlockLimit);
        DropResult();
        m_Updated = true;
        return {};
    }
    SetLuaVariables(&variables);
    shared.accessedVariables.clear();
    shared.overflowed = false;
    shared.logRoom = MetaTextLogLimit;
    shared.logOverflowed = false;
    shared.updateName = &m_Name;

    size_t produced = 0;
    for (const std::string& plain : pieces.plain)
        produced += plain.size();
    const char* name = m_Name.empty() ? "without a name" : m_Name.c_str();
    const long long textLeft = MetaTextTotalInstructionLimit - m_Spent->instructions;
    // What the host's texts together have left: every effect file has a
    // total of its own.
    const long long hostLeft
        = m_Host ? MetaTextProgramInstructionLimit - m_Host->GetInstructionsRun() : MetaTextProgramInstructionLimit;
    const long long totalLeft = std::min(textLeft, hostLeft);
    const long long startBudget
        = std::min({ MetaTextUpdateInstructionLimit, budget ? *budget : MetaTextUpdateInstructionLimit, totalLeft });
    // Whether a total, the text's or all texts', rather than this update's
    // share, ends it.
    const bool totalBinds = totalLeft < MetaTextUpdateInstructionLimit && (!budget || totalLeft <= *budget);
    const bool hostBinds = totalBinds && hostLeft < textLeft;
    long long updateBudget = startBudget;
    // The blocks run in a fresh state, whose opening takes as long as about
    // a thousand instructions: charged as such, and not done once nothing is
    // left to run them (a text that reads a new name on every run is run
    // again and again for every material).
    constexpr long long kFreshStateInstructions = 1000;
    if (!pieces.blocks.empty() && m_Host && updateBudget > 0) {
        m_Host->Reset();
        updateBudget -= kFreshStateInstructions;
    }
    lua_State* L = m_Host ? m_Host->GetState() : nullptr;
    std::vector<std::string> outputs(pieces.blocks.size());
    bool ranWhole = pieces.blocks.empty() || L;
    for (size_t i = 0; i < pieces.blocks.size() && !shared.overflowed; ++i) {
        const LuaBlock& block = pieces.blocks[i];
        shared.printBuffer.clear();
        shared.printRoom = MetaTextOutputLimit - std::min(produced, MetaTextOutputLimit);
        shared.blockNumber = int(i);
        if (L && updateBudget <= 0) {
            if (hostBinds) {
                // Every text of the host has spent what they may run together.
                if (m_Host->TakeFirstReportOfTheLimit() && TakeLogRoom(200))
                    LogMessage(&g_Log,
                        "Error: the meta effects have run more than %lld instructions together: the blocks of %s "
                        "from block %zu on, and those of every later meta effect, are left out\n",
                        MetaTextProgramInstructionLimit, name, i);
            } else if (totalBinds) {
                // The text has spent what it may run over all its updates.
                if (!m_Spent->reported && TakeLogRoom(200))
                    LogMessage(&g_Log,
                        "Error: the meta effect %s has run more than %lld instructions over its updates: its blocks "
                        "from block %zu on are left out of this and every later update\n",
                        name, MetaTextTotalInstructionLimit, i);
                m_Spent->reported = true;
            } else if (TakeLogRoom(160)) {
                LogMessage(&g_Log,
                    "Error: the meta effect %s runs more than %lld instructions in one update: its blocks from "
                    "block %zu on are left out\n",
                    name, startBudget, i);
            }
            L = nullptr;
            ranWhole = false;
        }
        if (L) {
            const int blockBudget = int(std::min<long long>(MetaTextInstructionLimit, updateBudget));
            LimitLuaInstructions(L, blockBudget);
            const int top = lua_gettop(L);
            if (LoadLuaText(L, block.code.c_str(), block.code.size(), block.code.c_str()) != 0
                || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
                ranWhole = false;
                const std::string message = TopText(L);
                // Said with the text's name: the chunk's own name is its
                // first line of code.
                if (TakeLogRoom(LoggedTextBytes(message.c_str(), message.size()) + 160
                        + LoggedTextBytes(name, std::strlen(name)))) {
                    // The code as far as the room left holds it.
                    const size_t shown = std::min(block.code.size(), shared.logRoom);
                    shared.logRoom -= shown;
                    LogMessage(&g_Log, "Error CLuaMetaText::Update in block %zu of the meta effect %s:\n", i, name);
                    g_Log.Write(CutLogText(block.code.c_str(), shown).c_str());
                    g_Log.Write("\n");
                    LogMessage(&g_Log, "Error message: %s\n", message.c_str());
                }
            }
            lua_settop(L, top);
            // Removing the limit charges the block's last steps.
            LimitLuaInstructions(L, 0);
            updateBudget -= blockBudget - std::max<long long>(0, LuaInstructionsLeft(L));
        }
        // A text past its limit gives nothing: its blocks' output is not
        // worth a copy.
        if (!shared.overflowed) {
            try {
                outputs[i] = ConvertLineBreaks(shared.printBuffer);
                produced += outputs[i].size();
            } catch (const std::bad_alloc&) {
                shared.overflowed = true;
            }
        }
        shared.overflowed = shared.overflowed || produced > MetaTextOutputLimit;
    }
    const long long used = startBudget - std::min(startBudget, updateBudget);
    m_Spent->instructions += used;
    if (m_Host)
        m_Host->AddInstructionsRun(used);
    if (budget)
        *budget -= used;
    SetLuaVariables(nullptr);
    std::string().swap(shared.printBuffer);
    shared.updateName = nullptr;

    DropResult();
    if (shared.overflowed) {
        LogMessage(&g_Log, "Error: the meta effect %s comes to more than %zu bytes: it is not compiled\n",
            m_Name.empty() ? "without a name" : m_Name.c_str(), MetaTextOutputLimit);
    } else {
        m_Outputs = std::move(outputs);
        m_ResultSize = produced;
        m_ResultBuilt = false;
    }
    m_RanWhole = ranWhole && !shared.overflowed;
    m_Updated = true;
    return shared.accessedVariables;
}
