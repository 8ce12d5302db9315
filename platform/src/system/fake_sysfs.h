// Test support: a throw-away sysfs (or procfs, or root) tree with display
// adapters under class/drm and processors under devices/system/cpu, written
// file by file, for the hooks in test_hooks.h. Only tests include it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace systemtest {

// Owns a temporary folder from construction to destruction. Copying is deleted because two owners
// would both remove the same tree.
class FakeSysfs {
public:
    FakeSysfs()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fake-sysfs-XXXXXX";
        // mkdtemp replaces the X's in `pattern` itself, so the string then holds the real folder
        // name. When it fails the root is empty, and the destructor removes nothing.
        root_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~FakeSysfs()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ec);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::string& Root() const { return root_; }

    // Creates the folders on the way, replaces an earlier file of that name and ends the text with
    // a line feed.
    void Write(const std::string& path, const std::string& text) const
    {
        const std::filesystem::path p = root_ + "/" + path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text << "\n";
    }

    struct Card {
        unsigned vendor = 0x1002, device = 0x73BF, subVendor = 0x1002, subDevice = 0x0E3A, revision = 0xC1;
        bool bootVga = true;
        const char* driver = "amdgpu";
        int connectedOutputs = 1;
        uint64_t vramTotal = 0; // 0: the driver reports none
        uint64_t vramUsed = 0;
    };

    // card<N> with its PCI device folder, driver link and outputs.
    void AddCard(int n, const Card& c) const
    {
        const std::string card = "class/drm/card" + std::to_string(n);
        // Pads with zeros to `digits`, in lower case: 0x0E3A with 4 digits gives "0x0e3a", 0xC1
        // with 2 gives "0xc1".
        auto hex = [](unsigned v, int digits) {
            char b[16];
            std::snprintf(b, sizeof b, "0x%0*x", digits, v);
            return std::string(b);
        };
        Write(card + "/device/vendor", hex(c.vendor, 4));
        Write(card + "/device/device", hex(c.device, 4));
        Write(card + "/device/subsystem_vendor", hex(c.subVendor, 4));
        Write(card + "/device/subsystem_device", hex(c.subDevice, 4));
        Write(card + "/device/revision", hex(c.revision, 2));
        Write(card + "/device/boot_vga", c.bootVga ? "1" : "0");
        if (c.vramTotal) {
            Write(card + "/device/mem_info_vram_total", std::to_string(c.vramTotal));
            Write(card + "/device/mem_info_vram_used", std::to_string(c.vramUsed));
        }
        const std::string drivers = root_ + "/bus/pci/drivers/" + c.driver;
        std::filesystem::create_directories(drivers);
        std::error_code ec;
        // The link needs the device folder, which the writes above have made. Errors are ignored,
        // so adding the same card number twice keeps the first driver link.
        std::filesystem::create_directory_symlink(drivers, root_ + "/" + card + "/device/driver", ec);
        for (int i = 0; i < c.connectedOutputs; ++i) {
            Write(card + "-DP-" + std::to_string(i + 1) + "/status", "connected");
            Write(card + "-DP-" + std::to_string(i + 1) + "/dpms", "On");
        }
        // A disconnected output and a render node go with every card, so that code which counts
        // all connectors, or takes each class/drm entry for a card, shows up in a test.
        Write(card + "-HDMI-A-1/status", "disconnected");
        Write("class/drm/renderD" + std::to_string(128 + n) + "/dev", "226:128");
    }

private:
    std::string root_;
};

} // namespace systemtest
