// DirectSound 8 on the software mixer: the device, the primary buffer with
// the 3-D listener, and secondary buffers with volume, pan, frequency and 3-D
// placement. Sample data lives in the buffer; Lock hands out a copy that
// Unlock writes back under the mixer's lock, so the mixer never reads bytes
// that are being written, and then lets go of.
#include "dsound/dsound_internal.h"

#include "kernel/com_object.h"

#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace platform::dsound {

namespace {

using audio::Mixer;
using Guard = std::lock_guard<std::recursive_mutex>;

// This is the plain root of the squares, so a zero vector gives 0. Spatialize must test the result
// before it divides by it.
float Length(const D3DVECTOR& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The order of the operands sets the sign of the result. Spatialize passes top first and front
// second, so top (0,1,0) and front (0,0,1) give (1,0,0), the listener's right. Swapping them would
// swap the two ears.
D3DVECTOR Cross(const D3DVECTOR& a, const D3DVECTOR& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}

float Dot(const D3DVECTOR& a, const D3DVECTOR& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The state a device's listener starts in: at the origin, at rest, facing along +z with +y up. The
// value-initialised struct supplies the zero position and velocity.
DS3DLISTENER DefaultListener()
{
    DS3DLISTENER l {};
    // GetAllParameters copies this struct whole to the caller, size field included, so the size
    // has to be right from the start.
    l.dwSize = sizeof(DS3DLISTENER);
    l.vOrientFront = { 0.0f, 0.0f, 1.0f };
    l.vOrientTop = { 0.0f, 1.0f, 0.0f };
    l.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
    l.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
    l.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
    return l;
}

// The 3-D settings of a new secondary buffer: at the origin, in normal mode, with both distances
// above zero as the distance setters demand. A duplicate copies its original's settings instead of
// these.
DS3DBUFFER DefaultSource()
{
    DS3DBUFFER b {};
    b.dwSize = sizeof(DS3DBUFFER);
    b.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
    b.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
    b.vConeOrientation = { 0.0f, 0.0f, 1.0f };
    b.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
    b.flMinDistance = DS3D_DEFAULTMINDISTANCE;
    b.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
    b.dwMode = DS3DMODE_NORMAL;
    return b;
}

// Checks a format for the primary buffer, which takes less than a secondary one: plain PCM, one or
// two channels, 8 or 16 bits. The block size must agree with the other fields, so 16-bit stereo
// has to say 2 * 16 / 8 = 4. A null pointer fails.
bool ValidPcm(const WAVEFORMATEX* f)
{
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2)
        && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= DSBFREQUENCY_MIN
        && f->nSamplesPerSec <= DSBFREQUENCY_MAX && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

// How a secondary buffer's frames turn into the mixer's stereo: the sample
// encoding and, per channel, its share of the left and the right output.
struct SampleLayout {
    // The two vectors below have one entry per channel, filled by DescribeSecondaryFormat. Sample
    // takes the number of channels from their size, so the two must stay equally long.
    enum Encoding { Unsigned8, Signed16, Signed24, Signed32, Float32 } encoding = Signed16;
    std::vector<float> left, right;
};

// The speaker positions that a format without a channel mask has.
DWORD DefaultChannelMask(int channels)
{
    // Each mask has as many bits set as there are channels, because DescribeSecondaryFormat hands
    // out the bits one to a channel from the lowest up. The last case stands for eight channels,
    // the most that function lets through.
    switch (channels) {
    case 1:
        return SPEAKER_FRONT_CENTER;
    case 2:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 3:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
    case 4:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 5:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 6:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY
            | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 7:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY
            | SPEAKER_BACK_CENTER | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    default:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY
            | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    }
}

// A speaker's share of the left and right output in a stereo down-mix.
void SpeakerShare(DWORD speaker, float* left, float* right)
{
    // Two halves of this size carry the power of one full channel: 0.7071 squared is 0.5, and
    // twice that is 1. A centre speaker on both sides thus sounds about as loud as a front one on
    // a single side.
    constexpr float half = 0.70710678f; // -3 dB
    switch (speaker) {
    case SPEAKER_FRONT_LEFT:
    case SPEAKER_FRONT_LEFT_OF_CENTER:
        *left = 1.0f, *right = 0.0f;
        break;
    case SPEAKER_FRONT_RIGHT:
    case SPEAKER_FRONT_RIGHT_OF_CENTER:
        *left = 0.0f, *right = 1.0f;
        break;
    case SPEAKER_BACK_LEFT:
    case SPEAKER_SIDE_LEFT:
    case SPEAKER_TOP_FRONT_LEFT:
    case SPEAKER_TOP_BACK_LEFT:
        *left = half, *right = 0.0f;
        break;
    case SPEAKER_BACK_RIGHT:
    case SPEAKER_SIDE_RIGHT:
    case SPEAKER_TOP_FRONT_RIGHT:
    case SPEAKER_TOP_BACK_RIGHT:
        *left = 0.0f, *right = half;
        break;
    case SPEAKER_LOW_FREQUENCY:
        *left = *right = 0.0f; // the low-frequency channel has no place in stereo
        break;
    default: // the centres, and channels the mask leaves without a place
        *left = *right = half;
        break;
    }
}

// The formats a secondary buffer takes: PCM of 8, 16, 24 or 32 bits, IEEE
// float of 32 bits, either plain or as WAVE_FORMAT_EXTENSIBLE, with one to
// eight channels, which the mixer down-mixes to stereo by their speaker
// positions.
bool DescribeSecondaryFormat(const WAVEFORMATEX* f, SampleLayout* layout)
{
    // These checks come before any field is relied on. They also give later code its footing: at
    // least one channel, and a block size that matches channels and bits. A width of 0 bits gets
    // past this test, but no encoding below matches it.
    if (!f || f->nChannels < 1 || f->nChannels > 8 || f->nSamplesPerSec < DSBFREQUENCY_MIN
        || f->nSamplesPerSec > DSBFREQUENCY_MAX || f->wBitsPerSample % 8 != 0
        || f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8)
        return false;
    WORD tag = f->wFormatTag;
    DWORD mask = 0;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        // The extra bytes must be announced before the pointer is cast to the longer struct.
        // Otherwise the reads of SubFormat and the mask would run past what the caller gave.
        if (f->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
            return false;
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
        static const BYTE base[8] = { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        const GUID& sub = x->SubFormat;
        // Only a SubFormat whose other fields match this fixed pattern carries an ordinary format
        // tag in Data1. The tag must also fit in 16 bits, or the cast to WORD below would cut it
        // to a different one.
        if (sub.Data1 > 0xFFFF || sub.Data2 != 0 || sub.Data3 != 0x0010 || std::memcmp(sub.Data4, base, 8) != 0)
            return false;
        // Fewer valid bits than the container holds are accepted, such as 24 in 32. The valid bits
        // sit at the top of the container, so decoding the full 32 bits gives the right level.
        if (x->Samples.wValidBitsPerSample > f->wBitsPerSample)
            return false;
        tag = WORD(sub.Data1);
        mask = x->dwChannelMask;
    }
    // From here plain and extensible formats take the same path. PCM of 8 bits is unsigned and
    // wider PCM is signed, so the width alone picks the encoding. Tags and widths that match no
    // branch are refused.
    if (tag == WAVE_FORMAT_PCM && f->wBitsPerSample == 8)
        layout->encoding = SampleLayout::Unsigned8;
    else if (tag == WAVE_FORMAT_PCM && f->wBitsPerSample == 16)
        layout->encoding = SampleLayout::Signed16;
    else if (tag == WAVE_FORMAT_PCM && f->wBitsPerSample == 24)
        layout->encoding = SampleLayout::Signed24;
    else if (tag == WAVE_FORMAT_PCM && f->wBitsPerSample == 32)
        layout->encoding = SampleLayout::Signed32;
    else if (tag == WAVE_FORMAT_IEEE_FLOAT && f->wBitsPerSample == 32)
        layout->encoding = SampleLayout::Float32;
    else
        return false;

    // The shares start at zero and are filled in per channel below. Assigning also drops whatever
    // the layout held before.
    const int channels = f->nChannels;
    layout->left.assign(size_t(channels), 0.0f);
    layout->right.assign(size_t(channels), 0.0f);
    // Mono is settled before the general path, which would treat it as a centre speaker and give
    // each side only 0.707. A mono format with another speaker in its mask does go through that
    // path.
    if (channels == 1 && (mask == 0 || mask == SPEAKER_FRONT_CENTER)) {
        layout->left[0] = layout->right[0] = 1.0f; // mono plays on both sides at full level
        return true;
    }
    if (mask == 0)
        mask = DefaultChannelMask(channels);
    DWORD rest = mask;
    for (int c = 0; c < channels; ++c) {
        // Adding 1 to the complement leaves just the lowest set bit: with rest 0b110 this gives
        // 0b010, and the next turn sees 0b100. If the mask has fewer bits than there are channels,
        // rest reaches 0 and the channels left over get the centre share.
        DWORD speaker = rest & (~rest + 1); // the lowest position left, in channel order
        rest &= ~speaker;
        SpeakerShare(speaker, &layout->left[size_t(c)], &layout->right[size_t(c)]);
    }
    // Many channels on two: the sum of the shares may not pass full level.
    float sumLeft = 0.0f, sumRight = 0.0f;
    for (int c = 0; c < channels; ++c) {
        sumLeft += layout->left[size_t(c)];
        sumRight += layout->right[size_t(c)];
    }
    // Both sides are divided by the larger sum, which keeps the balance between them. With six
    // channels and the default mask each side adds up to 1 + 0.707 + 0.707 = 2.414, so a front
    // channel ends at 0.414 and the centre at 0.293. Plain stereo sums to 1 and stays as it is.
    const float most = std::max(sumLeft, sumRight);
    if (most > 1.0f)
        for (int c = 0; c < channels; ++c) {
            layout->left[size_t(c)] /= most;
            layout->right[size_t(c)] /= most;
        }
    return true;
}

class Device;

// A buffer's bytes. Silence of 16-bit and wider samples is zeros, which the
// system gives as pages are first written: a loader fills a large buffer a
// piece at a time, and what it has not reached costs no memory.
class BufferBytes {
public:
    // An empty request still asks for one byte, because malloc and calloc may answer a size of 0
    // with null, which the check below would take for a failure. size_ keeps the size that was
    // asked for.
    BufferBytes(size_t size, uint8_t silence)
        : size_(size)
        , bytes_(static_cast<uint8_t*>(silence == 0 ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1)))
    {
        // Throwing here lets CreateSoundBuffer turn the failure into DSERR_OUTOFMEMORY. The
        // destructor does not run for a half-built object, and there is nothing to free.
        if (!bytes_)
            throw std::bad_alloc();
        if (silence != 0)
            std::memset(bytes_, silence, size);
    }
    ~BufferBytes() { std::free(bytes_); }
    // The object owns its memory and frees it once, so a copy would free it twice. Buffers that
    // share samples hold a shared_ptr to one BufferBytes.
    BufferBytes(const BufferBytes&) = delete;
    BufferBytes& operator=(const BufferBytes&) = delete;
    size_t size() const { return size_; }
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    uint8_t* begin() { return bytes_; }

private:
    size_t size_;
    uint8_t* bytes_;
};

// ---- secondary buffers ----
class SecondaryBuffer final : public ComObject<Answers<IDirectSoundBuffer, IID_IDirectSoundBuffer>,
                                  Answers<IDirectSound3DBuffer, IID_IDirectSound3DBuffer>>,
                              public audio::Voice {
public:
    // The format must have passed DescribeSecondaryFormat, since it is dereferenced and divided by
    // here. The size is rounded down to whole frames: 1003 bytes at 4 bytes a frame become 1000.
    // Samples of 8 bits start at 0x80, their middle value; wider ones start at 0.
    SecondaryBuffer(std::shared_ptr<DeviceState> state, const DSBUFFERDESC& desc, SampleLayout layout)
        : state_(std::move(state))
        , flags_(desc.dwFlags)
        , format_(*desc.lpwfxFormat)
        , data_(std::make_shared<BufferBytes>(
              desc.dwBufferBytes / desc.lpwfxFormat->nBlockAlign * desc.lpwfxFormat->nBlockAlign,
              desc.lpwfxFormat->wBitsPerSample == 8 ? 0x80 : 0))
        , frequency_(desc.lpwfxFormat->nSamplesPerSec)
        , source_(DefaultSource())
        , layout_(std::move(layout))
    {
        const WAVEFORMATEX& f = *desc.lpwfxFormat;
        // For an extensible format the longer struct is copied, which is sound only because the
        // cbSize check has already shown that those bytes are there.
        const size_t formatSize
            = f.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
        formatBytes_.assign(reinterpret_cast<const uint8_t*>(&f), reinterpret_cast<const uint8_t*>(&f) + formatSize);
        // Only the base struct was copied, so a cbSize left from the caller would announce extra
        // bytes that GetFormat does not have.
        if (formatSize == sizeof(WAVEFORMATEX))
            reinterpret_cast<WAVEFORMATEX*>(formatBytes_.data())->cbSize = 0;
        format_.cbSize = 0;
        frames_ = data_->size() / format_.nBlockAlign;
        // Joining the mixer comes last, once the samples, frame count and format are in place, as
        // Mix reads them all. If the allocation throws, the mixer has never heard of this buffer.
        Mixer::Instance().Add(this);
    }
    // A duplicate: the original's samples, shared, with its format and
    // settings; stopped at the start.
    explicit SecondaryBuffer(const SecondaryBuffer& original)
        : ComObject()
        , audio::Voice()
        , state_(original.state_)
        , flags_(original.flags_)
        , format_(original.format_)
        , formatBytes_(original.formatBytes_)
        , data_(original.data_)
        , frames_(original.frames_)
        , frequency_(original.frequency_)
        , volume_(original.volume_)
        , pan_(original.pan_)
        , source_(original.source_)
        , layout_(original.layout_)
    {
        // The copied fields leave out the play position, the playing and looping flags and the
        // lock state, which take their defaults. A duplicate can therefore be played and locked
        // apart from its original, yet an Unlock on either changes the samples both play.
        Mixer::Instance().Add(this);
    }

    // IDirectSoundBuffer
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override
    {
        if (!caps || caps->dwSize < sizeof(DSBCAPS))
            return DSERR_INVALIDPARAM;
        // The caller sees the flags it created the buffer with, except that a location left to be
        // decided later is reported as settled: in software.
        caps->dwFlags = (flags_ & ~DSBCAPS_LOCDEFER) | DSBCAPS_LOCSOFTWARE;
        caps->dwBufferBytes = DWORD(data_->size());
        caps->dwUnlockTransferRate = 0;
        caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override
    {
        Guard g(Mixer::Instance().Lock());
        // The position is cut to a whole frame before it becomes bytes, so 10.7 frames of 4 bytes
        // give 40. The offset reported is a frame boundary even while the pitch is shifted.
        DWORD p = DWORD(size_t(position_) * format_.nBlockAlign);
        if (play)
            *play = p;
        // For 16-bit stereo at 44100 Hz the lead is 176400 / 100 = 1764 bytes, already whole
        // frames of 4. The sum wraps at the end of the buffer, and a stopped buffer reports the
        // same place for both cursors.
        if (write) {
            // The mixer reads a little ahead of the play cursor: about 10 ms.
            DWORD ahead = playing_ ? format_.nAvgBytesPerSec / 100 / format_.nBlockAlign * format_.nBlockAlign : 0;
            *write = DWORD((p + ahead) % data_->size());
        }
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX out, DWORD size, LPDWORD written) override
    {
        if (!out && !written)
            return DSERR_INVALIDPARAM;
        // Callers often ask twice: first without a buffer to learn the size, then with one of that
        // size. The size covers the whole extensible struct if the buffer was created with one.
        if (!out) {
            *written = DWORD(formatBytes_.size());
            return DS_OK;
        }
        // A caller with too little room gets the front part of the format, and the count written
        // tells it how much.
        DWORD n = std::min<DWORD>(size, DWORD(formatBytes_.size()));
        std::memcpy(out, formatBytes_.data(), n);
        if (written)
            *written = n;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override
    {
        if (!volume)
            return DSERR_INVALIDPARAM;
        // A control works only if its flag was asked for when the buffer was created. The pan
        // getter and the setters for volume, pan and frequency keep to the same rule.
        if (!(flags_ & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        Guard g(Mixer::Instance().Lock());
        *volume = volume_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) override
    {
        if (!pan)
            return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLPAN))
            return DSERR_CONTROLUNAVAIL;
        Guard g(Mixer::Instance().Lock());
        *pan = pan_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD frequency) override
    {
        if (!frequency)
            return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY) && false)
            return DSERR_CONTROLUNAVAIL;
        Guard g(Mixer::Instance().Lock());
        *frequency = frequency_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        // Looping is reported only together with playing, because Stop clears playing_ and leaves
        // looping_ as the last Play set it.
        Guard g(Mixer::Instance().Lock());
        *status = (playing_ ? DSBSTATUS_PLAYING : 0) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
    // Hands out a copy of the range in stage_, which Unlock writes back. A range that passes the
    // end of the buffer comes as two pieces, the second being the bytes from the buffer's start.
    // One lock at a time is held, and the pointers are good until Unlock.
    HRESULT STDMETHODCALLTYPE Lock(
        DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2, DWORD flags) override
    {
        if (!p1 || !n1)
            return DSERR_INVALIDPARAM;
        const DWORD size = DWORD(data_->size());
        // The caller's offset is replaced by the write cursor. The offset of an entire-buffer lock
        // still counts: the range starts there and wraps round.
        if (flags & DSBLOCK_FROMWRITECURSOR) {
            DWORD play = 0;
            GetCurrentPosition(&play, &offset);
        }
        if (flags & DSBLOCK_ENTIREBUFFER)
            bytes = size;
        // A caller that gives no second pointer cannot receive a wrapped part. In a buffer of 1000
        // bytes, offset 900 with 200 bytes fails without p2 and succeeds with it.
        if (offset >= size || bytes == 0 || bytes > size || (bytes < size && !p2 && offset + bytes > size))
            return DSERR_INVALIDPARAM;
        if (locked_)
            return DSERR_INVALIDCALL;
        // With size 1000, offset 900 and 200 bytes, the first piece is 100 bytes up to the end and
        // the second is 100 bytes from the start. Without a wrap the second is 0.
        DWORD first = std::min(bytes, size - offset);
        DWORD second = bytes - first;
        Guard g(Mixer::Instance().Lock());
        // The present samples are copied in, not left blank, so bytes the caller does not touch go
        // back unchanged. Both pieces lie end to end in one vector, which is why the second
        // pointer is the first plus its length. Pointers are taken only after the last insert,
        // since growing the vector may move it.
        stage_.assign(data_->begin() + offset, data_->begin() + offset + first);
        stage_.insert(stage_.end(), data_->begin(), data_->begin() + second);
        lockOffset_ = offset;
        locked_ = true;
        *p1 = stage_.data();
        *n1 = first;
        // When nothing wraps, the caller gets a null second pointer and a zero length, and can
        // hand both back to Unlock as they are.
        if (p2)
            *p2 = second ? stage_.data() + first : nullptr;
        if (n2)
            *n2 = second;
        return DS_OK;
    }
    // Playing goes on from the present position and does not rewind. A second call on a playing
    // buffer changes only whether it loops.
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override
    {
        Guard g(Mixer::Instance().Lock());
        playing_ = true;
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override
    {
        if (position >= data_->size())
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        // The division is in integers, so an offset inside a frame falls back to its start: byte
        // 10 at 4 bytes a frame is frame 2. With the check above, the position stays below
        // frames_, which Mix depends on.
        position_ = double(position / format_.nBlockAlign);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override
    {
        if (!(flags_ & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        // The value is kept in DirectSound's hundredths of a decibel, 0 being full level. Mix
        // turns it into a gain, so the change is heard from the next mix on.
        volume_ = volume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG pan) override
    {
        if (!(flags_ & DSBCAPS_CTRLPAN))
            return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        pan_ = pan;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) override
    {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY))
            return DSERR_CONTROLUNAVAIL;
        // This must come before the range check, as DSBFREQUENCY_ORIGINAL is 0 and would be
        // refused as too low. It brings back the rate in the buffer's format.
        if (frequency == DSBFREQUENCY_ORIGINAL)
            frequency = format_.nSamplesPerSec;
        if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        frequency_ = frequency;
        return DS_OK;
    }
    // The position stays where it is, so a later Play resumes there. Only a one-shot sound that
    // runs to its end goes back to the start by itself.
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        Guard g(Mixer::Instance().Lock());
        playing_ = false;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override
    {
        Guard g(Mixer::Instance().Lock());
        // The first pointer must be the one Lock gave. If a second is passed it must lie right
        // after n1 bytes, so a caller with a wrapped range has to return the first length in full.
        // A refused call leaves the buffer locked.
        if (!locked_ || p1 != stage_.data() || n1 > stage_.size() || (p2 && p2 != stage_.data() + n1)
            || n1 + (p2 ? n2 : 0) > stage_.size())
            return DSERR_INVALIDPARAM;
        const DWORD size = DWORD(data_->size());
        // The first piece goes back to the offset Lock remembered and stops at the buffer's end;
        // the second goes to the buffer's start. Only as many bytes as the caller names are
        // written, so a smaller count leaves the rest of the range as it was.
        DWORD first = std::min<DWORD>(n1, size - lockOffset_);
        std::memcpy(data_->data() + lockOffset_, stage_.data(), first);
        if (p2 && n2)
            std::memcpy(data_->data(), stage_.data() + n1, n2);
        locked_ = false;
        // A loader locks a whole buffer once: its copy would stay as large as
        // the sound for the buffer's life. Streaming locks are small, and
        // making their copy again costs nothing beside the mix.
        std::vector<uint8_t>().swap(stage_);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; } // the mixer never loses a buffer

    // IDirectSound3DBuffer
    HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER p) override
    {
        if (!p || p->dwSize < sizeof(DS3DBUFFER))
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        *p = source_;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConeAngles(LPDWORD inside, LPDWORD outside) override
    {
        Guard g(Mixer::Instance().Lock());
        if (inside)
            *inside = source_.dwInsideConeAngle;
        if (outside)
            *outside = source_.dwOutsideConeAngle;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConeOrientation(D3DVECTOR* v) override { return Get(v, source_.vConeOrientation); }
    HRESULT STDMETHODCALLTYPE GetConeOutsideVolume(LPLONG v) override
    {
        if (!v)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        *v = source_.lConeOutsideVolume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxDistance(D3DVALUE* v) override { return Get(v, source_.flMaxDistance); }
    HRESULT STDMETHODCALLTYPE GetMinDistance(D3DVALUE* v) override { return Get(v, source_.flMinDistance); }
    HRESULT STDMETHODCALLTYPE GetMode(LPDWORD v) override { return Get(v, source_.dwMode); }
    HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override { return Get(v, source_.vPosition); }
    HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR* v) override { return Get(v, source_.vVelocity); }
    HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DBUFFER p, DWORD) override
    {
        // The distances are tested as "not above zero", which also catches NaN, as every
        // comparison with it is false. A maximum below the minimum is let through, and Spatialize
        // raises it to the minimum.
        if (!p || p->dwSize < sizeof(DS3DBUFFER) || p->dwMode > DS3DMODE_DISABLE || !(p->flMinDistance > 0.0f)
            || !(p->flMaxDistance > 0.0f))
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        source_ = *p;
        // The caller's struct may say it is larger than this one. What is kept is exactly this
        // struct, so the size is set to match before GetAllParameters hands it out again.
        source_.dwSize = sizeof(DS3DBUFFER);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetConeAngles(DWORD inside, DWORD outside, DWORD) override
    {
        if (inside > DS3D_MAXCONEANGLE || outside > DS3D_MAXCONEANGLE)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        source_.dwInsideConeAngle = inside;
        source_.dwOutsideConeAngle = outside;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Set(source_.vConeOrientation, D3DVECTOR { x, y, z });
    }
    HRESULT STDMETHODCALLTYPE SetConeOutsideVolume(LONG v, DWORD) override
    {
        return Set(source_.lConeOutsideVolume, v);
    }
    HRESULT STDMETHODCALLTYPE SetMaxDistance(D3DVALUE v, DWORD) override
    {
        return v > 0.0f ? Set(source_.flMaxDistance, v) : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetMinDistance(D3DVALUE v, DWORD) override
    {
        return v > 0.0f ? Set(source_.flMinDistance, v) : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetMode(DWORD v, DWORD) override
    {
        // The three modes are numbered from 0 up to DS3DMODE_DISABLE, so one comparison covers the
        // whole range.
        return v <= DS3DMODE_DISABLE ? Set(source_.dwMode, v) : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Set(source_.vPosition, D3DVECTOR { x, y, z });
    }
    HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Set(source_.vVelocity, D3DVECTOR { x, y, z });
    }

    // Voice
    void Mix(float* out, int frames) override
    {
        // A voice that is not playing adds nothing and leaves its position alone.
        if (!playing_ || frames_ == 0)
            return;
        // A 3-D buffer is placed by its position and any other by its pan. The two never meet,
        // since CreateSoundBuffer refuses a buffer that asks for both.
        float left = 1.0f, right = 1.0f;
        if (flags_ & DSBCAPS_CTRL3D)
            Spatialize(state_->listener, source_, &left, &right);
        else
            audio::PanToGains(pan_, &left, &right);
        // The primary buffer is not a voice of its own, so its volume is applied here to each
        // secondary buffer of the device. Both are gains by now, so they multiply.
        const float gain = audio::VolumeToGain(volume_) * audio::VolumeToGain(state_->primaryVolume);
        left *= gain;
        right *= gain;
        // How far to move through the samples for one output frame. A buffer at half the output
        // rate steps by 0.5, so it lasts twice as many output frames and every second one is
        // interpolated.
        const double step = double(frequency_) / audio::kOutputRate;
        for (int i = 0; i < frames; ++i) {
            size_t index = size_t(position_);
            double frac = position_ - double(index);
            // The last frame of a loop blends into the first, which avoids a click at the seam. In
            // a one-shot sound the last frame blends with itself, so its start is not heard at its
            // end.
            size_t next = index + 1 < frames_ ? index + 1 : (looping_ ? 0 : index);
            float l0, r0, l1, r1;
            Sample(index, &l0, &r0);
            Sample(next, &l1, &r1);
            // Linear interpolation between neighbouring frames: with 0.2 and 0.6 and a fraction of
            // 0.25 the result is 0.2 + 0.4 * 0.25 = 0.3.
            float l = float(l0 + (l1 - l0) * frac);
            float r = float(r0 + (r1 - r0) * frac);
            // The samples are added, not stored, because all voices share this output. Nothing is
            // clipped at this point.
            out[2 * i] += l * left;
            out[2 * i + 1] += r * right;
            position_ += step;
            // A remainder is used rather than one subtraction because a step can be longer than a
            // very short buffer: position 9.5 in a loop of 4 frames becomes 1.5. It also keeps the
            // fraction, so the pitch holds steady across the seam.
            if (position_ >= double(frames_)) {
                if (looping_)
                    position_ = std::fmod(position_, double(frames_));
                else {
                    // A one-shot sound rewinds as it stops, so the next Play starts it from the
                    // beginning. The output frames that remain get nothing from it.
                    position_ = 0.0;
                    playing_ = false;
                    return;
                }
            }
        }
    }

private:
    // The body runs before the members are destroyed, so the buffer leaves the mixer while its
    // samples still exist.
    ~SecondaryBuffer() override { Mixer::Instance().Remove(this); }
    // The 3-D interface comes with DSBCAPS_CTRL3D only.
    bool Offers(REFIID riid) const override { return riid != IID_IDirectSound3DBuffer || (flags_ & DSBCAPS_CTRL3D); }

    // Turns one sample of one channel into a float in the range -1 to 1. The pointer need not be
    // aligned, which is why the wider types are read with memcpy.
    float Value(const uint8_t* p) const
    {
        switch (layout_.encoding) {
        case SampleLayout::Unsigned8:
            // The middle value 128 becomes 0, while 0 becomes -1 and 255 becomes 127 / 128, about
            // 0.992.
            return float(int(p[0]) - 128) / 128.0f;
        case SampleLayout::Signed16: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return float(v) / 32768.0f;
        }
        case SampleLayout::Signed24: {
            // The three bytes are put in the top of a 32-bit word so that the sample's sign bit
            // becomes the word's, and the shift back down spreads it. The bytes FF FF FF make
            // 0xFFFFFF00 and then -1; without this detour they would read as 16777215.
            int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            return float(v) / 8388608.0f;
        }
        case SampleLayout::Signed32: {
            int32_t v;
            std::memcpy(&v, p, 4);
            return float(double(v) / 2147483648.0);
        }
        case SampleLayout::Float32: {
            float v;
            std::memcpy(&v, p, 4);
            // Float data can hold anything. One NaN or infinity would spoil the sum for every
            // voice in the mix, so both become silence, and values beyond full level are held to
            // it.
            return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
        }
        return 0.0f;
    }

    // Decodes one frame and folds its channels into stereo by the shares in layout_. The frame
    // must be below frames_, as there is no check here; Mix sees to that for both frames it asks
    // for.
    void Sample(size_t frame, float* l, float* r) const
    {
        const uint8_t* p = data_->data() + frame * format_.nBlockAlign;
        const size_t bytes = format_.wBitsPerSample / 8;
        float left = 0.0f, right = 0.0f;
        for (size_t c = 0; c < layout_.left.size(); ++c, p += bytes) {
            float v = Value(p);
            left += v * layout_.left[c];
            right += v * layout_.right[c];
        }
        *l = left;
        *r = right;
    }

    // The value comes by reference, not as a copy, so that the field is read only after the lock
    // is held.
    template <class T> HRESULT Get(T* out, const T& value)
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        *out = value;
        return DS_OK;
    }
    // Only the write is done here, under the lock. Any range check has to be made by the caller
    // first.
    template <class T> HRESULT Set(T& field, const T& value)
    {
        Guard g(Mixer::Instance().Lock());
        field = value;
        return DS_OK;
    }

    // Shared with the device and its other buffers: the listener, and the primary buffer's volume
    // and format. Holding a share keeps it alive for Mix even if the device is released before
    // this buffer.
    std::shared_ptr<DeviceState> state_;
    DWORD flags_;
    WAVEFORMATEX format_;
    std::vector<uint8_t> formatBytes_; // as given, the extensible part too
    std::shared_ptr<BufferBytes> data_; // shared with duplicates
    // The length in whole frames, the same for duplicates since their samples are the same.
    size_t frames_ = 0;
    // The copy a caller writes into between Lock and Unlock, empty at other times. The offset and
    // flag below belong to it.
    std::vector<uint8_t> stage_;
    DWORD lockOffset_ = 0;
    bool locked_ = false;
    // Mixer state (under the mixer's lock).
    bool playing_ = false;
    bool looping_ = false;
    double position_ = 0.0; // frames
    // The playback rate in Hz, which SetFrequency may move away from the rate in format_.
    DWORD frequency_;
    LONG volume_ = 0;
    LONG pan_ = 0;
    DS3DBUFFER source_;
    SampleLayout layout_;
};

// ---- the primary buffer and its listener ----
class PrimaryBuffer final : public ComObject<Answers<IDirectSoundBuffer, IID_IDirectSoundBuffer>,
                                Answers<IDirectSound3DListener, IID_IDirectSound3DListener>> {
public:
    // Holds no samples. Its volume, format and listener live in the shared state, so two primary
    // buffers of one device show and change the same settings; only the flags are each one's own.
    PrimaryBuffer(std::shared_ptr<DeviceState> state, DWORD flags)
        : state_(std::move(state))
        , flags_(flags)
    {
    }

    // IDirectSoundBuffer
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override
    {
        if (!caps || caps->dwSize < sizeof(DSBCAPS))
            return DSERR_INVALIDPARAM;
        caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
        // A fixed figure, as no memory stands behind it and Lock is refused.
        caps->dwBufferBytes = 4 * 4410;
        caps->dwUnlockTransferRate = caps->dwPlayCpuOverhead = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override
    {
        if (play)
            *play = 0;
        if (write)
            *write = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX out, DWORD size, LPDWORD written) override
    {
        if (!out && !written)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
        if (out)
            std::memcpy(out, &state_->primaryFormat, n);
        // Without an output struct the caller is asking how much room it needs, so it gets the
        // full size whatever size it passed in.
        if (written)
            *written = out ? n : DWORD(sizeof(WAVEFORMATEX));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override
    {
        if (!volume)
            return DSERR_INVALIDPARAM;
        if (!(flags_ & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        Guard g(Mixer::Instance().Lock());
        *volume = state_->primaryVolume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING; // the mixer always runs
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override
    {
        return DSERR_PRIOLEVELNEEDED; // writing the primary buffer needs DSSCL_WRITEPRIMARY
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override
    {
        // Nothing is started here, as the mixer already runs. The call only checks for the looping
        // flag, which a primary buffer has to be played with.
        return (flags & DSBPLAY_LOOPING) ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX format) override
    {
        // The format is stored for GetFormat to return. Mix takes its steps from kOutputRate, so
        // the rate set here does not alter the pitch of the secondary buffers.
        if (!ValidPcm(format))
            return DSERR_BADFORMAT;
        Guard g(Mixer::Instance().Lock());
        state_->primaryFormat = *format;
        state_->primaryFormat.cbSize = 0;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override
    {
        if (!(flags_ & DSBCAPS_CTRLVOLUME))
            return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        // Mix reads this for each of the device's secondary buffers, so the one value turns them
        // all up or down.
        state_->primaryVolume = volume;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
    // Answers success and changes nothing: the secondary buffers play on and GetStatus still
    // reports playing.
    HRESULT STDMETHODCALLTYPE Stop() override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
    HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

    // IDirectSound3DListener
    HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER p) override
    {
        if (!p || p->dwSize < sizeof(DS3DLISTENER))
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        *p = state_->listener;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDistanceFactor(D3DVALUE* v) override
    {
        return Get(v, &DS3DLISTENER::flDistanceFactor);
    }
    HRESULT STDMETHODCALLTYPE GetDopplerFactor(D3DVALUE* v) override { return Get(v, &DS3DLISTENER::flDopplerFactor); }
    HRESULT STDMETHODCALLTYPE GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override
    {
        if (!front || !top)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        *front = state_->listener.vOrientFront;
        *top = state_->listener.vOrientTop;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override { return Get(v, &DS3DLISTENER::vPosition); }
    HRESULT STDMETHODCALLTYPE GetRolloffFactor(D3DVALUE* v) override { return Get(v, &DS3DLISTENER::flRolloffFactor); }
    HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR* v) override { return Get(v, &DS3DLISTENER::vVelocity); }
    HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER p, DWORD) override
    {
        if (!p || p->dwSize < sizeof(DS3DLISTENER) || !(p->flDistanceFactor > 0.0f)
            || p->flRolloffFactor < DS3D_MINROLLOFFFACTOR || p->flRolloffFactor > DS3D_MAXROLLOFFFACTOR
            || p->flDopplerFactor < DS3D_MINDOPPLERFACTOR || p->flDopplerFactor > DS3D_MAXDOPPLERFACTOR)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        state_->listener = *p;
        // As with a source, the stored size is this struct's own and not the one the caller
        // claimed.
        state_->listener.dwSize = sizeof(DS3DLISTENER);
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDistanceFactor(D3DVALUE v, DWORD) override
    {
        // Written as "above zero" so that NaN fails along with zero and negative values.
        return v > 0.0f ? Set(&DS3DLISTENER::flDistanceFactor, v) : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetDopplerFactor(D3DVALUE v, DWORD) override
    {
        return v >= DS3D_MINDOPPLERFACTOR && v <= DS3D_MAXDOPPLERFACTOR ? Set(&DS3DLISTENER::flDopplerFactor, v)
                                                                        : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetOrientation(
        D3DVALUE xf, D3DVALUE yf, D3DVALUE zf, D3DVALUE xt, D3DVALUE yt, D3DVALUE zt, DWORD) override
    {
        // Both vectors change under one lock, so a mix does not pair a new front with an old top.
        // Their length does not matter, as Spatialize divides by that of their cross product, and
        // parallel vectors simply leave the sound centred.
        Guard g(Mixer::Instance().Lock());
        state_->listener.vOrientFront = { xf, yf, zf };
        state_->listener.vOrientTop = { xt, yt, zt };
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Set(&DS3DLISTENER::vPosition, D3DVECTOR { x, y, z });
    }
    HRESULT STDMETHODCALLTYPE SetRolloffFactor(D3DVALUE v, DWORD) override
    {
        return v >= DS3D_MINROLLOFFFACTOR && v <= DS3D_MAXROLLOFFFACTOR ? Set(&DS3DLISTENER::flRolloffFactor, v)
                                                                        : DSERR_INVALIDPARAM;
    }
    HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override
    {
        return Set(&DS3DLISTENER::vVelocity, D3DVECTOR { x, y, z });
    }
    // The setters ignore their apply argument and write at once, whether or not the caller asked
    // to defer, so no settings are waiting to be committed.
    HRESULT STDMETHODCALLTYPE CommitDeferredSettings() override { return DS_OK; }

private:
    ~PrimaryBuffer() override = default;
    // The listener comes with DSBCAPS_CTRL3D only.
    bool Offers(REFIID riid) const override { return riid != IID_IDirectSound3DListener || (flags_ & DSBCAPS_CTRL3D); }

    // Takes a pointer to the member instead of its value, so the listener is read only once the
    // lock is held.
    template <class T> HRESULT Get(T* out, T DS3DLISTENER::*field)
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        Guard g(Mixer::Instance().Lock());
        *out = state_->listener.*field;
        return DS_OK;
    }
    template <class T> HRESULT Set(T DS3DLISTENER::*field, const T& value)
    {
        Guard g(Mixer::Instance().Lock());
        state_->listener.*field = value;
        return DS_OK;
    }

    std::shared_ptr<DeviceState> state_;
    DWORD flags_;
};

// ---- the device ----
class Device final : public ComObject<Answers<IDirectSound8, IID_IDirectSound8, IID_IDirectSound>> {
public:
    Device()
        : state_(std::make_shared<DeviceState>())
    {
        state_->listener = DefaultListener();
        // The format reported until SetFormat is called. Two channels of one byte make a block of
        // 2, and 22050 blocks a second make 44100 bytes.
        WAVEFORMATEX& f = state_->primaryFormat;
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = 2;
        f.nSamplesPerSec = 22050;
        f.wBitsPerSample = 8;
        f.nBlockAlign = 2;
        f.nAvgBytesPerSec = 44100;
    }

    // Makes either a primary or a secondary buffer, chosen by the flags. The checks run from the
    // cheap to the dear, and memory for samples is asked for only once everything in the
    // description has been accepted.
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(
        LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out, LPUNKNOWN outer) override
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (outer)
            return DSERR_NOAGGREGATION;
        // The struct may end before guid3DAlgorithm, as in its older and shorter form. Code that
        // uses desc must therefore not read that field.
        if (!desc || desc->dwSize < offsetof(DSBUFFERDESC, guid3DAlgorithm))
            return DSERR_INVALIDPARAM;
        // No buffer is made until SetCooperativeLevel has been called, since level_ stays 0 until
        // then.
        if (level_ == 0)
            return DSERR_UNINITIALIZED;
        if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            // A primary buffer takes neither a size nor a format here; its format is set
            // afterwards through SetFormat.
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat
                || (desc->dwFlags & (DSBCAPS_CTRLFREQUENCY | DSBCAPS_STATIC | DSBCAPS_CTRLPOSITIONNOTIFY)))
                return DSERR_INVALIDPARAM;
            *out = new PrimaryBuffer(state_, desc->dwFlags);
            return DS_OK;
        }
        // This has to come first, as the checks below and the buffer's constructor dereference the
        // format and divide by its block size. A missing format and an unsupported one get
        // different errors.
        SampleLayout layout;
        if (!DescribeSecondaryFormat(desc->lpwfxFormat, &layout))
            return desc->lpwfxFormat ? DSERR_BADFORMAT : DSERR_INVALIDPARAM;
        // The last condition asks for at least one whole frame. Eight channels of 32 bits take 32
        // bytes, so 20 bytes would round down to an empty buffer, and GetCurrentPosition takes a
        // remainder by the buffer's size.
        if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX
            || desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign)
            return DSERR_INVALIDPARAM;
        // 3-D sources are mono and have no pan of their own.
        if ((desc->dwFlags & DSBCAPS_CTRL3D)
            && (desc->lpwfxFormat->nChannels != 1 || (desc->dwFlags & DSBCAPS_CTRLPAN)))
            return DSERR_INVALIDPARAM;
        // The samples may be large, so running out of memory is an ordinary answer here, and a C++
        // exception must not leave a COM method. The output pointer stays null, because it is
        // assigned only after the constructor is done.
        try {
            *out = new SecondaryBuffer(state_, *desc, std::move(layout));
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override
    {
        if (!caps || caps->dwSize != sizeof(DSCAPS))
            return DSERR_INVALIDPARAM;
        // The size is put aside because the memset clears it too. The fields that stay zero tell
        // the caller that there are no hardware buffers and no sound memory.
        DWORD size = caps->dwSize;
        std::memset(caps, 0, sizeof(DSCAPS));
        caps->dwSize = size;
        // A software mixer: any rate, mono or stereo, 8 or 16 bits; no hardware buffers.
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT
            | DSCAPS_CONTINUOUSRATE;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwPrimaryBuffers = 1;
        return DS_OK;
    }
    // A duplicate shares its original's samples: sounds of one file, played
    // by several objects, are held once.
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* out) override
    {
        if (!out)
            return DSERR_INVALIDPARAM;
        *out = nullptr;
        // Only this code's secondary buffers can be duplicated. The cast gives null for a primary
        // buffer as well as for a null pointer, so the return below tells the two apart.
        auto* secondary = dynamic_cast<SecondaryBuffer*>(original);
        if (!secondary)
            return original ? DSERR_INVALIDCALL : DSERR_INVALIDPARAM;
        try {
            // The lock keeps the volume, pan, frequency and 3-D settings from changing halfway
            // through the copy. The mutex is recursive, so the same thread may take it again while
            // the new buffer joins the mixer.
            Guard g(Mixer::Instance().Lock());
            *out = new SecondaryBuffer(*secondary);
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override
    {
        if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return DSERR_INVALIDPARAM;
        // The level is only remembered, and any accepted one is above 0, which is what
        // CreateSoundBuffer looks for. The window is not used.
        level_ = level;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Compact() override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override
    {
        if (!config)
            return DSERR_INVALIDPARAM;
        *config = DSSPEAKER_COMBINED(DSSPEAKER_STEREO, DSSPEAKER_GEOMETRY_WIDE);
        return DS_OK;
    }
    // The setting is accepted and dropped: the output is stereo, and GetSpeakerConfig goes on
    // saying so.
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD certified) override
    {
        if (!certified)
            return DSERR_INVALIDPARAM;
        *certified = 0; // DS_UNCERTIFIED
        return DS_OK;
    }

private:
    // Pairs with the Open in DirectSoundCreate8. Buffers may outlive the device, and they keep the
    // shared state through their own pointers.
    ~Device() { Mixer::Instance().Close(); }

    std::shared_ptr<DeviceState> state_;
    DWORD level_ = 0;
};

} // namespace

// Works out how loud a source is in each ear. Distance gives one gain for both sides, then the
// direction lowers the side facing away. It reads no shared state, but Mix passes the live
// listener and source, so that call has to stay under the mixer's lock.
void Spatialize(const DS3DLISTENER& listener, const DS3DBUFFER& source, float* left, float* right)
{
    *left = *right = 1.0f;
    if (source.dwMode == DS3DMODE_DISABLE)
        return;
    // In head-relative mode the position is already measured from the listener, so it is used as
    // it stands with the standard axes. In normal mode the listener's position is taken off and
    // its own axes are used.
    D3DVECTOR rel = source.vPosition;
    D3DVECTOR front = { 0.0f, 0.0f, 1.0f }, top = { 0.0f, 1.0f, 0.0f };
    if (source.dwMode == DS3DMODE_NORMAL) {
        rel = { rel.x - listener.vPosition.x, rel.y - listener.vPosition.y, rel.z - listener.vPosition.z };
        front = listener.vOrientFront;
        top = listener.vOrientTop;
    }
    float distance = Length(rel);
    float gain = 1.0f;
    float minimum = source.flMinDistance;
    // A maximum set below the minimum is raised to it. Otherwise the clamped distance could fall
    // under the minimum, and the gain would rise above 1.
    float maximum = std::max(source.flMaxDistance, minimum);
    // Without a rolloff the distance does not count (an infinite one with
    // no maximum would else give zero times infinity).
    if (distance > minimum && listener.flRolloffFactor > 0.0f) {
        // With a minimum of 1 and a rolloff of 1, a source 4 away gets 1 / (1 + 3) = 0.25. If the
        // maximum is 3 the gain stops falling at 1 / 3 and stays there however far the source
        // goes. Inside the minimum it is 1.
        float d = std::min(distance, maximum);
        gain = minimum / (minimum + listener.flRolloffFactor * (d - minimum));
    }
    // The cosine of the angle between the source and the listener's right: -1 is fully left, 0 is
    // centred, 1 is fully right. Front and back sound the same.
    float lateral = 0.0f;
    D3DVECTOR rightAxis = Cross(top, front);
    float axisLength = Length(rightAxis);
    // A source at the listener's own place, or a front parallel to the top, has no side and would
    // mean dividing by zero, so it stays centred. For a lateral of 0.5 the left gets the root of
    // 0.5, 0.707, and the right is held at 1; at 1 the left is silent.
    if (distance > 1e-6f && axisLength > 1e-6f)
        lateral = std::clamp(Dot(rel, rightAxis) / (distance * axisLength), -1.0f, 1.0f);
    *left = gain * std::min(1.0f, std::sqrt(1.0f - lateral));
    *right = gain * std::min(1.0f, std::sqrt(1.0f + lateral));
}

} // namespace platform::dsound

// Opens the mixer and returns a device that is ready for use, which is why the device's own
// Initialize reports that it is already initialised. The caller still has to set a cooperative
// level before it can create buffers.
extern "C" HRESULT WINAPI DirectSoundCreate8(LPCGUID pcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter)
{
    if (!ppDS8)
        return DSERR_INVALIDPARAM;
    *ppDS8 = nullptr;
    if (pUnkOuter)
        return DSERR_NOAGGREGATION;
    if (pcGuidDevice && *pcGuidDevice != GUID {})
        return DSERR_NODRIVER; // only the default device exists
    // The mixer is opened before the device exists, because the device's destructor closes it.
    // When opening fails there is no device, and so no Close without its Open.
    if (!platform::audio::Mixer::Instance().Open())
        return DSERR_NODRIVER;
    *ppDS8 = new platform::dsound::Device;
    return DS_OK;
}

// Calls back once, before it returns. The callback's answer, which says whether to go on, is not
// needed with a single entry, and the null GUID it receives is one that DirectSoundCreate8
// accepts.
extern "C" HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA pDSEnumCallback, LPVOID pContext)
{
    if (!pDSEnumCallback)
        return DSERR_INVALIDPARAM;
    // The primary sound driver, as Windows lists it first, with no GUID.
    pDSEnumCallback(nullptr, "Primary Sound Driver", "", pContext);
    return DS_OK;
}
