// Fuzz target for the effect reader: any text, served as an effect file,
// reads into an effect without crashing. Meta effects run their Lua blocks
// and have their compiled text read; the passes that result apply to the
// device, and copies of the techniques apply as well. Shader code is read but
// not compiled (the effect_shaders target compiles it), so that the reader's
// own parsing runs at thousands of inputs a second.
#include <Engine/Effect.h>
#include <Engine/EffectFileParser.h>
#include <Engine/EffectManager.h>
#include <Engine/Log.h>
#include <Engine/Storage.h>

#include "effect_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class OneFileStorage final : public Storage::IStorage {
public:
    std::string bytes;
    Storage::IStorageFile* Open(const char* name) override
    {
        if (std::string(name) != "fuzz.xml")
            return nullptr;
        return new Storage::CResourceFile(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>* names) override
    {
        names->push_back("fuzz.xml");
        return true;
    }
};

// Set up once per process: the device, the state manager, the effect
// manager (with its Lua state) over a storage of one file.
struct Setup {
    Setup()
    {
        g_Log.SetLineLimit(0);
        device = EffectFuzzDevice();
        EffectFileParser::SetShaderBuildingEnabled(false);
        manager = EffectManager::GetInstance(&storage);
    }
    IDirect3DDevice9* device = nullptr;
    OneFileStorage storage;
    EffectManager* manager = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    setup.storage.bytes.assign(reinterpret_cast<const char*>(data), size);
    // The inputs are unrelated shows: each gets the instructions all meta
    // texts of a program may run.
    setup.manager->GetLuaContext().ForgetInstructionsRun();
    std::shared_ptr<Effect> effect = setup.manager->LoadEffectFile("fuzz.xml");
    if (effect) {
        if (effect->IsMetaEffect())
            MakeMetaEffectWithoutStaticVariables(effect.get());
        ApplyCopiedTechniques(*effect);
    }
    ForgetLogBacklog();
    return 0;
}
