#include "system/monitor_ids.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace platform::system {

namespace {

constexpr size_t kBlockSize = 128;
constexpr size_t kDescriptorCount = 4;
constexpr size_t kFirstDescriptor = 54;
constexpr size_t kDescriptorSize = 18;

// A descriptor's 13-byte text: up to its line feed, padding and anything
// that is not printable ASCII left out.
std::string DescriptorText(const uint8_t* text)
{
    std::string out;
    for (size_t i = 0; i < 13 && text[i] != 0x0A && text[i] != 0; ++i)
        if (text[i] >= 0x20 && text[i] < 0x7F)
            out += static_cast<char>(text[i]);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

struct Override {
    std::mutex mutex;
    bool use = false;
    std::vector<MonitorIdentity> identities;
};

Override& TestOverride()
{
    static auto* o = new Override;
    return *o;
}

int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

std::vector<MonitorIdentity> ReadRandr()
{
    std::vector<MonitorIdentity> out;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return out;
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return out;
    }
    auto* previous = XSetErrorHandler(IgnoreXErrors);
    const Window root = DefaultRootWindow(display);
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root)) {
        for (int i = 0; i < resources->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            if (!info)
                continue;
            if (info->connection == RR_Connected && info->crtc) {
                if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                    MonitorIdentity m;
                    m.output.assign(info->name, static_cast<size_t>(info->nameLen));
                    m.x = crtc->x;
                    m.y = crtc->y;
                    m.width = static_cast<int>(crtc->width);
                    m.height = static_cast<int>(crtc->height);
                    XRRFreeCrtcInfo(crtc);
                    Atom type = None;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* data = nullptr;
                    if (edidAtom != None
                        && XRRGetOutputProperty(display, resources->outputs[i], edidAtom, 0, 256, False, False,
                               AnyPropertyType, &type, &format, &items, &after, &data)
                            == Success
                        && data && format == 8)
                        m.hasEdid = DecodeEdid(data, items, &m.edid);
                    if (data)
                        XFree(data);
                    if (m.width > 0 && m.height > 0)
                        out.push_back(std::move(m));
                }
            }
            XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(resources);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return out;
}

} // namespace

bool DecodeEdid(const uint8_t* data, size_t size, EdidInfo* out)
{
    static const uint8_t header[8] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
    if (!data || !out || size < kBlockSize || !std::equal(header, header + 8, data))
        return false;
    EdidInfo info;
    // Three letters of five bits each, 1 for 'A', big-endian.
    const unsigned id = static_cast<unsigned>(data[8] << 8 | data[9]);
    for (int shift : { 10, 5, 0 }) {
        const unsigned letter = (id >> shift) & 0x1F;
        info.manufacturer += letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1) : '?';
    }
    info.productCode = static_cast<uint16_t>(data[10] | data[11] << 8);
    info.serialNumber = static_cast<uint32_t>(data[12] | data[13] << 8 | data[14] << 16)
        | static_cast<uint32_t>(data[15]) << 24;
    info.week = data[16];
    info.year = data[17] ? 1990u + data[17] : 0u;
    for (size_t d = 0; d < kDescriptorCount; ++d) {
        const uint8_t* p = data + kFirstDescriptor + d * kDescriptorSize;
        if (p[0] != 0 || p[1] != 0 || p[2] != 0)
            continue; // a detailed timing
        if (p[3] == 0xFC)
            info.name = DescriptorText(p + 5);
        else if (p[3] == 0xFF)
            info.serialText = DescriptorText(p + 5);
    }
    *out = std::move(info);
    return true;
}

std::string MonitorIdentity::HardwareId() const
{
    if (!hasEdid)
        return output;
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(edid.productCode));
    return edid.manufacturer + code;
}

std::string MonitorIdentity::FriendlyName() const
{
    return hasEdid ? edid.name : output;
}

std::vector<MonitorIdentity> ListMonitorIdentities()
{
    {
        Override& o = TestOverride();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.use)
            return o.identities;
    }
    return ReadRandr();
}

bool MonitorIdentityFor(int x, int y, int width, int height, MonitorIdentity* out)
{
    long best = 0;
    for (const MonitorIdentity& m : ListMonitorIdentities()) {
        const long w = std::min(x + width, m.x + m.width) - std::max(x, m.x);
        const long h = std::min(y + height, m.y + m.height) - std::max(y, m.y);
        if (w > 0 && h > 0 && w * h > best) {
            best = w * h;
            *out = m;
        }
    }
    return best > 0;
}

void testing::SetMonitorIdentities(const std::vector<MonitorIdentity>& identities, bool use)
{
    Override& o = TestOverride();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.use = use;
    o.identities = identities;
}

} // namespace platform::system
