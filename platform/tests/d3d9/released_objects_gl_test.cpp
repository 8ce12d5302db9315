// Objects let go of while the device still uses them or after it is gone:
// what a scene's buffers become when the scene is deleted and the next one
// is loaded on the same device, and what the application may still do with
// objects it holds past the device.
#include "gl_fixture.h"
#include "outliving_objects.h"

#include <d3d9.h>

#include <gtest/gtest.h>

#include <functional>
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

// Every binding that can hold an object's last reference: the object goes
// when the binding moves on (or at a reset, or with the device), and the
// device reads nothing of it afterwards.
struct LastReferenceCase {
    const char* name;
    // Binds a new object and lets go of the test's own reference.
    std::function<void(IDirect3DDevice9*)> bind;
    // Moves the binding on (its object goes).
    std::function<void(IDirect3DDevice9*)> unbind;
};

class BindingsHoldingTheLastReference : public GLDeviceTest,
                                        public ::testing::WithParamInterface<LastReferenceCase> {
protected:
    void DrawQuad()
    {
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        FullQuad(0xFF336699);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
    }
};

TEST_P(BindingsHoldingTheLastReference, LetGoWhenTheBindingMovesOn)
{
    const LastReferenceCase& c = GetParam();
    c.bind(device_);
    DrawQuad();
    c.unbind(device_);
    DrawQuad();
    // Again, then a reset lets go of it, then the device itself.
    c.bind(device_);
    DrawQuad();
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_EQ(device_->Reset(&pp), D3D_OK);
    DrawQuad();
    EXPECT_EQ(Rgb(At(ReadBackBuffer(), 5, 5)), 0x336699u);
    c.bind(device_);
    DrawQuad();
}

IDirect3DTexture9* SmallTexture(IDirect3DDevice9* d, DWORD usage = 0, D3DPOOL pool = D3DPOOL_MANAGED)
{
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(d->CreateTexture(4, 4, 1, usage, D3DFMT_A8R8G8B8, pool, &t, nullptr), D3D_OK);
    return t;
}

const LastReferenceCase kLastReference[] = {
    { "Texture",
        [](IDirect3DDevice9* d) {
            IDirect3DTexture9* t = SmallTexture(d);
            d->SetTexture(0, t);
            t->Release();
        },
        [](IDirect3DDevice9* d) {
            IDirect3DTexture9* t = SmallTexture(d);
            d->SetTexture(0, t); // the same kind replaces it
            t->Release();
            d->SetTexture(0, nullptr);
        } },
    { "CubeTexture",
        [](IDirect3DDevice9* d) {
            IDirect3DCubeTexture9* t = nullptr;
            ASSERT_EQ(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
            d->SetTexture(1, t);
            t->Release();
        },
        [](IDirect3DDevice9* d) {
            IDirect3DTexture9* t = SmallTexture(d);
            d->SetTexture(1, t); // another kind replaces it
            t->Release();
        } },
    { "RenderTargetTextureLevel",
        [](IDirect3DDevice9* d) {
            IDirect3DTexture9* t = SmallTexture(d, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
            IDirect3DSurface9* level = nullptr;
            ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
            t->Release();
            ASSERT_EQ(d->SetRenderTarget(0, level), D3D_OK);
            level->Release();
        },
        [](IDirect3DDevice9* d) {
            IDirect3DSurface9* bb = nullptr;
            ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
            ASSERT_EQ(d->SetRenderTarget(0, bb), D3D_OK);
            bb->Release();
        } },
    { "RenderTargetSurface",
        [](IDirect3DDevice9* d) {
            IDirect3DSurface9* s = nullptr;
            ASSERT_EQ(d->CreateRenderTarget(kSize, kSize, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                D3D_OK);
            ASSERT_EQ(d->SetRenderTarget(0, s), D3D_OK);
            s->Release();
        },
        [](IDirect3DDevice9* d) {
            IDirect3DSurface9* bb = nullptr;
            ASSERT_EQ(d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
            ASSERT_EQ(d->SetRenderTarget(0, bb), D3D_OK);
            bb->Release();
        } },
    { "DepthStencil",
        [](IDirect3DDevice9* d) {
            IDirect3DSurface9* s = nullptr;
            ASSERT_EQ(
                d->CreateDepthStencilSurface(kSize, kSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &s, nullptr),
                D3D_OK);
            ASSERT_EQ(d->SetDepthStencilSurface(s), D3D_OK);
            s->Release();
        },
        [](IDirect3DDevice9* d) { ASSERT_EQ(d->SetDepthStencilSurface(nullptr), D3D_OK); } },
    { "VertexDeclaration",
        [](IDirect3DDevice9* d) {
            const D3DVERTEXELEMENT9 elements[]
                = { { 0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0 },
                      { 0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0 }, D3DDECL_END() };
            IDirect3DVertexDeclaration9* decl = nullptr;
            ASSERT_EQ(d->CreateVertexDeclaration(elements, &decl), D3D_OK);
            ASSERT_EQ(d->SetVertexDeclaration(decl), D3D_OK);
            decl->Release();
            const RhwVertex v[3] = { { 0, 0, 0.5f, 1, 0xFF000000 }, { 1, 0, 0.5f, 1, 0xFF000000 },
                { 0, 1, 0.5f, 1, 0xFF000000 } };
            ASSERT_EQ(d->BeginScene(), D3D_OK);
            ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(RhwVertex)), D3D_OK);
            ASSERT_EQ(d->EndScene(), D3D_OK);
        },
        [](IDirect3DDevice9* d) { ASSERT_EQ(d->SetFVF(kRhwTexFvf), D3D_OK); } },
};

INSTANTIATE_TEST_SUITE_P(GLDevice, BindingsHoldingTheLastReference, ::testing::ValuesIn(kLastReference),
    [](const ::testing::TestParamInfo<LastReferenceCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace d3d9test
