// The tunable lighting constants of a bump-mapped aircraft material: five
// variables of the material's effect, bound to the tuning values of the
// material's family under "Bump." and to the global ambient colour. A record
// is shared by the application's list and the handlers the tuning tree keeps.
#pragma once

#include <Engine/EffectVariable.h>

#include <memory>
#include <string>

class Technique;
class TuningControl;

class CBumpEffectVariables : public std::enable_shared_from_this<CBumpEffectVariables> {
public:
    // Keeps the effect's variables only; Bind needs the record to be held
    // by a shared pointer (Create does both).
    explicit CBumpEffectVariables(Technique* effect);
    // AttachEffect(effect), then Bind(tuning, prefix).
    static std::shared_ptr<CBumpEffectVariables> Create(
        Technique* effect, TuningControl* tuning, const std::string& prefix);

    // Keeps shared references to the five variables the effect has; the
    // others (all five without an effect) stay null.
    void AttachEffect(Technique* effect);
    // Registers the handlers under the prefix; each runs once at once.
    void Bind(TuningControl* tuning, const std::string& prefix);

    void SetSpecularPower(float value);
    void SetFresnelPower(float value);
    void SetDiffuseColor(float r, float g, float b);
    void SetAmbientColor(float r, float g, float b);
    void SetSpecularColor(float r, float g, float b);

    const EffectVariablePtr& GetSpecularPower() const { return m_pSpecularPower; }
    const EffectVariablePtr& GetFresnelPower() const { return m_pFresnelPower; }
    const EffectVariablePtr& GetDiffuseColor() const { return m_pDiffuseColor; }
    const EffectVariablePtr& GetAmbientColor() const { return m_pAmbientColor; }
    const EffectVariablePtr& GetSpecularColor() const { return m_pSpecularColor; }

private:
    EffectVariablePtr m_pSpecularPower;
    EffectVariablePtr m_pFresnelPower;
    EffectVariablePtr m_pDiffuseColor;
    EffectVariablePtr m_pAmbientColor;
    EffectVariablePtr m_pSpecularColor;
};
