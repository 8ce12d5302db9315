// Effect files: reading and compiling them (every effect file of the content
// plus three built-in documents, whole and with their shader elements left
// out, so the difference is the share of shader building and translation),
// and the CPU cost of Pass::Apply on the recording device.
//
// AEROLUME_EFFECT_FOLDER names another folder of effect files.
#include <Engine/DeviceStateManager.h>
#include <Engine/Effect.h>
#include <Engine/EffectFileParser.h>
#include <Engine/EffectManager.h>
#include <Engine/Storage.h>

#include "d3d9/recording_device.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <system_error>
#include <string>
#include <vector>

namespace {

const char kAssembly[] = R"~(<Effect><Name>AsmColour</Name><Technique><Pass>
  <RenderState State="ZEnable" Value="False"/>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <VertexShaderConstant Type="Float4" Value="(0.25, 0.5, 1.0, 1.0)"/>
  <PixelShaderConstant Type="Float4" Value="Variable:Factor"/>
  <Stage><TextureStageState State="ColorOp" Value="Modulate"/><Texture Value="Variable:Diffuse"/></Stage>
  <VertexShader><Declaration><Stream>
    <Register Number="0" Type="Float3" Semantics="Position"/>
    <Register Number="1" Type="Float3" Semantics="Normal"/>
    <Register Number="2" Type="Float2" Semantics="TexCoord"/>
  </Stream></Declaration><Code><![CDATA[vs_1_1
dcl_position v0
dcl_normal v1
dcl_texcoord v2
m4x4 oPos, v0, c0
mov oD0, c4
mov oT0, v2
]]></Code></VertexShader>
  <PixelShader><Code><![CDATA[ps_1_1
tex t0
mul r0, t0, c0
]]></Code></PixelShader>
</Pass></Technique></Effect>)~";

const char kHlsl[] = R"~(<Effect><Name>HlslTexture</Name><Technique><Pass>
  <Stage><Texture Value="Variable:Diffuse"/></Stage>
  <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <VertexShaderConstant Type="Float4Array" ArraySize="8" Value="Variable:LightPosition"/>
  <PixelShaderConstant Type="Float4" Value="Variable:Tint"/>
  <VertexShader><Declaration><Stream>
    <Register Number="0" Type="Float3" Semantics="Position"/>
    <Register Number="1" Type="Float2" Semantics="TexCoord"/>
  </Stream></Declaration><Code Type="hlsl"><![CDATA[
struct VO { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 light : COLOR0; };
VO main(float4 p : POSITION, float2 t : TEXCOORD0)
{
    VO o;
    o.pos = mul(p, WorldViewProjectionMatrix);
    o.uv = t;
    o.light = saturate(LightPosition[0] - p);
    return o;
}
]]></Code></VertexShader>
  <PixelShader><Code Type="hlsl"><![CDATA[
float4 main(float2 uv : TEXCOORD0, float4 light : COLOR0) : COLOR
{
    return tex2D(Diffuse, uv) * Tint * light;
}
]]></Code></PixelShader>
</Pass></Technique></Effect>)~";

const char kFixed[] = R"~(<Effect><Name>Fixed</Name><Condition><Texture>Diffuse</Texture></Condition>
<Technique><Pass>
  <RenderState State="Lighting" Value="True"/><RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
  <Stage><TextureStageState State="ColorOp" Value="Modulate"/><TextureStageState State="ColorArg1" Value="Texture"/>
    <TextureStageState State="ColorArg2" Value="Diffuse"/><Texture Value="Variable:Diffuse"/>
    <SamplerState State="AddressU" Value="Wrap"/><SamplerState State="MinFilter" Value="Linear"/></Stage>
  <Transform State="Texture0" Value="Variable:DiffuseTransformMatrix"/>
</Pass></Technique></Effect>)~";

struct Document {
    std::string name;
    std::string text;
    std::string withoutShaders;
};

std::vector<Document>& Documents()
{
    static std::vector<Document> documents = [] {
        std::vector<Document> list = { { "assembly", kAssembly, "" }, { "hlsl", kHlsl, "" }, { "fixed", kFixed, "" } };
        const char* folder = std::getenv("AEROLUME_EFFECT_FOLDER");
        const std::filesystem::path root = folder ? folder : AEROLUME_CONTENT_SOURCE;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
            if (entry.path().extension() != ".xml")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("<Effect") != std::string::npos)
                list.push_back({ entry.path().filename().string(), text.str(), "" });
        }
        static const std::regex shaders(R"((<(VertexShader|PixelShader)[\s>/][\s\S]*?</\2>))", std::regex::icase);
        for (Document& d : list)
            d.withoutShaders = std::regex_replace(d.text, shaders, "");
        return list;
    }();
    return documents;
}

IDirect3DDevice9* Device()
{
    static IDirect3DDevice9* device = [] {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::RecordingOptions options;
        options.vertexShaderVersion = D3DVS_VERSION(3, 0);
        options.pixelShaderVersion = D3DPS_VERSION(3, 0);
        platform::d3d9::CallLog* log = nullptr;
        IDirect3DDevice9* d = platform::d3d9::CreateRecordingDevice(pp, &log, options);
        log->SetEnabled(false);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(d);
        return d;
    }();
    return device;
}

void ReadAll(benchmark::State& state, bool shaders)
{
    Device();
    size_t bytes = 0;
    for (auto _ : state) {
        for (const Document& d : Documents()) {
            const std::string& text = shaders ? d.text : d.withoutShaders;
            Effect effect;
            EffectFileParser parser;
            parser.ReadText(text.c_str(), text.size(), &effect);
            benchmark::DoNotOptimize(effect.GetTechniqueCount());
            bytes += text.size();
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["documents"] = double(Documents().size());
}

// Every document read into an effect, shaders assembled or compiled,
// translated and created on the device.
void BM_ReadEffectFiles(benchmark::State& state)
{
    ReadAll(state, true);
}
BENCHMARK(BM_ReadEffectFiles)->Unit(benchmark::kMillisecond);

// The same documents without their shader elements: what is left of the
// first benchmark's time is the reader itself.
void BM_ReadEffectFilesWithoutShaders(benchmark::State& state)
{
    ReadAll(state, false);
}
BENCHMARK(BM_ReadEffectFilesWithoutShaders)->Unit(benchmark::kMillisecond);

// A typical pass: states of two stages, a transform, constants and a shader
// pair; the variables change between applications as they do per draw.
void BM_PassApply(benchmark::State& state)
{
    Device();
    Effect effect;
    EffectFileParser parser;
    parser.ReadText(kAssembly, sizeof(kAssembly) - 1, &effect);
    Technique technique = effect.GetTechnique(0);
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    float f = 0;
    for (auto _ : state) {
        m._41 = f;
        technique.SetMatrix("WorldViewProjectionMatrix", m);
        technique.SetVector("Factor", f, 1, 1, 1);
        manager->PushStates();
        technique.ApplyPass(0);
        manager->PopStates();
        f += 1.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PassApply);

// Observers made and destroyed as a scene's materials are: each registers
// with the effect manager and leaves it when destroyed. 36,865 is what one
// scene may hold (its 4,096 materials and one of its own per mesh), 147,460
// the show's four such scenes. (A material itself takes about 60 us to make;
// a bare observer shows the list's share.)
class BareObserver : public EffectUpdateObserver {
public:
    void OnEffectUpdated(std::weak_ptr<Effect>) override { }
};

void BM_ObserversLeaveTheEffectManager(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    for (auto _ : state) {
        std::vector<std::unique_ptr<BareObserver>> observers;
        observers.reserve(count);
        for (size_t i = 0; i < count; ++i)
            observers.push_back(std::make_unique<BareObserver>());
        // Every other one first, then the rest from the back.
        for (size_t i = 0; i < count; i += 2)
            observers[i].reset();
        while (!observers.empty())
            observers.pop_back();
    }
    EffectManager::DestroyInstance();
    state.SetItemsProcessed(state.iterations() * int64_t(count));
}
BENCHMARK(BM_ObserversLeaveTheEffectManager)->Arg(4096)->Arg(36865)->Arg(147460)->Unit(benchmark::kMillisecond);

// Materials choosing their effects among many effect files (a mounted
// folder may hold tens of thousands). Shape 0: materials share a few
// patterns, as the content's do; 1: each material names its effect plainly;
// 2: each material has a pattern of its own; 3: each material has a
// backtracking pattern of its own, over files whose names feed it. Every
// iteration starts with a new manager.
class ManyEffectFiles {
public:
    explicit ManyEffectFiles(size_t count, bool hostile = false)
    {
        folder = std::filesystem::temp_directory_path()
            / ("aerolume_bench_effects_" + std::to_string(count) + (hostile ? "h" : ""));
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        std::filesystem::create_directories(folder);
        for (size_t i = 0; i < count; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "f%06zu.xml", i);
            std::ofstream(folder / file) << "<Effect><Name>"
                                         << (hostile ? std::string(200, 'a') : "Effect" + std::to_string(i))
                                         << "</Name><Condition><Texture>Diffuse</Texture></Condition>"
                                            "<Technique><Name>T</Name><Pass/></Technique></Effect>";
        }
        storage.SetRoot(folder.string() + "/");
    }
    ~ManyEffectFiles()
    {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    std::filesystem::path folder;
    Storage::CDiskStorage storage;
};

void BM_MaterialsFindTheirEffects(benchmark::State& state)
{
    const size_t files = size_t(state.range(0));
    const size_t materials = size_t(state.range(1));
    const int shape = int(state.range(2));
    ManyEffectFiles folder(files, shape == 3);
    const std::vector<std::string> maps = { "Diffuse" };
    auto manager = std::make_unique<EffectManager>(&folder.storage);
    manager->FindEffect(maps, "Effect0"); // reads the files
    // The names taken (all of them, or as many as the manager takes).
    const size_t taken = manager->GetEffectFiles().size();
    state.counters["taken"] = double(taken);
    std::vector<std::string> patterns;
    for (size_t i = 0; i < materials; ++i) {
        if (shape == 0)
            patterns.push_back("Effect" + std::to_string(taken - 1 - i % 16) + "[0-9]*");
        else if (shape == 1)
            patterns.push_back("Effect" + std::to_string((i * 7919) % taken));
        else if (shape == 2)
            patterns.push_back("Effect" + std::to_string((i * 7919) % taken) + "x?");
        else // backtracking without end over the names of shape 3's files
            patterns.push_back("(a|a)*b" + std::to_string(i));
    }
    size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        manager = std::make_unique<EffectManager>(&folder.storage);
        manager->FindEffect(maps, "Effect0");
        state.ResumeTiming();
        for (const std::string& pattern : patterns)
            found += manager->FindEffect(maps, pattern.c_str()) != nullptr;
    }
    if (shape != 3 && found != state.iterations() * materials)
        state.SkipWithError("a material found no effect");
    state.SetItemsProcessed(state.iterations() * int64_t(materials));
}
BENCHMARK(BM_MaterialsFindTheirEffects)
    ->Args({ 20000, 1024, 0 })
    ->Args({ 20000, 1024, 1 })
    ->Args({ 20000, 1024, 2 })
    ->Args({ 1024, 1024, 3 })
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
