// Meta text: a text with Lua blocks between "<lua>" and "</lua>". Each block
// runs in the Lua state of a LuaHost and is replaced by what it printed. The
// blocks read the static variables of the caller through the global table
// "Variable" and load script libraries from storage with require.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
namespace Storage {
class IStorage;
}

// Static variables: name to the int that supplies the value (null reads 0).
using StaticVariableMap = std::map<std::string, int*>;
using LuaFunction = int (*)(lua_State*);

struct LuaFunctionEntry {
    LuaFunction function;
    std::string name;
};

// A Lua state with the program's libraries, a variable table and registered
// C functions; Reset replaces the state by a fresh one with the same set-up.
class LuaHost {
public:
    LuaHost();
    ~LuaHost();
    LuaHost(const LuaHost&) = delete;
    LuaHost& operator=(const LuaHost&) = delete;

    void OpenState();
    void SetVariableTableName(const std::string& name);
    void CreateVariableTable();
    void RegisterFunction(LuaFunction function, const std::string& name);
    void RegisterFunctions();
    void Reset();
    lua_State* GetState() const { return m_State; }
    // The instructions every text run through this host has run, over all
    // their updates; Reset keeps the count.
    long long GetInstructionsRun() const { return m_InstructionsRun; }
    void AddInstructionsRun(long long instructions) { m_InstructionsRun += instructions; }
    // Whether this is the first time the host's texts ran out of
    // MetaTextProgramInstructionLimit (it is said once).
    bool TakeFirstReportOfTheLimit() { return !std::exchange(m_LimitReported, true); }
    // Takes `bytes` of meta text results from what the host's effects may
    // compile together (MetaTextProgramCompileLimit); false when they do not
    // fit. `firstRefusal` tells whether this is the first refusal.
    bool TakeCompiledBytes(size_t bytes, bool& firstRefusal);
    size_t GetCompiledBytes() const { return m_CompiledBytes; }
    // Takes the nodes the XML reader makes of a result (elements,
    // attributes, texts) from what the host's effects may compile together
    // (MetaTextProgramCompileNodeLimit); false when they do not fit.
    // `firstRefusal` tells whether this is the first refusal.
    bool TakeCompiledNodes(size_t nodes, bool& firstRefusal);
    size_t GetCompiledNodes() const { return m_CompiledNodes; }
    // The bytes of results the host's texts have put together in all.
    size_t GetResultBytesBuilt() const { return m_ResultBytesBuilt; }
    void AddResultBytesBuilt(size_t bytes) { m_ResultBytesBuilt += bytes; }
    // Starts the counts anew, for a caller that runs unrelated texts through
    // one host (a fuzzing harness).
    void ForgetInstructionsRun()
    {
        m_InstructionsRun = 0;
        m_LimitReported = false;
        m_CompiledBytes = 0;
        m_CompiledNodes = 0;
        m_CompileLimitReported = false;
        m_CompileNodeLimitReported = false;
    }

private:
    lua_State* m_State = nullptr;
    long long m_InstructionsRun = 0;
    bool m_LimitReported = false;
    size_t m_CompiledBytes = 0;
    size_t m_CompiledNodes = 0;
    bool m_CompileLimitReported = false;
    bool m_CompileNodeLimitReported = false;
    size_t m_ResultBytesBuilt = 0;
    std::vector<LuaFunctionEntry> m_Functions;
    std::string m_VariableTableName;
};
using CLuaContext = LuaHost;

struct LuaBlock {
    std::string code;
    std::string output;
};

struct MetaTextPiece {
    bool isBlock;
    size_t index;
};

class CLuaMetaText {
public:
    CLuaMetaText();

    void SetText(const char* text, size_t length);
    void SetTags(const std::string& opening, const std::string& closing);
    void SetLuaHost(LuaHost* host) { m_Host = host; }
    LuaHost* GetLuaHost() const { return m_Host; }
    // What the log lines of an update call the text.
    void SetName(const std::string& name) { m_Name = name; }
    void Parse();
    // Whether the text holds Lua blocks (also more than MetaTextBlockLimit).
    bool HasBlocks() const { return !m_Pieces->blocks.empty() || m_Pieces->tooManyBlocks; }
    // Runs the blocks with the given static variables; returns the names the
    // blocks read that the map does not hold. The result is put together
    // when it is first asked for: a material runs its text again for every
    // name it reads, and a text may come to megabytes. A text that would
    // come to more than MetaTextOutputLimit bytes, or that runs out of
    // memory, is logged and gives an empty result. The blocks run
    // within MetaTextUpdateInstructionLimit, within what is left of
    // `budget` when given (which the instructions run are taken from), and
    // within what the text and its copies have left of
    // MetaTextTotalInstructionLimit and of what its host's texts together
    // have left of MetaTextProgramInstructionLimit; blocks past these are
    // left out.
    std::set<std::string> Update(const StaticVariableMap& variables, long long* budget = nullptr);
    bool IsUpdated() const { return m_Updated; }
    // Whether the last update ran every block to its end, within its
    // budgets and limits: what such a run read and printed follows from the
    // text, the files it requires and the variables' values alone.
    bool RanWhole() const { return m_RanWhole; }
    const std::string& GetText() const { return m_Pieces->source; }
    // The instructions the text and its copies have run over their updates.
    long long GetInstructionsRun() const { return m_Spent->instructions; }
    // True the first time for the text and its copies: that a material
    // found it reading more names than it binds is said once.
    bool TakeFirstReportOfManyNames() { return !std::exchange(m_Spent->manyNamesReported, true); }
    const std::string& GetResult();
    // What the result comes to, without putting it together.
    size_t GetResultSize() const { return m_ResultSize; }
    void ClearResult();
    // Frees the result once it is compiled; the text stays updated.
    void DropResult();

    const std::vector<std::string>& GetPlainPieces() const { return m_Pieces->plain; }
    const std::vector<LuaBlock>& GetBlocks() const { return m_Pieces->blocks; }
    const std::vector<MetaTextPiece>& GetPieceOrder() const { return m_Pieces->order; }

private:
    bool m_Updated = false;
    bool m_RanWhole = false;
    LuaHost* m_Host = nullptr;
    std::string m_Name;
    std::string m_OpeningTag;
    std::string m_ClosingTag;
    std::string m_Result;
    // What the blocks of the last update printed, until the result is put
    // together from them and the plain pieces.
    std::vector<std::string> m_Outputs;
    size_t m_ResultSize = 0;
    bool m_ResultBuilt = true;
    // The text and what it is split into (the blocks' code; their output is
    // an update's own), shared by the text's copies: every material of an
    // effect holds one, and the text may be megabytes.
    struct Pieces {
        std::string source;
        bool split = false;
        std::string openingTag; // the tags it was split by
        std::string closingTag;
        // More blocks than MetaTextBlockLimit: split no further, and run none.
        bool tooManyBlocks = false;
        std::vector<std::string> plain;
        std::vector<LuaBlock> blocks;
        std::vector<MetaTextPiece> order;
    };
    std::shared_ptr<const Pieces> m_Pieces = std::make_shared<const Pieces>();
    // The instructions the text and its copies (the materials' own effects
    // and the compiled variants) have run together; a new text starts anew.
    struct Spent {
        long long instructions = 0;
        bool reported = false;
        bool tooManyBlocksReported = false;
        bool manyNamesReported = false;
    };
    std::shared_ptr<Spent> m_Spent = std::make_shared<Spent>();
};

// The state that the Lua functions of meta text share.
void SetRequireStorage(Storage::IStorage* storage);
void AddRequirePattern(const std::string& pattern);
// Forgets the patterns, for the next manager to add its own.
void ClearRequirePatterns();
void SetLuaVariables(const StaticVariableMap* variables);
const std::set<std::string>& GetAccessedVariables();
// The name that PrintToLog writes in front of its lines.
void SetLuaTextName(const std::string& name);
std::string SubstitutePattern(const std::string& pattern, const std::string& name);
std::string ConvertLineBreaks(const std::string& text);

// The C functions of the effect manager's Lua state.
int LuaVariableIndex(lua_State* state);
int LuaPrintToLog(lua_State* state);
int LuaRequire(lua_State* state);
int LuaPrint(lua_State* state);

// Instructions a block, or a file it requires, may run before it is stopped.
// Work inside the libraries counts at 100 ns of processor time an
// instruction, so a block holds the program for 0.2 s at most (as one resume
// of a unit's script does); the shipped texts run a few thousand.
constexpr int MetaTextInstructionLimit = 2000000;
// Instructions all blocks of one update may run together: a text of
// thousands of blocks that each run to their limit stops after a few.
constexpr long long MetaTextUpdateInstructionLimit = 3LL * MetaTextInstructionLimit;
// Instructions one meta text and its copies may run over all their updates:
// every material of an effect runs its text, up to 32 times to settle the
// variables it reads, so a text of costly blocks would otherwise take
// minutes for each material. The shipped texts use a few thousand an
// update.
constexpr long long MetaTextTotalInstructionLimit = 4 * MetaTextUpdateInstructionLimit;
// Instructions all meta texts run through one host (the effect manager's)
// may run together: each different effect file has its own total, and a
// show can load thousands of files.
constexpr long long MetaTextProgramInstructionLimit = 2 * MetaTextTotalInstructionLimit;
// The most Lua blocks one meta text may hold: every block is a piece of its
// own, a hundred bytes and more for as few as eleven of text. The shipped
// texts hold one.
constexpr size_t MetaTextBlockLimit = 4096;
// The most one meta text may come to, printed blocks and plain text together;
// the largest real effect is a few tens of kilobytes.
constexpr size_t MetaTextOutputLimit = size_t(4) << 20;
// The most the results of all meta texts run through one host may come to
// over all the compiles they take: each distinct set of values an effect is
// run with is compiled on its own, and a pack can give each of thousands of
// materials values of their own. The shipped effects compile a few
// kilobytes for each set.
constexpr size_t MetaTextProgramCompileLimit = size_t(64) << 20;
// The most nodes the XML reader may make of those results together. Its
// work goes by nodes, not bytes: a result of empty elements holds one in
// every four bytes, and a meta effect of a few hundred bytes whose 64
// variants each printed 1 MB of them held the start for 27 s of processor
// time. Results of 16 bytes a node or more (the shipped ones come to some
// twenty, a few hundred nodes for each set of values) reach the byte total
// first.
constexpr size_t MetaTextProgramCompileNodeLimit = MetaTextProgramCompileLimit / 16;
// The most one update of a meta text may write to the program log, through
// PrintToLog and the reports of its failing blocks together.
constexpr size_t MetaTextLogLimit = size_t(64) << 10;
