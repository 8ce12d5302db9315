/*
 * Queues debug lines, triangles, texts and labels during a frame and draws them together in Draw.
 * The world shapes break down into WorldLine and WorldTriangle, while graphs and screen lines use
 * pixel coordinates. Text waits in mainText for Draw or, when immediate, goes through
 * immediateText at once. Clear has to run between frames or the console lines pile up; timed
 * messages and graph values outlive it. A second object, also made on first use, holds the font
 * for a separate page.
 */
#include <Engine/DebugInfo.h>

#include <Engine/Log.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The static is built on the first call, and GetInstance and DestroyInstance both work on this one
// pointer, so the object can be destroyed and made anew.
std::unique_ptr<CDebugInfo>& Instance()
{
    static std::unique_ptr<CDebugInfo> instance;
    return instance;
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 c;
    D3DXVec3Cross(&c, &a, &b);
    return c;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &v);
    return n;
}

// The world point on screen through the cached view and projection; z is
// the clip-space z before the division (positive in front of the camera).
D3DXVECTOR3 ProjectPoint(CDeviceStateManager* manager, IDirect3DDevice9* device, const D3DXVECTOR3& p)
{
    // D3DX multiplies row vectors, so view comes before projection. After the division the visible
    // x and y run from -1 to 1, and y is flipped because screen y grows downwards: clip x 1, y 1
    // and w 2 on an 800 by 600 viewport give 600 and 150.
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, manager->GetTransform(D3DTS_VIEW), manager->GetTransform(D3DTS_PROJECTION));
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &p, &viewProjection);
    D3DVIEWPORT9 viewport {};
    if (device)
        device->GetViewport(&viewport);
    const float w = clip.w != 0.0f ? clip.w : 1e-20f;
    return D3DXVECTOR3((clip.x / w * 0.5f + 0.5f) * float(viewport.Width),
        (0.5f - clip.y / w * 0.5f) * float(viewport.Height), clip.z);
}

} // namespace

CDebugInfo* CDebugInfo::GetInstance()
{
    std::unique_ptr<CDebugInfo>& instance = Instance();
    if (!instance)
        instance = std::make_unique<CDebugInfo>();
    return instance.get();
}

// Pointers taken from GetInstance dangle after this; the next GetInstance call makes a new object.
void CDebugInfo::DestroyInstance()
{
    Instance().reset();
}

CDebugInfo::CDebugInfo()
    : stateManager(CDeviceStateManager::GetInstance())
{
    CTimer* global = GetGlobalTimer();
    timer = std::make_unique<CLocalTimer>(1.0f, global ? float(global->GetTime()) : 0.0f, global);
    if (!font.LoadFromFile("SmallFont.fnt") && !font.LoadFromFile("NewFont.fnt"))
        LogMessage(&g_Log, "CDebugInfo: FAILED to find any fonts\n");
    // The texts point to the font member, so this object must stay where it is in memory while
    // they use it.
    for (CachedText* text : { &mainText, &immediateText, &labelText }) {
        text->SetFont(&font);
        text->SetLinearFiltering(false);
    }
}

CDebugInfo::~CDebugInfo() = default;

// ---------------------------------------------------------------------------
// Geometry

void CDebugInfo::WorldLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, DWORD color)
{
    worldLines.AddIndex(worldLines.AddVertex({ from.x, from.y, from.z, color }));
    worldLines.AddIndex(worldLines.AddVertex({ to.x, to.y, to.z, color }));
}

void CDebugInfo::WorldTriangle(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, DWORD color)
{
    for (const D3DXVECTOR3* p : { &p0, &p1, &p2 })
        worldTriangles.AddIndex(worldTriangles.AddVertex({ p->x, p->y, p->z, color }));
}

void CDebugInfo::AddLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float r, float g, float b, float a)
{
    WorldLine(from, to, PackColor(r, g, b, a));
}

void CDebugInfo::AddTriangle(
    const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, float r, float g, float b, float a)
{
    WorldTriangle(p0, p1, p2, PackColor(r, g, b, a));
}

void CDebugInfo::AddScreenLine(float x1, float y1, float x2, float y2, float r, float g, float b, float a)
{
    const DWORD color = PackColor(r, g, b, a);
    screenLines.AddIndex(screenLines.AddVertex({ x1, y1, 0.0f, 1.0f, color }));
    screenLines.AddIndex(screenLines.AddVertex({ x2, y2, 0.0f, 1.0f, color }));
}

void CDebugInfo::AddArrow(const D3DXVECTOR3& from, const D3DXVECTOR3& to, float r, float g, float b, float a)
{
    const DWORD color = PackColor(r, g, b, a);
    const D3DXVECTOR3 d = Normalized(to - from);
    // u has to be at right angles to d. Crossing with the z axis gives nearly zero when d points
    // along it, so from 0.99 up the y axis is used instead.
    const D3DXVECTOR3 u = Normalized(d.z >= 0.99f ? Cross(d, D3DXVECTOR3(0, 1, 0)) : Cross(d, D3DXVECTOR3(0, 0, 1)));
    const D3DXVECTOR3 v = Normalized(Cross(d, u));
    // The head reaches one unit past the target: an arrow from (0, 0, 0) to (10, 0, 0) has its tip
    // at x 11. Head and shaft are each made of two crossed flat shapes, so one still shows when
    // the other is seen edge-on.
    const D3DXVECTOR3 tip = to + d;
    WorldTriangle(to - u / 2, to + u / 2, tip, color);
    WorldTriangle(to - v / 2, to + v / 2, tip, color);
    const float w = 0.099999994f;
    WorldTriangle(from - w * u, from + w * u, to + w * u, color);
    WorldTriangle(to + w * u, to - w * u, from - w * u, color);
    WorldTriangle(from - w * v, from + w * v, to + w * v, color);
    WorldTriangle(to + w * v, to - w * v, from - w * v, color);
}

// Draws an octahedron of 12 lines: the four corners form a ring, closed by the modulo, and each is
// tied to a point 3.75 above and one 3.75 below the centre.
void CDebugInfo::AddPointMarker(const D3DXVECTOR3& p, float r, float g, float b, float a)
{
    const DWORD color = PackColor(r, g, b, a);
    const D3DXVECTOR3 corners[4] = { { p.x - 2.5f, p.y - 2.5f, p.z }, { p.x + 2.5f, p.y - 2.5f, p.z },
        { p.x + 2.5f, p.y + 2.5f, p.z }, { p.x - 2.5f, p.y + 2.5f, p.z } };
    const D3DXVECTOR3 top(p.x, p.y, p.z + 3.75f), bottom(p.x, p.y, p.z - 3.75f);
    for (int i = 0; i < 4; ++i)
        WorldLine(corners[i], corners[(i + 1) % 4], color);
    for (int i = 0; i < 4; ++i) {
        WorldLine(corners[i], top, color);
        WorldLine(corners[i], bottom, color);
    }
}

// Corners 0 to 3 must go round one face and 4 to 7 round the opposite one, with corner i + 4
// across from corner i. Another order would draw diagonals in place of edges.
void CDebugInfo::BoxEdges(const D3DXVECTOR3 c[8], DWORD color)
{
    static const int edges[12][2] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 }, { 4, 5 }, { 5, 6 }, { 6, 7 }, { 7, 4 },
        { 4, 0 }, { 5, 1 }, { 6, 2 }, { 7, 3 } };
    for (const auto& e : edges)
        WorldLine(c[e[0]], c[e[1]], color);
}

void CDebugInfo::AddBox(const D3DXVECTOR3& centre, const D3DXVECTOR3& size, const D3DXMATRIX& orientation, float r,
    float g, float b, float a)
{
    static const float signs[8][3] = { { -1, -1, 1 }, { -1, 1, 1 }, { 1, 1, 1 }, { 1, -1, 1 }, { -1, -1, -1 },
        { -1, 1, -1 }, { 1, 1, -1 }, { 1, -1, -1 } };
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) {
        // size is the full extent, so (4, 2, 6) puts corner 0 at (-2, -1, 3) before turning. The
        // sign table follows the corner order BoxEdges needs.
        const D3DXVECTOR3 local(signs[i][0] * size.x / 2, signs[i][1] * size.y / 2, signs[i][2] * size.z / 2);
        D3DXVECTOR3 turned;
        // TransformNormal leaves out the matrix's translation, so the position comes from centre
        // alone.
        D3DXVec3TransformNormal(&turned, &local, &orientation);
        corners[i] = turned + centre;
    }
    BoxEdges(corners, PackColor(r, g, b, a));
}

void CDebugInfo::AddAlignedBox(
    const D3DXVECTOR3& centre, float sx, float sy, float sz, float r, float g, float b, float a)
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    AddBox(centre, D3DXVECTOR3(sx, sy, sz), identity, r, g, b, a);
}

void CDebugInfo::AddBoxFromCorners(const D3DXVECTOR3 corners[8], float r, float g, float b, float a)
{
    BoxEdges(corners, PackColor(r, g, b, a));
}

void CDebugInfo::AddGrid(
    const D3DXVECTOR3& c, float width, float height, int columns, int rows, float r, float g, float b, float a)
{
    // The counts are divisors below, so zero has to be turned away here.
    if (columns <= 0 || rows <= 0)
        return;
    const DWORD color = PackColor(r, g, b, a);
    // There is one more line than there are cells, so both borders are drawn: width 10 in 5
    // columns round x 0 gives lines at -5, -3, -1, 1, 3 and 5.
    for (int i = 0; i <= columns; ++i) {
        const float x = c.x - width / 2 + float(i) * width / float(columns);
        WorldLine(D3DXVECTOR3(x, c.y + height / 2, c.z), D3DXVECTOR3(x, c.y - height / 2, c.z), color);
    }
    for (int j = 0; j <= rows; ++j) {
        const float y = c.y - height / 2 + float(j) * height / float(rows);
        WorldLine(D3DXVECTOR3(c.x + width / 2, y, c.z), D3DXVECTOR3(c.x - width / 2, y, c.z), color);
    }
}

void CDebugInfo::AddCircle(
    float radius, const D3DXVECTOR3& centre, const D3DXVECTOR3& n, float r, float g, float b, float a)
{
    const DWORD color = PackColor(r, g, b, a);
    const D3DXVECTOR3 u = n.z > 0.9f ? Cross(n, D3DXVECTOR3(0, 1, 0)) : Cross(n, D3DXVECTOR3(0, 0, 1));
    const D3DXVECTOR3 v = Cross(n, u);
    const float step = 2.0f * D3DX_PI / 40.0f;
    D3DXVECTOR3 previous = centre + radius * u;
    // Forty chords of 9 degrees; i goes up to 40 so that the last one ends back at the start
    // point, centre + radius * u.
    for (int i = 1; i <= 40; ++i) {
        const float angle = float(i) * step;
        const D3DXVECTOR3 point = centre + radius * (u * std::cos(angle) + v * std::sin(angle));
        WorldLine(previous, point, color);
        previous = point;
    }
}

void CDebugInfo::AddSphere(float radius, const D3DXVECTOR3& centre, float r, float g, float b, float a)
{
    AddCircle(radius, centre, D3DXVECTOR3(1, 0, 0), r, g, b, a);
    AddCircle(radius, centre, D3DXVECTOR3(0, 1, 0), r, g, b, a);
    AddCircle(radius, centre, D3DXVECTOR3(0, 0, 1), r, g, b, a);
}

void CDebugInfo::AddCone(const D3DXVECTOR3& base, const D3DXVECTOR3& direction, float length, float radius, float r,
    float g, float b, float a)
{
    const DWORD color = PackColor(r, g, b, a);
    const D3DXVECTOR3 apex = base + direction * length;
    const D3DXVECTOR3 u = Normalized(Cross(direction, D3DXVECTOR3(0, 1, 0)));
    const D3DXVECTOR3 v = Normalized(Cross(direction, u));
    D3DXVECTOR3 previous;
    // Steps of 18 degrees. Round 0 has no earlier rim point, so it draws just the line to the
    // apex; round 20 is back at the first point and closes the ring.
    for (int i = 0; i <= 20; ++i) {
        const float angle = float(i) * 0.31415927f;
        const D3DXVECTOR3 rim = base + radius * (u * std::cos(angle) + v * std::sin(angle));
        WorldLine(apex, rim, color);
        if (i > 0)
            WorldLine(previous, rim, color);
        previous = rim;
    }
}

void CDebugInfo::AddCylinder(const D3DXVECTOR3& base, const D3DXVECTOR3& axis, float length, bool topSpokes,
    bool baseSpokes, float r, float g, float b, float a, float startAngle, float radius)
{
    const DWORD color = PackColor(r, g, b, a);
    const D3DXVECTOR3 u = axis.z > 0.9f ? Cross(axis, D3DXVECTOR3(0, 1, 0)) : Cross(axis, D3DXVECTOR3(0, 0, 1));
    const D3DXVECTOR3 v = Cross(axis, u);
    const D3DXVECTOR3 up = axis * length;
    // Eighty steps of 4.5 degrees make a full turn. Each step draws a base arc, a top arc and a
    // side line, 240 lines in all, and each spoke flag adds 80 more.
    const float step = 0.07853982f;
    for (int i = 0; i < 80; ++i) {
        const float a0 = startAngle + float(i) * step, a1 = a0 + step;
        const D3DXVECTOR3 p0 = base + radius * (u * std::cos(a0) + v * std::sin(a0));
        const D3DXVECTOR3 p1 = base + radius * (u * std::cos(a1) + v * std::sin(a1));
        WorldLine(p0, p1, color);
        if (baseSpokes)
            WorldLine(base, p0, color);
        WorldLine(p0 + up, p1 + up, color);
        if (topSpokes)
            WorldLine(base, p0 + up, color);
        WorldLine(p0, p0 + up, color);
    }
}

// ---------------------------------------------------------------------------
// Texts

void CDebugInfo::AddText(
    unsigned x, unsigned y, const char* text, float r, float g, float b, float a, float scale, bool immediate)
{
    const std::string s = text ? text : "";
    if (immediate) {
        // Clear drops the last immediate text and marks its quads as stale; without it Render
        // would draw the old vertices again. mainText is untouched, so queued texts still wait for
        // Draw.
        immediateText.Clear();
        immediateText.AddText(s, float(x), float(y), r, g, b, a, scale);
        immediateText.Render();
    } else {
        mainText.AddText(s, float(x), float(y), r, g, b, a, scale);
    }
}

void CDebugInfo::AddAlignedText(unsigned x, unsigned y, float alignX, float alignY, const char* text, float r, float g,
    float b, float a, bool immediate)
{
    if (immediate) {
        immediateText.Clear();
        immediateText.AddAlignedText(text, float(x), float(y), alignX, alignY, r, g, b, a, 1.0f);
        immediateText.Render();
    } else {
        mainText.AddAlignedText(text, float(x), float(y), alignX, alignY, r, g, b, a, 1.0f);
    }
}

void CDebugInfo::AddTextLine(const char* text)
{
    AddText(unsigned(cursorX), unsigned(currentY), text, 1, 1, 1, 1, 1.0f, false);
    // currentY moving away from topY is also what tells Draw to put a panel behind the lines, and
    // widestLine sets its width. With a top of 10 and a step of 12 the lines sit at 10, 22 and 34.
    currentY += lineStep;
    widestLine = std::max(widestLine, GetTextWidth(text));
}

void CDebugInfo::SetTextPosition(int x, int y, int step)
{
    cursorX = x;
    topY = y;
    currentY = y;
    lineStep = step;
}

int CDebugInfo::GetTextWidth(const char* text) const
{
    return PixelsToInt(mainText.GetTextWidth(text, 1.0f));
}

void CDebugInfo::AddLabel(
    const D3DXVECTOR3& position, const char* text, float r, float g, float b, float a, float scale)
{
    // The world position is stored and projected later in DrawLabels, so the label follows the
    // camera in force at draw time.
    labels.push_back({ position, text ? text : "", r, g, b, a, scale });
}

void CDebugInfo::Printf(const char* format, ...)
{
    static char buffer[2048];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 2047, format, args); // at most 2046 characters
    va_end(args);
    printfLines.push_back(buffer);
}

void CDebugInfo::AddTimedMessage(float seconds, const char* format, ...)
{
    static char buffer[2048];
    std::memset(buffer, 0, sizeof(buffer));
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 2047, format, args);
    va_end(args);
    // The countdown runs in DrawTimedMessages, once per Draw, and Clear does not touch this list.
    // Text beyond 2046 characters has been cut by then.
    timedMessages.push_back({ seconds, buffer });
}

// ---------------------------------------------------------------------------
// Graphs

void CDebugInfo::AddGraphValue(const std::string& series, float value)
{
    std::vector<float>& values = graphs[series];
    values.push_back(value);
    // Bounded: only the newest values can be shown anyway.
    if (values.size() > MaxGraphValues)
        values.erase(values.begin(), values.begin() + std::ptrdiff_t(values.size() - MaxGraphValues));
}

const std::vector<float>* CDebugInfo::GetGraph(const std::string& series) const
{
    // Unlike the [] operator, find does not create an unknown series. The pointer leads to the
    // live vector, so later AddGraphValue calls change what it shows.
    auto it = graphs.find(series);
    return it == graphs.end() ? nullptr : &it->second;
}

void CDebugInfo::DrawGraph(int x, int y, int width, int height, const std::string& series, float scale, float r,
    float g, float b, float a, float fr, float fg, float fb, float fa)
{
    AddText(unsigned(x + 1), unsigned(y + 1), series.c_str(), r, g, b, a, 1.0f, false);
    const std::vector<float>& values = graphs[series];
    const int n = int(values.size());
    // The zero line: y 10 and height 102 give 61. Screen y grows downwards, so subtracting puts
    // positive values above it for a positive scale. Values are not clamped, and large ones run
    // past the frame.
    const int middle = (height - 2) / 2 + y + 1;
    // Walks back from the newest value at the right edge, one pixel column per value, until the
    // inside of the frame is full. With x 0 and width 100 the newest is in column 98 and the
    // oldest that fits in column 1.
    for (int i = 0; i < n && i < width - 2; ++i) {
        const float column = float(x + width - 2 - i);
        AddScreenLine(column, float(middle), column, float(middle) - scale * values[size_t(n - 1 - i)], r, g, b, a);
    }
    AddScreenLine(float(x), float(y), float(x + width), float(y), fr, fg, fb, fa);
    AddScreenLine(float(x), float(y), float(x), float(y + height), fr, fg, fb, fa);
    AddScreenLine(float(x + width), float(y), float(x + width), float(y + height), fr, fg, fb, fa);
    AddScreenLine(float(x), float(y + height), float(x + width), float(y + height), fr, fg, fb, fa);
}

// ---------------------------------------------------------------------------
// Frame

void CDebugInfo::Clear()
{
    worldLines.Clear();
    screenLines.Clear();
    worldTriangles.Clear();
    mainText.Clear();
    labels.clear();
    // Puts the console back at its top line. widestLine stays, so the panel remains as wide as the
    // widest line so far.
    currentY = topY;
    printfLines.clear();
}

void CDebugInfo::DrawTimedMessages()
{
    const float delta = float(timer->GetFrameDelta());
    // i moves on only when the entry stays, as erase shifts the next one into its place. With 0.5
    // seconds left and frames of 0.2, a message shows for two more draws.
    for (size_t i = 0; i < timedMessages.size();) {
        timedMessages[i].seconds -= delta;
        if (timedMessages[i].seconds > 0.0f) {
            AddTextLine(timedMessages[i].text.c_str());
            ++i;
        } else {
            timedMessages.erase(timedMessages.begin() + std::ptrdiff_t(i));
        }
    }
}

void CDebugInfo::DrawLabels()
{
    labelText.Clear();
    const int step = font.GetLineHeight();
    for (const Label& label : labels) {
        const D3DXVECTOR3 p = ProjectPoint(stateManager, device, label.position);
        if (!(p.z > 0.0f))
            continue;
        size_t start = 0;
        // CachedText lays a string out on one line, so the label is split at newlines here. For
        // HP, a newline and 50, the first round takes HP and sets start to 3; the second finds no
        // newline, takes 50 and stops.
        for (int k = 0;; ++k) {
            const size_t end = label.text.find('\n', start);
            const std::string line
                = label.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            labelText.AddText(line, std::floor(p.x), std::floor(p.y) + float(k) * float(step), label.r, label.g,
                label.b, label.a, label.scale);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    labelText.Render();
}

void CDebugInfo::Draw()
{
    CDeviceStateManager* m = stateManager;
    m->PushStates();
    if (!device)
        device = m->GetDevice();
    if (device) {
        device->SetPixelShader(nullptr);
        m->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        m->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        m->SetRenderState(D3DRS_FOGENABLE, FALSE);
        m->SetRenderState(D3DRS_COLORVERTEX, TRUE);
        m->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
        m->SetRenderState(D3DRS_LIGHTING, FALSE);
        m->SetRenderState(D3DRS_LASTPIXEL, TRUE);
        m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(0, nullptr);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        // The queued shapes are already in world coordinates, so the world matrix has to be the
        // identity.
        m->SetTransform(D3DTS_WORLD, &identity);
        m->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        worldLines.Draw();
        screenLines.Draw();

        device->SetPixelShader(nullptr);
        // Blending was off for the lines, so their alpha had no effect; from here on the alpha of
        // the triangles counts. Depth testing stays on from above.
        m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        m->SetRenderState(D3DRS_FOGENABLE, FALSE);
        m->SetRenderState(D3DRS_COLORVERTEX, TRUE);
        m->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
        m->SetRenderState(D3DRS_LIGHTING, FALSE);
        m->SetRenderState(D3DRS_LASTPIXEL, TRUE);
        // Triangles are queued without regard to winding, so culling would hide some of them, such
        // as parts of an arrow.
        m->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        device->SetTexture(0, nullptr);
        device->SetTexture(1, nullptr);
        worldTriangles.Draw();
    }
    // Has to come before the panel, whose size depends on the currentY and widestLine that the
    // messages change. It runs without a device too, so messages still expire.
    DrawTimedMessages();
    if (device)
        DrawLabels();
    // Drawn before mainText, or it would cover the lines. With cursorX 10, topY 20, widestLine 200
    // and currentY 56 it spans (5, 15) to (215, 59).
    if (currentY != topY && device)
        // An opaque black panel behind the console lines.
        Font::DrawRect(device, cursorX - 5, topY - 5, cursorX + widestLine + 5, currentY + 3, 0, 0, 0, 1);
    mainText.Render();
    m->PopStates();
}

// ---------------------------------------------------------------------------
// The object-information page's font

namespace {

std::unique_ptr<DebugFontPage>& DebugFontInstance()
{
    static std::unique_ptr<DebugFontPage> page;
    return page;
}

} // namespace

DebugFontPage::DebugFontPage()
{
    // Without the file the page simply has no glyphs; nothing is logged.
    font.LoadFromFile("NewFont.fnt");
    text.SetFont(&font);
}

// The font is set again whether or not the load worked; the caller learns of a failure from the
// result.
bool DebugFontPage::ReloadFont()
{
    const bool loaded = font.LoadFromFile("NewFont.fnt");
    text.SetFont(&font);
    return loaded;
}

// Made on first use, and again if asked for after DestroyDebugFont, which leaves earlier pointers
// dangling.
DebugFontPage* GetDebugFont()
{
    std::unique_ptr<DebugFontPage>& page = DebugFontInstance();
    if (!page)
        page = std::make_unique<DebugFontPage>();
    return page.get();
}

void DestroyDebugFont()
{
    DebugFontInstance().reset();
}
