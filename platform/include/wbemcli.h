// WMI client interfaces: the locator, a namespace's services, instance
// enumerators and class objects. Only instance enumeration and property reads
// are answered; the rest of each interface reports WBEM_E_NOT_SUPPORTED.
#pragma once

// Like the system header, it sees the whole Windows API first, so that the
// GDI name macros (GetObject) rename its methods the same way everywhere.
#include "windows.h"
#include "minwindef.h"
#include "winerror.h"
#include "unknwn.h"
#include "oleauto.h"

// Declares the chain of COM interfaces for reading WMI data. IWbemLocator connects to a namespace
// and yields an IWbemServices, whose CreateInstanceEnum yields an IEnumWbemClassObject. Its Next
// hands out an IWbemClassObject for each instance, and Get on that reads a property into a
// VARIANT. Each interface pointer obtained on the way carries a reference that the caller gives
// back with Release, and each VARIANT has to be cleared.
typedef long CIMTYPE;

// Names the type a property has in its class, which Get reports through pType. Many values equal
// the matching VARIANT type, such as 3 for a 32-bit integer, 8 for a string and 11 for a boolean,
// but the two sets are not interchangeable. Read the VARIANT by its own vt field.
enum tag_CIMTYPE_ENUMERATION {
    CIM_ILLEGAL = 0xFFF,
    CIM_EMPTY = 0,
    CIM_SINT8 = 16,
    CIM_UINT8 = 17,
    CIM_SINT16 = 2,
    CIM_UINT16 = 18,
    CIM_SINT32 = 3,
    // WMI on Windows delivers this type in a signed VT_I4, so a value above 0x7FFFFFFF looks
    // negative until it is cast to unsigned.
    CIM_UINT32 = 19,
    CIM_SINT64 = 20,
    // Automation's older VARIANT types have no 64-bit integer, so WMI on Windows delivers both
    // 64-bit types as decimal text in a BSTR, which the caller has to parse.
    CIM_UINT64 = 21,
    CIM_REAL32 = 4,
    CIM_REAL64 = 5,
    CIM_BOOLEAN = 11,
    CIM_STRING = 8,
    // Carried as text in the form yyyymmddHHMMSS.mmmmmmsUUU, where the last part is the offset
    // from UTC in minutes.
    CIM_DATETIME = 101,
    CIM_REFERENCE = 102,
    CIM_CHAR16 = 103,
    CIM_OBJECT = 13,
    // Combined with the element type: an array of strings is 0x2000 | 8 = 0x2008. Mask this bit
    // off before comparing with a plain type.
    CIM_FLAG_ARRAY = 0x2000,
};

// The names with value 0 state a default and cannot be tested with &. Real bits are combined:
// returning immediately with a forward-only enumerator is 0x10 | 0x20 = 0x30.
enum tag_WBEM_GENERIC_FLAG_TYPE {
    // The call may return before the results are known, so a failure can show up later, in the
    // enumerator's Next.
    WBEM_FLAG_RETURN_IMMEDIATELY = 0x10,
    WBEM_FLAG_RETURN_WBEM_COMPLETE = 0,
    WBEM_FLAG_BIDIRECTIONAL = 0,
    // Such an enumerator can be walked once only; in WMI it supports neither Reset nor Clone.
    WBEM_FLAG_FORWARD_ONLY = 0x20,
    WBEM_FLAG_NO_ERROR_OBJECT = 0x40,
    WBEM_FLAG_RETURN_ERROR_OBJECT = 0,
    WBEM_FLAG_SEND_STATUS = 0x80,
    WBEM_FLAG_DONT_SEND_STATUS = 0,
    WBEM_FLAG_ENSURE_LOCATABLE = 0x100,
    WBEM_FLAG_DIRECT_READ = 0x200,
    WBEM_FLAG_SEND_ONLY_SELECTED = 0,
    WBEM_RETURN_WHEN_COMPLETE = 0,
    WBEM_RETURN_IMMEDIATELY = 0x10,
    // Covers bits 12 to 16, so the two flags that follow lie outside it.
    WBEM_MASK_RESERVED_FLAGS = 0x1F000,
    WBEM_FLAG_USE_AMENDED_QUALIFIERS = 0x20000,
    WBEM_FLAG_STRONG_VALIDATION = 0x100000,
};

enum tag_WBEM_TIMEOUT_TYPE {
    WBEM_NO_WAIT = 0,
    // Next takes its timeout as a long. Where long has 64 bits this value arrives as 4294967295,
    // and where it has 32 bits as -1. Compare with WBEM_INFINITE instead of testing for a negative
    // number.
    WBEM_INFINITE = 0xFFFFFFFF,
};

// Result codes of the WMI interfaces.
#define WBEM_S_NO_ERROR 0
// This and the two codes after it are success codes, so SUCCEEDED is true for them. A loop that
// tests only SUCCEEDED does not notice the end of an enumeration; it must also look at the
// returned count or at this code.
#define WBEM_S_FALSE 1
#define WBEM_S_TIMEDOUT 0x40004
#define WBEM_S_NO_MORE_DATA 0x40005
#ifndef WBEM_E_FAILED
// The guard keeps a definition that an earlier header has already given, avoiding a redefinition.
#define WBEM_E_FAILED _HRESULT_TYPEDEF_(0x80041001L)
#endif
#define WBEM_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80041002L)
#define WBEM_E_ACCESS_DENIED _HRESULT_TYPEDEF_(0x80041003L)
#define WBEM_E_INVALID_PARAMETER _HRESULT_TYPEDEF_(0x80041008L)
#define WBEM_E_INVALID_CLASS _HRESULT_TYPEDEF_(0x80041010L)
#define WBEM_E_NOT_SUPPORTED _HRESULT_TYPEDEF_(0x8004100CL)
#define WBEM_E_INVALID_NAMESPACE _HRESULT_TYPEDEF_(0x8004100EL)
#define WBEM_E_INVALID_QUERY _HRESULT_TYPEDEF_(0x80041017L)
// WMI gives this when a user name or password is supplied for a connection to the local machine,
// where the caller's own identity is used.
#define WBEM_E_LOCAL_CREDENTIALS _HRESULT_TYPEDEF_(0x80041064L)

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
DEFINE_GUID(CLSID_WbemLocator, 0x4590F811, 0x1D3A, 0x11D0, 0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);
// {DC12A687-737F-11CF-884D-00AA004B2E24}
DEFINE_GUID(IID_IWbemLocator, 0xDC12A687, 0x737F, 0x11CF, 0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);
// {9556DC99-828C-11CF-A37E-00AA003240C7}
DEFINE_GUID(IID_IWbemServices, 0x9556DC99, 0x828C, 0x11CF, 0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7);
// {027947E1-D731-11CE-A357-000000000001}
DEFINE_GUID(IID_IEnumWbemClassObject, 0x027947E1, 0xD731, 0x11CE, 0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
// {DC12A681-737F-11CF-884D-00AA004B2E24}
DEFINE_GUID(IID_IWbemClassObject, 0xDC12A681, 0x737F, 0x11CF, 0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24);

// This type and the next three are never defined here, so callers can only pass pointers to them
// along. The two after them are defined below.
interface IWbemContext;
interface IWbemCallResult;
interface IWbemObjectSink;
interface IWbemQualifierSet;
interface IWbemClassObject;
interface IWbemServices;

// One instance, or a class definition, with its properties looked up by name. Methods a program
// has no use for still occupy their vtable slots, so removing or reordering one would shift all
// that follow.
interface IWbemClassObject : public IUnknown {
    STDMETHOD(GetQualifierSet)(IWbemQualifierSet** ppQualSet) PURE;
    // The property's value (a copy the caller clears) and its CIM type.
    STDMETHOD(Get)(LPCWSTR wszName, long lFlags, VARIANT* pVal, CIMTYPE* pType, long* plFlavor) PURE;
    STDMETHOD(Put)(LPCWSTR wszName, long lFlags, VARIANT* pVal, CIMTYPE Type) PURE;
    STDMETHOD(Delete)(LPCWSTR wszName) PURE;
    STDMETHOD(GetNames)(LPCWSTR wszQualifierName, long lFlags, VARIANT* pQualifierVal, void** pNames) PURE;
    STDMETHOD(BeginEnumeration)(long lEnumFlags) PURE;
    STDMETHOD(Next)(long lFlags, BSTR* strName, VARIANT* pVal, CIMTYPE* pType, long* plFlavor) PURE;
    STDMETHOD(EndEnumeration)() PURE;
    STDMETHOD(GetPropertyQualifierSet)(LPCWSTR wszProperty, IWbemQualifierSet** ppQualSet) PURE;
    STDMETHOD(Clone)(IWbemClassObject** ppCopy) PURE;
    STDMETHOD(GetObjectText)(long lFlags, BSTR* pstrObjectText) PURE;
    STDMETHOD(SpawnDerivedClass)(long lFlags, IWbemClassObject** ppNewClass) PURE;
    STDMETHOD(SpawnInstance)(long lFlags, IWbemClassObject** ppNewInstance) PURE;
    STDMETHOD(CompareTo)(long lFlags, IWbemClassObject* pCompareTo) PURE;
    STDMETHOD(GetPropertyOrigin)(LPCWSTR wszName, BSTR* pstrClassName) PURE;
    STDMETHOD(InheritsFrom)(LPCWSTR strAncestor) PURE;
    STDMETHOD(GetMethod)
    (LPCWSTR wszName, long lFlags, IWbemClassObject** ppInSignature, IWbemClassObject** ppOutSignature) PURE;
    STDMETHOD(PutMethod)
    (LPCWSTR wszName, long lFlags, IWbemClassObject* pInSignature, IWbemClassObject* pOutSignature) PURE;
    STDMETHOD(DeleteMethod)(LPCWSTR wszName) PURE;
    STDMETHOD(BeginMethodEnumeration)(long lEnumFlags) PURE;
    STDMETHOD(NextMethod)
    (long lFlags, BSTR* pstrName, IWbemClassObject** ppInSignature, IWbemClassObject** ppOutSignature) PURE;
    STDMETHOD(EndMethodEnumeration)() PURE;
    STDMETHOD(GetMethodQualifierSet)(LPCWSTR wszMethod, IWbemQualifierSet** ppQualSet) PURE;
    STDMETHOD(GetMethodOrigin)(LPCWSTR wszMethodName, BSTR* pstrClassName) PURE;
};

// Holds a position in the result that Next moves forward. With three instances and uCount 2, the
// first Next returns two objects and WBEM_S_NO_ERROR, the second returns one and WBEM_S_FALSE, and
// the third returns none. The caller must release each object it receives, and must read only the
// first *puReturned entries of apObjects.
interface IEnumWbemClassObject : public IUnknown {
    STDMETHOD(Reset)() PURE;
    // Up to uCount objects, waiting at most lTimeout ms (WBEM_INFINITE: no
    // limit). WBEM_S_FALSE when fewer than asked for were returned.
    STDMETHOD(Next)(long lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) PURE;
    STDMETHOD(NextAsync)(ULONG uCount, IWbemObjectSink* pSink) PURE;
    STDMETHOD(Clone)(IEnumWbemClassObject** ppEnum) PURE;
    STDMETHOD(Skip)(long lTimeout, ULONG nCount) PURE;
};

// Stands for one connected namespace. The string arguments are BSTRs, whose length is stored in
// front of the text, so they should come from SysAllocString and be freed by the caller; a plain
// wide literal compiles but lacks that prefix.
interface IWbemServices : public IUnknown {
    STDMETHOD(OpenNamespace)
    (const BSTR strNamespace, long lFlags, IWbemContext* pCtx, IWbemServices** ppWorkingNamespace,
        IWbemCallResult** ppResult) PURE;
    STDMETHOD(CancelAsyncCall)(IWbemObjectSink* pSink) PURE;
    STDMETHOD(QueryObjectSink)(long lFlags, IWbemObjectSink** ppResponseHandler) PURE;
    STDMETHOD(GetObject)
    (const BSTR strObjectPath, long lFlags, IWbemContext* pCtx, IWbemClassObject** ppObject,
        IWbemCallResult** ppCallResult) PURE;
    STDMETHOD(GetObjectAsync)
    (const BSTR strObjectPath, long lFlags, IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(PutClass)
    (IWbemClassObject* pObject, long lFlags, IWbemContext* pCtx, IWbemCallResult** ppCallResult) PURE;
    STDMETHOD(PutClassAsync)
    (IWbemClassObject* pObject, long lFlags, IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(DeleteClass)(const BSTR strClass, long lFlags, IWbemContext* pCtx, IWbemCallResult** ppCallResult) PURE;
    STDMETHOD(DeleteClassAsync)
    (const BSTR strClass, long lFlags, IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(CreateClassEnum)
    (const BSTR strSuperclass, long lFlags, IWbemContext* pCtx, IEnumWbemClassObject** ppEnum) PURE;
    STDMETHOD(CreateClassEnumAsync)
    (const BSTR strSuperclass, long lFlags, IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(PutInstance)
    (IWbemClassObject* pInst, long lFlags, IWbemContext* pCtx, IWbemCallResult** ppCallResult) PURE;
    STDMETHOD(PutInstanceAsync)
    (IWbemClassObject* pInst, long lFlags, IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(DeleteInstance)
    (const BSTR strObjectPath, long lFlags, IWbemContext* pCtx, IWbemCallResult** ppCallResult) PURE;
    STDMETHOD(DeleteInstanceAsync)
    (const BSTR strObjectPath, long lFlags, IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) PURE;
    // Every instance of the class, as an enumerator.
    STDMETHOD(CreateInstanceEnum)
    (const BSTR strFilter, long lFlags, IWbemContext* pCtx, IEnumWbemClassObject** ppEnum) PURE;
    STDMETHOD(CreateInstanceEnumAsync)
    (const BSTR strFilter, long lFlags, IWbemContext* pCtx, IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(ExecQuery)
    (const BSTR strQueryLanguage, const BSTR strQuery, long lFlags, IWbemContext* pCtx,
        IEnumWbemClassObject** ppEnum) PURE;
    STDMETHOD(ExecQueryAsync)
    (const BSTR strQueryLanguage, const BSTR strQuery, long lFlags, IWbemContext* pCtx,
        IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(ExecNotificationQuery)
    (const BSTR strQueryLanguage, const BSTR strQuery, long lFlags, IWbemContext* pCtx,
        IEnumWbemClassObject** ppEnum) PURE;
    STDMETHOD(ExecNotificationQueryAsync)
    (const BSTR strQueryLanguage, const BSTR strQuery, long lFlags, IWbemContext* pCtx,
        IWbemObjectSink* pResponseHandler) PURE;
    STDMETHOD(ExecMethod)
    (const BSTR strObjectPath, const BSTR strMethodName, long lFlags, IWbemContext* pCtx, IWbemClassObject* pInParams,
        IWbemClassObject** ppOutParams, IWbemCallResult** ppCallResult) PURE;
    STDMETHOD(ExecMethodAsync)
    (const BSTR strObjectPath, const BSTR strMethodName, long lFlags, IWbemContext* pCtx, IWbemClassObject* pInParams,
        IWbemObjectSink* pResponseHandler) PURE;
};

// The starting point, created from CLSID_WbemLocator. It is needed only to obtain the services
// pointer, which holds its own reference and has to be released separately.
interface IWbemLocator : public IUnknown {
    // Connects to a namespace of the local machine ("\\.\root\cimv2" or
    // "root\cimv2"); other machines and unknown namespaces fail.
    STDMETHOD(ConnectServer)
    (const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword, const BSTR strLocale,
        long lSecurityFlags, const BSTR strAuthority, IWbemContext* pCtx, IWbemServices** ppNamespace) PURE;
};
