// What the monitors say about themselves: the EDID block that X11's RandR
// extension gives as each output's "EDID" property, decoded into the figures
// that WMI's WmiMonitorID class and the monitors' device ids carry. An output
// without EDID (Xvfb, some virtual machines) is known by its output name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::system {

struct EdidInfo {
    std::string manufacturer; // three letters, "DEL"
    uint16_t productCode = 0;
    uint32_t serialNumber = 0; // the base block's number; 0 when not given
    std::string serialText; // the serial-number descriptor, "" when absent
    std::string name; // the product-name descriptor, "" when absent
    unsigned week = 0; // of manufacture; 0 when not given, 255 for a model year
    unsigned year = 0;
};

// Decodes the base block of an EDID; false (and `out` untouched) when the
// data is shorter than a block or lacks the fixed header. Extension blocks
// are not read. Texts keep printable ASCII and end at their line feed.
bool DecodeEdid(const uint8_t* data, size_t size, EdidInfo* out);

struct MonitorIdentity {
    std::string output; // RandR's output name, "HDMI-1"
    int x = 0, y = 0, width = 0, height = 0; // on the desktop
    bool hasEdid = false;
    EdidInfo edid;

    // The PnP hardware id, "DEL2009" (manufacturer and product code in hex),
    // or the output's name when there is no EDID.
    std::string HardwareId() const;
    // The name to show: the EDID's product name, else (no EDID at all) the
    // output's name; "" for an EDID without one.
    std::string FriendlyName() const;
};

// The connected outputs that show a part of the desktop, in RandR's order;
// none without an X display.
std::vector<MonitorIdentity> ListMonitorIdentities();

// The identity of the monitor that shows this desktop rectangle (the one that
// overlaps it most); false when none does.
bool MonitorIdentityFor(int x, int y, int width, int height, MonitorIdentity* out);

namespace testing {
// Replaces what RandR reports; an empty list with `use` false goes back to it.
void SetMonitorIdentities(const std::vector<MonitorIdentity>& identities, bool use = true);
} // namespace testing

} // namespace platform::system
