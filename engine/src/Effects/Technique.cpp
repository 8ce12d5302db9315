/*
 * Holds techniques as lists of passes and sends a pass's states, textures, transforms, shaders and
 * constants to the Direct3D 9 device. A technique's setters find a variable by name in its table
 * and write into the object that the passes also point to, so the next ApplyPass reads the new
 * value without any rebinding. Literal values are wrapped in variables as well, which lets sending
 * follow one path for both. Copying a technique makes new table variables and then points the
 * copied passes at them by name. Fill the table before adding passes, because AddPass counts which
 * of a pass's variables lie outside it. The byte counts at the end estimate what one more copy
 * would hold.
 */
#include <Engine/Technique.h>

#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>

#include <algorithm>
#include <set>
#include <utility>

namespace {

// One counter serves all techniques, and construction, assignment and Clear each take the next
// number from it. Ids therefore have gaps and don't count the live techniques.
int g_NextTechniqueId = 0;

// What a variable a pass makes for a literal value holds: the variable with
// its shared pointer's control block, and its name ("LocalRenderState" and
// the like, too long to be kept inside the string), each with the heap's
// header.
constexpr size_t kOwnVariableBytes = sizeof(EffectVariable) + 4 * sizeof(void*) + 48;
// A variable of the table: the node (its links and colour) with its key and
// entry, and the variable (with its control block) that each copy makes
// anew; and its entry in the table of the passes that use it.
constexpr size_t kVariableBytes
    = sizeof(VariableTable::value_type) + 4 * sizeof(void*) + sizeof(EffectVariable) + 2 * sizeof(void*);
constexpr size_t kUseBytes = 2 * sizeof(std::string) + sizeof(std::set<int>) + 4 * sizeof(void*);

// Wraps a literal so that Apply can read every state through GetDWORD, whether the value is fixed
// or set by name.
EffectVariablePtr LiteralDWORD(const char* name, DWORD value)
{
    auto variable = std::make_shared<EffectVariable>(name, "");
    variable->SetDWORD(value);
    return variable;
}

EffectVariablePtr LiteralVector(const char* name, const D3DXVECTOR4& value)
{
    auto variable = std::make_shared<EffectVariable>(name, "");
    variable->SetVector(value.x, value.y, value.z, value.w);
    return variable;
}

// Points a record at the table's variable of the same name. A null pointer stays null, and a name
// the table lacks keeps its present variable, which is how literal values survive a copy. A table
// variable must therefore not be called "LocalRenderState" or another of the literal names, or it
// would replace all literals of that name.
void Resolve(EffectVariablePtr& variable, const VariableTable& table)
{
    if (!variable)
        return;
    auto it = table.find(variable->GetName());
    if (it != table.end() && it->second.variable && it->second.variable != variable)
        variable = it->second.variable;
}

// Sends the constants of a shader through the given device setter.
template <typename Setter> void SendConstants(const std::vector<ShaderConstantBinding>& constants, Setter set)
{
    for (const ShaderConstantBinding& constant : constants) {
        // A constant without a variable is skipped, so its registers keep what an earlier pass put
        // there.
        const EffectVariable* v = constant.value.get();
        if (!v)
            continue;
        // The last argument of the setter counts registers of four floats, not floats: a vector
        // takes 1 and a matrix 4.
        switch (constant.type) {
        case ShaderConstantType::Float4:
            set(constant.reg, &v->GetVector()->x, 1u);
            break;
        case ShaderConstantType::Matrix:
            set(constant.reg, &v->GetMatrix()->_11, 4u);
            break;
        case ShaderConstantType::MatrixArray:
            // Three matrices are sent as 12 registers. An empty or null array sends nothing, which
            // is the state a copied technique's arrays start in.
            if (v->GetMatrixCount() && v->GetMatrixArray())
                set(constant.reg, &v->GetMatrixArray()->_11, 4u * v->GetMatrixCount());
            break;
        case ShaderConstantType::MatrixArray4x3:
        case ShaderConstantType::Float4Array:
            // Both types are kept as vectors, one per register, so the vector count is the
            // register count without any factor.
            if (v->GetVectorCount() && v->GetVectorArray())
                set(constant.reg, &v->GetVectorArray()->x, v->GetVectorCount());
            break;
        }
    }
}

// Returns the first variant that fits, so order matters: one without a selector always fits and
// hides those after it. With variants for 1, for 2 and then one without a selector, the value 2
// picks the second and 5 the third. The pointer goes into the vector and lasts only until that
// changes.
template <typename Variant> const Variant* SelectVariant(const std::vector<Variant>& variants)
{
    for (const Variant& variant : variants)
        if (!variant.selector || *variant.selector->GetDWORD() == variant.selectorValue)
            return &variant;
    return nullptr;
}

} // namespace

// ---- Pass ----

Pass::Pass()
    : m_VertexInputs(VertexInputCount, false)
{
}

void Pass::Clear()
{
    m_TextureStageStates.clear();
    m_SamplerStates.clear();
    m_RenderStates.clear();
    m_Textures.clear();
    m_Transforms.clear();
    m_PixelShaders.clear();
    m_VertexShaders.clear();
    m_PixelShaderConstants.clear();
    m_VertexShaderConstants.clear();
    // The flags go back to false at full length instead of being emptied, so each input keeps its
    // place.
    m_VertexInputs.assign(VertexInputCount, false);
}

// The value counts only when no variable is given. Records are sent in the order they were added,
// so of two for the same stage and type the later one wins.
void Pass::AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value, EffectVariablePtr variable)
{
    if (!variable)
        variable = LiteralDWORD("LocalTextureStageState", value);
    m_TextureStageStates.push_back({ stage, type, std::move(variable) });
}

void Pass::AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value, EffectVariablePtr variable)
{
    if (!variable)
        variable = LiteralDWORD("LocalSamplerState", value);
    m_SamplerStates.push_back({ sampler, type, std::move(variable) });
}

void Pass::AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable)
{
    if (!variable)
        variable = LiteralDWORD("LocalRenderState", value);
    m_RenderStates.push_back({ state, std::move(variable) });
}

void Pass::AddTexture(DWORD stage, EffectVariablePtr variable)
{
    // A null texture still gets a variable, because Apply reads through the pointer unchecked. The
    // stage also counts as used when Apply looks for the first stage to switch off.
    if (!variable) {
        variable = std::make_shared<EffectVariable>("LocalTexture", "");
        variable->SetTexture(nullptr);
    }
    m_Textures.push_back({ stage, std::move(variable) });
}

void Pass::AddTransform(D3DTRANSFORMSTATETYPE transform, EffectVariablePtr variable)
{
    // The variable made here is given no matrix, so the transform sent is whatever a new
    // EffectVariable holds.
    if (!variable)
        variable = std::make_shared<EffectVariable>("LocalTransformationVariable", "");
    m_Transforms.push_back({ transform, std::move(variable) });
}

// Variants are tried in the order they are added, so one without a selector belongs last.
void Pass::AddPixelShader(IDirect3DPixelShader9* shader, DWORD selectorValue, EffectVariablePtr selector)
{
    m_PixelShaders.push_back({ selectorValue, std::move(selector), ComReference<IDirect3DPixelShader9>(shader) });
}

void Pass::AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration,
    DWORD selectorValue, EffectVariablePtr selector)
{
    m_VertexShaders.push_back({ selectorValue, std::move(selector), ComReference<IDirect3DVertexShader9>(shader),
        ComReference<IDirect3DVertexDeclaration9>(declaration) });
}

// The array size is only stored with the record. What is sent follows the variable's own count at
// the time of Apply.
void Pass::AddPixelShaderConstant(unsigned reg, ShaderConstantType type, EffectVariablePtr variable, int arraySize)
{
    m_PixelShaderConstants.push_back({ reg, type, std::move(variable), arraySize });
}

// The literal is stored as a vector, so Float4 is the type that reads it back.
void Pass::AddPixelShaderConstant(unsigned reg, ShaderConstantType type, const D3DXVECTOR4& literal)
{
    m_PixelShaderConstants.push_back({ reg, type, LiteralVector("LocalPixelShaderConstant", literal), 0 });
}

void Pass::AddVertexShaderConstant(unsigned reg, ShaderConstantType type, EffectVariablePtr variable, int arraySize)
{
    m_VertexShaderConstants.push_back({ reg, type, std::move(variable), arraySize });
}

void Pass::AddVertexShaderConstant(unsigned reg, ShaderConstantType type, const D3DXVECTOR4& literal)
{
    m_VertexShaderConstants.push_back({ reg, type, LiteralVector("LocalVertexShaderConstant", literal), 0 });
}

std::vector<bool> Pass::VertexInputsOf(const std::vector<std::string>& semantics)
{
    // The order must match the VertexInput enumeration, since UsesInput turns its value straight
    // into an index.
    static const char* const names[VertexInputCount] = { "Position", "Normal", "TexCoord", "Tangent", "Binormal" };
    std::vector<bool> inputs(VertexInputCount, false);
    for (const std::string& text : semantics) {
        // A text that equals none of the names leaves the index at 0 and so marks Position:
        // "Normal" with an unknown text gives Position and Normal. The comparison is
        // case-sensitive.
        int bit = 0;
        for (int i = 0; i < VertexInputCount; ++i)
            if (text == names[i])
                bit = i;
        inputs[size_t(bit)] = true;
    }
    return inputs;
}

// Inputs add up over several calls; earlier ones are not taken away until Clear.
void Pass::SetVertexInputs(const std::vector<std::string>& semantics)
{
    AddVertexInputs(VertexInputsOf(semantics));
}

void Pass::AddVertexInputs(const std::vector<bool>& inputs)
{
    // Flags shorter than the full count are filled up first, or the loop below would drop the
    // inputs past their end.
    if (m_VertexInputs.size() < size_t(VertexInputCount))
        m_VertexInputs.resize(VertexInputCount, false);
    for (size_t i = 0; i < inputs.size() && i < m_VertexInputs.size(); ++i)
        if (inputs[i])
            m_VertexInputs[i] = true;
}

// An input beyond the stored flags reads as unused instead of indexing past them.
bool Pass::UsesInput(VertexInput input) const
{
    const size_t bit = size_t(input);
    return bit < m_VertexInputs.size() && m_VertexInputs[bit];
}

bool Pass::UsesTangent() const
{
    return UsesInput(VertexInput::Tangent);
}

// Copied records still point at the source's variables, and without this step setting a value on
// the copy would change the source. A new kind of record that holds a variable has to be added
// here and in CountOwnVariables.
void Pass::ResolveVariables(const VariableTable& table)
{
    for (auto& r : m_TextureStageStates)
        Resolve(r.value, table);
    for (auto& r : m_SamplerStates)
        Resolve(r.value, table);
    for (auto& r : m_RenderStates)
        Resolve(r.value, table);
    for (auto& r : m_Textures)
        Resolve(r.texture, table);
    for (auto& r : m_Transforms)
        Resolve(r.matrix, table);
    for (auto& r : m_PixelShaderConstants)
        Resolve(r.value, table);
    for (auto& r : m_VertexShaderConstants)
        Resolve(r.value, table);
    for (auto& r : m_PixelShaders)
        Resolve(r.selector, table);
    for (auto& r : m_VertexShaders)
        Resolve(r.selector, table);
}

// Sends the pass in a fixed order: states, textures and transforms, then the pixel shader, then
// the vertex shader. The variables of states, textures and transforms are read without a null
// check, which holds because the Add methods replace a missing one.
void Pass::Apply() const
{
    CDeviceStateManager* manager = CDeviceStateManager::GetInstance();
    IDirect3DDevice9* device = manager->GetDevice();
    if (!device)
        return;

    for (const LocalRenderState& r : m_RenderStates)
        manager->SetRenderState(r.state, *r.value->GetDWORD());

    // Stays -1 when the pass names no stage at all, in which case stage 0 is the one switched off
    // below.
    int highestStage = -1;
    for (const LocalTextureStageState& r : m_TextureStageStates) {
        manager->SetTextureStageState(r.stage, r.type, *r.value->GetDWORD());
        highestStage = std::max(highestStage, int(r.stage));
    }
    for (const LocalSamplerState& r : m_SamplerStates) {
        manager->SetSamplerState(r.sampler, r.type, *r.value->GetDWORD());
        highestStage = std::max(highestStage, int(r.sampler));
    }
    for (const LocalTexture& r : m_Textures) {
        device->SetTexture(r.stage, *r.texture->GetTexture());
        highestStage = std::max(highestStage, int(r.stage));
    }
    // Fixed-function texturing ends at the first stage whose colour operation is disabled, so
    // switching off one stage hides leftovers of earlier passes in those above. A pass using
    // stages 0 and 1 disables stage 2; with stage 7 in use there is no later stage to disable.
    if (highestStage < 7) {
        const DWORD next = DWORD(highestStage + 1);
        manager->SetTextureStageState(next, D3DTSS_COLOROP, D3DTOP_DISABLE);
        manager->SetTextureStageState(next, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(next, nullptr);
    }

    for (const LocalTransformationVariable& r : m_Transforms)
        manager->SetTransform(r.transform, r.matrix->GetMatrix());

    if (const PixelShaderVariant* ps = SelectVariant(m_PixelShaders)) {
        SendConstants(m_PixelShaderConstants, [device](unsigned reg, const float* data, unsigned count) {
            device->SetPixelShaderConstantF(reg, data, count);
        });
        device->SetPixelShader(ps->shader.Get());
    } else {
        // Without a fitting variant the pixel shader is cleared, or the previous pass's shader
        // would go on drawing.
        device->SetPixelShader(nullptr);
    }

    const VertexShaderVariant* vs = SelectVariant(m_VertexShaders);
    // Unlike the pixel side, this leaves the device's current vertex shader and declaration as
    // they are, so a caller drawing without a vertex shader has to see to both.
    if (!vs)
        return;
    SendConstants(m_VertexShaderConstants, [device](unsigned reg, const float* data, unsigned count) {
        device->SetVertexShaderConstantF(reg, data, count);
    });
    // With a vertex shader each stage takes its own coordinate set, untransformed. This comes
    // after the pass's own stage states and overrides any of these two types among them.
    for (DWORD stage = 0; stage < 8; ++stage) {
        manager->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
        manager->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    device->SetVertexShader(vs->shader.Get());
    device->SetVertexDeclaration(vs->declaration.Get());
}

// Array constants count at the most their variable may take, not at what it holds now. A matrix, a
// vector and a vector array of at most 8 make 4 + 1 + 8 = 13.
size_t Pass::SentConstantRegisters() const
{
    // As SendConstants sends them.
    auto registers = [](const ShaderConstantBinding& constant) -> size_t {
        const EffectVariable* v = constant.value.get();
        if (!v)
            return 0;
        switch (constant.type) {
        case ShaderConstantType::Float4:
            return 1;
        case ShaderConstantType::Matrix:
            return 4;
        case ShaderConstantType::MatrixArray:
            return 4 * size_t(v->GetMaxArraySize());
        case ShaderConstantType::MatrixArray4x3:
        case ShaderConstantType::Float4Array:
            return v->GetMaxArraySize();
        }
        return 0;
    };
    size_t count = 0;
    for (const ShaderConstantBinding& constant : m_VertexShaderConstants)
        count += registers(constant);
    for (const ShaderConstantBinding& constant : m_PixelShaderConstants)
        count += registers(constant);
    return count;
}

size_t Pass::StateRecords() const
{
    return m_RenderStates.size() + m_TextureStageStates.size() + m_SamplerStates.size() + m_Textures.size()
        + m_Transforms.size();
}

// Counts uses, not distinct objects: a variable outside the table that two records share counts
// twice.
size_t Pass::CountOwnVariables(const VariableTable& table) const
{
    size_t count = 0;
    auto own = [&](const EffectVariablePtr& variable) {
        if (!variable)
            return;
        const auto found = table.find(variable->GetName());
        // Adds 1 when the name is missing from the table or belongs to another object there, since
        // sharing a name alone does not make it the table's variable.
        count += found == table.end() || found->second.variable != variable;
    };
    for (const auto& r : m_TextureStageStates)
        own(r.value);
    for (const auto& r : m_SamplerStates)
        own(r.value);
    for (const auto& r : m_RenderStates)
        own(r.value);
    for (const auto& r : m_Textures)
        own(r.texture);
    for (const auto& r : m_Transforms)
        own(r.matrix);
    for (const auto& r : m_PixelShaderConstants)
        own(r.value);
    for (const auto& r : m_VertexShaderConstants)
        own(r.value);
    for (const auto& r : m_PixelShaders)
        own(r.selector);
    for (const auto& r : m_VertexShaders)
        own(r.selector);
    return count;
}

size_t Pass::CopyBytes() const
{
    // The sizeof is not evaluated, so an empty list is never indexed and comes to 0 bytes.
    auto bytes = [](const auto& records) { return records.size() * sizeof(records[0]); };
    return sizeof(Pass) + bytes(m_TextureStageStates) + bytes(m_SamplerStates) + bytes(m_RenderStates)
        + bytes(m_Textures) + bytes(m_Transforms) + bytes(m_PixelShaders) + bytes(m_VertexShaders)
        + bytes(m_PixelShaderConstants) + bytes(m_VertexShaderConstants) + m_VertexInputs.size() / 8;
}

// ---- Technique ----

Technique::Technique()
    : m_Id(g_NextTechniqueId++)
{
}

// Takes two ids, one in the default constructor and one in the assignment: with the counter at 7
// the copy ends up as 8 and the next technique gets 9.
Technique::Technique(const Technique& other)
    : Technique()
{
    *this = other;
}

Technique& Technique::operator=(const Technique& other)
{
    // Without this check the clearing of the table below would also destroy the variables about to
    // be copied.
    if (this == &other)
        return *this;
    // The token is made anew and not shared, so the copy can be told from its source by it.
    m_TuningToken = std::make_shared<int>(0);
    // Until ResolveVariables runs at the end, these passes still point at the source's variables.
    m_Passes = other.m_Passes;
    m_Name = other.m_Name;
    m_EffectName = other.m_EffectName;
    m_PrePassHook = other.m_PrePassHook;
    m_VariableUse = other.m_VariableUse;
    m_OwnVariables = other.m_OwnVariables;
    m_PassBytes = other.m_PassBytes;
    m_Variables.clear();
    for (const auto& [name, entry] : other.m_Variables) {
        VariableEntry copy;
        for (int i = 0; i < 4; ++i)
            copy.componentNames[i] = entry.componentNames[i];
        if (entry.variable) {
            copy.variable = std::make_shared<EffectVariable>(*entry.variable);
            // The arrays stay their setter's (a material's light arrays, a
            // mesh's bone palette): the copy's owner sets its own, and until
            // then it sends none rather than storage that may be gone.
            if (copy.variable->GetType() == TVVectorArray)
                copy.variable->SetVectorArray(nullptr, 0);
            else if (copy.variable->GetType() == TVMatrixArray)
                copy.variable->SetMatrixArray(nullptr, 0);
        }
        m_Variables.emplace(name, std::move(copy));
    }
    // Has to wait until the table is complete, since a name not found yet would leave its record
    // tied to the source.
    for (Pass& pass : m_Passes)
        pass.ResolveVariables(m_Variables);
    m_Id = g_NextTechniqueId++;
    return *this;
}

// The effect name and the pre-pass hook stay, so variables added afterwards still carry that
// effect name.
void Technique::Clear()
{
    m_Name.clear();
    m_Passes.clear();
    m_Variables.clear();
    m_VariableUse.clear();
    m_OwnVariables = 0;
    m_PassBytes = 0;
    m_Id = g_NextTechniqueId++;
}

void Technique::AddPass(const Pass& pass)
{
    m_Passes.push_back(pass);
    // Counted against the table as it stands now: a variable entered later would have been counted
    // as the pass's own. A pass with three literals and two table variables adds 3. The pass is
    // not resolved here, so it must already point at this technique's variables.
    m_OwnVariables += pass.CountOwnVariables(m_Variables);
    m_PassBytes += pass.CopyBytes();
}

// A null name becomes an empty one. Variables already in the table are renamed here, and later
// ones take the name when they are made.
void Technique::SetEffectName(const char* name)
{
    m_EffectName = name ? name : "";
    for (auto& [key, entry] : m_Variables)
        if (entry.variable)
            entry.variable->SetEffectName(m_EffectName.c_str());
}

// The first call for a name makes the variable and fixes its component names; later calls only
// note another pass. Calls for passes 0 and 2 leave one variable with both uses.
void Technique::AddVariable(const std::string& name, int passIndex, const std::string& x, const std::string& y,
    const std::string& z, const std::string& w)
{
    auto it = m_Variables.find(name);
    if (it == m_Variables.end()) {
        VariableEntry entry;
        entry.variable = std::make_shared<EffectVariable>(name.c_str(), m_EffectName.c_str());
        entry.componentNames[0] = x;
        entry.componentNames[1] = y;
        entry.componentNames[2] = z;
        entry.componentNames[3] = w;
        m_Variables.emplace(name, std::move(entry));
    }
    m_VariableUse[name].insert(passIndex);
}

// Makes the variable if the name is missing, with empty component names and no recorded use, so
// IsVariableUsed still says no. The reference points into the table and ends with Clear or an
// assignment to this technique.
const EffectVariablePtr& Technique::GetVariable(const std::string& name)
{
    VariableEntry& entry = m_Variables[name];
    if (!entry.variable)
        entry.variable = std::make_shared<EffectVariable>(name.c_str(), m_EffectName.c_str());
    return entry.variable;
}

// Only looks: a missing name gives null, adds no entry and logs nothing.
EffectVariablePtr Technique::LookUpVariable(const std::string& name) const
{
    auto it = m_Variables.find(name);
    return it == m_Variables.end() ? EffectVariablePtr() : it->second.variable;
}

// The table keeps ownership of the returned variable. A missing name gives null, which turns the
// setters below into no-ops.
EffectVariable* Technique::FindVariable(const std::string& name)
{
    auto it = m_Variables.find(name);
    if (it == m_Variables.end() || !it->second.variable) {
        // The setters run every frame: each missing variable of an effect is
        // reported once.
        static std::set<std::pair<std::string, std::string>> reported;
        // The insertion succeeds only the first time a pair is seen. The set is shared by all
        // techniques, so two of the same effect report a name once between them.
        if (reported.emplace(m_EffectName, name).second)
            LogMessage(
                &g_Log, "Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), m_EffectName.c_str());
        return nullptr;
    }
    return it->second.variable.get();
}

void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* texture)
{
    if (EffectVariable* v = FindVariable(name))
        v->SetTexture(texture);
}

void Technique::SetDWORD(const std::string& name, DWORD value)
{
    if (EffectVariable* v = FindVariable(name))
        v->SetDWORD(value);
}

void Technique::SetMatrix(const std::string& name, const D3DXMATRIX& matrix)
{
    if (EffectVariable* v = FindVariable(name))
        v->SetMatrix(matrix);
}

void Technique::SetVector(const std::string& name, float x, float y, float z, float w)
{
    if (EffectVariable* v = FindVariable(name))
        v->SetVector(x, y, z, w);
}

// The matrices must stay alive through every ApplyPass that sends them, since the variable refers
// to the caller's array.
void Technique::SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count)
{
    if (EffectVariable* v = FindVariable(name))
        v->SetMatrixArray(matrices, count);
}

void Technique::SetVectorArray(const std::string& name, const D3DXVECTOR4* vectors, unsigned count)
{
    if (EffectVariable* v = FindVariable(name))
        v->SetVectorArray(vectors, count);
}

// Knows only the names given to AddVariable, whatever else the table holds.
bool Technique::IsVariableUsed(const std::string& name) const
{
    return m_VariableUse.count(name) != 0;
}

bool Technique::IsVariableUsedByPass(int passIndex, const std::string& name) const
{
    auto it = m_VariableUse.find(name);
    return it != m_VariableUse.end() && it->second.count(passIndex) != 0;
}

void Technique::ApplyPass(int index)
{
    // The hook runs first so that values it sets reach this very pass, and it runs even for an
    // index out of range. The index is checked after it, against the passes as the hook left them.
    if (m_PrePassHook)
        m_PrePassHook(*this);
    if (index >= 0 && index < GetPassCount())
        m_Passes[size_t(index)].Apply();
}

bool Technique::UsesTangents() const
{
    return std::any_of(m_Passes.begin(), m_Passes.end(), [](const Pass& p) { return p.UsesTangent(); });
}

size_t Technique::CopyBytes() const
{
    // The variables of the passes' literal values are counted whole: a copy
    // shares them with its source, but a meta effect's every variant and a
    // material's own compiled effect read them anew (a variant of 16 passes
    // of 20 literal render states held eight times what its records came
    // to).
    size_t bytes = sizeof(Technique) + m_Name.size() + m_EffectName.size() + m_OwnVariables * kOwnVariableBytes;
    for (const Pass& pass : m_Passes)
        bytes += pass.CopyBytes();
    for (const auto& [name, entry] : m_Variables) {
        // The name is kept by the table and by the variable, which also
        // keeps the effect's name.
        bytes += kVariableBytes + 2 * name.size() + m_EffectName.size();
        for (const std::string& component : entry.componentNames)
            bytes += component.size();
        // A vector array is sent from elements its setter keeps, as many as
        // the variable may take: a material keeps them for every light
        // array it binds (four arrays of 256 in its technique and four in
        // its ambient technique made each material hold 32 KB more than it
        // was counted, a scene's 4,096 materials 210 MB).
        if (entry.variable && entry.variable->GetType() == TVVectorArray)
            bytes += size_t(entry.variable->GetMaxArraySize()) * sizeof(D3DXVECTOR4);
    }
    // Each pass in a use set is a tree node of its own, counted as five pointers: with 8-byte
    // pointers, three passes add 120 bytes.
    for (const auto& [name, passes] : m_VariableUse)
        bytes += kUseBytes + name.size() + passes.size() * 5 * sizeof(void*);
    return bytes;
}

// Needs no loop, as it multiplies table sizes and uses the totals kept by AddPass. It also leaves
// out component names and the elements of vector arrays.
size_t Technique::LeastCopyBytes() const
{
    // CopyBytes without the technique's name (a later one may be shorter),
    // nor what it counts per variable name and per pass of a use.
    return sizeof(Technique) + m_EffectName.size() + m_OwnVariables * kOwnVariableBytes + m_PassBytes
        + m_Variables.size() * (kVariableBytes + m_EffectName.size()) + m_VariableUse.size() * kUseBytes;
}

// Lists the table only; literal values held by the passes don't appear.
void Technique::DumpVariables() const
{
    LogMessage(&g_Log, "Variables========================= \n");
    for (const auto& [name, entry] : m_Variables) {
        LogMessage(&g_Log, ">>> %s >>>", name.c_str());
        if (entry.variable)
            entry.variable->DumpValue();
        LogMessage(&g_Log, "\n");
    }
    LogMessage(&g_Log, "================================== \n");
}
