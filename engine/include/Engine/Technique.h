// Techniques and passes: the executable form of an effect. A pass holds the
// render, texture-stage and sampler states, textures, transforms, shaders and
// shader constants of one pass of an effect file; every record refers to an
// EffectVariable, so applying a pass sends the current values of its
// variables. Copies of a pass share its variables and its shader objects.
#pragma once

#include <Engine/EffectVariable.h>

#include <d3d9.h>

#include <functional>
#include <set>
#include <string>
#include <map>
#include <vector>

// What the constant types of an effect file send.
enum class ShaderConstantType {
    Float4 = 0,
    Matrix = 1,
    MatrixArray = 2,
    MatrixArray4x3 = 3,
    Float4Array = 4,
};

enum class VertexInput {
    Position = 0,
    Normal = 1,
    TexCoord = 2,
    Tangent = 3,
    Binormal = 4,
};
constexpr int VertexInputCount = 5;

// One COM reference to a Direct3D object.
template <typename T> class ComReference {
public:
    ComReference() = default;
    explicit ComReference(T* object)
        : m_Object(object)
    {
        if (m_Object)
            m_Object->AddRef();
    }
    ComReference(const ComReference& other)
        : ComReference(other.m_Object)
    {
    }
    ComReference& operator=(const ComReference& other)
    {
        T* old = m_Object;
        if (other.m_Object)
            other.m_Object->AddRef();
        m_Object = other.m_Object;
        if (old)
            old->Release();
        return *this;
    }
    ~ComReference()
    {
        if (m_Object)
            m_Object->Release();
    }
    T* Get() const { return m_Object; }

private:
    T* m_Object = nullptr;
};

struct LocalTextureStageState {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    EffectVariablePtr value;
};

struct LocalSamplerState {
    DWORD sampler;
    D3DSAMPLERSTATETYPE type;
    EffectVariablePtr value;
};

struct LocalRenderState {
    D3DRENDERSTATETYPE state;
    EffectVariablePtr value;
};

struct LocalTexture {
    DWORD stage;
    EffectVariablePtr texture;
};

struct LocalTransformationVariable {
    D3DTRANSFORMSTATETYPE transform;
    EffectVariablePtr matrix;
};

struct PixelShaderVariant {
    DWORD selectorValue;
    EffectVariablePtr selector;
    ComReference<IDirect3DPixelShader9> shader;
};

struct VertexShaderVariant {
    DWORD selectorValue;
    EffectVariablePtr selector;
    ComReference<IDirect3DVertexShader9> shader;
    ComReference<IDirect3DVertexDeclaration9> declaration;
};

// A constant of a pass: its first register, its type, the variable that
// supplies it and the array size the effect file declared (in float4 rows
// for MatrixArray4x3; 0 for a literal vector).
struct ShaderConstantBinding {
    unsigned reg;
    ShaderConstantType type;
    EffectVariablePtr value;
    int arraySize;
};
using LocalPixelShaderConstant = ShaderConstantBinding;
using LocalVertexShaderConstant = ShaderConstantBinding;

// A named variable of a technique and the tuning parameter names of its
// four components (empty when a component has none).
struct VariableEntry {
    EffectVariablePtr variable;
    std::string componentNames[4];
};
using TunableVariable = VariableEntry;
// Ordered by name rather than hashed: the names come from effect files and
// packs, and a hash they can aim puts them all in one bucket.
using VariableTable = std::map<std::string, VariableEntry>;

class Pass {
public:
    Pass();

    void Clear();
    void AddTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value, EffectVariablePtr variable);
    void AddSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value, EffectVariablePtr variable);
    void AddRenderState(D3DRENDERSTATETYPE state, DWORD value, EffectVariablePtr variable);
    void AddTexture(DWORD stage, EffectVariablePtr variable);
    void AddTransform(D3DTRANSFORMSTATETYPE transform, EffectVariablePtr variable);
    void AddPixelShader(IDirect3DPixelShader9* shader, DWORD selectorValue, EffectVariablePtr selector);
    void AddVertexShader(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration, DWORD selectorValue,
        EffectVariablePtr selector);
    void AddPixelShaderConstant(unsigned reg, ShaderConstantType type, EffectVariablePtr variable, int arraySize);
    void AddPixelShaderConstant(unsigned reg, ShaderConstantType type, const D3DXVECTOR4& literal);
    void AddVertexShaderConstant(unsigned reg, ShaderConstantType type, EffectVariablePtr variable, int arraySize);
    void AddVertexShaderConstant(unsigned reg, ShaderConstantType type, const D3DXVECTOR4& literal);
    // Marks the inputs the semantics name as used (a semantic that names
    // none of them counts as the position).
    void SetVertexInputs(const std::vector<std::string>& semantics);
    // The inputs the semantics name, as GetVertexInputs gives them.
    static std::vector<bool> VertexInputsOf(const std::vector<std::string>& semantics);
    // Marks the inputs as used that `inputs` (from VertexInputsOf) holds.
    void AddVertexInputs(const std::vector<bool>& inputs);
    bool UsesTangent() const;
    bool UsesInput(VertexInput input) const;

    // Every record whose variable is named in the table shares the table's
    // variable of that name.
    void ResolveVariables(const VariableTable& table);

    // Sends the pass to the device of the device state manager.
    void Apply() const;
    // What a copy of the pass holds, near enough, without the variables it
    // made for literal values, which copies share.
    size_t CopyBytes() const;
    // The variables of the records that are not the table's of their name:
    // those the pass made for literal values.
    size_t CountOwnVariables(const VariableTable& table) const;
    // The shader constant registers, vertex and pixel together, that one
    // application of the pass sends at most: an array sends as many as its
    // variable may hold.
    size_t SentConstantRegisters() const;
    // The render, texture-stage and sampler states, textures and transforms
    // that one application of the pass sets, each record a call.
    size_t StateRecords() const;

    const std::vector<LocalTextureStageState>& GetTextureStageStates() const { return m_TextureStageStates; }
    const std::vector<LocalSamplerState>& GetSamplerStates() const { return m_SamplerStates; }
    const std::vector<LocalRenderState>& GetRenderStates() const { return m_RenderStates; }
    const std::vector<LocalTexture>& GetTextures() const { return m_Textures; }
    const std::vector<LocalTransformationVariable>& GetTransforms() const { return m_Transforms; }
    const std::vector<PixelShaderVariant>& GetPixelShaders() const { return m_PixelShaders; }
    const std::vector<VertexShaderVariant>& GetVertexShaders() const { return m_VertexShaders; }
    const std::vector<ShaderConstantBinding>& GetPixelShaderConstants() const { return m_PixelShaderConstants; }
    const std::vector<ShaderConstantBinding>& GetVertexShaderConstants() const { return m_VertexShaderConstants; }
    const std::vector<bool>& GetVertexInputs() const { return m_VertexInputs; }

private:
    std::vector<LocalTextureStageState> m_TextureStageStates;
    std::vector<LocalSamplerState> m_SamplerStates;
    std::vector<LocalRenderState> m_RenderStates;
    std::vector<LocalTexture> m_Textures;
    std::vector<LocalTransformationVariable> m_Transforms;
    std::vector<PixelShaderVariant> m_PixelShaders;
    std::vector<VertexShaderVariant> m_VertexShaders;
    std::vector<ShaderConstantBinding> m_PixelShaderConstants;
    std::vector<ShaderConstantBinding> m_VertexShaderConstants;
    std::vector<bool> m_VertexInputs;
};

class Material;
class TuningControl;

class Technique {
public:
    using PrePassHook = std::function<void(Technique&)>;

    Technique();
    Technique(const Technique& other);
    Technique& operator=(const Technique& other);

    void Clear();
    void SetName(const std::string& name) { m_Name = name; }
    std::string GetTechniqueName() const { return m_Name; }
    void SetEffectName(const char* name);
    const std::string& GetEffectName() const { return m_EffectName; }
    // A number from a program-wide counter; every new or copied technique
    // and every Clear takes a fresh one.
    int GetId() const { return m_Id; }

    void AddPass(const Pass& pass);
    void AddVariable(const std::string& name, int passIndex, const std::string& x = std::string(),
        const std::string& y = std::string(), const std::string& z = std::string(),
        const std::string& w = std::string());
    // The variable of that name, made when the technique has none (a
    // variable no pass names sends nothing).
    const EffectVariablePtr& GetVariable(const std::string& name);
    // The variable of that name, or null: for those that bind to what the
    // technique's passes read, and never make it hold more than it was
    // copied with.
    EffectVariablePtr LookUpVariable(const std::string& name) const;

    void SetTexture(const std::string& name, IDirect3DBaseTexture9* texture);
    void SetDWORD(const std::string& name, DWORD value);
    void SetMatrix(const std::string& name, const D3DXMATRIX& matrix);
    void SetVector(const std::string& name, float x, float y, float z, float w);
    // The caller keeps the array alive and unchanged while passes may apply it.
    void SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count);
    void SetVectorArray(const std::string& name, const D3DXVECTOR4* vectors, unsigned count);

    bool IsVariableUsed(const std::string& name) const;
    bool IsVariableUsedByPass(int passIndex, const std::string& name) const;
    int GetPassCount() const { return int(m_Passes.size()); }
    const Pass& GetPass(int index) const { return m_Passes[size_t(index)]; }
    void ApplyPass(int index);
    bool UsesTangents() const;
    // What a copy of the technique holds, near enough: its passes and their
    // records, the variables of their literal values, and its variables,
    // each with its names and, for a vector array, the elements its setter
    // keeps for it.
    size_t CopyBytes() const;
    // Never more than CopyBytes, and counted without a walk: for readers
    // that stop a technique as soon as it can no longer fit.
    size_t LeastCopyBytes() const;
    void SetPrePassHook(PrePassHook hook) { m_PrePassHook = std::move(hook); }
    void DumpVariables() const;
    // Registers a tuning handler for every named component of the
    // variables: the material form writes through the material (into
    // whatever technique it uses at that moment), the other into this
    // technique.
    void BindTuningValues(Material* material, TuningControl* tuning, const std::string& prefix);
    void BindTuningValues(TuningControl* tuning, const std::string& prefix);

    const VariableTable& GetVariables() const { return m_Variables; }
    const std::map<std::string, std::set<int>>& GetVariableUse() const { return m_VariableUse; }

private:
    EffectVariable* FindVariable(const std::string& name);

    std::vector<Pass> m_Passes;
    VariableTable m_Variables;
    std::map<std::string, std::set<int>> m_VariableUse;
    std::string m_Name;
    std::string m_EffectName;
    PrePassHook m_PrePassHook;
    // The variables the passes made for literal values, when they were added.
    size_t m_OwnVariables = 0;
    // What the passes' CopyBytes came to when they were added.
    size_t m_PassBytes = 0;
    int m_Id;
    // Held weakly by the handlers of the technique form of BindTuningValues:
    // they do nothing once the technique is gone or has been assigned
    // another technique's contents.
    std::shared_ptr<int> m_TuningToken = std::make_shared<int>(0);
};
