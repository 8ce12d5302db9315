/*
 * Shows the JPEG resource IDR_PREVIEW stretched over a black child window of a given parent. Run
 * creates the window, loads the picture and then pumps messages; WindowProc finds its object in
 * the window's user data and, on WM_DESTROY, posts the quit message that ends Run. The window
 * exists before the picture does, so OnPaint leaves just the background while m_pPicture is null.
 */
#include "PreviewWnd.h"

#include "resource.h"

#include <cstring>

namespace {
const char* const PreviewClassName = "AerolumePreviewWnd";
// Hands the object to WindowProc during CreateWindowExA, which gets no parameter of its own for
// it; null at other times.
CPreviewWnd* g_pCreating = nullptr;
} // namespace

CPreviewWnd::~CPreviewWnd()
{
    if (m_pPicture)
        m_pPicture->Release();
}

LRESULT CALLBACK CPreviewWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE && g_pCreating) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(g_pCreating));
        g_pCreating->m_hWnd = hwnd;
    }
    // A message that arrives before WM_NCCREATE has bound the object finds null here and gets the
    // default handling.
    auto* self = reinterpret_cast<CPreviewWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_PAINT:
        if (self) {
            self->OnPaint();
            return 0;
        }
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void CPreviewWnd::OnPaint()
{
    // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_hWnd, &ps);
    RECT rc = {};
    GetClientRect(m_hWnd, &rc);
    // The picture's source rectangle runs upwards from its bottom edge, so
    // the negative height draws it upright, stretched over the window.
    if (m_pPicture)
        m_pPicture->Render(dc, 0, 0, rc.right - rc.left, rc.bottom - rc.top, 0, m_Height, m_Width, -m_Height, &rc);
    EndPaint(m_hWnd, &ps);
}

void CPreviewWnd::LoadPicture()
{
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(IDR_PREVIEW), "JPEGFILE");
    if (!resource)
        return;
    HGLOBAL loaded = LoadResource(module, resource);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, resource);
    if (!bytes || size == 0)
        return;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return;
    if (void* target = GlobalLock(block)) {
        std::memcpy(target, bytes, size);
        GlobalUnlock(block);
    }
    IStream* stream = nullptr;
    // TRUE hands the block to the stream, whose last Release frees it; the block is freed by hand
    // only when no stream came about.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        GlobalFree(block);
        return;
    }
    if (SUCCEEDED(OleLoadPicture(
            stream, static_cast<LONG>(size), FALSE, IID_IPicture, reinterpret_cast<LPVOID*>(&m_pPicture)))) {
        m_pPicture->get_Width(&m_Width);
        m_pPicture->get_Height(&m_Height);
    }
    stream->Release();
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
    g_pCreating = this;
    CreateWindowExA(0, PreviewClassName, "", WS_CHILD | WS_VISIBLE, rc.left, rc.top, rc.right - rc.left,
        rc.bottom - rc.top, parent, nullptr, wc.hInstance, nullptr);
    g_pCreating = nullptr;
    // WindowProc set this handle, not CreateWindowExA's result; IsWindow catches a window
    // destroyed again during its creation.
    if (!m_hWnd || !IsWindow(m_hWnd))
        return false;
    LoadPicture();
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
