// Named property values shared by the WMI class objects and the DxDiag
// containers: strings, 32-bit integers and nulls, read out as VARIANTs.
#pragma once

#include <oleauto.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::system {

struct PropertyValue {
    enum Kind { Null, String, UInt32 } kind = Null;
    std::wstring text;
    uint32_t number = 0;

    static PropertyValue Str(std::wstring s) { return { String, std::move(s), 0 }; }
    static PropertyValue U32(uint32_t v) { return { UInt32, {}, v }; }
    static PropertyValue None() { return {}; }
};

struct PropertyBag {
    std::vector<std::pair<std::wstring, PropertyValue>> values;

    void Set(const std::wstring& name, PropertyValue v) { values.emplace_back(name, std::move(v)); }
    // Names compare without regard to case; null when there is no such property.
    const PropertyValue* Find(const wchar_t* name) const;
};

// Fills a VARIANT with a copy of the value (VT_BSTR, VT_I4 or VT_NULL).
HRESULT ToVariant(const PropertyValue& value, VARIANT* out);

std::wstring Widen(const std::string& s);

} // namespace platform::system
