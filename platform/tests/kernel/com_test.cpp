/*
 * Checks the COM runtime functions directly: startup counting, class creation, GUID making and
 * formatting, and task memory. The startup test is one sequence in which each result depends on
 * the calls before it, since the thread's count and model carry over from line to line. It must
 * therefore leave the count at zero. The other tests keep their state in local variables.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

TEST(ComStartup, CountedPerThreadWithOneModel)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // The refused call adds nothing, so the count stays at 2 and needs no matching CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE); // not counted
    HRESULT other = E_FAIL;
    std::thread([&] {
        other = CoInitializeEx(nullptr, COINIT_MULTITHREADED); // another thread, its own model
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);
    CoUninitialize();
    // The count went from 2 to 1, so this is a repeat and makes it 2 again; the next two calls
    // bring it to 0.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE); // one initialisation still stands
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); // all gone: any model
    CoUninitialize();
    CoUninitialize(); // unbalanced: harmless
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
        S_OK);
}

// A class this platform does not provide (the WMI locator and the DxDiag
// provider are created from the class table).
DEFINE_GUID(kSomeClass, 0x4590F811, 0x1D3A, 0x11D0, 0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x99);

TEST(ComStartup, UnknownClassIsNotRegistered)
{
    // Starts non-null so that clearing on failure can be seen.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(kSomeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
}

TEST(Guids, RandomVersionFourGuids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        GUID g {};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        EXPECT_EQ(g.Data3 >> 12, 4); // version
        EXPECT_EQ(g.Data4[0] >> 6, 2); // variant 10xx
        // The raw 16 bytes serve as the key, so a single repeat would leave fewer than 200
        // entries.
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Guids, StringFromGuidUsesTheRegistryForm)
{
    GUID g { 0x4590F811, 0x1D3A, 0x11D0, { 0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24 } };
    // The text form has 38 characters, and the terminator makes 39. A buffer of 38 is therefore
    // refused with 0.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
    EXPECT_EQ(std::wstring(text), L"{4590F811-1D3A-11D0-891F-00AA004B2E24}");
    EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
}

TEST(TaskMemory, AllocatesAndFrees)
{
    void* p = CoTaskMemAlloc(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 64);
    p = CoTaskMemRealloc(p, 128);
    ASSERT_NE(p, nullptr);
    // Byte 63 is the last of the old block, so its value shows that growing kept the content.
    EXPECT_EQ(static_cast<unsigned char*>(p)[63], 0xAB);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

} // namespace
