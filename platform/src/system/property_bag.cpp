/*
 * Looks up named values and copies them into VARIANTs that own their data. Find returns a pointer
 * into the bag, which holds only while the bag is unchanged; ToVariant then builds a string or
 * array of its own, so the result outlives the bag and is released with VariantClear.
 */
#include "system/property_bag.h"

#include <cwctype>

namespace platform::system {

const PropertyValue* PropertyBag::Find(const wchar_t* name) const
{
    if (!name)
        return nullptr;
    for (const auto& [key, value] : values) {
        size_t i = 0;
        while (i < key.size() && name[i] && std::towlower(wint_t(key[i])) == std::towlower(wint_t(name[i])))
            ++i;
        // Both names must end together, so "Name" does not match "Names".
        if (i == key.size() && !name[i])
            return &value;
    }
    return nullptr;
}

HRESULT ToVariant(const PropertyValue& value, VARIANT* out)
{
    VariantInit(out);
    switch (value.kind) {
    case PropertyValue::String:
        out->bstrVal = SysAllocStringLen(value.text.data(), UINT(value.text.size()));
        // The type is still VT_EMPTY here, so a failed allocation leaves a variant that can be
        // cleared.
        if (!out->bstrVal)
            return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        break;
    case PropertyValue::UInt32:
        // WMI hands unsigned 32-bit properties out as VT_I4 with the same bits.
        out->vt = VT_I4;
        // 0xFFFFFFFF reads as -1.
        out->lVal = LONG(value.number);
        break;
    case PropertyValue::Boolean:
        out->vt = VT_BOOL;
        out->boolVal = value.number ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case PropertyValue::UInt16Array: {
        SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, ULONG(value.numbers.size()));
        if (!array)
            return E_OUTOFMEMORY;
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        for (size_t i = 0; i < value.numbers.size(); ++i)
            static_cast<LONG*>(data)[i] = LONG(value.numbers[i]);
        // An array that stayed locked would make VariantClear fail with DISP_E_ARRAYISLOCKED.
        SafeArrayUnaccessData(array);
        out->vt = VT_ARRAY | VT_I4;
        out->parray = array;
        break;
    }
    case PropertyValue::Null:
        out->vt = VT_NULL;
        break;
    }
    return S_OK;
}

std::wstring Widen(const std::string& s)
{
    // The texts here are ASCII (ids, device names and English descriptions).
    std::wstring w;
    w.reserve(s.size());
    // Going through unsigned char keeps bytes above 0x7F from turning negative.
    for (unsigned char c : s)
        w.push_back(wchar_t(c));
    return w;
}

} // namespace platform::system
