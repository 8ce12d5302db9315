// The content of one effect file: its name, its condition (the texture maps
// a material must use for the effect to fit), its techniques and, for a meta
// effect, the Lua meta text from which the techniques are generated.
#pragma once

#include <Engine/LuaMetaText.h>
#include <Engine/Technique.h>

#include <string>
#include <utility>
#include <vector>

class Effect {
public:
    Effect() = default;

    // Every material copies its effect's name and condition. Longer names
    // (and patterns) are refused: the regular-expression matcher recurses
    // once per character. A condition of more textures than a material has
    // maps, or of longer names than a map's, fits no material.
    static constexpr size_t MaxNameLength = 256;
    static constexpr size_t MaxConditionTextures = 16;

    // True when the text holds Lua blocks; the name and condition of a meta
    // effect then come from its one-line "Name" and "Condition" blocks.
    bool LoadMetaEffect(const void* data, size_t size);
    void ParseMetaEffectBlock(const std::string& blockName);
    // Reads the meta text's current result as an effect document.
    void CompileMetaEffect();
    // The first technique whose passes the device validates.
    Technique& SelectValidTechnique();
    void AddTechnique(const Technique& technique);
    void AddConditionTexture(const char* mapName, const char* type);
    bool LoadFromFile(const char* path);

    std::string GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    std::string GetFileName() const { return m_FileName; }
    void SetFileName(const std::string& name) { m_FileName = name; }
    bool IsMetaEffect() const { return m_IsMetaEffect; }
    bool IsCompiled() const { return m_Compiled; }
    void ResetCompiled() { m_Compiled = false; }
    CLuaMetaText& GetMetaText() { return m_MetaText; }
    const CLuaMetaText& GetMetaText() const { return m_MetaText; }
    int GetTechniqueCount() const { return int(m_Techniques.size()); }
    Technique& GetTechnique(int index) { return m_Techniques[size_t(index)]; }
    const Technique& GetTechnique(int index) const { return m_Techniques[size_t(index)]; }
    void GetConditionTextures(std::vector<std::string>& names) const;
    const std::vector<std::pair<std::string, std::string>>& GetCondition() const { return m_Condition; }
    bool MatchesMaps(const std::vector<std::string>& maps) const;

private:
    std::vector<Technique> m_Techniques;
    std::string m_Name;
    std::vector<std::pair<std::string, std::string>> m_Condition;
    CLuaMetaText m_MetaText;
    bool m_IsMetaEffect = false;
    bool m_Compiled = false;
    std::string m_FileName;
};

// Runs and compiles a meta effect that must not read static variables.
void MakeMetaEffectWithoutStaticVariables(Effect* effect, const StaticVariableMap* variables = nullptr);
