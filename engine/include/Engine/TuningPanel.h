// Drawing of the tuning panel: the parameter tree as indented rows around
// the cursor, with values, steps and ranges, in colours the tree itself
// holds under "Tuning.". Keys, cursor and filter belong to TuningControl.
#pragma once

#include <Engine/TuningControl.h>

#include <functional>
#include <string>

class CachedText;

namespace TuningPanel {

struct CColour {
    float r = 0, g = 0, b = 0, a = 1;
};

struct CPanelStyle {
    CColour activeAdd, branches, leaves, values, details, background, filter, path;
    bool enableBackground = false;
    float backgroundDisplX = 0, backgroundDisplY = 0;
    int tabShift = 0;
    float fontScale = 1.0f;
    float posX = 0, posY = 0;
    int showedParametersDispl = 0;
};

// Fills a rectangle in screen pixels; Font::DrawRect unless a test swaps it.
using RectDrawer = std::function<void(int x1, int y1, int x2, int y2, const CColour& colour)>;

void ReadPanelStyle(TuningControl& control, CPanelStyle& style, const std::string& prefix = "Tuning");

// What one drawing needs besides the tree.
struct CPanelContext {
    CachedText* text;
    const CPanelStyle* style;
    RectDrawer drawRect;
    int cursor;
    bool showDetails;
};

void Draw(TuningControl& control, CachedText& text, const CPanelStyle& style, RectDrawer drawRect = nullptr);
void DrawHeader(TuningControl& control, const CPanelContext& context);
void DrawRow(const CPanelContext& context, TuningControl::CNode& node, int row, int depth, const std::string& name);
int DrawRowText(const CPanelContext& context, int row, int depth, const std::string& prefix, const std::string& name,
    const CColour& colour);
int DrawValueDetails(const CPanelContext& context, TuningControl::CLeaf& leaf, int x, int y, const CColour& colour);
CColour BlendColour(const CColour& colour, const CPanelStyle& style, bool active);
std::string ValueToText(const TuningControl::CValue& value);

} // namespace TuningPanel
