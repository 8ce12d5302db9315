#include <Engine/TuningPanel.h>

#include <Engine/CachedText.h>
#include <Engine/Font.h>
#include <Engine/Log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace TuningPanel {

namespace {

CColour ReadColour(TuningControl& control, const std::string& path)
{
    CColour c;
    c.r = *control.RegisterValue(0.0f, path + ".r");
    c.g = *control.RegisterValue(0.0f, path + ".g");
    c.b = *control.RegisterValue(0.0f, path + ".b");
    c.a = 1.0f;
    return c;
}

float LineStep(const CPanelContext& context)
{
    const Font* font = context.text->GetFont();
    const float h = font ? float(font->GetLineHeight()) : 0.0f;
    return h * context.style->fontScale;
}

bool InWindow(const CPanelContext& context, int row)
{
    return std::abs(row - context.cursor) <= context.style->showedParametersDispl;
}

int RowY(const CPanelContext& context, int row)
{
    return int(float(row - context.cursor) * LineStep(context) + context.style->posY);
}

int RowX(const CPanelContext& context, int depth)
{
    return int(float(depth * context.style->tabShift) + context.style->posX);
}

// Queues one piece of text and returns its width.
int Piece(const CPanelContext& context, const std::string& s, int x, int y, const CColour& c)
{
    return context.text->AddText(s, float(x), float(y), c.r, c.g, c.b, c.a, context.style->fontScale);
}

void Background(const CPanelContext& context, int x, int y, int width)
{
    const CPanelStyle& s = *context.style;
    if (!s.enableBackground || !context.drawRect)
        return;
    context.drawRect(int(float(x) - s.backgroundDisplX), int(float(y) - s.backgroundDisplY),
        int(float(x + width) + s.backgroundDisplX), int(float(y) + LineStep(context) + s.backgroundDisplY),
        s.background);
}

std::string NumberText(const TuningControl::CDescription& desc, float value)
{
    char buffer[64];
    if (desc.m_eType == TuningControl::TypeInt)
        std::snprintf(buffer, sizeof(buffer), "%i", int(value));
    else if (desc.m_eType == TuningControl::TypeBool)
        return std::fabs(value) > 1e-10f ? "true" : "false";
    else
        std::snprintf(buffer, sizeof(buffer), "%.10f", double(value));
    return buffer;
}

} // namespace

void ReadPanelStyle(TuningControl& control, CPanelStyle& style, const std::string& prefix)
{
    style.activeAdd = ReadColour(control, prefix + ".Colors.ActiveAdd");
    style.branches = ReadColour(control, prefix + ".Colors.Branches");
    style.leaves = ReadColour(control, prefix + ".Colors.Leaves");
    style.values = ReadColour(control, prefix + ".Colors.Values");
    style.details = ReadColour(control, prefix + ".Colors.Details");
    style.background = ReadColour(control, prefix + ".Colors.BackgroundColor");
    style.filter = ReadColour(control, prefix + ".Colors.Filter");
    style.path = ReadColour(control, prefix + ".Colors.Path");
    style.enableBackground = *control.RegisterValue(0.0f, prefix + ".EnableBackground") != 0.0f;
    style.backgroundDisplX = *control.RegisterValue(0.0f, prefix + ".BackgroundDispl.x");
    style.backgroundDisplY = *control.RegisterValue(0.0f, prefix + ".BackgroundDispl.y");
    style.tabShift = int(*control.RegisterValue(0.0f, prefix + ".TabShift"));
    style.fontScale = *control.RegisterValue(1.0f, prefix + ".FontScale");
    style.posX = *control.RegisterValue(0.0f, prefix + ".Pos.x");
    style.posY = *control.RegisterValue(0.0f, prefix + ".Pos.y");
    style.showedParametersDispl = int(*control.RegisterValue(0.0f, prefix + ".ShowedParametersDispl"));
}

CColour BlendColour(const CColour& colour, const CPanelStyle& style, bool active)
{
    if (!active)
        return colour;
    CColour c;
    c.r = std::min(1.0f, colour.r + style.activeAdd.r);
    c.g = std::min(1.0f, colour.g + style.activeAdd.g);
    c.b = std::min(1.0f, colour.b + style.activeAdd.b);
    c.a = 1.0f;
    return c;
}

std::string ValueToText(const TuningControl::CValue& value)
{
    if (!value.m_sCandidate.empty())
        return value.m_sCandidate;
    const TuningControl::CDescription* desc = value.m_pDesc;
    if (!desc)
        return std::string();
    if (value.m_bShowName) {
        const int index = value.FindNamedValue();
        if (index < 0 || size_t(index) >= desc->m_Names.size())
            return "--Undefined--";
        return desc->m_Names[size_t(index)].m_sName;
    }
    if (desc->m_eType != TuningControl::TypeFloat && desc->m_eType != TuningControl::TypeInt
        && desc->m_eType != TuningControl::TypeBool) {
        LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        return std::string();
    }
    return NumberText(*desc, value.m_fValue);
}

int DrawRowText(const CPanelContext& context, int row, int depth, const std::string& prefix, const std::string& name,
    const CColour& colour)
{
    const int x = RowX(context, depth);
    const int y = RowY(context, row);
    int width = 0;
    if (!prefix.empty())
        width += Piece(context, prefix, x + width, y, colour);
    width += Piece(context, name, x + width, y, colour);
    return width;
}

int DrawValueDetails(const CPanelContext& context, TuningControl::CLeaf& leaf, int x, int y, const CColour& colour)
{
    const TuningControl::CDescription& desc = leaf.m_Desc;
    if (desc.m_eType == TuningControl::TypeBool)
        return 0;
    std::string s = "(";
    if (!context.showDetails) {
        s += "..";
    } else {
        s += NumberText(desc, std::pow(10.0f, float(desc.m_iStepExp)));
        if (desc.m_bHasMin || desc.m_bHasMax) {
            s += " [";
            s += desc.m_bHasMin ? NumberText(desc, desc.m_fMin) : "..";
            s += " - ";
            s += desc.m_bHasMax ? NumberText(desc, desc.m_fMax) : "..";
            s += "]";
        }
    }
    s += ")";
    return Piece(context, s, x, y, colour);
}

namespace {

void DrawLeaf(const CPanelContext& context, TuningControl::CLeaf& leaf, int row, int depth, const std::string& name)
{
    if (!leaf.IsEnabledAndVisible())
        return;
    const CPanelStyle& s = *context.style;
    const int x = RowX(context, depth);
    const int y = RowY(context, row);
    if (!leaf.m_Desc.m_bArray) {
        if (!InWindow(context, row))
            return;
        const bool active = leaf.m_bActive && leaf.m_iActiveValue == 0;
        int w = DrawRowText(context, row, depth, "", name, BlendColour(s.leaves, s, active));
        w += Piece(context, " = ", x + w, y, BlendColour(s.leaves, s, active));
        w += Piece(context, ValueToText(leaf.FirstValue()), x + w, y, BlendColour(s.values, s, active));
        w += Piece(context, " ", x + w, y, BlendColour(s.values, s, active));
        w += DrawValueDetails(context, leaf, x + w, y, BlendColour(s.details, s, active));
        Background(context, x, y, w);
        return;
    }
    const bool open = leaf.IsExpanded();
    if (InWindow(context, row)) {
        const bool active = leaf.m_bActive && leaf.m_iActiveValue == -1;
        int w = DrawRowText(context, row, depth, open ? "- " : "+ ", name, BlendColour(s.leaves, s, active));
        w += Piece(context, " ", x + w, y, BlendColour(s.leaves, s, active));
        w += DrawValueDetails(context, leaf, x + w, y, BlendColour(s.details, s, active));
        Background(context, x, y, w);
    }
    if (!open)
        return;
    int i = 0;
    for (TuningControl::CValue& value : leaf.m_Values) {
        const int valueRow = row + 1 + i;
        if (InWindow(context, valueRow)) {
            const bool active = leaf.m_bActive && leaf.m_iActiveValue == i;
            const int vx = RowX(context, depth + 1);
            const int vy = RowY(context, valueRow);
            char index[32];
            std::snprintf(index, sizeof(index), "%i", i);
            int w = Piece(context, "[", vx, vy, BlendColour(s.leaves, s, active));
            w += Piece(context, index, vx + w, vy, BlendColour(s.leaves, s, active));
            w += Piece(context, "] = ", vx + w, vy, BlendColour(s.leaves, s, active));
            w += Piece(context, ValueToText(value), vx + w, vy, BlendColour(s.values, s, active));
            Background(context, vx, vy, w);
        }
        ++i;
    }
}

void DrawBranch(
    const CPanelContext& context, TuningControl::CBranch& branch, int row, int depth, const std::string& name)
{
    if (!branch.IsEnabledAndVisible())
        return;
    const CPanelStyle& s = *context.style;
    const bool expanded = branch.IsExpanded();
    if (InWindow(context, row)) {
        const int w = DrawRowText(
            context, row, depth, expanded ? "- " : "+ ", name, BlendColour(s.branches, s, branch.m_bActive));
        Background(context, RowX(context, depth), RowY(context, row), w);
    }
    if (!expanded)
        return;
    int next = row + 1;
    for (auto& [childName, child] : branch.m_Branches) {
        DrawBranch(context, child, next, depth + 1, childName);
        next += child.GetRowCount();
    }
    for (auto& [childName, child] : branch.m_Leaves) {
        DrawLeaf(context, child, next, depth + 1, childName);
        next += child.GetRowCount();
    }
}

} // namespace

void DrawRow(const CPanelContext& context, TuningControl::CNode& node, int row, int depth, const std::string& name)
{
    if (node.IsLeaf())
        DrawLeaf(context, static_cast<TuningControl::CLeaf&>(node), row, depth, name);
    else
        DrawBranch(context, static_cast<TuningControl::CBranch&>(node), row, depth, name);
}

void DrawHeader(TuningControl& control, const CPanelContext& context)
{
    const CPanelStyle& s = *context.style;
    const int x = int(s.posX);
    const int y = int(s.posY + float(-s.showedParametersDispl - 2) * LineStep(context));
    int w = Piece(context, control.GetCurrentRow().m_sPath, x, y, s.path);
    const std::string& filter = control.GetVisibleFilter().m_sText;
    if (!filter.empty())
        w += Piece(context, " (" + filter + ")", x + w, y, s.filter);
    Background(context, x, y, w);
}

void Draw(TuningControl& control, CachedText& text, const CPanelStyle& style, RectDrawer drawRect)
{
    if (!drawRect)
        drawRect = [](int x1, int y1, int x2, int y2, const CColour& c) {
            Font::DrawRect(nullptr, x1, y1, x2, y2, c.r, c.g, c.b, c.a);
        };
    const CPanelContext context { &text, &style, drawRect, control.GetCursor(), control.GetShowDetails() };
    DrawHeader(control, context);
    DrawRow(context, control.GetRoot(), 0, 0, " --------");
}

} // namespace TuningPanel
