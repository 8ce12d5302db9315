#include "PreviewWnd.h"

namespace {
const char* const PreviewClassName = "AerolumePreviewWnd";
}

LRESULT CALLBACK CPreviewWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

bool CPreviewWnd::Run(HWND parent)
{
    if (!parent || !IsWindow(parent))
        return false;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = PreviewClassName;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassA(&wc);

    RECT rc = {};
    GetClientRect(parent, &rc);
    AdjustWindowRect(&rc, WS_CHILD | WS_VISIBLE, FALSE);
    m_hWnd = CreateWindowExA(0, PreviewClassName, "", WS_CHILD | WS_VISIBLE, rc.left, rc.top, rc.right - rc.left,
        rc.bottom - rc.top, parent, nullptr, wc.hInstance, this);
    if (!m_hWnd)
        return false;
    ShowWindow(m_hWnd, SW_SHOW);
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0)
            break;
        if (got == -1)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}
