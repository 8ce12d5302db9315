// The textured screen rectangle on the recording device: its geometry as it
// reaches the bound buffers, the states it leaves set, and what it leaves
// alone (the caller's pixel shader).
#include <Engine/BufferManager.h>
#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>

#include <d3d9/recording_device.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using platform::d3d9::CallLog;

// Six floats make 24 bytes, which is the stride checked below. The struct has to match the
// vertices in the buffer field by field, because the bytes are copied straight into it.
struct RectVertex {
    float x, y, z, rhw, u, v;
};

class DrwaRectTest : public testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.Windowed = TRUE;
        pp.BackBufferWidth = 320;
        pp.BackBufferHeight = 200;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    }
    void TearDown() override
    {
        // A device holds references to what is bound to it. The buffers and the texture are
        // unbound first, so that destroying the managers and the releases below really let them
        // go.
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetIndices(nullptr);
        device->SetTexture(0, nullptr);
        // The rectangle's buffers belong to the managers of this test.
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        // The state manager is untied from the device before the device is released, since the
        // singleton lives on into the next test.
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(nullptr);
        texture->Release();
        device->Release();
    }
    // Reads back the four corners from the buffer that the draw left bound, so the tests see what
    // the device would see. If nothing is bound or the lock fails, the corners stay zero.
    std::array<RectVertex, 4> BoundVertices(UINT* strideOut)
    {
        std::array<RectVertex, 4> out {};
        IDirect3DVertexBuffer9* vb = nullptr;
        UINT offset = 0, stride = 0;
        // GetStreamSource adds a reference to the buffer it returns, which is given back with
        // Release once the copy is done.
        EXPECT_EQ(device->GetStreamSource(0, &vb, &offset, &stride), D3D_OK);
        *strideOut = stride;
        if (!vb)
            return out;
        void* data = nullptr;
        // The lock starts at the bound offset, so the corners are found even when they do not
        // begin at the start of the buffer.
        if (SUCCEEDED(vb->Lock(offset, sizeof(out), &data, D3DLOCK_READONLY))) {
            std::memcpy(out.data(), data, sizeof(out));
            vb->Unlock();
        }
        vb->Release();
        return out;
    }
    // The counterpart for the indices: six 16-bit values for two triangles. GetIndices reports no
    // offset, so they are read from the buffer's start. It too adds a reference that has to be
    // released.
    std::array<uint16_t, 6> BoundIndices()
    {
        std::array<uint16_t, 6> out {};
        IDirect3DIndexBuffer9* ib = nullptr;
        EXPECT_EQ(device->GetIndices(&ib), D3D_OK);
        if (!ib)
            return out;
        void* data = nullptr;
        if (SUCCEEDED(ib->Lock(0, sizeof(out), &data, D3DLOCK_READONLY))) {
            std::memcpy(out.data(), data, sizeof(out));
            ib->Unlock();
        }
        ib->Release();
        return out;
    }
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    CallLog* log = nullptr;
};

TEST_F(DrwaRectTest, CoversTheSizeWithPixelCentredCornersAndTheWholeTexture)
{
    log->Clear();
    DXUtil::DrwaRect(device, 320, 200, texture);
    UINT stride = 0;
    const auto v = BoundVertices(&stride);
    EXPECT_EQ(stride, 24u);
    // The rows are top left, top right, bottom left and bottom right. Direct3D 9 has pixel centres
    // at whole coordinates, so the corners are moved by half a pixel to line texels up with
    // pixels: 0 becomes -0.5 and 320 becomes 319.5.
    const float expected[4][6] = {
        { -0.5f, -0.5f, 0, 1, 0, 0 },
        { 319.5f, -0.5f, 0, 1, 1, 0 },
        { -0.5f, 199.5f, 0, 1, 0, 1 },
        { 319.5f, 199.5f, 0, 1, 1, 1 },
    };
    for (int i = 0; i < 4; ++i) {
        const float got[6] = { v[i].x, v[i].y, v[i].z, v[i].rhw, v[i].u, v[i].v };
        for (int k = 0; k < 6; ++k)
            EXPECT_FLOAT_EQ(got[k], expected[i][k]) << "vertex " << i << " field " << k;
    }
    // The triangles share the edge between corners 1 and 2, top right to bottom left, and both run
    // in the same direction.
    EXPECT_EQ(BoundIndices(), (std::array<uint16_t, 6> { 0, 1, 2, 2, 1, 3 }));

    const auto* draw = log->Last("DrawIndexedPrimitive");
    ASSERT_NE(draw, nullptr);
    // In order: a triangle list, base vertex 0, lowest index 0, 4 vertices, first index 0 and 2
    // triangles.
    EXPECT_EQ(draw->args, (std::vector<uint64_t> { D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2 }));
    const auto* fvf = log->Last("SetFVF");
    ASSERT_NE(fvf, nullptr);
    // The value is D3DFVF_XYZRHW (0x004) with D3DFVF_TEX1 (0x100): positions already in screen
    // space and one pair of texture coordinates, as in RectVertex.
    EXPECT_EQ(fvf->Arg(0), 0x104u);
    const auto textures = log->Find("SetTexture");
    ASSERT_EQ(textures.size(), 3u);
    // The device method takes the base texture type, so the pointer is cast to it before its
    // address is compared with the logged one. The two other SetTexture calls pass null.
    EXPECT_EQ(textures[0].Arg(1), uint64_t(uintptr_t(static_cast<IDirect3DBaseTexture9*>(texture))));
    EXPECT_EQ(textures[1].Arg(1), 0u);
    EXPECT_EQ(textures[2].Arg(1), 0u);
    EXPECT_EQ(log->Count("SetPixelShader"), 0u) << "the caller's pixel shader applies";
}

TEST_F(DrwaRectTest, OffsetFormPlacesTheRectangleAtItsCorner)
{
    DXUtil::DrwaRect(device, 10, 20, 100, 50, texture);
    UINT stride = 0;
    const auto v = BoundVertices(&stride);
    // Half a pixel is taken off the offset: 10 gives 9.5 and 20 gives 19.5. The far corner adds
    // the size first: 10 + 100 - 0.5 = 109.5 and 20 + 50 - 0.5 = 69.5.
    EXPECT_FLOAT_EQ(v[0].x, 9.5f);
    EXPECT_FLOAT_EQ(v[0].y, 19.5f);
    EXPECT_FLOAT_EQ(v[3].x, 109.5f);
    EXPECT_FLOAT_EQ(v[3].y, 69.5f);
}

TEST_F(DrwaRectTest, BlendAndStageStatesStaySetAfterTheCall)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    // These three states are set to something other than what the rectangle leaves behind, so the
    // checks below cannot pass on values that were already there.
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    states->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    const int levelBefore = states->GetStateLevel();
    DXUtil::DrwaRect(device, 64, 64, texture);
    EXPECT_EQ(states->GetStateLevel(), levelBefore) << "no save level is opened";
    struct Expect {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // Unlike DrawTexturedQuadAlpha, this call puts nothing back. A caller that needs other values
    // for these states has to set them again afterwards.
    for (const Expect& e : { Expect { D3DRS_ALPHABLENDENABLE, TRUE }, Expect { D3DRS_SRCBLEND, D3DBLEND_SRCALPHA },
             Expect { D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA }, Expect { D3DRS_CULLMODE, D3DCULL_NONE },
             Expect { D3DRS_ZENABLE, D3DZB_FALSE }, Expect { D3DRS_ZWRITEENABLE, FALSE },
             Expect { D3DRS_ALPHATESTENABLE, FALSE }, Expect { D3DRS_FOGENABLE, FALSE },
             Expect { D3DRS_COLORVERTEX, FALSE }, Expect { D3DRS_AMBIENT, 0xFFFFFFFF } })
        EXPECT_EQ(states->GetRenderState(e.state), e.value) << "render state " << e.state;
    EXPECT_EQ(states->GetTextureStageState(0, D3DTSS_COLOROP), DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(states->GetTextureStageState(0, D3DTSS_ALPHAARG1), DWORD(D3DTA_TEXTURE));
    EXPECT_EQ(states->GetTextureStageState(1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    EXPECT_EQ(states->GetTextureStageState(2, D3DTSS_ALPHAOP), DWORD(D3DTOP_DISABLE));
}

TEST_F(DrwaRectTest, LaterCallsReuseTheBuffersAndRewriteTheCorners)
{
    DXUtil::DrwaRect(device, 64, 64, texture);
    // The log is not cleared in this test, so the counts cover everything since the device was
    // made. The first call creates one buffer of each kind, and the second must leave both counts
    // as they are.
    const size_t vertexBuffers = log->Count("CreateVertexBuffer");
    const size_t indexBuffers = log->Count("CreateIndexBuffer");
    EXPECT_EQ(vertexBuffers, 1u);
    EXPECT_EQ(indexBuffers, 1u);
    DXUtil::DrwaRect(device, 32, 16, texture);
    EXPECT_EQ(log->Count("CreateVertexBuffer"), vertexBuffers);
    EXPECT_EQ(log->Count("CreateIndexBuffer"), indexBuffers);
    UINT stride = 0;
    const auto v = BoundVertices(&stride);
    // The reused buffer must hold the corners of the second call: 32 - 0.5 and 16 - 0.5, not those
    // of the 64 by 64 rectangle.
    EXPECT_FLOAT_EQ(v[3].x, 31.5f);
    EXPECT_FLOAT_EQ(v[3].y, 15.5f);
    // Each buffer is its own record, never shared with other users.
    const auto& records = CVertexBufferManager::GetInstance()->GetBufferInfos();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->handles.size(), 1u);
}

TEST_F(DrwaRectTest, NullDeviceDoesNothing)
{
    log->Clear();
    DXUtil::DrwaRect(nullptr, 64, 64, texture);
    EXPECT_TRUE(log->Calls().empty());
    // A null device must be noticed before a buffer is requested, so the manager has no record
    // either. The texture passed in is a real one, which leaves the device as the only reason to
    // do nothing.
    EXPECT_TRUE(CVertexBufferManager::GetInstance()->GetBufferInfos().empty());
}

} // namespace
