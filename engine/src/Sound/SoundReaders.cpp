// WAVE and OGG Vorbis readers over resources and files.
#include <Engine/SoundReaders.h>

#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <fileapi.h>
#include <libloaderapi.h>
#include <mmreg.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

std::string SoundLabel(int resourceId, const char* name)
{
    if (name && *name)
        return name;
    return FormatString("Sound id %u", unsigned(resourceId));
}

bool FindSoundResource(int resourceId, const char* name, HGLOBAL* handle, const BYTE** data, DWORD* size)
{
    LPCSTR id = resourceId != 0 ? MAKEINTRESOURCEA(resourceId) : name;
    if (!id)
        return false;
    HRSRC info = FindResourceA(nullptr, id, RT_RCDATA);
    if (!info)
        return false;
    *handle = LoadResource(nullptr, info);
    *data = *handle ? static_cast<const BYTE*>(LockResource(*handle)) : nullptr;
    *size = SizeofResource(nullptr, info);
    return true;
}

// ---- WAVE ----

namespace {

HRESULT ReadMMIO(HMMIO hmmio, MMCKINFO* riff, WAVEFORMATEX** format, const char* file)
{
    *format = nullptr;
    MMRESULT r = mmioDescend(hmmio, riff, nullptr, 0);
    if (r != 0) {
        LogMessage(&g_Log, "  ReadMMIO error: mmioDescend returned %x in %s\n", unsigned(r), file);
        LogMessage(&g_Log, "  ReadMMIO error: not RIFF/WAVE format in %s\n", file); // no chunk at the start
        return E_FAIL;
    }
    if (riff->ckid != FOURCC_RIFF || riff->fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
        LogMessage(&g_Log, "  ReadMMIO error: not RIFF/WAVE format in %s\n", file);
        return E_FAIL;
    }
    MMCKINFO ck = {};
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    r = mmioDescend(hmmio, &ck, riff, MMIO_FINDCHUNK);
    if (r != 0) {
        LogMessage(&g_Log, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x in %s\n", unsigned(r), file);
        return E_FAIL;
    }
    if (ck.cksize < sizeof(PCMWAVEFORMAT)) {
        LogMessage(&g_Log, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT in %s\n", file);
        return E_FAIL;
    }
    PCMWAVEFORMAT pcm;
    if (mmioRead(hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != LONG(sizeof(pcm))) {
        LogMessage(&g_Log, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT in %s\n", file);
        return E_FAIL;
    }
    if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
        *format = static_cast<WAVEFORMATEX*>(operator new(sizeof(WAVEFORMATEX)));
        std::memcpy(*format, &pcm, sizeof(pcm));
        (*format)->cbSize = 0;
    } else {
        // A 16-byte 'fmt ' chunk has no size of extra bytes (IEEE float
        // files are often written so): there are none, and the bytes after
        // the chunk are not read as its own.
        WORD extra = 0;
        if (ck.cksize >= sizeof(WAVEFORMATEX)
            && mmioRead(hmmio, reinterpret_cast<HPSTR>(&extra), sizeof(extra)) != LONG(sizeof(extra))) {
            LogMessage(&g_Log, "  ReadMMIO error: mmioRead returned != size of WORD in %s\n", file);
            return E_FAIL;
        }
        *format = static_cast<WAVEFORMATEX*>(operator new(sizeof(WAVEFORMATEX) + extra));
        std::memcpy(*format, &pcm, sizeof(pcm));
        (*format)->cbSize = extra;
        if (mmioRead(hmmio, reinterpret_cast<HPSTR>(*format + 1), extra) != LONG(extra)) {
            LogMessage(&g_Log, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes in %s\n", file);
            operator delete(*format);
            *format = nullptr;
            return E_FAIL;
        }
    }
    r = mmioAscend(hmmio, &ck, 0);
    if (r != 0) {
        LogMessage(&g_Log, "  ReadMMIO error: mmioAscend returned %x in %s\n", unsigned(r), file);
        operator delete(*format);
        *format = nullptr;
        return E_FAIL;
    }
    return 0;
}

} // namespace

CWaveSoundRead::~CWaveSoundRead()
{
    Close();
    operator delete(m_pwfx);
}

HRESULT CWaveSoundRead::Open(int resourceId, const char* name)
{
    Close();
    operator delete(m_pwfx);
    m_pwfx = nullptr;
    m_bTruncationLogged = false;
    m_sName = SoundLabel(resourceId, name);
    const auto openMemory = [](const BYTE* data, size_t size) {
        MMIOINFO info = {};
        info.fccIOProc = FOURCC_MEM;
        info.pchBuffer = reinterpret_cast<HPSTR>(const_cast<BYTE*>(data));
        info.cchBuffer = LONG(size);
        return mmioOpenA(nullptr, &info, MMIO_READWRITE);
    };
    HGLOBAL handle = nullptr;
    const BYTE* data = nullptr;
    DWORD size = 0;
    HMMIO hmmio = nullptr;
    if (FindSoundResource(resourceId, name, &handle, &data, &size))
        hmmio = openMemory(data, size);
    // A sound file is read whole, as a regular file of a sound's size, and
    // then read as a resource is.
    else if (name && *name && Storage::ReadWholeFile(name, Storage::kMaxSoundFileBytes, "sound", m_FileBytes)
        && !m_FileBytes.empty())
        hmmio = openMemory(m_FileBytes.data(), m_FileBytes.size());
    if (!hmmio) {
        LogMessage(&g_Log, "  WaveOpenFile error: mmioOpen returned NULL in %s\n", m_sName.c_str());
        return E_FAIL;
    }
    HRESULT hr = ReadMMIO(hmmio, &m_ckInRiff, &m_pwfx, m_sName.c_str());
    if (FAILED(hr)) {
        mmioClose(hmmio, 0);
        std::vector<BYTE>().swap(m_FileBytes);
        return hr;
    }
    m_hmmioIn = hmmio;
    m_lFileSize = mmioSeek(hmmio, 0, SEEK_END);
    return Reset();
}

HRESULT CWaveSoundRead::Reset()
{
    if (!m_hmmioIn)
        return E_FAIL;
    if (mmioSeek(m_hmmioIn, LONG(m_ckInRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
        LogMessage(&g_Log, "  WaveStartDataRead error: mmioSeek returned -1 in %s\n", m_sName.c_str());
        return E_FAIL;
    }
    m_ckIn = {};
    m_ckIn.ckid = mmioFOURCC('d', 'a', 't', 'a');
    MMRESULT r = mmioDescend(m_hmmioIn, &m_ckIn, &m_ckInRiff, MMIO_FINDCHUNK);
    if (r != 0) {
        LogMessage(&g_Log, "  WaveStartDataRead error: mmioDescend returned %x in %s\n", unsigned(r), m_sName.c_str());
        return E_FAIL;
    }
    // A data chunk that runs past the end of the file (a file cut short
    // while it was written or copied) gives the bytes it holds; its size
    // decides how much memory the caller sets aside.
    const unsigned claimed = unsigned(m_ckIn.cksize);
    int64_t present = claimed;
    if (int64_t(m_ckIn.dwDataOffset) + claimed > int64_t(m_lFileSize))
        present = std::max<int64_t>(0, int64_t(m_lFileSize) - int64_t(m_ckIn.dwDataOffset));
    // Only whole frames are read: a buffer holds whole frames, and a partial
    // one at the end is no sample.
    const unsigned frame = m_pwfx && m_pwfx->nBlockAlign ? m_pwfx->nBlockAlign : 1;
    m_ckIn.cksize = DWORD(present / frame * frame);
    if (m_ckIn.cksize != claimed && !m_bTruncationLogged) {
        if (present < claimed)
            LogMessage(&g_Log,
                "  WaveStartDataRead warning: the data chunk of %s runs past the end of the file; "
                "%u of its %u bytes are read\n",
                m_sName.c_str(), unsigned(m_ckIn.cksize), claimed);
        else
            LogMessage(&g_Log,
                "  WaveStartDataRead warning: the data chunk of %s ends inside a frame of %u bytes; "
                "%u of its %u bytes are read\n",
                m_sName.c_str(), frame, unsigned(m_ckIn.cksize), claimed);
    }
    m_bTruncationLogged = true;
    return 0;
}

HRESULT CWaveSoundRead::Read(unsigned size, BYTE* buffer, unsigned* bytesRead)
{
    *bytesRead = 0;
    if (!m_hmmioIn)
        return E_FAIL;
    MMIOINFO info;
    MMRESULT r = mmioGetInfo(m_hmmioIn, &info, 0);
    if (r != 0) {
        LogMessage(&g_Log, "  WaveReadFile error: mmioGetInfo returned %x in %s\n", unsigned(r), m_sName.c_str());
        return E_FAIL;
    }
    unsigned n = std::min<unsigned>(size, m_ckIn.cksize);
    m_ckIn.cksize -= n;
    for (unsigned i = 0; i < n; ++i) {
        if (info.pchNext == info.pchEndRead) {
            r = mmioAdvance(m_hmmioIn, &info, MMIO_READ);
            if (r != 0) {
                LogMessage(
                    &g_Log, "  WaveReadFile error: mmioAdvance returned %x in %s\n", unsigned(r), m_sName.c_str());
                return E_FAIL;
            }
            if (info.pchNext == info.pchEndRead) {
                LogMessage(&g_Log, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead in %s\n",
                    m_sName.c_str());
                return E_FAIL;
            }
        }
        buffer[i] = BYTE(*info.pchNext++);
    }
    r = mmioSetInfo(m_hmmioIn, &info, 0);
    if (r != 0) {
        LogMessage(&g_Log, "  WaveReadFile error: mmioSetInfo returned %x in %s\n", unsigned(r), m_sName.c_str());
        return E_FAIL;
    }
    *bytesRead = n;
    return 0;
}

HRESULT CWaveSoundRead::Close()
{
    if (m_hmmioIn) {
        mmioClose(m_hmmioIn, 0);
        m_hmmioIn = nullptr;
    }
    std::vector<BYTE>().swap(m_FileBytes);
    return 0;
}

unsigned CWaveSoundRead::GetSize()
{
    return m_ckIn.cksize;
}

WAVEFORMATEX CWaveSoundRead::GetFormat()
{
    WAVEFORMATEX f = {};
    if (!m_pwfx)
        return f;
    std::memcpy(&f, m_pwfx, sizeof(WAVEFORMATEX));
    // The format goes out without its extra bytes: an extensible PCM or
    // float format becomes the plain one of the same samples (the channels
    // keep the standard speaker order), other tags stay as they are.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        WAVEFORMATEXTENSIBLE x;
        std::memcpy(&x, m_pwfx, sizeof x);
        static const BYTE base[8] = { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        const GUID& sub = x.SubFormat;
        if ((sub.Data1 == WAVE_FORMAT_PCM || sub.Data1 == WAVE_FORMAT_IEEE_FLOAT) && sub.Data2 == 0
            && sub.Data3 == 0x0010 && std::memcmp(sub.Data4, base, 8) == 0)
            f.wFormatTag = WORD(sub.Data1);
    }
    if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        f.cbSize = 0;
    return f;
}

// ---- OGG ----

struct COggSoundRead::Decoder {
    OggVorbis_File file = {};
};

namespace {

bool Aborted(const COggSoundRead::MemorySource& m)
{
    return m.aborted && m.aborted->load(std::memory_order_relaxed);
}

size_t MemoryRead(void* dest, size_t elementSize, size_t count, void* source)
{
    auto* m = static_cast<COggSoundRead::MemorySource*>(source);
    // An aborted source fails every read as an error, not as the end: a
    // source that ends before its size made vorbisfile's search for the
    // chained streams go round for ever.
    if (Aborted(*m)) {
        errno = EIO;
        return 0;
    }
    if (m->position >= m->size)
        return 0;
    size_t wanted = elementSize * count;
    size_t n = std::min<size_t>(size_t(m->size - m->position), wanted);
    std::memcpy(dest, m->data + m->position, n);
    m->position += int(n);
    return n;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence)
{
    auto* m = static_cast<COggSoundRead::MemorySource*>(source);
    if (Aborted(*m))
        return -1;
    switch (whence) {
    case SEEK_SET:
        // Positions outside the resource are refused rather than kept.
        if (offset < 0 || offset > m->size)
            return -1;
        m->position = int(offset);
        return m->position;
    case SEEK_END:
        m->position = m->size;
        return m->size;
    default:
        return m->position;
    }
}

int MemoryClose(void*)
{
    return 0;
}

long MemoryTell(void* source)
{
    return static_cast<COggSoundRead::MemorySource*>(source)->position;
}

// What vorbisfile's refusal of a stream means.
const char* OggErrorText(int result)
{
    switch (result) {
    case OV_ENOTVORBIS:
        return "not an OGG Vorbis file";
    case OV_EREAD:
        return "the file cannot be read";
    case OV_EVERSION:
        return "Vorbis version not supported";
    case OV_EBADHEADER:
        return "damaged Vorbis header";
    default:
        return "damaged OGG Vorbis stream";
    }
}

// What the codebooks of one Vorbis setup header may hold in all. vorbisfile
// makes an array of every book's entries while it reads the header, and a
// book "ordered by length" claims millions of entries in a few bytes: a
// 2.3 KB header of 32 such books took 259 MB and 1.8 s in one call (256
// books: 2 GB). Encoders' books hold a few thousand entries in all. A book's
// kept values count as the bytes they are held in (below).
constexpr uint64_t kMaxSetupEntries = uint64_t(1) << 20;

int BitLength(uint64_t v)
{
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

// The entries the codebooks of a Vorbis setup packet claim, read as
// libvorbis reads them, up to where the books end or the packet does; each
// book counts its entries and, when it keeps a value a dimension, those too.
uint64_t SetupEntries(unsigned char* packet, long bytes)
{
    oggpack_buffer b;
    oggpack_readinit(&b, packet, int(bytes));
    for (int i = 0; i < 7; ++i)
        oggpack_read(&b, 8);
    const long books = oggpack_read(&b, 8);
    uint64_t total = 0;
    for (long book = 0; book <= books && books >= 0; ++book) {
        if (oggpack_read(&b, 24) != 0x564342)
            break;
        const long dimensions = oggpack_read(&b, 16);
        const long entries = oggpack_read(&b, 24);
        if (dimensions < 0 || entries < 0)
            break;
        total += uint64_t(entries) * (1 + uint64_t(dimensions));
        if (total > kMaxSetupEntries)
            break;
        // The lengths, to find where the next book starts.
        const long ordered = oggpack_read(&b, 1);
        if (ordered == 1) {
            long length = oggpack_read(&b, 5) + 1;
            for (long at = 0; at < entries && length <= 32;) {
                const long run = oggpack_read(&b, BitLength(uint64_t(entries - at)));
                if (run < 0)
                    return total;
                at += run;
                ++length;
            }
        } else if (ordered == 0) {
            const long sparse = oggpack_read(&b, 1);
            for (long e = 0; e < entries; ++e)
                if ((sparse != 1 || oggpack_read(&b, 1) == 1) && oggpack_read(&b, 5) < 0)
                    return total;
        } else
            break;
        const long mapping = oggpack_read(&b, 4);
        if (mapping == 1 || mapping == 2) {
            oggpack_read(&b, 32);
            oggpack_read(&b, 32);
            const long bits = oggpack_read(&b, 4) + 1;
            oggpack_read(&b, 1);
            uint64_t values = uint64_t(entries) * uint64_t(dimensions);
            if (mapping == 1) {
                // The largest count whose power of the dimensions stays
                // within the entries.
                values = 0;
                while (dimensions > 0) {
                    uint64_t power = 1;
                    int d = 0;
                    for (; d < dimensions && power <= uint64_t(entries); ++d)
                        power *= values + 1;
                    if (power > uint64_t(entries))
                        break;
                    ++values;
                }
            }
            // The decoder keeps each value in a long, from the file's
            // opening on: a value of one bit in the file is held in eight
            // bytes, so each counts as that many entries.
            total += values * sizeof(long);
            if (total > kMaxSetupEntries)
                break;
            for (uint64_t v = 0; v < values; ++v)
                if (oggpack_read(&b, int(bits)) < 0)
                    return total;
        } else if (mapping != 0)
            break;
    }
    return total;
}

// vorbisfile keeps the header of every chained stream of a file from its
// opening on: a 64 MB file of 16,000 streams took 563 MB and 9 s in one
// call. A file's streams hold kMaxFileEntries codebook entries in all (the
// largest setup an encoder writes holds 107,365), and it has at most
// kMaxChainedStreams streams.
constexpr uint64_t kMaxFileEntries = uint64_t(1) << 26;
constexpr unsigned kMaxChainedStreams = 4096;

// Refuses, naming the file, an OGG whose Vorbis setup headers (one a
// stream, chained streams each their own) claim more codebook entries than
// kMaxSetupEntries each or kMaxFileEntries in all, or that chains more than
// kMaxChainedStreams streams. The pages are read in order; a Vorbis
// stream's packets are looked at until its setup header, for at most
// kMaxPendingStreams streams at a time (the decoder plays one stream of
// those that start together). A file with more streams waiting for their
// headers is refused: a stream whose headers never come would otherwise
// keep its place, and the streams after it would go unseen.
constexpr size_t kMaxPendingStreams = 8;

bool SetupsWithinBounds(const BYTE* data, size_t size, const std::string& label, const std::atomic<bool>* aborted)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    std::vector<std::pair<long, ogg_stream_state>> streams; // those before their setup
    bool within = true;
    size_t fed = 0;
    uint64_t fileEntries = 0;
    unsigned vorbisStreams = 0;
    ogg_page page;
    while (within) {
        if (aborted && aborted->load(std::memory_order_relaxed)) {
            within = false;
            break;
        }
        const int r = ogg_sync_pageout(&sync, &page);
        if (r < 0)
            continue;
        if (r == 0) {
            if (fed >= size)
                break;
            const size_t piece = std::min<size_t>(size - fed, 65536);
            char* into = ogg_sync_buffer(&sync, long(piece));
            if (!into)
                break;
            std::memcpy(into, data + fed, piece);
            ogg_sync_wrote(&sync, long(piece));
            fed += piece;
            continue;
        }
        const long serial = ogg_page_serialno(&page);
        auto stream = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.first == serial; });
        if (ogg_page_bos(&page)) {
            if (stream != streams.end() || page.body_len < 7 || page.body[0] != 1
                || std::memcmp(page.body + 1, "vorbis", 6) != 0)
                continue;
            if (streams.size() >= kMaxPendingStreams) {
                LogMessage(&g_Log,
                    "  CCOggSoundRead::Open error: %s has more than %u streams waiting for their headers\n",
                    label.c_str(), unsigned(kMaxPendingStreams));
                within = false;
                break;
            }
            if (++vorbisStreams > kMaxChainedStreams) {
                LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s chains more than %u streams\n", label.c_str(),
                    kMaxChainedStreams);
                within = false;
                break;
            }
            streams.emplace_back(serial, ogg_stream_state {});
            ogg_stream_init(&streams.back().second, int(serial));
            stream = streams.end() - 1;
        } else if (stream == streams.end())
            continue;
        ogg_stream_pagein(&stream->second, &page);
        ogg_packet packet;
        bool done = false;
        while (!done && ogg_stream_packetout(&stream->second, &packet) == 1) {
            if (packet.packetno >= 2 || (packet.bytes >= 7 && packet.packet[0] == 5))
                done = true;
            if (packet.bytes >= 7 && packet.packet[0] == 5 && std::memcmp(packet.packet + 1, "vorbis", 6) == 0) {
                const uint64_t entries = SetupEntries(packet.packet, packet.bytes);
                fileEntries += entries;
                if (entries > kMaxSetupEntries || fileEntries > kMaxFileEntries) {
                    LogMessage(&g_Log,
                        "  CCOggSoundRead::Open error: the codebooks of %s claim more than %u entries and values\n",
                        label.c_str(), unsigned(entries > kMaxSetupEntries ? kMaxSetupEntries : kMaxFileEntries));
                    within = false;
                }
            }
        }
        if (done) {
            ogg_stream_clear(&stream->second);
            streams.erase(stream);
        }
    }
    for (auto& stream : streams)
        ogg_stream_clear(&stream.second);
    ogg_sync_clear(&sync);
    return within;
}

} // namespace

COggSoundRead::COggSoundRead()
    : m_pDecoder(new Decoder)
{
}

COggSoundRead::~COggSoundRead()
{
    if (m_bOpen)
        Close();
}

HRESULT COggSoundRead::Open(int resourceId, const char* name)
{
    if (m_bOpen)
        Close();
    m_sName = SoundLabel(resourceId, name);
    HGLOBAL handle = nullptr;
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (FindSoundResource(resourceId, name, &handle, &data, &size)) {
        if (!data) {
            LogMessage(&g_Log, "  CCOggSoundRead::LockResource error: returned NULL in %s\n", m_sName.c_str());
            return E_FAIL;
        }
        m_hResource = handle;
        m_Memory = MemorySource { data, int(std::min<DWORD>(size, 0x7FFFFFFF)), 0, m_Memory.aborted };
        if (!SetupsWithinBounds(m_Memory.data, size_t(m_Memory.size), m_sName, m_Memory.aborted)) {
            LogIfCutShort();
            m_hResource = nullptr;
            return E_FAIL;
        }
        ov_callbacks callbacks = { MemoryRead, MemorySeek, MemoryClose, MemoryTell };
        int r = ov_open_callbacks(&m_Memory, &m_pDecoder->file, nullptr, 0, callbacks);
        if (r < 0) {
            if (!LogIfCutShort()) {
                LogMessage(
                    &g_Log, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i in %s\n", r, m_sName.c_str());
                LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s: %s\n", m_sName.c_str(), OggErrorText(r));
            }
            m_hResource = nullptr;
            return E_FAIL;
        }
        m_bFile = false;
    } else {
        // A sound file is read whole, as a regular file of a sound's size:
        // the decoder then reads it as it reads a resource.
        if (!name || !*name || !Storage::ReadWholeFile(name, Storage::kMaxSoundFileBytes, "sound", m_FileBytes)) {
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: fopen call failed for %s\n", m_sName.c_str());
            return E_FAIL;
        }
        m_Memory = MemorySource { m_FileBytes.data(), int(m_FileBytes.size()), 0, m_Memory.aborted };
        if (!SetupsWithinBounds(m_Memory.data, size_t(m_Memory.size), m_sName, m_Memory.aborted)) {
            LogIfCutShort();
            std::vector<BYTE>().swap(m_FileBytes);
            return E_FAIL;
        }
        ov_callbacks callbacks = { MemoryRead, MemorySeek, MemoryClose, MemoryTell };
        int r = ov_open_callbacks(&m_Memory, &m_pDecoder->file, nullptr, 0, callbacks);
        if (r < 0) {
            if (!LogIfCutShort()) {
                LogMessage(&g_Log, "  CCOggSoundRead::Open error: ov_open returned %i in %s\n", r, m_sName.c_str());
                LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s: %s\n", m_sName.c_str(), OggErrorText(r));
            }
            std::vector<BYTE>().swap(m_FileBytes);
            return E_FAIL;
        }
        m_bFile = true;
    }
    m_bOpen = true;
    vorbis_info* info = ov_info(&m_pDecoder->file, -1);
    ogg_int64_t total = ov_pcm_total(&m_pDecoder->file, -1);
    // The decoder promises 16-bit PCM of its channels at its rate; a stream
    // whose header or length cannot give that is refused.
    if (!info || info->channels < 1 || info->channels > 8 || info->rate < 1 || info->rate > 1000000 || total < 0
        || total * 2 * info->channels > 0x7FFFFFFF) {
        LogMessage(&g_Log, "  CCOggSoundRead::Open error: unsupported stream in %s\n", m_sName.c_str());
        Close();
        return E_FAIL;
    }
    // Chained streams are read as one: a stream whose channels or rate
    // differ from the first's would be taken in the first's frames, as
    // noise at another speed.
    const long links = ov_streams(&m_pDecoder->file);
    for (long link = 1; link < links; ++link) {
        const vorbis_info* other = ov_info(&m_pDecoder->file, int(link));
        if (!other || other->channels != info->channels || other->rate != info->rate) {
            LogMessage(&g_Log,
                "  CCOggSoundRead::Open error: stream %ld of %s has other channels or another rate than the first\n",
                link + 1, m_sName.c_str());
            Close();
            return E_FAIL;
        }
    }
    // vorbisfile's opening of a chain leaves it past the first stream's
    // samples when they fit on one page: the chain is read from its start.
    if (links > 1 && ov_pcm_seek(&m_pDecoder->file, 0) != 0) {
        LogMessage(&g_Log, "  CCOggSoundRead::Open error: the start of %s cannot be found\n", m_sName.c_str());
        Close();
        return E_FAIL;
    }
    m_Format = {};
    m_Format.wFormatTag = WAVE_FORMAT_PCM;
    m_Format.nChannels = WORD(info->channels);
    m_Format.nSamplesPerSec = DWORD(info->rate);
    m_Format.wBitsPerSample = 16;
    m_Format.nBlockAlign = WORD(info->channels * 2);
    m_Format.nAvgBytesPerSec = m_Format.nBlockAlign * m_Format.nSamplesPerSec;
    m_Format.cbSize = 0;
    m_uPcmSize = unsigned(total) * m_Format.nBlockAlign;
    return 0;
}

bool COggSoundRead::LogIfCutShort() const
{
    if (!m_Memory.aborted || !m_Memory.aborted->load(std::memory_order_relaxed))
        return false;
    LogMessage(&g_Log, "  CCOggSoundRead::Open: the opening of %s was cut short\n", m_sName.c_str());
    return true;
}

HRESULT COggSoundRead::Reset()
{
    if (!m_bOpen)
        return E_FAIL;
    m_Memory.position = 0;
    return ov_pcm_seek(&m_pDecoder->file, 0) == 0 ? 0 : E_FAIL;
}

HRESULT COggSoundRead::Read(unsigned size, BYTE* buffer, unsigned* bytesRead)
{
    *bytesRead = 0;
    if (!m_bOpen) {
        LogMessage(&g_Log, "  COggSoundRead::Read error: error in the stream in %s\n", m_sName.c_str());
        return E_FAIL;
    }
    // Whole frames only: vorbisfile refuses a piece that splits one, which
    // 4096 bytes do for three, five, six and seven channels.
    const unsigned frame = m_Format.nBlockAlign;
    const unsigned piece = 4096 / frame * frame;
    while (size - *bytesRead >= frame) {
        int bitstream = 0;
        const unsigned wanted = std::min(size - *bytesRead, piece) / frame * frame;
        BYTE* at = buffer + *bytesRead;
        long n = ov_read(&m_pDecoder->file, reinterpret_cast<char*>(at), int(wanted), 0, 2, 1, &bitstream);
        if (n == 0)
            break;
        if (n < 0) {
            LogMessage(&g_Log, "  COggSoundRead::Read error: error in the stream in %s\n", m_sName.c_str());
            return E_FAIL;
        }
        ToWaveChannelOrder(at, unsigned(n) / frame);
        *bytesRead += unsigned(n);
    }
    return 0;
}

// Vorbis orders the channels of three and more as the front left, centre,
// front right and then the rest; a WAVE frame follows the speaker-mask
// order: front left, front right, centre, low frequency, back, sides.
void COggSoundRead::ToWaveChannelOrder(BYTE* frames, unsigned count) const
{
    static const int orders[9][8] = {
        {},
        {},
        {},
        { 0, 2, 1 },
        { 0, 1, 2, 3 },
        { 0, 2, 1, 3, 4 },
        { 0, 2, 1, 5, 3, 4 },
        { 0, 2, 1, 6, 5, 3, 4 },
        { 0, 2, 1, 7, 5, 6, 3, 4 },
    };
    const int channels = m_Format.nChannels;
    if (channels < 3 || channels == 4 || channels > 8)
        return;
    const int* order = orders[channels];
    int16_t in[8];
    for (unsigned f = 0; f < count; ++f, frames += m_Format.nBlockAlign) {
        std::memcpy(in, frames, size_t(channels) * 2);
        for (int c = 0; c < channels; ++c)
            std::memcpy(frames + 2 * c, &in[order[c]], 2);
    }
}

HRESULT COggSoundRead::Close()
{
    if (m_bOpen) {
        ov_clear(&m_pDecoder->file);
        m_pDecoder->file = {};
    }
    if (m_hResource)
        FreeResource(m_hResource);
    m_hResource = nullptr;
    m_FileBytes.clear();
    m_FileBytes.shrink_to_fit();
    m_bOpen = false;
    m_bFile = false;
    return 0;
}

unsigned COggSoundRead::GetRemaining()
{
    if (!m_bOpen)
        return 0;
    ogg_int64_t total = ov_pcm_total(&m_pDecoder->file, -1);
    ogg_int64_t at = ov_pcm_tell(&m_pDecoder->file);
    return total > at ? unsigned(total - at) : 0;
}

float COggSoundRead::GetLengthSeconds()
{
    return m_bOpen ? float(ov_time_total(&m_pDecoder->file, -1)) : 0.0f;
}

float COggSoundRead::GetPositionSeconds()
{
    return m_bOpen ? float(ov_time_tell(&m_pDecoder->file)) : 0.0f;
}
