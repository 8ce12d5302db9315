// DirectShow's filter graph: the graph builder that renders a media file.
#pragma once

#include "minwindef.h"
#include "unknwn.h"
#include "winerror.h"

// Declares the COM interfaces through which a program has DirectShow build a playback graph for a
// media file. IGraphBuilder adds connecting and rendering to the filter bookkeeping of
// IFilterGraph, and both carry IUnknown's reference counting. Filters, pins and media types are
// only forward-declared, so they can be passed as pointers but not used.
struct IBaseFilter;
struct IPin;
struct IEnumFilters;
typedef struct _AMMediaType AM_MEDIA_TYPE;

DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

// The order of the methods fixes their vtable slots, so inserting or moving one breaks callers
// that are not rebuilt.
struct IFilterGraph : public IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(Reconnect)(IPin* ppin) PURE;
    STDMETHOD(Disconnect)(IPin* ppin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;
};

struct IGraphBuilder : public IFilterGraph {
    STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
    STDMETHOD(Render)(IPin* ppinOut) PURE;
    STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
    STDMETHOD(Abort)() PURE;
    STDMETHOD(ShouldOperationContinue)() PURE;
};

// DirectShow's result codes the layer gives.
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216L)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218L)
#define VFW_E_UNKNOWN_FILE_TYPE ((HRESULT)0x80040240L)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x8004025EL)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227L)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022EL)
// A success code, since the top bit is clear: SUCCEEDED accepts it although some streams were not
// rendered.
#define VFW_S_PARTIAL_RENDER ((HRESULT)0x00040242L)
