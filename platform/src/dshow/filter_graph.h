// DirectShow's filter graph (CLSID_FilterGraph), created through CoCreateInstance.
#pragma once

#include <unknwn.h>

namespace platform::dshow {

HRESULT CreateFilterGraph(REFIID riid, void** ppv);

} // namespace platform::dshow
