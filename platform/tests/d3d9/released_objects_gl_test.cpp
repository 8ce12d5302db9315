// Objects let go of while the device still uses them or after it is gone:
// what a scene's buffers become when the scene is deleted and the next one
// is loaded on the same device, and what the application may still do with
// objects it holds past the device.
#include "gl_fixture.h"
#include "outliving_objects.h"

#include <d3d9.h>

#include <gtest/gtest.h>

#include <string>

namespace d3d9test {
namespace {

struct ReleasedBufferCase {
    const char* name;
    bool indexed;
    // Another vertex layout draws between the release and the next draw, so
    // the first layout's vertex array is not the bound one when its buffer goes.
    bool otherLayoutBetween;
};

class ReleasedBuffers : public GLDeviceTest, public ::testing::WithParamInterface<ReleasedBufferCase> {
protected:
    // A full-screen quad of one colour in a new managed vertex buffer (and a
    // new index buffer when `ib` is given).
    void MakeQuad(D3DCOLOR c, IDirect3DVertexBuffer9** vb, IDirect3DIndexBuffer9** ib)
    {
        ASSERT_EQ(
            device_->CreateVertexBuffer(4 * sizeof(RhwVertex), D3DUSAGE_WRITEONLY, kRhwFvf, D3DPOOL_MANAGED, vb, nullptr),
            D3D_OK);
        RhwVertex* v = nullptr;
        ASSERT_EQ((*vb)->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
        const float e = kSize - 0.5f;
        v[0] = { -0.5f, -0.5f, 0.5f, 1, c };
        v[1] = { e, -0.5f, 0.5f, 1, c };
        v[2] = { -0.5f, e, 0.5f, 1, c };
        v[3] = { e, e, 0.5f, 1, c };
        (*vb)->Unlock();
        if (!ib)
            return;
        ASSERT_EQ(
            device_->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib, nullptr), D3D_OK);
        uint16_t* idx = nullptr;
        ASSERT_EQ((*ib)->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
        const uint16_t data[6] = { 0, 1, 2, 2, 1, 3 };
        std::memcpy(idx, data, sizeof(data));
        (*ib)->Unlock();
    }

    void Draw(IDirect3DVertexBuffer9* vb, IDirect3DIndexBuffer9* ib)
    {
        ASSERT_EQ(device_->SetFVF(kRhwFvf), D3D_OK);
        ASSERT_EQ(device_->SetStreamSource(0, vb, 0, sizeof(RhwVertex)), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        if (ib) {
            ASSERT_EQ(device_->SetIndices(ib), D3D_OK);
            ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        } else {
            ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
        }
        ASSERT_EQ(device_->EndScene(), D3D_OK);
    }

    void Unbind()
    {
        ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
        ASSERT_EQ(device_->SetIndices(nullptr), D3D_OK);
    }
};

TEST_P(ReleasedBuffers, ANewBufferDrawsItsOwnBytes)
{
    const ReleasedBufferCase& c = GetParam();
    // Several rounds, so that a name the driver hands out again is met
    // whatever order it reuses names in.
    const D3DCOLOR colours[] = { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF };
    for (D3DCOLOR colour : colours) {
        SCOPED_TRACE(colour);
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        MakeQuad(colour, &vb, c.indexed ? &ib : nullptr);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        Draw(vb, ib);
        const auto px = ReadBackBuffer();
        EXPECT_EQ(Rgb(At(px, 10, 10)), colour & 0xFFFFFF);
        EXPECT_EQ(Rgb(At(px, kSize - 2, kSize - 2)), colour & 0xFFFFFF);
        Unbind();
        if (c.otherLayoutBetween) {
            ASSERT_EQ(device_->BeginScene(), D3D_OK);
            const RhwTexVertex v[3] = { { 0, 0, 0.5f, 1, 0xFF808080, 0, 0 }, { 1, 0, 0.5f, 1, 0xFF808080, 0, 0 },
                { 0, 1, 0.5f, 1, 0xFF808080, 0, 0 } };
            ASSERT_EQ(device_->SetFVF(kRhwTexFvf), D3D_OK);
            ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(RhwTexVertex)), D3D_OK);
            ASSERT_EQ(device_->EndScene(), D3D_OK);
        }
        EXPECT_EQ(vb->Release(), 0u);
        if (ib) {
            EXPECT_EQ(ib->Release(), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GLDevice, ReleasedBuffers,
    ::testing::Values(ReleasedBufferCase { "Vertices", false, false },
        ReleasedBufferCase { "VerticesAfterAnotherLayout", false, true },
        ReleasedBufferCase { "Indexed", true, false }, ReleasedBufferCase { "IndexedAfterAnotherLayout", true, true }),
    [](const ::testing::TestParamInfo<ReleasedBufferCase>& i) { return std::string(i.param.name); });

class ObjectsOutlivingTheDevice : public GLDeviceTest, public ::testing::WithParamInterface<OutlivingCase> { };

TEST_P(ObjectsOutlivingTheDevice, AnswerWithoutTheDevice)
{
    IUnknown* object = GetParam().make(device_);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(device_->Release(), 0u);
    device_ = nullptr;
    GetParam().use(object);
    EXPECT_EQ(object->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(GLDevice, ObjectsOutlivingTheDevice, ::testing::ValuesIn(kOutliving), OutlivingCaseName);

} // namespace
} // namespace d3d9test
