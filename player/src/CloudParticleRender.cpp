#include "CloudParticleRender.h"

#include "CloudParticleSystem.h"
#include "ColorBytes.h"

#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <d3dx9.h>
#include <dxerr.h>

#include <cmath>
#include <vector>

namespace {

const char* const ShaderFileName = "particle.vsh";
// The source file named in the shader's error line.
const char* const SourceFileName = "Particles/CloudParticleRender";

struct AngleTables {
    float sine[CCloudParticleRenderer::TableSize];
    float cosine[CCloudParticleRenderer::TableSize];

    AngleTables()
    {
        // The angle advances in float steps, as the tables were always built.
        float x = 0.0f;
        for (unsigned i = 0; i < CCloudParticleRenderer::TableSize; ++i) {
            sine[i] = std::sin(x);
            cosine[i] = std::cos(x);
            x += 0.001f;
        }
    }
};

const AngleTables& Tables()
{
    static const AngleTables tables;
    return tables;
}

} // namespace

CCloudParticleRenderer::~CCloudParticleRenderer()
{
    if (vertexShader)
        vertexShader->Release();
    if (vertexDeclaration)
        vertexDeclaration->Release();
}

unsigned CCloudParticleRenderer::TableIndex(float angle)
{
    // trunc(999 a) reduced into 0..6279; negative indices wrap upward. The
    // 64-bit conversion keeps long-lived, fast-turning angles defined.
    long long index = static_cast<long long>(999.0f * angle) % static_cast<long long>(TableSize);
    if (index < 0)
        index += TableSize;
    return static_cast<unsigned>(index);
}

float CCloudParticleRenderer::TableSin(float angle)
{
    return Tables().sine[TableIndex(angle)];
}

float CCloudParticleRenderer::TableCos(float angle)
{
    return Tables().cosine[TableIndex(angle)];
}

void CCloudParticleRenderer::ForgetDeadParticles()
{
    particles.remove_if([](const TCloudParticle* p) { return p->dead; });
}

void CCloudParticleRenderer::Render()
{
    if (!ok || particles.empty())
        return;
    Prepare();
    if (!ok)
        return;

    CDeviceStateManager* states = CDeviceStateManager::GetInstance();
    states->PushStates();

    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    states->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    states->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);
    D3DMATERIAL9 material {};
    material.Diffuse = { 1.0f, 1.0f, 1.0f, 1.0f };
    material.Ambient = { 1.0f, 1.0f, 1.0f, 1.0f };
    material.Power = 1.0f;
    device->SetMaterial(&material);

    D3DXMATRIX view, projection;
    D3DXMatrixTranspose(&view, states->GetTransform(D3DTS_VIEW));
    D3DXMatrixTranspose(&projection, states->GetTransform(D3DTS_PROJECTION));
    device->SetVertexShaderConstantF(0, &view._11, 4);
    device->SetVertexShaderConstantF(4, &projection._11, 4);
    const float one[4] = { 1.0f, 0.0f, 0.0f, 0.0f };
    device->SetVertexShaderConstantF(8, one, 1);

    device->SetVertexShader(vertexShader);
    device->SetVertexDeclaration(vertexDeclaration);
    device->SetPixelShader(nullptr);
    vertexBuffer->Update();
    indexBuffer->Update();
    device->SetStreamSource(0, vertexBuffer->GetBuffer(), vertexBuffer->GetOffset(), sizeof(TCloudParticleVertex));
    device->SetIndices(indexBuffer->GetBuffer());

    states->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    states->SetRenderState(D3DRS_AMBIENT, 0);
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_FOGENABLE, FALSE);
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    states->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    states->SetRenderState(D3DRS_ALPHAREF, 1);

    const UINT n = particles.size() < MaxParticles ? UINT(particles.size()) : MaxParticles;
    // Every reference may have gone with its dead particle this frame; a
    // draw of nothing is not a valid call.
    if (n > 0)
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4 * n, indexBuffer->GetStartIndex(), 2 * n);

    states->PopStates();
}

void CCloudParticleRenderer::Prepare()
{
    if (!vertexBuffer || !indexBuffer) {
        device = CDeviceStateManager::GetInstance()->GetDevice();
        fvf = ParticleFVF;
        if (!device) {
            ok = false;
            return;
        }
        vertexBuffer = CVertexBufferManager::GetInstance()->CreateBuffer(MaxVertices * sizeof(TCloudParticleVertex),
            fvf, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Particles");
        indexBuffer = CIndexBufferManager::GetInstance()->CreateBuffer(6 * MaxParticles * sizeof(WORD), D3DFMT_INDEX16,
            D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Particles");
        if (ok) {
            WORD* indices = indexBuffer ? static_cast<WORD*>(indexBuffer->GetData(true)) : nullptr;
            if (!indices) {
                ok = false;
            } else {
                for (unsigned q = 0; q < MaxParticles; ++q) {
                    const WORD b = WORD(4 * q);
                    WORD* quad = indices + 6 * q;
                    quad[0] = b;
                    quad[1] = WORD(b + 1);
                    quad[2] = WORD(b + 3);
                    quad[3] = WORD(b + 1);
                    quad[4] = WORD(b + 2);
                    quad[5] = WORD(b + 3);
                }
            }
        }
        if (ok && !vertexShader)
            ok = CreateVertexShader();
    }
    if (ok)
        ok = FillVertices();
}

bool CCloudParticleRenderer::FillVertices()
{
    auto* vertices = vertexBuffer ? static_cast<TCloudParticleVertex*>(vertexBuffer->GetData(true)) : nullptr;
    if (!vertices)
        return false;

    unsigned written = 0;
    for (auto it = particles.begin(); it != particles.end();) {
        const TCloudParticle& p = **it;
        if (p.dead) {
            it = particles.erase(it);
            continue;
        }
        ++it;
        if (written >= MaxVertices)
            continue; // beyond the buffer: only the dead references are dropped
        const DWORD a = TruncatedColorByte(p.alpha);
        const DWORD r = TruncatedColorByte(p.colourFactor * colour.r);
        const DWORD g = TruncatedColorByte(p.colourFactor * colour.g);
        const DWORD b = TruncatedColorByte(p.colourFactor * colour.b);
        const D3DCOLOR c = (a << 24) | (r << 16) | (g << 8) | b;
        static const float uv[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
        float angle = p.angle;
        for (int k = 0; k < 4 && written < MaxVertices; ++k) {
            TCloudParticleVertex& v = vertices[written++];
            v.x = p.position.x;
            v.y = p.position.y;
            v.z = p.position.z;
            v.color = c;
            v.ox = p.size * TableCos(angle);
            v.oy = p.size * TableSin(angle);
            v.u = uv[k][0];
            v.v = uv[k][1];
            angle += 1.5707964f;
        }
    }
    vertexCount = written;
    return true;
}

bool CCloudParticleRenderer::CreateVertexShader()
{
    Storage::IStorageFile* file = GetMainStorage()->Open(ShaderFileName);
    if (!file) {
        LogMessage(&g_Log, "FAILED to load particle vertex shader file: particle.vsh\n");
        return false;
    }
    const int size = file->GetSize();
    std::vector<char> text(size > 0 ? size_t(size) : 0);
    const bool read = text.empty() || file->Read(text.data(), size);
    GetMainStorage()->Close(file);
    if (!read) {
        LogMessage(&g_Log, "FAILED to load particle vertex shader file: particle.vsh\n");
        return false;
    }

    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(text.data(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
    if (FAILED(hr) && errors) {
        LogMessage(&g_Log, "%s (%s): %s\n", "CCloudParticleRenderer::CreateVertexShader", SourceFileName,
            static_cast<const char*>(errors->GetBufferPointer()));
        errors->Release();
        if (code)
            code->Release();
        return false;
    }
    if (errors)
        errors->Release();

    const D3DVERTEXELEMENT9 elements[] = {
        { 0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0 },
        { 0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0 },
        { 0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0 },
        { 0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1 },
        D3DDECL_END(),
    };
    HRESULT declared = device->CreateVertexDeclaration(elements, &vertexDeclaration);
    if (FAILED(declared))
        LogMessage(&g_Log, "FAILED to create particle vertex declaration: %s\n", DXGetErrorStringA(declared));
    bool result = SUCCEEDED(declared);

    if (code) {
        const HRESULT created
            = device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vertexShader);
        if (FAILED(created))
            LogMessage(&g_Log, "Can't create vertex shader: %s\n", DXGetErrorStringA(created));
        result = SUCCEEDED(created);
        code->Release();
    }
    return result;
}
