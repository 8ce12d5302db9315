// A named value that the passes of an effect read when they are applied.
// Variables are shared: a technique keeps one per name and hands the same
// object to every pass record that names it, so whoever writes a variable
// changes what every such pass sends at its next application.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>

enum EffectVariableType {
    TVUndefined = 0,
    TVDWORD = 1,
    TVVector = 2,
    TVMatrix = 3,
    TVTexture = 4,
    TVMatrixArray = 5,
    TVVectorArray = 6,
};

class EffectVariable {
public:
    EffectVariable(const char* name, const char* effectName);
    EffectVariable(const EffectVariable&) = default;
    EffectVariable& operator=(const EffectVariable&) = default;

    EffectVariableType GetType() const { return m_Type; }

    // The first of these four that is called decides the kind; afterwards
    // only the setter of that kind changes the value.
    void SetDWORD(DWORD value);
    void SetVector(float x, float y, float z, float w);
    void SetMatrix(const D3DXMATRIX& matrix);
    void SetTexture(IDirect3DBaseTexture9* texture);

    // The arrays stay the caller's; they always take the variable over and
    // are clipped to the declared array size.
    void SetVectorArray(const D3DXVECTOR4* data, unsigned count);
    void SetMatrixArray(const D3DXMATRIX* data, unsigned count);

    unsigned GetMaxArraySize() const { return m_MaxArraySize; }
    void SetMaxArraySize(unsigned size) { m_MaxArraySize = size; }
    void SetEffectName(const char* name) { m_EffectName = name ? name : ""; }
    std::string GetName() const { return m_Name; }
    const std::string& GetEffectName() const { return m_EffectName; }

    DWORD* GetDWORD() { return &m_DWORD; }
    D3DXVECTOR4* GetVector() { return &m_Vector; }
    D3DXMATRIX* GetMatrix() { return &m_Matrix; }
    IDirect3DBaseTexture9** GetTexture() { return &m_Texture; }
    const DWORD* GetDWORD() const { return &m_DWORD; }
    const D3DXVECTOR4* GetVector() const { return &m_Vector; }
    const D3DXMATRIX* GetMatrix() const { return &m_Matrix; }
    IDirect3DBaseTexture9* const* GetTexture() const { return &m_Texture; }
    const D3DXMATRIX* GetMatrixArray() const { return m_MatrixArray; }
    unsigned GetMatrixCount() const { return m_MatrixCount; }
    const D3DXVECTOR4* GetVectorArray() const { return m_VectorArray; }
    unsigned GetVectorCount() const { return m_VectorCount; }

    // Writes the value to the program log, without a final line break.
    void DumpValue() const;

private:
    DWORD m_DWORD = 0;
    D3DXVECTOR4 m_Vector { 0, 0, 0, 0 };
    D3DXMATRIX m_Matrix;
    IDirect3DBaseTexture9* m_Texture = nullptr;
    EffectVariableType m_Type = TVUndefined;
    std::string m_Name;
    std::string m_EffectName;
    const D3DXMATRIX* m_MatrixArray = nullptr;
    unsigned m_MatrixCount = 0;
    const D3DXVECTOR4* m_VectorArray = nullptr;
    unsigned m_VectorCount = 0;
    unsigned m_MaxArraySize = 0;
    // An array that is too big is reported once per variable: the setters
    // run on every pass of every frame.
    bool m_ReportedVectorArray = false;
    bool m_ReportedMatrixArray = false;
};

using EffectVariablePtr = std::shared_ptr<EffectVariable>;
