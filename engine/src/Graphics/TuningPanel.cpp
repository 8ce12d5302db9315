// Drawing of the tuning panel: the parameter tree as indented rows around
// the cursor, with values, steps and ranges, in colours the tree itself
// holds under "Tuning.". Keys, cursor and filter are in TuningControl.cpp.
#include <Engine/TuningControl.h>

#include <Engine/CachedText.h>
#include <Engine/Font.h>
#include <Engine/Log.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using CColour = TuningControl::CColour;
using CPanelStyle = TuningControl::CPanelStyle;

// Reads the three channels as separate registered values, dereferencing each result without a
// test, so RegisterValue must hand back a valid pointer. Alpha is not read from the tree: it is
// fixed at 1.
CColour ReadColour(TuningControl& control, const std::string& path)
{
    CColour c;
    c.r = *control.RegisterValue(0.0f, path + ".r");
    c.g = *control.RegisterValue(0.0f, path + ".g");
    c.b = *control.RegisterValue(0.0f, path + ".b");
    c.a = 1.0f;
    return c;
}

// Height of one row after scaling. Without a font it is 0, so rows collapse onto posY instead of
// the code reading through a null pointer.
float LineStep(CachedText& text, const CPanelStyle& style)
{
    const Font* font = text.GetFont();
    const float h = font ? float(font->GetLineHeight()) : 0.0f;
    return h * style.fontScale;
}

// Both ends count: with a displacement of 5 and the cursor on row 12, rows 7 to 17 pass, eleven in
// all. A negative displacement lets no row through.
bool InWindow(const CPanelStyle& style, int row, int cursor)
{
    return std::abs(row - cursor) <= style.showedParametersDispl;
}

// The cursor's row stays at posY and the tree scrolls around it. With a step of 16, posY 300 and
// the cursor on row 10, row 8 lands at 268.
int RowY(CachedText& text, const CPanelStyle& style, int row, int cursor)
{
    return PixelsToInt(float(row - cursor) * LineStep(text, style) + style.posY);
}

// Each level of depth moves a row right by tabShift: depth 2 with a shift of 20 and posX 50 gives
// 90.
int RowX(const CPanelStyle& style, int depth)
{
    return PixelsToInt(float(depth) * float(style.tabShift) + style.posX);
}

// Queues one piece of text and returns its width.
int Piece(CachedText& text, const CPanelStyle& style, const std::string& s, int x, int y, const CColour& c)
{
    return text.AddText(s, float(x), float(y), c.r, c.g, c.b, c.a, style.fontScale);
}

// Grows the text's box by the displacements on all four sides: x 100, width 80 and a displacement
// of 4 give 96 to 184. It needs the summed width of a row, so callers invoke it after queuing all
// the pieces.
void Background(CachedText& text, const CPanelStyle& s, int x, int y, int width)
{
    if (!s.enableBackground)
        return;
    const int x1 = PixelsToInt(float(x) - s.backgroundDisplX), y1 = PixelsToInt(float(y) - s.backgroundDisplY);
    const int x2 = PixelsToInt(float(x) + float(width) + s.backgroundDisplX);
    const int y2 = PixelsToInt(float(y) + LineStep(text, s) + s.backgroundDisplY);
    // A drawing function set in the style takes precedence; Font::DrawRect serves only when none
    // is set.
    if (s.drawRect)
        s.drawRect(x1, y1, x2, y2, s.background);
    else
        Font::DrawRect(nullptr, x1, y1, x2, y2, s.background.r, s.background.g, s.background.b, s.background.a);
}

// The type picks the form: 2.9 becomes "2" for an int, "true" for a bool, and ten decimals for
// anything else.
std::string NumberText(const TuningControl::CDescription& desc, float value)
{
    // The longest float needs a sign, 39 digits, a point and ten decimals, 51 characters, so 64
    // leaves room for the terminator.
    char buffer[64];
    if (desc.m_eType == TuningControl::TypeInt)
        // Any float's whole part, which an int may not hold (+0.0 turns -0 into 0).
        std::snprintf(buffer, sizeof(buffer), "%.0f", std::trunc(double(value)) + 0.0);
    else if (desc.m_eType == TuningControl::TypeBool)
        return std::fabs(value) > 1e-10f ? "true" : "false";
    else
        std::snprintf(buffer, sizeof(buffer), "%.10f", double(value));
    return buffer;
}

} // namespace

// Refreshes the style from the values under the prefix. drawRect is not assigned here, so whatever
// the caller put there stays.
void TuningControl::ReadPanelStyle(CPanelStyle& style, const std::string& prefix)
{
    style.activeAdd = ReadColour(*this, prefix + ".Colors.ActiveAdd");
    style.branches = ReadColour(*this, prefix + ".Colors.Branches");
    style.leaves = ReadColour(*this, prefix + ".Colors.Leaves");
    style.values = ReadColour(*this, prefix + ".Colors.Values");
    style.details = ReadColour(*this, prefix + ".Colors.Details");
    style.background = ReadColour(*this, prefix + ".Colors.BackgroundColor");
    style.filter = ReadColour(*this, prefix + ".Colors.Filter");
    style.path = ReadColour(*this, prefix + ".Colors.Path");
    // The switch is held as a number, and any value other than 0 turns the background on.
    style.enableBackground = *RegisterValue(0.0f, prefix + ".EnableBackground") != 0.0f;
    style.backgroundDisplX = *RegisterValue(0.0f, prefix + ".BackgroundDispl.x");
    style.backgroundDisplY = *RegisterValue(0.0f, prefix + ".BackgroundDispl.y");
    style.tabShift = PixelsToInt(*RegisterValue(0.0f, prefix + ".TabShift"));
    // The only value registered with 1 rather than 0: a scale of 0 would make LineStep 0 and pile
    // all rows on one line.
    style.fontScale = *RegisterValue(1.0f, prefix + ".FontScale");
    style.posX = *RegisterValue(0.0f, prefix + ".Pos.x");
    style.posY = *RegisterValue(0.0f, prefix + ".Pos.y");
    style.showedParametersDispl = PixelsToInt(*RegisterValue(0.0f, prefix + ".ShowedParametersDispl"));
}

TuningControl::CColour TuningControl::BlendColour(const CColour& colour, const CPanelStyle& style, bool active)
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

// The sources are tried in order: a non-empty candidate text hides the stored value, then a
// missing description gives an empty text, then a name is shown if asked for, and last the number.
std::string TuningControl::CValue::ToText() const
{
    if (!m_sCandidate.empty())
        return m_sCandidate;
    if (!m_pDesc)
        return std::string();
    if (m_bShowName) {
        // The index is tested at both ends, so a value that matches no name shows a marker instead
        // of reading outside m_Names.
        const int index = FindNamedValue();
        if (index < 0 || size_t(index) >= m_pDesc->m_Names.size())
            return "--Undefined--";
        return m_pDesc->m_Names[size_t(index)].m_sName;
    }
    // NumberText would print an unknown type as a float, so such types are stopped here with a log
    // entry.
    if (m_pDesc->m_eType != TypeFloat && m_pDesc->m_eType != TypeInt && m_pDesc->m_eType != TypeBool) {
        LogMessage(&g_Log, "Error in %s, line %u\n", __FILE__, unsigned(__LINE__));
        return std::string();
    }
    return NumberText(*m_pDesc, m_fValue);
}

// Returns the summed width so that the caller can place its next piece right after the name. Plain
// leaves pass an empty prefix; branches and arrays pass their open or closed sign.
int TuningControl::DrawRowText(CachedText& text, const CPanelStyle& style, int row, int depth,
    const std::string& prefix, const std::string& name, const CColour& colour, int cursor)
{
    const int x = RowX(style, depth);
    const int y = RowY(text, style, row, cursor);
    int width = 0;
    if (!prefix.empty())
        width += Piece(text, style, prefix, x + width, y, colour);
    width += Piece(text, style, name, x + width, y, colour);
    return width;
}

// Shows the step as a power of ten and the range, with ".." for an open end. An int with step
// exponent 1 and only a minimum of 0 reads "(10 [0 - ..])". A bool has neither, and its width of 0
// leaves the row's sum unchanged.
int TuningControl::DrawValueDetails(CachedText& text, const CPanelStyle& style, const CLeaf& leaf, int x, int y,
    const CColour& colour, bool showDetails)
{
    const CDescription& desc = leaf.m_Desc;
    if (desc.m_eType == TypeBool)
        return 0;
    std::string s = "(";
    if (!showDetails) {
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
    return Piece(text, style, s, x, y, colour);
}

// A plain leaf takes one row; an array takes a header and, when open, one row per value.
// m_iActiveValue tells which is lit: 0 for a plain leaf, -1 for an array's header, otherwise the
// element's index.
void TuningControl::CLeaf::DrawRow(CachedText& text, const CPanelStyle& s, int row, int depth,
    const std::string& name, int cursor, bool showDetails)
{
    if (!IsEnabledAndVisible())
        return;
    const int x = RowX(s, depth);
    const int y = RowY(text, s, row, cursor);
    if (!m_Desc.m_bArray) {
        if (!InWindow(s, row, cursor))
            return;
        const bool active = m_bActive && m_iActiveValue == 0;
        int w = DrawRowText(text, s, row, depth, "", name, BlendColour(s.leaves, s, active), cursor);
        w += Piece(text, s, " = ", x + w, y, BlendColour(s.leaves, s, active));
        w += Piece(text, s, FirstValue().ToText(), x + w, y, BlendColour(s.values, s, active));
        w += Piece(text, s, " ", x + w, y, BlendColour(s.values, s, active));
        w += DrawValueDetails(text, s, *this, x + w, y, BlendColour(s.details, s, active), showDetails);
        Background(text, s, x, y, w);
        return;
    }
    const bool open = IsExpanded();
    // The header is tested on its own, so an open array whose header has scrolled out still shows
    // the values that are in the window.
    if (InWindow(s, row, cursor)) {
        const bool active = m_bActive && m_iActiveValue == -1;
        int w = DrawRowText(text, s, row, depth, open ? "- " : "+ ", name, BlendColour(s.leaves, s, active), cursor);
        w += Piece(text, s, " ", x + w, y, BlendColour(s.leaves, s, active));
        w += DrawValueDetails(text, s, *this, x + w, y, BlendColour(s.details, s, active), showDetails);
        Background(text, s, x, y, w);
    }
    if (!open)
        return;
    int i = 0;
    for (const CValue& value : m_Values) {
        // Values follow the header directly: with the header on row 7, element 2 is on row 10.
        const int valueRow = row + 1 + i;
        if (InWindow(s, valueRow, cursor)) {
            const bool active = m_bActive && m_iActiveValue == i;
            const int vx = RowX(s, depth + 1);
            const int vy = RowY(text, s, valueRow, cursor);
            char index[32];
            std::snprintf(index, sizeof(index), "%i", i);
            int w = Piece(text, s, "[", vx, vy, BlendColour(s.leaves, s, active));
            w += Piece(text, s, index, vx + w, vy, BlendColour(s.leaves, s, active));
            w += Piece(text, s, "] = ", vx + w, vy, BlendColour(s.leaves, s, active));
            w += Piece(text, s, value.ToText(), vx + w, vy, BlendColour(s.values, s, active));
            Background(text, s, vx, vy, w);
        }
        // Counts values outside the window too, otherwise the indices and rows of later ones would
        // shift.
        ++i;
    }
}

// Walks the tree depth first, child branches before leaves, numbering rows as it goes. The cursor
// is compared with these numbers, so code that maps a cursor to a node must count in the same
// order.
void TuningControl::CBranch::DrawRow(CachedText& text, const CPanelStyle& s, int row, int depth,
    const std::string& name, int cursor, bool showDetails)
{
    if (!IsEnabledAndVisible())
        return;
    const bool expanded = IsExpanded();
    if (InWindow(s, row, cursor)) {
        const int w = DrawRowText(
            text, s, row, depth, expanded ? "- " : "+ ", name, BlendColour(s.branches, s, m_bActive), cursor);
        Background(text, s, RowX(s, depth), RowY(text, s, row, cursor), w);
    }
    if (!expanded)
        return;
    int next = row + 1;
    for (auto& [childName, child] : m_Branches) {
        child.DrawRow(text, s, next, depth + 1, childName, cursor, showDetails);
        // Advances by all rows of the child, drawn or not: a child on row 4 that takes 3 rows puts
        // the next one on row 7. GetRowCount must therefore agree with what DrawRow lays out.
        next += child.GetRowCount();
    }
    for (auto& [childName, child] : m_Leaves) {
        child.DrawRow(text, s, next, depth + 1, childName, cursor, showDetails);
        next += child.GetRowCount();
    }
}

void TuningControl::DrawHeader(CachedText& text, const CPanelStyle& s)
{
    const int x = PixelsToInt(s.posX);
    // Two steps above the topmost row. With 5 rows each side, a step of 16 and posY 300, that row
    // is at 220 and the header at 188, leaving one line free between them.
    const int y = PixelsToInt(s.posY + (-float(s.showedParametersDispl) - 2.0f) * LineStep(text, s));
    int w = Piece(text, s, GetCurrentRow().m_sPath, x, y, s.path);
    const std::string& filter = GetVisibleFilter().m_sText;
    if (!filter.empty())
        w += Piece(text, s, " (" + filter + ")", x + w, y, s.filter);
    Background(text, s, x, y, w);
}

void TuningControl::Draw(CachedText& text, const CPanelStyle& style)
{
    // The window comes from the tree's own values: however many rows they
    // ask for, no more than fill a tall screen are laid out.
    CPanelStyle s = style;
    // Limits the copy, so the caller's style is untouched. It must precede DrawHeader, which
    // places itself by the same window size.
    s.showedParametersDispl = std::min(s.showedParametersDispl, MaxPanelRowsEachSide);
    DrawHeader(text, s);
    // The root is row 0 at depth 0, so a cursor of 0 stands on the root.
    GetRoot().DrawRow(text, s, 0, 0, " --------", GetCursor(), GetShowDetails());
}
