// The system report's texts: Windows version names, processor lines and the
// Direct3D adapter and capability lines, from hand-filled facts.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "Engine/Log.h"
#include "Engine/SystemInfo.h"

#include "d3d9_fakes.h"

namespace {

// One row of the version table: the facts go into BuildWindowsVersionName and the text it writes
// must equal the expected string. The name also becomes part of the test's name, so it must be
// unique and hold just letters, digits or underscores.
struct VersionCase {
    const char* name;
    WindowsVersionFacts facts;
    const char* expected; // null: not NT 5.0 or later
};

// googletest finds this overload through the argument's type and uses it in failure messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

// Keeps the table rows short. The defaults suit most rows: architecture 9, no suite bits and no
// service pack. In the rows for versions 6 and 10, architecture 9 gives the ending "64-bit", 0
// gives "32-bit" and 6 gives no ending.
WindowsVersionFacts Facts(
    DWORD major, DWORD minor, DWORD build, BYTE type, DWORD product, WORD arch = 9, WORD suite = 0, const char* sp = "")
{
    WindowsVersionFacts f;
    f.major = major;
    f.minor = minor;
    f.build = build;
    f.productType = type;
    f.productInfo = product;
    f.architecture = arch;
    f.suiteMask = suite;
    f.servicePack = sp;
    return f;
}

// The build number matters as well as the version: 10.0 with build 22631 is named Windows 11,
// while 10.0 with build 19045 is Windows 10. Product type 1 gives a client name and 3 a server
// name. The 5.x rows leave the product at 0 and pick the edition by suite bits, such as 0x200 for
// Home and 0x2 for Advanced Server. Texts are compared exactly, spaces included.
const VersionCase kVersions[] = {
    { "Windows11Pro", Facts(10, 0, 22631, 1, 48), "Microsoft Windows 11 Pro (build 22631), 64-bit" },
    { "Windows10Home32", Facts(10, 0, 19045, 1, 101, 0), "Microsoft Windows 10 Home (build 19045), 32-bit" },
    { "Server2016UnknownEdition", Facts(10, 0, 20348, 3, 7), "Microsoft Windows Server 2016  (build 20348), 64-bit" },
    { "LtsbTypo", Facts(10, 0, 14393, 1, 130),
        "Microsoft Windows 10 nterprise 2015 LTSB N Evaluation (build 14393), 64-bit" },
    { "Windows7Ultimate", Facts(6, 1, 7601, 1, 1, 9, 0, "Service Pack 1"),
        "Microsoft Windows 7 Ultimate Edition Service Pack 1 (build 7601), 64-bit" },
    { "Server2012R2Datacenter", Facts(6, 3, 9600, 3, 8, 6),
        "Microsoft Windows Server 2012 R2 Datacenter Edition (build 9600)" },
    { "XpHome", Facts(5, 1, 2600, 1, 0, 0, 0x200), "Microsoft Windows XP Home Edition (build 2600)" },
    { "Server2003Itanium", Facts(5, 2, 3790, 3, 0, 6, 0x80),
        "Microsoft Windows Server 2003, Datacenter Edition for Itanium-based Systems (build 3790)" },
    { "Xp64", Facts(5, 2, 3790, 1, 0, 9), "Microsoft Windows XP Professional x64 Edition (build 3790)" },
    { "Server2000Advanced", Facts(5, 0, 2195, 3, 0, 0, 0x2), "Microsoft Windows 2000 Advanced Server (build 2195)" },
    { "Nt4", Facts(4, 0, 1381, 1, 0), nullptr },
};

class WindowsVersion : public ::testing::TestWithParam<VersionCase> { };

TEST_P(WindowsVersion, NamesTheEdition)
{
    char buffer[256] = {};
    int result = BuildWindowsVersionName(GetParam().facts, buffer);
    // A version before NT 5.0 must return 0. The test leaves here because there is no text to
    // compare, and what the buffer holds in that case is not checked.
    if (!GetParam().expected) {
        EXPECT_EQ(result, 0);
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(buffer, GetParam().expected);
}

// The lambda replaces googletest's running number with the row's name, so a failure reads as
// Cases/WindowsVersion.NamesTheEdition/XpHome.
INSTANTIATE_TEST_SUITE_P(Cases, WindowsVersion, ::testing::ValuesIn(kVersions),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// A processor described by its CPUID leaves.
std::map<unsigned, std::array<int, 4>> g_Leaves;
// Stands in for the CPUID instruction. A plain function cannot carry state, so it reads the global
// map that the test filled beforehand. Extended leaves such as 0x80000000 arrive as negative ints;
// the cast turns them back into the unsigned keys of the map.
void FakeCpuid(int r[4], int leaf)
{
    auto it = g_Leaves.find(static_cast<unsigned>(leaf));
    // A leaf the test did not set reads as four zeros. Using find and not the index operator keeps
    // a query from adding entries to the map.
    std::array<int, 4> v = it == g_Leaves.end() ? std::array<int, 4> {} : it->second;
    std::memcpy(r, v.data(), sizeof(int) * 4);
}

// Builds leaf 0: the highest standard leaf, then the vendor's twelve characters in CPUID's
// register order EBX, EDX, ECX, which are indexes 1, 3, 2. "GenuineIntel" is stored as "Genu" in
// v[1], "ineI" in v[3] and "ntel" in v[2]. The vendor text must have at least twelve characters,
// since twelve bytes are read whatever its length.
std::array<int, 4> Vendor(int highest, const char* vendor)
{
    std::array<int, 4> v { highest, 0, 0, 0 };
    std::memcpy(&v[1], vendor, 4);
    std::memcpy(&v[3], vendor + 4, 4);
    std::memcpy(&v[2], vendor + 8, 4);
    return v;
}

TEST(CpuLines, IntelWithBrandAndFeatures)
{
    // The map is shared by the processor tests, so leaves left by an earlier one must go first.
    g_Leaves.clear();
    g_Leaves[0] = Vendor(1, "GenuineIntel");
    // Index 2 is ECX, with bits 0, 9 and 7 for SSE3, SSSE3 and EST; index 3 is EDX, with bits 0,
    // 23, 25, 26 and 28 for FPU, MMX, SSE, SSE2 and HTT. The expected line has its own order, not
    // the bit order: HTT comes last although it is in EDX.
    g_Leaves[1] = { 0, 0, (1 << 0) | (1 << 9) | (1 << 7), (1 << 0) | (1 << 23) | (1 << 25) | (1 << 26) | (1 << 28) };
    // The highest extended leaf must reach 0x80000004 for the brand text to be available, since
    // that text fills leaves 0x80000002 to 0x80000004.
    g_Leaves[0x80000000u] = { static_cast<int>(0x80000004u), 0, 0, 0 };
    const char brand[48] = "Test CPU @ 3.00GHz      ";
    // Each brand leaf carries 16 of the 48 bytes: the first gets "Test CPU @ 3.00G", the second
    // starts with "Hz". The trailing blanks in the brand must not appear in the expected line.
    for (unsigned i = 0; i < 3; ++i)
        std::memcpy(g_Leaves[0x80000002u + i].data(), brand + 16 * i, 16);
    EXPECT_EQ(BuildCpuLines(FakeCpuid),
        "CPU: Test CPU @ 3.00GHz (GenuineIntel)\n features: FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT \n");
}

// With the highest extended leaf at 0x80000001 there is no brand, so the vendor text takes its
// place. The SSSE3 and EST bits are set, and so are the extended bits that give AMD its words, yet
// SSE alone is expected: the vendor decides which words may be printed.
TEST(CpuLines, UnknownVendorWithoutBrandGetsNoVendorWords)
{
    g_Leaves.clear();
    g_Leaves[0] = Vendor(1, "SomeOtherCPU");
    g_Leaves[1] = { 0, 0, (1 << 9) | (1 << 7), 1 << 25 };
    g_Leaves[0x80000000u] = { static_cast<int>(0x80000001u), 0, 0, 0 };
    g_Leaves[0x80000001u] = { 0, 0, 0, static_cast<int>(0xC0400000u) };
    EXPECT_EQ(BuildCpuLines(FakeCpuid), "CPU: SomeOtherCPU\n features: SSE \n");
}

TEST(CpuLines, AmdExtendedWords)
{
    g_Leaves.clear();
    // The highest standard leaf is 0, so there is no leaf 1 and all the words have to come from
    // the extended leaf.
    g_Leaves[0] = Vendor(0, "AuthenticAMD");
    g_Leaves[0x80000000u] = { static_cast<int>(0x80000001u), 0, 0, 0 };
    // Sets bits 31, 30 and 22 of EDX, which are printed as 3DNow!, Ex3DNow! and MmxExt.
    g_Leaves[0x80000001u] = { 0, 0, 0, static_cast<int>(0xC0400000u) };
    EXPECT_EQ(BuildCpuLines(FakeCpuid), "CPU: AuthenticAMD\n features: 3DNow! Ex3DNow! MmxExt \n");
}

TEST(D3DReport, FormatNames)
{
    EXPECT_STREQ(GetD3DFormatName(D3DFMT_A8R8G8B8), "D3DFMT_A8R8G8B8");
    EXPECT_STREQ(GetD3DFormatName(D3DFMT_DXT5), "D3DFMT_DXT5");
    EXPECT_STREQ(GetD3DFormatName(D3DFMT_MULTI2_ARGB8), "D3DFMT_MULTI2_ARGB8");
    // A real Direct3D format that has no name in the report gets a fixed text, not a null pointer.
    EXPECT_STREQ(GetD3DFormatName(D3DFMT_A2R10G10B10), "UNKNOWN FORMAT");
}

TEST(D3DReport, CapabilityLines)
{
    D3DCAPS9 caps {};
    caps.Caps2 = 7;
    caps.MaxPointSize = 64.0f;
    // The major version is the second lowest byte and the minor version the lowest: 0x0300 prints
    // as 3.0 and 0x0204 below as 2.4. The high word, which tells vertex from pixel shaders, is not
    // printed.
    caps.VertexShaderVersion = 0xFFFE0300;
    caps.PixelShaderVersion = 0xFFFF0204;
    // Negative values show that signs survive. The guard band prints with six decimals, unlike
    // MaxPointSize, where 64.0f prints as plain 64.
    caps.GuardBandLeft = -1;
    caps.PS20Caps.NumTemps = -3;
    CLogFile log;
    LogDeviceCapsLines(&log, caps);
    std::string text = log.GetText();
    // The newline at the end of each sample stops a longer value from matching, so "Caps2 = 7"
    // cannot pass on 70. The last sample was never set and shows that zero fields are printed too.
    for (const char* line : { "Caps2 = 7\n", "MaxPointSize = 64\n", "VertexShaderVersion = 3.0\n",
             "PixelShaderVersion = 2.4\n", "GuardBand Left,Top,Right,Botton = -1.000000,0.000000,0.000000,0.000000\n",
             "PS20Caps.NumTemps = -3\n", "MaxPixelShader30InstructionSlots = 0\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Counting newlines catches a line added or lost among those the samples above do not name.
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 68u);
    EXPECT_EQ(text.find("DeviceType"), std::string::npos);
}

TEST(D3DReport, AdapterLines)
{
    D3DADAPTER_IDENTIFIER9 id {};
    // All 512 characters are filled, so the reader has to stop at the field's size. The expected
    // line is exactly 512 letters followed by the newline.
    std::memset(id.Description, 'D', sizeof id.Description); // not terminated
    std::strcpy(id.Driver, "gl.so");
    id.VendorId = 0x10DE;
    // The driver version is four 16-bit parts: product 6 and version 14 in the high half, then 11
    // and build 9745 in the low half. The report joins the middle two as 14.11.
    id.DriverVersion.HighPart = (6 << 16) | 14;
    id.DriverVersion.LowPart = (11u << 16) | 9745u;
    CLogFile log;
    // The 5 extra bytes must vanish when the size is cut to whole megabytes, leaving 512MB.
    LogAdapterIdentifierLines(&log, id, 512ull * 1048576 + 5);
    std::string text = log.GetText();
    EXPECT_NE(text.find("Adapter description: " + std::string(512, 'D') + "\n"), std::string::npos);
    for (const char* line : { "Free video memory: 512MB\n", "Chipset VendorId: 4318(10de)\n",
             "Driver description: gl.so\n", "Product ID: 6\n", "Version: 14.11\n", "Build: 9745\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

} // namespace

namespace {

TEST(SystemReport, WritesItsLinesInOrder)
{
    // The program log is shared and may already hold text, so its length is noted before the call
    // and what came earlier is cut off.
    size_t start = g_Log.GetText().size();
    LogSystemInfo();
    std::string text = g_Log.GetText().substr(start);
    size_t date = text.find("Local date/time: ");
    size_t cpu = text.find("CPU: ");
    size_t rights = text.find("User has administrative rights: ");
    // These must stop the test: npos is the largest size_t, so a missing later line would pass the
    // order checks below.
    ASSERT_NE(date, std::string::npos) << text;
    ASSERT_NE(cpu, std::string::npos) << text;
    ASSERT_NE(rights, std::string::npos) << text;
    EXPECT_LT(date, cpu);
    EXPECT_LT(cpu, rights);
    EXPECT_FALSE(GetWindowsVersionString().empty());
}

} // namespace

namespace {

// A Direct3D object that accepts the formats it is given and records the
// questions it was asked.
class FormatOracle : public d3d9_fakes::Direct3D {
public:
    // On the test's stack; every call it does not answer is E_NOTIMPL.
    FormatOracle()
        : Direct3D(nullptr, E_NOTIMPL)
    {
        // The object is a local variable, so a final Release must not delete it.
        deleteOnFinalRelease = false;
    }
    // The formats answered with S_OK; the order here has no effect on the answers.
    std::vector<D3DFORMAT> accepted;
    // The usage and resource type of each format query, in call order. The test clears it between
    // two reports to count them separately.
    std::vector<std::pair<DWORD, D3DRESOURCETYPE>> asked;

    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
    // The adapter format is ignored and the answer rests on the checked format alone. The two
    // expectations run on every query, so a question about another adapter or device type fails
    // the test.
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(
        UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE resource, D3DFORMAT format) override
    {
        EXPECT_EQ(adapter, 0u);
        EXPECT_EQ(type, D3DDEVTYPE_HAL);
        // Recorded before the answer is worked out, so refused formats count as well.
        asked.emplace_back(usage, resource);
        return std::find(accepted.begin(), accepted.end(), format) != accepted.end() ? S_OK : D3DERR_NOTAVAILABLE;
    }
};

TEST(D3DReport, TextureAndDepthFormatLines)
{
    FormatOracle d3d;
    // Value 83 is the one reported as D3DFMT_D24FS8 below. The list mixes two colour and two depth
    // formats, so each report should find two and pass over the others.
    d3d.accepted = { D3DFMT_DXT5, D3DFMT_A8R8G8B8, D3DFMT_D24S8, static_cast<D3DFORMAT>(83) };
    CLogFile log;
    // The result counts accepted formats, 2, while the number of questions, 28, is the length of
    // the list tried.
    EXPECT_EQ(LogTextureFormatLines(&log, &d3d, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8), 2);
    EXPECT_EQ(d3d.asked.size(), 28u);
    EXPECT_EQ(d3d.asked.front(), std::make_pair(DWORD(D3DUSAGE_RENDERTARGET), D3DRTYPE_TEXTURE));
    std::string text = log.GetText();
    // DXT5 stands first in the accepted list, so this order can only come from the report's own
    // list.
    EXPECT_LT(text.find("D3DFMT_A8R8G8B8\n"), text.find("D3DFMT_DXT5\n")) << "in the order tested";
    // Without this the 28 texture queries would be added to the 9 depth queries counted next.
    d3d.asked.clear();
    CLogFile depth;
    EXPECT_EQ(LogDepthFormatLines(&depth, &d3d, D3DFMT_X8R8G8B8), 2);
    EXPECT_EQ(d3d.asked.size(), 9u);
    EXPECT_EQ(d3d.asked.front(), std::make_pair(DWORD(D3DUSAGE_DEPTHSTENCIL), D3DRTYPE_SURFACE));
    EXPECT_NE(depth.GetText().find("D3DFMT_D24S8\n"), std::string::npos);
    EXPECT_NE(depth.GetText().find("D3DFMT_D24FS8\n"), std::string::npos);
    // A null Direct3D object means "not supported" and must not be called through.
    EXPECT_FALSE(IsTextureFormatSupported(nullptr, D3DFMT_X8R8G8B8, 0, D3DFMT_DXT5));
}

} // namespace
