// Lua meta text: splitting, running the blocks, the functions the blocks may
// call, and what the blocks cannot reach.
#include "EffectTestSupport.h"

#include "../support/HeapInUse.h"

#include <Engine/LuaLibraries.h>
#include <Engine/LuaMetaText.h>
#include <Engine/Storage.h>
#include <chrono>
#include <filesystem>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace {

struct SplitCase {
    const char* name;
    const char* text;
    std::vector<std::string> plain;
    std::vector<std::string> blocks;
    const char* order; // p for a plain piece, b for a block
};

const SplitCase kSplitCases[] = {
    { "NoTags", "plain text", { "plain text" }, {}, "p" },
    { "Empty", "", {}, {}, "" },
    { "Example", "A<lua>print('x')</lua>B<lua>print(Variable.N)</lua>C", { "A", "B", "C" },
        { "print('x')", "print(Variable.N)" }, "pbpbp" },
    { "Adjacent", "<lua>a</lua><lua>b</lua>", {}, { "a", "b" }, "bb" },
    { "OpenOnly", "x<lua>y", { "x<lua>y" }, {}, "p" },
    { "CloseOnly", "x</lua>y", { "x</lua>y" }, {}, "p" },
    { "Nested", "<lua>a<lua>b</lua>c</lua>", { "c</lua>" }, { "a<lua>b" }, "bp" },
    { "Capitals", "<LUA>a</LUA>", { "<LUA>a</LUA>" }, {}, "p" },
    { "Multiline", "<x>\n<lua>\nprint(1)\n</lua>\n</x>", { "<x>\n", "\n</x>" }, { "\nprint(1)\n" }, "pbp" },
};

class MetaTextSplitTest : public ::testing::TestWithParam<SplitCase> { };

TEST_P(MetaTextSplitTest, SplitsIntoPiecesAndBlocks)
{
    const SplitCase& c = GetParam();
    CLuaMetaText text;
    text.SetText(c.text, std::strlen(c.text));
    text.Parse();
    EXPECT_EQ(text.GetPlainPieces(), c.plain);
    std::vector<std::string> blocks;
    for (const LuaBlock& block : text.GetBlocks())
        blocks.push_back(block.code);
    EXPECT_EQ(blocks, c.blocks);
    std::string order;
    for (const MetaTextPiece& piece : text.GetPieceOrder())
        order += piece.isBlock ? 'b' : 'p';
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(text.HasBlocks(), !c.blocks.empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, MetaTextSplitTest, ::testing::ValuesIn(kSplitCases),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// A host set up as the effect manager sets up its own, with a private
// storage folder for require.
class MetaTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = MakeTempFolder();
        storage.SetRoot(folder.string() + "/");
        SetRequireStorage(&storage);
        AddRequirePattern("?.lua");
        AddRequirePattern("?");
        host.SetVariableTableName("Variable");
        host.RegisterFunction(LuaPrintToLog, "PrintToLog");
        host.RegisterFunction(LuaRequire, "require");
        host.RegisterFunction(LuaPrint, "print");
    }
    void TearDown() override
    {
        SetRequireStorage(nullptr);
        ClearRequirePatterns();
    }

    // Occupy() takes all but a few bytes of the state's memory, as a block
    // that filled it to the brim would.
    void RegisterOccupy()
    {
        host.RegisterFunction(
            [](lua_State* L) {
                lua_gc(L, LUA_GCCOLLECT, 0);
                const size_t used = size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(L, LUA_GCCOUNTB, 0));
                const size_t limit = LuaStateMemoryLimit(LuaStateKind::Effects);
                LuaStateHeldBytes(L)->bytes = used + 8 < limit ? limit - used - 8 : 0;
                return 0;
            },
            "Occupy");
    }

    // The result of running the text with the variables.
    std::string Run(
        const std::string& source, const StaticVariableMap& variables = {}, std::set<std::string>* accessed = nullptr)
    {
        text.SetLuaHost(&host);
        text.SetText(source.c_str(), source.size());
        text.Parse();
        const std::set<std::string> read = text.Update(variables);
        if (accessed)
            *accessed = read;
        return text.GetResult();
    }

    std::filesystem::path folder;
    CDiskStorage storage;
    LuaHost host;
    CLuaMetaText text;
};

TEST_F(MetaTextTest, BlocksAreReplacedByWhatTheyPrint)
{
    int n = 2;
    std::set<std::string> accessed;
    EXPECT_EQ(Run("A<lua>print('x')</lua>B<lua>print(Variable.N)</lua>C", { { "N", &n } }, &accessed), "AxB2C");
    EXPECT_TRUE(accessed.empty());
    EXPECT_TRUE(text.IsUpdated());
    EXPECT_EQ(Run("A<lua>print('x')</lua>B<lua>print(Variable.N)</lua>C", {}, &accessed), "AxB0C");
    EXPECT_EQ(accessed, std::set<std::string> { "N" });
    int allBits = -1;
    EXPECT_EQ(Run("<lua>print(Variable.M, Variable[5], tostring(Variable[true]))</lua>",
                  { { "M", &allBits }, { "5", nullptr } }, &accessed),
        "-10true");
    EXPECT_TRUE(accessed.empty());
    EXPECT_EQ(Run("<lua>print('a', 1, 'b') print('c')</lua>"), "a1bc");
    EXPECT_EQ(Run("<lua>print('x\\ny\\r\\nz\\n')</lua>"), "x\r\ny\r\nz\r\n");
    EXPECT_EQ(Run("no blocks at all"), "no blocks at all");
}

TEST_F(MetaTextTest, EveryUpdateStartsFromAFreshState)
{
    EXPECT_EQ(Run("<lua>g = 5</lua><lua>print(g)</lua>"), "5");
    EXPECT_EQ(Run("<lua>print(tostring(g))</lua>"), "nil");
}

TEST_F(MetaTextTest, FailingBlocksAreLoggedAndTheOthersRun)
{
    LogCapture log;
    EXPECT_EQ(Run("<lua>print('a') error('boom')</lua>|<lua>this is not lua</lua>|<lua>print('c')</lua>"
                  "<lua>print({})</lua><lua>error({})</lua>"),
        "a||c");
    const std::string logged = WithoutTimestamps(log.Text());
    EXPECT_NE(logged.find("Error CLuaMetaText::Update in block 0 of the meta effect without a name:\nprint('a') "
                          "error('boom')\nError message: "),
        std::string::npos)
        << logged;
    EXPECT_NE(logged.find("boom\n"), std::string::npos);
    EXPECT_NE(logged.find("this is not lua\n"), std::string::npos);
    EXPECT_NE(logged.find("incorrect argument"), std::string::npos);
    // An error value without text is written as an empty text.
    EXPECT_NE(logged.find("error({})\nError message: \n"), std::string::npos) << logged;
}

TEST_F(MetaTextTest, PrintToLogWritesThroughAFormat)
{
    SetLuaTextName("Fx");
    LogCapture log;
    Run("<lua></lua><lua>PrintToLog('one %s %n', 2)</lua>");
    const std::string logged = WithoutTimestamps(log.Text());
    EXPECT_NE(logged.find("Fx(1) - one %s %n \nFx(1) - 2 \n"), std::string::npos) << logged;
}

TEST_F(MetaTextTest, RequireRunsStorageFilesOncePerUpdate)
{
    WriteText(folder / "Lib.lua", "count = (count or 0) + 1\nfunction Shout() print('lib') end\n");
    WriteText(folder / "Libxlua", "print('pattern file')\n");
    WriteText(folder / "Broken.lua", "this does not load\n");
    LogCapture log;
    EXPECT_EQ(Run("<lua>require('Lib') require('Lib') Shout() print(count)</lua>"), "lib1");
    EXPECT_EQ(Run("<lua>require('Lib') print(count)</lua>"), "1");
    // The required name is one literal file name: neither a pattern that
    // reaches other files nor an expression that throws.
    EXPECT_EQ(
        Run("<lua>require('Lib.lua') require('Lib') print(count, '|') require('[') require('Missing')</lua>"), "1|");
    EXPECT_EQ(Run("<lua>require('Broken') print('after')</lua>"), "after");
    EXPECT_TRUE(log.Contains("Error LoadLuaLibraries in file 'Broken.lua' = 1 \n")) << log.Text();
    // A name past any file name's length never reaches the storage's matcher.
    EXPECT_EQ(Run("<lua>require(string.rep('a', 100000)) print('long')</lua>"), "long");
    EXPECT_TRUE(log.Contains("Error: require of a name of 100004 characters finds no file")) << log.Text();
}

// What a block can reach: nothing of files, processes or the environment.
TEST_F(MetaTextTest, BlocksReachNoFilesProcessesOrEnvironment)
{
    const char* globals[] = { "io", "package", "debug", "dofile", "loadfile", "module", "jit", "ffi", "coroutine" };
    for (const char* name : globals)
        EXPECT_EQ(Run(std::string("<lua>print(type(") + name + "))</lua>"), "nil") << name;
    const char* osFunctions[] = { "execute", "exit", "getenv", "remove", "rename", "tmpname", "setlocale" };
    for (const char* name : osFunctions)
        EXPECT_EQ(Run(std::string("<lua>print(type(os.") + name + "))</lua>"), "nil") << name;
    for (const char* name : { "clock", "date", "difftime", "time" })
        EXPECT_EQ(Run(std::string("<lua>print(type(os.") + name + "))</lua>"), "function") << name;
    EXPECT_EQ(Run("<lua>print(string.format('%d', 3), math.floor(2.5), table.concat({1, 2}))</lua>"), "3212");
    // Precompiled chunks do not load, text does.
    EXPECT_EQ(Run("<lua>local f = load(string.dump(function() return 1 end)) print(type(f))</lua>"), "nil");
    EXPECT_EQ(Run("<lua>print(loadstring('return 7')())</lua>"), "7");
    EXPECT_EQ(Run("<lua>print(type(loadstring(string.dump(function() end))))</lua>"), "nil");
}

TEST_F(MetaTextTest, RunawayBlocksAreStopped)
{
    LogCapture log;
    EXPECT_EQ(Run("<lua>print('a') while true do end</lua><lua>print('b')</lua>"
                  "<lua>while true do pcall(function() while true do end end) end</lua><lua>print('c')</lua>"),
        "abc");
    EXPECT_TRUE(log.Contains("instruction limit")) << log.Text();
    WriteText(folder / "Loop.lua", "while true do end\n");
    EXPECT_EQ(Run("<lua>require('Loop') print('after')</lua><lua>print('next')</lua>"), "next");
}

// A block's error is read as it is: the text of a number was made in the
// state's memory after the block had ended, outside any protected call, so
// that a block that left its state full to the last bytes and raised a
// number ended the program without a word.
TEST_F(MetaTextTest, ErrorsOfAFullStateAreLogged)
{
    RegisterOccupy();
    // Numbers at level 0, where no position is added to them; the table is
    // made before the state fills.
    const struct {
        const char* error;
        const char* logged;
    } rows[] = { { "1/3, 0", "Error message: 0.33333333333333\n" }, { "-1e300, 0", "Error message: -1e+300\n" },
        { "2^53, 0", "Error message: 9.007199254741e+15\n" }, { "true", "Error message: \n" },
        { "T", "Error message: \n" } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        LogCapture log;
        EXPECT_EQ(Run(std::string("<lua>T = {} print('a')</lua><lua>Occupy() error(") + row.error
                      + ")</lua><lua>print('b')</lua>"),
            "a");
        EXPECT_TRUE(log.Contains(
            std::string("in block 1 of the meta effect without a name:\nOccupy() error(") + row.error + ")\n"))
            << log.Text();
        EXPECT_TRUE(log.Contains(row.logged)) << log.Text();
        // The state is still full: the next block cannot even be loaded.
        EXPECT_TRUE(log.Contains("in block 2 of the meta effect")) << log.Text();
    }
    EXPECT_EQ(Run("<lua>print('fresh')</lua>"), "fresh");
}

// A block is loaded after the blocks before it ran in the same state, and
// nothing its load makes in the state may be made outside a protected call:
// a block that left the state full to the last bytes, followed by one the
// loader refuses (its reason is a new text in the state), ended the program
// without a word. Every such block is logged as one the state has no memory
// for, and the next update goes on.
TEST_F(MetaTextTest, BlocksAfterAFullStateAreRefusedAndLogged)
{
    RegisterOccupy();
    std::string gotos;
    for (int i = 0; i < 4097; ++i)
        gotos += "goto e ";
    const struct {
        const char* name;
        std::string next; // the block loaded after the state is full
    } rows[] = {
        { "refused by the loader", gotos },
        { "plain", "print('c')" },
        { "a syntax error", "print(" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_EQ(Run("<lua>print('a')</lua><lua>Occupy()</lua><lua>" + row.next + "</lua>"), "a");
        EXPECT_TRUE(log.Contains("in block 2 of the meta effect without a name:\n")) << log.Text();
        EXPECT_TRUE(log.Contains("Error message: not enough memory\n")) << log.Text();
    }
    EXPECT_EQ(Run("<lua>print('fresh')</lua>"), "fresh");
}

// xpcall runs its handler where the error was raised, and the instruction
// limit's error is raised where the interpreter counts no further
// instruction: a handler of 10^9 steps held one update 7 s, one without end
// held it for good. The handler is not run for that error, which stays
// final; any other error still reaches it, within the budget.
TEST_F(MetaTextTest, ErrorHandlersDoNotRunPastTheBudget)
{
    // Each handler would take three times a block's budget.
    const std::string steps = std::to_string(3 * MetaTextInstructionLimit);
    const std::string handlers[] = {
        "function(e) for i = 1, " + steps + " do Steps = Steps + 1 end return e end",
        "function(e) for i = 1, " + steps + " do pcall(function() Steps = Steps + 1 end) end return e end",
        "function(e) for i = 1, " + steps + " do Steps = Steps + 1 end error('again') end",
        "function(e) string.gsub(string.rep('a', " + steps + "), 'a', function() Steps = Steps + 1 end) return e end",
    };
    for (const std::string& handler : handlers) {
        SCOPED_TRACE(handler);
        LogCapture log;
        EXPECT_EQ(Run("<lua>Steps = 0 for i = 1, 3 do xpcall(function() while true do end end, " + handler
                      + ") Steps = Steps + 100 end</lua><lua>print(Steps)</lua>"),
            "0");
        EXPECT_TRUE(log.Contains("instruction limit reached")) << log.Text();
    }
    EXPECT_EQ(Run("<lua>print(select(2, xpcall(function() error('boom', 0) end, function(e) return 'handled ' .. e end)))"
                  " local ok, sum = xpcall(function(a, b) return a + b end, print, 2, 3) print(tostring(ok), sum)"
                  " print(tostring(pcall(xpcall, function() end, 'no function')))</lua>"),
        "handled boomtrue5false");
    // A handler running for another error is held to the budget.
    EXPECT_EQ(Run("<lua>Steps = 0 xpcall(function() error('boom') end, function(e) while true do Steps = Steps + 1 end end)"
                  " print('not here')</lua><lua>print(tostring(Steps > 0))</lua>"),
        "true");
}

// All blocks of one update share a budget: a text of many blocks that each
// run to their own limit stops after a few of them (200 blocks ran for
// seconds; a 4 MB text of them, hours) and says so once.
TEST_F(MetaTextTest, BlocksOfOneUpdateShareABudget)
{
    std::string source;
    for (int i = 0; i < 200; ++i)
        source += "<lua>while true do end</lua>";
    source += "<lua>print('last')</lua>";
    text.SetName("'Slow' of slow.xml");
    LogCapture log;
    EXPECT_EQ(Run(source), "");
    EXPECT_EQ(log.Count("Error: the meta effect 'Slow' of slow.xml runs more than "
                  + std::to_string(MetaTextUpdateInstructionLimit)
                  + " instructions in one update: its blocks from block 3 on are left out\n"),
        1u)
        << log.Text().substr(0, 2000);
    EXPECT_EQ(Run("<lua>while true do end</lua><lua>print('a')</lua><lua>print('b')</lua>"), "ab");
}

// The count hook runs once every thousand instructions, and each block
// starts its count afresh: blocks shorter than that ran uncounted, so an
// update of thousands of them was charged only for its fresh state (a 4 MiB
// text of 140,000 ran 0.4 s on every update), and its text and all texts
// together stopped only after tens of thousands of updates. What a block
// runs after the hook's last call counts at its processor time.
TEST_F(MetaTextTest, BlocksShorterThanTheHooksIntervalCount)
{
    const size_t blocks = MetaTextBlockLimit;
    std::string source;
    for (size_t i = 0; i < blocks; ++i)
        source += "<lua>local x = 0 for i = 1, 300 do x = x + i end</lua>";
    EXPECT_EQ(Run(source), "");
    // The fresh state is charged a thousand; each block, at a microsecond or
    // more, ten or more.
    EXPECT_GT(text.GetInstructionsRun(), 10 * 1000) << text.GetInstructionsRun();
}

// Every block of a text is a piece of its own, with its code and its place
// among the pieces: a 4 MiB text of empty blocks was split into 381,000
// pieces that held 44 to 68 MB, for every effect file chosen (the effect
// files together may hold 64 MiB). A text holds a bounded number of blocks;
// one with more is logged by name and compiles to nothing, once split only
// as far as the bound.
TEST_F(MetaTextTest, TextsOfMoreBlocksThanTheBoundAreRefused)
{
    const struct {
        const char* name;
        size_t blocks;
        const char* block;
        bool refused;
    } rows[] = {
        { "as many as the bound", MetaTextBlockLimit, "<lua>print(1)</lua>", false },
        { "one more", MetaTextBlockLimit + 1, "<lua>print(1)</lua>", true },
        { "4 MiB of empty blocks", (size_t(4) << 20) / 12, "<lua></lua>x", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string source;
        for (size_t i = 0; i < row.blocks; ++i)
            source += row.block;
        LogCapture log;
        const size_t before = HeapInUse();
        CLuaMetaText text;
        text.SetName("'Many' of many.xml");
        text.SetLuaHost(&host);
        text.SetText(source.c_str(), source.size());
        text.Parse();
        // The text's own copy, and little besides.
        EXPECT_LT(HeapInUse() - before, 2 * source.size() + (size_t(1) << 20));
        EXPECT_TRUE(text.HasBlocks());
        text.Update({});
        EXPECT_EQ(text.GetResultSize(), row.refused ? 0 : row.blocks);
        EXPECT_TRUE(text.GetResult() == (row.refused ? "" : std::string(row.blocks, '1')));
        EXPECT_EQ(log.Contains("Error: the meta effect 'Many' of many.xml holds more than "
                      + std::to_string(MetaTextBlockLimit) + " Lua blocks: it is not compiled\n"),
            row.refused)
            << log.Text().substr(0, 2000);
    }
}

// require runs a file once, whichever spelling of its name reaches it (the
// storage matches names whatever their case), and files requiring each other
// nest only as deep as any callback. Before, the spellings of one name ran
// the file inside itself until the C stack overflowed.
TEST_F(MetaTextTest, RequiresNestOnlySoDeep)
{
    WriteText(folder / "aaaaaaaaaaaaaaaaaaaaaaaa.lua",
        "n = (n or 0) + 1 local t = {} for i = 1, 24 do"
        " t[i] = math.floor(n / 2 ^ (i - 1)) % 2 == 1 and 'A' or 'a' end require(table.concat(t))\n");
    for (int i = 1; i <= 110; ++i)
        WriteText(folder / ("chain" + std::to_string(i) + ".lua"),
            "depth = " + std::to_string(i) + " require('chain" + std::to_string(i + 1) + "')\n");
    // A folder as installed: one changed a moment ago is listed again for
    // each name asked of it, which is not what this test weighs.
    std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    LogCapture log;
    EXPECT_EQ(Run("<lua>require('aaaaaaaaaaaaaaaaaaaaaaaa') print(n)</lua>"), "1");
    EXPECT_EQ(Run("<lua>require('chain1') print(depth)</lua>"), "100");
    EXPECT_TRUE(log.Contains("Error LoadLuaLibraries in file 'chain101.lua' = 1")) << log.Text().substr(0, 2000);
}

// The files a text has required are remembered in its state, within the
// state's memory limit: the names of distinct requires grow the state's
// memory (they were kept in hundreds of megabytes outside the state).
TEST_F(MetaTextTest, RequiredNamesCountAgainstTheMemoryLimit)
{
    SetRequireStorage(nullptr);
    LogCapture log;
    // 2,000 names of 200 bytes under two patterns: about 900 KiB, required
    // over two blocks so that a slow (instrumented) build stays within each
    // block's time.
    EXPECT_EQ(Run("<lua>long = string.rep('n', 200) collectgarbage('collect')"
                  " before = collectgarbage('count')"
                  " for i = 1, 1000 do require(long .. i) end</lua>"
                  "<lua>for i = 1001, 2000 do require(long .. i) end collectgarbage('collect')"
                  " print(tostring(collectgarbage('count') - before > 700))</lua>"),
        "true")
        << log.Text().substr(0, 2000);
    EXPECT_EQ(Run("<lua>for i = 1, 1000 do require('n' .. i) end print('some')</lua>"), "some");
}

// The meta text's own forms of the recursion, the endless pattern and the
// reader past the limit end as errors of their blocks; a reader's pieces are
// joined within the state's budget and memory (1.3 GB of them were joined
// outside the state).
TEST_F(MetaTextTest, BlocksCannotCrashOrHangThroughTheLibraries)
{
    LogCapture log;
    const std::string out
        = Run("<lua>local function g(x) return (string.gsub('a','a',g)) end pcall(g,'a') print('a')</lua>"
              "<lua>print(select(2, pcall(string.find, string.rep('a', 24), string.rep('a*', 12) .. 'b')))</lua>"
              "<lua>local big = string.rep('x', 2^22) local n = 0"
              " print(select(2, pcall(load, function() n = n + 1 if n <= 320 then return big end end)))</lua>"
              "<lua>print('b')</lua>");
    // The reader's block ends at its instruction limit, or, where the build
    // is slow enough that time is worth fewer instructions, the memory limit
    // comes first and pcall hands its error back.
    if (out != "apattern too complexnot enough memoryb") {
        EXPECT_EQ(out, "apattern too complexb");
        EXPECT_TRUE(log.Contains("instruction limit reached") || log.Contains("not enough memory"))
            << log.Text().substr(0, 2000);
    }
}

// A block that asks for more memory than its state may hold fails with
// Lua's memory error; the blocks after it run and the state is usable again.
TEST_F(MetaTextTest, BlocksAskingForTooMuchMemoryFail)
{
    LogCapture log;
    EXPECT_EQ(Run("<lua>local s = string.rep('a', 2^30) print('not here')</lua><lua>print('b')</lua>"
                  "<lua>local s = 'a' for i = 1, 40 do s = s .. s end</lua><lua>print('c')</lua>"),
        "bc");
    EXPECT_TRUE(log.Contains("not enough memory")) << log.Text();
    EXPECT_EQ(Run("<lua>print(#string.rep('a', 2^20))</lua>"), "1048576");
}

// What one text may come to is bounded: a text past it is logged by name and
// gives nothing, and the next update starts afresh.
TEST_F(MetaTextTest, OutputPastTheLimitGivesNothing)
{
    const struct {
        const char* name;
        std::string source;
    } rows[] = {
        // Gigabytes without the bound.
        { "OneBlock", "<lua>local s = string.rep('a', 2^21) for i = 1, 1000 do print(s) end</lua>" },
        { "ManyBlocks", "<lua>print(string.rep('a', 2^21))</lua>x<lua>print(string.rep('b', 2^21))</lua>" },
        { "LineBreaksDoubled", "<lua>print(string.rep('\\n', 2^21 + 1))</lua>" },
        { "PlainTextCounts", std::string(MetaTextOutputLimit, ' ') + "<lua>print('a')</lua>" },
        { "CaughtErrorsStillCount",
            "<lua>local s = string.rep('a', 2^22) pcall(print, s) pcall(print, s) "
            "print(pcall(print, 'b'))</lua>" },
    };
    text.SetName("'Big' of big.xml");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_EQ(Run(row.source), "");
        EXPECT_TRUE(text.IsUpdated());
        EXPECT_TRUE(log.Contains("Error: the meta effect 'Big' of big.xml comes to more than 4194304 bytes"))
            << log.Text().substr(0, 2000);
        EXPECT_EQ(Run("<lua>print('small')</lua>"), "small");
    }
    // Up to the limit, everything is kept.
    const std::string full
        = Run("a<lua>print(string.rep('b', " + std::to_string(MetaTextOutputLimit - 2) + "))</lua>c");
    EXPECT_EQ(full.size(), MetaTextOutputLimit);
    EXPECT_EQ(full.substr(0, 2), "ab");
}

// What one update may write to the program log is bounded too: past it the
// log says so once, the blocks run on, and the next update logs afresh.
TEST_F(MetaTextTest, LoggingPastItsRoomIsLeftOut)
{
    const struct {
        const char* name;
        std::string source;
        const char* kept; // what the log still shows of the text
    } rows[] = {
        // Without the bound, 300 MB in a fraction of a second.
        { "PrintToLogLoop",
            "<lua>PrintToLog('first') local s = string.rep('x', 15000) for i = 1, 20000 do PrintToLog(s) end "
            "print('done')</lua>",
            "Fx(0) - first \n" },
        { "PrintToLogArguments",
            "<lua>local t = {} for i = 1, 5000 do t[i] = string.rep('y', 1000) end PrintToLog(unpack(t)) "
            "print('done')</lua>",
            "Fx(0) - yyyy" },
        { "FailingBlocks",
            "<lua>error('first')</lua>" +
                [] {
                    std::string blocks;
                    for (int i = 0; i < 2000; ++i)
                        blocks += "<lua>error(string.rep('e', 14000))</lua>";
                    return blocks;
                }()
                + "<lua>print('done')</lua>",
            "Error message: [string \"error('first')\"]:1: first\n" },
        { "RequireOfLongNames", "<lua>for i = 1, 1500 do require(string.rep('a', 300)) end print('done')</lua>",
            "Error: require of a name of 304 characters finds no file\n" },
        { "OneHugeFailingBlock", "<lua>print('done') error('x') --[[" + std::string(200000, 'c') + "]]</lua>",
            "more characters left out]\nError message: " },
        // Each line of a logged text gains the log's 16-character stamp: a
        // text of line breaks came to 17 times what it was charged.
        { "PrintToLogLineBreaks",
            "<lua>PrintToLog('first') local s = string.rep('\\n', 14000) for i = 1, 200 do PrintToLog(s) end "
            "print('done')</lua>",
            "Fx(0) - first \n" },
        { "FailingBlocksOfLineBreaks",
            "<lua>error('first')</lua>" +
                [] {
                    std::string blocks;
                    for (int i = 0; i < 200; ++i)
                        blocks += "<lua>error(string.rep('\\n', 14000))</lua>";
                    return blocks;
                }()
                + "<lua>print('done')</lua>",
            "Error message: [string \"error('first')\"]:1: first\n" },
    };
    SetLuaTextName("Fx");
    text.SetName("'Loud' of loud.xml");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        EXPECT_EQ(Run(row.source), "done");
        // What the log holds, stamps and all.
        EXPECT_LE(log.Text().size(), MetaTextLogLimit + 1024);
        const std::string logged = WithoutTimestamps(log.Text());
        EXPECT_NE(logged.find(row.kept), std::string::npos) << logged.substr(0, 300);
        LogCapture next;
        Run("<lua>PrintToLog('next')</lua>");
        EXPECT_TRUE(next.Contains("Fx(0) - next \n")) << next.Text();
    }
    LogCapture log;
    Run("<lua>for i = 1, 100 do PrintToLog(string.rep('z', 1000)) end</lua>");
    EXPECT_EQ(log.Count("Error: the meta effect 'Loud' of loud.xml logs more than 65536 bytes: its further lines "
                        "are left out\n"),
        1u)
        << log.Text().substr(log.Text().size() - 300);
}

TEST(LuaLibrariesTest, UnitsKeepTheCoroutines)
{
    lua_State* L = luaL_newstate();
    OpenLuaLibraries(L, LuaStateKind::Units);
    const char script[] = "return type(coroutine.wrap), type(io), type(os.execute)";
    ASSERT_EQ(LoadLuaText(L, script, sizeof(script) - 1, "test"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 3, 0), 0);
    EXPECT_STREQ(lua_tostring(L, -3), "function");
    EXPECT_STREQ(lua_tostring(L, -2), "nil");
    EXPECT_STREQ(lua_tostring(L, -1), "nil");
    lua_close(L);
}

// Each kind's state holds up to its limit and no more (string.rep needs its
// result twice: in a buffer, then as a string); a failed allocation
// is a Lua error, after which the state goes on, and lua_close ends it.
TEST(LuaLibrariesTest, StatesHoldToTheirKindsMemoryLimit)
{
    for (LuaStateKind kind : { LuaStateKind::Effects, LuaStateKind::Units }) {
        const size_t limit = LuaStateMemoryLimit(kind);
        SCOPED_TRACE(limit);
        lua_State* L = NewLuaState(kind);
        ASSERT_NE(L, nullptr);
        OpenLuaLibraries(L, kind);
        const auto run = [L](const std::string& script) {
            EXPECT_EQ(LoadLuaText(L, script.data(), script.size(), "test"), 0);
            const bool ran = lua_pcall(L, 0, 0, 0) == 0;
            const std::string error = ran ? "" : lua_tostring(L, -1);
            lua_settop(L, 0);
            return error;
        };
        EXPECT_EQ(run("big = string.rep('a', " + std::to_string(limit / 4) + ")"), "");
        EXPECT_EQ(run("local s = string.rep('a', " + std::to_string(limit) + ")"), "not enough memory");
        EXPECT_EQ(run("local t = {} for i = 1, 1e9 do t[i] = i end"), "not enough memory");
        EXPECT_EQ(run("big = nil collectgarbage() local s = string.rep('a', " + std::to_string(limit / 4) + ")"), "");
        lua_close(L);
    }
}

TEST(LineBreakTest, BareLineFeedsGetCarriageReturns)
{
    const std::pair<std::string, std::string> cases[] = {
        { "\na\r\nb\n\n", "\r\na\r\nb\r\n\r\n" },
        { "", "" },
        { "no breaks\r", "no breaks\r" },
        { "x\r\r\ny\n\r\n", "x\r\r\ny\r\n\r\n" },
        { std::string(3, '\n') + "z", "\r\n\r\n\r\nz" },
    };
    for (const auto& [text, converted] : cases)
        EXPECT_EQ(ConvertLineBreaks(text), converted) << text;
    EXPECT_EQ(SubstitutePattern("?.lua?", "X"), "X.luaX");
}

} // namespace
// A required file that requires another nests, and each level held its
// file twice (the storage's data and a copy) outside the state's memory
// while the files it required ran: five levels of 4 MiB files held 40 MiB
// that no limit counted. A file is closed and its text let go once loaded.
TEST_F(MetaTextTest, NestedRequiresHoldNoFileOutsideTheState)
{
    for (int i = 0; i < 8; ++i)
        WriteText(folder / ("f" + std::to_string(i) + ".lua"),
            "-- " + std::string((size_t(4) << 20) - 100, 'x') + "\nHeld() require('f" + std::to_string(i + 1) + "')\n");
    static size_t mostOutside = 0;
    static int levels = 0;
    mostOutside = 0;
    levels = 0;
    host.RegisterFunction(
        [](lua_State* L) {
            mostOutside = std::max(mostOutside, HeapInUse() - size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024);
            ++levels;
            return 0;
        },
        "Held");
    const size_t before = HeapInUse();
    Run("<lua>require('f0')</lua>");
    EXPECT_GE(levels, 3);
    EXPECT_LT(double(mostOutside) - double(before), 2.0 * 1048576);
}
