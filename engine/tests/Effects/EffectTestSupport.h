// What the effect tests share: a recording device behind a fresh device
// state manager, the log capture, private folders and effect-document helpers.
#pragma once

#include "../support/LogCapture.h"
#include <d3d9/recording_device.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/Effect.h>
#include <Engine/EffectFileParser.h>
#include <Engine/EffectManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <private_folder.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using LogCapture = test_support::LogCapture;

// The log text without the time stamps at the start of its lines.
inline std::string WithoutTimestamps(const std::string& text)
{
    static const std::regex stamp(R"((^|\n)\d\d:\d\d:\d\d:\d+ - )");
    return std::regex_replace(text, stamp, "$1");
}

// A folder of its own under the test's temporary folder.
inline std::filesystem::path MakeTempFolder()
{
    return testsupport::MakePrivateFolder("effects");
}

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each test gets a recording device behind a fresh device state manager; no
// effect manager is left behind.
class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 64;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::RecordingOptions options;
        options.vertexShaderVersion = D3DVS_VERSION(3, 0);
        options.pixelShaderVersion = D3DPS_VERSION(3, 0);
        device = platform::d3d9::CreateRecordingDevice(pp, &calls, options);
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        manager = CDeviceStateManager::GetInstance();
        manager->ApplyDefaultStates(device);
        calls->Clear();
    }
    void TearDown() override
    {
        EffectManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
    }

    // Reads a document into a new effect; the reader's messages go to `messages`.
    Effect Read(const std::string& text, std::vector<std::string>* messages = nullptr, bool* result = nullptr)
    {
        Effect effect;
        EffectFileParser parser;
        const bool ok = parser.ReadText(text.c_str(), text.size(), &effect);
        if (messages)
            *messages = parser.GetMessages();
        if (result)
            *result = ok;
        return effect;
    }

    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* calls = nullptr;
    CDeviceStateManager* manager = nullptr;
};

// A recording device with a folder of this test's own mounted in the main
// storage: effect files written there are found by name.
class FolderStorageDeviceTest : public RecordingDeviceTest {
protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        folder = MakeTempFolder();
        storage.SetRoot(folder.string() + "/");
        GetMainStorage()->AddStorage(&storage, true);
    }
    void TearDown() override
    {
        RecordingDeviceTest::TearDown();
        GetMainStorage()->RemoveStorage(&storage);
    }

    std::filesystem::path folder;
    CDiskStorage storage;
};

// An effect document with one technique of one pass holding `pass`.
inline std::string OnePass(const std::string& pass, const std::string& name = "Test")
{
    return "<Effect><Name>" + name + "</Name><Technique><Name>T</Name><Pass>" + pass + "</Pass></Technique></Effect>";
}

inline float FloatOf(uint64_t bits)
{
    const uint32_t b = uint32_t(bits);
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
