// DirectInput 8 with the system mouse: relative motion, wheel and buttons
// summed from SDL's mouse events between two GetDeviceState calls.
#include <dinput.h>
#include <windows.h>

#include "kernel/com_object.h"
#include "user/sdl_bridge.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

namespace {

// One table serves both mouse formats. The first seven rows (three 4-byte axes at offsets 0, 4 and
// 8, then four one-byte buttons from 12) describe the 16-byte DIMOUSESTATE, and all eleven
// describe the 20-byte DIMOUSESTATE2. Reordering rows would change the shorter format too.
DIOBJECTDATAFORMAT g_mouseObjects[11] = {
    { &GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0 },
    { &GUID_YAxis, 4, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0 },
    { &GUID_ZAxis, 8, DIDFT_OPTIONAL | DIDFT_AXIS | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 12, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 13, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 14, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 15, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 16, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 17, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 18, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
    { nullptr, 19, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0 },
};

class MouseDevice;

// Every acquired mouse device, fed by an SDL event watch. The watch runs on
// whichever thread queues the event; it takes only this lock.
struct Feed {
    std::mutex lock;
    // Raw pointers without ownership: Attach adds a device and Detach must remove it before the
    // object dies, or WatchMouse would write through a dangling pointer.
    std::set<MouseDevice*> devices;
    // One set of button states for all devices, indexed in DirectInput order. WatchMouse updates
    // it even when no device is acquired, so a button already held at Acquire reads as down.
    bool buttons[8] {};
    // Set once the SDL watch is registered. A second registration would count each movement twice.
    bool watching = false;
};

Feed& TheFeed()
{
    // Allocated on first use and not deleted, so a late SDL event or a device released during
    // shutdown still finds a valid lock and set.
    static auto* f = new Feed;
    return *f;
}

// A device is first given a data format, then acquired, then read. Acquire puts it in the feed,
// WatchMouse adds to its totals from there, and GetDeviceState hands them out and clears them.
// Losing the foreground, Unacquire or destruction takes it out again.
class MouseDevice final
    : public platform::ComObject<platform::Answers<IDirectInputDevice8A, IID_IDirectInputDevice8A>> {
public:
    // Guarded by the feed's lock.
    long dx = 0, dy = 0, dz = 0;

    // Covers a device released while still acquired. Erasing a pointer that isn't in the set does
    // nothing, so calling Detach twice is harmless.
    ~MouseDevice() override { Detach(); }

    HRESULT STDMETHODCALLTYPE SetDataFormat(LPCDIDATAFORMAT format) override
    {
        if (!format)
            return DIERR_INVALIDPARAM;
        // The format fixes the size GetDeviceState accepts, so it can't change while the device is
        // acquired.
        if (acquired_)
            return DIERR_ACQUIRED;
        // The two mouse formats, by identity or by content.
        if (format == &c_dfDIMouse || (format->dwDataSize == sizeof(DIMOUSESTATE) && format->dwNumObjs == 7))
            dataSize_ = sizeof(DIMOUSESTATE);
        else if (format == &c_dfDIMouse2 || (format->dwDataSize == sizeof(DIMOUSESTATE2) && format->dwNumObjs == 11))
            dataSize_ = sizeof(DIMOUSESTATE2);
        else
            return DIERR_INVALIDPARAM;
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND hwnd, DWORD flags) override
    {
        // Exactly one flag of each pair must be set. For example, 5 (exclusive, foreground)
        // passes, 3 fails because both flags of the first pair are set, and 1 fails because
        // neither foreground nor background is chosen.
        const DWORD excl = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD fg = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        if ((excl != DISCL_EXCLUSIVE && excl != DISCL_NONEXCLUSIVE)
            || (fg != DISCL_FOREGROUND && fg != DISCL_BACKGROUND) || (flags & ~0x1Fu))
            return DIERR_INVALIDPARAM;
        // Foreground mode needs a live top-level window, because HasForeground later compares the
        // handle directly with the foreground window. Background mode skips the test, so a null
        // handle is accepted there.
        if (fg == DISCL_FOREGROUND && (!IsWindow(hwnd) || GetAncestor(hwnd, GA_ROOT) != hwnd))
            return E_HANDLE;
        coopFlags_ = flags;
        coopWindow_ = hwnd;
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE Acquire() override
    {
        // Zero means SetDataFormat hasn't succeeded yet, so there is no state size to work with.
        if (!dataSize_)
            return DIERR_INVALIDPARAM;
        if (acquired_)
            return DI_NOEFFECT;
        if (NeedsForeground() && !HasForeground())
            return DIERR_OTHERAPPHASPRIO;
        Attach();
        acquired_ = true;
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE Unacquire() override
    {
        if (!acquired_)
            return DI_NOEFFECT;
        Detach();
        acquired_ = false;
        return DI_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDeviceState(DWORD cb, LPVOID data) override
    {
        if (!acquired_)
            return DIERR_NOTACQUIRED;
        if (!data || cb != dataSize_)
            return DIERR_INVALIDPARAM;
        // Only checked for foreground mode. After this DIERR_INPUTLOST, further calls return
        // DIERR_NOTACQUIRED until Acquire succeeds, and that starts the totals from zero.
        if (NeedsForeground() && !HasForeground()) {
            // The window lost the foreground: the device must be acquired again.
            Detach();
            acquired_ = false;
            return DIERR_INPUTLOST;
        }
        auto& f = TheFeed();
        // Held across both the read and the reset, so movement arriving from another thread can't
        // fall between them and be lost.
        std::lock_guard<std::mutex> lk(f.lock);
        // The larger structure is always filled and then cut to cb bytes. This works because
        // DIMOUSESTATE is a prefix of it: 16 bytes take the three axes and the first four buttons.
        DIMOUSESTATE2 st {};
        st.lX = dx;
        st.lY = dy;
        st.lZ = dz;
        // Motion is relative, so each read consumes it. Events of +3 and +4 give 7 on the next
        // call and 0 on the one after if the mouse rests. Buttons are levels and stay as they are.
        dx = dy = dz = 0;
        for (int i = 0; i < 8; ++i)
            st.rgbButtons[i] = f.buttons[i] ? 0x80 : 0;
        std::memcpy(data, &st, cb);
        return DI_OK;
    }

    // There is nothing to fetch here, since the event watch keeps the totals current.
    HRESULT STDMETHODCALLTYPE Poll() override { return acquired_ ? DI_NOEFFECT : DIERR_NOTACQUIRED; }

    // Calls no program here makes.
    HRESULT STDMETHODCALLTYPE GetCapabilities(DIDEVCAPS*) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA, LPVOID, DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(REFGUID, DIPROPHEADER*) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetProperty(REFGUID, const DIPROPHEADER*) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetDeviceData(DWORD, DIDEVICEOBJECTDATA*, LPDWORD, DWORD) override
    {
        return DIERR_NOTBUFFERED;
    }
    HRESULT STDMETHODCALLTYPE SetEventNotification(HANDLE) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetObjectInfo(DIDEVICEOBJECTINSTANCEA*, DWORD, DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceInfo(DIDEVICEINSTANCEA*) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD, REFGUID) override { return DIERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE CreateEffect(REFGUID, const DIEFFECT*, IDirectInputEffect** out, LPUNKNOWN) override
    {
        if (out)
            *out = nullptr;
        return DIERR_UNSUPPORTED;
    }
    // Success without calling the callback means an empty list of effects.
    HRESULT STDMETHODCALLTYPE EnumEffects(LPDIENUMEFFECTSCALLBACKA, LPVOID, DWORD) override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE GetEffectInfo(DIEFFECTINFOA*, REFGUID) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetForceFeedbackState(LPDWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SendForceFeedbackCommand(DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumCreatedEffectObjects(LPDIENUMCREATEDEFFECTOBJECTSCALLBACK, LPVOID, DWORD) override
    {
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE Escape(DIEFFESCAPE*) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SendDeviceData(DWORD, const DIDEVICEOBJECTDATA*, LPDWORD, DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EnumEffectsInFile(LPCSTR, LPDIENUMEFFECTSINFILECALLBACK, LPVOID, DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE WriteEffectToFile(LPCSTR, DWORD, DIFILEEFFECT*, DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE BuildActionMap(DIACTIONFORMATA*, LPCSTR, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE SetActionMap(DIACTIONFORMATA*, LPCSTR, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetImageInfo(DIDEVICEIMAGEINFOHEADERA*) override { return DIERR_UNSUPPORTED; }

private:
    bool NeedsForeground() const { return coopFlags_ & DISCL_FOREGROUND; }
    bool HasForeground() const
    {
        HWND fg = GetForegroundWindow();
        // The null test on fg matters when no window has the foreground: an unset coopWindow_ must
        // not count as a match.
        return fg && IsWindow(coopWindow_) && fg == coopWindow_;
    }
    void Attach()
    {
        auto& f = TheFeed();
        std::lock_guard<std::mutex> lk(f.lock);
        // Drops totals left from an earlier acquisition, so the first read reports only movement
        // since this one.
        dx = dy = dz = 0;
        f.devices.insert(this);
    }
    void Detach()
    {
        auto& f = TheFeed();
        std::lock_guard<std::mutex> lk(f.lock);
        f.devices.erase(this);
    }

    DWORD dataSize_ = 0;
    bool acquired_ = false;
    // With these defaults a device can be acquired without calling SetCooperativeLevel, and no
    // foreground check applies.
    DWORD coopFlags_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    HWND coopWindow_ = nullptr;
};

// Runs for each event SDL queues and changes only the feed and the devices in it. Events of other
// types pass through untouched.
int SDLCALL WatchMouse(void*, SDL_Event* e)
{
    auto& f = TheFeed();
    switch (e->type) {
    case SDL_MOUSEMOTION: {
        std::lock_guard<std::mutex> lk(f.lock);
        for (auto* d : f.devices) {
            d->dx += e->motion.xrel;
            d->dy += e->motion.yrel;
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        // preciseY carries fractional scrolling; the whole-step y is the fallback when it is zero.
        float y = e->wheel.preciseY != 0.0f ? e->wheel.preciseY : static_cast<float>(e->wheel.y);
        // A flipped wheel reports the opposite sign, so negating it gives all devices the same
        // direction.
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            y = -y;
        // One wheel step is 120 units in Windows terms: y = 1 gives 120, and y = -0.25 gives -30.
        long dz = std::lround(y * 120.0f);
        std::lock_guard<std::mutex> lk(f.lock);
        for (auto* d : f.devices)
            d->dz += dz;
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // DirectInput's order: left, right, middle, then the extra buttons.
        int index;
        // SDL numbers the middle button 2 and the right one 3, so these two swap places. The extra
        // buttons just shift down by one: SDL button 4 becomes index 3.
        switch (e->button.button) {
        case SDL_BUTTON_LEFT:
            index = 0;
            break;
        case SDL_BUTTON_RIGHT:
            index = 1;
            break;
        case SDL_BUTTON_MIDDLE:
            index = 2;
            break;
        default:
            index = e->button.button - 1;
            break;
        }
        // Keeps button numbers outside 1 to 8 from writing past the array.
        if (index >= 0 && index < 8) {
            std::lock_guard<std::mutex> lk(f.lock);
            f.buttons[index] = e->type == SDL_MOUSEBUTTONDOWN;
        }
        break;
    }
    default:
        break;
    }
    // SDL ignores the result of an event watch, so this doesn't filter anything.
    return 1;
}

class DirectInput final : public platform::ComObject<platform::Answers<IDirectInput8A, IID_IDirectInput8A>> {
public:
    HRESULT STDMETHODCALLTYPE CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override
    {
        if (!out)
            return DIERR_INVALIDPARAM;
        *out = nullptr;
        if (outer)
            return DIERR_NOAGGREGATION;
        if (guid != GUID_SysMouse)
            return DIERR_DEVICENOTREG; // only the mouse is offered on this platform
        *out = new MouseDevice;
        return DI_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumDevices(DWORD, LPDIENUMDEVICESCALLBACKA, LPVOID, DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceStatus(REFGUID guid) override
    {
        // DI_NOTATTACHED is a success code, so callers must compare with DI_OK instead of using
        // SUCCEEDED.
        return guid == GUID_SysMouse ? DI_OK : DI_NOTATTACHED;
    }
    HRESULT STDMETHODCALLTYPE RunControlPanel(HWND, DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE Initialize(HINSTANCE, DWORD) override { return DI_OK; }
    HRESULT STDMETHODCALLTYPE FindDevice(REFGUID, LPCSTR, LPGUID) override { return DIERR_NOTFOUND; }
    HRESULT STDMETHODCALLTYPE EnumDevicesBySemantics(
        LPCSTR, DIACTIONFORMATA*, LPDIENUMDEVICESBYSEMANTICSCBA, LPVOID, DWORD) override
    {
        return DIERR_UNSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ConfigureDevices(
        LPDICONFIGUREDEVICESCALLBACK, DICONFIGUREDEVICESPARAMSA*, DWORD, LPVOID) override
    {
        return DIERR_UNSUPPORTED;
    }
};

} // namespace

extern "C" {

const DIDATAFORMAT c_dfDIMouse
    = { sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE), 7, g_mouseObjects };
const DIDATAFORMAT c_dfDIMouse2
    = { sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 11, g_mouseObjects };

// Accepts only version 0x0800 and the ANSI interface. The output is cleared before the other
// checks, so a failed call leaves null. Video is brought up before the watch is added, and the
// watch is shared by all later calls.
HRESULT WINAPI DirectInput8Create(HINSTANCE, DWORD version, REFIID riid, LPVOID* out, LPUNKNOWN outer)
{
    if (!out)
        return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (version < 0x0800)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (version > 0x0800)
        return DIERR_BETADIRECTINPUTVERSION;
    if (riid != IID_IDirectInput8A)
        return DIERR_NOINTERFACE;
    if (outer)
        return DIERR_NOAGGREGATION;
    if (!platform::user::EnsureVideo())
        return DIERR_GENERIC;
    {
        auto& f = TheFeed();
        std::lock_guard<std::mutex> lk(f.lock);
        if (!f.watching) {
            SDL_AddEventWatch(WatchMouse, nullptr);
            f.watching = true;
        }
    }
    *out = static_cast<IDirectInput8A*>(new DirectInput);
    return DI_OK;
}

} // extern "C"
