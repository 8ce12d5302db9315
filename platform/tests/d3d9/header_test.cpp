// The header's documented layouts and values, checked where other code
// depends on them (structure sizes read from files, codes shown to users).
#include <d3d9.h>

#include <gtest/gtest.h>

TEST(D3D9Header, StructureSizesMatchTheDocumentedLayouts)
{
    // The light is 4 bytes of type, three 16-byte colours, two 12-byte vectors and seven floats: 4
    // + 48 + 24 + 28 = 104.
    EXPECT_EQ(sizeof(D3DLIGHT9), 104u);
    EXPECT_EQ(sizeof(D3DMATERIAL9), 68u);
    EXPECT_EQ(sizeof(D3DMATRIX), 64u);
    EXPECT_EQ(sizeof(D3DVERTEXELEMENT9), 8u);
    EXPECT_EQ(sizeof(D3DVIEWPORT9), 24u);
    EXPECT_EQ(sizeof(D3DGAMMARAMP), 1536u);
}

TEST(D3D9Header, ResultCodesHaveTheirDocumentedValues)
{
    // The codes are negative as signed HRESULTs, so they are cast to compare with unsigned
    // literals.
    EXPECT_EQ((DWORD)D3DERR_DEVICELOST, 0x88760868u);
    EXPECT_EQ((DWORD)D3DERR_DEVICENOTRESET, 0x88760869u);
    EXPECT_EQ((DWORD)D3DERR_OUTOFVIDEOMEMORY, 0x8876017Cu);
    EXPECT_EQ((DWORD)D3DERR_WASSTILLDRAWING, 0x8876021Cu);
    EXPECT_EQ((DWORD)D3DERR_INVALIDCALL, 0x8876086Cu);
    EXPECT_EQ((DWORD)D3DERR_NOTAVAILABLE, 0x8876086Au);
}

TEST(D3D9Header, ColourAndFormatMacros)
{
    EXPECT_EQ(D3DCOLOR_ARGB(0x11, 0x22, 0x33, 0x44), 0x11223344u);
    EXPECT_EQ(D3DCOLOR_XRGB(1, 2, 3), 0xFF010203u);
    EXPECT_EQ(D3DCOLOR_RGBA(1, 2, 3, 4), 0x04010203u);
    EXPECT_EQ((DWORD)D3DFMT_DXT1, 0x31545844u);
    // Four coordinates are coded as 2, shifted by 16 plus two bits per set: 2 << 18 is 0x80000 for
    // set 1.
    EXPECT_EQ(D3DFVF_TEXCOORDSIZE4(1), 0x80000u);
    EXPECT_EQ(D3DTS_WORLD, 256);
}
