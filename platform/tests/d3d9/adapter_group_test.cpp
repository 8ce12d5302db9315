// Adapter groups on the recording Direct3D object: the group fields of the
// caps, a device over the whole group with one implicit swap chain per head,
// and what such a device refuses.
#include <d3d9.h>

#include "d3d9/adapter.h"
#include "d3d9/recording_device.h"
#include "d3d9/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace {

using platform::d3d9::AdapterInfo;
using platform::d3d9::CreateRecordingDirect3D;
using platform::d3d9::RecordingOptions;

// Adapter 0 takes its size from the display fields, adapters 1 and 2 from the list in order. All
// three sizes differ, so a test that reads the wrong head's mode fails.
RecordingOptions ThreeDisplays(bool group)
{
    RecordingOptions o;
    o.displayWidth = 1920;
    o.displayHeight = 1080;
    o.moreDisplays = { { 1280, 1024 }, { 1024, 768 } };
    o.adapterGroup = group;
    return o;
}

// Fields not set here stay zero, including the device window and the refresh rate. For the group
// tests the size has to be a mode the matching adapter offers, or creation is refused.
D3DPRESENT_PARAMETERS FullScreen(UINT w, UINT h)
{
    D3DPRESENT_PARAMETERS p {};
    p.BackBufferWidth = w;
    p.BackBufferHeight = h;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.BackBufferCount = 1;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = FALSE;
    return p;
}

// One adapter to query, with or without a group, and the three group fields its caps should hold.
struct GroupCase {
    const char* name;
    bool group;
    UINT adapter;
    UINT master, ordinalInGroup, adaptersInGroup;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << c.name;
}

class GroupCapsTest : public ::testing::TestWithParam<GroupCase> { };

TEST_P(GroupCapsTest, CapsDescribeTheAdaptersPlaceInItsGroup)
{
    const GroupCase& c = GetParam();
    IDirect3D9* d3d = CreateRecordingDirect3D(ThreeDisplays(c.group));
    ASSERT_EQ(d3d->GetAdapterCount(), 3u);
    D3DCAPS9 caps {};
    ASSERT_EQ(d3d->GetDeviceCaps(c.adapter, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.MasterAdapterOrdinal, c.master);
    EXPECT_EQ(caps.AdapterOrdinalInGroup, c.ordinalInGroup);
    EXPECT_EQ(caps.NumberOfAdaptersInGroup, c.adaptersInGroup);
    d3d->Release();
}

// Without a group each adapter is its own master with a count of 1, so the third reports master 2,
// ordinal 0. In a group the third reports master 0, ordinal 2 and a count of 0, as only the master
// carries the 3.
INSTANTIATE_TEST_SUITE_P(Adapters, GroupCapsTest,
    ::testing::Values(GroupCase { "SeparateFirst", false, 0, 0, 0, 1 },
        GroupCase { "SeparateThird", false, 2, 2, 0, 1 }, GroupCase { "GroupMaster", true, 0, 0, 0, 3 },
        GroupCase { "GroupSecondHead", true, 1, 0, 1, 0 }, GroupCase { "GroupThirdHead", true, 2, 0, 2, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterGroups, EachDisplayHasItsOwnModeAndName)
{
    IDirect3D9* d3d = CreateRecordingDirect3D(ThreeDisplays(true));
    D3DDISPLAYMODE mode {};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(1, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 1280u);
    EXPECT_EQ(mode.Height, 1024u);
    D3DADAPTER_IDENTIFIER9 id {};
    ASSERT_EQ(d3d->GetAdapterIdentifier(2, 0, &id), D3D_OK);
    // Names count from 1, so adapter 2 is DISPLAY3.
    EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY3");
    d3d->Release();
}

class GroupDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { d3d = CreateRecordingDirect3D(ThreeDisplays(true)); }
    void TearDown() override
    {
        if (device)
            device->Release();
        d3d->Release();
    }
    // Only the pointer to the first entry reaches CreateDevice, without a length, so the vector
    // must hold an entry for each of the three heads. The call may also write back into those
    // entries.
    HRESULT Create(UINT adapter, std::vector<D3DPRESENT_PARAMETERS>* heads)
    {
        return d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, nullptr,
            D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, heads->data(), &device);
    }
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
};

TEST_F(GroupDeviceTest, OneImplicitSwapChainPerHeadWithThatHeadsParameters)
{
    std::vector<D3DPRESENT_PARAMETERS> heads
        = { FullScreen(1920, 1080), FullScreen(1280, 1024), FullScreen(1024, 768) };
    heads[1].BackBufferCount = 0; // filled in per head, as for a single device
    ASSERT_EQ(Create(0, &heads), D3D_OK);
    // Creation turned the requested 0 into 1 in the caller's own array, and in the second entry,
    // not just the first.
    EXPECT_EQ(heads[1].BackBufferCount, 1u);
    ASSERT_EQ(device->GetNumberOfSwapChains(), 3u);
    const UINT sizes[3][2] = { { 1920, 1080 }, { 1280, 1024 }, { 1024, 768 } };
    for (UINT i = 0; i < 3; ++i) {
        IDirect3DSwapChain9* chain = nullptr;
        ASSERT_EQ(device->GetSwapChain(i, &chain), D3D_OK);
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DSURFACE_DESC desc {};
        back->GetDesc(&desc);
        EXPECT_EQ(desc.Width, sizes[i][0]) << "head " << i;
        EXPECT_EQ(desc.Height, sizes[i][1]) << "head " << i;
        // The device's own back-buffer query reaches the same surface.
        IDirect3DSurface9* same = nullptr;
        ASSERT_EQ(device->GetBackBuffer(i, 0, D3DBACKBUFFER_TYPE_MONO, &same), D3D_OK);
        // Both routes return the same interface pointer, yet each call added its own reference, so
        // both are released.
        EXPECT_EQ(same, back);
        same->Release();
        back->Release();
        chain->Release();
    }
    // Heads are numbered 0 to 2, so 3 is the first index past the end; the call fails and the
    // pointer stays null.
    IDirect3DSwapChain9* none = nullptr;
    EXPECT_EQ(device->GetSwapChain(3, &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
}

TEST_F(GroupDeviceTest, PresentShowsEveryHeadsOwnBackBuffer)
{
    std::vector<D3DPRESENT_PARAMETERS> heads
        = { FullScreen(1920, 1080), FullScreen(1280, 1024), FullScreen(1024, 768) };
    ASSERT_EQ(Create(0, &heads), D3D_OK);
    const D3DCOLOR colours[3] = { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF };
    for (UINT i = 0; i < 3; ++i) {
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(device->GetBackBuffer(i, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        ASSERT_EQ(device->ColorFill(back, nullptr, colours[i]), D3D_OK);
        back->Release();
    }
    // One Present on the device covers all heads; no swap chain is presented separately.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    for (UINT i = 0; i < 3; ++i) {
        std::vector<uint32_t> pixels;
        UINT w = 0, h = 0;
        ASSERT_TRUE(platform::d3d9::testing::ReadPresentedFrame(device, i, &pixels, &w, &h)) << "head " << i;
        EXPECT_EQ(w, heads[i].BackBufferWidth);
        // The middle pixel is indexed next, which would read out of bounds on an empty frame.
        ASSERT_FALSE(pixels.empty());
        // For 1920x1080 the index is 1036800, the first pixel of row 540. The full value is
        // compared here, alpha included.
        EXPECT_EQ(pixels[pixels.size() / 2], colours[i]) << "head " << i;
    }
}

TEST_F(GroupDeviceTest, AdditionalSwapChainsComeAfterTheHeads)
{
    std::vector<D3DPRESENT_PARAMETERS> heads
        = { FullScreen(1920, 1080), FullScreen(1280, 1024), FullScreen(1024, 768) };
    ASSERT_EQ(Create(0, &heads), D3D_OK);
    // A windowed chain can join a device whose heads are all full screen.
    D3DPRESENT_PARAMETERS extra {};
    extra.Windowed = TRUE;
    extra.SwapEffect = D3DSWAPEFFECT_DISCARD;
    extra.BackBufferWidth = 64;
    extra.BackBufferHeight = 32;
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device->CreateAdditionalSwapChain(&extra, &chain), D3D_OK);
    EXPECT_EQ(device->GetNumberOfSwapChains(), 3u) << "additional chains are not heads";
    // Releasing it leaves every head in place.
    chain->Release();
    IDirect3DSwapChain9* head = nullptr;
    // Index 2 is the last head, the one that would go missing if releasing the extra chain shifted
    // or dropped an entry.
    ASSERT_EQ(device->GetSwapChain(2, &head), D3D_OK);
    head->Release();
}

// Each case breaks one rule of group creation and keeps the others, so a refusal can be traced to
// that rule.
struct RefusalCase {
    const char* name;
    bool group;
    UINT adapter;
    bool windowedHead;
    UINT secondWidth; // a mode the second adapter lacks
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class GroupRefusalTest : public ::testing::TestWithParam<RefusalCase> { };

TEST_P(GroupRefusalTest, RefusedWithInvalidCall)
{
    const RefusalCase& c = GetParam();
    IDirect3D9* d3d = CreateRecordingDirect3D(ThreeDisplays(c.group));
    std::vector<D3DPRESENT_PARAMETERS> heads
        = { FullScreen(1920, 1080), FullScreen(c.secondWidth, 1024), FullScreen(1024, 768) };
    // Only the second head changes; the first stays full screen, so the check has to look beyond
    // the first entry.
    heads[1].Windowed = c.windowedHead;
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(d3d->CreateDevice(c.adapter, D3DDEVTYPE_HAL, nullptr,
                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, heads.data(), &device),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(device, nullptr);
    d3d->Release();
}

// The first case passes parameters that are valid for the group but names adapter 1, whose master
// is adapter 0.
INSTANTIATE_TEST_SUITE_P(Cases, GroupRefusalTest,
    ::testing::Values(RefusalCase { "NotAMasterAdapter", true, 1, false, 1280 },
        RefusalCase { "WindowedHead", true, 0, true, 1280 },
        RefusalCase { "HeadModeTheAdapterLacks", true, 0, false, 1920 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterGroups, LoneAdapterGroupDeviceHasOneHead)
{
    // Without a group every adapter is its own master: the flag asks for a
    // group of one, which reads a single set of parameters.
    IDirect3D9* d3d = CreateRecordingDirect3D(ThreeDisplays(false));
    // This is a single structure, not an array: reading a second entry would run past it. The size
    // is adapter 1's own mode.
    D3DPRESENT_PARAMETERS p = FullScreen(1280, 1024);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_HAL, nullptr,
                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, &p, &device),
        D3D_OK);
    EXPECT_EQ(device->GetNumberOfSwapChains(), 1u);
    device->Release();
    d3d->Release();
}

// ---- the environment's answer for real displays ----

struct EnvCase {
    const char* name;
    const char* value; // nullptr: unset
    // Serves both as the expected answer from the environment and as the input to the group
    // assignment.
    bool oneGroup;
};

void PrintTo(const EnvCase& c, std::ostream* os)
{
    *os << c.name;
}

class GroupEnvironmentTest : public ::testing::TestWithParam<EnvCase> { };

// Checks two steps separately: reading the variable, then numbering two adapters from a flag
// passed as an argument. The second step can therefore run after the variable is cleared.
TEST_P(GroupEnvironmentTest, OnlyOneAsksForAGroup)
{
    const EnvCase& c = GetParam();
    // The unset case clears the variable explicitly, since the process may have been started with
    // it set.
    if (c.value)
        setenv("AEROLUME_ADAPTER_GROUP", c.value, 1);
    else
        unsetenv("AEROLUME_ADAPTER_GROUP");
    EXPECT_EQ(platform::d3d9::AdapterGroupRequested(), c.oneGroup);
    // The environment is shared by the whole process, so a value left behind would reach later
    // tests.
    unsetenv("AEROLUME_ADAPTER_GROUP");

    std::vector<AdapterInfo> adapters(2);
    platform::d3d9::AssignAdapterGroups(&adapters, c.oneGroup);
    // For two adapters in one group the first counts 2, and the second has master 0, ordinal 1 and
    // count 0. Apart, the second has master 1, ordinal 0 and count 1.
    EXPECT_EQ(adapters[0].adaptersInGroup, c.oneGroup ? 2u : 1u);
    EXPECT_EQ(adapters[1].masterOrdinal, c.oneGroup ? 0u : 1u);
    EXPECT_EQ(adapters[1].ordinalInGroup, c.oneGroup ? 1u : 0u);
    EXPECT_EQ(adapters[1].adaptersInGroup, c.oneGroup ? 0u : 1u);
}

// Being set is not enough: both "0" and "yes" leave the adapters separate.
INSTANTIATE_TEST_SUITE_P(Values, GroupEnvironmentTest,
    ::testing::Values(EnvCase { "Unset", nullptr, false }, EnvCase { "One", "1", true }, EnvCase { "Zero", "0", false },
        EnvCase { "Other", "yes", false }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
