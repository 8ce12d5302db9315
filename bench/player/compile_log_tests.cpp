// The compile log's function names: read from this test program's own
// symbol table, and nothing (no crash) from files that are not whole ELF
// files.
#include "ElfFunctionNames.h"

#include "private_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Not exported and not inlined: only the symbol table names it.
[[gnu::noinline]] int LocalFunctionForTheNameTable(int x)
{
    asm volatile("" : "+r"(x));
    return x * 3 + 1;
}

// An address of this program as its symbol table gives it (the offset from
// where it was loaded).
uint64_t FileAddress(const void* address)
{
    Dl_info info {};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return 0;
    return reinterpret_cast<uintptr_t>(address) - map->l_addr;
}

TEST(ElfFunctionNames, NamesALocalFunctionOfThisProgramAndTheOffsetIntoIt)
{
    const compilelog::ElfFunctionNames names("/proc/self/exe");
    ASSERT_GT(names.Count(), 0u);
    const uint64_t start = FileAddress(reinterpret_cast<const void*>(&LocalFunctionForTheNameTable));
    ASSERT_NE(start, 0u);
    for (uint64_t into : { 0, 1, 4 }) {
        uint64_t offset = 99;
        const char* name = names.Find(start + into, &offset);
        ASSERT_NE(name, nullptr) << "at +" << into;
        EXPECT_NE(std::string(name).find("LocalFunctionForTheNameTable"), std::string::npos) << name;
        EXPECT_EQ(offset, into);
    }
    // Before the first function and far past the last: no name.
    EXPECT_EQ(names.Find(0, nullptr), nullptr);
    EXPECT_EQ(names.Find(uint64_t(1) << 62, nullptr), nullptr);
}

TEST(ElfFunctionNames, FilesThatAreNotWholeElfFilesGiveNoNames)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("elf-names");
    std::ifstream self("/proc/self/exe", std::ios::binary);
    const std::vector<char> program { std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>() };
    ASSERT_GT(program.size(), 4096u);
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    const Case cases[] = {
        { "empty", {} },
        { "text", { 'n', 'o', 't', ' ', 'E', 'L', 'F', '\n' } },
        { "header only", { program.begin(), program.begin() + sizeof(Elf64_Ehdr) } },
        // The section headers are at the end: cut off, they are out of the file.
        { "first pages", { program.begin(), program.begin() + 4096 } },
        { "all but the last byte", { program.begin(), program.end() - 1 } },
    };
    for (const Case& c : cases) {
        const auto path = folder / "file";
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(c.bytes.data(), std::streamsize(c.bytes.size()));
        const compilelog::ElfFunctionNames names(path.c_str());
        EXPECT_EQ(names.Count(), 0u) << c.name;
        EXPECT_EQ(names.Find(4096, nullptr), nullptr) << c.name;
    }
    const compilelog::ElfFunctionNames missing((folder / "missing").c_str());
    EXPECT_EQ(missing.Count(), 0u);
    std::filesystem::remove_all(folder);
}

} // namespace
