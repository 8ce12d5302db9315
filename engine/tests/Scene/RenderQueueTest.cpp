#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/RenderQueue.h>

#include <algorithm>
#include <cmath>

namespace {

struct Part final : RenderQueueObjectPart {
    Part(const char* n, int32_t g, float k)
        : name(n)
    {
        group = g;
        key = k;
    }
    void Render() override { }
    void PrepareSortKey() override { }
    const char* name;
};

TEST(RenderQueueOrder, OpaqueByBufferNearFirstThenTransparentFarFirst)
{
    Part nearA("nearA", 100001, 5.0f), farA("farA", 100001, 50.0f), firstBuffer("firstBuffer", 100000, 99.0f),
        transparentFar("transparentFar", 200000, -10.0f), transparentNear("transparentNear", 200000, -5.0f),
        meshOne("meshOne", 100001, 5.0001f);
    std::vector<RenderQueueObjectPart*> parts
        = { &transparentNear, &farA, &meshOne, &transparentFar, &nearA, &firstBuffer };
    std::sort(parts.begin(), parts.end(), CompareRenderQueueParts);
    std::vector<std::string> order;
    for (auto* p : parts)
        order.push_back(static_cast<Part*>(p)->name);
    EXPECT_EQ(order,
        (std::vector<std::string> { "firstBuffer", "nearA", "meshOne", "farA", "transparentFar", "transparentNear" }));
}

TEST(RenderQueueOrder, NotANumberIsNeverBefore)
{
    Part a("a", 100000, std::nanf("")), b("b", 100000, 1.0f);
    EXPECT_FALSE(CompareRenderQueueParts(&a, &b));
    EXPECT_FALSE(CompareRenderQueueParts(&b, &a));
}

} // namespace
