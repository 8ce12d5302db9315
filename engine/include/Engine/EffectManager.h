// The effect manager: the program's one list of effect files, the choice of
// an effect for a material by name pattern and texture maps, the Lua state of
// meta effects, the cache of compiled meta-effect variants and the observers
// that hear of reloaded effect files.
#pragma once

#include <Engine/Effect.h>
#include <Engine/LuaMetaText.h>
#include <Engine/Storage.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Storage {
class IStorage;
class IStorageFile;
}

// The base of the objects that follow reloaded effects (scenes and
// materials). Constructing one registers it with the effect manager,
// destroying it removes it.
class EffectUpdateObserver {
public:
    EffectUpdateObserver();
    virtual ~EffectUpdateObserver();
    EffectUpdateObserver(const EffectUpdateObserver&);
    EffectUpdateObserver& operator=(const EffectUpdateObserver&) { return *this; }

    virtual void OnEffectUpdated(std::weak_ptr<Effect> effect) = 0;
};

class EffectUpdateManager {
public:
    virtual ~EffectUpdateManager() = default;
    virtual void AddObserver(EffectUpdateObserver* observer);
    virtual void RemoveObserver(EffectUpdateObserver* observer);
    virtual void NotifyObservers(std::weak_ptr<Effect> effect);
    // The observers in the order they were added.
    std::vector<EffectUpdateObserver*> GetObservers() const;

private:
    // A show's scenes hold tens of thousands of materials, each an observer,
    // and leave in any order: a removed one leaves a gap, found through its
    // index, and the gaps are closed once they are as many as the observers.
    std::vector<EffectUpdateObserver*> m_Observers;
    std::unordered_map<EffectUpdateObserver*, size_t> m_Slots;
};

// One effect file: the copy of its header (name and condition textures)
// that the choice of effects reads, and its effect, loaded on first request.
class EffectFile {
public:
    EffectFile(Storage::IStorage* storage, LuaHost* host, const std::string& fileName);
    ~EffectFile();
    EffectFile(const EffectFile&) = delete;
    EffectFile& operator=(const EffectFile&) = delete;

    static constexpr size_t MaxEffectNameLength = Effect::MaxNameLength;
    // The texts of all effect files together: links to one large file would
    // each hold a copy of it.
    static constexpr uint64_t MaxAllEffectTextBytes = uint64_t(64) << 20;

    // The nodes (elements, attributes, texts) all effect files' texts may
    // hold together. The XML readers' work goes by nodes, not bytes: a file
    // of empty elements holds one in every four bytes, and 64 MiB of them in
    // 64 files held the start for 24 s of processor time, their headers and
    // effects read. Texts of 16 bytes a node or more (the shipped ones come
    // to some twenty) reach the byte total first.
    static constexpr size_t MaxAllEffectNodes = size_t(MaxAllEffectTextBytes / 16);

    // Reads the file's text when it holds at most `limit` bytes and, as far
    // as the header's reader can tell, at most `nodeLimit` nodes.
    void ReadHeader(uint64_t limit = Storage::kMaxTextFileBytes, size_t nodeLimit = SIZE_MAX);
    // The nodes the last ReadHeader's text may hold, as counted for its
    // reader; none when the text was left out before that reader saw it.
    size_t GetNodesHeld() const { return m_NodesHeld; }
    // The text the file holds: once its effect is made the effect holds
    // what it needs, and the file lets its text go.
    size_t GetTextSize() const { return m_Text.size(); }
    // What the last ReadHeader read, kept or left out: links to one file
    // left out once read were each read whole.
    size_t GetBytesRead() const { return m_BytesRead; }
    std::weak_ptr<Effect> GetEffect();
    bool HasChanged();
    bool MatchesMaps(const std::vector<std::string>& maps) const;
    // Whether the storage could open the file; a file it could not open fits
    // no search. The text is read whole and the storage file closed at once:
    // the storage that served it (a scene pack's side folder, say) may be
    // gone by the time the effect is chosen.
    bool IsOpen() const { return m_Open; }
    bool IsOnDisk() const { return m_OnDisk; }
    const std::string& GetFileName() const { return m_FileName; }
    const std::string& GetEffectName() const { return m_EffectName; }
    const std::vector<std::string>& GetConditionTextures() const { return m_ConditionTextures; }
    // The stored modification time; true when the new one differs.
    bool RefreshModificationTime();

private:
    Storage::IStorage* m_Storage;
    LuaHost* m_Host;
    std::string m_FileName;
    bool m_OnDisk = false;
    int64_t m_ModificationTime = 0;
    bool m_Open = false;
    std::string m_Text;
    size_t m_BytesRead = 0;
    size_t m_NodesHeld = 0;
    std::string m_EffectName;
    std::vector<std::string> m_ConditionTextures;
    // A condition past Effect's bounds, which no material's maps match.
    bool m_ConditionTooLarge = false;
    std::shared_ptr<Effect> m_Effect;
};

class EffectManager : public EffectUpdateManager {
public:
    using StaticValues = std::map<std::string, int>;

    static EffectManager* GetInstance(Storage::IStorage* storage);
    static EffectManager* GetInstanceIfCreated();
    static void DestroyInstance();

    explicit EffectManager(Storage::IStorage* storage);
    ~EffectManager() override;
    EffectManager(const EffectManager&) = delete;
    EffectManager& operator=(const EffectManager&) = delete;

    void LoadEffectFiles();
    Effect* FindEffect(const std::vector<std::string>& maps, const char* pattern);
    // The same choice, held: the effect outlives a re-read of its file.
    std::shared_ptr<Effect> FindHeldEffect(const std::vector<std::string>& maps, const char* pattern);
    Effect* FindEffectByName(const char* name);
    Effect* FindCompiledEffect(const std::string& fileName, const StaticValues& variables);
    // Keeps a copy of the variant while the variants kept hold less than
    // MaxCompiledEffectBytes together; past it the variant is not kept
    // (said once), and its materials compile it each.
    void AddCompiledEffect(const std::string& fileName, const StaticValues& variables, const Effect& effect);
    static constexpr size_t MaxCompiledEffectBytes = size_t(32) << 20;
    // The names a run of the file's meta text read beyond `values`, from a
    // material whose runs settled, each run whole; null when none is known.
    // A text is run for every material only to learn which values select
    // its compiled variant: the materials after the first of a set of
    // values read it here instead.
    const std::set<std::string>* FindNamesRead(const std::string& fileName, const StaticValues& values) const;
    void AddNamesRead(const std::string& fileName, const StaticValues& values, const std::set<std::string>& names);
    // What the remembered names may hold together; past it no more are
    // remembered (a run reads up to 256 names of up to 256 characters).
    static constexpr size_t MaxNamesReadBytes = size_t(16) << 20;
    void UpdateEffectFiles();
    std::shared_ptr<Effect> LoadEffectFile(const char* fileName);
    void SetMaterialSetName(const std::string& name);
    LuaHost& GetLuaContext() { return *m_Lua; }

    const std::vector<std::unique_ptr<EffectFile>>& GetEffectFiles() const { return m_Files; }
    bool AreFilesLoaded() const { return m_FilesLoaded; }
    size_t GetCompiledEffectCount() const { return m_Compiled.size(); }
    // How many effect names the choice of effects has compared with a
    // pattern or a name so far.
    uint64_t GetNamesCompared() const { return m_NamesCompared; }
    // The matching steps effect patterns have taken in all.
    uint64_t GetPatternSteps() const { return m_PatternSteps; }

    // The effect files taken at most: each material's pattern may be matched
    // against every one of them. Those listed past it are left out (logged).
    static constexpr size_t MaxEffectFiles = 1024;
    // The matching steps all effect patterns may take together: each pattern
    // has an allowance of its own, and a scene's materials may each bring
    // one. Past it, patterns (not plain names) choose no effect (logged).
    static constexpr uint64_t MaxPatternSteps = uint64_t(32) << 20;
    // The shaders the effects of one manager build at most, every effect
    // file and every set of values of a meta effect together: each is a
    // compile of its own, tens of milliseconds for a small one and up to
    // seconds. The shipped effect files hold 17 shaders, and their meta
    // effects a few for each set of values. Past it shaders are left out
    // (logged once).
    static constexpr size_t MaxShaders = 256;
    // The time the shader builds of one manager may take together: a
    // source that keeps the HLSL compiler busy to its limit takes two
    // seconds or more, so MaxShaders of them would hold the program for
    // minutes. The shipped effects build theirs in a second or two. Past
    // it, shaders are left out (logged once).
    static constexpr double MaxShaderBuildSeconds = 40;
    // The time is the clock's, and a machine busy with other work stretches
    // it: tests that build many shaders on purpose raise it. Seconds <= 0
    // restore MaxShaderBuildSeconds.
    static void SetShaderBuildSecondsForTesting(double seconds);
    // Takes one shader build for the effect of the file; false past
    // MaxShaders or MaxShaderBuildSeconds.
    bool TakeShaderBuild(const std::string& fileName);
    size_t GetShadersBuilt() const { return m_ShadersBuilt; }
    void AddShaderBuildTime(double seconds) { m_ShaderBuildSeconds += seconds; }
    double GetShaderBuildSeconds() const { return m_ShaderBuildSeconds; }
    // The choices remembered at most; past it they are forgotten at once.
    static constexpr size_t MaxRememberedChoices = 16384;

private:
    static constexpr size_t kNoFile = ~size_t(0);

    void EnsureFilesLoaded();
    // Forgets the remembered choices and the index of names: the files, or
    // what a choice depends on, changed.
    void ForgetChoices();
    // The files named `name` exactly, in their order.
    const std::vector<size_t>* FilesNamed(const std::string& name);
    // The first open file named `name` whose maps fit, or kNoFile.
    size_t FirstNamed(const std::string& name, const std::vector<std::string>* maps);
    size_t ChooseFile(const std::vector<std::string>& maps, const std::string& pattern);

    std::vector<std::unique_ptr<EffectFile>> m_Files;
    bool m_FilesLoaded = false;
    // Scenes give many materials the same pattern and maps: each choice is
    // made once (the file's index, or kNoFile), and plain names are looked
    // up by name rather than matched against every file.
    std::map<std::pair<std::string, std::vector<std::string>>, size_t> m_Choices;
    std::unordered_map<std::string, std::vector<size_t>> m_FilesByName;
    bool m_FilesByNameBuilt = false;
    uint64_t m_NamesCompared = 0;
    uint64_t m_PatternSteps = 0;
    size_t m_ShadersBuilt = 0;
    double m_ShaderBuildSeconds = 0;
    bool m_ShadersSaid = false;
    bool m_PatternStepsSaid = false;
    std::unique_ptr<LuaHost> m_Lua;
    std::map<std::pair<std::string, StaticValues>, std::unique_ptr<Effect>> m_Compiled;
    size_t m_CompiledBytes = 0;
    bool m_CompiledBytesSaid = false;
    std::map<std::pair<std::string, StaticValues>, std::set<std::string>> m_NamesRead;
    size_t m_NamesReadBytes = 0;
    std::string m_MaterialSetName;
    Storage::IStorage* m_Storage;
};

class CEffectServices;
// The effect manager's services for the application (RegisterEffectServices).
CEffectServices* GetEffectManagerServices();
