// Sound readers: WAVE (through the mmio functions) and OGG Vorbis (through
// vorbisfile) from a resource of the program or from a file, as PCM.
#pragma once

#include <dsound.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CSoundRead {
public:
    virtual ~CSoundRead() = default;
    virtual HRESULT Open(int resourceId, const char* name) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Read(unsigned size, BYTE* buffer, unsigned* bytesRead) = 0;
    virtual HRESULT Close() = 0;
    virtual unsigned GetSize() = 0;
    virtual WAVEFORMATEX GetFormat() = 0;
    virtual unsigned GetRemaining() = 0;
    // The file or resource last opened, as log lines name it.
    const std::string& GetName() const { return m_sName; }

protected:
    std::string m_sName;
};

// How log lines name a sound: its file or resource name, else its resource id.
std::string SoundLabel(int resourceId, const char* name);

// The bytes of an RT_RCDATA resource of the program, by id (when not 0) or
// by name; false when there is no such resource.
bool FindSoundResource(int resourceId, const char* name, HGLOBAL* handle, const BYTE** data, DWORD* size);

class CWaveSoundRead : public CSoundRead {
public:
    CWaveSoundRead() = default;
    ~CWaveSoundRead() override;
    HRESULT Open(int resourceId, const char* name) override;
    HRESULT Reset() override;
    HRESULT Read(unsigned size, BYTE* buffer, unsigned* bytesRead) override;
    HRESULT Close() override;
    unsigned GetSize() override;
    WAVEFORMATEX GetFormat() override;
    unsigned GetRemaining() override { return 0; }

private:
    WAVEFORMATEX* m_pwfx = nullptr;
    HMMIO m_hmmioIn = nullptr;
    MMCKINFO m_ckIn = {};
    MMCKINFO m_ckInRiff = {};
    LONG m_lFileSize = 0;
    bool m_bTruncationLogged = false;
    std::vector<BYTE> m_FileBytes; // a sound file's bytes, read whole
};

class COggSoundRead : public CSoundRead {
public:
    COggSoundRead();
    ~COggSoundRead() override;
    HRESULT Open(int resourceId, const char* name) override;
    HRESULT Reset() override;
    HRESULT Read(unsigned size, BYTE* buffer, unsigned* bytesRead) override;
    HRESULT Close() override;
    unsigned GetSize() override { return m_uPcmSize; }
    WAVEFORMATEX GetFormat() override { return m_Format; }
    unsigned GetRemaining() override;
    float GetLengthSeconds();
    float GetPositionSeconds();
    // The bytes of the file or resource the samples are decoded from.
    unsigned GetEncodedSize() const { return unsigned(m_Memory.size); }

    // Once `aborted` (set from any thread) is true, an opening still checking
    // the file fails at its next page, and any later one at once; the
    // decoder's own opening, once begun, runs to its end.
    void SetAbortMark(const std::atomic<bool>* aborted) { m_Memory.aborted = aborted; }

    // The memory source of a resource, as vorbisfile's callbacks see it.
    struct MemorySource {
        const BYTE* data = nullptr;
        int size = 0;
        int position = 0;
        const std::atomic<bool>* aborted = nullptr; // the opening's abort mark
    };

private:
    void ToWaveChannelOrder(BYTE* frames, unsigned count) const;
    // True, with a line, when the opening failed because it was aborted.
    bool LogIfCutShort() const;

    struct Decoder;
    std::unique_ptr<Decoder> m_pDecoder; // OggVorbis_File and its callbacks
    MemorySource m_Memory;
    std::vector<BYTE> m_FileBytes; // a sound file's bytes, read whole
    unsigned m_uPcmSize = 0;
    WAVEFORMATEX m_Format = {};
    HGLOBAL m_hResource = nullptr;
    bool m_bFile = false;
    bool m_bOpen = false;
    bool m_bGapLogged = false; // a gap in the stream was said in the log
};
