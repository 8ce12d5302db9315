// Objects the application holds past a recording device (the table of
// outliving_objects.h): no call of theirs reaches the device that is gone.
#include "outliving_objects.h"

#include "d3d9/recording_device.h"

#include <d3d9.h>

#include <gtest/gtest.h>

namespace d3d9test {
namespace {

class RecordingObjectsOutlivingTheDevice : public ::testing::TestWithParam<OutlivingCase> { };

TEST_P(RecordingObjectsOutlivingTheDevice, AnswerWithoutTheDevice)
{
    D3DPRESENT_PARAMETERS pp {};
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    platform::d3d9::CallLog* log = nullptr;
    IDirect3DDevice9* device = platform::d3d9::CreateRecordingDevice(pp, &log);
    ASSERT_NE(device, nullptr);
    IUnknown* object = GetParam().make(device);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(device->Release(), 0u);
    GetParam().use(object);
    EXPECT_EQ(object->Release(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    RecordingDevice, RecordingObjectsOutlivingTheDevice, ::testing::ValuesIn(kOutliving), OutlivingCaseName);

} // namespace
} // namespace d3d9test
