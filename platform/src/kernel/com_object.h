// Reference counting and QueryInterface for the platform's COM objects.
#pragma once

#include <unknwn.h>

#include <atomic>

namespace platform {

// One interface of a COM object: the interface I and the IIDs that hand it
// out (its own, and those of the bases it stands for).
template <class I, const GUID&... iids> struct Answers {
    static_assert(sizeof...(iids) > 0, "an interface needs its IID");
    using Interface = I;
    static bool Has(REFIID riid) { return ((riid == iids) || ...); }
};

// An object with the interfaces of `Entries` (each an Answers<...>): every
// one of them and IUnknown (the first interface) are answered. The count is
// atomic; the object deletes itself at the last Release unless LastReleased
// says otherwise.
template <class... Entries> class ComObject : public Entries::Interface... {
    template <class First, class...> struct Front {
        using Interface = typename First::Interface;
    };
    using Primary = typename Front<Entries...>::Interface;

public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        void* found = nullptr;
        if (riid == IID_IUnknown)
            found = static_cast<Primary*>(this);
        else
            (void)((Entries::Has(riid) ? (found = static_cast<typename Entries::Interface*>(this), true) : false)
                || ...);
        if (!found || (riid != IID_IUnknown && !Offers(riid))) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = found;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG r = --refs_;
        if (r == 0)
            LastReleased();
        return r;
    }

protected:
    ~ComObject() override = default;
    // Whether a listed interface is answered (one the object was made
    // without can say no).
    virtual bool Offers(REFIID) const { return true; }
    // The count reached zero.
    virtual void LastReleased() { delete this; }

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
