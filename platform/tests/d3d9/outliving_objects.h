// Objects the application holds past its device, as a table both devices
// run: each is made on the device, the device goes, and every call the
// object still answers must not reach the device.
#pragma once

#include <d3d9.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace d3d9test {

// A test calls make, releases the device to a count of zero, calls use, and then expects the
// object's own release to reach zero too. So make must keep no extra reference to the object or
// the device, and use must release whatever it obtains from the object.
struct OutlivingCase {
    const char* name;
    // Makes the object on the device (the test holds the one reference).
    std::function<IUnknown*(IDirect3DDevice9*)> make;
    // Uses it once the device is gone.
    std::function<void(IUnknown*)> use;
};

// Locks and unlocks a surface's whole rectangle, writing a byte.
inline void LockAndWrite(IDirect3DSurface9* s)
{
    D3DLOCKED_RECT lr {};
    // A refused lock is accepted and nothing is written. Only a lock that succeeds has to be
    // matched by a successful unlock.
    if (s->LockRect(&lr, nullptr, 0) == D3D_OK) {
        *static_cast<uint8_t*>(lr.pBits) = 1;
        EXPECT_EQ(s->UnlockRect(), D3D_OK);
    }
}

// The device a child names: none once the device is gone.
inline void ExpectNoDevice(IDirect3DDevice9* (*get)(IUnknown*), IUnknown* object)
{
    // The getter is a plain function pointer, so the lambdas passed in cannot capture. Each starts
    // its result at null, so a GetDevice that fails without writing counts as no device. A device
    // that does come back is released again, to keep the counts even.
    IDirect3DDevice9* d = get(object);
    EXPECT_EQ(d, nullptr);
    if (d)
        d->Release();
}

inline const OutlivingCase kOutliving[] = {
    { "TextureLevel",
        [](IDirect3DDevice9* d) -> IUnknown* {
            IDirect3DTexture9* t = nullptr;
            // Zero levels asks for the full mip chain, 8, 4, 2 and 1, so the level 1 fetched after
            // the device has gone exists.
            EXPECT_EQ(d->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
            return t;
        },
        [](IUnknown* o) {
            auto* t = static_cast<IDirect3DTexture9*>(o);
            IDirect3DSurface9* level = nullptr;
            // Taking the level after the device is gone tests the call on the texture as well as
            // the calls on the surface. On failure the ASSERT leaves this lambda before the null
            // level is used.
            ASSERT_EQ(t->GetSurfaceLevel(1, &level), D3D_OK);
            LockAndWrite(level);
            ExpectNoDevice(
                [](IUnknown* s) {
                    IDirect3DDevice9* d = nullptr;
                    static_cast<IDirect3DSurface9*>(s)->GetDevice(&d);
                    return d;
                },
                level);
            level->Release();
            D3DLOCKED_RECT lr {};
            if (t->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
                EXPECT_EQ(t->UnlockRect(0), D3D_OK);
            }
        } },
    { "RenderTargetTextureLevel",
        [](IDirect3DDevice9* d) -> IUnknown* {
            IDirect3DTexture9* t = nullptr;
            // Unlike the managed texture above, this one lives in the default pool, where its
            // storage belongs to the device.
            EXPECT_EQ(
                d->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
            return t;
        },
        [](IUnknown* o) {
            IDirect3DSurface9* level = nullptr;
            ASSERT_EQ(static_cast<IDirect3DTexture9*>(o)->GetSurfaceLevel(0, &level), D3D_OK);
            LockAndWrite(level);
            level->Release();
        } },
    { "CubeFace",
        [](IDirect3DDevice9* d) -> IUnknown* {
            IDirect3DCubeTexture9* t = nullptr;
            EXPECT_EQ(d->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
            return t;
        },
        [](IUnknown* o) {
            IDirect3DSurface9* face = nullptr;
            // Negative Z is the last of the six faces, so the lookup has to reach the end of the
            // cube.
            ASSERT_EQ(static_cast<IDirect3DCubeTexture9*>(o)->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 0, &face),
                D3D_OK);
            LockAndWrite(face);
            face->Release();
        } },
    { "AdditionalSwapChain",
        [](IDirect3DDevice9* d) -> IUnknown* {
            D3DPRESENT_PARAMETERS pp {};
            pp.BackBufferWidth = pp.BackBufferHeight = 16;
            pp.BackBufferFormat = D3DFMT_X8R8G8B8;
            pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
            pp.Windowed = TRUE;
            // Back buffers cannot be locked unless this flag is given, and the use step locks one.
            pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
            IDirect3DSwapChain9* chain = nullptr;
            EXPECT_EQ(d->CreateAdditionalSwapChain(&pp, &chain), D3D_OK);
            return chain;
        },
        [](IUnknown* o) {
            IDirect3DSurface9* bb = nullptr;
            ASSERT_EQ(static_cast<IDirect3DSwapChain9*>(o)->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
            LockAndWrite(bb);
            ExpectNoDevice(
                [](IUnknown* s) {
                    IDirect3DDevice9* d = nullptr;
                    static_cast<IDirect3DSurface9*>(s)->GetDevice(&d);
                    return d;
                },
                bb);
            bb->Release();
        } },
    { "EventQuery",
        [](IDirect3DDevice9* d) -> IUnknown* {
            IDirect3DQuery9* q = nullptr;
            EXPECT_EQ(d->CreateQuery(D3DQUERYTYPE_EVENT, &q), D3D_OK);
            if (q) {
                // Ending the query leaves a result outstanding, so GetData later has something to
                // ask about with no device to answer.
                EXPECT_EQ(q->Issue(D3DISSUE_END), D3D_OK);
            }
            return q;
        },
        [](IUnknown* o) {
            auto* q = static_cast<IDirect3DQuery9*>(o);
            BOOL done = FALSE;
            // The return value is left unchecked; the call only has to come back without using the
            // device.
            q->GetData(&done, sizeof done, D3DGETDATA_FLUSH);
            ExpectNoDevice(
                [](IUnknown* s) {
                    IDirect3DDevice9* d = nullptr;
                    static_cast<IDirect3DQuery9*>(s)->GetDevice(&d);
                    return d;
                },
                q);
        } },
};

inline std::string OutlivingCaseName(const ::testing::TestParamInfo<OutlivingCase>& i)
{
    // GoogleTest accepts only letters, digits and underscores here, so case names contain no
    // spaces.
    return i.param.name;
}

} // namespace d3d9test
