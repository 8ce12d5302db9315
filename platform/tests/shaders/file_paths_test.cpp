// D3DX reads the files a Windows program names: backslashes, a drive letter,
// and names spelt in another letter case than on disk.
#include <d3d9.h>
#include <d3dx9.h>

#include "hostile_files.h"
#include "kernel/modules_internal.h"
#include "private_folder.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A 2x1 24-bit BMP.
std::string TinyBmp()
{
    std::vector<uint8_t> b(62, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 62);
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 1);
    b[26] = 1;
    b[28] = 24;
    put32(34, 8);
    return std::string(b.begin(), b.end());
}

struct PathCase {
    const char* name;
    const char* asked; // the program's spelling; the files are "Data/Shaders/tiny.vsh" and "Data/Pictures/Tiny.bmp"
    bool found;
    bool drive = false; // the absolute path given with a drive letter
};

class WindowsPaths : public testing::TestWithParam<PathCase> {
protected:
    void SetUp() override
    {
        root_ = std::filesystem::current_path() / "paths" / GetParam().name;
        WriteFile(root_ / "Data/Shaders/tiny.vsh", "vs_1_1\n#include \"Common\\Body.inc\"\n");
        WriteFile(root_ / "Data/Shaders/common/body.inc", "mov oPos, c0\n");
        WriteFile(root_ / "Data/Pictures/Tiny.bmp", TinyBmp());
        std::filesystem::current_path(root_);
    }
    void TearDown() override { std::filesystem::current_path(root_.parent_path().parent_path()); }
    // The test's folder as the program would name it, then the asked part.
    std::string Full(const std::string& asked) const
    {
        return (GetParam().drive ? "C:" : "") + root_.string() + "/" + asked;
    }
    std::filesystem::path root_;
};

TEST_P(WindowsPaths, ShaderFilesAndTheirIncludes)
{
    std::string asked = GetParam().asked;
    asked += "Shaders\\TINY.vsh";
    // The include is resolved against the current folder, as without an include handler.
    std::filesystem::current_path(root_ / "Data/Shaders");
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const std::string full = Full(asked);
    const HRESULT hr = D3DXAssembleShaderFromFileA(full.c_str(), nullptr, nullptr, 0, &code, &errors);
    std::filesystem::current_path(root_);
    if (GetParam().found) {
        EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        ASSERT_NE(code, nullptr);
        EXPECT_GT(code->GetBufferSize(), 8u);
    } else {
        EXPECT_NE(hr, D3D_OK);
        EXPECT_EQ(code, nullptr);
    }
    if (code)
        code->Release();
    if (errors)
        errors->Release();
}

TEST_P(WindowsPaths, ImageFiles)
{
    std::string asked = GetParam().asked;
    asked += "PICTURES\\tiny.BMP";
    const std::string full = Full(asked);
    D3DXIMAGE_INFO info {};
    const HRESULT hr = D3DXGetImageInfoFromFileA(full.c_str(), &info);
    if (GetParam().found) {
        ASSERT_EQ(hr, D3D_OK);
        EXPECT_EQ(info.Width, 2u);
        EXPECT_EQ(info.Height, 1u);
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    } else {
        EXPECT_NE(hr, D3D_OK);
    }
}

// Without an include handler, #include finds files beside the source file,
// whatever the current folder; failing that, in the current folder.
TEST(ShaderIncludes, AreFoundBesideTheSourceFile)
{
    const std::filesystem::path root = testsupport::MakePrivateFolder("includes");
    WriteFile(root / "Shaders/main.vsh", "vs_1_1\n#include \"Parts\\Body.inc\"\n#include \"cwd.inc\"\n");
    WriteFile(root / "Shaders/parts/body.inc", "mov oPos, c0\n");
    WriteFile(root / "Elsewhere/cwd.inc", "mov oD0, c1\n");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root / "Elsewhere");
    std::string windowsPath = (root / "Shaders/main.vsh").string();
    for (char& c : windowsPath)
        if (c == '/')
            c = '\\';
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXAssembleShaderFromFileA(windowsPath.c_str(), nullptr, nullptr, 0, &code, &errors);
    std::filesystem::current_path(before);
    EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    ASSERT_NE(code, nullptr);
    const std::vector<DWORD> want
        = { 0xFFFE0101, 0x00000001, 0xC00F0000, 0xA0E40000, 0x00000001, 0xD00F0000, 0xA0E40001, 0x0000FFFF };
    std::vector<DWORD> got(code->GetBufferSize() / 4);
    std::memcpy(got.data(), code->GetBufferPointer(), got.size() * 4);
    EXPECT_EQ(got, want);
    code->Release();
    if (errors)
        errors->Release();
    std::filesystem::remove_all(root);
}

// Without an include handler, only a source read from a file may #include:
// text from memory or a resource (an effect file's shader, say) must not
// reach other files, neither in the current folder nor by an absolute path,
// so none of their text can surface in the compiler's messages. A private
// file "secret.inc" lies in the current folder; each source includes it by
// the spelling of its row, and its text would fail to compile, quoted.
TEST(ShaderIncludes, SourcesThatAreNotFilesIncludeNothingWithoutAHandler)
{
    const std::filesystem::path root = testsupport::MakePrivateFolder("includes-memory");
    const std::string secret = "PRIVATEKEY7731";
    WriteFile(root / "secret.inc", secret + "\n");
    const std::string absolute = (root / "secret.inc").string();
    const auto asmSource = [](const std::string& file) { return "vs_1_1\n#include \"" + file + "\"\n"; };
    const auto hlslSource = [](const std::string& file) {
        return "float4 main() : COLOR\n{\n    return\n#include \"" + file + "\"\n    ;\n}\n";
    };
    const std::string relativeText = asmSource("secret.inc"), absoluteText = asmSource(absolute);
    const auto bytes = [](const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); };
    const platform::kernel::ResourceEntry entries[] = {
        { nullptr, "RELATIVE.VSH", bytes(relativeText), relativeText.size(), 10, 0, 0, 0 },
        { nullptr, "ABSOLUTE.VSH", bytes(absoluteText), absoluteText.size(), 10, 0, 0, 0 },
    };
    const platform::kernel::ResourceTable resources { platform::kernel::kResourceTableMagic, 2, entries };
    HMODULE module = platform::kernel::RegisterResourceModule(&resources);
    struct Row {
        std::string name, asked;
        std::function<HRESULT(ID3DXBuffer**, ID3DXBuffer**)> run;
    };
    const auto compile = [](const std::string& text) {
        return [text](ID3DXBuffer** code, ID3DXBuffer** errors) {
            return D3DXCompileShader(
                text.data(), UINT(text.size()), nullptr, nullptr, "main", "ps_2_0", 0, code, errors, nullptr);
        };
    };
    const auto assemble = [](const std::string& text) {
        return [text](ID3DXBuffer** code, ID3DXBuffer** errors) {
            return D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 0, code, errors);
        };
    };
    const auto fromResource = [module](const char* name) {
        return [module, name](ID3DXBuffer** code, ID3DXBuffer** errors) {
            return D3DXAssembleShaderFromResourceA(module, name, nullptr, nullptr, 0, code, errors);
        };
    };
    const Row rows[] = {
        { "HLSL from memory, current folder", "secret.inc", compile(hlslSource("secret.inc")) },
        { "HLSL from memory, absolute path", absolute, compile(hlslSource(absolute)) },
        { "assembly from memory, current folder", "secret.inc", assemble(asmSource("secret.inc")) },
        { "assembly from memory, absolute path", absolute, assemble(asmSource(absolute)) },
        { "assembly from a resource, current folder", "secret.inc", fromResource("RELATIVE.VSH") },
        { "assembly from a resource, absolute path", absolute, fromResource("ABSOLUTE.VSH") },
    };
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(root);
    for (const Row& row : rows) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = row.run(&code, &errors);
        const std::string text = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        EXPECT_EQ(hr, D3DXERR_INVALIDDATA) << row.name;
        EXPECT_EQ(code, nullptr) << row.name;
        EXPECT_NE(text.find(row.asked), std::string::npos) << row.name << ": the error names the include: " << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << row.name << ": the file was read: " << text;
        if (code)
            code->Release();
        if (errors)
            errors->Release();
    }
    // A source file includes the same file beside it, by either spelling.
    for (const std::string& asked : { std::string("secret.inc"), absolute }) {
        WriteFile(root / "main.vsh", asmSource(asked));
        ID3DXBuffer* errors = nullptr;
        const std::string source = (root / "main.vsh").string();
        EXPECT_EQ(
            D3DXAssembleShaderFromFileA(source.c_str(), nullptr, nullptr, 0, nullptr, &errors), D3DXERR_INVALIDDATA);
        const std::string text = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        EXPECT_NE(text.find("unknown instruction '" + secret + "'"), std::string::npos) << asked << ": " << text;
        if (errors)
            errors->Release();
    }
    std::filesystem::current_path(before);
    platform::kernel::UnregisterResourceModule(module);
    std::filesystem::remove_all(root);
}

// A link to an endless device, a FIFO, a folder or a huge sparse file where a
// shader source or one of its #include files is read: each reader refuses it
// before reading and names it, and the shader fails (a FIFO used to hang the
// reader, a device to be read until memory ran out). A source from memory
// does not get as far as the file: its #include fails without a handler.
class ShaderHostileFile : public testing::TestWithParam<testsupport::HostileCase> { };

TEST_P(ShaderHostileFile, IsRefusedBeforeReading)
{
    const std::filesystem::path folder = testsupport::MakePrivateFolder("shader-hostile");
    const std::string planted = (folder / "planted.inc").string();
    testsupport::MakeHostileFile(planted, GetParam().kind);
    WriteFile(folder / "main.vsh", "vs_1_1\n#include \"planted.inc\"\n");
    const std::string hlsl = "#include \"" + planted + "\"\nfloat4 main() : COLOR { return 0; }\n";
    struct Reader {
        const char* name;
        bool reads; // looks at the planted file (and refuses it); else leaves it alone
        std::function<HRESULT(ID3DXBuffer**, ID3DXBuffer**)> run;
    };
    const Reader readers[] = {
        { "assembler source", true,
            [&](ID3DXBuffer** code, ID3DXBuffer** errors) {
                return D3DXAssembleShaderFromFileA(planted.c_str(), nullptr, nullptr, 0, code, errors);
            } },
        { "assembler #include beside the source", true,
            [&](ID3DXBuffer** code, ID3DXBuffer** errors) {
                return D3DXAssembleShaderFromFileA(
                    (folder / "main.vsh").string().c_str(), nullptr, nullptr, 0, code, errors);
            } },
        { "HLSL #include from memory", false,
            [&](ID3DXBuffer** code, ID3DXBuffer** errors) {
                return D3DXCompileShader(
                    hlsl.data(), UINT(hlsl.size()), nullptr, nullptr, "main", "ps_2_0", 0, code, errors, nullptr);
            } },
    };
    for (const Reader& reader : readers) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        testing::internal::CaptureStderr();
        const HRESULT hr = reader.run(&code, &errors);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(FAILED(hr)) << reader.name;
        EXPECT_EQ(code, nullptr) << reader.name;
        EXPECT_EQ(log.find("shader file " + planted + " refused") != std::string::npos, reader.reads)
            << reader.name << ": " << log;
        if (code)
            code->Release();
        if (errors)
            errors->Release();
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShaderHostileFile, testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Spellings, WindowsPaths,
    testing::Values(PathCase { "Backslashes", "Data\\", true }, PathCase { "OtherCase", "DATA\\", true },
        PathCase { "MixedSeparators", "data/", true }, PathCase { "DriveLetter", "Data\\", true, true },
        PathCase { "MissingFolder", "Nowhere\\", false }),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

} // namespace
