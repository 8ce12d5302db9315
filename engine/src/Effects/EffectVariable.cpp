/*
 * Holds one effect variable as a value tagged with its type, and writes that value to the log. The
 * single-value setters fix the type on first use: while it is TVUndefined they claim it, and
 * afterwards a setter of another type changes nothing and reports nothing. The two array setters
 * take over the type whatever it was, so a later SetVector or SetMatrix is ignored. DumpValue
 * picks what to print by the type the setters left.
 */
#include <Engine/EffectVariable.h>

#include <Engine/Log.h>

#include <algorithm>

// A null name becomes an empty string, since std::string must not be built from a null pointer.
EffectVariable::EffectVariable(const char* name, const char* effectName)
    : m_Name(name ? name : "")
    , m_EffectName(effectName ? effectName : "")
{
    // D3DXMATRIX leaves its elements unset by default, so the matrix needs a defined value before
    // any SetMatrix.
    D3DXMatrixIdentity(&m_Matrix);
}

void EffectVariable::SetDWORD(DWORD value)
{
    if (m_Type == TVUndefined)
        m_Type = TVDWORD;
    if (m_Type == TVDWORD)
        m_DWORD = value;
}

void EffectVariable::SetVector(float x, float y, float z, float w)
{
    if (m_Type == TVUndefined)
        m_Type = TVVector;
    if (m_Type == TVVector)
        m_Vector = D3DXVECTOR4(x, y, z, w);
}

void EffectVariable::SetMatrix(const D3DXMATRIX& matrix)
{
    if (m_Type == TVUndefined)
        m_Type = TVMatrix;
    if (m_Type == TVMatrix)
        m_Matrix = matrix;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* texture)
{
    if (m_Type == TVUndefined)
        m_Type = TVTexture;
    if (m_Type == TVTexture)
        m_Texture = texture;
}

void EffectVariable::SetVectorArray(const D3DXVECTOR4* data, unsigned count)
{
    // The flag limits the message to one per variable, as a setter may run many times; later
    // oversized counts are still cut, silently.
    if (count > m_MaxArraySize && !m_ReportedVectorArray) {
        m_ReportedVectorArray = true;
        LogMessage(&g_Log, "Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count, m_MaxArraySize,
            m_EffectName.c_str(), m_Name.c_str());
    }
    // Only the pointer is kept, so the caller's array must outlive its use here, DumpValue
    // included.
    m_VectorArray = data;
    m_Type = TVVectorArray;
    // With a maximum of 4, a count of 6 is stored as 4 and the last two vectors are never read.
    m_VectorCount = std::min(count, m_MaxArraySize);
}

void EffectVariable::SetMatrixArray(const D3DXMATRIX* data, unsigned count)
{
    if (count > m_MaxArraySize && !m_ReportedMatrixArray) {
        m_ReportedMatrixArray = true;
        LogMessage(&g_Log, "Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n", count, m_MaxArraySize,
            m_EffectName.c_str(), m_Name.c_str());
    }
    // Kept by pointer as well: the matrices must stay alive and in place.
    m_MatrixArray = data;
    m_Type = TVMatrixArray;
    m_MatrixCount = std::min(count, m_MaxArraySize);
}

namespace {

void DumpMatrixRows(const D3DXMATRIX& m, const char* first, const char* indent)
{
    // The label and opening bracket take the place of the indent, which is as wide as both:
    // "TVMatrix:(" fills 10 columns.
    LogMessage(&g_Log, "%s(%f, %f, %f, %f\n", first, double(m._11), double(m._12), double(m._13), double(m._14));
    LogMessage(&g_Log, "%s%f, %f, %f, %f\n", indent, double(m._21), double(m._22), double(m._23), double(m._24));
    LogMessage(&g_Log, "%s%f, %f, %f, %f\n", indent, double(m._31), double(m._32), double(m._33), double(m._34));
    LogMessage(&g_Log, "%s%f, %f, %f, %f)", indent, double(m._41), double(m._42), double(m._43), double(m._44));
}

void DumpMatrixArray(const D3DXMATRIX* array, unsigned count)
{
    // A null array prints nothing, even with a nonzero count.
    for (unsigned i = 0; i < count && array; ++i) {
        const std::string first = FormatString("TVMatrixArray[%i]:", int(i));
        DumpMatrixRows(array[i], first.c_str(), "                  ");
    }
}

} // namespace

void EffectVariable::DumpValue() const
{
    switch (m_Type) {
    case TVUndefined:
        LogMessage(&g_Log, "TVUndefined:?;");
        break;
    case TVDWORD:
        LogMessage(&g_Log, "TVDWORD:%i", int(m_DWORD));
        break;
    case TVVector:
        LogMessage(&g_Log, "TVVector:(%f, %f, %f, %f)", double(m_Vector.x), double(m_Vector.y), double(m_Vector.z),
            double(m_Vector.w));
        break;
    case TVMatrix:
        DumpMatrixRows(m_Matrix, "TVMatrix:", "          ");
        break;
    case TVTexture:
        LogMessage(&g_Log, "TVTexture:(-----)");
        break;
    case TVMatrixArray:
        DumpMatrixArray(m_MatrixArray, m_MatrixCount);
        break;
    case TVVectorArray:
        for (unsigned i = 0; i < m_VectorCount && m_VectorArray; ++i) {
            const D3DXVECTOR4& v = m_VectorArray[i];
            LogMessage(&g_Log, "TVVectorArray[%i]:(%f, %f, %f, %f)", int(i), double(v.x), double(v.y), double(v.z),
                double(v.w));
        }
        DumpMatrixArray(m_MatrixArray, m_MatrixCount);
        break;
    default:
        LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        break;
    }
}
