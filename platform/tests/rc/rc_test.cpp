/*
 * These tests run the resource compiler on small scripts and check what it returns or which error
 * it throws. Most use a fixture that puts the script and its neighbours into a file source in
 * memory; one test reads real files, to measure how much memory the compiler takes. The failing
 * scripts pin down the file, line and wording of the error, and others push includes, expressions
 * and version blocks past their bounds. The rest compare resource bytes, the order of resources,
 * and the dependency and assembly texts written from a result.
 */
#include "memory_files.h"
#include "peak_memory.h"
#include "private_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using aerolume::rc::CompileError;
using aerolume::rc::Options;
using aerolume::rc::Resource;
using aerolume::rc::Result;

namespace {

// Every test compiles /p/app.rc; other files sit beside it.
class Compiler : public testing::Test {
protected:
    // Files added here stay for the whole test, and only the script itself is replaced by each
    // Compile. A test can therefore compile several scripts against the same headers.
    MemoryFiles fs;
    Options options;

    Result Compile(const std::string& script)
    {
        fs.files["/p/app.rc"] = script;
        return aerolume::rc::Compile("/p/app.rc", options, fs);
    }

    // Finds a resource whose type and name are both numbers; one named by text is passed over. The
    // pointer leads into the result, so the result must outlive it.
    const Resource* Find(const Result& r, uint16_t type, uint16_t name)
    {
        for (const Resource& res : r.resources)
            if (res.type.isNumber && res.type.number == type && res.name.isNumber && res.name.number == name)
                return &res;
        return nullptr;
    }
};

// ---- errors: file, line and what is wrong ----

struct ErrorCase {
    // The label becomes the test's name, so it has to be unique and free of spaces and
    // punctuation.
    const char* label;
    const char* script;
    // The file the error must be reported in, which is the header when the mistake can only be
    // placed there.
    const char* file;
    int line;
    const char* message; // a part of the message
};
void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.label;
}

class CompilerErrors : public Compiler, public testing::WithParamInterface<ErrorCase> { };

// All helper files are set up for every case, and each script uses the ones it needs.
TEST_P(CompilerErrors, ReportFileLineAndCause)
{
    const ErrorCase& c = GetParam();
    // BROKEN lacks its closing parenthesis. That does no harm until the macro is used, so the
    // error belongs to the line of use in the script.
    fs.files["/p/ids.h"] = "#define IDD_A 10\n#define BROKEN (1 +\n";
    fs.files["/p/unclosed.h"] = "#define IDD_B 11\n\n#if 1\n";
    fs.files["/p/ok.h"] = "#define IDR_X 5\n";
    fs.files["/p/data.bin"] = "abc";
    // One image of 100 bytes at offset 22, in a 22-byte file.
    fs.files["/p/bad.ico"] = std::string("\0\0\1\0\1\0"
                                         "\1\1\0\0\1\0\x20\0"
                                         "\x64\0\0\0\x16\0\0\0",
        22);
    // A directory that announces two images and ends before the first entry. The length is given
    // because the text holds zero bytes, at which a plain string would stop.
    fs.files["/p/short.ico"] = std::string("\0\0\1\0\2\0", 6);
    try {
        Compile(c.script);
        FAIL() << "compiled without error";
    } catch (const CompileError& e) {
        EXPECT_EQ(e.file, c.file) << e.what();
        EXPECT_EQ(e.line, c.line) << e.what();
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.what();
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix, for instance "/p/app.rc:2: error: ".
        EXPECT_EQ(std::string(e.what()).rfind(std::string(c.file) + ":" + std::to_string(c.line) + ": error: ", 0), 0u);
    }
}

// The expected lines follow a pattern. An unterminated comment is reported where it starts, a
// script that ends inside a block at its last line, and a duplicate at the second definition.
// Trouble in a data file is reported at the statement that names it. In the recursive macro case,
// A becomes B and B becomes A again; expansion stops there and leaves an identifier without a
// value.
INSTANTIATE_TEST_SUITE_P(Scripts, CompilerErrors,
    testing::Values(
        ErrorCase { "MissingFile", "\n1 RCDATA \"missing.bin\"\n", "/p/app.rc", 2, "cannot find file 'missing.bin'" },
        ErrorCase { "UnterminatedString", "1 RCDATA \"data.bin\n", "/p/app.rc", 1, "unterminated string" },
        ErrorCase { "UnterminatedComment", "/* one\ntwo\n", "/p/app.rc", 1, "unterminated comment" },
        ErrorCase { "UnknownIdentifier", "1 DIALOG 0, 0, WIDTH, 10\nBEGIN\nEND\n", "/p/app.rc", 1,
            "unknown identifier 'WIDTH'" },
        ErrorCase {
            "DuplicateResource", "1 RCDATA data.bin\n\n1 RCDATA data.bin\n", "/p/app.rc", 3, "duplicate resource" },
        ErrorCase { "DuplicateString", "STRINGTABLE\nBEGIN\n1 \"a\"\n1 \"b\"\nEND\n", "/p/app.rc", 4, "defined twice" },
        ErrorCase {
            "MissingInclude", "#include \"nothere.h\"\n", "/p/app.rc", 1, "cannot find include file 'nothere.h'" },
        ErrorCase {
            "ErrorInsideHeader", "#include \"ids.h\"\nIDD_A RCDATA { BROKEN }\n", "/p/app.rc", 2, "expression" },
        ErrorCase { "MissingEndifInHeader", "#include \"unclosed.h\"\n", "/p/unclosed.h", 3, "missing #endif" },
        ErrorCase { "ElseWithoutIf", "#include \"ok.h\"\n#else\n", "/p/app.rc", 2, "#else without #if" },
        ErrorCase {
            "ErrorDirective", "#ifndef IDR_X\n#error IDR_X is needed\n#endif\n", "/p/app.rc", 2, "IDR_X is needed" },
        ErrorCase { "NotAnIcon", "1 ICON data.bin\n", "/p/app.rc", 1, "not an icon file" },
        ErrorCase { "IconImageOutsideFile", "1 ICON \"bad.ico\"\n", "/p/app.rc", 1, "lies outside the file" },
        ErrorCase { "IconDirectoryTruncated", "1 ICON short.ico\n", "/p/app.rc", 1, "truncated" },
        ErrorCase { "UnknownControl", "1 DIALOG 0,0,10,10\nBEGIN\n  SLIDER 1,2,3,4,5\nEND\n", "/p/app.rc", 3,
            "unknown control 'SLIDER'" },
        ErrorCase { "MissingComma", "1 DIALOG 0,0,10,10\nBEGIN\n  LTEXT \"a\" 1,2,3,4,5\nEND\n", "/p/app.rc", 3,
            "expected ','" },
        ErrorCase { "IdOutOfRange", "70000 RCDATA data.bin\n", "/p/app.rc", 1, "0 to 65535" },
        ErrorCase { "UnsupportedType", "1 MENU\nBEGIN\nEND\n", "/p/app.rc", 1, "MENU is not supported" },
        ErrorCase { "DivisionByZero", "1 RCDATA { 4 / 0 }\n", "/p/app.rc", 1, "division by zero" },
        ErrorCase { "ScriptEndsInBlock", "STRINGTABLE\nBEGIN\n1 \"a\"\n", "/p/app.rc", 3, "the script ends" },
        ErrorCase { "StrayToken", "}\n", "/p/app.rc", 1, "expected a resource statement" },
        ErrorCase { "MixedVersionValue", "1 VERSIONINFO\nBEGIN\nVALUE \"A\", \"x\", 1\nEND\n", "/p/app.rc", 3,
            "mixes text and numbers" },
        ErrorCase {
            "RecursiveMacro", "#define A B\n#define B A\n1 RCDATA { A }\n", "/p/app.rc", 3, "unknown identifier" },
        ErrorCase { "NotABitmap", "1 BITMAP data.bin\n", "/p/app.rc", 1, "not a BMP file" }),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

// Each header including the next twice doubles the work at every level,
// well within the depth bound; a header of many megabytes included again and
// again likewise. Both end in an error rather than minutes of work.
TEST_F(Compiler, IncludesAreBoundedInAll)
{
    const int levels = 14; // 2^14 inclusions
    // Header k includes header k + 1 twice and the last one is empty. Header 13 would thus be read
    // 8,192 times, while the nesting is never deeper than 14.
    for (int k = 0; k < levels; ++k) {
        const std::string next = k + 1 < levels ? "#include \"c" + std::to_string(k + 1) + ".h\"\n" : "";
        fs.files["/p/c" + std::to_string(k) + ".h"] = next + next;
    }
    // 8 MB of blanks. The second script includes it nine times, which comes to 72 MB although only
    // one small line is added each time.
    fs.files["/p/big.h"] = std::string(size_t(8) << 20, ' ');
    struct Case {
        const char* script;
        const char* message;
    };
    // Each script must hit its own bound, one on the number of inclusions and one on their bytes,
    // and the messages tell the two apart.
    const Case cases[] = {
        { "#include \"c0.h\"\n", "#include in all" },
        { "#include \"big.h\"\n#include \"big.h\"\n#include \"big.h\"\n#include \"big.h\"\n"
          "#include \"big.h\"\n#include \"big.h\"\n#include \"big.h\"\n#include \"big.h\"\n"
          "#include \"big.h\"\n",
            "bytes in all" },
    };
    for (const Case& c : cases) {
        try {
            Compile(c.script);
            ADD_FAILURE() << c.message << ": compiled without error";
        } catch (const CompileError& e) {
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.what();
        }
    }
    // The same headers are rewritten to include the next one only once. The depth stays as it was,
    // so the first script failed because of the number of inclusions and not the nesting.
    fs.files["/p/c0.h"] = "#include \"c1.h\"\n"; // a chain of single inclusions compiles
    for (int k = 1; k < levels; ++k)
        fs.files["/p/c" + std::to_string(k) + ".h"]
            = k + 1 < levels ? "#include \"c" + std::to_string(k + 1) + ".h\"\n" : "";
    EXPECT_NO_THROW(Compile("#include \"c0.h\"\n1 RCDATA { 1 }\n"));
}

// A file's size says nothing of the disk it takes: a sparse header or script of
// gigabytes, a few bytes on disk, was read whole before its size was refused
// (3 GB: 68 s and 6 GB at the peak). The tool reads no more than it may keep.
TEST(CompilerOnDisk, ReadsNoFurtherThanTheFilesMayHold)
{
    // A file read whole holds 512 MB or more at once; one read no further
    // than it may be kept, the 64 MB kept and a copy (the address sanitizer
    // keeps freed blocks aside for a while, and its process starts larger).
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kMostMegabytes = 900;
#else
    constexpr long kMostMegabytes = 200;
#endif
    const std::filesystem::path folder = testsupport::MakePrivateFolder("rc-sparse");
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before it is compiled.
    std::ofstream(folder / "app.rc") << "#include \"big.h\"\n1 RCDATA { 1 }\n";
    // Makes an empty file and then extends it to 512 MB without writing data. The file must exist
    // first, because resize_file does not create it.
    const auto sparse = [&](const char* name) {
        std::ofstream(folder / name).close();
        std::filesystem::resize_file(folder / name, std::uintmax_t(512) << 20);
    };
    sparse("big.h");
    sparse("big.rc");
    struct Case {
        const char* script;
        const char* message;
    };
    // The first script is small and includes the huge header; the second is itself the huge file.
    // The two are held by different bounds with different messages.
    const Case cases[] = {
        { "app.rc", "bytes in all with '" },
        { "big.rc", "the script is longer than" },
    };
    const auto files = aerolume::rc::MakeDiskFileSource();
    for (const Case& c : cases) {
        // This call only starts a new measurement, so that the peak read after the compilation
        // belongs to this case alone.
        testsupport::PeakMegabytesSinceLastCall();
        try {
            aerolume::rc::Compile((folder / c.script).string(), Options {}, *files);
            ADD_FAILURE() << c.script << ": compiled without error";
        } catch (const CompileError& e) {
            EXPECT_NE(e.message.find(c.message), std::string::npos) << e.what();
        }
        // Read after the error as well, since refusing the file is not enough: the compiler must
        // not have loaded it on the way.
        EXPECT_LT(testsupport::PeakMegabytesSinceLastCall(), kMostMegabytes) << c.script;
    }
    std::filesystem::remove_all(folder);
}

// Reserving the full length first avoids repeated copying, as some tests ask for 100,000 pieces.
std::string Repeat(const std::string& piece, size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    while (count--)
        out += piece;
    return out;
}

// Expressions nest by recursion, and a macro may stand for many tokens: deep
// nesting overflowed the stack, and a long body used thousands of times in one
// line took seconds and gigabytes. Both end in an error; nesting and
// expansions of real scripts compile.
TEST_F(Compiler, ExpressionsAreBoundedInDepthAndExpansion)
{
    const size_t deep = 100000;
    const std::string parens = Repeat("(", deep) + "1" + Repeat(")", deep);
    // One use of A stands for 2,001 tokens, so a line with 5,001 uses asks for about ten million.
    const std::string longBody = "#define A " + Repeat("1+", 1000) + "1\n";
    // This body is only three tokens but 100,003 characters long, so it tests the bound with much
    // text and few tokens.
    const std::string blankBody = "#define A (" + std::string(100000, ' ') + "1)\n";
    struct Case {
        const char* label;
        std::string script;
        const char* message;
        int line;
    };
    // The first five nest too deeply, each by a different construct. The others expand too far: in
    // one line, over many items, and through levels of macros, where C stands for 100 times B and
    // B for 100 times A. The line expected is the one that uses the macro, not the one that
    // defines it.
    const Case cases[] = {
        { "ParenthesesInIf", "#if " + parens + "\n#endif\n", "nested more than", 1 },
        { "ParenthesesInData", "1 RCDATA { " + parens + " }\n", "nested more than", 1 },
        { "Negations", "#if " + Repeat("-", deep) + "1\n#endif\n", "nested more than", 1 },
        { "Nots", "1 RCDATA { " + Repeat("!", deep) + "1 }\n", "nested more than", 1 },
        { "Conditionals", "#if " + Repeat("1?1:", deep) + "1\n#endif\n", "nested more than", 1 },
        { "LongBodyInOneLine", longBody + "#if " + Repeat("A+", 5000) + "A\n#endif\n", "in all", 2 },
        { "LongBodyInManyItems", longBody + "1 RCDATA { " + Repeat("A, ", 2000) + "A }\n", "in all", 2 },
        { "BlankBody", blankBody + "#if " + Repeat("A+", 5000) + "A\n#endif\n", "in all", 2 },
        { "LongBodyThroughLevels",
            longBody + "#define B " + Repeat("A+", 99) + "A\n#define C " + Repeat("B+", 99) + "B\n1 RCDATA { C }\n",
            "in all", 4 },
    };
    for (const Case& c : cases) {
        try {
            Compile(c.script);
            ADD_FAILURE() << c.label << ": compiled without error";
        } catch (const CompileError& e) {
            EXPECT_NE(e.message.find(c.message), std::string::npos) << c.label << ": " << e.what();
            EXPECT_EQ(e.line, c.line) << c.label;
        }
    }
    // Each negation of a parenthesis is two levels.
    const int nested = 200;
    // Stays within the bounds on purpose. The condition sits in 200 parentheses, and the first
    // value has 100 negations around TWO, an even number that leaves it at 2. The second value
    // adds TWO 1,001 times.
    Result r = Compile("#define ONE (1)\n#define TWO (ONE + ONE)\n#if " + Repeat("(", nested) + "TWO == 2"
        + Repeat(")", nested) + "\n1 RCDATA { " + Repeat("-(", nested / 2) + "TWO" + Repeat(")", nested / 2) + ", "
        + Repeat("TWO + ", 1000) + "TWO }\n#endif\n");
    const Resource* data = Find(r, 10, 1);
    ASSERT_NE(data, nullptr);
    // Both values are 16-bit with the low byte first: 2, then 2002, which is 0x07D2.
    EXPECT_EQ(data->bytes, (std::vector<uint8_t> { 2, 0, 0xD2, 0x07 }));
}

// Version blocks nest by recursion too: real ones nest two deep.
TEST_F(Compiler, VersionBlocksAreBoundedInDepth)
{
    const std::string head = "1 VERSIONINFO\nBEGIN\n";
    // Builds a complete script with the given number of blocks inside one another. The additional
    // END closes the VERSIONINFO statement itself.
    const auto nested = [&](size_t levels) {
        return head + Repeat("BLOCK \"a\"\nBEGIN\n", levels) + "VALUE \"v\", 1\n" + Repeat("END\n", levels + 1);
    };
    // The second script never closes its blocks and keeps them all on one line. The error must
    // still be about the depth, so it has to come before the end of the script is reached.
    for (const std::string& script : { nested(100000), head + Repeat("BLOCK \"a\" BEGIN ", 100000) }) {
        try {
            Compile(script);
            ADD_FAILURE() << "compiled without error";
        } catch (const CompileError& e) {
            EXPECT_NE(e.message.find("BLOCK nested more than"), std::string::npos) << e.what();
        }
    }
    // 64 levels are still accepted. Type 16 is the number of VERSIONINFO.
    EXPECT_NE(Find(Compile(nested(64)), 16, 1), nullptr);
}

// ---- what compiles ----

TEST_F(Compiler, MacrosConditionalsAndDefinesGiveIds)
{
    // IDC_NEXT comes to 1005 through the other macro, and its trailing comment must not become
    // part of the value. The C declaration is there to be skipped, as headers are often shared
    // with program code.
    fs.files["/p/res.h"] = "#define IDC_BASE 1000\n#define IDC_NEXT (IDC_BASE + 5) // comment\n"
                           "int ignored_declaration;\n";
    // Defined from outside the script, as a command line would do it, so that the first branch of
    // the #ifdef is taken.
    options.defines.push_back({ "WITH_EXTRA", "1" });
    Result r = Compile("#include \"res.h\"\n"
                       "#ifdef WITH_EXTRA\nIDC_NEXT RCDATA { 1, 2L, \"ab\", L\"c\" }\n#else\n7 RCDATA { 1 }\n#endif\n"
                       "#if defined(IDC_BASE) && IDC_BASE > 999\n8 RCDATA { IDC_BASE | 0x10 }\n#endif\n");
    ASSERT_EQ(r.resources.size(), 2u);
    const Resource* extra = Find(r, 10, 1005);
    ASSERT_NE(extra, nullptr);
    // A plain number takes two bytes and one with an L suffix four. A string is stored without a
    // terminator, one byte a character, or two for a wide string.
    EXPECT_EQ(extra->bytes, (std::vector<uint8_t> { 1, 0, 2, 0, 0, 0, 'a', 'b', 'c', 0 }));
    const Resource* eight = Find(r, 10, 8);
    ASSERT_NE(eight, nullptr);
    // 1000 is 0x3E8, and with 0x10 added by the OR it becomes 0x3F8, stored low byte first.
    EXPECT_EQ(eight->bytes, (std::vector<uint8_t> { 0xF8, 0x03 }));
}

TEST_F(Compiler, FilesAreFoundBesideTheScriptThenInSearchFolders)
{
    fs.files["/p/local.bin"] = "local";
    fs.files["/build/baked/pack.sss"] = "baked";
    fs.files["/p/both.bin"] = "script folder wins";
    fs.files["/build/baked/both.bin"] = "search folder";
    // The folders are tried in this order after the script's own. The first holds none of the
    // files, so the search has to go on to the second.
    options.searchDirs = { "/build/other", "/build/baked" };
    Result r = Compile("1 RCDATA local.bin\n2 RCDATA \"pack.sss\"\n3 RCDATA both.bin\n");
    ASSERT_EQ(r.resources.size(), 3u);
    // The result keeps the path where the file was found, not the name in the script, and records
    // its size.
    EXPECT_EQ(r.resources[0].file, "/p/local.bin");
    EXPECT_EQ(r.resources[1].file, "/build/baked/pack.sss");
    EXPECT_EQ(r.resources[1].fileSize, 5u);
    EXPECT_EQ(r.resources[2].file, "/p/both.bin");
    // The depfile names the script, and every payload so edits rebuild.
    std::string dep = aerolume::rc::WriteDepfile("/out/app.S", r.dependencies);
    EXPECT_NE(dep.find("/out/app.S:"), std::string::npos);
    for (const char* f : { "/p/app.rc", "/p/local.bin", "/build/baked/pack.sss", "/p/both.bin" })
        EXPECT_NE(dep.find(f), std::string::npos) << f;
}

// A program's manifest: type 24 under the id the loader looks for, by the
// names of the Windows headers or by number.
TEST_F(Compiler, ManifestsAreDataOfTheirOwnType)
{
    fs.files["/p/app.manifest"] = "<assembly/>";
    // The script includes no header, so the compiler must know these names by itself. They stand
    // for ids 1 and 2 and type 24.
    Result r = Compile("CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"app.manifest\"\n"
                       "ISOLATIONAWARE_MANIFEST_RESOURCE_ID 24 app.manifest\n");
    const Resource* program = Find(r, 24, 1);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->file, "/p/app.manifest");
    EXPECT_EQ(program->fileSize, 11u);
    EXPECT_NE(Find(r, 24, 2), nullptr);
}

TEST_F(Compiler, DepfileAndAssemblyEscapeAwkwardPaths)
{
    // The folder's name holds quotes and the file's name a space. The script writes each quote
    // twice, which is how a quote is spelled inside its strings.
    fs.files["/p/my \"music\"/track 1.ogg"] = "OggS";
    fs.files["/p/inc/ids.h"] = "#define IDR_MUSIC 200\n";
    Result r = Compile("#include \"inc/ids.h\"\nIDR_MUSIC RCDATA \"my \"\"music\"\"/track 1.ogg\"\n");
    std::string dep = aerolume::rc::WriteDepfile("/out/a b.S", r.dependencies);
    // A space separates names in a makefile rule, so one inside a path needs a backslash in front
    // of it.
    EXPECT_NE(dep.find("/out/a\\ b.S:"), std::string::npos) << dep;
    EXPECT_NE(dep.find("/p/inc/ids.h"), std::string::npos) << dep;
    EXPECT_NE(dep.find("track\\ 1.ogg"), std::string::npos) << dep;
    std::string s = aerolume::rc::WriteAssembly(r);
    // In the assembly the path is a quoted string, so the quotes are escaped and the space is not.
    // The numbers after it are the offset and the length, here the four bytes of the file.
    EXPECT_NE(s.find(".incbin \"/p/my \\\"music\\\"/track 1.ogg\",0,4"), std::string::npos) << s;
}

TEST_F(Compiler, NamesAndTypesAreUpperCasedAndSortedLikeADirectory)
{
    fs.files["/p/a.bin"] = "a";
    Result r = Compile("Shadow.shv RCDATA a.bin\n5 RCDATA a.bin\n\"aa.xml\" RCDATA a.bin\n"
                       "108 ControlFile a.bin\n2 \"JpegFile\" a.bin\n");
    std::vector<std::string> order;
    for (const Resource& res : r.resources)
        order.push_back(res.type.Describe() + " " + res.name.Describe());
    // Named types come before numbered ones, and within a type named resources come before
    // numbered ones, each sorted. That is the order a Windows resource directory requires,
    // whatever the order of the statements.
    EXPECT_EQ(order,
        (std::vector<std::string> {
            "\"CONTROLFILE\" 108", "\"JPEGFILE\" 2", "10 \"AA.XML\"", "10 \"SHADOW.SHV\"", "10 5" }));
}

TEST_F(Compiler, StringTableGroupsSixteenPerBlock)
{
    // An id belongs to block id / 16 + 1, so 1 goes to block 1, and 17 and 18 go to block 2. The
    // comma after an id is optional.
    Result r = Compile("STRINGTABLE\nBEGIN\n  1 \"One\"\n  17, \"Seventeen\"\n  18 \"\"\"Quoted\"\"\\n\"\nEND\n");
    const Resource* first = Find(r, 6, 1);
    ASSERT_NE(first, nullptr);
    // Block 1: ids 0..15; id 0 empty, id 1 "One", fourteen empty slots.
    std::vector<uint8_t> expected = { 0, 0, 3, 0, 'O', 0, 'n', 0, 'e', 0 };
    // Every slot is a 16-bit length followed by that many UTF-16 characters without a terminator,
    // so an empty slot is just two zero bytes.
    expected.resize(expected.size() + 14 * 2, 0);
    EXPECT_EQ(first->bytes, expected);
    const Resource* second = Find(r, 6, 2);
    ASSERT_NE(second, nullptr);
    // Makes sure that the bytes read below exist. Id 16 takes 2 bytes and id 17 takes 2 + 18, so
    // the length of id 18 is at offset 22.
    ASSERT_GE(second->bytes.size(), 4u + 18 + 2);
    EXPECT_EQ(second->bytes[0], 0); // id 16 empty
    EXPECT_EQ(second->bytes[2], 9); // "Seventeen"
    // The doubled quotes count once each and the \n is a single character, so two quotes, six
    // letters and the line break make 9.
    EXPECT_EQ(second->bytes[4 + 18], 9); // "\"Quoted\"\n"
}

TEST_F(Compiler, ControlStylesAddDefaultsAndNotRemovesThem)
{
    Result r = Compile("1 DIALOGEX 0,0,10,10\nBEGIN\n"
                       "  PUSHBUTTON \"a\",1,0,0,1,1,NOT WS_TABSTOP | BS_FLAT\n"
                       "  CONTROL \"b\",2,BUTTON,BS_AUTORADIOBUTTON | NOT WS_VISIBLE,0,0,1,1\n"
                       "END\n");
    const Resource* d = Find(r, 5, 1);
    ASSERT_NE(d, nullptr);
    // Header: 26 bytes, then empty menu, class, title (2 bytes each); no font.
    auto style = [&](size_t item) {
        // The 26 header bytes and three empty fields of 2 bytes. Items have no table of offsets,
        // so reaching one means walking over those before it.
        size_t at = 32;
        for (size_t i = 0; i < item; ++i) {
            // Each item starts at a multiple of four, so the position is rounded up: 33 to 35
            // become 36, and 36 stays.
            at = (at + 3) & ~size_t(3);
            at += 4 + 4 + 4 + 8 + 4 + 4; // help, ex, style, rect, id, class ordinal
            // The text is UTF-16 and ends at a pair of zero bytes, so it is stepped over two bytes
            // at a time.
            while (d->bytes[at] || d->bytes[at + 1])
                at += 2;
            at += 2 + 2; // text terminator, creation data
        }
        at = (at + 3) & ~size_t(3);
        // The style follows the help id and the extended style, four bytes each. It is put
        // together byte by byte, as the item lies in a plain byte array.
        const uint8_t* p = d->bytes.data() + at + 8;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    // Child and visible remain from the defaults of PUSHBUTTON, and BS_FLAT is added. The tab
    // stop, 0x10000, is gone because of the NOT.
    EXPECT_EQ(style(0), 0x50000000u | 0x8000u);
    // NOT works in any position of the expression. Only the child style is left of CONTROL's
    // defaults, beside the 9 of BS_AUTORADIOBUTTON.
    EXPECT_EQ(style(1), 0x40000000u | 0x9u);
}

} // namespace
