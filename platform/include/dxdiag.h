// The DirectX diagnostic provider: a tree of named containers holding
// properties. This platform answers the display devices ("DxDiag_DisplayDevices").
#pragma once

#include "minwindef.h"
#include "winerror.h"
#include "unknwn.h"
#include "oleauto.h"

#define DXDIAG_DX9_SDK_VERSION 111

// {A65B8071-3BFE-4213-9A5B-491DA4461CA7}
DEFINE_GUID(CLSID_DxDiagProvider, 0xA65B8071, 0x3BFE, 0x4213, 0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7);
// {9C6B4CB0-23F8-49CC-A3ED-45A55000A6D2}
DEFINE_GUID(IID_IDxDiagProvider, 0x9C6B4CB0, 0x23F8, 0x49CC, 0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2);
// {7D0F462F-4064-4862-BC7F-933E5058C10F}
DEFINE_GUID(IID_IDxDiagContainer, 0x7D0F462F, 0x4064, 0x4862, 0xBC, 0x7F, 0x93, 0x3E, 0x50, 0x58, 0xC1, 0x0F);

typedef struct _DXDIAG_INIT_PARAMS {
    DWORD dwSize; // sizeof(DXDIAG_INIT_PARAMS)
    DWORD dwDxDiagHeaderVersion; // DXDIAG_DX9_SDK_VERSION
    BOOL bAllowWHQLChecks;
    LPVOID pReserved;
} DXDIAG_INIT_PARAMS;

#define DXDIAG_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)

interface IDxDiagContainer : public IUnknown {
    STDMETHOD(GetNumberOfChildContainers)(DWORD* pdwCount) PURE;
    // The name of child `dwIndex`; DXDIAG_E_INSUFFICIENT_BUFFER when it does not fit.
    STDMETHOD(EnumChildContainerNames)(DWORD dwIndex, LPWSTR pwszContainer, DWORD cchContainer) PURE;
    // A child by name; dotted names ("DxDiag_DisplayDevices.0") walk down.
    STDMETHOD(GetChildContainer)(LPCWSTR pwszContainer, IDxDiagContainer** ppInstance) PURE;
    STDMETHOD(GetNumberOfProps)(DWORD* pdwCount) PURE;
    STDMETHOD(EnumPropNames)(DWORD dwIndex, LPWSTR pwszPropName, DWORD cchPropName) PURE;
    // A copy of the property (the caller clears it); E_INVALIDARG for an unknown name.
    STDMETHOD(GetProp)(LPCWSTR pwszPropName, VARIANT* pvarProp) PURE;
};

interface IDxDiagProvider : public IUnknown {
    STDMETHOD(Initialize)(DXDIAG_INIT_PARAMS* pParams) PURE;
    STDMETHOD(GetRootContainer)(IDxDiagContainer** ppInstance) PURE;
};
