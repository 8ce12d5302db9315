// The propellers' blade sets and side billboard from the baked airplanes
// pack with saver_player's own effects: which texture factors let no pixel
// through their alpha test, and the blade sets leaving the airplanes
// scene's render queue while the RPM has faded them out.
#include "RenderTestSupport.h"

#include "AirplaneManager.h"
#include "InvisibleDraws.h"
#include "MainAirplane.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/RenderQueue.h>
#include <Engine/TexMap.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace render_test;

class RenderPropellerDraws : public RenderShowTest {
protected:
    void SetUp() override
    {
        RenderShowTest::SetUp();
        airplanes = LoadBaked("SC_flight.SSS");
        ASSERT_NE(airplanes, nullptr);
    }
    Material* MaterialOf(const char* object)
    {
        GeomObject* g = airplanes->FindGeomObject(object);
        Mesh* mesh = g ? g->GetMesh(0) : nullptr;
        return mesh ? mesh->GetMaterial() : nullptr;
    }
    bool Queued(GeomObject* object)
    {
        auto& parts = airplanes->GetRenderQueue().GetParts();
        return std::find(parts.begin(), parts.end(), object->GetPart(0)) != parts.end();
    }
    // The first airplane with its three blade sets of six, drawn in the
    // airplanes scene, between 1800 and 6200 RPM.
    MainAirplane* AddPlaneWithBlades(AirplaneManager& manager)
    {
        MainAirplane* plane = manager.AddMainAirplane("Main", airplanes->FindObject("Dummy_SC1_01", OBJECT_TYPE_PLAIN));
        if (!plane)
            return nullptr;
        for (int set = 1; set <= 3; ++set) {
            for (int blade = 1; blade <= 6; ++blade) {
                char name[48];
                std::snprintf(name, sizeof name, "SC1_screw%02d_%02d", blade, set);
                if (GeomObject* g = airplanes->FindGeomObject(name))
                    sets[set - 1].push_back(g);
            }
            if (sets[set - 1].size() != 6u)
                return nullptr;
            plane->SetPropellerSet(set, sets[set - 1]);
        }
        plane->SetMinRPM(1800.0f);
        plane->SetMaxRPM(6200.0f);
        plane->SetDrawingScene(airplanes);
        return plane;
    }

    Scene* airplanes = nullptr;
    std::vector<GeomObject*> sets[3];
};

struct FactorCase {
    const char* name;
    const char* object;
    unsigned factor;
    bool nothing;
};

// Against the alpha reference 8 ("greater"): the slow set's mask reaches
// full alpha, so only factors up to 8 hide it; the fast set's mask stays
// under 60% (148 at most), so the factor 0x0B the crossfade leaves it is
// invisible while 14 shows a few texels.
const FactorCase kFactorCases[] = {
    { "SlowSetZero", "SC1_screw01_01", 0, true },
    { "SlowSetAtTheReference", "SC1_screw01_01", 8, true },
    { "SlowSetAboveTheReference", "SC1_screw01_01", 9, false },
    { "FastSetEleven", "SC1_screw01_03", 0x0B, true },
    { "FastSetFourteen", "SC1_screw01_03", 14, false },
    { "FastSetFull", "SC1_screw01_03", 255, false },
    { "SideBillboardZero", "bb_SC1_screw_side01", 0, true },
    { "SideBillboardFull", "bb_SC1_screw_side01", 255, false },
};

class PropellerFactor : public RenderPropellerDraws, public testing::WithParamInterface<FactorCase> { };

TEST_P(PropellerFactor, DrawsNothingOnlyWhenNoTexelGetsPastTheReference)
{
    const FactorCase& c = GetParam();
    Material* material = MaterialOf(c.object);
    ASSERT_NE(material, nullptr) << c.object;
    ASSERT_EQ(material->GetAlphaRef(), 8);
    ASSERT_NE(material->GetTechnique(), nullptr) << "the effect is chosen";
    CTextureAlphaCache textures;
    EXPECT_EQ(MaterialDrawsNothing(material, true, c.factor, textures), c.nothing);
}

INSTANTIATE_TEST_SUITE_P(Render, PropellerFactor, testing::ValuesIn(kFactorCases),
    [](const testing::TestParamInfo<FactorCase>& info) { return std::string(info.param.name); });

// The alpha maps as the pack holds them (DXT5 with their chains): the
// largest alpha of each, the masks' peaks as their texel centres sample
// them (75% and 60% before the fall-off toward the edges).
TEST_F(RenderPropellerDraws, TheMasksLargestAlphaReadFromTheirBlocks)
{
    CTextureAlphaCache textures;
    auto largest = [&](const char* object) {
        Material* material = MaterialOf(object);
        const Map* map = material ? material->GetMap(MAP_ALPHA) : nullptr;
        return map && map->GetFrameCount() ? int(textures.LargestAlpha(map->GetFrames()[0])) : -1;
    };
    EXPECT_EQ(largest("SC1_screw01_01"), 255) << "the solid blade";
    EXPECT_NEAR(largest("SC1_screw01_02"), 183, 4);
    EXPECT_NEAR(largest("SC1_screw01_03"), 148, 4);
    EXPECT_NEAR(largest("bb_SC1_screw_side01"), 204, 4);
}

// Drawn opaque (no alpha test, no blending) the same material always shows.
TEST_F(RenderPropellerDraws, WithoutTheQueuesAlphaTestEveryFactorDraws)
{
    CTextureAlphaCache textures;
    EXPECT_FALSE(MaterialDrawsNothing(MaterialOf("SC1_screw01_01"), false, 0, textures));
    EXPECT_FALSE(MaterialDrawsNothing(nullptr, true, 0, textures));
}

// The crossfade with the RPM: a set whose factor hides it leaves the queue
// and comes back when the RPM brings it back; the other objects stay.
TEST_F(RenderPropellerDraws, FadedSetsLeaveTheQueueUntilTheyShowAgain)
{
    AirplaneManager manager;
    MainAirplane* plane = AddPlaneWithBlades(manager);
    ASSERT_NE(plane, nullptr);
    const size_t queued = airplanes->GetRenderQueue().GetSize();

    struct Step {
        float rpm;
        bool set1, set2, set3;
    };
    // 1800: slow only; 4000: middle only; 4100: middle and a fast set at
    // 0x0B, which its mask keeps invisible; 6200: fast only; back to slow.
    const Step steps[] = { { 1800, true, false, false }, { 4000, false, true, false }, { 4100, false, true, false },
        { 6200, false, false, true }, { 1800, true, false, false } };
    for (const Step& s : steps) {
        plane->SetWorkingRPM(s.rpm);
        plane->UpdatePropellerBlur(nullptr);
        const bool expected[3] = { s.set1, s.set2, s.set3 };
        for (int set = 0; set < 3; ++set)
            for (GeomObject* g : sets[set])
                EXPECT_EQ(Queued(g), expected[set]) << "rpm " << s.rpm << " " << g->GetName();
    }
    // Back to one set of six: the queue lost exactly the two faded sets.
    EXPECT_EQ(airplanes->GetRenderQueue().GetSize(), queued - 12);
    EXPECT_TRUE(Queued(airplanes->FindGeomObject("bb_SC1_screw_side01"))) << "no billboard given, left alone";

    // The masks read for this are held until the airplane lets them go.
    IDirect3DBaseTexture9* mask = MaterialOf("SC1_screw01_03")->GetMap(MAP_ALPHA)->GetFrames()[0];
    mask->AddRef();
    const ULONG held = mask->Release();
    plane->ForgetPropellerTextures();
    mask->AddRef();
    EXPECT_EQ(mask->Release(), held - 1);
}

// The queue holds every part of the scene, which a pack can make tens of
// thousands: a blade is looked for in it only the first time and when its
// verdict changes; at a steady RPM the airplane goes by what it put there or
// took out. A blade taken out behind its back shows that no search ran.
TEST_F(RenderPropellerDraws, TheQueueIsSearchedOnlyWhenAVerdictChanges)
{
    AirplaneManager manager;
    MainAirplane* plane = AddPlaneWithBlades(manager);
    ASSERT_NE(plane, nullptr);
    GeomObject* slow = sets[0][0];
    GeomObject* fast = sets[2][0];
    RenderQueue& queue = airplanes->GetRenderQueue();
    plane->SetWorkingRPM(1800.0f);
    plane->UpdatePropellerBlur(nullptr);
    ASSERT_TRUE(Queued(slow));
    ASSERT_FALSE(Queued(fast));

    queue.RemoveParts(slow);
    queue.AddParts(fast);
    for (int frame = 0; frame < 3; ++frame)
        plane->UpdatePropellerBlur(nullptr);
    EXPECT_FALSE(Queued(slow)) << "a steady verdict asks nothing of the queue";
    EXPECT_TRUE(Queued(fast));

    // A verdict that changes is carried out against the queue as it is.
    plane->SetWorkingRPM(6200.0f);
    plane->UpdatePropellerBlur(nullptr);
    EXPECT_FALSE(Queued(slow));
    EXPECT_TRUE(Queued(fast));
    plane->SetWorkingRPM(1800.0f);
    plane->UpdatePropellerBlur(nullptr);
    EXPECT_TRUE(Queued(slow));
    EXPECT_FALSE(Queued(fast));

    // Drawn in a scene given again, the queue is looked at afresh.
    queue.RemoveParts(slow);
    plane->SetDrawingScene(airplanes);
    plane->UpdatePropellerBlur(nullptr);
    EXPECT_TRUE(Queued(slow));
}

} // namespace
