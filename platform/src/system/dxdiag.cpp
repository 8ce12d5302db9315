// The DxDiag provider: a root container with "DxDiag_DisplayDevices", one
// child per monitor ("0", "1", ...) describing the adapter that drives it.
// The tree is built at Initialize and does not change afterwards.
#include "system/adapters.h"
#include "system/com_factories.h"
#include "kernel/com_object.h"
#include "system/property_bag.h"

#include <dxdiag.h>
#include <windows.h>

#include <cstdio>
#include <memory>

namespace platform::system {

namespace {

constexpr HRESULT kAlreadyInitialized = _HRESULT_TYPEDEF_(0x800401F1L); // CO_E_ALREADYINITIALIZED

// One container of the tree. The children's order is the index order of EnumChildContainerNames.
// Nodes are shared as const, so any number of containers can read the same one, and a container
// keeps its subtree alive after the provider has gone.
struct Node {
    PropertyBag props;
    std::vector<std::pair<std::wstring, std::shared_ptr<const Node>>> children;
};

// `capacity` counts wide characters including the terminator, so the child name "0" needs 2. A
// buffer that is too small gets nothing written to it, not a shortened name.
HRESULT CopyName(const std::wstring& name, LPWSTR out, DWORD capacity)
{
    if (!out || capacity == 0)
        return E_INVALIDARG;
    if (name.size() + 1 > capacity)
        return DXDIAG_E_INSUFFICIENT_BUFFER;
    std::wmemcpy(out, name.c_str(), name.size() + 1);
    return S_OK;
}

// A read-only view of one node. Several containers may stand for the same node, and each
// handed-out one is a new object.
class Container final : public ComObject<Answers<IDxDiagContainer, IID_IDxDiagContainer>> {
public:
    explicit Container(std::shared_ptr<const Node> node)
        : node_(std::move(node))
    {
    }

    HRESULT STDMETHODCALLTYPE GetNumberOfChildContainers(DWORD* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = DWORD(node_->children.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumChildContainerNames(DWORD index, LPWSTR name, DWORD capacity) override
    {
        if (index >= node_->children.size())
            return E_INVALIDARG;
        return CopyName(node_->children[index].first, name, capacity);
    }
    // Walks a dotted path one name at a time. For "DxDiag_DisplayDevices.0" the first round cuts
    // at the dot and finds the device list, the second finds no dot, matches "0" and stops. `*out`
    // is null on every failure after the argument check.
    HRESULT STDMETHODCALLTYPE GetChildContainer(LPCWSTR path, IDxDiagContainer** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (!path || !*path)
            return E_INVALIDARG;
        const Node* node = node_.get();
        std::shared_ptr<const Node> found;
        std::wstring rest = path;
        while (true) {
            const size_t dot = rest.find(L'.');
            const std::wstring part = rest.substr(0, dot);
            // Letting go of the previous match does not endanger `node`, which still points at it:
            // its parent owns it as well, up to the node this container holds. An empty part, as
            // in "a..b", matches no child that BuildTree makes.
            found.reset();
            for (const auto& [childName, child] : node->children)
                if (childName == part)
                    found = child;
            if (!found)
                return E_INVALIDARG;
            if (dot == std::wstring::npos)
                break;
            node = found.get();
            rest = rest.substr(dot + 1);
        }
        *out = new Container(found);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumberOfProps(DWORD* count) override
    {
        if (!count)
            return E_INVALIDARG;
        *count = DWORD(node_->props.values.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPropNames(DWORD index, LPWSTR name, DWORD capacity) override
    {
        if (index >= node_->props.values.size())
            return E_INVALIDARG;
        return CopyName(node_->props.values[index].first, name, capacity);
    }
    HRESULT STDMETHODCALLTYPE GetProp(LPCWSTR name, VARIANT* value) override
    {
        if (!name || !value)
            return E_INVALIDARG;
        // A property that was left out of the tree fails here like an unknown name, for instance
        // the memory text of an adapter without a figure.
        const PropertyValue* p = node_->props.Find(name);
        if (!p)
            return E_INVALIDARG;
        return ToVariant(*p, value);
    }

private:
    std::shared_ptr<const Node> node_;
};

// Takes the adapters first and the monitors from that same list, because each monitor refers to
// its adapter by index. Two monitors on one adapter give two children with the same adapter data
// but different device names.
std::shared_ptr<const Node> BuildTree()
{
    const auto adapters = ListDisplayAdapters();
    const auto monitors = ListDisplayMonitors(adapters);
    auto devices = std::make_shared<Node>();
    for (size_t i = 0; i < monitors.size(); ++i) {
        const auto& a = adapters[monitors[i].adapter];
        auto d = std::make_shared<Node>();
        char text[64];
        d->props.Set(L"szDescription", PropertyValue::Str(Widen(a.description)));
        d->props.Set(L"szDeviceName", PropertyValue::Str(Widen(monitors[i].deviceName)));
        d->props.Set(L"szKeyDeviceID", PropertyValue::Str(Widen(a.pnpDeviceId)));
        std::snprintf(text, sizeof text, "0x%04X", unsigned(a.vendorId));
        d->props.Set(L"szVendorId", PropertyValue::Str(Widen(text)));
        std::snprintf(text, sizeof text, "0x%04X", unsigned(a.deviceId));
        d->props.Set(L"szDeviceId", PropertyValue::Str(Widen(text)));
        d->props.Set(L"szDriverName", PropertyValue::Str(Widen(a.driver)));
        // Left out when the driver reports no figure, as DxDiag leaves out
        // what it cannot find.
        if (a.videoMemory) {
            // Whole MiB, rounded down: 17163091968 bytes become "16368 MB".
            std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(*a.videoMemory >> 20));
            d->props.Set(L"szDisplayMemoryEnglish", PropertyValue::Str(Widen(text)));
        }
        devices->children.emplace_back(std::to_wstring(i), std::move(d));
    }
    auto root = std::make_shared<Node>();
    root->children.emplace_back(L"DxDiag_DisplayDevices", std::move(devices));
    return root;
}

class Provider final : public ComObject<Answers<IDxDiagProvider, IID_IDxDiagProvider>> {
public:
    // Arguments are checked before the state, so a bad size or header version gives E_INVALIDARG
    // even on an initialized provider. A refused call leaves `root_` empty and can be repeated
    // with correct parameters; after a success the tree is never rebuilt.
    HRESULT STDMETHODCALLTYPE Initialize(DXDIAG_INIT_PARAMS* params) override
    {
        if (!params)
            return E_POINTER;
        if (params->dwSize != sizeof(DXDIAG_INIT_PARAMS) || params->dwDxDiagHeaderVersion != DXDIAG_DX9_SDK_VERSION)
            return E_INVALIDARG;
        if (root_)
            return kAlreadyInitialized;
        root_ = BuildTree();
        return S_OK;
    }
    // Needs a successful Initialize first and returns CO_E_NOTINITIALIZED without one. Each call
    // makes a new container over the same shared tree.
    HRESULT STDMETHODCALLTYPE GetRootContainer(IDxDiagContainer** out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (!root_)
            return CO_E_NOTINITIALIZED;
        *out = new Container(root_);
        return S_OK;
    }

private:
    std::shared_ptr<const Node> root_;
};

} // namespace

// The new provider has no tree yet; the adapters are looked up at Initialize, not here.
HRESULT CreateDxDiagProvider(REFIID riid, void** ppv)
{
    return HandOut(new Provider, riid, ppv);
}

} // namespace platform::system
