// Reference counting and QueryInterface for the platform's COM objects.
#pragma once

#include <unknwn.h>

#include <atomic>

namespace platform {

// Interface I with IID `iid`; the object deletes itself at the last Release.
template <class I, const GUID& iid> class ComObject : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == iid) {
            *ppv = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG r = --refs_;
        if (r == 0)
            delete this;
        return r;
    }

protected:
    ~ComObject() override = default;

private:
    std::atomic<ULONG> refs_ { 1 };
};

// Hands a new object out as `riid`: the caller's reference, or
// E_NOINTERFACE (and the object gone) when it has no such interface.
template <class T> HRESULT HandOut(T* object, REFIID riid, void** ppv)
{
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace platform
