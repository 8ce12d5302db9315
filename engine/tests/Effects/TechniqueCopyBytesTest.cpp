// What a technique's count of a copy says against the heap it really holds:
// the count bounds what the effect reader takes of an effect, what the
// materials copy and what the effect manager keeps of compiled variants.
#include "EffectTestSupport.h"

#include "../support/HeapInUse.h"

#include <Engine/EffectManager.h>
#include <Engine/Material.h>
#include <Engine/Storage.h>
#include <Engine/Technique.h>

#include <memory>
#include <vector>

namespace {

using TechniqueCopyBytesTest = FolderStorageDeviceTest;

// A technique of 16 passes, each of `count` copies of `piece`, '#' replaced
// by the piece's number within its pass.
std::string TechniqueOf(const std::string& piece, int count)
{
    std::string pass = "<Pass>";
    for (int i = 0; i < count; ++i) {
        std::string one = piece;
        for (size_t at = one.find('#'); at != std::string::npos; at = one.find('#'))
            one.replace(at, 1, std::to_string(i));
        pass += one;
    }
    pass += "</Pass>";
    std::string text = "<Effect><Name>Shape</Name><Technique><Name>T</Name>";
    for (int p = 0; p < 16; ++p)
        text += pass;
    return text + "</Technique></Effect>";
}

// Each literal state or constant has a variable of its own, which the count
// left out: a reading of 16 passes of 20 literal render states held 100 KB
// against 12 KB counted. A fresh reading holds about what is counted, and a
// copy (which shares the literal values' variables) no more.
TEST_F(TechniqueCopyBytesTest, TheCountHoldsWhatAReadingAndACopyHold)
{
    struct Shape {
        const char* name;
        std::string piece;
        int count;
    };
    const Shape shapes[] = {
        { "empty passes", "", 0 },
        { "literal render states", "<RenderState State=\"AlphaRef\" Value=\"#\"/>", 20 },
        { "variable render states", "<RenderState State=\"AlphaRef\" Value=\"Variable:v#\"/>", 20 },
        { "literal stage and sampler states",
            "<Stage><TextureStageState State=\"ColorOp\" Value=\"Modulate\"/><TextureStageState State=\"ColorArg1\" "
            "Value=\"Texture\"/><SamplerState State=\"AddressU\" Value=\"Clamp\"/></Stage>",
            8 },
        { "textures", "<Stage><Texture Value=\"Variable:Texture#\"/></Stage>", 8 },
        { "transforms", "<Transform State=\"Texture0\" Value=\"Variable:M#\"/>", 8 },
        { "literal constants", "<VertexShaderConstant Register=\"#\" Type=\"Float4\" Value=\"(1, 2, 3, 4)\"/>", 20 },
        { "variable constants", "<VertexShaderConstant Register=\"#\" Type=\"Float4\" Value=\"Variable:c#\"/>", 20 },
    };
    constexpr size_t kCount = 256;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string text = TechniqueOf(shape.piece, shape.count);
        std::vector<std::string> messages;
        const Effect one = Read(text, &messages);
        ASSERT_EQ(one.GetTechniqueCount(), 1);
        EXPECT_TRUE(messages.empty()) << messages[0];
        const size_t counted = one.GetTechnique(0).CopyBytes();

        auto readings = std::make_unique<std::vector<Effect>>();
        readings->reserve(kCount);
        size_t before = HeapInUse();
        for (size_t i = 0; i < kCount; ++i)
            readings->push_back(Read(text));
        const double read = double(HeapInUse() - std::min(before, HeapInUse())) / kCount;
        readings.reset();

        auto copies = std::make_unique<std::vector<Technique>>();
        copies->reserve(kCount);
        before = HeapInUse();
        for (size_t i = 0; i < kCount; ++i)
            copies->push_back(one.GetTechnique(0));
        const double copied = double(HeapInUse() - std::min(before, HeapInUse())) / kCount;
        copies.reset();

        EXPECT_LT(read, 1.5 * double(counted)) << counted;
        EXPECT_GT(read, 0.5 * double(counted)) << counted;
        EXPECT_LT(copied, 1.5 * double(counted)) << counted;
        RecordProperty(std::string(shape.name) + " counted", std::to_string(counted));
        RecordProperty(std::string(shape.name) + " read", std::to_string(size_t(read)));
    }
}

// Every variant a meta effect compiles has literal values' variables of its
// own: 4,096 materials, each giving a meta effect of 16 passes of 20
// literal render states a value of its own, left the manager holding 262 MB
// of variants counted as 32 MiB. The variants kept hold about their bound;
// past it a variant is not kept, said once naming the file, and the
// materials still draw it.
TEST_F(TechniqueCopyBytesTest, TheVariantsKeptOfAStateHeavyMetaEffectHoldAboutTheirBound)
{
    WriteText(folder / "states.xml",
        "<Effect><Name>States</Name><Condition></Condition><lua>"
        "local a = Variable.A local p = {} for i = 1, 20 do"
        " p[i] = '<RenderState State=\"AlphaRef\" Value=\"' .. (a + i) .. '\"/>' end"
        " print('<Technique><Name>T</Name>' .. string.rep('<Pass>' .. table.concat(p) .. '</Pass>', 16)"
        " .. '</Technique>')</lua></Effect>");
    LogCapture log;
    EffectManager::GetInstance(GetMainStorage());
    for (int i = 0; i < 4096; ++i) {
        Material material;
        material.SetEffectName("States");
        material.SetIntVariable("A", i);
        ASSERT_EQ(material.GetPassCount(), 16) << i;
        ASSERT_EQ(material.GetEffect().GetOwnEffect().GetTechnique(0).GetPass(15).GetRenderStates().size(), 20u);
        // What the recording device keeps of the calls is the test's own.
        calls->Clear();
    }
    const size_t held = HeapInUse();
    EffectManager::DestroyInstance();
    const size_t kept = held - std::min(held, HeapInUse());
    EXPECT_LT(kept, EffectManager::MaxCompiledEffectBytes / 2 * 3) << kept / 1048576.0 << " MB";
    EXPECT_EQ(log.Count("the compiled meta effects kept hold more than 33554432 bytes: the variants of states.xml"), 1u)
        << log.Text().substr(0, 2000);
    EXPECT_EQ(log.Count("ERROR"), 1u) << log.Text().substr(0, 2000);
    RecordProperty("KeptBytes", std::to_string(kept));
}

} // namespace
