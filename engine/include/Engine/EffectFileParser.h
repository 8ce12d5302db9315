// The effect reader: turns the text of an effect XML document into an
// Effect (its name, texture condition and techniques). One reader serves one
// document; what goes wrong is collected as messages for the caller to log.
#pragma once

#include <Engine/Technique.h>

#include <d3d9.h>

#include <exception>
#include <map>
#include <string>
#include <vector>

class Effect;
class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

// Thrown while a pass is read when one of its shaders cannot be made on the
// device; the technique that holds the pass is dropped.
class ErrorShaderLoading : public std::exception {
public:
    const char* what() const noexcept override { return "shader loading"; }
};
class ErrorVertexShaderLoading : public ErrorShaderLoading { };
class ErrorPixelShaderLoading : public ErrorShaderLoading { };

// A constant that generated HLSL declares by name.
struct ShaderConstantDeclaration {
    int reg;
    std::string typeText;
    std::string variableName;
    int registerCount;
};

struct NamedVertexShader {
    ComReference<IDirect3DVertexShader9> shader;
    // The vertex inputs its declaration's semantics name (Pass::VertexInputsOf):
    // a link marks them as used in its pass, however many registers the
    // declaration has.
    std::vector<bool> inputs;
    ComReference<IDirect3DVertexDeclaration9> declaration;
};

using NameTable = std::map<std::string, DWORD>;

class EffectFileParser {
public:
    EffectFileParser();
    ~EffectFileParser();
    EffectFileParser(const EffectFileParser&) = delete;
    EffectFileParser& operator=(const EffectFileParser&) = delete;

    bool ReadText(const char* text, size_t length, Effect* target);
    bool ReadFile(const char* path, Effect* target);
    bool ReadNameBlock(const char* text, Effect* target);
    bool ReadConditionBlock(const char* text, Effect* target);
    const std::vector<std::string>& GetMessages() const { return m_Messages; }
    // The bytes of shader source the last document's builds were given.
    size_t GetShaderSourceBytes() const { return m_ShaderSourceBytes; }

    // The XML reader recurses once per level of nested elements: documents
    // nested deeper than this are refused before they reach it.
    static constexpr size_t MaxNestingDepth = 256;
    // The most messages one read keeps (and the log receives), and one more
    // that says the rest were left out.
    static constexpr size_t MaxMessages = 64;
    // The XML reader looks for an element's attribute among those before it
    // (time that grows with the square of their count): documents with an
    // element of more attributes than this are refused before they reach it.
    static constexpr size_t MaxAttributesPerElement = 64;
    // Every material copies its effect's techniques: a technique that would
    // make the techniques of one effect hold more than this is left out.
    static constexpr size_t MaxTechniqueBytes = size_t(128) << 10;
    // The shader constant registers one pass may send each time it is
    // applied, vertex and pixel together: about both register files once
    // (the shipped passes send at most 13). A record takes a few bytes of
    // the technique's bound but may send a whole array, so a technique of
    // 3,900 arrays of 256 registers copied 1.5 ms of constants for every
    // mesh drawn with eight lights. A technique with a pass that would send
    // more is left out.
    static constexpr size_t MaxPassConstantRegisters = 512;
    // The states (render, texture-stage and sampler states, textures and
    // transforms) one pass may set each time it is applied: about every
    // state a pass can name once (the shipped passes set at most 46). A
    // record takes some 24 bytes of the technique's bound, so a pass of
    // 5,000 textures set in turn took 0.13 ms of every application on the
    // OpenGL device (six times the draw of a quad), eight times over for a
    // mesh lit by eight lights. A technique with a pass that would set more
    // is left out.
    static constexpr size_t MaxPassStateRecords = 512;
    // The XML reader makes a node of some hundred bytes for every element,
    // attribute, text and comment: 4 MiB of empty elements took 230 MB.
    // Documents of more nodes than this (some 60 MB of them), far more than
    // the techniques an effect may keep are made of, are refused before
    // they reach it.
    static constexpr size_t MaxNodes = 262144;
    // How deep the XML reader nests elements when it reads the text (up to
    // its first NUL), counted the way it tokenizes; `mostAttributes`, when
    // given, receives the most attributes one element has; `nodes`, when
    // given, how many nodes the reader makes at most (attributes counted).
    static size_t MeasureNestingDepth(
        const char* text, size_t length, size_t* mostAttributes = nullptr, size_t* nodes = nullptr);
    // Every XML text of outside input is read here: refused with a message
    // naming `what` when it nests too deep or has an element of too many
    // attributes, otherwise parsed.
    bool ParseXml(TiXmlDocument& document, const char* text, size_t length, const char* what);
    // Program-wide switch, on unless turned off: whether shader code is
    // compiled and created on the device. Off, the code elements are read
    // (and their declarations generated) but make no shader; for tools that
    // look at everything else of a document.
    static void SetShaderBuildingEnabled(bool enabled);
    static bool IsShaderBuildingEnabled();
    // The time one document's shader builds may take together: an HLSL
    // source that keeps the compiler busy to its limit takes seconds, and a
    // document may hold many (the shipped ones build two, in well under a
    // second). Once its builds have taken this long, the document's further
    // shaders are left out (said once). Tests lower it.
    static constexpr double MaxShaderBuildSecondsPerDocument = 10;
    static void SetShaderBuildSecondsPerDocumentForTesting(double seconds);

    bool ReadDocument(TiXmlDocument& document);
    bool ReadEffect(TiXmlElement* element);
    void ReadCondition(TiXmlElement* element);
    void ReadConditionTexture(TiXmlElement* element);
    // Sets the effect's name, unless it is longer than an effect's may be.
    void SetEffectName(const std::string& name);
    void ReadTechnique(TiXmlElement* element);
    void ReadPass(TiXmlElement* element);
    void ReadStage(TiXmlElement* element, int stage);
    void ReadTextureStageState(TiXmlElement* element, int stage);
    void ReadSamplerState(TiXmlElement* element, int stage);
    void ReadTexture(TiXmlElement* element, int stage);
    void ReadRenderState(TiXmlElement* element);
    void ReadTransform(TiXmlElement* element);
    void ReadVertexShaderConstant(TiXmlElement* element);
    void ReadPixelShaderConstant(TiXmlElement* element);
    void ReadVertexShader(TiXmlElement* element);
    void ReadPixelShader(TiXmlElement* element);
    void ReadShaderMatch(TiXmlElement* element);
    void ReadDeclaration(TiXmlElement* element);
    void ReadStream(TiXmlElement* element);
    void ReadRegister(TiXmlElement* element);
    void ReadVertexShaderCode(TiXmlElement* element);
    void ReadPixelShaderCode(TiXmlElement* element);
    // Stops the technique being read, to be refused for its size, once what
    // it holds already leaves it no room among the document's techniques:
    // called before each pass and each element inside one.
    void StopIfTechniqueCannotFit() const;
    bool MayBuildShader(); // false past the document's bounds, said once
    // Charges what a build took to the document and to the manager.
    void ChargeShaderBuildTime(double seconds);
    // Keeps the message while there are fewer than MaxMessages; the one
    // after them says that the rest are left out.
    void AddMessage(const std::string& text);
    static std::string GetElementText(const TiXmlNode* element);

    std::string BuildVertexShaderSource(const std::string& code) const;
    std::string BuildPixelShaderSource(const std::string& code) const;

    // State and value names. A non-empty error text after the call is the
    // one sign of failure.
    static DWORD FindTextureStageState(const std::string& name, std::string& error);
    static DWORD FindSamplerState(const std::string& name, std::string& error);
    static DWORD FindRenderState(const std::string& name, std::string& error);
    static DWORD FindTransformType(const std::string& name, std::string& error);
    static DWORD ParseTextureStageStateValue(DWORD state, const std::string& value, std::string& error);
    static DWORD ParseSamplerStateValue(DWORD state, const std::string& value, std::string& error);
    static DWORD ParseRenderStateValue(DWORD state, const std::string& value, std::string& error);

    // What the reader has built so far (for tests).
    const Pass& GetWorkingPass() const { return m_Pass; }
    const std::vector<ShaderConstantDeclaration>& GetVertexShaderDeclarations() const { return m_VertexDeclarations; }
    const std::vector<ShaderConstantDeclaration>& GetPixelShaderDeclarations() const { return m_PixelDeclarations; }
    const std::vector<D3DVERTEXELEMENT9>& GetVertexElements() const { return m_VertexElements; }

private:
    struct ConstantKind;
    void ReadShaderConstant(TiXmlElement* element, const ConstantKind& kind);
    void DeclareStateVariable(const std::string& name, EffectVariablePtr& variable);
    EffectVariablePtr ApplySelector();

    std::vector<std::string> m_Messages;
    Effect* m_Effect = nullptr;
    Technique m_Technique;
    Pass m_Pass;
    int m_PassCount = 0;
    // Whether the pass being read joins the technique (it has no Disabled
    // element), so that what it holds counts already.
    bool m_PassJoins = false;
    // What the document's techniques taken so far hold.
    size_t m_TechniqueBytes = 0;
    bool m_ConditionCut = false;
    int m_NextVertexRegister = 0;
    int m_NextPixelRegister = 0;
    std::vector<ShaderConstantDeclaration> m_VertexDeclarations;
    std::vector<ShaderConstantDeclaration> m_PixelDeclarations;
    std::vector<std::pair<int, std::string>> m_Samplers;

    std::string m_ShaderName;
    std::string m_SelectorName;
    DWORD m_MatchValue = 0;
    int m_DefaultValue = -1;
    std::vector<D3DVERTEXELEMENT9> m_VertexElements;
    std::vector<std::string> m_Semantics;
    std::map<DWORD, int> m_UsageCounts;
    int m_Stream = 0;
    WORD m_Offset = 0;
    bool m_DeclarationRead = false;
    int m_ShadersBuilt = 0; // of the document, each a compile in a process of its own
    double m_ShaderBuildSeconds = 0; // what the document's builds have taken
    size_t m_ShaderSourceBytes = 0;
    bool m_ShaderBuildTimeSaid = false;
    std::map<std::string, NamedVertexShader> m_NamedVertexShaders;
    std::map<std::string, ComReference<IDirect3DPixelShader9>> m_NamedPixelShaders;
};

bool ParseVariableReference(const std::string& value, std::string& name);
bool EqualNoCase(const std::string& a, const std::string& b);
DWORD LookupName(const NameTable& table, const std::string& upperName, std::string& error);

ShaderConstantType ParseConstantType(const std::string& text, std::string& expected);
bool ParseVectorValue(const std::string& text, EffectVariable& variable);

BYTE ParseDeclarationType(const std::string& text, std::string& error);
BYTE ParseDeclarationUsage(const std::string& text, std::string& error);
int DeclarationTypeSize(int type);
int ParseInteger(const char* text);
std::string FormatCompilerMessages(const std::string& source, const std::string& messages);
