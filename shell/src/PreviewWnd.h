// The preview: the product's picture inside the screen-saver settings'
// preview area, until that area's window goes.
#pragma once

#include <windows.h>
#include <olectl.h>

class CPreviewWnd {
public:
    CPreviewWnd() = default;
    ~CPreviewWnd();
    CPreviewWnd(const CPreviewWnd&) = delete;
    CPreviewWnd& operator=(const CPreviewWnd&) = delete;

    // Creates the window inside `parent` and runs its message loop until the
    // window goes. False when the window cannot be made.
    bool Run(HWND parent);

    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void LoadPicture();
    void OnPaint();

    IPicture* m_pPicture = nullptr;
    OLE_XSIZE_HIMETRIC m_Width = 0;
    OLE_YSIZE_HIMETRIC m_Height = 0;
};
