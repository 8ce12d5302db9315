#include "TestDevice.h"

#include <Engine/BufferManager.h>

#include <gtest/gtest.h>

namespace {

constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_TEX1; // 24-byte vertices

class BufferManagerTest : public TestDeviceTest {
protected:
    void SetUp() override
    {
        TestDeviceTest::SetUp();
        vertices = CVertexBufferManager::GetInstance();
        indices = CIndexBufferManager::GetInstance();
    }
    void TearDown() override
    {
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        TestDeviceTest::TearDown();
    }

    VertexBufferPtr Vertices(UINT bytes, bool separate = false, DWORD usage = D3DUSAGE_WRITEONLY)
    {
        return vertices->CreateBuffer(bytes, kFvf, usage, D3DPOOL_DEFAULT, separate, "Test");
    }
    VertexBufferPtr Shared(UINT bytes, std::shared_ptr<std::vector<uint8_t>> source)
    {
        return vertices->CreateSharedBuffer(bytes, kFvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Test", source);
    }
    static std::shared_ptr<std::vector<uint8_t>> Bytes(size_t n, uint8_t value)
    {
        return std::make_shared<std::vector<uint8_t>>(n, value);
    }
    static void Fill(const VertexBufferPtr& handle, uint8_t value)
    {
        std::memset(handle->GetData(true), value, handle->GetSize());
    }
    // The bytes of the handle's range in its device buffer.
    static std::vector<uint8_t> DeviceBytes(const VertexBufferPtr& handle)
    {
        auto* buffer = static_cast<MemoryVertexBuffer*>(handle->GetBuffer());
        if (!buffer)
            return {};
        const UINT offset = handle->GetOffset();
        return std::vector<uint8_t>(buffer->bytes.begin() + offset, buffer->bytes.begin() + offset + handle->GetSize());
    }

    CVertexBufferManager* vertices = nullptr;
    CIndexBufferManager* indices = nullptr;
};

TEST_F(BufferManagerTest, HandlesOfOneKeyShareOneBuffer)
{
    auto a = Vertices(96);
    auto b = Vertices(96);
    EXPECT_EQ(a->GetCount(), 4u);
    EXPECT_EQ(a->GetStride(), 24u);
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_EQ(b->GetOffset(), 96u);
    EXPECT_EQ(a->GetBuffer(), b->GetBuffer());
    ASSERT_EQ(device.Count("CreateVertexBuffer"), 1u);
    EXPECT_EQ(device.Last("CreateVertexBuffer")->args[0], 120000u);
    EXPECT_EQ(manager->GetVertexBufferMemory(), 120000u);
    EXPECT_EQ(vertices->GetBufferInfos().size(), 1u);
}

struct GrowthCase {
    const char* name;
    std::vector<UINT> sizes; // handles added one after another, each queried
    std::vector<UINT> created; // sizes of the device buffers created
};

class GrowthTest : public BufferManagerTest, public ::testing::WithParamInterface<GrowthCase> { };

TEST_P(GrowthTest, BuffersGrowInBlocks)
{
    std::vector<VertexBufferPtr> handles;
    for (UINT size : GetParam().sizes) {
        handles.push_back(Vertices(size));
        handles.back()->Update();
    }
    std::vector<UINT> created;
    for (const DeviceCall& call : device.calls)
        if (call.name == "CreateVertexBuffer")
            created.push_back(UINT(call.args[0]));
    EXPECT_EQ(created, GetParam().created);
    // The counter holds only the buffer that exists now.
    EXPECT_EQ(manager->GetVertexBufferMemory(), created.empty() ? 0u : created.back());
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrowthTest,
    ::testing::Values(GrowthCase { "SmallFirst", { 96 }, { 120000 } },
        GrowthCase { "ExactBlockGetsASpareBlock", { 120000 }, { 240000 } },
        GrowthCase { "FillsWithoutGrowing", { 96, 119904 }, { 120000 } },
        GrowthCase { "GrowsPastTheBlock", { 96, 119904, 24 }, { 120000, 240000 } },
        GrowthCase { "ZeroSizeAloneGetsNoBuffer", { 0 }, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferManagerTest, IndexRecordsStopAtTheElementLimit)
{
    auto a = indices->CreateBuffer(1000000, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "A");
    auto b = indices->CreateBuffer(1000000, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "B");
    auto c = indices->CreateBuffer(2, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "C");
    auto d = indices->CreateBuffer(8, D3DFMT_INDEX32, 0, D3DPOOL_DEFAULT, false, "D");
    EXPECT_EQ(a->GetCount(), 500000u);
    EXPECT_EQ(d->GetStride(), 4u);
    ASSERT_EQ(indices->GetBufferInfos().size(), 3u);
    EXPECT_EQ(indices->GetBufferInfos()[0]->totalElements, 1000000u);
    EXPECT_EQ(b->GetStartIndex(), 500000u);
    EXPECT_EQ(c->GetStartIndex(), 0u);
    EXPECT_NE(b->GetBuffer(), c->GetBuffer());
}

TEST_F(BufferManagerTest, SeparateHandleStartsARecordOthersMayJoin)
{
    auto a = Vertices(48);
    auto s = Vertices(48, true);
    auto c = Vertices(48);
    ASSERT_EQ(vertices->GetBufferInfos().size(), 2u);
    EXPECT_EQ(vertices->GetBufferInfos()[0]->handles.size(), 2u); // a and c
    EXPECT_NE(a->GetBuffer(), s->GetBuffer());
    EXPECT_EQ(a->GetBuffer(), c->GetBuffer());
    // Another key never joins.
    auto other = vertices->CreateBuffer(48, D3DFVF_XYZ, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Other");
    auto dynamic = Vertices(48, false, D3DUSAGE_DYNAMIC);
    EXPECT_EQ(vertices->GetBufferInfos().size(), 4u);
}

TEST_F(BufferManagerTest, WithoutStreamOffsetsEveryHandleIsSeparate)
{
    device.devCaps2 = 0;
    auto a = Vertices(48);
    auto b = Vertices(48);
    auto i = indices->CreateBuffer(6, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "I");
    auto j = indices->CreateBuffer(6, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, false, "J");
    EXPECT_TRUE(a->IsSeparate());
    EXPECT_NE(a->GetBuffer(), b->GetBuffer());
    EXPECT_NE(i->GetBuffer(), j->GetBuffer());
    EXPECT_EQ(a->GetOffset(), 0u);
    EXPECT_EQ(b->GetOffset(), 0u);
}

TEST_F(BufferManagerTest, ResetRebuildsFromTheCopiesOnFirstUse)
{
    auto a = Vertices(48);
    auto b = Vertices(72);
    auto other = Vertices(24, true);
    Fill(a, 0xA1);
    Fill(b, 0xB2);
    Fill(other, 0xC3);
    a->Update();
    other->Update();
    ASSERT_EQ(manager->GetVertexBufferMemory(), 240000u);

    D3DPRESENT_PARAMETERS pp {};
    ASSERT_TRUE(manager->ResetDevice(&pp));
    EXPECT_EQ(manager->GetVertexBufferMemory(), 0u);
    EXPECT_EQ(manager->GetTotalVideoMemory(), 0u);
    EXPECT_FALSE(a->IsUploaded());
    EXPECT_EQ(vertices->GetBufferInfos()[0]->buffer, nullptr);

    device.calls.clear();
    EXPECT_EQ(DeviceBytes(b), std::vector<uint8_t>(72, 0xB2));
    EXPECT_TRUE(a->IsUploaded());
    EXPECT_EQ(DeviceBytes(a), std::vector<uint8_t>(48, 0xA1));
    EXPECT_EQ(device.Count("CreateVertexBuffer"), 1u);
    EXPECT_EQ(vertices->GetBufferInfos()[1]->buffer, nullptr); // not asked for yet
}

TEST_F(BufferManagerTest, DroppedHandleIsPackedAwayAtTheNextUpload)
{
    auto a = Vertices(48);
    auto b = Vertices(96);
    auto c = Vertices(24);
    Fill(a, 1);
    Fill(b, 2);
    Fill(c, 3);
    EXPECT_EQ(c->GetOffset(), 144u);
    b.reset();
    auto& info = *vertices->GetBufferInfos()[0];
    EXPECT_EQ(info.totalBytes, 72u); // the live handles' bytes; the entry goes at the next upload
    EXPECT_EQ(info.handles.size(), 3u);
    Fill(c, 4);
    EXPECT_EQ(c->GetOffset(), 48u);
    EXPECT_EQ(DeviceBytes(c), std::vector<uint8_t>(24, 4));
    EXPECT_EQ(DeviceBytes(a), std::vector<uint8_t>(48, 1));
    EXPECT_EQ(info.totalBytes, 72u);
    EXPECT_EQ(info.totalElements, 3u);
    EXPECT_EQ(info.handles.size(), 2u);
}

TEST_F(BufferManagerTest, OnlyTheChangedRangeIsLocked)
{
    auto a = Vertices(48);
    auto b = Vertices(96);
    auto c = Vertices(24);
    c->Update();
    auto* buffer = static_cast<MemoryVertexBuffer*>(c->GetBuffer());
    buffer->lockCalls.clear();
    Fill(b, 9);
    EXPECT_EQ(b->GetOffset(), 48u);
    ASSERT_EQ(buffer->lockCalls.size(), 1u);
    EXPECT_EQ(buffer->lockCalls[0].offset, 48u);
    EXPECT_EQ(buffer->lockCalls[0].size, 96u);
    EXPECT_EQ(buffer->lockCalls[0].flags, 0u);
}

TEST_F(BufferManagerTest, DataWrittenWithoutMarkTravelsOnlyWithANeighbour)
{
    auto a = Vertices(24);
    auto b = Vertices(24);
    auto c = Vertices(24);
    a->Update();
    std::memset(b->GetData(false), 7, 24);
    EXPECT_EQ(DeviceBytes(b), std::vector<uint8_t>(24, 0));
    // A and C change: the range from A to C carries B along.
    Fill(a, 1);
    Fill(c, 3);
    a->Update();
    EXPECT_EQ(DeviceBytes(b), std::vector<uint8_t>(24, 7));
}

TEST_F(BufferManagerTest, DynamicBuffersAreRewrittenWholeWithDiscard)
{
    auto a = Vertices(48, false, D3DUSAGE_DYNAMIC);
    auto b = Vertices(48, false, D3DUSAGE_DYNAMIC);
    a->Update();
    auto* buffer = static_cast<MemoryVertexBuffer*>(a->GetBuffer());
    buffer->lockCalls.clear();
    Fill(b, 5);
    b->Update();
    ASSERT_EQ(buffer->lockCalls.size(), 1u);
    EXPECT_EQ(buffer->lockCalls[0].offset, 0u);
    EXPECT_EQ(buffer->lockCalls[0].size, 96u);
    EXPECT_EQ(buffer->lockCalls[0].flags, DWORD(D3DLOCK_DISCARD));
}

TEST_F(BufferManagerTest, FailedGrowthLeavesNoHandleOnTheReleasedBuffer)
{
    auto a = Vertices(96);
    Fill(a, 1);
    ASSERT_NE(a->GetBuffer(), nullptr);
    LogCapture log;
    device.createResult = D3DERR_OUTOFVIDEOMEMORY;
    auto big = Vertices(200000);
    EXPECT_EQ(big->GetBuffer(), nullptr);
    EXPECT_EQ(a->GetBuffer(), nullptr);
    EXPECT_TRUE(log.Contains("FAILED to create buffer: CBufferManager<struct IDirect3DVertexBuffer9 *,unsigned "
                             "long,4294967295,5000>::TBufferInfo::UpdateManagedBuffers (D3DERR_OUTOFVIDEOMEMORY)\n"));
    // A second failure takes nothing more off the counters.
    EXPECT_EQ(a->GetBuffer(), nullptr);
    EXPECT_EQ(manager->GetVertexBufferMemory(), 0u);
    EXPECT_EQ(manager->GetTotalVideoMemory(), 0u);
    device.createResult = D3D_OK;
    EXPECT_EQ(DeviceBytes(a), std::vector<uint8_t>(96, 1));
    EXPECT_EQ(big->GetOffset(), 96u);
    EXPECT_EQ(manager->GetVertexBufferMemory(), 240000u);
}

TEST_F(BufferManagerTest, FailedLockRetriesLater)
{
    auto a = Vertices(48);
    device.failLocks = true;
    EXPECT_EQ(a->GetBuffer(), nullptr); // never placed
    EXPECT_FALSE(a->IsUploaded());
    EXPECT_NE(vertices->GetBufferInfos()[0]->buffer, nullptr);
    device.failLocks = false;
    Fill(a, 6);
    EXPECT_EQ(DeviceBytes(a), std::vector<uint8_t>(48, 6));
}

TEST_F(BufferManagerTest, DestroyingTheManagerUnregistersAndFreesItsBuffers)
{
    const size_t registered = manager->GetDeviceObjectCount();
    auto a = Vertices(48);
    a->Update();
    CVertexBufferManager::DestroyInstance();
    EXPECT_EQ(manager->GetDeviceObjectCount(), registered - 1);
    EXPECT_EQ(manager->GetVertexBufferMemory(), 0u);
    // The handle outlives its manager harmlessly and names no released buffer.
    EXPECT_EQ(a->GetBuffer(), nullptr);
    EXPECT_NE(a->GetData(false), nullptr);
}

// Handles over their user's data: the data is in memory once, read at every
// upload, and a device loss rebuilds the buffer from it.
TEST_F(BufferManagerTest, SharedHandleUploadsItsUsersBytesWithoutACopy)
{
    auto own = Vertices(48);
    Fill(own, 0x11);
    auto source = Bytes(72, 0x22);
    auto shared = Shared(72, source);
    EXPECT_FALSE(shared->HasOwnCopy());
    // Bytes changed in place before the first upload are the ones uploaded.
    (*source)[0] = 0x33;
    std::vector<uint8_t> expected(72, 0x22);
    expected[0] = 0x33;
    EXPECT_EQ(DeviceBytes(shared), expected);
    EXPECT_EQ(shared->GetOffset(), 48u);
    EXPECT_EQ(DeviceBytes(own), std::vector<uint8_t>(48, 0x11));
    EXPECT_FALSE(shared->HasOwnCopy());
    EXPECT_EQ(vertices->GetBufferInfos().size(), 1u); // it shares the record like any other handle
}

TEST_F(BufferManagerTest, SharedHandlesAreRebuiltFromTheirUsersAfterAReset)
{
    auto source = Bytes(48, 0x5A);
    auto first = Shared(48, source);
    auto between = Vertices(24);
    auto last = Shared(96, Bytes(96, 0x6B)); // the handle alone keeps this vector
    Fill(between, 0x7C);
    last->Update();
    D3DPRESENT_PARAMETERS pp {};
    ASSERT_TRUE(manager->ResetDevice(&pp));
    EXPECT_FALSE(first->IsUploaded());
    EXPECT_EQ(DeviceBytes(last), std::vector<uint8_t>(96, 0x6B));
    EXPECT_EQ(DeviceBytes(first), std::vector<uint8_t>(48, 0x5A));
    // A dropped neighbour repacks the record: the shared handle moves down
    // and is written again from its user's bytes.
    between.reset();
    last->MarkChanged();
    EXPECT_EQ(last->GetOffset(), 48u);
    EXPECT_EQ(DeviceBytes(last), std::vector<uint8_t>(96, 0x6B));
    EXPECT_FALSE(first->HasOwnCopy());
    EXPECT_FALSE(last->HasOwnCopy());
}

TEST_F(BufferManagerTest, WritingToASharedHandleLeavesItsUsersBytesAlone)
{
    auto source = Bytes(48, 0x01);
    auto handle = Shared(48, source);
    handle->Update();
    auto* data = static_cast<uint8_t*>(handle->GetData(true));
    EXPECT_TRUE(handle->HasOwnCopy());
    EXPECT_EQ(std::vector<uint8_t>(data, data + 48), *source); // the copy starts as the user's bytes
    std::memset(data, 0x02, 24);
    EXPECT_EQ(*source, std::vector<uint8_t>(48, 0x01));
    std::vector<uint8_t> written(48, 0x01);
    std::fill(written.begin(), written.begin() + 24, 0x02);
    EXPECT_EQ(DeviceBytes(handle), written);
    // From now on the copy is what a reset restores.
    std::fill(source->begin(), source->end(), 0x09);
    D3DPRESENT_PARAMETERS pp {};
    ASSERT_TRUE(manager->ResetDevice(&pp));
    EXPECT_EQ(DeviceBytes(handle), written);
}

struct ShortSourceCase {
    const char* name;
    std::shared_ptr<std::vector<uint8_t>> source;
    size_t filled; // leading bytes that come from the source, the rest is zero
};

class ShortSourceTest : public BufferManagerTest, public ::testing::WithParamInterface<ShortSourceCase> { };

TEST_P(ShortSourceTest, BytesPastTheSourceAreZero)
{
    auto handle = Shared(48, GetParam().source);
    std::vector<uint8_t> expected(48, 0);
    std::fill(expected.begin(), expected.begin() + std::ptrdiff_t(GetParam().filled), 0xEE);
    EXPECT_EQ(DeviceBytes(handle), expected);
    auto* copy = static_cast<uint8_t*>(handle->GetData(false));
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 48), expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, ShortSourceTest,
    ::testing::Values(ShortSourceCase { "Shorter", std::make_shared<std::vector<uint8_t>>(20, 0xEE), 20 },
        ShortSourceCase { "Longer", std::make_shared<std::vector<uint8_t>>(64, 0xEE), 48 },
        ShortSourceCase { "Empty", std::make_shared<std::vector<uint8_t>>(), 0 },
        ShortSourceCase { "None", nullptr, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferManagerTest, SharedIndexHandleReadsSixteenBitIndices)
{
    auto source = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t> { 0, 1, 2, 2, 1, 3 });
    auto handle
        = indices->CreateSharedBuffer(12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Test", source);
    EXPECT_EQ(handle->GetCount(), 6u);
    auto* buffer = static_cast<MemoryIndexBuffer*>(handle->GetBuffer());
    ASSERT_NE(buffer, nullptr);
    const auto* first = reinterpret_cast<const uint16_t*>(buffer->bytes.data() + handle->GetStartIndex() * 2);
    EXPECT_EQ(std::vector<uint16_t>(first, first + 6), *source);
}

// A pool's byte count stays a true count of its handles' bytes, and the device buffer asked for holds them: handles
// adding up past 4 GiB wrapped the count, so a pool holding 4 GiB asked for a buffer of 120,000 bytes and wrote its
// handles far past it. The device refuses every buffer here, so nothing of these sizes is made.
struct PoolBytesCase {
    const char* name;
    std::vector<UINT> sizes;
};

class PoolBytesTest : public BufferManagerTest, public ::testing::WithParamInterface<PoolBytesCase> { };

TEST_P(PoolBytesTest, PoolsCountTheirBytesAndAskForRoomForThem)
{
    device.createResult = D3DERR_OUTOFVIDEOMEMORY;
    std::vector<VertexBufferPtr> handles;
    uint64_t sum = 0;
    for (UINT size : GetParam().sizes) {
        // A user's source shorter than the handle: the handle itself holds no copy of its size.
        handles.push_back(Shared(size, Bytes(24, 1)));
        sum += size;
    }
    uint64_t counted = 0;
    for (const auto& info : vertices->GetBufferInfos()) {
        uint64_t own = 0;
        for (const auto& weak : info->handles)
            own += weak.lock()->GetSize();
        EXPECT_EQ(info->totalBytes, own);
        counted += info->totalBytes;
    }
    EXPECT_EQ(counted, sum);
    for (const VertexBufferPtr& handle : handles) {
        EXPECT_EQ(handle->GetBuffer(), nullptr);
        ASSERT_NE(device.Last("CreateVertexBuffer"), nullptr);
        EXPECT_GE(device.Last("CreateVertexBuffer")->args[0], handle->GetSize());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PoolBytesTest,
    ::testing::Values(PoolBytesCase { "Small", { 96, 96 } },
        PoolBytesCase { "HalvesAndABitPastFourGiB", { 0x80000000u, 0x80000000u, 96 } },
        PoolBytesCase { "ManyPastFourGiB", std::vector<UINT>(40, 0x08000000u) },
        PoolBytesCase { "OneNearFourGiB", { 0xFFFFF000u } }),
    [](const auto& info) { return std::string(info.param.name); });

// A record whose handles all died gives its buffer back and leaves the manager's lists: it kept its buffer for the
// rest of the session, so every scene (meshes of several formats), text or clipping buffer made and dropped left its
// room behind, and separate records piled up in the list every new handle walks.
struct ReloadCase {
    const char* name;
    std::vector<UINT> shared; // bytes of the scene's handles of the test's format
    UINT separate; // bytes of a separate handle the scene also makes, none when 0
    DWORD otherFvf; // a handle of another format, none when 0
};

class ReloadTest : public BufferManagerTest, public ::testing::WithParamInterface<ReloadCase> { };

TEST_P(ReloadTest, ADroppedSceneLeavesNoBufferBehind)
{
    const ReloadCase& c = GetParam();
    DWORD sceneBytes = 0;
    for (int reload = 0; reload < 20; ++reload) {
        std::vector<VertexBufferPtr> scene;
        for (UINT bytes : c.shared)
            scene.push_back(Vertices(bytes));
        if (c.separate)
            scene.push_back(Vertices(c.separate, true));
        if (c.otherFvf)
            scene.push_back(
                vertices->CreateBuffer(480, c.otherFvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Other"));
        IndexBufferPtr faces = indices->CreateBuffer(600, D3DFMT_INDEX16, 0, D3DPOOL_DEFAULT, c.separate != 0, "F");
        for (const VertexBufferPtr& handle : scene)
            Fill(handle, uint8_t(reload));
        faces->Update();
        for (const VertexBufferPtr& handle : scene)
            EXPECT_EQ(DeviceBytes(handle), std::vector<uint8_t>(handle->GetSize(), uint8_t(reload)));
        if (reload == 0)
            sceneBytes = manager->GetVertexBufferMemory();
        EXPECT_EQ(manager->GetVertexBufferMemory(), sceneBytes) << "reload " << reload;
        EXPECT_LE(vertices->GetBufferInfos().size(), 2 * (1 + (c.separate ? 1 : 0) + (c.otherFvf ? 1 : 0)));
        EXPECT_LE(indices->GetBufferInfos().size(), 2u);
        scene.clear();
        faces.reset();
        EXPECT_EQ(manager->GetVertexBufferMemory(), 0u) << "reload " << reload;
        EXPECT_EQ(manager->GetIndexBufferMemory(), 0u) << "reload " << reload;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, ReloadTest,
    ::testing::Values(ReloadCase { "OneShared", { 96 }, 0, 0 }, ReloadCase { "SharedAndSeparate", { 96, 48 }, 240, 0 },
        ReloadCase { "TwoFormats", { 96, 48, 24 }, 0, D3DFVF_XYZ },
        ReloadCase { "PastABlock", { 100000, 100000 }, 72, D3DFVF_XYZ | D3DFVF_NORMAL }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferManagerTest, ARecordOthersStillUseKeepsItsBuffer)
{
    auto a = Vertices(48);
    auto b = Vertices(96);
    Fill(a, 1);
    Fill(b, 2);
    b->Update();
    a.reset();
    EXPECT_EQ(manager->GetVertexBufferMemory(), 120000u);
    EXPECT_EQ(DeviceBytes(b), std::vector<uint8_t>(96, 2));
    // A handle made after the record's last one died starts a record of its own.
    b.reset();
    auto c = Vertices(24);
    Fill(c, 3);
    EXPECT_EQ(DeviceBytes(c), std::vector<uint8_t>(24, 3));
    EXPECT_EQ(c->GetOffset(), 0u);
    ASSERT_EQ(vertices->GetBufferInfos().size(), 1u);
    EXPECT_EQ(vertices->GetBufferInfos()[0]->handles.size(), 1u);
}

// A record one long-lived user keeps (a font's text, a clipping quad) while scenes come and go holds the live scene
// once: the bytes of dead handles stayed counted until the next upload packed them away, so the scene loaded next was
// placed as if the last one were still there, and the record grew to twice the scene for the rest of the session.
struct KeptRecordCase {
    const char* name;
    std::vector<UINT> scene; // bytes of the scene's handles, all of the kept handle's key
    bool indices; // the index manager, whose records also stop at 1,000,000 indices
};

class KeptRecordTest : public BufferManagerTest, public ::testing::WithParamInterface<KeptRecordCase> { };

TEST_P(KeptRecordTest, AReloadedSceneTakesTheRoomOfTheOneDropped)
{
    const KeptRecordCase& c = GetParam();
    // A handle written as its user writes it, a way to upload it as a draw does, and whether the device holds what
    // it wrote.
    struct Made {
        std::shared_ptr<void> handle;
        std::function<void()> update;
        std::function<bool()> intact;
    };
    uint8_t value = 0;
    const auto make = [&](UINT bytes) -> Made {
        const uint8_t v = ++value;
        if (c.indices) {
            auto handle = indices->CreateBuffer(bytes, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "I");
            std::memset(handle->GetData(true), v, bytes);
            return { handle, [handle] { handle->Update(); },
                [handle, v] {
                    auto* buffer = static_cast<MemoryIndexBuffer*>(handle->GetBuffer());
                    const uint8_t* at = buffer ? buffer->bytes.data() + handle->GetOffset() : nullptr;
                    return at && std::all_of(at, at + handle->GetSize(), [v](uint8_t b) { return b == v; });
                } };
        }
        auto handle = Vertices(bytes);
        Fill(handle, v);
        return { handle, [handle] { handle->Update(); },
            [handle, v] { return DeviceBytes(handle) == std::vector<uint8_t>(handle->GetSize(), v); } };
    };
    const auto held = [&] { return c.indices ? manager->GetIndexBufferMemory() : manager->GetVertexBufferMemory(); };
    const Made kept = make(24);
    kept.update();
    uint64_t first = 0;
    for (int reload = 0; reload < 6; ++reload) {
        // A scene's meshes are all made at its load, then drawn.
        std::vector<Made> scene;
        for (UINT bytes : c.scene)
            scene.push_back(make(bytes));
        for (const Made& made : scene)
            made.update();
        if (reload == 0)
            first = held();
        EXPECT_EQ(held(), first) << "reload " << reload;
        EXPECT_TRUE(kept.intact()) << "reload " << reload;
        for (const Made& made : scene)
            EXPECT_TRUE(made.intact()) << "reload " << reload;
        scene.clear();
    }
    EXPECT_EQ(c.indices ? indices->GetBufferInfos().size() : vertices->GetBufferInfos().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, KeptRecordTest,
    ::testing::Values(KeptRecordCase { "OneMesh", { 1200000 }, false },
        KeptRecordCase { "ManyMeshes", std::vector<UINT>(40, 30000), false },
        KeptRecordCase { "IndicesNearTheirLimit", { 1200000 }, true }),
    [](const auto& info) { return std::string(info.param.name); });

// Every vertex format starts a record of its own and a record grows by blocks of 5,000 vertices, so one-vertex
// meshes of thousands of formats asked for thousands of times their bytes: 2,000 vertices of 12 bytes took 120 MB.
// Past 64 MiB held by a manager's buffers a record grows by a quarter of its bytes at most.
TEST_F(BufferManagerTest, ManyFormatsHoldNoBlockEachPastTheBlockRoom)
{
    std::vector<VertexBufferPtr> handles;
    uint64_t own = 0;
    for (DWORD i = 0; i < 2000; ++i) {
        // The sizes of texture coordinates no vertex has: one 12-byte layout under 2,000 format codes.
        const DWORD fvf = D3DFVF_XYZ | (i << 16);
        handles.push_back(vertices->CreateBuffer(12, fvf, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "One"));
        Fill(handles.back(), uint8_t(i));
        handles.back()->Update();
        own += 12;
    }
    EXPECT_EQ(vertices->GetBufferInfos().size(), 2000u);
    EXPECT_EQ(vertices->GetBufferInfos()[0]->capacity, 60000u); // a block while there is room
    EXPECT_LE(manager->GetVertexBufferMemory(), (uint64_t(64) << 20) + 2 * own);
    for (DWORD i = 0; i < 2000; i += 499)
        EXPECT_EQ(DeviceBytes(handles[i]), std::vector<uint8_t>(12, uint8_t(i)));
    // A record past the room still grows ahead of its bytes, not at every handle that joins it.
    const DWORD last = D3DFVF_XYZ | (1999u << 16);
    device.calls.clear();
    for (int k = 0; k < 64; ++k) {
        handles.push_back(vertices->CreateBuffer(1200, last, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "More"));
        Fill(handles.back(), uint8_t(k));
        handles.back()->Update();
    }
    EXPECT_LE(device.Count("CreateVertexBuffer"), 32u);
    EXPECT_EQ(DeviceBytes(handles.back()), std::vector<uint8_t>(1200, 63));
    handles.clear();
    EXPECT_EQ(manager->GetVertexBufferMemory(), 0u);
}

} // namespace
