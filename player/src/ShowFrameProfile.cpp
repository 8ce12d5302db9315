/*
 * Keeps a stopwatch that charges the time between two marks to a named part of the frame. The open
 * file is the switch for it all: while it is null, BeginFrame and EndPart return at once.
 * BeginFrame writes the previous frame's row, clears the sums and sets the first mark; each
 * EndPart adds the time since the last mark and moves the mark on. Rows thus come out one frame
 * late, and the destructor writes the last one.
 */
#include "ShowFrameProfile.h"

#include <Engine/Log.h>

#include <cstdlib>

CShowFrameProfile::CShowFrameProfile()
{
    const char* path = std::getenv("AEROLUME_FRAME_PARTS");
    if (!path || !*path)
        return;
    // The runtime's opening, which does not wait for a reader when the name
    // is a FIFO's.
    if (fopen_s(&file_, path, "w") != 0 || !file_) {
        file_ = nullptr;
        LogMessage(&g_Log, "No frame profile: \"%s\" cannot be written.\n", path);
        return;
    }
    QueryPerformanceFrequency(&frequency_);
    for (int i = 0; i < PartCount; ++i)
        std::fprintf(file_, i ? " %s" : "%s", PartName(Part(i)));
    std::fprintf(file_, "\n");
}

CShowFrameProfile::~CShowFrameProfile()
{
    if (!file_)
        return;
    WriteFrame();
    std::fclose(file_);
}

const char* CShowFrameProfile::PartName(Part part)
{
    static const char* const names[PartCount]
        = { "update", "sky", "landscape", "airship", "shadows", "clouds", "aircraft", "hints" };
    return part >= 0 && part < PartCount ? names[part] : "";
}

void WaitForDevice(IDirect3DDevice9* device)
{
    // An event query is done once the device has carried out every command
    // given before it.
    IDirect3DQuery9* query = nullptr;
    if (!device || FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)) || !query)
        return;
    if (SUCCEEDED(query->Issue(D3DISSUE_END))) {
        BOOL done = FALSE;
        // S_FALSE means still pending; success or an error such as a lost device ends the loop.
        // The flush flag sends queued commands off, without which the wait might not end.
        while (query->GetData(&done, sizeof done, D3DGETDATA_FLUSH) == S_FALSE)
            Sleep(0);
    }
    query->Release();
}

void CShowFrameProfile::WaitForDevice()
{
    ::WaitForDevice(device_);
}

void CShowFrameProfile::WriteFrame()
{
    if (!inFrame_)
        return;
    for (int i = 0; i < PartCount; ++i)
        std::fprintf(file_, i ? " %.3f" : "%.3f", frame_[i]);
    std::fprintf(file_, "\n");
    inFrame_ = false;
}

void CShowFrameProfile::BeginFrame(IDirect3DDevice9* device)
{
    if (!file_)
        return;
    WriteFrame();
    device_ = device;
    for (double& t : frame_)
        t = 0.0;
    // Waiting before the clock is read keeps work left from earlier out of the first part's time.
    WaitForDevice();
    QueryPerformanceCounter(&last_);
    inFrame_ = true;
}

void CShowFrameProfile::EndPart(Part part)
{
    if (!file_ || !inFrame_ || part < 0 || part >= PartCount)
        return;
    WaitForDevice();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Ticks to milliseconds: 25000 ticks at 10 MHz are 2.5 ms. The time is added, so a part may be
    // ended several times in one frame.
    frame_[part] += double(now.QuadPart - last_.QuadPart) * 1000.0 / double(frequency_.QuadPart);
    last_ = now;
}
