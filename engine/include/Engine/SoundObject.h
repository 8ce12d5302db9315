// A short sound held completely in a static DirectSound buffer: loaded once
// from a WAVE or OGG resource or file, optionally placed in 3-D and following
// a scene object, played once, looped or a counted number of times, with a
// volume in percent through a per-object range. Every sound object is listed
// in a process-wide registry for the calls that act on all of them.
#pragma once

#include <vector>

#include <Engine/ScreensaverServices.h>
#include <Engine/SoundReaders.h>

#include <d3dx9math.h>
#include <dsound.h>

#include <string>

class Object;

// Volume over distance: a factor (0 silences) for a distance between the
// minimum and maximum distances of a sound.
class SoundDistanceCurve {
public:
    virtual float GetGain(float distance, float minimumDistance, float maximumDistance) = 0;

protected:
    ~SoundDistanceCurve() = default;
};

class SoundObject {
public:
    using CLoadingProgressHandler = CSoundLoadingProgressHandler;

    SoundObject();
    ~SoundObject();
    SoundObject(const SoundObject&) = delete;
    SoundObject& operator=(const SoundObject&) = delete;

    HRESULT Create(int resourceId, const char* name, int readerKind, bool is3D, bool ctrlFrequency);
    HRESULT CreateStaticBuffer(int resourceId, const char* name, int readerKind, bool is3D, bool ctrlFrequency);
    HRESULT FillBuffer();
    HRESULT RestoreBuffers();
    // Plays the samples of `twin`, a sound loaded alike, through a duplicate
    // of its buffer.
    HRESULT ShareBuffer(SoundObject& twin, bool is3D, bool ctrlFrequency);

    HRESULT PlayBuffer(bool loop);
    HRESULT PlayBufferRepeated(int count);
    HRESULT Stop();
    bool IsPlaying();
    HRESULT SetPlayPosition(float seconds);
    float GetPlayPosition();
    float GetLength() const { return m_fLength; }

    HRESULT SetVolume(unsigned percent);
    unsigned GetVolume();
    void SetVolumeRange(unsigned minimum, unsigned maximum);
    void SetMaxVolume(unsigned maximum);
    void ToggleMute();
    bool IsMuted() const { return m_bMuted != 0; }

    unsigned GetFrequency();
    unsigned GetOriginalFrequency() const { return m_uFrequency; }
    HRESULT SetFrequency(unsigned hz);

    HRESULT SetObjectProperties(
        float minimumDistance, const D3DXVECTOR3& position, const D3DXVECTOR3& velocity, float maximumDistance);
    HRESULT SetDistances(float minimumDistance, float maximumDistance);
    void SetDistances(const DS3DBUFFER& block);
    void GetDistances(float& minimum, float& maximum) const;
    HRESULT GetObjectProperties(DS3DBUFFER& out);
    void SetPosition(const D3DXVECTOR3& p);
    D3DXVECTOR3 GetPosition();
    void SetVelocity(D3DXVECTOR3 v);
    D3DXVECTOR3 GetVelocity();
    void SetConeAngles(DWORD insideDegrees, DWORD outsideDegrees);
    void AttachToObject(Object* object);
    void Detach() { m_pAttachedObject = nullptr; }
    Object* GetAttachedObject() const { return m_pAttachedObject; }
    void UpdatePosition();
    bool Is3D() const { return m_p3DBuffer != nullptr; }
    bool IsSoftware();
    HRESULT GetCaps(DSBCAPS& caps);
    std::string GetName() const { return m_sName; }
    void SetDistanceCurve(SoundDistanceCurve* curve) { m_pDistanceCurve = curve; }

    void Update();

    IDirectSoundBuffer* GetBuffer() const { return m_pDSBuffer; }
    unsigned GetVolumeRangeMinimum() const { return m_uVolumeMin; }
    unsigned GetVolumeRangeMaximum() const { return m_uVolumeMax; }
    unsigned GetStoredVolume() const { return m_uVolume; }

    static void SetLoadingProgressHandler(CLoadingProgressHandler* handler);
    static void SetDefaultDistanceCurve(SoundDistanceCurve* curve);

private:
    D3DXVECTOR3 CurrentPosition() const;
    HRESULT Attach3DBuffer();

    IDirectSoundBuffer* m_pDSBuffer = nullptr;
    IDirectSound3DBuffer* m_p3DBuffer = nullptr;
    DS3DBUFFER m_3DParams = {};
    unsigned m_uBufferSize = 0;
    float m_fLength = 0.0f;
    CSoundRead* m_pReader = nullptr;
    int m_bPlaying = 0;
    std::string m_sName;
    unsigned m_uVolumeMin = 0;
    unsigned m_uVolumeMax = 100;
    unsigned m_uVolume = 100;
    int m_bMuted = 0;
    int m_iRepeat = 0;
    // How the samples were loaded, for objects that would load them alike.
    bool m_bLoaded = false;
    int m_iReaderKind = -1;
    bool m_bLoaded3D = false;
    bool m_bLoadedCtrlFrequency = false;
    D3DXVECTOR3 m_vPosition { 0.0f, 0.0f, 0.0f };
    Object* m_pAttachedObject = nullptr;
    unsigned m_uFrequency = 0;
    int m_bLooping = 0;
    SoundDistanceCurve* m_pDistanceCurve = nullptr;
    float m_fDistanceGain = 1.0f;
    float m_fMinDistance = 0.0f;
    float m_fMaxDistance = 0.0f;
    int m_bVirtual = 0;
    float m_fVirtualPosition = 0.0f;
    DWORD m_dwVirtualStart = 0;
};

// Calls over every registered sound object.
void UpdateAllSoundObjects();
// Mutes or unmutes every sound; a sound made later starts in that state.
void ToggleSoundObjectsMute();
void SetSoundPositionScale(float scale);
D3DXVECTOR3 ScaleSoundPosition(const D3DXVECTOR3& v);
SoundObject* FindSoundObjectByObject(Object* object);
size_t GetSoundObjectCount();
