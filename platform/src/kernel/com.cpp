// COM start-up per thread, GUIDs and task memory.
#include "kernel/handles.h"
#include "dshow/filter_graph.h"
#include "system/com_factories.h"

#include <dxdiag.h>
#include <objbase.h>
#include <uuids.h>
#include <wbemcli.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Nested starts of COM on one thread. `model` holds just the COINIT_APARTMENTTHREADED bit and has
// meaning only while `count` is above zero: the next first start overwrites it.
struct Apartment {
    int count = 0;
    DWORD model = 0;
};

// Per thread, so it needs no lock, and a start on one thread does not start COM on another.
thread_local Apartment t_apartment;

// The in-process classes this platform provides. Every other class is not
// registered, as on a machine without its server.
struct ComClass {
    const CLSID* clsid;
    HRESULT (*create)(REFIID riid, void** ppv);
};

const ComClass kComClasses[] = {
    { &CLSID_WbemLocator, platform::system::CreateWbemLocator },
    { &CLSID_DxDiagProvider, platform::system::CreateDxDiagProvider },
    { &CLSID_FilterGraph, platform::dshow::CreateFilterGraph },
};

// getrandom may give fewer bytes than asked or be interrupted by a signal, so it is called until
// the buffer is full. On false the buffer may be partly written.
bool FillRandom(void* buffer, size_t size)
{
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

extern "C" HRESULT WINAPI CoInitializeEx(LPVOID, DWORD dwCoInit)
{
    // The other flags are dropped before the comparison, so two starts that differ only in those
    // agree. COINIT_MULTITHREADED is zero and gives model 0.
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_apartment.count > 0) {
        // A refused start is not counted, so the caller must not pair it with CoUninitialize; the
        // S_FALSE below is counted and needs its pair.
        if (t_apartment.model != model)
            return RPC_E_CHANGED_MODE;
        ++t_apartment.count;
        return S_FALSE;
    }
    t_apartment.count = 1;
    t_apartment.model = model;
    return S_OK;
}

extern "C" HRESULT WINAPI CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

extern "C" void WINAPI CoUninitialize(void)
{
    if (t_apartment.count > 0)
        --t_apartment.count;
}

extern "C" HRESULT WINAPI CoInitializeSecurity(
    PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*, DWORD, DWORD, void*, DWORD, void*)
{
    return S_OK; // there is no out-of-process COM to secure
}

extern "C" HRESULT WINAPI CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD)
{
    return pProxy ? S_OK : E_INVALIDARG; // in-process objects have no proxy to configure
}

extern "C" HRESULT WINAPI CoCreateInstance(
    REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    for (const ComClass& c : kComClasses) {
        if (*c.clsid != rclsid)
            continue;
        // All classes here live in this process and none can be aggregated.
        if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
            return REGDB_E_CLASSNOTREG;
        if (pUnkOuter)
            return CLASS_E_NOAGGREGATION;
        return c.create(riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
}

extern "C" HRESULT WINAPI CoCreateGuid(GUID* pguid)
{
    if (!pguid)
        return E_INVALIDARG;
    unsigned char bytes[16];
    if (!FillRandom(bytes, sizeof bytes))
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    // The high four bits become 0100 and the low four stay random: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    // The top two bits become 10: 0xFF turns into 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    // Built by shifts, high byte first, so the result does not depend on the host's byte order and
    // the version digit leads Data3: 12 34 56 78 gives 0x12345678.
    pguid->Data1 = (static_cast<DWORD>(bytes[0]) << 24) | (static_cast<DWORD>(bytes[1]) << 16)
        | (static_cast<DWORD>(bytes[2]) << 8) | bytes[3];
    pguid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    pguid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(pguid->Data4, bytes + 8, 8);
    return S_OK;
}

extern "C" int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    char text[40];
    // The text has 38 characters, 39 with its terminator, which is the size tested and the count
    // returned below.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1, rguid.Data2,
        rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5],
        rguid.Data4[6], rguid.Data4[7]);
    if (!lpsz || cchMax < 39)
        return 0;
    for (int i = 0; i < 39; ++i)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    return 39;
}

extern "C" LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    // malloc(0) may return null, which a caller would take for a lack of memory.
    return std::malloc(cb ? cb : 1);
}
extern "C" LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    // A null `pv` allocates anew. When realloc fails the old block stays valid and still belongs
    // to the caller.
    return std::realloc(pv, cb ? cb : 1);
}
extern "C" void WINAPI CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}
