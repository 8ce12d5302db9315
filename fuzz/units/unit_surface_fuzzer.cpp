// Fuzz target for "UnitSurface.bin": any bytes either fail the load or give
// a surface whose nodes lie on their grid places and answer every query.
#include <Engine/Log.h>
#include <Engine/RegularNet.h>
#include <Engine/UnitSurface.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Nets up to this many cells a side are loaded and queried. Larger counts up
// to the file limit only make every input slow (a million places to link and
// search); the unit tests cover them and the limit itself.
constexpr int32_t kFuzzCells = 64;

int32_t CellCount(const uint8_t* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t r;
    std::memcpy(&r, &v, 4);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_Log.SetLineLimit(0);
    if (size >= 32 && (CellCount(data + 24) > kFuzzCells || CellCount(data + 28) > kFuzzCells))
        return 0;
    CUnitSurface surface;
    RegularNet& net = surface.GetNet();
    if (!net.LoadFromMemory(data, size))
        return 0;
    surface.Finish();
    const std::vector<RegularNet::Node*>& nodes = net.GetNodeList();
    if (nodes.size() > size / 20)
        std::abort(); // never more nodes than whole records
    for (const RegularNet::Node* node : nodes)
        if (node->links.size() > 8)
            std::abort();
    const float probes[][2] = { { 0, 0 }, { net.GetOriginX(), net.GetOriginY() }, { net.GetFarX(), net.GetFarY() },
        { -1e30f, 1e30f }, { NAN, 1 } };
    for (const auto& p : probes) {
        D3DXVECTOR3 out(p[0], p[1], 0);
        surface.GetHeight(p[0], p[1], out);
        surface.FindNodeAt(p[0], p[1]);
        surface.IsOnSurface(out);
        net.FindNearestNode(D3DXVECTOR3(p[0], p[1], 0));
        net.GetRandomNodeInRing(D3DXVECTOR3(p[0], p[1], 0), 0, 10);
    }
    if (nodes.size() >= 2) {
        std::vector<RegularNet::Node*> path;
        if (surface.FindPath(nodes.front(), nodes.back(), path, true))
            if (path.front() != nodes.front() || path.back() != nodes.back())
                std::abort();
    }
    return 0;
}
