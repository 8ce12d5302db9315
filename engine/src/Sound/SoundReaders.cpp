// WAVE and OGG Vorbis readers over resources and files.
#include <Engine/SoundReaders.h>

#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <fileapi.h>
#include <libloaderapi.h>
#include <mmreg.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string_view>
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
    // A read or rewind failed: libvorbis may hold half-built decode tables
    // (a codebook whose tables failed stays zero-filled and is taken as
    // built at the next attempt, which divides by its dimension), so the
    // decoder is not asked again until the sound is opened anew.
    bool failed = false;
};

namespace {

// The memory source never fails: an opening is cut short before vorbisfile
// begins it (below), never inside it. vorbisfile's opening of a chain keeps
// each stream's headers on its stack until the last stream is read, and a
// read that fails on the way drops them all for good (48 MB for a chain of
// 1,655 streams).
size_t MemoryRead(void* dest, size_t elementSize, size_t count, void* source)
{
    auto* m = static_cast<COggSoundRead::MemorySource*>(source);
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

// vorbisfile reads a sound's bytes from memory through these.
const ov_callbacks kMemoryCallbacks = { MemoryRead, MemorySeek, MemoryClose, MemoryTell };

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

// The decoder draws a floor of type 0 (encoders have written floors of type
// 1 since Vorbis 1.0) from its order's coefficients at every line of every
// block, channel by channel: a stream of 8 channels at 200 kHz whose floors
// have the largest order, 255, took 0.43 s of processor time a second of
// sound (0.14 s a megabyte of samples; music takes 0.002 s a second, 0.011 s
// a megabyte), so a 2.7 MB sound held whole took 36 s of the show's start to
// decode. A stream with a floor of type 0 of a higher order than
// kMaxFloorOrder is refused; at that order it costs what the other parts of
// a stream can make it cost (0.17 s a second).
constexpr long kMaxFloorOrder = 64;

// The decoder couples channels in pairs, each coupling step going over every
// line of every block whether the block holds any sound or not: a stream of
// two channels whose one mapping has the largest count of steps, 256, took
// 6-7 times the processor time of the same stream without them (0.07-0.085 s
// a megabyte of samples: a sound held whole of 256 MB took 18-22 s of the
// show's start; music that big takes 2.3-2.8 s). Encoders couple each pair
// of channels at most once (stereo: one step); a mapping of more steps than
// its stream's channels make pairs is refused.
long MaxCouplingSteps(int channels)
{
    return long(channels) * (channels - 1) / 2;
}

// libvorbis builds a codebook's decode tables with arrays of twelve bytes an
// entry on the stack of the thread that opens or first reads the stream: a
// book of 1,030,000 entries in one dimension (counted once each, within
// kMaxSetupEntries; 4 KB of file) overflowed the 8 MB stack of the show's
// thread, and a thread made while the stack has no limit gets 2 MB. The
// largest book an encoder writes holds 6,561 entries; a book of more than
// kMaxBookEntries (768 KB of those arrays) is refused.
constexpr long kMaxBookEntries = 1L << 16;

// What the decode tables built from a setup's codebooks weigh, in quarters
// of an entry: the decoder keeps about nine bytes an entry a book uses and
// four a value it unpacks, and building an entry's takes about 0.13 us
// besides, so an unpacked value weighs a quarter of an entry.
constexpr uint64_t kEntryWeight = 4;
constexpr uint64_t kValueWeight = 1;

// What the setup packet of a stream of `channels` channels makes the decoder
// do at every block, read up to its mappings.
struct SetupShape {
    long floorOrder = 0; // the floors of type 0's largest order
    long couplingSteps = 0; // the mappings' largest count of coupling steps
    long largestBook = 0; // the codebooks' largest count of entries
    uint64_t tableWeight = 0; // what the codebooks' decode tables weigh
    // What the residues' partition maps weigh (part of tableWeight): the
    // decoder builds them again each time it takes the stream up.
    uint64_t mapWeight = 0;
    long modes = 0; // how many modes the audio packets choose from
};

// A codebook's count of entries and of dimensions, as its header claims.
struct BookSize {
    long entries = 0;
    long dimensions = 0;
};

// What the decoder's map of a residue's partition values weighs, in quarters
// of an entry: for each value its group book can name (the classifications
// to the power of the book's dimensions, at most its entries) it allocates a
// block of four bytes a dimension, about twice an entry's bytes and time
// and half an entry more a dimension. 64 residues of four classifications
// sharing one book of 65,536 entries in 8 dimensions (a 1.5 KB stream) took
// 1.5 s and 228 MB at the first read, and the book weighed 65,536 entries.
uint64_t ResidueMapWeight(long classifications, const BookSize& groupBook)
{
    if (groupBook.dimensions < 1)
        return 0; // the decoder refuses it
    uint64_t values = 1;
    for (long d = 0; d < groupBook.dimensions; ++d) {
        values *= uint64_t(classifications);
        if (values > uint64_t(groupBook.entries))
            return 0; // the decoder refuses it
    }
    return values * (8 + 2 * uint64_t(groupBook.dimensions));
}

// The shape of a setup packet read up to its floors (`b` at its time
// section), read as libvorbis reads it; what cannot be read, which the
// decoder refuses, ends the walk.
SetupShape ReadSetupShape(oggpack_buffer* b, int channels, const std::vector<BookSize>& books)
{
    SetupShape shape;
    const long times = oggpack_read(b, 6) + 1;
    for (long t = 0; t < times; ++t)
        oggpack_read(b, 16);
    const long floors = oggpack_read(b, 6) + 1;
    for (long floor = 0; floor < floors; ++floor) {
        const long type = oggpack_read(b, 16);
        if (type == 0) {
            shape.floorOrder = std::max(shape.floorOrder, oggpack_read(b, 8));
            oggpack_read(b, 16); // rate
            oggpack_read(b, 16); // bark map size
            oggpack_read(b, 6); // amplitude bits
            oggpack_read(b, 8); // amplitude offset
            const long books = oggpack_read(b, 4) + 1;
            for (long k = 0; k < books; ++k)
                oggpack_read(b, 8);
        } else if (type == 1) {
            const long partitions = oggpack_read(b, 5);
            long partitionClass[31] = {};
            long classes = 0;
            for (long p = 0; p < partitions; ++p) {
                partitionClass[p] = std::max(0L, oggpack_read(b, 4));
                classes = std::max(classes, partitionClass[p] + 1);
            }
            long dimensions[16] = {};
            for (long c = 0; c < classes; ++c) {
                dimensions[c] = oggpack_read(b, 3) + 1;
                const long subclasses = oggpack_read(b, 2);
                if (subclasses < 0)
                    return shape;
                if (subclasses > 0)
                    oggpack_read(b, 8);
                for (long k = 0; k < (1L << subclasses); ++k)
                    oggpack_read(b, 8);
            }
            oggpack_read(b, 2); // multiplier
            const long rangeBits = oggpack_read(b, 4);
            if (rangeBits < 0)
                return shape;
            for (long p = 0; p < partitions; ++p)
                for (long d = 0; d < dimensions[partitionClass[p]]; ++d)
                    oggpack_read(b, int(rangeBits));
        } else
            return shape;
    }
    const long residues = oggpack_read(b, 6) + 1;
    for (long residue = 0; residue < residues; ++residue) {
        const long type = oggpack_read(b, 16);
        if (type < 0 || type > 2)
            return shape;
        oggpack_read(b, 24); // begin
        oggpack_read(b, 24); // end
        oggpack_read(b, 24); // partition size
        const long classifications = oggpack_read(b, 6) + 1;
        const long groupBook = oggpack_read(b, 8); // the classification book
        if (groupBook < 0)
            return shape;
        if (size_t(groupBook) < books.size()) {
            const uint64_t map = ResidueMapWeight(classifications, books[size_t(groupBook)]);
            shape.tableWeight += map;
            shape.mapWeight += map;
        }
        long books = 0;
        for (long c = 0; c < classifications; ++c) {
            long cascade = oggpack_read(b, 3);
            const long more = oggpack_read(b, 1);
            if (more < 0)
                return shape;
            if (more == 1)
                cascade |= oggpack_read(b, 5) << 3;
            for (; cascade > 0; cascade >>= 1)
                books += cascade & 1;
        }
        for (long k = 0; k < books; ++k)
            oggpack_read(b, 8);
    }
    const int channelBits = BitLength(uint64_t(std::max(channels - 1, 0)));
    const long mappings = oggpack_read(b, 6) + 1;
    for (long mapping = 0; mapping < mappings; ++mapping) {
        if (oggpack_read(b, 16) != 0)
            return shape;
        long submaps = 1;
        const long manySubmaps = oggpack_read(b, 1);
        if (manySubmaps == 1)
            submaps = oggpack_read(b, 4) + 1;
        const long coupled = oggpack_read(b, 1);
        if (manySubmaps < 0 || submaps <= 0 || coupled < 0)
            return shape;
        if (coupled == 1) {
            const long steps = oggpack_read(b, 8) + 1;
            shape.couplingSteps = std::max(shape.couplingSteps, steps);
            for (long step = 0; step < steps; ++step) {
                oggpack_read(b, channelBits);
                oggpack_read(b, channelBits);
            }
        }
        oggpack_read(b, 2); // reserved
        if (submaps > 1)
            for (int c = 0; c < channels; ++c)
                oggpack_read(b, 4);
        for (long submap = 0; submap < submaps; ++submap) {
            oggpack_read(b, 8); // time
            oggpack_read(b, 8); // floor
            oggpack_read(b, 8); // residue
        }
    }
    shape.modes = oggpack_read(b, 6) + 1;
    return shape;
}

// The entries the codebooks of a Vorbis setup packet claim, read as
// libvorbis reads them, up to where the books end or the packet does; each
// book counts its entries and, when it keeps a value a dimension, those too.
// When the books are read whole, `shape` is what the rest of the setup of a
// stream of `channels` channels describes.
uint64_t SetupEntries(unsigned char* packet, long bytes, int channels, SetupShape* shape)
{
    *shape = {};
    oggpack_buffer b;
    oggpack_readinit(&b, packet, int(bytes));
    for (int i = 0; i < 7; ++i)
        oggpack_read(&b, 8);
    const long books = oggpack_read(&b, 8);
    uint64_t total = 0;
    std::vector<BookSize> sizes;
    long book = 0;
    for (; book <= books && books >= 0; ++book) {
        if (oggpack_read(&b, 24) != 0x564342)
            break;
        const long dimensions = oggpack_read(&b, 16);
        const long entries = oggpack_read(&b, 24);
        if (dimensions < 0 || entries < 0)
            break;
        shape->largestBook = std::max(shape->largestBook, entries);
        sizes.push_back({ entries, dimensions });
        total += uint64_t(entries) * (1 + uint64_t(dimensions));
        if (total > kMaxSetupEntries)
            break;
        // The lengths, to find where the next book starts; the entries of
        // a book "ordered by length" or not sparse are all used.
        uint64_t used = uint64_t(entries);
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
            if (sparse == 1)
                used = 0;
            for (long e = 0; e < entries; ++e) {
                const bool present = sparse != 1 || oggpack_read(&b, 1) == 1;
                if (present && oggpack_read(&b, 5) < 0)
                    return total;
                used += sparse == 1 && present;
            }
        } else
            break;
        shape->tableWeight += used * kEntryWeight;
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
            // The decoder unpacks a value a dimension for each entry used.
            shape->tableWeight += used * uint64_t(dimensions) * kValueWeight;
            for (uint64_t v = 0; v < values; ++v)
                if (oggpack_read(&b, int(bits)) < 0)
                    return total;
        } else if (mapping != 0)
            break;
    }
    if (books >= 0 && book == books + 1) {
        const SetupShape ofBooks = *shape;
        *shape = ReadSetupShape(&b, channels, sizes);
        shape->largestBook = ofBooks.largestBook;
        shape->tableWeight += ofBooks.tableWeight;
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

// The decoder builds a stream's decode tables when it first reads it (the
// opening check below builds and drops them first) and keeps them until the
// file is closed: 64 chained streams of 262 KB, each with 1,020,000 entries
// in books of no dimension, took 8.5 s to open, as long to read and held
// 567 MB while they played. The tables of a file's streams weigh at most
// kMaxFileTableEntries entries (about a second of building and 72 MB, or
// 128 MiB of unpacked values): an encoder's setup weighs 4,000-40,500 (the
// most at 6 channels and the highest quality), so 200 streams of any
// encoder chain.
constexpr uint64_t kMaxFileTableEntries = uint64_t(1) << 23;

// The decoder builds a stream's residue partition maps again each time it
// takes the stream up: at each stream of a chain it plays through, and at
// the rewind of a looping chain. A looping chain of two streams of 52 ms
// whose maps weigh 12.6 M each (8 residues sharing a book of 65,536 entries
// in 8 dimensions, 916 bytes in all) took 68 ms to decode a round: its
// refill thread held the music stream's lock without a break, and the show's
// calls waited up to 9 s for it. A chain's maps weigh at most
// kMaxMapWeightPerSecond for each second it plays (their building then takes
// about a tenth of the playing time): a chain of 1,000 streams of 26 ms of
// an encoder's setup opens.
constexpr uint64_t kMaxMapWeightPerSecond = uint64_t(1) << 25;

// Each round of a sound the decoder reads every page after the first
// stream's headers (checking each page's sum and copying its bytes) and
// takes out every packet of the Vorbis stream, trying packets that hold no
// samples one after another within one read: 50 ms of sound followed by 50
// million empty packets (55 MB) took 0.68 s a round, a looping music track
// 14 times its playing time, in one read. That work weighs a unit for each
// byte and kPacketWeight for each page and each Vorbis packet (a unit costs
// about 0.75 ns); a file's samples carry at most kMaxRoundWeightPerSecond for
// each second they play (about 12 ms of work), and any file kMinRoundWeight.
// An encoder's white noise at the highest quality weighs 6% of that bound at
// eight channels and 192 kHz, 0.4% in stereo at 44.1 kHz.
// The playing time both bounds allow for is what the pages claim, but no
// more than the packets can hold: a Vorbis audio packet gives at most a
// quarter of its block and a quarter of a long block before it, and a packet
// the decoder cannot take as audio (no bytes, a header's first bit, a mode
// the setup lacks, too few bits for its window flags) none. 50 ms of sound,
// then 50 million empty packets and a last page claiming 12 hours (55 MB)
// passed both bounds, and each round of a looping track took 1.35 s of
// decoding in one read, 20 times its playing time.
constexpr uint64_t kPacketWeight = 16;
constexpr uint64_t kMaxRoundWeightPerSecond = uint64_t(1) << 24;
constexpr uint64_t kMinRoundWeight = uint64_t(1) << 16;

// Within one read the decoder goes on through pages and packets until a
// packet gives samples: 120 s of tone with 58 million empty packets in one
// place (64 MB, within the bound of a round) took 0.9 s in one read, with the
// music stream's lock held, and a rewind past them at the start 1.7 s. The
// pages and packets between two packets that give samples weigh at most
// kMaxReadWeight (240,000 empty packets in one place took 3.7 ms in one
// read). A stream's first packet after its headers or a rewind gives none
// (it only starts the window), and the run at the end of a file and the one
// at its start are one read at the rewind of a looping sound. An encoder's
// files weigh at most 5,600 (eight channels at 192 kHz, the highest quality),
// a stream with 240 KB of another stream's pages after each of its pages
// 482,000.
constexpr uint64_t kMaxReadWeight = uint64_t(1) << 22;

// A file's streams are looked at for their setup headers' codebooks
// (kMaxSetupEntries each, kMaxFileEntries in all, at most kMaxChainedStreams
// streams). A Vorbis stream's packets are looked at until its setup header,
// for at most kMaxPendingStreams streams at a time (the decoder plays one
// stream of those that start together). A file with more streams waiting for
// their headers is refused: a stream whose headers never come would otherwise
// keep its place, and the streams after it would go unseen.
constexpr size_t kMaxPendingStreams = 8;

// vorbisfile opens a file of chained streams by a binary search for where
// each link (a run of first pages, then the pages of the streams they start)
// ends, going one level deeper a link and keeping each link's headers on its
// stack until the last link is read: a link it cannot read drops the headers
// of every link before it for good (30 MB each time a 4 MB chain of 1,000
// streams with a damaged last stream was opened, and a music track that fails
// is tried again each pass of its play list). The check below walks the pages
// in order and refuses, naming the file, whatever would make that opening
// fail past the first link, so that it always runs to its end; what fails in
// the first link is left to vorbisfile, which then keeps nothing.
// vorbisfile searches and reads in steps of 64 KiB.
constexpr size_t kSearchStep = 65536;
// Streams starting together in one link: vorbisfile looks each page's serial
// number up among them.
constexpr size_t kMaxLinkStreams = 256;
// vorbisfile finds a link's last Vorbis page by going back from the link's
// end one page at a time, reading 64 KiB for each: a link whose Vorbis stream
// ended 200,000 small pages of another stream earlier took 11 s in one call.
constexpr unsigned kMaxBackSteps = 1024;
// Bytes libogg checks for page marks ("OggS") that begin no page of the walk:
// damaged pages, marks in the bytes between pages or inside pages. Each check
// reads up to 64 KiB; vorbisfile checks such a mark again each time a search
// comes by it (a 64 KB file followed by 15 MB of failed marks took 249 s to
// open, and the walk over it 2.2 s).
constexpr size_t kMaxMarkBytes = size_t(8) << 20;

class OggOpeningCheck {
public:
    OggOpeningCheck(const BYTE* data, size_t size, const std::string& label)
        : m_Data(data)
        , m_Size(size)
        , m_Label(label)
    {
        ogg_sync_init(&m_Sync);
        ogg_sync_init(&m_Mark);
        ogg_stream_init(&m_Vorbis, 0);
        vorbis_info_init(&m_Info);
        vorbis_comment_init(&m_Comment);
    }
    ~OggOpeningCheck()
    {
        for (auto& stream : m_Pending)
            ogg_stream_clear(&stream.state);
        ogg_sync_clear(&m_Sync);
        ogg_sync_clear(&m_Mark);
        ogg_stream_clear(&m_Vorbis);
        vorbis_comment_clear(&m_Comment);
        vorbis_info_clear(&m_Info);
    }
    OggOpeningCheck(const OggOpeningCheck&) = delete;
    OggOpeningCheck& operator=(const OggOpeningCheck&) = delete;

    // False, with a line naming the file, when the file is refused; false
    // without one when `aborted` was set.
    bool Run(const std::atomic<bool>* aborted);
    // Leaves in `bytes` (the bytes the check was made over, Run not called)
    // the pages a walk from the start finds, in order, without the bytes
    // before, between and after them. False, with a line naming the file,
    // past the bound on damaged pages and stray marks the walk of Run keeps;
    // false without one when `aborted` was set.
    bool KeepOnlyPages(std::vector<BYTE>& bytes, const std::atomic<bool>* aborted);
    // After Run: the walk read the file to its end, and every byte of it lay
    // in a page.
    bool WholePages() const { return m_WholePages; }
    // After Run: what the partition maps of the file's streams weigh.
    uint64_t MapWeight() const { return m_FileMapWeight; }
    // After Run: what a round of the file's samples weighs, for the pages
    // and packets the decoder goes through after the first link's headers.
    uint64_t RoundWeight() const { return m_RoundWeight; }
    // After Run: the most samples a round of the file's Vorbis packets can
    // give; -1 when the walk ended before the file did.
    int64_t MostSamples() const { return m_Walked ? int64_t(m_MostSamples) : -1; }

private:
    enum class Verdict { Continue, Opens, Refused };
    enum class Phase { NoLink, FirstPages, Headers, Samples };

    Verdict Page(ogg_page& page, size_t start, size_t length, size_t gap);
    void CountRoundWork(const ogg_page& page, bool vorbis);
    void CountAudioPackets(const ogg_page& page);
    // The most samples the packet beginning with the `bytes` bytes at
    // `packet` (all of it when fewer than 255) can give.
    uint64_t MostSamplesOf(unsigned char* packet, long bytes);
    // A packet that gives samples ends a read's run of pages and packets,
    // but for a stream's first.
    void PacketOfSamples();
    void EndRun();
    bool SetupsWithinBounds(ogg_page& page);
    Verdict StartLink(ogg_page& page, size_t start);
    Verdict AddFirstPage(ogg_page& page, size_t start);
    Verdict TakeHeaders();
    Verdict EndLink(bool another);
    bool MarksBeginNoPage(size_t from, size_t to, bool pastTheEnd);
    // The bytes of the page a page mark at `at` begins, past the end of the
    // file when it runs past it.
    size_t MarkedLength(size_t at) const;
    bool CountMarkBytes(size_t bytes);
    // Moves `at` past the `skipped` bytes libogg's page search passed over,
    // counting the page a mark there claimed; false past the bound on them.
    bool PassOver(size_t& at, long skipped);
    // The next page of a walk from the start, feeding the file's bytes from
    // `fed` on: its length, with `at` at its start; 0 once the bytes are
    // used up; -1 when the walk ends (aborted, or past the bound on stray
    // marks). `*outside`, when given, is set when bytes that are no page were
    // passed over.
    long NextPage(ogg_page& page, size_t& fed, size_t& at, bool* outside, const std::atomic<bool>* aborted);
    // What vorbisfile fails on: in the first link's headers it refuses the
    // file and keeps nothing; past them the file is refused here.
    Verdict Fails(const char* why);
    Verdict Refuse(const char* why);

    const BYTE* m_Data;
    size_t m_Size;
    const std::string& m_Label;
    ogg_sync_state m_Sync;
    ogg_sync_state m_Mark; // checks a page mark found inside a page

    // The setup headers' bounds.
    struct PendingStream {
        long serial;
        int channels; // as its identification header says
        ogg_stream_state state;
    };
    std::vector<PendingStream> m_Pending; // before their setup
    uint64_t m_FileEntries = 0;
    uint64_t m_FileTableWeight = 0;
    uint64_t m_FileMapWeight = 0;
    uint64_t m_RoundWeight = 0;
    uint64_t m_MostSamples = 0;
    // One read's run of pages and packets.
    uint64_t m_Run = 0;
    uint64_t m_StartRun = 0; // the run before the file's first samples
    bool m_RunsBegun = false; // m_StartRun is known
    uint64_t m_ReadWeight = 0;
    bool m_PacketGives = false; // the packet of the last segment gives samples
    bool m_InPacket = false; // the last segment left its packet open
    long m_NextPage = -1; // the sequence number of the Vorbis stream's next page
    bool m_StreamStarted = false; // the link's first audio packet came
    bool m_Walked = false;
    unsigned m_VorbisStreams = 0;
    size_t m_MarkBytes = 0;
    bool m_WholePages = false;

    // The links as vorbisfile sees them.
    Phase m_Phase = Phase::NoLink;
    unsigned m_Links = 0;
    std::vector<int> m_LinkSerials; // the current link's first pages
    // Those of the links before, in order: a table of a fixed hash let a
    // file put its serial numbers in one bucket (164 links of 256 streams,
    // 1.6 MB, took 4.5 s in one call of the opening).
    std::set<int> m_EarlierSerials;
    size_t m_LargestGap = 0;
    bool m_HaveVorbis = false;
    int m_VorbisSerial = 0;
    ogg_stream_state m_Vorbis; // the link's Vorbis stream, up to its headers
    vorbis_info m_Info;
    vorbis_comment m_Comment;
    int m_Headers = 0; // after the identification header
    bool m_SecondFirstPage = false; // a first page came among the headers
    bool m_SamplesStart = false; // vorbisfile found where the samples start
    int m_Channels = 0;
    long m_Rate = 0;
    long m_LongBlock = 0; // of the current link
    // The modes of the setup SetupsWithinBounds read last: the link's Vorbis
    // stream's when its headers end, as both take its pages alike.
    long m_LastSetupModes = 0;
    int m_ModeBits = 0; // of the current link's audio packets
    size_t m_LastVorbisPage = 0;
    unsigned m_PagesAfterVorbis = 0;
    unsigned m_BackSteps = 0;
};

bool OggOpeningCheck::Run(const std::atomic<bool>* aborted)
{
    size_t fed = 0;
    size_t at = 0; // where the sync state's unread bytes begin in the file
    size_t lastEnd = 0;
    bool skipped = false; // bytes before, between or after pages
    Verdict verdict = Verdict::Continue;
    while (verdict == Verdict::Continue) {
        ogg_page page;
        const long r = NextPage(page, fed, at, &skipped, aborted);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        verdict = Page(page, at, size_t(r), at - lastEnd);
        skipped = skipped || at != lastEnd;
        at += size_t(r);
        lastEnd = at;
    }
    if (verdict == Verdict::Refused)
        return false;
    if (verdict == Verdict::Opens)
        return true;
    // The bytes after the last page hold a page mark whose page runs past
    // the end (a file cut short): a search that begins after it must find no
    // page the walk did not.
    if (at + 1 < m_Size && !MarksBeginNoPage(at + 1, m_Size, true))
        return false;
    m_WholePages = !skipped && at == m_Size;
    if (EndLink(false) == Verdict::Refused)
        return false;
    // The run at the end and the one at the start are read at a rewind.
    m_ReadWeight = std::max(m_ReadWeight, m_Run + (m_RunsBegun ? m_StartRun : 0));
    if (m_ReadWeight > kMaxReadWeight) {
        Refuse("holds more pages and packets between two packets of samples than one read may go through");
        return false;
    }
    m_Walked = true;
    return true;
}

OggOpeningCheck::Verdict OggOpeningCheck::Page(ogg_page& page, size_t start, size_t length, size_t gap)
{
    if (!MarksBeginNoPage(start + 1, start + length, false) || !SetupsWithinBounds(page))
        return Verdict::Refused;
    const int serial = ogg_page_serialno(&page);
    const bool first = ogg_page_bos(&page) != 0;
    if (m_Phase == Phase::NoLink) {
        // vorbisfile looks for the first page in the first 64 KiB.
        if (!first || gap >= kSearchStep)
            return Verdict::Opens;
        return StartLink(page, start);
    }
    m_LargestGap = std::max(m_LargestGap, gap);
    if (m_Phase == Phase::Samples || m_Links > 1)
        CountRoundWork(page, m_HaveVorbis && serial == m_VorbisSerial);
    if (m_Phase == Phase::Samples && serial == m_VorbisSerial)
        CountAudioPackets(page);
    const bool inLink = std::find(m_LinkSerials.begin(), m_LinkSerials.end(), serial) != m_LinkSerials.end();
    if (!inLink) {
        if (!first)
            return Refuse("has a page of a stream that no first page of its link began");
        if (m_Phase != Phase::FirstPages) {
            const Verdict ended = EndLink(true);
            return ended != Verdict::Continue ? ended : StartLink(page, start);
        }
    }
    if (m_Phase != Phase::Samples && gap >= kSearchStep)
        return Fails("has more than 64 KiB between the pages of a stream's headers");
    if (m_Links > 1 && gap >= kSearchStep)
        return Refuse("chains streams whose pages are more than 64 KiB apart");
    // vorbisfile's search for the link's last Vorbis page passes the pages
    // after it one at a time.
    if (m_HaveVorbis && serial == m_VorbisSerial) {
        m_NextPage = ogg_page_pageno(&page) + 1;
        m_LastVorbisPage = start;
        m_PagesAfterVorbis = 0;
    } else if (m_HaveVorbis && start > m_LastVorbisPage + kSearchStep)
        ++m_PagesAfterVorbis;

    switch (m_Phase) {
    case Phase::FirstPages:
        if (m_HaveVorbis && serial == m_VorbisSerial) {
            ogg_stream_pagein(&m_Vorbis, &page);
            m_Phase = Phase::Headers;
            return TakeHeaders();
        }
        if (first)
            return inLink ? Fails("has two first pages of one stream") : AddFirstPage(page, start);
        if (!m_HaveVorbis)
            return Fails("has a link of streams without a Vorbis stream");
        // vorbisfile passes over this page and reads the headers on.
        m_Phase = Phase::Headers;
        return TakeHeaders();
    case Phase::Headers:
        if (serial == m_VorbisSerial) {
            ogg_stream_pagein(&m_Vorbis, &page);
            return TakeHeaders();
        }
        if (first) {
            if (m_SecondFirstPage)
                return Fails("has first pages among a stream's headers");
            m_SecondFirstPage = true;
        }
        return Verdict::Continue;
    case Phase::Samples:
        // vorbisfile looks for where a link's samples start up to the
        // first of its Vorbis pages that tells, or a first page.
        if (first || (serial == m_VorbisSerial && ogg_page_granulepos(&page) != -1))
            m_SamplesStart = true;
        return Verdict::Continue;
    case Phase::NoLink:
        break;
    }
    return Verdict::Continue;
}

void OggOpeningCheck::CountRoundWork(const ogg_page& page, bool vorbis)
{
    const uint64_t before = m_RoundWeight;
    m_RoundWeight += uint64_t(page.header_len) + uint64_t(page.body_len) + kPacketWeight;
    if (vorbis) {
        // A lacing value below 255 ends a packet.
        const int segments = page.header[26];
        for (int i = 0; i < segments; ++i)
            m_RoundWeight += page.header[27 + i] < 255 ? kPacketWeight : 0;
    }
    // The audio packets of the link's Vorbis stream add to the run one at a
    // time (CountAudioPackets); the rest of the page adds to it whole, but
    // for a later link's header pages: their tags (a picture of megabytes)
    // are read once as the link begins, at a cost in proportion to their
    // bytes (60 MB 75 ms), as any file's bytes are.
    if (vorbis && m_Phase == Phase::Samples)
        m_Run += uint64_t(page.header_len) + kPacketWeight;
    else if (m_Phase == Phase::Samples)
        m_Run += m_RoundWeight - before;
    else
        m_Run += kPacketWeight;
}

void OggOpeningCheck::CountAudioPackets(const ogg_page& page)
{
    // A packet begins at the first segment of a page that continues none,
    // and after each end; the first bit of an audio packet is 0. A page that
    // continues no open packet has its first packet's end dropped, and one
    // that continues none drops the packet left open.
    const int segments = page.header[26];
    const bool continues = (page.header[5] & 1) != 0;
    // A page whose sequence number skips (a page lost or damaged) drops the
    // packet left open, and the decoder's read passes the gap on.
    if (ogg_page_pageno(&page) != m_NextPage)
        m_InPacket = false;
    bool begins = !continues;
    if (continues && !m_InPacket)
        m_PacketGives = false;
    long offset = 0;
    for (int i = 0; i < segments; ++i) {
        const int lacing = page.header[27 + i];
        if (begins) {
            const uint64_t most = MostSamplesOf(page.body + offset, lacing);
            m_MostSamples += most;
            m_PacketGives = most > 0;
        }
        begins = lacing < 255;
        m_InPacket = !begins;
        offset += lacing;
        m_Run += uint64_t(lacing) + (begins ? kPacketWeight : 0);
        if (begins && m_PacketGives)
            PacketOfSamples();
    }
}

void OggOpeningCheck::PacketOfSamples()
{
    if (!m_StreamStarted) {
        m_StreamStarted = true;
        return;
    }
    EndRun();
}

void OggOpeningCheck::EndRun()
{
    if (!m_RunsBegun) {
        m_StartRun = m_Run;
        m_RunsBegun = true;
    } else
        m_ReadWeight = std::max(m_ReadWeight, m_Run);
    m_Run = 0;
}

uint64_t OggOpeningCheck::MostSamplesOf(unsigned char* packet, long bytes)
{
    ogg_packet op {};
    op.packet = packet;
    op.bytes = bytes;
    const long block = bytes > 0 ? vorbis_packet_blocksize(&m_Info, &op) : 0;
    if (block <= 0)
        return 0;
    // A long block's packet reads the windows of its neighbours too.
    if (block == m_LongBlock && 1 + m_ModeBits + 2 > 8 * bytes)
        return 0;
    return uint64_t(block + m_LongBlock) / 4;
}

OggOpeningCheck::Verdict OggOpeningCheck::StartLink(ogg_page& page, size_t start)
{
    ++m_Links;
    if (m_Links > 1 && m_LargestGap >= kSearchStep)
        return Refuse("chains streams whose pages are more than 64 KiB apart");
    m_Phase = Phase::FirstPages;
    m_LinkSerials.clear();
    m_HaveVorbis = false;
    m_Headers = 0;
    m_SecondFirstPage = false;
    m_SamplesStart = false;
    m_PagesAfterVorbis = 0;
    m_LongBlock = 0;
    m_ModeBits = 0;
    m_StreamStarted = false;
    m_PacketGives = false;
    m_InPacket = false;
    vorbis_comment_clear(&m_Comment);
    vorbis_info_clear(&m_Info);
    vorbis_info_init(&m_Info);
    vorbis_comment_init(&m_Comment);
    return AddFirstPage(page, start);
}

OggOpeningCheck::Verdict OggOpeningCheck::AddFirstPage(ogg_page& page, size_t start)
{
    if (m_LinkSerials.size() >= kMaxLinkStreams)
        return Refuse("has a link of more than 256 streams");
    // vorbisfile's search for where a link ends takes the pages of every
    // stream of its serial numbers for its own, those of any later link's
    // stream too, and then reads the next link's headers from inside it.
    const int serial = ogg_page_serialno(&page);
    if (m_EarlierSerials.count(serial) != 0)
        return Refuse("has a stream with the serial number of a stream of an earlier link");
    m_LinkSerials.push_back(serial);
    if (m_HaveVorbis)
        return Verdict::Continue;
    // The link's first stream whose first packet, whole on this page, is a
    // Vorbis identification header is the one vorbisfile plays.
    ogg_stream_reset_serialno(&m_Vorbis, serial);
    ogg_stream_pagein(&m_Vorbis, &page);
    ogg_packet packet;
    if (ogg_stream_packetout(&m_Vorbis, &packet) <= 0 || !vorbis_synthesis_idheader(&packet))
        return Verdict::Continue;
    m_HaveVorbis = true;
    m_VorbisSerial = serial;
    m_NextPage = ogg_page_pageno(&page) + 1;
    m_LastVorbisPage = start;
    if (vorbis_synthesis_headerin(&m_Info, &m_Comment, &packet) != 0)
        return Fails("has a damaged Vorbis identification header");
    return Verdict::Continue;
}

OggOpeningCheck::Verdict OggOpeningCheck::TakeHeaders()
{
    ogg_packet packet {};
    while (m_Headers < 2) {
        const int r = ogg_stream_packetout(&m_Vorbis, &packet);
        if (r == 0)
            return Verdict::Continue;
        if (r < 0 || vorbis_synthesis_headerin(&m_Info, &m_Comment, &packet) != 0)
            return Fails("has a damaged Vorbis comment or setup header");
        ++m_Headers;
    }
    m_ModeBits = BitLength(uint64_t(std::max(m_LastSetupModes - 1, 0L)));
    m_Phase = Phase::Samples;
    // vorbisfile builds the decode tables at its first read of the link, and
    // a codebook they cannot be built from fails that read with the tables
    // left half-built for the next one: they are built here first.
    vorbis_dsp_state dsp;
    if (vorbis_synthesis_init(&dsp, &m_Info) != 0)
        return Refuse("has a codebook the decoder cannot build");
    vorbis_block block;
    const bool blockReady = vorbis_block_init(&dsp, &block) == 0;
    if (blockReady)
        vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    if (!blockReady)
        return Refuse("has a setup the decoder cannot build");
    if (m_Links == 1) {
        m_Channels = m_Info.channels;
        m_Rate = m_Info.rate;
    } else if (m_Info.channels != m_Channels || m_Info.rate != m_Rate) {
        LogMessage(&g_Log,
            "  CCOggSoundRead::Open error: stream %u of %s has other channels or another rate than the first\n",
            m_Links, m_Label.c_str());
        return Verdict::Refused;
    }
    // The setup is kept until the link ends, to tell the packets after it;
    // the comments are not.
    vorbis_comment_clear(&m_Comment);
    vorbis_comment_init(&m_Comment);
    m_LongBlock = vorbis_info_blocksize(&m_Info, 1);
    while (ogg_stream_packetout(&m_Vorbis, &packet) == 1) {
        const uint64_t most = MostSamplesOf(packet.packet, std::min(packet.bytes, 255L));
        m_MostSamples += most;
        m_Run += kPacketWeight;
        if (most > 0)
            PacketOfSamples();
    }
    return Verdict::Continue;
}

OggOpeningCheck::Verdict OggOpeningCheck::EndLink(bool another)
{
    if (m_Phase == Phase::NoLink)
        return Verdict::Continue;
    if (m_Phase != Phase::Samples) {
        // The first link's headers cut short by the end of the file are
        // vorbisfile's to refuse; cut short by another link, they may not be.
        if (m_Links == 1 && !another)
            return Verdict::Opens;
        return Refuse("has a stream whose headers end before its link does");
    }
    // vorbisfile searches for a later link's end from where its samples
    // start: past the next link's first page, it took a page of that link
    // for the next one.
    if (another && m_Links > 1 && !m_SamplesStart)
        return Refuse("has a chained stream of no samples before the next one");
    m_BackSteps += m_PagesAfterVorbis;
    if (m_BackSteps > kMaxBackSteps)
        return Refuse("has more than 1024 pages of other streams after their links' Vorbis streams");
    m_EarlierSerials.insert(m_LinkSerials.begin(), m_LinkSerials.end());
    return Verdict::Continue;
}

// True when no page mark ("OggS") in [from, to) begins a page that a search
// from a point before it would find: a search of vorbisfile's that begins
// inside a page finds such a page, or runs into the end of the file, where
// the walk finds the next page. `pastTheEnd` allows marks whose page runs
// past the end of the file.
bool OggOpeningCheck::MarksBeginNoPage(size_t from, size_t to, bool pastTheEnd)
{
    const std::string_view bytes(reinterpret_cast<const char*>(m_Data), m_Size);
    for (size_t at = bytes.find("OggS", from); at != std::string_view::npos && at < to;
         at = bytes.find("OggS", at + 1)) {
        const size_t length = MarkedLength(at);
        if (at + length > m_Size) {
            if (pastTheEnd)
                continue;
            LogMessage(&g_Log,
                "  CCOggSoundRead::Open error: %s has a page mark inside a page that runs past its end\n",
                m_Label.c_str());
            return false;
        }
        if (!CountMarkBytes(length))
            return false;
        ogg_sync_reset(&m_Mark);
        char* into = ogg_sync_buffer(&m_Mark, long(length));
        if (!into)
            return false;
        std::memcpy(into, m_Data + at, length);
        ogg_sync_wrote(&m_Mark, long(length));
        ogg_page page;
        if (ogg_sync_pageseek(&m_Mark, &page) > 0) {
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s has a page inside another page\n", m_Label.c_str());
            return false;
        }
    }
    return true;
}

size_t OggOpeningCheck::MarkedLength(size_t at) const
{
    if (at + 27 > m_Size || at + 27 + m_Data[at + 26] > m_Size)
        return m_Size - at + 1;
    const int segments = m_Data[at + 26];
    size_t length = 27 + size_t(segments);
    for (int i = 0; i < segments; ++i)
        length += m_Data[at + 27 + i];
    return length;
}

bool OggOpeningCheck::CountMarkBytes(size_t bytes)
{
    m_MarkBytes += bytes;
    if (m_MarkBytes <= kMaxMarkBytes)
        return true;
    LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s has more than 8 MiB of damaged pages or stray page marks\n",
        m_Label.c_str());
    return false;
}

long OggOpeningCheck::NextPage(
    ogg_page& page, size_t& fed, size_t& at, bool* outside, const std::atomic<bool>* aborted)
{
    for (;;) {
        if (aborted && aborted->load(std::memory_order_relaxed))
            return -1;
        const long r = ogg_sync_pageseek(&m_Sync, &page);
        if (r > 0)
            return r;
        if (r < 0) {
            if (!PassOver(at, r))
                return -1;
            if (outside)
                *outside = true;
            continue;
        }
        if (fed >= m_Size)
            return 0;
        const size_t piece = std::min<size_t>(m_Size - fed, kSearchStep);
        char* into = ogg_sync_buffer(&m_Sync, long(piece));
        if (!into)
            return 0;
        std::memcpy(into, m_Data + fed, piece);
        ogg_sync_wrote(&m_Sync, long(piece));
        fed += piece;
    }
}

bool OggOpeningCheck::PassOver(size_t& at, long skipped)
{
    // A mark where libogg stopped is one it checked and found no page behind.
    if (m_Size - at >= 4 && std::memcmp(m_Data + at, "OggS", 4) == 0 && !CountMarkBytes(MarkedLength(at)))
        return false;
    at += size_t(-skipped);
    return true;
}

OggOpeningCheck::Verdict OggOpeningCheck::Fails(const char* why)
{
    if (m_Links == 1 && m_Phase != Phase::Samples)
        return Verdict::Opens;
    return Refuse(why);
}

OggOpeningCheck::Verdict OggOpeningCheck::Refuse(const char* why)
{
    LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s %s\n", m_Label.c_str(), why);
    return Verdict::Refused;
}

// The setup headers' bounds, for the Vorbis streams that begin on `page`
// and those still before their setup header.
bool OggOpeningCheck::SetupsWithinBounds(ogg_page& page)
{
    const long serial = ogg_page_serialno(&page);
    auto stream = std::find_if(m_Pending.begin(), m_Pending.end(), [&](const auto& s) { return s.serial == serial; });
    if (ogg_page_bos(&page)) {
        if (stream != m_Pending.end() || page.body_len < 7 || page.body[0] != 1
            || std::memcmp(page.body + 1, "vorbis", 6) != 0)
            return true;
        if (m_Pending.size() >= kMaxPendingStreams) {
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s has more than %u streams waiting for their headers\n",
                m_Label.c_str(), unsigned(kMaxPendingStreams));
            return false;
        }
        if (++m_VorbisStreams > kMaxChainedStreams) {
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s chains more than %u streams\n", m_Label.c_str(),
                kMaxChainedStreams);
            return false;
        }
        // The identification header begins the stream's first page, the
        // channels after the version (none: the decoder refuses it).
        m_Pending.push_back({ serial, page.body_len >= 12 ? page.body[11] : 0, {} });
        ogg_stream_init(&m_Pending.back().state, int(serial));
        stream = m_Pending.end() - 1;
    } else if (stream == m_Pending.end())
        return true;
    ogg_stream_pagein(&stream->state, &page);
    ogg_packet packet;
    bool done = false;
    bool within = true;
    while (!done && ogg_stream_packetout(&stream->state, &packet) == 1) {
        if (packet.packetno >= 2 || (packet.bytes >= 7 && packet.packet[0] == 5))
            done = true;
        if (packet.bytes >= 7 && packet.packet[0] == 5 && std::memcmp(packet.packet + 1, "vorbis", 6) == 0) {
            SetupShape shape;
            const uint64_t entries = SetupEntries(packet.packet, packet.bytes, stream->channels, &shape);
            m_FileEntries += entries;
            m_FileMapWeight += shape.mapWeight;
            m_LastSetupModes = shape.modes;
            if (entries > kMaxSetupEntries || m_FileEntries > kMaxFileEntries) {
                LogMessage(&g_Log,
                    "  CCOggSoundRead::Open error: the codebooks of %s claim more than %u entries and values\n",
                    m_Label.c_str(), unsigned(entries > kMaxSetupEntries ? kMaxSetupEntries : kMaxFileEntries));
                within = false;
            } else if ((m_FileTableWeight += shape.tableWeight) > kMaxFileTableEntries * kEntryWeight) {
                LogMessage(&g_Log,
                    "  CCOggSoundRead::Open error: the codebooks of %s make decode tables of more than %u entries "
                    "in all\n",
                    m_Label.c_str(), unsigned(kMaxFileTableEntries));
                within = false;
            } else if (shape.largestBook > kMaxBookEntries) {
                LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s has a codebook of %ld entries, more than %ld\n",
                    m_Label.c_str(), shape.largestBook, kMaxBookEntries);
                within = false;
            } else if (shape.floorOrder > kMaxFloorOrder) {
                LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s has a floor of order %ld, more than %ld\n",
                    m_Label.c_str(), shape.floorOrder, kMaxFloorOrder);
                within = false;
            } else if (shape.couplingSteps > MaxCouplingSteps(stream->channels)) {
                LogMessage(&g_Log,
                    "  CCOggSoundRead::Open error: %s couples its %d channels in %ld steps, more than %ld\n",
                    m_Label.c_str(), stream->channels, shape.couplingSteps, MaxCouplingSteps(stream->channels));
                within = false;
            }
        }
    }
    if (done) {
        ogg_stream_clear(&stream->state);
        m_Pending.erase(stream);
    }
    return within;
}

// Each page moves down over the bytes left out before it, into room the walk
// has already read. A walk that Run ended early (at a first link vorbisfile
// refuses) had not counted the marks after that point: 4 MB of stray marks
// there took this walk 7.4 s, so it counts them as Run does.
bool OggOpeningCheck::KeepOnlyPages(std::vector<BYTE>& bytes, const std::atomic<bool>* aborted)
{
    size_t fed = 0;
    size_t at = 0; // where the sync state's unread bytes begin in the file
    size_t kept = 0;
    for (;;) {
        ogg_page page;
        const long r = NextPage(page, fed, at, nullptr, aborted);
        if (r < 0)
            return false;
        if (r == 0)
            break;
        std::memcpy(bytes.data() + kept, page.header, size_t(page.header_len));
        kept += size_t(page.header_len);
        std::memcpy(bytes.data() + kept, page.body, size_t(page.body_len));
        kept += size_t(page.body_len);
        at += size_t(r);
    }
    bytes.resize(kept);
    return true;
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
    // The file is checked before vorbisfile opens it. vorbisfile is asked to
    // seek (at a rewind, and at the opening of a chain) only over bytes that
    // are all pages: its seek to the start, when its search meets no page
    // with a position, takes the last page it found from a sync buffer that
    // reading the bytes after that page has since moved, and feeds libogg a
    // page whose header is another's (libogg then moves a negative length).
    // The decoder of a file with bytes outside its pages reads the file's
    // pages without them, checked as any file is; each rewind of a looping
    // sound is then a seek, where opening the decoder anew built its decode
    // tables again (0.3-0.7 s each round of a 9 ms sound near their bound).
    bool wholePages = false;
    uint64_t mapWeight = 0;
    uint64_t roundWeight = 0;
    int64_t mostSamples = -1;
    const auto checkPages = [this, &mapWeight, &roundWeight, &mostSamples](bool* whole) {
        OggOpeningCheck check(m_Memory.data, size_t(m_Memory.size), m_sName);
        const bool opens = check.Run(m_Memory.aborted);
        if (LogIfCutShort() || !opens)
            return false;
        *whole = check.WholePages();
        mapWeight = check.MapWeight();
        roundWeight = check.RoundWeight();
        mostSamples = check.MostSamples();
        if (*whole)
            return true;
        if (m_Memory.data != m_FileBytes.data())
            m_FileBytes.assign(m_Memory.data, m_Memory.data + m_Memory.size);
        OggOpeningCheck walk(m_FileBytes.data(), m_FileBytes.size(), m_sName);
        if (!walk.KeepOnlyPages(m_FileBytes, m_Memory.aborted)) {
            LogIfCutShort();
            return false;
        }
        m_Memory = MemorySource { m_FileBytes.data(), int(m_FileBytes.size()), 0, m_Memory.aborted };
        OggOpeningCheck pages(m_Memory.data, size_t(m_Memory.size), m_sName);
        if (!pages.Run(m_Memory.aborted) || LogIfCutShort())
            return false;
        if (!pages.WholePages()) {
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: the pages of %s read alone are not those of the file\n",
                m_sName.c_str());
            return false;
        }
        mapWeight = pages.MapWeight();
        roundWeight = pages.RoundWeight();
        mostSamples = pages.MostSamples();
        return true;
    };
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
        // An opening cut short stops before vorbisfile's, which runs to its
        // end.
        if (!checkPages(&wholePages)) {
            m_hResource = nullptr;
            std::vector<BYTE>().swap(m_FileBytes);
            return E_FAIL;
        }
        int r = ov_open_callbacks(&m_Memory, &m_pDecoder->file, nullptr, 0, kMemoryCallbacks);
        if (r < 0) {
            LogMessage(
                &g_Log, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i in %s\n", r, m_sName.c_str());
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s: %s\n", m_sName.c_str(), OggErrorText(r));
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
        if (!checkPages(&wholePages)) {
            std::vector<BYTE>().swap(m_FileBytes);
            return E_FAIL;
        }
        int r = ov_open_callbacks(&m_Memory, &m_pDecoder->file, nullptr, 0, kMemoryCallbacks);
        if (r < 0) {
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: ov_open returned %i in %s\n", r, m_sName.c_str());
            LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s: %s\n", m_sName.c_str(), OggErrorText(r));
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
    // The playing time the pages claim, within what their packets can hold.
    double seconds = ov_time_total(&m_pDecoder->file, -1);
    if (mostSamples >= 0)
        seconds = std::min(seconds, double(mostSamples) / double(info->rate));
    if (links > 1 && double(mapWeight) > double(kMaxMapWeightPerSecond) * seconds) {
        LogMessage(&g_Log,
            "  CCOggSoundRead::Open error: %s chains streams too short for the partition maps the decoder builds "
            "again at each of them\n",
            m_sName.c_str());
        Close();
        return E_FAIL;
    }
    if (double(roundWeight) > std::max(double(kMinRoundWeight), double(kMaxRoundWeightPerSecond) * seconds)) {
        LogMessage(&g_Log,
            "  CCOggSoundRead::Open error: %s holds more pages and packets than its samples take to play\n",
            m_sName.c_str());
        Close();
        return E_FAIL;
    }
    // vorbisfile's opening of a chain leaves it past the first stream's
    // samples when they fit on one page: the chain is read from its start.
    // A chain is taken only as it was written, of whole pages.
    if (links > 1 && !wholePages) {
        LogMessage(&g_Log, "  CCOggSoundRead::Open error: %s chains streams with bytes outside their pages\n",
            m_sName.c_str());
        Close();
        return E_FAIL;
    }
    // The pages of a file with bytes outside them are read from their start
    // as well, so that the first round of a looping sound is what each
    // rewind gives (vorbisfile's opening of a damaged file may find another
    // first page than its seek does).
    if ((links > 1 || !wholePages) && ov_pcm_seek(&m_pDecoder->file, 0) != 0) {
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
    if (m_pDecoder->failed) {
        LogMessage(&g_Log, "  COggSoundRead::Reset error: %s failed to decode before\n", m_sName.c_str());
        return E_FAIL;
    }
    m_Memory.position = 0;
    if (ov_pcm_seek(&m_pDecoder->file, 0) == 0)
        return 0;
    m_pDecoder->failed = true;
    LogMessage(&g_Log, "  COggSoundRead::Reset error: the start of %s cannot be found\n", m_sName.c_str());
    return E_FAIL;
}

HRESULT COggSoundRead::Read(unsigned size, BYTE* buffer, unsigned* bytesRead)
{
    *bytesRead = 0;
    if (!m_bOpen) {
        LogMessage(&g_Log, "  COggSoundRead::Read error: error in the stream in %s\n", m_sName.c_str());
        return E_FAIL;
    }
    if (m_pDecoder->failed) {
        LogMessage(&g_Log, "  COggSoundRead::Read error: %s failed to decode before\n", m_sName.c_str());
        return E_FAIL;
    }
    // Whole frames only: vorbisfile refuses a piece that splits one, which
    // 4096 bytes do for three, five, six and seven channels.
    const unsigned frame = m_Format.nBlockAlign;
    const unsigned piece = 4096 / frame * frame;
    // A gap (a page lost or damaged) is passed as a player passes it: the
    // stream goes on after it. Each gap passes at least a page; a read
    // that meets more than kMaxGaps of them without samples fails.
    constexpr int kMaxGaps = 256;
    int gaps = 0;
    while (size - *bytesRead >= frame) {
        int bitstream = 0;
        const unsigned wanted = std::min(size - *bytesRead, piece) / frame * frame;
        BYTE* at = buffer + *bytesRead;
        long n = ov_read(&m_pDecoder->file, reinterpret_cast<char*>(at), int(wanted), 0, 2, 1, &bitstream);
        if (n == 0)
            break;
        if (n == OV_HOLE && ++gaps <= kMaxGaps) {
            if (!m_bGapLogged)
                LogMessage(&g_Log, "  COggSoundRead::Read: a gap in the stream in %s; it plays on after it\n",
                    m_sName.c_str());
            m_bGapLogged = true;
            continue;
        }
        if (n > 0)
            gaps = 0;
        if (n < 0) {
            LogMessage(&g_Log, "  COggSoundRead::Read error: error in the stream in %s\n", m_sName.c_str());
            m_pDecoder->failed = n != OV_HOLE;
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
    m_pDecoder->failed = false;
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
