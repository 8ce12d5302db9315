// The scissor rectangles of the stencil pass when a pack brings many
// casters and depth objects.
#include "RenderTestSupport.h"

#include "ShadowVolume.h"
#include "StencilShadows.h"

#include <Engine/GeomObject.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace render_test;

class StencilScissor : public RenderShowTest {
protected:
    void SetUp() override
    {
        RenderShowTest::SetUp();
        ResetShadowVolumeCachesSaved();
    }
    void TearDown() override
    {
        for (const std::string& name : created)
            std::remove(name.c_str());
        RenderShowTest::TearDown();
    }
    // `count` boxes named "<prefix>_cs<i>" at (x, y[i], z) in one scene; the
    // casters' caches, saved into the working folder, are removed at the end.
    std::vector<GeomObject*> Boxes(const std::string& prefix, size_t count, float x, float z)
    {
        ScenePack::Scene pack;
        scene_test::SetMaterial(pack.add_material(), "Grey", 0.5f, 0.5f, 0.5f);
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) {
            names.push_back(prefix + "_cs" + std::to_string(i));
            created.push_back(names.back() + ".shv");
            std::remove(created.back().c_str());
            const float y = -5.0f + 10.0f * float(i % 11) / 10.0f;
            scene_test::AddGeomObject(&pack, names.back(), "", x, y, z, 0.5f, "Grey");
        }
        Scene* scene = LoadPack(pack, prefix + ".SSS");
        std::vector<GeomObject*> boxes;
        for (const std::string& name : names)
            boxes.push_back(scene->FindGeomObject(name));
        return boxes;
    }
    // The eye at the origin looking along +z with a view of 90 degrees.
    void LookAlongZ()
    {
        D3DXMATRIX view, projection;
        D3DXMatrixIdentity(&view);
        D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 1000.0f);
        states->SetTransform(D3DTS_VIEW, &view);
        states->SetTransform(D3DTS_PROJECTION, &projection);
    }
    // The scissor rectangle of each volume draw of the first pass (count
    // back faces up), in the volumes' order.
    std::vector<RECT> FirstPassScissors(size_t volumes)
    {
        std::vector<RECT> rects;
        RECT rect {};
        bool cleared = false;
        for (const auto& call : log->Calls()) {
            if (call.name == "SetScissorRect")
                rect = call.DataAs<RECT>();
            if (call.name == "Clear" && (call.Arg(2) & D3DCLEAR_STENCIL))
                cleared = true;
            if (call.name == "DrawIndexedPrimitive" && cleared && rects.size() < volumes)
                rects.push_back(rect);
        }
        return rects;
    }
    std::vector<std::string> created;
};

bool Holds(const RECT& outer, const RECT& inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right
        && outer.bottom >= inner.bottom;
}

auto Tie(const RECT& r)
{
    return std::make_tuple(r.left, r.top, r.right, r.bottom);
}

// Casters on the left, many depth objects on the right; each volume's way
// along +z leads from its caster towards the middle. Within the budget of
// comparisons a frame each volume is scissored to where its way meets the
// depth objects' own parts (its caster's part alone); past it, to its way
// within the part all depth objects cover together, which holds the first,
// so the counts in the stencil buffer stay the same. Every volume was
// compared with every depth object's part: 16,384 objects both casters and
// depth objects took 1.3-2 s a frame.
TEST_F(StencilScissor, PastItsBudgetEachVolumeMeetsTheDepthObjectsWholePart)
{
    LookAlongZ();
    const size_t casterCount = 64;
    const std::vector<GeomObject*> casters = Boxes("ScissorLeft", casterCount, -10, 20);
    const std::vector<GeomObject*> others = Boxes("ScissorRight", kMaxScissorComparisons / casterCount, 10, 20);
    for (const bool past : { false, true }) {
        SCOPED_TRACE(past ? "past the budget" : "at the budget");
        std::vector<GeomObject*> depthObjects = casters;
        depthObjects.insert(depthObjects.end(), others.begin(), others.end() - (past ? 0 : casterCount));
        ASSERT_EQ(casterCount * depthObjects.size() > kMaxScissorComparisons, past);
        CStencilShadowMask mask(depthObjects, casters);
        mask.SetLight(nullptr); // the volumes point along +z
        log->Clear();
        ASSERT_EQ(mask.Render(true), 0);
        const std::vector<RECT> scissors = FirstPassScissors(casterCount);
        ASSERT_EQ(scissors.size(), casterCount);

        RECT whole {};
        std::vector<RECT> each;
        ASSERT_TRUE(mask.DepthObjectsRect(device, &whole, &each));
        ASSERT_EQ(each.size(), depthObjects.size());
        for (size_t i = 0; i < casterCount; ++i) {
            const CShadowVolume& volume = mask.GetVolumes()[i];
            const RECT exact = mask.VolumeRect(device, volume, each);
            const RECT within = mask.VolumeRect(device, volume, { whole });
            ASSERT_TRUE(Holds(within, exact));
            ASSERT_NE(Tie(within), Tie(exact)) << "the way reaches past its caster's part";
            EXPECT_EQ(Tie(scissors[i]), Tie(past ? within : exact)) << i;
            EXPECT_LT(scissors[i].right, LONG(160)) << "nothing of the right half";
        }
        EXPECT_EQ(states->GetRenderState(D3DRS_SCISSORTESTENABLE), DWORD(FALSE));
    }
}

} // namespace
