// The deterministic testing run and the front-buffer screenshot.
#include <Engine/D3DApplication.h>

#include <Engine/Log.h>
#include <Engine/Timer.h>

#include <d3dx9tex.h>
#include <shlobj.h>

#include <bitset>
#include <cctype>
#include <cstring>
#include <stdexcept>

std::string MakeScreenshotFileName(const char* prefix)
{
    char folder[MAX_PATH] {};
    std::string base;
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, folder)))
        base = std::string(folder) + "\\";
    else
        base = "C:\\";
    const std::string start = base + (prefix ? prefix : "");
    const std::string lead = start.substr(start.find_last_of('\\') + 1) + " Screenshot ";
    auto lower = [](std::string text) {
        for (char& c : text)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // The number a name takes, in the form a screenshot is named with, or 0.
    // Read in place: the folder may hold many names to look at.
    const std::string leadLower = lower(lead);
    auto sameNoCase = [](const char* text, const char* lowered, size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (char(std::tolower(static_cast<unsigned char>(text[i]))) != lowered[i])
                return false;
        return true;
    };
    auto numberOf = [&leadLower, &sameNoCase](const char* name) {
        const size_t length = std::strlen(name);
        if (length < leadLower.size() + 6 || length > leadLower.size() + 7
            || !sameNoCase(name, leadLower.data(), leadLower.size()) || !sameNoCase(name + length - 4, ".jpg", 4))
            return 0;
        const char* digits = name + leadLower.size();
        const size_t count = length - leadLower.size() - 4;
        if (count == 3 && digits[0] == '0')
            return 0;
        int n = 0;
        for (size_t i = 0; i < count; ++i) {
            if (digits[i] < '0' || digits[i] > '9')
                return 0;
            n = n * 10 + (digits[i] - '0');
        }
        return n; // two digits, or three not starting with 0: as %02i writes it
    };
    // One listing of the folder says which numbers are taken; looking up
    // each number in turn lists a folder of many pictures once a number.
    // Only the numbers are kept: the folder may hold any number of other
    // names that match the search.
    std::bitset<1000> taken;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((start + " Screenshot *.jpg").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            taken.set(size_t(numberOf(found.cFileName)));
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::string candidate;
    for (int n = 1; n < 1000; ++n) {
        candidate = start + FormatString(" Screenshot %02i.jpg", n);
        if (!taken.test(size_t(n)))
            return candidate;
    }
    return candidate; // number 999, overwritten
}

int Screenshot(UINT adapter, bool useAdapter, IDirect3DDevice9* device, const char* baseName, const char* fileName)
{
    IDirect3DSurface9* surface = nullptr;
    try {
        if (!device)
            throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
        const std::string target = fileName ? std::string(fileName) : MakeScreenshotFileName(baseName);

        D3DDISPLAYMODE mode {};
        IDirect3D9* d3d = nullptr;
        if (SUCCEEDED(device->GetDirect3D(&d3d)) && d3d) {
            d3d->GetAdapterDisplayMode(adapter, &mode);
            d3d->Release();
        }
        if (FAILED(device->CreateOffscreenPlainSurface(
                mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface, nullptr)))
            throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
        if (FAILED(device->GetFrontBufferData(useAdapter ? adapter : 0, surface)))
            throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
        if (FAILED(D3DXSaveSurfaceToFileA(target.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr)))
            throw std::runtime_error(
                FormatString("Function \"Screenshot\": The file \"%s\" could not be created.", target.c_str()));
        surface->Release();
        return 0;
    } catch (const std::exception& error) {
        LogMessage(&g_Log, "%s\n", error.what());
        if (surface)
            surface->Release();
        return 1;
    }
}

int CD3DApplication::RunTestingMode()
{
    m_pGlobalTimer->SetSpeed(0.04f);
    // 25 frames a second; a delay of more seconds than the session lasts
    // never comes round (64 bits hold 25 times any int).
    long long frames = m_nTestFirstDelay * 25LL;
    for (int shot = 1; shot <= m_nTestShots; ++shot) {
        for (long long i = 0; i < frames; ++i) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT)
                    return 1;
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            // WM_CLOSE handling may have released the device already.
            if (!m_pd3dDevice)
                return 1;
            Render3DEnvironment();
            Present();
        }
        if (!m_pd3dDevice)
            return 1;
        Present();
        Present();
        const std::string name = FormatString("%s%.2i.jpg", GetProductName().c_str(), shot);
        if (Screenshot(m_dwCurrentAdapter, m_bMultiMonitor != 0, m_pd3dDevice, nullptr, name.c_str()) != 0) {
            LogMessage(&g_Log, "Testing mode: screenshot %i failed, run ended\n", shot);
            Cleanup3DEnvironment();
            return 1;
        }
        frames = m_nTestInterval * 25LL;
    }
    Cleanup3DEnvironment();
    return 0;
}
