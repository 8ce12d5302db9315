/*
 * Carries tuning values into five named variables of a material's effect. Create builds the
 * record, whose constructor looks the variables up, and then binds it; from there each change
 * handler calls a setter, which writes a 4-vector through Write. A variable the effect lacks stays
 * null and its writes are dropped, so the handlers need no checks of their own.
 */
#include "BumpEffectVariables.h"

#include <Engine/Technique.h>
#include <Engine/TuningControl.h>

namespace {

EffectVariablePtr FindVariable(Technique* effect, const char* name)
{
    if (!effect)
        return nullptr;
    const VariableTable& variables = effect->GetVariables();
    auto it = variables.find(name);
    return it != variables.end() ? it->second.variable : nullptr;
}

// An undefined variable becomes a 4-vector; one of another kind keeps its
// value (the variable's own rule).
void Write(const EffectVariablePtr& variable, float x, float y, float z, float w)
{
    if (variable)
        variable->SetVector(x, y, z, w);
}

} // namespace

CBumpEffectVariables::CBumpEffectVariables(Technique* effect)
{
    AttachEffect(effect);
}

std::shared_ptr<CBumpEffectVariables> CBumpEffectVariables::Create(
    Technique* effect, TuningControl* tuning, const std::string& prefix)
{
    // The shared pointer has to exist before Bind runs: shared_from_this throws on an object that
    // none owns, which is why the constructor can't bind.
    auto record = std::make_shared<CBumpEffectVariables>(effect);
    record->Bind(tuning, prefix);
    return record;
}

void CBumpEffectVariables::AttachEffect(Technique* effect)
{
    // All five are replaced on each call, with null where the lookup fails. Handlers already bound
    // reach the variables through these members, so their next change goes to the new effect.
    m_pSpecularPower = FindVariable(effect, "SpecularPower");
    m_pFresnelPower = FindVariable(effect, "FresnelPower");
    m_pDiffuseColor = FindVariable(effect, "DiffuseColor");
    m_pAmbientColor = FindVariable(effect, "AmbientColor");
    m_pSpecularColor = FindVariable(effect, "SpecularColor");
}

void CBumpEffectVariables::Bind(TuningControl* tuning, const std::string& prefix)
{
    if (!tuning)
        return;
    // The handlers share the record, so it lives as long as the tree calls
    // them.
    const std::shared_ptr<CBumpEffectVariables> self = shared_from_this();
    // The prefix goes in front of the name: "Bump.Body" listens to "Bump.Body.SpecularPower".
    tuning->AddChangeHandler(prefix + ".SpecularPower", [self](float v) { self->SetSpecularPower(v); });
    tuning->AddChangeHandler(prefix + ".FresnelPower", [self](float v) { self->SetFresnelPower(v); });
    tuning->AddChangeHandler3(prefix + ".DiffuseColor.r", prefix + ".DiffuseColor.g", prefix + ".DiffuseColor.b",
        [self](float r, float g, float b) { self->SetDiffuseColor(r, g, b); });
    // No prefix here: every record listens to the same ambient colour.
    tuning->AddChangeHandler3(
        "Ambient.r", "Ambient.g", "Ambient.b", [self](float r, float g, float b) { self->SetAmbientColor(r, g, b); });
    tuning->AddChangeHandler3(prefix + ".SpecularColor.r", prefix + ".SpecularColor.g", prefix + ".SpecularColor.b",
        [self](float r, float g, float b) { self->SetSpecularColor(r, g, b); });
}

void CBumpEffectVariables::SetSpecularPower(float value)
{
    // The single value fills all four components, so the effect reads it from whichever it uses.
    Write(m_pSpecularPower, value, value, value, value);
}

void CBumpEffectVariables::SetFresnelPower(float value)
{
    Write(m_pFresnelPower, value, value, value, value);
}

void CBumpEffectVariables::SetDiffuseColor(float r, float g, float b)
{
    // The fourth component is fixed at 1: (0.2, 0.4, 0.6) is written as (0.2, 0.4, 0.6, 1).
    Write(m_pDiffuseColor, r, g, b, 1.0f);
}

void CBumpEffectVariables::SetAmbientColor(float r, float g, float b)
{
    Write(m_pAmbientColor, r, g, b, 1.0f);
}

void CBumpEffectVariables::SetSpecularColor(float r, float g, float b)
{
    Write(m_pSpecularColor, r, g, b, 1.0f);
}
