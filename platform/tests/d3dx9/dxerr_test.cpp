/*
 * Checks that the DirectX error lookup turns an HRESULT into its symbolic name. One table of codes
 * and names drives both the ANSI and the wide function, so the two must agree on each entry. Codes
 * without a name must give the text "Unknown" rather than null or an empty string.
 */
#include <dxerr.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Known {
    // Unsigned, because codes such as 0x80004005 do not fit a signed 32-bit literal; the calls
    // cast to HRESULT.
    uint32_t value;
    const char* name;
};

// The codes the programs log by name, with their documented values.
constexpr Known kKnown[] = {
    { 0x00000000u, "S_OK" },
    { 0x80004005u, "E_FAIL" },
    { 0x8007000Eu, "E_OUTOFMEMORY" },
    { 0x80070057u, "E_INVALIDARG" },
    { 0x80004001u, "E_NOTIMPL" },
    { 0x88760868u, "D3DERR_DEVICELOST" },
    { 0x88760869u, "D3DERR_DEVICENOTRESET" },
    { 0x8876017Cu, "D3DERR_OUTOFVIDEOMEMORY" },
    { 0x8876021Cu, "D3DERR_WASSTILLDRAWING" },
    { 0x8876086Cu, "D3DERR_INVALIDCALL" },
    { 0x8876086Au, "D3DERR_NOTAVAILABLE" },
    { 0x88760B59u, "D3DXERR_INVALIDDATA" },
    { 0x887601C2u, "DDERR_SURFACELOST" },
    { 0x88780096u, "DSERR_BUFFERLOST" },
    { 0x0878000Au, "DS_NO_VIRTUALIZATION" },
    { 0x8007001Eu, "DIERR_INPUTLOST" },
    { 0x8007000Cu, "DIERR_NOTACQUIRED" },
    { 0x80070002u, "ERROR_FILE_NOT_FOUND" },
    { 0x800703E5u, "ERROR_IO_PENDING" },
};

TEST(DXGetErrorString, NamesEveryCodeTheProgramsLog)
{
    for (const Known& k : kKnown) {
        EXPECT_STREQ(DXGetErrorStringA(static_cast<HRESULT>(k.value)), k.name) << std::hex << k.value;
        // Narrowing element by element is enough here because the expected names are plain ASCII.
        const std::wstring wide(DXGetErrorStringW(static_cast<HRESULT>(k.value)));
        EXPECT_EQ(std::string(wide.begin(), wide.end()), k.name);
    }
}

TEST(DXGetErrorString, UnknownCodesAndApplicationCodes)
{
    EXPECT_STREQ(DXGetErrorStringA(static_cast<HRESULT>(0x82000001u)), "Unknown");
    EXPECT_STREQ(DXGetErrorStringA(static_cast<HRESULT>(0x12345678u)), "Unknown");
    EXPECT_STREQ(DXGetErrorString(E_FAIL), "E_FAIL");
    EXPECT_STREQ(DXGetErrorStringW(static_cast<HRESULT>(0x82000001u)), L"Unknown");
}

} // namespace
