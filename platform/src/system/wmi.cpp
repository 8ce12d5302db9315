// WMI with the classes this platform can answer: root\cimv2's
// Win32_VideoController, built from the display adapters, and root\wmi's
// WmiMonitorID, built from the monitors' EDID. Instances are made when the
// enumeration is created, so a caller sees one consistent snapshot.
#include "system/adapters.h"
#include "system/com_factories.h"
#include "kernel/com_object.h"
#include "system/monitor_ids.h"
#include "system/property_bag.h"

#include <wbemcli.h>
#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <limits>
#include <memory>

namespace platform::system {

namespace {

bool EqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    // Equal lengths let one index serve both texts in the loop.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i])))
            return false;
    return true;
}

// Reads up to the first NUL and ignores the stored length, so a plain wide string passed as a BSTR
// works too. Null becomes an empty text.
std::wstring FromBstr(const BSTR s)
{
    return s ? std::wstring(s) : std::wstring();
}

// One instance of a class, answering from its own copy of a property bag. Get and Clone do the
// work; the other methods of the interface return WBEM_E_NOT_SUPPORTED and set the result pointers
// they are given to null.
class ClassObject final : public ComObject<Answers<IWbemClassObject, IID_IWbemClassObject>> {
public:
    explicit ClassObject(PropertyBag bag)
        : bag_(std::move(bag))
    {
    }

    // The value, type and flavor pointers may each be null, so a caller can ask for the type
    // alone. The variant is overwritten without being cleared, because ToVariant starts with
    // VariantInit: the caller must not pass one that still owns a string or array.
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, long flags, VARIANT* value, CIMTYPE* type, long* flavor) override
    {
        if (!name || flags != 0)
            return WBEM_E_INVALID_PARAMETER;
        const PropertyValue* p = bag_.Find(name);
        if (!p)
            return WBEM_E_NOT_FOUND;
        // The CIM type describes the property and can differ from the variant's own type. A UInt32
        // is CIM_UINT32 here but arrives as VT_I4, and the elements of a CIM_UINT16 array arrive
        // as VT_I4 too.
        if (type) {
            switch (p->kind) {
            case PropertyValue::String:
                *type = CIM_STRING;
                break;
            case PropertyValue::Boolean:
                *type = CIM_BOOLEAN;
                break;
            case PropertyValue::UInt16Array:
                *type = CIM_UINT16 | CIM_FLAG_ARRAY;
                break;
            // UInt32 values come here as well as null ones.
            default: // only AdapterRAM is ever null
                *type = CIM_UINT32;
                break;
            }
        }
        if (flavor)
            *flavor = 0;
        return value ? ToVariant(*p, value) : WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet** q) override { return NotSupported(q); }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, long, VARIANT*, CIMTYPE) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, long, VARIANT*, void**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(long) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Next(long, BSTR*, VARIANT*, CIMTYPE*, long*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet** q) override
    {
        return NotSupported(q);
    }
    // The copy gets its own bag and does not depend on this object's lifetime.
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) override
    {
        if (!copy)
            return WBEM_E_INVALID_PARAMETER;
        *copy = new ClassObject(bag_);
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE GetObjectText(long, BSTR* text) override { return NotSupported(text); }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(long, IWbemClassObject** o) override { return NotSupported(o); }
    HRESULT STDMETHODCALLTYPE SpawnInstance(long, IWbemClassObject** o) override { return NotSupported(o); }
    HRESULT STDMETHODCALLTYPE CompareTo(long, IWbemClassObject*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR* s) override { return NotSupported(s); }
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, long, IWbemClassObject** in, IWbemClassObject** out) override
    {
        // Called only to null the first pointer; the return value is the same for both.
        NotSupported(in);
        return NotSupported(out);
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, long, IWbemClassObject*, IWbemClassObject*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(long) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE NextMethod(long, BSTR* name, IWbemClassObject** in, IWbemClassObject** out) override
    {
        NotSupported(name);
        NotSupported(in);
        return NotSupported(out);
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet** q) override { return NotSupported(q); }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR* s) override { return NotSupported(s); }

private:
    // T is itself a pointer type, such as a BSTR or an interface pointer. Nulling the result keeps
    // a caller that overlooks the error from using or releasing an uninitialized pointer.
    template <class T> static HRESULT NotSupported(T* out)
    {
        if (out)
            *out = nullptr;
        return WBEM_E_NOT_SUPPORTED;
    }

    PropertyBag bag_;
};

// Walks a fixed list of property bags and makes a ClassObject for each one as it is fetched. The
// list does not change after construction, and next_ never exceeds its size.
class Enumerator final : public ComObject<Answers<IEnumWbemClassObject, IID_IEnumWbemClassObject>> {
public:
    explicit Enumerator(std::vector<PropertyBag> objects)
        : objects_(std::move(objects))
    {
    }

    HRESULT STDMETHODCALLTYPE Reset() override
    {
        // Only the position goes back: the bags are kept, so a second pass sees the same values in
        // new objects.
        next_ = 0;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE Next(long, ULONG count, IWbemClassObject** objects, ULONG* returned) override
    {
        // The objects are all at hand: there is never a wait, so the timeout
        // does not matter.
        if (!objects || !returned)
            return WBEM_E_INVALID_PARAMETER;
        ULONG n = 0;
        // Each fetched object copies its bag, so it stays valid after the enumerator is gone.
        while (n < count && next_ < objects_.size())
            objects[n++] = new ClassObject(objects_[next_++]);
        *returned = n;
        // WBEM_S_FALSE means fewer than requested. With 2 objects left, a request for 5 returns 2
        // and WBEM_S_FALSE, while a request for 2 returns WBEM_S_NO_ERROR and the end shows only
        // on the following call.
        return n == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** copy) override
    {
        if (!copy)
            return WBEM_E_INVALID_PARAMETER;
        auto* e = new Enumerator(objects_);
        // The copy continues from the same position, and after that the two advance separately.
        e->next_ = next_;
        *copy = e;
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE Skip(long, ULONG count) override
    {
        // This cannot wrap around, since next_ stays within the list.
        const size_t left = objects_.size() - next_;
        // Stops at the end at the latest. With 3 objects and next_ at 1, skipping 5 moves next_ to
        // 3 and returns WBEM_S_FALSE; skipping 2 moves it to the same place but returns
        // WBEM_S_NO_ERROR.
        next_ += count < left ? count : left;
        return count <= left ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }

private:
    std::vector<PropertyBag> objects_;
    size_t next_ = 0;
};

// Lists the adapters anew on each call and makes one bag per adapter, in list order. AdapterRAM is
// set even when the memory size is unknown, as a null value, so that Get finds the property and
// does not answer WBEM_E_NOT_FOUND.
std::vector<PropertyBag> VideoControllers()
{
    std::vector<PropertyBag> out;
    const auto adapters = ListDisplayAdapters();
    for (size_t i = 0; i < adapters.size(); ++i) {
        const auto& a = adapters[i];
        PropertyBag bag;
        const std::wstring name = Widen(a.description);
        // The adapter has a single description, so the four descriptive properties share it.
        bag.Set(L"Name", PropertyValue::Str(name));
        bag.Set(L"Caption", PropertyValue::Str(name));
        bag.Set(L"Description", PropertyValue::Str(name));
        bag.Set(L"VideoProcessor", PropertyValue::Str(name));
        // Numbers start at 1 and follow the list order: the first adapter is "VideoController1".
        bag.Set(L"DeviceID", PropertyValue::Str(L"VideoController" + std::to_wstring(i + 1)));
        bag.Set(L"PNPDeviceID", PropertyValue::Str(Widen(a.pnpDeviceId)));
        bag.Set(L"InstalledDisplayDrivers", PropertyValue::Str(Widen(a.driver)));
        bag.Set(L"Status", PropertyValue::Str(L"OK"));
        bag.Set(L"Availability", PropertyValue::U32(3)); // running at full power
        // A 32-bit property: larger memories read as its highest value.
        if (a.videoMemory)
            bag.Set(L"AdapterRAM",
                PropertyValue::U32(*a.videoMemory > std::numeric_limits<uint32_t>::max()
                        ? std::numeric_limits<uint32_t>::max()
                        : uint32_t(*a.videoMemory)));
        else
            bag.Set(L"AdapterRAM", PropertyValue::None());
        out.push_back(std::move(bag));
    }
    return out;
}

// The characters of an ASCII text as WMI's arrays of 16-bit numbers.
std::vector<uint16_t> Codes(const std::string& text)
{
    // One element per character and no closing zero: "AB" becomes 65, 66, and an empty text gives
    // an empty array.
    return std::vector<uint16_t>(text.begin(), text.end());
}

// The monitors as WmiMonitorID: "DISPLAY\<hardware id>\<output>_0" names
// each (the second part is the id of the monitor's device id), and the EDID
// gives the name, maker, product code and serial as arrays of characters.
std::vector<PropertyBag> MonitorIds()
{
    // One bag per monitor, with the same set of properties whether or not there is an EDID.
    // Missing data gives empty arrays and zeros, so Get does not fail on these names.
    std::vector<PropertyBag> out;
    for (const MonitorIdentity& m : ListMonitorIdentities()) {
        PropertyBag bag;
        // A monitor with hardware id ABC1234 on output DP-1 is named DISPLAY\ABC1234\DP-1_0.
        bag.Set(L"InstanceName", PropertyValue::Str(Widen("DISPLAY\\" + m.HardwareId() + "\\" + m.output + "_0")));
        bag.Set(L"Active", PropertyValue::Bool(true));
        const std::string name = m.FriendlyName();
        bag.Set(L"UserFriendlyName", PropertyValue::U16Array(Codes(name)));
        // Matches the length of the array above, since Codes adds no terminator.
        bag.Set(L"UserFriendlyNameLength", PropertyValue::U32(uint32_t(name.size())));
        bag.Set(L"ManufacturerName", PropertyValue::U16Array(Codes(m.hasEdid ? m.edid.manufacturer : "")));
        // Starts as an empty text and stays so without an EDID. Otherwise it becomes at least four
        // hexadecimal digits, padded with zeros: 0x1A gives "001A".
        char code[8] = {};
        if (m.hasEdid)
            std::snprintf(code, sizeof code, "%04X", unsigned(m.edid.productCode));
        bag.Set(L"ProductCodeID", PropertyValue::U16Array(Codes(code)));
        // The serial text is preferred. If it is empty, a nonzero serial number is written in
        // decimal instead, so 12345 gives "12345". A number of 0 counts as no serial and leaves
        // the array empty.
        std::string serial = m.hasEdid ? m.edid.serialText : "";
        if (serial.empty() && m.hasEdid && m.edid.serialNumber)
            serial = std::to_string(m.edid.serialNumber);
        bag.Set(L"SerialNumberID", PropertyValue::U16Array(Codes(serial)));
        bag.Set(L"WeekOfManufacture", PropertyValue::U32(m.hasEdid ? m.edid.week : 0));
        bag.Set(L"YearOfManufacture", PropertyValue::U32(m.hasEdid ? m.edid.year : 0));
        out.push_back(std::move(bag));
    }
    return out;
}

// Fixed when a Services object is made, and decides which class that object can answer.
enum class Namespace { Cimv2, Wmi };

// The instances of a class of the namespace; false for a class it lacks.
bool InstancesOf(Namespace ns, const std::wstring& name, std::vector<PropertyBag>* out)
{
    // The class must belong to the namespace: WmiMonitorID requested in cimv2 gives false, and the
    // callers turn that into WBEM_E_INVALID_CLASS. A known class without instances still gives
    // true with an empty list, so a computer with no monitors gets an empty enumeration and not an
    // error.
    if (ns == Namespace::Cimv2 && EqualsNoCase(name, L"Win32_VideoController")) {
        *out = VideoControllers();
        return true;
    }
    if (ns == Namespace::Wmi && EqualsNoCase(name, L"WmiMonitorID")) {
        *out = MonitorIds();
        return true;
    }
    return false;
}

// "SELECT * FROM <class>" with any spacing and case; anything else is not understood.
bool ParseSelectAll(std::wstring query, std::wstring* className)
{
    // Splits the query at white space, then compares the words one by one. The class name is
    // passed on as written, because InstancesOf does the check for known classes.
    std::vector<std::wstring> words;
    std::wstring w;
    // The added space ends the last word, which would otherwise never be stored.
    for (wchar_t c : query + L" ") {
        if (std::iswspace(wint_t(c))) {
            if (!w.empty())
                words.push_back(std::move(w));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            w.clear();
        } else
            w.push_back(c);
    }
    // Exactly four words are accepted. A WHERE clause adds more and is refused, and "SELECT Name
    // FROM ..." fails at the second word.
    if (words.size() != 4 || !EqualsNoCase(words[0], L"SELECT") || words[1] != L"*" || !EqualsNoCase(words[2], L"FROM"))
        return false;
    *className = words[3];
    return true;
}

// A connection to one namespace. CreateInstanceEnum and ExecQuery both get their instances from
// InstancesOf and wrap them in an Enumerator; the rest of the interface answers
// WBEM_E_NOT_SUPPORTED. The namespace is its only state, so calls do not affect one another.
class Services final : public ComObject<Answers<IWbemServices, IID_IWbemServices>> {
public:
    explicit Services(Namespace ns)
        : ns_(ns)
    {
    }

    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(
        const BSTR filter, long, IWbemContext*, IEnumWbemClassObject** out) override
    {
        // The result is nulled before the other arguments are checked, so each later failure
        // leaves the caller with a null pointer.
        if (!out)
            return WBEM_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!filter)
            return WBEM_E_INVALID_PARAMETER;
        // The snapshot is taken here. Later changes to the adapters or monitors show only in a new
        // enumeration.
        std::vector<PropertyBag> objects;
        if (!InstancesOf(ns_, FromBstr(filter), &objects))
            return WBEM_E_INVALID_CLASS;
        *out = new Enumerator(std::move(objects));
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE ExecQuery(
        const BSTR language, const BSTR query, long, IWbemContext*, IEnumWbemClassObject** out) override
    {
        if (!out)
            return WBEM_E_INVALID_PARAMETER;
        *out = nullptr;
        std::wstring className;
        // WQL is the one query language accepted, in any case. Another language is a bad
        // parameter, while a WQL text that cannot be parsed is a bad query.
        if (!language || !query || !EqualsNoCase(FromBstr(language), L"WQL"))
            return WBEM_E_INVALID_PARAMETER;
        if (!ParseSelectAll(FromBstr(query), &className))
            return WBEM_E_INVALID_QUERY;
        std::vector<PropertyBag> objects;
        // Runs after the parse, so a well-formed query for an unknown class gets
        // WBEM_E_INVALID_CLASS and not WBEM_E_INVALID_QUERY.
        if (!InstancesOf(ns_, className, &objects))
            return WBEM_E_INVALID_CLASS;
        *out = new Enumerator(std::move(objects));
        return WBEM_S_NO_ERROR;
    }

    HRESULT STDMETHODCALLTYPE OpenNamespace(
        const BSTR, long, IWbemContext*, IWbemServices** s, IWbemCallResult** r) override
    {
        // There are two result pointers here, and both must be null when the call fails.
        Clear(r);
        return NotSupported(s);
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(long, IWbemObjectSink** s) override { return NotSupported(s); }
    HRESULT STDMETHODCALLTYPE GetObject(
        const BSTR, long, IWbemContext*, IWbemClassObject** o, IWbemCallResult** r) override
    {
        Clear(r);
        return NotSupported(o);
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, long, IWbemContext*, IWbemObjectSink*) override
    {
        // The sink is never called: the caller learns of the refusal from the return value alone.
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, long, IWbemContext*, IWbemCallResult** r) override
    {
        // The call result is the only pointer to hand back here, so it goes through NotSupported
        // directly.
        return NotSupported(r);
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, long, IWbemContext*, IWbemCallResult** r) override
    {
        return NotSupported(r);
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, long, IWbemContext*, IEnumWbemClassObject** e) override
    {
        return NotSupported(e);
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, long, IWbemContext*, IWbemCallResult** r) override
    {
        return NotSupported(r);
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, long, IWbemContext*, IWbemCallResult** r) override
    {
        return NotSupported(r);
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(
        const BSTR, const BSTR, long, IWbemContext*, IEnumWbemClassObject** e) override
    {
        return NotSupported(e);
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(
        const BSTR, const BSTR, long, IWbemContext*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, long, IWbemContext*, IWbemClassObject*,
        IWbemClassObject** o, IWbemCallResult** r) override
    {
        Clear(r);
        return NotSupported(o);
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(
        const BSTR, const BSTR, long, IWbemContext*, IWbemClassObject*, IWbemObjectSink*) override
    {
        return WBEM_E_NOT_SUPPORTED;
    }

private:
    // Accepts null, since callers may leave out results they do not want.
    template <class T> static void Clear(T* out)
    {
        if (out)
            *out = nullptr;
    }

    Namespace ns_;
    template <class T> static HRESULT NotSupported(T* out)
    {
        Clear(out);
        return WBEM_E_NOT_SUPPORTED;
    }
};

// "\\.\root\cimv2", "//./root/cimv2" and "root\cimv2" name the local cimv2
// namespace, and the same forms of root\wmi the wmi one; a server other than
// "." or "localhost" is another machine.
HRESULT ResolveNamespace(std::wstring path, Namespace* ns)
{
    // Turns forward slashes into backslashes first, so that the rest handles one form only:
    // "//./root/cimv2" becomes "\\.\root\cimv2".
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
        // Searches after the two leading backslashes for the end of the server name. In
        // "\\.\root\cimv2" it is at position 3, which leaves "." as the server and "root\cimv2" as
        // the path. A server name with nothing after it names no namespace and is refused.
        const size_t end = path.find(L'\\', 2);
        if (end == std::wstring::npos)
            return WBEM_E_INVALID_NAMESPACE;
        const std::wstring server = path.substr(2, end - 2);
        // Another machine gets its own error, so a caller can tell an unreachable server from a
        // wrong namespace. The server is checked first, so this answer comes even if the namespace
        // is unknown too.
        if (server != L"." && !EqualsNoCase(server, L"localhost"))
            return HRESULT_FROM_WIN32(1722); // RPC_S_SERVER_UNAVAILABLE
        path = path.substr(end + 1);
    }
    // The whole remaining path must match. "cimv2" alone or a trailing backslash is refused, and
    // ns is then left unchanged.
    if (EqualsNoCase(path, L"root\\cimv2")) {
        *ns = Namespace::Cimv2;
        return WBEM_S_NO_ERROR;
    }
    if (EqualsNoCase(path, L"root\\wmi")) {
        *ns = Namespace::Wmi;
        return WBEM_S_NO_ERROR;
    }
    return WBEM_E_INVALID_NAMESPACE;
}

// The entry point for callers: ConnectServer gives a Services object, its queries give an
// Enumerator, and that gives ClassObjects. The locator keeps no state, so one can open several
// connections.
class Locator final : public ComObject<Answers<IWbemLocator, IID_IWbemLocator>> {
public:
    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR resource, const BSTR user, const BSTR, const BSTR, long,
        const BSTR, IWbemContext*, IWbemServices** out) override
    {
        if (!out)
            return WBEM_E_INVALID_PARAMETER;
        *out = nullptr;
        // Must come before ResolveNamespace, because building a std::wstring from a null pointer
        // is undefined.
        if (!resource)
            return WBEM_E_INVALID_PARAMETER;
        // WMI takes no user name for a connection to the local computer, the only one there is
        // here. Null and an empty name both mean the current user and pass. The password, locale,
        // flags, authority and context are ignored.
        if (user && *user)
            return WBEM_E_LOCAL_CREDENTIALS;
        Namespace ns = Namespace::Cimv2;
        HRESULT hr = ResolveNamespace(resource, &ns);
        // Passes the reason on unchanged, either an unavailable server or an unknown namespace,
        // with the result already null.
        if (FAILED(hr))
            return hr;
        *out = new Services(ns);
        return WBEM_S_NO_ERROR;
    }
};

} // namespace

// Each call makes a new Locator, and the result is whatever HandOut returns for the requested
// interface.
HRESULT CreateWbemLocator(REFIID riid, void** ppv)
{
    return HandOut(new Locator, riid, ppv);
}

} // namespace platform::system
