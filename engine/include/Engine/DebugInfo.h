// The debug overlay: world and screen lines, triangles, wire shapes, texts,
// labels at world positions, graphs and timed messages, collected during a
// frame and drawn in one pass; immediate texts are drawn when added.
#pragma once

#include <Engine/CachedText.h>
#include <Engine/Font.h>
#include <Engine/SimpleMesh.h>
#include <Engine/Timer.h>

#include <d3dx9math.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDebugInfo {
public:
    struct Label {
        D3DXVECTOR3 position;
        std::string text;
        float r, g, b, a;
        float scale;
    };
    struct TimedMessage {
        float seconds;
        std::string text;
    };
    // Most recent values kept per graph series.
    static constexpr size_t MaxGraphValues = 1024;

    static CDebugInfo* GetInstance();
    // For tests: destroys the instance (the next GetInstance makes a new one).
    static void DestroyInstance();

    CDebugInfo();
    ~CDebugInfo();
    CDebugInfo(const CDebugInfo&) = delete;
    CDebugInfo& operator=(const CDebugInfo&) = delete;

    void AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float r, float g, float b, float a);
    void AddTriangle(
        const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, float r, float g, float b, float a);
    void AddScreenLine(float x1, float y1, float x2, float y2, float r, float g, float b, float a);
    void AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float r, float g, float b, float a);
    void AddPointMarker(const D3DXVECTOR3& point, float r, float g, float b, float a);
    void AddBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& orientation, float r, float g,
        float b, float a);
    void AddAlignedBox(const D3DXVECTOR3& centre, float sx, float sy, float sz, float r, float g, float b, float a);
    void AddBoxFromCorners(const D3DXVECTOR3 corners[8], float r, float g, float b, float a);
    void AddGrid(const D3DXVECTOR3& centre, float width, float height, int columns, int rows, float r, float g, float b,
        float a);
    void AddCircle(
        float radius, const D3DXVECTOR3& centre, const D3DXVECTOR3& normal, float r, float g, float b, float a);
    void AddSphere(float radius, const D3DXVECTOR3& centre, float r, float g, float b, float a);
    void AddCone(const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& direction, float length, float radius, float r,
        float g, float b, float a);
    void AddCylinder(const D3DXVECTOR3& baseCentre, const D3DXVECTOR3& axis, float length, bool topSpokes,
        bool baseSpokes, float r, float g, float b, float a, float startAngle, float radius);

    void AddText(
        unsigned x, unsigned y, const char* text, float r, float g, float b, float a, float scale, bool immediate);
    void AddAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text, float r, float g, float b,
        float a, bool immediate);
    void AddTextLine(const char* text);
    void AddLabel(const D3DXVECTOR3& position, const char* text, float r, float g, float b, float a, float scale);
    void AddGraphValue(const std::string& series, float value);
    void DrawGraph(int x, int y, int width, int height, const std::string& series, float scale, float r, float g,
        float b, float a, float fr, float fg, float fb, float fa);
    void Printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void AddTimedMessage(float seconds, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void SetTextPosition(int x, int y, int lineStep);

    int GetTextWidth(const char* text) const;
    int GetLineHeight() const
    {
        return font.GetLineHeight();
    }
    bool HasPrintfLines() const
    {
        return !printfLines.empty();
    }

    void Clear();
    void Draw();
    void DrawTimedMessages();
    void DrawLabels();

    // What was collected, for tests and tools.
    const SimpleMesh<SimpleWorldVertex, D3DPT_LINELIST>& GetWorldLines() const
    {
        return worldLines;
    }
    const SimpleMesh<SimpleScreenVertex, D3DPT_LINELIST>& GetScreenLines() const
    {
        return screenLines;
    }
    const SimpleMesh<SimpleWorldVertex, D3DPT_TRIANGLELIST>& GetWorldTriangles() const
    {
        return worldTriangles;
    }
    const CachedText& GetMainText() const
    {
        return mainText;
    }
    CachedText& GetImmediateText()
    {
        return immediateText;
    }
    const CachedText& GetLabelText() const
    {
        return labelText;
    }
    const std::vector<Label>& GetLabels() const
    {
        return labels;
    }
    const std::list<std::string>& GetPrintfLines() const
    {
        return printfLines;
    }
    const std::vector<TimedMessage>& GetTimedMessages() const
    {
        return timedMessages;
    }
    const std::vector<float>* GetGraph(const std::string& series) const;
    int GetCurrentY() const
    {
        return currentY;
    }
    int GetTopY() const
    {
        return topY;
    }
    int GetWidestLine() const
    {
        return widestLine;
    }
    Font& GetFont()
    {
        return font;
    }

private:
    void WorldLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, DWORD color);
    void WorldTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, DWORD color);
    void BoxEdges(const D3DXVECTOR3 c[8], DWORD color);

    CDeviceStateManager* stateManager;
    IDirect3DDevice9* device = nullptr;
    SimpleMesh<SimpleWorldVertex, D3DPT_LINELIST> worldLines;
    SimpleMesh<SimpleScreenVertex, D3DPT_LINELIST> screenLines;
    SimpleMesh<SimpleWorldVertex, D3DPT_TRIANGLELIST> worldTriangles;
    Font font;
    CachedText mainText;
    CachedText immediateText;
    CachedText labelText;
    std::vector<Label> labels;
    std::map<std::string, std::vector<float>> graphs;
    int cursorX = 0, topY = 0, widestLine = 0, lineStep = 0, currentY = 0;
    std::list<std::string> printfLines;
    std::vector<TimedMessage> timedMessages;
    std::unique_ptr<CLocalTimer> timer;
};

// The font part of the object-information page: one program-wide object,
// made by the first GetDebugFont, whose font is read from "NewFont.fnt" in
// the working folder (without the file the font stays empty and the text
// draws no glyphs). The scene graph's page keeps its entries, picking and
// camera beside it and draws its text with `text`.
struct DebugFontPage {
    DebugFontPage();
    DebugFontPage(const DebugFontPage&) = delete;
    DebugFontPage& operator=(const DebugFontPage&) = delete;

    // Reads "NewFont.fnt" again and gives the text that font; the loader's
    // result.
    bool ReloadFont();

    Font font;
    CachedText text;
    // The initial state of the page; what changes them belongs to the page.
    int selectedEntry = -1;
    POINT lastPointer { 0, 0 };
};

DebugFontPage* GetDebugFont();
// For tests: destroys the page (the next GetDebugFont makes a new one).
void DestroyDebugFont();
