// Named property values shared by the WMI class objects and the DxDiag
// containers: strings, 32-bit integers, booleans, arrays of 16-bit numbers and
// nulls, read out as VARIANTs.
#pragma once

#include <oleauto.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::system {

struct PropertyValue {
    enum Kind { Null, String, UInt32, Boolean, UInt16Array } kind = Null;
    std::wstring text;
    uint32_t number = 0;
    std::vector<uint16_t> numbers;

    static PropertyValue Str(std::wstring s) { return { String, std::move(s), 0, {} }; }
    static PropertyValue U32(uint32_t v) { return { UInt32, {}, v, {} }; }
    static PropertyValue Bool(bool v) { return { Boolean, {}, v ? 1u : 0u, {} }; }
    static PropertyValue U16Array(std::vector<uint16_t> v) { return { UInt16Array, {}, 0, std::move(v) }; }
    static PropertyValue None() { return {}; }
};

struct PropertyBag {
    std::vector<std::pair<std::wstring, PropertyValue>> values;

    void Set(const std::wstring& name, PropertyValue v) { values.emplace_back(name, std::move(v)); }
    // Names compare without regard to case; null when there is no such property.
    const PropertyValue* Find(const wchar_t* name) const;
};

// Fills a VARIANT with a copy of the value (VT_BSTR, VT_I4, VT_BOOL, an array
// of VT_I4 as WMI gives 16-bit numbers, or VT_NULL).
HRESULT ToVariant(const PropertyValue& value, VARIANT* out);

std::wstring Widen(const std::string& s);

} // namespace platform::system
