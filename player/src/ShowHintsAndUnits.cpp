// The control hints of the help and banner modes, and the scripted units.
#include "AerolumeAircraftApp.h"

#include "resource.h"

#include <Engine/D3DHelpers.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Unit.h>
#include <Engine/UnitController.h>
#include <Engine/UnitManager.h>

#include <d3dx9tex.h>

namespace {

// The hints are laid out on an 800 x 600 screen.
constexpr float HintScreenWidth = 800.0f;
constexpr float HintScreenHeight = 600.0f;

// Left, top and bottom are positions on the layout screen, but width is an extent that is added to
// the scaled left edge. For the Enter hint at 1920 x 1080 and 16:9, left is 584 * 2.4 = 1401 and
// the width 35 * 2.4 / 1.333 = 63, so right is 1464; top and bottom are 828 and 909. The result of
// 63 x 81 keeps the 35:45 shape.
RECT HintRect(float left, float top, float width, float bottom, UINT screenWidth, UINT screenHeight, float aspectRatio)
{
    const float sx = float(screenWidth) / HintScreenWidth;
    const float sy = float(screenHeight) / HintScreenHeight;
    // Narrower on wide screens, so the pictures keep their shape.
    const float c = aspectRatio * 0.75f;
    RECT rect;
    rect.left = LONG(left * sx);
    rect.top = LONG(top * sy);
    rect.right = LONG(width * sx / c + float(rect.left));
    rect.bottom = LONG(bottom * sy);
    return rect;
}

RECT MovedDown(RECT rect, LONG by)
{
    rect.top += by;
    rect.bottom += by;
    return rect;
}

// The shift picks the byte of an ARGB colour: 24 alpha, 16 red, 8 green, 0 blue. The byte 0x8C,
// 140, becomes about 0.549.
float Channel(DWORD colour, int shift)
{
    return float((colour >> shift) & 0xFF) / 255.0f;
}

} // namespace

RECT EnterHintRect(UINT width, UINT height, float aspectRatio)
{
    return HintRect(584.0f, 460.0f, 35.0f, 505.0f, width, height, aspectRatio);
}

RECT MouseHintRect(UINT width, UINT height, float aspectRatio)
{
    return HintRect(592.0f, 533.0f, 26.0f, 578.0f, width, height, aspectRatio);
}

// The two rectangles come in already scaled to the screen, while offset is still in lines of the
// 600-line layout and is scaled here: 10 on a screen 1200 high moves pictures and texts down by 20
// pixels.
ControlHintsLayout LayOutControlHints(
    RECT enter, RECT mouse, UINT width, UINT height, int offset, const float fontScaleSteps[4])
{
    const float sx = float(width) / HintScreenWidth;
    const float sy = float(height) / HintScreenHeight;
    ControlHintsLayout layout;
    layout.fontScale = TextScaleFactorForWidth(width, fontScaleSteps);
    const LONG shift = LONG(float(offset) * sy);
    layout.enter = MovedDown(enter, shift);
    layout.mouse = MovedDown(mouse, shift);
    // Below 800 pixels of width the pictures stand alone; DrawControlHints then stops before the
    // texts.
    layout.texts = width >= 800;
    layout.textX = 625.0f * sx;
    // The first line is raised by five pixels times the font scale. At height 1200, offset 0 and
    // font scale 1 it lies at 491 * 2 - 5 = 977.
    layout.textY[0] = float(491 + offset) * sy - 5.0f * layout.fontScale;
    layout.textY[1] = float(501 + offset) * sy;
    layout.textY[2] = float(561 + offset) * sy;
    return layout;
}

void CAerolumeAircraftApp::InitControlHintSprites()
{
    const UINT width = m_PresentParams.BackBufferWidth;
    const UINT height = m_PresentParams.BackBufferHeight;
    struct Picture {
        const char* file;
        int resource;
        const char* error;
    };
    // Entry i fills m_pHintTextures[i], and DrawControlHints picks from that array by the Hint
    // constants, so the order here must match their values.
    static const Picture pictures[4] = {
        { "enter.jpg", IDR_SPRITE_ENTER, "ERROR: Can't create texture IDR_SPRITE_ENTER\n" },
        { "enter.tga", IDR_SPRITE_ENTER_TGA, "ERROR: Can't create texture IDR_SPRITE_ENTER\n" },
        { "mouse.jpg", IDR_SPRITE_MOUSE, "ERROR: Can't create texture IDR_SPRITE_MOUSE\n" },
        { "mouse.tga", IDR_SPRITE_MOUSE_TGA, "ERROR: Can't create texture IDR_SPRITE_MOUSE_TGA\n" },
    };
    for (int i = 0; i < 4; ++i) {
        // Which pass sets this rectangle makes no difference: it depends on the screen alone, and
        // nothing in the loop reads it.
        if (i == HintMouseHelp)
            m_HintRects[0] = EnterHintRect(width, height, m_fAspectRatio);
        // A picture in the working folder takes the place of the program's,
        // made no larger than a hint is drawn.
        IDirect3DTexture9* texture = nullptr;
        D3DXIMAGE_INFO picture {};
        if (SUCCEEDED(D3DXGetImageInfoFromFileA(pictures[i].file, &picture))) {
            UINT w = 0, h = 0;
            LoosePictureSize(picture.Width, picture.Height, kMaxHintPictureSide, pictures[i].file, &w, &h);
            if (FAILED(D3DXCreateTextureFromFileExA(m_pd3dDevice, pictures[i].file, w, h, D3DX_DEFAULT, 0,
                    D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture)))
                texture = nullptr;
        }
        // The built-in resource steps in both when there is no loose file and when the file is
        // there but cannot be turned into a texture.
        if (!texture
            && FAILED(D3DXCreateTextureFromResourceA(
                m_pd3dDevice, GetModuleHandleA(nullptr), MAKEINTRESOURCEA(pictures[i].resource), &texture)))
            texture = nullptr;
        if (texture)
            CDeviceStateManager::GetInstance()->AddLoadedTextureMemory(GetTextureMemorySize(texture));
        else
            LogMessage(&g_Log, "%s", pictures[i].error);
        // The old texture is released before its pointer is overwritten, so the sprites can be set
        // up again. After a failed load the slot holds null, and DrawControlHints leaves that
        // picture out.
        if (m_pHintTextures[i])
            m_pHintTextures[i]->Release();
        m_pHintTextures[i] = texture;
    }
    m_HintRects[1] = MouseHintRect(width, height, m_fAspectRatio);
}

// The alpha runs from 0 to 255; just its low byte is used, so 256 would come out as 0.
void CAerolumeAircraftApp::DrawControlHints(int alpha, bool banner, int offset)
{
    const UINT width = m_PresentParams.BackBufferWidth;
    const UINT height = m_PresentParams.BackBufferHeight;
    const ControlHintsLayout layout
        = LayOutControlHints(m_HintRects[0], m_HintRects[1], width, height, offset, m_fTextScaleSteps);

    D3DVIEWPORT9 saved {};
    m_pd3dDevice->GetViewport(&saved);
    // The rectangles are in back buffer pixels, so the pictures need the full viewport. The
    // caller's viewport is put back once they are drawn.
    m_pd3dDevice->SetViewport(&m_FullViewport);
    IDirect3DTexture9* enter = m_pHintTextures[banner ? HintEnterBanner : HintEnterHelp];
    IDirect3DTexture9* mouse = m_pHintTextures[banner ? HintMouseBanner : HintMouseHelp];
    const DWORD pictureAlpha = DWORD(alpha) & 0xFF;
    if (enter)
        DrawTexturedQuadAlpha(m_pd3dDevice, layout.enter, enter, pictureAlpha, banner, 0xFFFFFFFF);
    if (mouse)
        DrawTexturedQuadAlpha(m_pd3dDevice, layout.mouse, mouse, pictureAlpha, banner, 0xFFFFFFFF);
    m_pd3dDevice->SetViewport(&saved);

    DWORD colour;
    if (banner) {
        // The logo colours are on a scale of 0 to 255, not 0 to 1, and lose their fraction: 140.9
        // becomes 140.
        const DWORD r = DWORD(int(*m_TuningControl.GetValuePointer("LogoColorR"))) & 0xFF;
        const DWORD g = DWORD(int(*m_TuningControl.GetValuePointer("LogoColorG"))) & 0xFF;
        const DWORD b = DWORD(int(*m_TuningControl.GetValuePointer("LogoColorB"))) & 0xFF;
        colour = D3DCOLOR_ARGB(pictureAlpha, r, g, b);
    } else
        colour = D3DCOLOR_ARGB(pictureAlpha, 0x8C, 0x8C, 0x8C);

    if (!layout.texts)
        return;
    const float shiftX = *m_TuningControl.GetValuePointer("NamesTextShadowShiftX") * m_fScaleX;
    const float shiftY = *m_TuningControl.GetValuePointer("NamesTextShadowShiftY") * m_fScaleY;
    static const char* const keys[3] = { "- cockpit view", "  on/off", "- look around" };
    const float a = Channel(colour, 24);
    for (int line = 0; line < 3; ++line) {
        const std::string text = GetLocalizedText(keys[line]);
        const float x = layout.textX;
        const float y = layout.textY[line];
        // Each line goes in twice, first in black as the shadow and then in colour. The shadow
        // sits at the layout position and the coloured copy is the one moved, left and up for
        // positive shifts. Both share the same alpha, so they fade together.
        m_Text.AddAlignedText(text.c_str(), x, y, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, a, m_fTextScale);
        m_Text.AddAlignedText(text.c_str(), x - shiftX, y - shiftY, 0.0f, 1.0f, Channel(colour, 16), Channel(colour, 8),
            Channel(colour, 0), a, m_fTextScale);
    }
}

// The quality level is stored before Init, so it is already in place when the scripts are loaded.
// The settings are applied last, since they need the controller's units.
void CAerolumeAircraftApp::InitUnits()
{
    m_pUnitController = std::make_unique<UnitController>();
    // The scripts read the quality as a tuning value; written without a
    // change notification.
    *m_TuningControl.GetValuePointer("Units.SettingsLevel") = float(m_nGraphicsQuality);
    m_pUnitController->Init(m_pAirplanesScene, &m_TuningControl, "Units.lua", "UnitSurface.bin");
    ApplyUnitsSettings("");
}

void CAerolumeAircraftApp::ApplyUnitsSettings(const std::string& path)
{
    // Set before the controller is checked, so the switch follows its tuning value even while
    // there are no units.
    m_bUnitsEnabled = *m_TuningControl.GetValuePointer("Units.Enable") > 0.0f ? 1 : 0;
    if (!m_pUnitController)
        return;
    // -1: every unit reports, 0: none, n: the n-th unit alone.
    const int selected = int(*m_TuningControl.GetValuePointer("Units.OutputDebugInfo"));
    if (UnitManager* manager = m_pUnitController->GetUnitManager()) {
        const std::vector<CUnit*>& units = manager->GetUnits();
        // Every unit is set first, which silences one selected earlier; then the single choice is
        // turned on.
        for (CUnit* unit : units)
            if (unit)
                unit->SetOutputDebugInfo(selected == -1);
        // The selection counts from 1, so 1 means units[0]. A number past the end, or an empty
        // slot, selects nothing.
        if (selected >= 1 && size_t(selected) <= units.size() && units[size_t(selected) - 1])
            units[size_t(selected) - 1]->SetOutputDebugInfo(true);
    }
    m_pUnitController->NotifyValueChanged(path);
}
