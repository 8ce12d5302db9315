/*
 * Lists the monitors on the desktop and finds the one behind a given rectangle. Each listing opens
 * its own X connection, joins every active output's position with its decoded EDID and closes the
 * connection again; nothing is cached. A list set by a test takes the place of that reading while
 * it is switched on, and the rectangle search works on whichever list it gets. Ids and names come
 * from the EDID, with the output's name where there is none.
 */
#include "system/monitor_ids.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace platform::system {

namespace {

struct Override {
    std::mutex mutex;
    bool use = false;
    std::vector<MonitorIdentity> identities;
};

// Never destroyed, so the mutex stays usable for calls made while the process shuts down.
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
    // Asks for the atom without creating it. None means that no output can carry the property, and
    // the query below is then skipped.
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root)) {
        for (int i = 0; i < resources->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            if (!info)
                continue;
            // A connected output without a CRTC shows nothing and has no place on the desktop.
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
                    // The length 256 counts 32-bit units, so up to 1024 bytes are read. Format 8
                    // makes `items` a byte count, as DecodeEdid expects. Data that does not decode
                    // leaves the monitor listed by its output name.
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
    // Waits for the server's answers to everything sent, so that late errors still reach
    // IgnoreXErrors; the default handler would end the process.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return out;
}

} // namespace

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

// Compares overlap areas; on a tie the earlier monitor stays. A 400x100 rectangle at x 1800 covers
// 120 columns of a monitor ending at 1920 and 280 of its right neighbour: 12000 against 28000, so
// the neighbour is returned. Without overlap `*out` is left alone.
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

// An empty list with `use` true means a desktop without monitors, not a return to RandR.
void testing::SetMonitorIdentities(const std::vector<MonitorIdentity>& identities, bool use)
{
    Override& o = TestOverride();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.use = use;
    o.identities = identities;
}

} // namespace platform::system
