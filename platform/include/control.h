// DirectShow's automation interfaces of a filter graph: run control,
// events, position, audio volume and the video window.
#pragma once

#include "minwindef.h"
#include "oaidl.h"

// Declares the automation interfaces through which a program plays media with a DirectShow filter
// graph. They are separate views of one graph object, so a caller that holds one obtains the
// others with QueryInterface and releases each of them. Typical use builds the graph with
// RenderFile, starts it with Run, and then watches IMediaEvent for EC_COMPLETE or an abort code.
typedef double REFTIME;
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef long OAFilterState;
// Automation truth has all bits set, so test against OAFALSE rather than comparing with 1.
#define OATRUE (-1)
#define OAFALSE (0)

// Event codes.
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

// The five identifiers differ only in the last hex digit of the first field, which makes a copying
// slip easy to miss.
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

struct IMediaControl : public IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
    STDMETHOD(RenderFile)(BSTR strFilename) PURE;
    STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(StopWhenReady)() PURE;
};

struct IMediaEvent : public IDispatch {
    STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
    // The two parameters may own memory or references, depending on the event code. Pass each
    // retrieved event to FreeEventParams with the same three values once it has been handled.
    STDMETHOD(GetEvent)(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) PURE;
    STDMETHOD(WaitForCompletion)(long msTimeout, long* pEvCode) PURE;
    STDMETHOD(CancelDefaultHandling)(long lEvCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(long lEvCode) PURE;
    STDMETHOD(FreeEventParams)(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;
};

struct IMediaPosition : public IDispatch {
    STDMETHOD(get_Duration)(REFTIME* plength) PURE;
    // Times are seconds held in a double, so 1.5 seeks to one and a half seconds.
    STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
    STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
    STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
    STDMETHOD(put_Rate)(double dRate) PURE;
    STDMETHOD(get_Rate)(double* pdRate) PURE;
    STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
    STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;
};

struct IBasicAudio : public IDispatch {
    // Volume is attenuation in hundredths of a decibel: 0 is full, -10000 is silence, and -600 is
    // 6 dB quieter. A linear slider value needs a logarithmic conversion first.
    STDMETHOD(put_Volume)(long lVolume) PURE;
    STDMETHOD(get_Volume)(long* plVolume) PURE;
    STDMETHOD(put_Balance)(long lBalance) PURE;
    STDMETHOD(get_Balance)(long* plBalance) PURE;
};

// The leading members of the video window; this layer's graphs render audio
// only and never expose one.
struct IVideoWindow : public IDispatch {
    STDMETHOD(put_Caption)(BSTR strCaption) PURE;
    STDMETHOD(get_Caption)(BSTR* strCaption) PURE;
    STDMETHOD(put_WindowStyle)(long WindowStyle) PURE;
    STDMETHOD(get_WindowStyle)(long* WindowStyle) PURE;
    STDMETHOD(put_WindowStyleEx)(long WindowStyleEx) PURE;
    STDMETHOD(get_WindowStyleEx)(long* WindowStyleEx) PURE;
    STDMETHOD(put_AutoShow)(long AutoShow) PURE;
    STDMETHOD(get_AutoShow)(long* AutoShow) PURE;
};
