// Direct3D helper routines.
#include <Engine/D3DHelpers.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/Storage.h>

#include <d3dx9.h>

#include <cmath>
#include <memory>

void DrawTexturedQuad(IDirect3DDevice9* device, RECT rect, IDirect3DTexture9* texture, DWORD alpha, D3DBLEND srcBlend,
    D3DBLEND destBlend, bool alphaBlend, DWORD color)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();
    states->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    states->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    states->SetRenderState(D3DRS_DEPTHBIAS, 0);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend ? TRUE : FALSE);
    states->SetRenderState(D3DRS_SRCBLEND, DWORD(srcBlend));
    states->SetRenderState(D3DRS_DESTBLEND, DWORD(destBlend));
    states->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    states->SetRenderState(D3DRS_TEXTUREFACTOR, (alpha & 0xFF) << 24);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    states->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    device->SetTexture(0, texture);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);

    struct Vertex {
        float x, y, z, rhw;
        DWORD color;
        float u, v;
    };
    static_assert(sizeof(Vertex) == 28);
    const float l = float(rect.left) - 0.5f, t = float(rect.top) - 0.5f;
    const float r = float(rect.right) - 0.5f, b = float(rect.bottom) - 0.5f;
    const Vertex vertices[6] = {
        { l, t, 0, 1, color, 0, 0 },
        { r, t, 0, 1, color, 1, 0 },
        { r, b, 0, 1, color, 1, 1 },
        { l, t, 0, 1, color, 0, 0 },
        { r, b, 0, 1, color, 1, 1 },
        { l, b, 0, 1, color, 0, 1 },
    };
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(Vertex));
    states->PopStates();
}

void DrawTexturedQuadAlpha(
    IDirect3DDevice9* device, RECT rect, IDirect3DTexture9* texture, DWORD alpha, bool alphaBlend, DWORD color)
{
    DrawTexturedQuad(device, rect, texture, alpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, alphaBlend, color);
}

int GammaCurveLinear(WORD entry, double factor)
{
    return int(entry * factor);
}

int GammaCurvePower(WORD entry, double factor)
{
    return int(std::pow(entry / 65535.0, 1.0 / factor) * 65535.0);
}

void ApplyGammaRamp(IDirect3DDevice9* device, GammaCurve curve, double factor)
{
    static D3DGAMMARAMP base {};
    static bool first = true;
    if (first) {
        device->GetGammaRamp(0, &base);
        first = false;
        for (WORD* channel : { base.red, base.green, base.blue })
            for (int i = 0; i < 256; ++i)
                channel[i] = WORD(channel[i] << 8);
    }
    D3DGAMMARAMP ramp = base;
    WORD* out[3] = { ramp.red, ramp.green, ramp.blue };
    const WORD* in[3] = { base.red, base.green, base.blue };
    for (int c = 0; c < 3; ++c)
        for (int i = 2; i < 256; ++i)
            out[c][i] = WORD(curve(in[c][i], factor));
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

IDirect3DTexture9* LoadTextureFromStorage(const char* fileName)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    Storage::CMainStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(fileName);
    if (!file)
        return nullptr;
    const int size = file->GetSize();
    IDirect3DTexture9* texture = nullptr;
    if (size > 0) {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(size)]);
        if (file->Read(buffer.get(), size) && states->GetDevice()
            && SUCCEEDED(D3DXCreateTextureFromFileInMemory(states->GetDevice(), buffer.get(), UINT(size), &texture)))
            states->AddLoadedTextureMemory(GetTextureMemorySize(texture));
    }
    storage->Close(file);
    return texture;
}

D3DVECTOR ProjectToScreen(const D3DVECTOR& p)
{
    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, states->GetTransform(D3DTS_VIEW), states->GetTransform(D3DTS_PROJECTION));
    const float X = p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41;
    const float Y = p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42;
    const float Z = p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43;
    const float W = p.x * m._14 + p.y * m._24 + p.z * m._34 + m._44;
    D3DVIEWPORT9 viewport {};
    if (IDirect3DDevice9* device = states->GetDevice())
        device->GetViewport(&viewport);
    D3DVECTOR out;
    out.x = (X / W * 0.5f + 0.5f) * float(viewport.Width);
    out.y = (0.5f - Y / W * 0.5f) * float(viewport.Height);
    out.z = Z;
    return out;
}
