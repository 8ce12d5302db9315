// A filter graph that renders the audio stream of a media file: FFmpeg
// demuxes and decodes it on a worker thread, libswresample converts it to the
// mixer's format, and the graph plays it as one voice of the software mixer.
// Rendering checks the file (it opens and its first samples decode) and keeps
// its name and length; the file is opened again, and its worker started, only
// while the graph runs or is paused. A stopped graph holds no file, no thread
// and no samples, so that a play list of thousands of tracks costs little.
// The graph has no video renderer: files with pictures play their sound.
#include "dshow/filter_graph.h"

#include "dsound/mixer.h"
#include "kernel/com_object.h"
#include "kernel/handles.h"
#include "kernel/paths.h"

#include <dshow.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/crc.h>
#include <libavutil/dict.h>
#include <libavutil/encryption_info.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform::dshow {

namespace {

using audio::Mixer;
using Lock = std::unique_lock<std::recursive_mutex>;

#define VFW_E_NO_AUDIO_HARDWARE ((HRESULT)0x80040256L)

std::string Utf8(LPCWSTR wide)
{
    std::string s;
    for (; wide && *wide; ++wide) {
        uint32_t c = *wide;
        if (c >= 0xD800 && c < 0xDC00 && wide[1] >= 0xDC00 && wide[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(wide[1]) - 0xDC00);
            ++wide;
        }
        if (c < 0x80)
            s.push_back(char(c));
        else if (c < 0x800) {
            s.push_back(char(0xC0 | (c >> 6)));
            s.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            s.push_back(char(0xE0 | (c >> 12)));
            s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(char(0x80 | (c & 0x3F)));
        } else {
            s.push_back(char(0xF0 | (c >> 18)));
            s.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return s;
}

// What one file may cost while it is opened or decoded. A step (the opening,
// a seek, one decoding call) that reads more than kStepBytes without a
// sample coming out, or takes longer than its time, is cut off: a sparse
// file of zeros, a stream whose packets never decode or a network share that
// hangs cannot hold the caller or fill the memory (a parser buffers what it
// reads until it finds a frame). Opening a file, with its check or its seek
// to where it plays, is one step on the caller's thread (a player calls
// from its frame): kCallerStepTime; the worker's steps have kStepTime. The
// time is looked at before each packet too, since a packet of a few hundred
// bytes can make a decoder work for tens of milliseconds before it fails.
constexpr int64_t kProbeBytes = 2 << 20;
constexpr int64_t kAnalyseMicroseconds = 3 * int64_t(AV_TIME_BASE);
constexpr int kMaxProbePackets = 500;
// Finding the streams' parameters keeps every packet it reads, to be played
// later, until it has looked at kProbeBytes of them or kAnalyseMicroseconds
// of their time, about 500 bytes a packet beside its sound: an FLV file of
// packets of two samples, 44 a millisecond of its times (12 MB), had 524,000
// of them kept, 292 MB, before its opening was cut. Music comes in packets of
// some milliseconds, a few thousand in that time; a file that brings more
// than kMaxInfoPackets to that look is refused, naming it.
constexpr int kMaxInfoPackets = 32768;
// A demuxer sizes some tables from counts in the header that no bytes of
// the file stand for: an MP4 track whose samples all have one size claims
// their number in four bytes, and its index takes 24 bytes a sample, built
// in one call before anything more is read (89 million samples in a file of
// 118 KB took 2 GB and 2 s). No one block FFmpeg takes may pass
// kMaxBlockBytes (an index of 1.2 million samples: eight hours of AAC), and
// a file has at most kMaxStreams streams, each with its own index.
constexpr size_t kMaxBlockBytes = size_t(32) << 20;
constexpr int kMaxStreams = 16;
// A demuxer builds every stream's index while the file opens (a fragmented
// file's as its fragments are read), before any stream can be left out, and
// keeps them all while the file plays: sixteen MP4 tracks claiming 1.39
// million samples each held 509 MB for the whole play of a 942 KB file. A
// file's streams together index no more than two streams at their largest
// (a film of two hours with five languages of sound takes 42 MB); past it
// the file is refused, or ends where it is, naming it.
constexpr size_t kMaxIndexBytes = 2 * kMaxBlockBytes;
constexpr int64_t kStepBytes = 16 << 20;
constexpr int kIoBufferBytes = 32768;
// The formats a music file is opened as, by FFmpeg's names for their
// readers: those a music collection holds (MP3 and the other MPEG audio
// layers, AAC, OGG (Vorbis, Opus, FLAC, Speex), FLAC, WAVE with RF64 and
// BW64, Wave64, AIFF, WMA in ASF, M4A and the MP4 family, Matroska and WebM,
// Monkey's Audio, WavPack, Musepack, DSF, DSDIFF, AU, CAF, TTA, TAK,
// Shorten, AC-3, E-AC-3, DTS, AMR). Every other reader FFmpeg has (some 300:
// video and streaming containers, tracker modules, game music, subtitles,
// play lists of other files, pictures) is a way for a file to make the
// opening do what no music needs: a file probed as any of them is refused
// at once, naming it.
constexpr const char* kMusicFormats = "mp3,aac,ogg,flac,wav,w64,aiff,asf,mov,matroska,ape,wv,mpc,mpc8,dsf,iff,au,"
                                      "caf,tta,tak,shn,ac3,eac3,dts,amr";

// One conversion gives at most this many frames; the resampler keeps the
// rest for the next call (a file at a very low rate would else come out as
// gigabytes at once).
constexpr int kMaxPieceFrames = 16384;
// Rates outside this range are no music, and the resampler's filter for a
// rate far above it would take gigabytes.
constexpr int kMaxSampleRate = 768000;
// The resampler takes no more channels than this.
constexpr int kMaxChannels = 64;
// A decoded frame holds at most this many samples over all its channels.
// Decoders size frames from what the header claims (an Apple Lossless
// cookie allows 16M samples a channel): past this a frame is a decoding
// error. Music codecs stay far below (FLAC's largest frame on 8 channels
// is 524,280 samples, Monkey's Audio's 589,824 in stereo).
constexpr int kMaxFrameSamples = 1 << 21;
// The Vorbis decoder turns every entry of a codebook kept as vectors into
// its dimensions' floats as the stream opens, and holds them while it
// plays; a book "ordered by length" claims thousands of entries in a few
// bits: an 8.8 KB OGG of 214 books of 16,384 entries in 16 dimensions took
// 268 MB and 0.76 s to open. A stream whose books claim more than this many
// entries and dimensions in all is refused (encoders' hold about 100,000).
constexpr uint64_t kMaxVorbisBookEntries = uint64_t(1) << 20;

// FFmpeg keeps a file's tags in a list that every new tag searches through
// for its name, so that the work of reading them grows as their number times
// the length of their names: a FLAC file's comments are read from memory
// in one call with no look at the time (40,000 comments in 469 KB took
// 16 s, a block of 16 MB would take hours; an OGG file's comment packet
// likewise: 40,000 Opus comments in 471 KB took 11 s; an ID3v2 tag in front
// of any format too: 60,000 frames of 1.1 MB took 89 s). A file whose
// comments come past this (a thousand comments of 60-byte names) is refused
// before it opens; music has some dozens.
constexpr uint64_t kMaxCommentWork = uint64_t(64) << 20;

// The work of searching a Matroska header's lists of chapters, tracks,
// attachments and tags through each other (MatroskaListWork): about
// 5 ns a step, so a third of a second at most. An audio book of a thousand
// chapters with a tag each takes two million.
constexpr uint64_t kMaxMatroskaListWork = uint64_t(64) << 20;

// FFmpeg keeps a stream's index in order of time, and a demuxer that puts
// a file's own list of key frames or cue points into it in one call moves
// every entry after the place where each one goes: a list whose times fall
// takes as many moves as the square of its length (160,000 key frames of
// an FLV file's metadata in 2.9 MB took 5.9 s; a step's bytes of them would
// take minutes), and so, a quarter of it, does a list that rises twice, its
// second half below its first (240,000 key frames in 4.4 MB held the
// opening 6.4 s). An entry below the highest time before it moves at most
// all the entries before it, one at or above it none: IndexInserts counts
// that, whatever the order. A file's lists are in order of time, and cost
// none.
template <class Time>
class IndexInserts {
public:
    void Add(Time time)
    {
        if (entries_ > 0 && time < highest_)
            work_ += entries_;
        if (entries_ == 0 || time > highest_)
            highest_ = time;
        entries_ += 1;
    }
    // The most moves the entries so far may have taken.
    uint64_t Work() const { return work_; }

private:
    uint64_t entries_ = 0;
    uint64_t work_ = 0;
    Time highest_ {};
};
constexpr uint64_t kMaxIndexInsertWork = uint64_t(64) << 20;

// The chapters a file may bring: FFmpeg makes each with a list of tags of
// its own while the file opens, 230 bytes for an ASF marker of 30 (520,000
// markers in 15 MB held 115 MB while the file played), 1.4 KB for a chapter
// frame of 28 in an ID3v2 tag of a WAVE or AIFF chunk or a DSF file (550,000
// in 15 MB took 220-296 MB before the opening was cut; 65,000 took 92 MB and
// 0.95 s). The markers of an ASF marker object after the first each search
// all the chapters before (a second object behind 520,000 markers held the
// opening 6 s before the time was looked at again), at most the square of
// this bound. An audio book has some hundreds.
constexpr uint64_t kMaxChapters = 4096;

// An MP4 opens with every top box of the file read, and FFmpeg keeps an
// entry for each fragment a `moof` box begins or a segment index (`sidx`)
// names, with a record for every track of the file in each, while the file
// plays: a 4.8 MB file of sixteen tracks whose segment indexes name 400,000
// fragments held 366 MB (1.7 s to open). A file's fragments times its
// tracks stay within this (16,384 fragments of sixteen tracks, some 15 MB);
// music in fragments of seconds has some thousands.
constexpr uint64_t kMaxFragmentRecords = uint64_t(1) << 18;
// A music file's boxes other than its sound are some megabytes at most (an
// index of hours of sound, a cover picture); the opening reads no more than
// a step's bytes of them. Looking for fragments inside them stops past
// these, what lies further counting as fragments of eight bytes.
constexpr uint64_t kMaxMp4LookBytes = uint64_t(4) * kStepBytes;
constexpr uint64_t kMaxMp4LookBoxes = 2 * kMaxFragmentRecords + 1024;

// Whatever the container, FFmpeg keeps a file's tags in such lists, and a
// demuxer may read them all from memory, or copy a list into another, in
// one call between two reads: 20,000 ID3v2 frames in a WAVE file's `id3 `
// chunk held the opening 2 s without a read, and the time is only looked
// at on reads. Every list of this program's FFmpeg is held here, as FFmpeg
// sets a tag: a list takes at most kMaxTags tags, a new tag's name at most
// kMaxTagSearch / (tags held) bytes (so that copying a full list stays
// within kMaxTags * kMaxTagSearch steps), and the tags set between two reads
// at most kMaxTagWork steps of searching and joining in all (a tag set
// again and again, or appended to, costs as much as it searches or
// copies). A tag past them is refused as FFmpeg refuses one it has no
// memory for; the file plays with the tags before it, said naming the
// file. Music has some dozens of tags with names of tens of bytes.
constexpr unsigned kMaxTags = 1024;
constexpr uint64_t kMaxTagSearch = 16384;
constexpr uint64_t kMaxTagWork = uint64_t(16) << 20;

// The steps of tag work since this thread's last read, and whether a tag
// was refused since the graph last looked.
thread_local uint64_t tagWork = 0;
thread_local bool tagsRefused = false;

// Whether FFmpeg was refused the making of a sample's encryption entry on
// this thread since the graph last looked.
thread_local bool encryptionRefused = false;

// Whether an encryption entry was refused since the last call (and clears
// it).
bool EncryptionWasRefused()
{
    const bool refused = encryptionRefused;
    encryptionRefused = false;
    return refused;
}

// Whether a tag was refused since the last call (and clears it).
bool TagsWereRefused()
{
    const bool refused = tagsRefused;
    tagsRefused = false;
    return refused;
}

// The work of reading a Vorbis comment list (vendor, count, then entries
// of a little-endian length and `NAME=value`) of `bytes` bytes as FFmpeg
// reads it: the number of entries with a name times the bytes of their
// names. Added to `entries` and `nameBytes`.
void AddVorbisComments(const uint8_t* data, size_t bytes, uint64_t* entries, uint64_t* nameBytes)
{
    const auto le32 = [data](size_t at) {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16
            | uint32_t(data[at + 3]) << 24;
    };
    if (bytes < 4 || bytes - 4 < le32(0))
        return;
    size_t at = 4 + size_t(le32(0));
    if (bytes - at < 4)
        return;
    uint32_t count = le32(at);
    at += 4;
    for (; count > 0 && bytes - at >= 4; --count) {
        const size_t length = le32(at);
        at += 4;
        if (bytes - at < length)
            return;
        const void* equals = std::memchr(data + at, '=', length);
        if (equals && equals != data + at) {
            *entries += 1;
            *nameBytes += size_t(static_cast<const uint8_t*>(equals) - (data + at));
        }
        at += length;
    }
}

// The work of reading the frames of an ID3v2 tag's body (`data`, `bytes`
// long, unsynchronised already where the whole tag was) as FFmpeg reads them
// into its list: every frame an entry, its name the frame's id, or for the
// frames whose name FFmpeg takes from their text (a described text or
// comment, lyrics, private data) as long as that text may be. A chapter's
// frames are read into a list of the chapter's own and counted as well.
// Version 2 frames have ids and sizes of three bytes; version 3 sizes of
// four, version 4 of four bytes of seven bits (some writers put version 3
// sizes there: FFmpeg takes the size after which a frame's id follows).
// FFmpeg reads on past a frame whatever its id (one of other letters is
// passed over, an empty one too) and stops at one of some bytes beginning
// with a zero, padding; so does the count.
void AddId3Frames(const uint8_t* data, size_t bytes, int version, bool inChapter, uint64_t* entries,
    uint64_t* nameBytes, uint64_t* chapters = nullptr)
{
    const size_t idBytes = version == 2 ? 3 : 4;
    const size_t headBytes = version == 2 ? 6 : 10;
    const auto plain = [data](size_t at, size_t count) {
        size_t v = 0;
        for (size_t i = 0; i < count; ++i)
            v = v << 8 | data[at + i];
        return v;
    };
    const auto syncSafe = [data](size_t at) {
        return size_t(data[at] & 0x7F) << 21 | size_t(data[at + 1] & 0x7F) << 14 | size_t(data[at + 2] & 0x7F) << 7
            | size_t(data[at + 3] & 0x7F);
    };
    const auto isId = [data, bytes, idBytes](size_t at) {
        if (bytes - at < idBytes)
            return false;
        for (size_t i = 0; i < idBytes; ++i)
            if (!(data[at + i] >= 'A' && data[at + i] <= 'Z') && !(data[at + i] >= '0' && data[at + i] <= '9'))
                return false;
        return true;
    };
    // Where a frame may follow: an id, zeros of padding, or the tag's end.
    const auto mayFollow = [&isId, data, bytes](size_t at) {
        return bytes - at < 4 || isId(at) || std::memcmp(data + at, "\0\0\0\0", 4) == 0;
    };
    for (size_t at = 0; bytes - at >= headBytes;) {
        const uint8_t* id = data + at;
        size_t size = plain(at + idBytes, idBytes);
        if (version == 4 && size > 0x7F) {
            const size_t safe = syncSafe(at + 4);
            if (bytes - at - headBytes < size || (bytes - at - headBytes >= safe && mayFollow(at + headBytes + safe)))
                size = safe;
        }
        at += headBytes;
        if (size == 0)
            continue;
        if (id[0] == 0)
            break;
        size = std::min(size, bytes - at);
        // A compressed frame, or one that names the length of its data,
        // holds that many bytes once read.
        size_t held = size;
        const unsigned flags = version == 2 ? 0 : unsigned(plain(at - 2, 2));
        if (version == 3 && (flags & 0x0080) && size >= 4)
            held = std::max(held, plain(at, 4));
        else if (version == 4 && (flags & 0x0001) && size >= 4)
            held = std::max(held, syncSafe(at));
        const auto is = [id, idBytes](const char* name) { return std::memcmp(id, name, idBytes) == 0; };
        const bool named = idBytes == 3 ? is("TXX") || is("COM") || is("ULT")
                                        : is("TXXX") || is("COMM") || is("USLT") || is("PRIV");
        *entries += 1;
        *nameBytes += 16 + (named ? held : 0);
        if (!inChapter && idBytes == 4 && is("CHAP") && chapters)
            *chapters += 1;
        if (!inChapter && idBytes == 4 && is("CHAP")) {
            // An element id ending in a zero, then four times of four bytes.
            const void* end = std::memchr(data + at, 0, size);
            const size_t skip = end ? size_t(static_cast<const uint8_t*>(end) - (data + at)) + 1 + 16 : size;
            if (skip < size)
                AddId3Frames(data + at + skip, size - skip, version, true, entries, nameBytes);
        }
        at += size;
    }
}

// The bits of a Vorbis header, least significant first; past the end every
// read fails.
class VorbisBits {
public:
    VorbisBits(const uint8_t* data, size_t bytes)
        : data_(data)
        , bits_(uint64_t(bytes) * 8)
    {
    }
    bool Read(int count, uint32_t* value)
    {
        if (at_ + uint64_t(count) > bits_)
            return false;
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++at_)
            v |= uint32_t((data_[at_ / 8] >> (at_ % 8)) & 1) << i;
        *value = v;
        return true;
    }

private:
    const uint8_t* data_;
    uint64_t bits_;
    uint64_t at_ = 0;
};

int BitLength(uint32_t v)
{
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

// The entries, each counted with its dimensions, that the codebooks of a
// Vorbis setup packet claim, read as the decoder reads them, up to where the
// books end, the packet does or the decoder would refuse them.
uint64_t VorbisBookEntries(const uint8_t* setup, size_t bytes)
{
    if (bytes < 7 || std::memcmp(setup, "\5vorbis", 7) != 0)
        return 0;
    VorbisBits bits(setup + 7, bytes - 7);
    uint32_t books = 0;
    if (!bits.Read(8, &books))
        return 0;
    uint64_t total = 0;
    for (uint32_t book = 0; book <= books; ++book) {
        uint32_t sync = 0, dimensions = 0, entries = 0, ordered = 0, v = 0;
        if (!bits.Read(24, &sync) || sync != 0x564342 || !bits.Read(16, &dimensions) || !bits.Read(24, &entries))
            break;
        total += uint64_t(entries) * (1 + uint64_t(dimensions));
        if (total > kMaxVorbisBookEntries || !bits.Read(1, &ordered))
            break;
        // The lengths, to find where the next book starts. Ordered ones run
        // from the length read up to 32 and no further, as the decoder reads
        // them, also when they leave entries out (it takes the lengths an
        // earlier book left for those): one count more would misplace every
        // later book.
        if (ordered) {
            uint32_t length = 0;
            if (!bits.Read(5, &length))
                break;
            for (uint32_t at = 0; at < entries && ++length <= 32;) {
                if (!bits.Read(BitLength(entries - at), &v) || v > entries - at)
                    return total;
                at += v;
            }
        } else {
            uint32_t sparse = 0;
            if (!bits.Read(1, &sparse))
                break;
            for (uint32_t e = 0; e < entries; ++e) {
                uint32_t used = 1;
                if ((sparse && !bits.Read(1, &used)) || (used && !bits.Read(5, &v)))
                    return total;
            }
        }
        uint32_t lookup = 0, valueBits = 0;
        if (!bits.Read(4, &lookup) || lookup == 0)
            continue;
        if (lookup != 1 || dimensions == 0 || !bits.Read(32, &v) || !bits.Read(32, &v) || !bits.Read(4, &valueBits)
            || !bits.Read(1, &v))
            break;
        // The largest count whose power of the dimensions stays within the
        // entries, a value each.
        uint64_t values = 0;
        for (;; ++values) {
            uint64_t power = 1;
            for (uint32_t d = 0; d < dimensions && power <= entries; ++d)
                power *= values + 1;
            if (power > entries)
                break;
        }
        for (uint64_t i = 0; i < values; ++i)
            if (!bits.Read(int(valueBits) + 1, &v))
                return total;
    }
    return total;
}

// The setup packet of a Vorbis stream's headers as the demuxers hand them
// to the decoder: three packets, their first two lengths laced (Xiph's
// form) or in 16 bits each.
bool VorbisSetupPacket(const AVCodecParameters* stream, const uint8_t** setup, size_t* bytes)
{
    const uint8_t* p = stream->extradata;
    const size_t size = stream->extradata ? size_t(stream->extradata_size) : 0;
    size_t at = 0, lengths[2] = {};
    if (size >= 2 && p[0] == 0 && p[1] == 30) {
        for (size_t& length : lengths) {
            if (at + 2 > size)
                return false;
            length = size_t(p[at]) << 8 | p[at + 1];
            at += 2 + length;
        }
        if (at + 2 > size)
            return false;
        at += 2;
    } else if (size >= 1 && p[0] == 2) {
        at = 1;
        for (size_t& length : lengths)
            for (uint8_t piece = 255; piece == 255; ++at) {
                if (at >= size)
                    return false;
                piece = p[at];
                length += piece;
            }
        at += lengths[0] + lengths[1];
    } else
        return false;
    if (at >= size)
        return false;
    *setup = p + at;
    *bytes = size - at;
    return true;
}
// A decoder's frames may change their format midway, each change a
// resampler of its own: joined files change it a few times a song. A FLAC
// whose 16-sample frames switch between two rates near 655 kHz made a
// resampler of several milliseconds for each 24 microseconds of sound, so
// that its worker decoded at full speed hundreds of times slower than the
// track plays. A stream changes its format at most kFreeFormatChanges times
// and kFormatChangesPerSecond more a second of its sound; past that it ends
// where it is, with a line naming the file.
constexpr int kFreeFormatChanges = 16;
constexpr double kFormatChangesPerSecond = 4.0;

// A decoder works as much as a stream's header claims, not as its bytes go:
// a Shorten stream that keeps the means of 32,768 blocks in blocks of one
// sample has the decoder add 65,536 numbers a channel for every sample (a
// file of 250 KB, 1.1 s of sound, took 15 s of processor time to play; a
// sound file's 64 MB would take an hour), and frames of a sample at a high
// rate each cost more than they play. Music decodes in some hundredths of
// the time it plays; a stream whose decoding on the worker takes longer
// than its sound plays cannot play without gaps, and past kFreeDecodeSeconds
// more than that it ends where it is, with a line naming the file.
constexpr double kFreeDecodeSeconds = 1.0;

// FFmpeg reports each damaged packet on the standard error, a line each: a
// file of small bad packets made tens of thousands of lines a step, again
// whenever it played. The graph's own results name what failed; FFmpeg's
// lines are kept to the first few of the process.
constexpr int kMaxLibraryMessages = 100;
std::atomic<int> g_libraryMessages { 0 };

void LibraryMessage(void* object, int level, const char* format, va_list args)
{
    if (level > av_log_get_level())
        return;
    const int n = g_libraryMessages.fetch_add(1, std::memory_order_relaxed);
    if (n < kMaxLibraryMessages)
        av_log_default_callback(object, level, format, args);
    else if (n == kMaxLibraryMessages)
        fputs("FFmpeg: further messages are left out\n", stderr);
}

// The graph's own lines about files, on the standard error: one for each
// file that does not play, or plays cut short or without some of its tags.
// A show whose tracks all fail says them again at every turn of its list,
// all night (872 lines, 1.66 MB an hour for 32 tracks). The first
// kMaxFileLines of the process are written, then one line saying the rest
// are left out; the results of the calls still name every cause.
constexpr int kMaxFileLines = 100;
std::atomic<int> g_fileLines { 0 };

__attribute__((format(printf, 1, 0))) void SayAboutFile(const char* format, va_list args)
{
    if (g_fileLines.load(std::memory_order_relaxed) > kMaxFileLines)
        return;
    const int n = g_fileLines.fetch_add(1, std::memory_order_relaxed);
    if (n < kMaxFileLines)
        std::vfprintf(stderr, format, args);
    else if (n == kMaxFileLines)
        fputs("DirectShow: further lines about files are left out\n", stderr);
}

__attribute__((format(printf, 1, 2))) void SayAboutFile(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SayAboutFile(format, args);
    va_end(args);
}

// The processor time this thread has used, in seconds.
double ThreadProcessorSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

HRESULT FromErrno(int err)
{
    if (err == ENOENT || err == ENOTDIR)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (err == EACCES || err == EPERM || err == EISDIR)
        return E_ACCESSDENIED;
    return HRESULT_FROM_WIN32(kernel::Win32ErrorFromErrno(err));
}

// Pieces of the file for a count before it opens, read through windows
// of kIoBufferBytes, a step's bytes of them at most. A walk through
// elements of a few bytes each reads a window at a time, not an
// element: a file of millions of empty FLAC blocks or ID3v2 tags held
// the caller 4.5 s in reads of ten bytes (FFmpeg reads it in 0.5 s).
class Window {
public:
    explicit Window(int fd)
        : fd_(fd)
    {
    }
    // Whether the step's bytes are read.
    bool Spent() const { return read_ >= kStepBytes; }
    // `count` bytes at `at` (at most a window's) into `out`; false past
    // the file's end or the step's bytes.
    bool Get(off_t at, uint8_t* out, size_t count)
    {
        if (!Holds(at, count)) {
            if (read_ >= kStepBytes || at < 0)
                return false;
            Fill(at);
            if (bytes_.size() < count)
                return false;
        }
        if (count != 0)
            std::memcpy(out, bytes_.data() + (at - at_), count);
        return true;
    }

    // Up to `count` bytes at `at` into `out`, as many as the file has
    // there, for walks that bound what they read themselves: through
    // the window where they fit in one, the step's bytes read or not
    // (a walk of small elements past them read each on its own: half a
    // million boxes of eight bytes behind 17 MB of others held the
    // caller 1 s in as many reads), else (more than a window, the
    // file's end) at once.
    size_t Read(off_t at, uint8_t* out, size_t count)
    {
        if (at < 0)
            return 0;
        if (count <= size_t(kIoBufferBytes) && !Holds(at, count))
            Fill(at);
        if (count <= size_t(kIoBufferBytes) && Holds(at, count)) {
            if (count != 0)
                std::memcpy(out, bytes_.data() + (at - at_), count);
            return count;
        }
        const ssize_t got = pread(fd_, out, count, at);
        return got > 0 ? size_t(got) : 0;
    }

    // `count` bytes at `at` into `out` where the window holds them
    // already (nothing is read); false where it does not.
    bool Held(off_t at, uint8_t* out, size_t count) const
    {
        if (!Holds(at, count))
            return false;
        if (count != 0)
            std::memcpy(out, bytes_.data() + (at - at_), count);
        return true;
    }

private:
    // Whether the window holds the `count` bytes at `at`.
    bool Holds(off_t at, size_t count) const
    {
        return !bytes_.empty() && at >= at_ && uint64_t(at - at_) + count <= bytes_.size();
    }
    // Reads the window at `at`.
    void Fill(off_t at)
    {
        bytes_.resize(kIoBufferBytes);
        const ssize_t got = pread(fd_, bytes_.data(), bytes_.size(), at);
        bytes_.resize(got > 0 ? size_t(got) : 0);
        at_ = at;
        read_ += kIoBufferBytes;
    }

    int fd_;
    std::vector<uint8_t> bytes_;
    off_t at_ = 0;
    int64_t read_ = 0;
};

// The moves FFmpeg's Musepack (SV8) reader makes putting the seek tables
// of a file into its index (IndexInserts). The file is a chain of chunks, a
// tag of two letters and a size (bytes of seven bits, the highest set on all
// but the last) that counts the chunk's head too. The reader meets the
// chunks one after another, and at every "SO" chunk, wherever it lies, reads
// the "ST" chunk that its offset from the chunk's start leads to and puts
// its entries into the index in one call: a count and a shift (bits of
// seven behind a continuing bit, then four bits), two positions, then 13
// bits or more an entry, whose times are 0, 1, then each entry's number
// shifted. A table that shifts less than one before it has
// its entries land between those in the index, moving all after them each
// (two tables of 200,000 entries in 650 KB held the opening 18 s). The
// chunks are walked as the reader comes to them; past kMaxIndexInsertWork
// moves, or entries, the file is past what music holds. They are read
// through a window, and a table where the window holds it: a chunk of
// three bytes read on its own took two reads (a million empty chunks,
// 3 MB, held the opening its 2 s in 1.3 million reads, and it was cut).
class MusepackTables {
public:
    // Walks the chunks of the file `fd` that begin before `upTo`, the
    // first at `first`; false once the tables met are past the bound.
    bool Walk(int fd, off_t first, off_t upTo)
    {
        if (next_ == -1)
            next_ = first;
        struct stat st;
        if (!window_ || fd != fd_) {
            window_.emplace(fd);
            fd_ = fd;
        }
        fileBytes_ = fstat(fd, &st) == 0 ? st.st_size : 0;
        while (!Past() && next_ >= 0 && next_ < upTo) {
            uint8_t tag[2];
            off_t headBytes = 0;
            uint64_t size = 0;
            if (!Head(fd, next_, tag, &headBytes, &size) || size < uint64_t(headBytes)) {
                next_ = -2; // FFmpeg's reader ends here too
                break;
            }
            if (tag[0] == 'S' && tag[1] == 'O') {
                uint64_t offset = 0;
                off_t offsetBytes = 0;
                if (Number(fd, next_ + headBytes, &offset, &offsetBytes))
                    Table(fd, next_ + off_t(offset & 0x7FFFFFFFFFFFull));
            }
            if (tag[0] == 'S' && tag[1] == 'E')
                next_ = -2;
            else
                next_ += off_t(std::min<uint64_t>(size, uint64_t(1) << 48));
        }
        return !Past();
    }
    // Whether a read at `at` goes on where the walk is (rather than at a
    // table the reader jumped to).
    bool Follows(off_t at) const { return next_ < 0 ? next_ == -1 : at <= next_; }

private:
    bool Past() const
    {
        return inserts_.Work() > kMaxIndexInsertWork || fed_ > kMaxIndexInsertWork
            || longNumbers_ > uint64_t(kStepBytes);
    }

    // A number in bytes of seven bits, the highest set on all but the last,
    // at `at`, read as FFmpeg's reader reads it: however many bytes it
    // takes, keeping the lowest 64 bits, the file's end a byte of 0 (a size
    // or an offset behind ten bytes of nothing but the continuing bit hid
    // the chunks after it, or the table it leads to, from the walk: the
    // reader's two tables of 200,000 entries then held the opening 15-17 s).
    // A number is some bytes long; the bytes of longer ones count towards
    // kStepBytes for the walk, which is past the bound beyond them (numbers
    // of 16 MB each, read for 8,000 chunks, held the opening 83 s).
    bool Number(int fd, off_t at, uint64_t* value, off_t* used)
    {
        *value = 0;
        uint8_t piece[4096];
        for (off_t done = 0; !Past();) {
            const size_t want = done == 0 ? kShortNumber : sizeof piece;
            const size_t got = Bytes(fd, at + done, piece, want);
            if (got == 0) {
                *value <<= 7;
                *used = done;
                return true;
            }
            if (done != 0)
                longNumbers_ += uint64_t(got);
            for (size_t i = 0; i < got; ++i) {
                *value = (*value << 7) | (piece[i] & 0x7F);
                if (!(piece[i] & 0x80)) {
                    *used = done + i + 1;
                    return true;
                }
            }
            done += off_t(got);
        }
        return false;
    }

    // Up to `count` bytes at `at` into `out`: through the window while
    // walking, else (a table) from the window where it holds them.
    size_t Bytes(int fd, off_t at, uint8_t* out, size_t count)
    {
        if (!inTable_)
            return window_->Read(at, out, count);
        if (window_->Held(at, out, count))
            return count;
        const ssize_t got = pread(fd, out, count, at);
        return got > 0 ? size_t(got) : 0;
    }

    // The chunk's head at `at`: its tag, the length of its tag and size, and
    // the size.
    bool Head(int fd, off_t at, uint8_t* tag, off_t* headBytes, uint64_t* size)
    {
        uint8_t first[3];
        if (Bytes(fd, at, first, sizeof first) < 3)
            return false;
        tag[0] = first[0];
        tag[1] = first[1];
        off_t used = 0;
        if (!Number(fd, at + 2, size, &used))
            return false;
        *headBytes = 2 + used;
        return true;
    }

    // Counts the entries of the "ST" chunk at `at`, if one lies there whole.
    void Table(int fd, off_t at)
    {
        inTable_ = true;
        TableAt(fd, at);
        inTable_ = false;
    }
    void TableAt(int fd, off_t at)
    {
        uint8_t tag[2];
        off_t headBytes = 0;
        uint64_t size = 0;
        if (!Head(fd, at, tag, &headBytes, &size) || tag[0] != 'S' || tag[1] != 'T' || size <= uint64_t(headBytes)
            || size - uint64_t(headBytes) > uint64_t(INT_MAX / 10) || uint64_t(at) + size > uint64_t(fileBytes_))
            return;
        const uint64_t bodyBits = 8 * (size - uint64_t(headBytes));
        uint8_t body[16] = {};
        if (Bytes(fd, at + headBytes, body, sizeof body) < 1)
            return;
        // The count: groups of seven bits, each behind a bit set when
        // another follows.
        size_t bit = 0;
        const auto bits = [&body, &bit](int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i, ++bit)
                v = (v << 1) | (bit < 8 * sizeof body ? (body[bit / 8] >> (7 - bit % 8)) & 1 : 0);
            return v;
        };
        uint64_t count = 0;
        for (int groups = 0; bits(1) && groups < 9; ++groups)
            count = (count << 7) | bits(7);
        count = (count << 7) | bits(7);
        const int shift = int(bits(4));
        if (count > UINT32_MAX / 4)
            return;
        const uint64_t entries = std::min<uint64_t>(count, 2 + bodyBits / 13);
        for (uint64_t i = 0; i < entries && !Past(); ++i, ++fed_)
            inserts_.Add(i < 2 ? int64_t(i) : int64_t(i << shift));
    }

    static constexpr size_t kShortNumber = 16;
    std::optional<Window> window_;
    int fd_ = -1;
    off_t fileBytes_ = 0;
    bool inTable_ = false;
    off_t next_ = -1;
    IndexInserts<int64_t> inserts_;
    uint64_t fed_ = 0;
    uint64_t longNumbers_ = 0;
};

// The file as FFmpeg reads it, through callbacks that count and time each
// step. Only regular files are read: a FIFO or a device would block the
// opening or never end.
class Source {
public:
    enum class Cut { None, Bytes, Time, Aborted, Index, Packets, Tags };

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (fd_ >= 0)
            close(fd_);
    }

    HRESULT Open(const std::string& path)
    {
        path_ = path;
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            return FromErrno(errno);
        if (S_ISDIR(st.st_mode))
            return E_ACCESSDENIED;
        if (!S_ISREG(st.st_mode))
            return NotRegular();
        // Not blocking, should a FIFO have taken the file's place meanwhile.
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return FromErrno(errno);
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return NotRegular();
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
        if (!buffer)
            return E_OUTOFMEMORY;
        io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, Read, nullptr, Seek);
        if (!io_) {
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // A FIFO, a device or a socket named like a song.
    HRESULT NotRegular() const
    {
        Say("DirectShow: %s is not a regular file; it is not played\n", path_.c_str());
        return VFW_E_UNKNOWN_FILE_TYPE;
    }

    AVIOContext* Io() const { return io_; }

    // The work FFmpeg would do reading the comments of the native FLAC
    // file this is (after the ID3v2 tags it may begin with), as
    // AddVorbisComments counts it; 0 when there are none.
    uint64_t FlacCommentWork() const
    {
        uint8_t head[10];
        off_t at = 0;
        Window window(fd_);
        // ID3v2 tags, one after another (Id3TagBytes). FFmpeg reads no
        // further than one step's bytes.
        while (at < kStepBytes && window.Read(at, head, 10) == 10 && std::memcmp(head, "ID3", 3) == 0)
            at += Id3TagBytes(head);
        if (window.Read(at, head, 4) != 4 || std::memcmp(head, "fLaC", 4) != 0)
            return 0;
        at += 4;
        uint64_t entries = 0;
        uint64_t nameBytes = 0;
        std::vector<uint8_t> block;
        // Metadata blocks: the last one flagged, a type in seven bits, a size
        // in three bytes; type 4 holds comments.
        for (bool last = false; !last && at < kStepBytes && window.Read(at, head, 4) == 4;) {
            last = head[0] & 0x80;
            const size_t size = size_t(head[1]) << 16 | size_t(head[2]) << 8 | size_t(head[3]);
            at += 4;
            if ((head[0] & 0x7F) == 4) {
                block.resize(size);
                if (window.Read(at, block.data(), size) != size)
                    break;
                AddVorbisComments(block.data(), size, &entries, &nameBytes);
            }
            at += off_t(size);
        }
        return entries * nameBytes;
    }

    // The work FFmpeg would do reading the ID3v2 tags the file begins
    // with, one after another, whatever the format behind them: "ID3", a
    // version, flags, a size in four bytes of seven bits, the size of a
    // footer when flagged; within a step's bytes, as AddId3Frames counts it.
    uint64_t Id3CommentWork() const
    {
        off_t at = 0;
        uint64_t entries = 0;
        uint64_t nameBytes = 0;
        int64_t budget = kStepBytes;
        Window window(fd_);
        while (at < kStepBytes && (at = AddId3Tag(window, at, &budget, &entries, &nameBytes)) >= 0)
            ;
        return entries * nameBytes;
    }

    // Adds the frames of the ID3v2 tag at `at` to `entries` and `nameBytes`
    // as AddId3Frames counts them, and its chapter frames to `chapters`,
    // reading no more of its body than `budget` (which it spends) through
    // `window`; -1 where no tag begins, else where the tag ends.
    off_t AddId3Tag(Window& window, off_t at, int64_t* budget, uint64_t* entries, uint64_t* nameBytes,
        uint64_t* chapters = nullptr) const
    {
        uint8_t head[10];
        if (window.Read(at, head, 10) != 10 || std::memcmp(head, "ID3", 3) != 0)
            return -1;
        const int version = head[3];
        const off_t size = off_t(head[6] & 0x7F) << 21 | off_t(head[7] & 0x7F) << 14 | off_t(head[8] & 0x7F) << 7
            | off_t(head[9] & 0x7F);
        if (version >= 2 && version <= 4 && *budget > 0) {
            // A tag flagged unsynchronised (a zero put after each byte of
            // all ones) is walked as it lies, its frames' sizes counting
            // those zeros, as FFmpeg walks it: it takes them out of each
            // frame's own bytes alone, which only makes them fewer.
            std::vector<uint8_t> body(size_t(std::min<off_t>(size, *budget)));
            *budget -= off_t(body.size());
            body.resize(window.Read(at + 10, body.data(), body.size()));
            size_t skip = 0;
            if (version > 2 && (head[5] & 0x40) && body.size() >= 4) {
                skip = size_t(body[0] & 0x7F) << 21 | size_t(body[1] & 0x7F) << 14 | size_t(body[2] & 0x7F) << 7
                    | size_t(body[3] & 0x7F);
                skip = version == 4 ? std::max<size_t>(skip, 4) : skip + 4;
            }
            if (skip < body.size())
                AddId3Frames(body.data() + skip, body.size() - skip, version, false, entries, nameBytes, chapters);
        }
        return at + Id3TagBytes(head);
    }

    // The bytes of the ID3v2 tag whose header is `head` as FFmpeg reads one
    // after another: "ID3", a version, flags, a size in four bytes of seven
    // bits, then the footer's ten bytes where flagged, of version 4 alone
    // (FFmpeg reads the next tag right behind the body of an earlier
    // version, flagged or not).
    static off_t Id3TagBytes(const uint8_t* head)
    {
        const off_t size = off_t(head[6] & 0x7F) << 21 | off_t(head[7] & 0x7F) << 14 | off_t(head[8] & 0x7F) << 7
            | off_t(head[9] & 0x7F);
        return 10 + size + (head[3] == 4 && (head[5] & 0x10) ? 10 : 0);
    }

    // The same for the comment packets among the first packets of the
    // streams of the OGG file this is, chained ones included (within a
    // step's bytes): Vorbis, Opus, Theora and VP8 comments after their
    // marks, the metadata blocks of FLAC in OGG and the second packet of
    // Speex. A stream whose first packet begins with 1 (Vorbis, OGM) or 0x80
    // (Theora) has FFmpeg read header packets for as long as their first
    // byte is odd, or has its top bit set, however many: an OGM comment
    // packet behind seven others (600,000 comments, 16 MB) held the caller
    // 1.0 s and opened. Such a stream's packets are looked at as long, the
    // others' first kHeaderPackets.
    uint64_t OggCommentWork() const
    {
        constexpr int kHeaderPackets = 8;
        struct Stream {
            int packets = 0; // packets ended so far
            bool flac = false;
            bool speex = false;
            uint8_t headerMark = 0; // the bit that marks a header packet, if any
            bool inHeaders = true; // the last packet was one
            std::vector<uint8_t> packet;
            bool Looked() const { return packets < kHeaderPackets || (headerMark != 0 && inHeaders); }
        };
        std::map<uint32_t, Stream> streams;
        uint64_t entries = 0;
        uint64_t nameBytes = 0;
        const auto ended = [&](Stream& stream) {
            const std::vector<uint8_t>& p = stream.packet;
            const auto begins = [&p](const char* mark, size_t n) {
                return p.size() >= n && std::memcmp(p.data(), mark, n) == 0;
            };
            if (stream.packets == 0) {
                stream.flac = begins("\x7f" "FLAC", 5);
                stream.speex = begins("Speex   ", 8);
                stream.headerMark = begins("\x01", 1) ? 0x01 : begins("\x80", 1) ? 0x80 : 0;
            }
            stream.inHeaders = !p.empty() && (p[0] & stream.headerMark) != 0;
            // FFmpeg takes the comments of a Vorbis (or OGM) packet of type
            // 3, a Theora one of type 0x81 and a VP8 one of type 2 behind
            // the first seven bytes, without looking at the codec's name
            // among them.
            size_t skip = SIZE_MAX;
            if (begins("\x03", 1) || begins("\x81", 1)
                || (p.size() >= 7 && p[0] == 'O' && p[5] == 0x02 && p[6] == 0x20))
                skip = 7;
            else if (begins("OpusTags", 8))
                skip = 8;
            else if (stream.flac && stream.packets > 0 && !p.empty() && (p[0] & 0x7F) == 4)
                skip = 4;
            else if (stream.speex && stream.packets == 1)
                skip = 0;
            if (skip != SIZE_MAX && p.size() >= skip)
                AddVorbisComments(p.data() + skip, p.size() - skip, &entries, &nameBytes);
            stream.packets += 1;
            stream.packet.clear();
        };
        // Pages: "OggS", a version, flags, a position in eight bytes, the
        // stream's number, a sequence number and a check in four bytes each,
        // then the number of segments and their sizes; a segment shorter
        // than 255 bytes ends a packet. Headers come in a stream's first
        // packets.
        uint8_t head[27 + 255];
        off_t at = 0;
        Window window(fd_);
        while (at < kStepBytes && window.Read(at, head, 27) == 27 && std::memcmp(head, "OggS", 4) == 0) {
            const int segments = head[26];
            if (window.Read(at + 27, head + 27, size_t(segments)) != size_t(segments))
                break;
            const uint32_t serial = uint32_t(head[14]) | uint32_t(head[15]) << 8 | uint32_t(head[16]) << 16
                | uint32_t(head[17]) << 24;
            off_t body = at + 27 + segments;
            // A page that begins a stream (flag 2) begins its headers anew:
            // a chained stream brings its own comments, read as play reaches
            // them.
            if (head[5] & 0x02) {
                if (streams.size() >= size_t(kMaxStreams))
                    std::erase_if(streams, [](const auto& s) { return !s.second.Looked(); });
                if (streams.size() < size_t(kMaxStreams) || streams.count(serial))
                    streams[serial] = Stream {};
            }
            auto found = streams.find(serial);
            for (int i = 0; i < segments; ++i) {
                const size_t size = head[27 + i];
                if (found != streams.end() && found->second.Looked()) {
                    Stream& stream = found->second;
                    const size_t was = stream.packet.size();
                    stream.packet.resize(was + size);
                    if (window.Read(body, stream.packet.data() + was, size) != size)
                        return entries * nameBytes;
                    if (size < 255)
                        ended(stream);
                }
                body += off_t(size);
            }
            at = body;
        }
        return entries * nameBytes;
    }

    // The bytes of sound the "ds64" chunk of an RF64 or BW64 file (right
    // behind the form's type; `form` its first twelve bytes) gives its
    // "data" chunk: FFmpeg's WAVE reader takes them in place of the chunk's
    // own size (0xFFFFFFFF in a file past 4 GB) to find the chunks behind
    // the sound (an ID3v2 tag of 500,000 chapter frames there held the
    // caller 2.7 s and 344 MB before the opening was cut). -1 for others.
    // (INFO lists there are held by the tags' own bounds.)
    static int64_t Ds64DataBytes(Window& window, const uint8_t* form)
    {
        uint8_t ds64[24];
        if ((std::memcmp(form, "RF64", 4) != 0 && std::memcmp(form, "BW64", 4) != 0) || !window.Get(12, ds64, 24)
            || std::memcmp(ds64, "ds64", 4) != 0)
            return -1;
        uint64_t bytes = 0;
        for (int i = 7; i >= 0; --i)
            bytes = bytes << 8 | ds64[16 + i];
        return bytes > uint64_t(INT64_MAX / 2) ? -1 : int64_t(bytes);
    }

    // The same for the INFO lists of the WAVE file this is: an entry a tag
    // named by its four-byte code. FFmpeg reads them wherever they lie, the
    // sound's data skipped (a list after it too), and then copies the whole
    // list into one of common names in one call, each tag searched for among
    // those before (35,000 tags read within the opening's two seconds took
    // 4.5 s more in that call). Chunks and the lists within lists are looked
    // through as far as a step's bytes go.
    uint64_t RiffInfoWork() const
    {
        Window window(fd_);
        const auto get = [&window](off_t at, uint8_t* out, size_t count) { return window.Get(at, out, count); };
        const auto le32 = [](const uint8_t* p) {
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        };
        uint8_t head[12];
        if (!get(0, head, 12)
            || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0
                && std::memcmp(head, "BW64", 4) != 0))
            return 0;
        uint64_t entries = 0;
        uint64_t nameBytes = 0;
        // Chunks: a code and a size in four bytes each, the body padded to
        // an even size; a list's body begins with its type.
        off_t listEnd = 0;
        for (off_t at = 12; get(at, head, 8);) {
            const off_t size = off_t(le32(head + 4));
            const bool list = std::memcmp(head, "LIST", 4) == 0 && size >= 4 && get(at + 8, head + 8, 4);
            if (at < listEnd) {
                // An entry of an INFO list; a code of zeros is none.
                if (le32(head) != 0) {
                    entries += 1;
                    nameBytes += 4;
                }
            } else if (list) {
                if (std::memcmp(head + 8, "INFO", 4) == 0)
                    listEnd = at + 8 + size;
                at += 12;
                continue;
            }
            at += 8 + size + (size & 1);
        }
        return entries * nameBytes;
    }

    // The chapter frames of the ID3v2 tags in the chunks (`id3 ` or `ID3 `)
    // of the WAVE or AIFF file this is, or of the tag a DSF file's header
    // points to: FFmpeg makes each a chapter with a list of its own while
    // the file opens. A form: its code ("RIFF", "RF64", "BW64" or "FORM"), a
    // size, its type, then chunks of a code and a size in four bytes each
    // (big-endian in AIFF), the body padded to an even size; as far as a
    // step's bytes go. A DSF file begins with "DSD ", its header's size and
    // the file's in eight bytes each, then where its tag lies. A DSDIFF file
    // is a form of "FRM8", of chunks whose sizes take eight bytes; FFmpeg
    // reads a tag among the chunks of its properties ("PROP"), not one at
    // the top. Where it reads a tag, FFmpeg reads the tags right behind it
    // too, one after another, and makes chapters of them all (a small tag
    // in front of one of 500,000 chapter frames held the caller 2.2 s and
    // 470 MB before the opening was cut): they are all counted.
    uint64_t Id3Chapters() const
    {
        Window window(fd_);
        uint8_t head[28];
        if (!window.Get(0, head, 12))
            return 0;
        uint64_t entries = 0, nameBytes = 0, chapters = 0;
        int64_t budget = kStepBytes;
        const auto tags = [&](off_t at) {
            for (const off_t first = at; at >= 0 && at - first < kStepBytes;)
                at = AddId3Tag(window, at, &budget, &entries, &nameBytes, &chapters);
        };
        if (std::memcmp(head, "FRM8", 4) == 0) {
            // The chunks from `at` to `end`: a code, a size in eight bytes,
            // the body padded to an even size.
            const auto chunks = [&window](off_t at, off_t end, const auto& each) {
                uint8_t chunk[12];
                while (at < end && window.Get(at, chunk, 12)) {
                    uint64_t size = 0;
                    for (int i = 4; i < 12; ++i)
                        size = size << 8 | chunk[i];
                    if (size > uint64_t(INT64_MAX / 2))
                        return;
                    each(chunk, at + 12, off_t(size));
                    at += 12 + off_t(size) + off_t(size & 1);
                }
            };
            const auto tag = [&](const uint8_t* chunk, off_t body, off_t) {
                if (std::memcmp(chunk, "ID3 ", 4) == 0)
                    tags(body);
            };
            chunks(16, INT64_MAX, [&](const uint8_t* chunk, off_t body, off_t size) {
                if (std::memcmp(chunk, "PROP", 4) == 0 && size >= 4)
                    chunks(body + 4, body + size, tag);
            });
            return chapters;
        }
        if (std::memcmp(head, "DSD ", 4) == 0) {
            if (!window.Get(0, head, 28))
                return 0;
            uint64_t at = 0;
            for (int i = 7; i >= 0; --i)
                at = at << 8 | head[20 + i];
            if (at > 0 && at < uint64_t(INT64_MAX))
                tags(off_t(at));
            return chapters;
        }
        const bool bigEndian = std::memcmp(head, "FORM", 4) == 0;
        if (!bigEndian && std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0
            && std::memcmp(head, "BW64", 4) != 0)
            return 0;
        const int64_t dataBytes = Ds64DataBytes(window, head);
        for (off_t at = 12; window.Get(at, head, 8);) {
            uint32_t size = 0;
            for (int i = 0; i < 4; ++i)
                size |= uint32_t(head[bigEndian ? 7 - i : 4 + i]) << (8 * i);
            if (std::memcmp(head, "id3 ", 4) == 0 || std::memcmp(head, "ID3 ", 4) == 0)
                tags(at + 8);
            const off_t bytes = dataBytes >= 0 && std::memcmp(head, "data", 4) == 0 ? off_t(dataBytes) : off_t(size);
            at += 8 + bytes + (bytes & 1);
        }
        return chapters;
    }

    // The work FFmpeg's Matroska reader does on the lists of the file's
    // header once it has read them, from memory in one call: every chapter
    // looks for its id among those before it (160,000 chapters in 7 MB took
    // 63 s), every tag for the track, chapter or attachment it is aimed at
    // among all of them (100,000 tags and tracks in 13 MB, 52 s), and every
    // cue point goes where its time belongs in its track's index, as
    // IndexInserts counts (320,000 cue points of falling times in 6 MB
    // took 24 s: those in front of the first cluster as the file opens,
    // those a seek head leads to at the first seek). The header's top
    // elements are looked through as the reader reads them, up to the first
    // cluster, and then those its seek heads lead to wherever they lie (as
    // many as the reader follows), as far as a step's bytes go; the cues
    // they lead to, read at the first seek, a step of its own, as far as
    // another step's bytes go (200,000 cue points, their second half falling,
    // behind a header that spent the first step's bytes held the worker's
    // seek, and the caller stopping the graph, 6 s). Every chapter, tag and
    // cue point is counted, also those the reader would pass over.
    uint64_t MatroskaListWork() const
    {
        struct stat st;
        if (fstat(fd_, &st) != 0)
            return 0;
        Window window(fd_);
        struct Element {
            uint32_t id = 0;
            off_t body = 0;
            off_t end = 0;
        };
        // The element at `at` within `end`: its id as written (with the mark
        // of its length), where its body begins and where it ends (a size
        // unknown or past `end` runs to `end`).
        const auto read = [&window](off_t at, off_t end, Element* e) {
            uint8_t b[8];
            if (at >= end || !window.Get(at, b, 1) || b[0] < 0x10)
                return false;
            const int idBytes = std::countl_zero(b[0]) + 1;
            if (!window.Get(at, b, size_t(idBytes)))
                return false;
            e->id = 0;
            for (int i = 0; i < idBytes; ++i)
                e->id = e->id << 8 | b[i];
            at += idBytes;
            if (!window.Get(at, b, 1) || b[0] == 0)
                return false;
            const int sizeBytes = std::countl_zero(b[0]) + 1;
            if (!window.Get(at, b, size_t(sizeBytes)))
                return false;
            const uint8_t mark = uint8_t(0xFF >> sizeBytes);
            uint64_t size = b[0] & mark;
            bool unknown = (b[0] & mark) == mark;
            for (int i = 1; i < sizeBytes; ++i) {
                size = size << 8 | b[i];
                unknown = unknown && b[i] == 0xFF;
            }
            e->body = at + sizeBytes;
            e->end = unknown || e->body > end || size > uint64_t(end - e->body) ? end : e->body + off_t(size);
            return true;
        };
        // The children of `parent` with the id `child`, each handed to `each`.
        const auto children = [&read](const Element& parent, uint32_t child, const auto& each) {
            Element e;
            for (off_t at = parent.body; read(at, parent.end, &e); at = e.end)
                if (e.id == child)
                    each(e);
        };
        // The unsigned number an element of one to eight bytes holds.
        const auto number = [&window](const Element& e, uint64_t* v) {
            uint8_t b[8];
            const off_t bytes = e.end - e.body;
            if (bytes < 1 || bytes > 8 || !window.Get(e.body, b, size_t(bytes)))
                return false;
            *v = 0;
            for (off_t i = 0; i < bytes; ++i)
                *v = *v << 8 | b[i];
            return true;
        };
        constexpr uint32_t kSegment = 0x18538067, kCluster = 0x1F43B675;
        constexpr int kMaxSeeks = 64;
        uint64_t chapters = 0, targets = 0, tags = 0;
        IndexInserts<uint64_t> cues;
        std::vector<off_t> seeks;
        Element segment;
        const auto top = [&](const Element& e) {
            const auto one = [](uint64_t* n) { return [n](const Element&) { *n += 1; }; };
            switch (e.id) {
            case 0x1654AE6B: // tracks: track entries
                children(e, 0xAE, one(&targets));
                break;
            case 0x1941A469: // attachments: attached files
                children(e, 0x61A7, one(&targets));
                break;
            case 0x1254C367: // tags: tags
                children(e, 0x7373, one(&tags));
                break;
            case 0x1C53BB6B: // cues: cue points, each with its time
                children(e, 0xBB, [&](const Element& point) {
                    children(point, 0xB3, [&](const Element& time) {
                        uint64_t v;
                        if (number(time, &v))
                            cues.Add(v);
                    });
                });
                break;
            case 0x1043A770: // chapters: editions of chapter atoms
                children(e, 0x45B9, [&](const Element& edition) { children(edition, 0xB6, one(&chapters)); });
                break;
            case 0x114D9B74: // a seek head: seeks, each with a position in the segment
                children(e, 0x4DBB, [&](const Element& seek) {
                    children(seek, 0x53AC, [&](const Element& position) {
                        uint64_t v;
                        if (!number(position, &v))
                            return;
                        if (v < uint64_t(segment.end - segment.body) && seeks.size() < size_t(kMaxSeeks)
                            && std::find(seeks.begin(), seeks.end(), segment.body + off_t(v)) == seeks.end())
                            seeks.push_back(segment.body + off_t(v));
                    });
                });
                break;
            }
        };
        // The EBML header, then the first segment.
        off_t at = 0;
        for (; read(at, off_t(st.st_size), &segment) && segment.id != kSegment; at = segment.end)
            ;
        if (segment.id != kSegment)
            return 0;
        Element e;
        for (at = segment.body; read(at, segment.end, &e) && e.id != kCluster; at = e.end)
            top(e);
        constexpr uint32_t kCues = 0x1C53BB6B;
        for (size_t i = 0; i < seeks.size(); ++i)
            if (read(seeks[i], segment.end, &e) && e.id != kCluster && e.id != kCues)
                top(e);
        window = Window(fd_);
        for (size_t i = 0; i < seeks.size(); ++i)
            if (read(seeks[i], segment.end, &e) && e.id == kCues)
                top(e);
        return chapters * chapters + tags * (chapters + targets) + cues.Work();
    }

    // Has the ID3v2 tags within the bytes FFmpeg reads counted as the
    // leading ones are (AddId3Tag), each as its head is read: the reader of
    // raw ADTS AAC takes a tag between two frames whole, as it plays, and
    // reads it from memory in one call, every chapter frame a block of its
    // own (500,000 chapter frames of a 16 MB tag behind the first frames
    // held the opening 4.4 s and 725 MB). A read that brings the head of a
    // tag past kMaxCommentWork or kMaxChapters fails, and the step with it,
    // said naming the file. Every place a tag may begin is looked at, not
    // only those between frames.
    void WatchId3Tags() { watchId3_ = true; }

    // Has the chunks of the Musepack file this is walked as FFmpeg reads
    // them, those it read already at once (MusepackTables): a read that
    // would bring the reader a seek table past kMaxIndexInsertWork fails,
    // and the step with it, said naming the file. False when the chunks
    // read already are past it.
    bool WatchMusepackTables()
    {
        watchMusepack_ = true;
        return musepack_.Walk(fd_, 4, at_);
    }

    // The markers FFmpeg's ASF reader makes chapters of: the header's
    // objects are read one after another (a GUID and a size of eight bytes
    // each) up to the data object, those of a header extension among them;
    // a marker object's count follows a GUID after its own head, and its
    // markers, of 30 bytes and a name each, are read as far as the file
    // goes, past the object too. Every object's markers are counted.
    uint64_t AsfMarkers() const
    {
        static const uint8_t kHeader[16]
            = { 0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C };
        static const uint8_t kData[16]
            = { 0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C };
        static const uint8_t kExtension[16]
            = { 0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65 };
        static const uint8_t kMarkers[16]
            = { 0x01, 0xCD, 0x87, 0xF4, 0x51, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65 };
        uint64_t count = 0;
        struct stat st;
        Window window(fd_);
        uint8_t b[24];
        if (fstat(fd_, &st) != 0 || !window.Get(0, b, 16) || std::memcmp(b, kHeader, 16) != 0)
            return count;
        for (off_t at = 30; window.Get(at, b, 24) && std::memcmp(b, kData, 16) != 0;) {
            uint64_t size = 0;
            for (int i = 7; i >= 0; --i)
                size = size << 8 | b[16 + i];
            if (size < 24)
                break;
            if (std::memcmp(b, kExtension, 16) == 0) {
                at += 24 + 22;
                continue;
            }
            if (std::memcmp(b, kMarkers, 16) == 0 && window.Get(at + 40, b, 4)) {
                const uint64_t claimed
                    = uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 | uint64_t(b[3]) << 24;
                count += std::min(claimed, uint64_t(std::max<off_t>(st.st_size - at - 48, 0)) / 30);
            }
            if (size > uint64_t(st.st_size - at))
                break;
            at += off_t(size);
        }
        return count;
    }

    // The records of tracks in fragments FFmpeg would keep opening the file
    // as an MP4 (kMaxFragmentRecords): the fragments (`moof` boxes and the
    // references of `sidx` boxes) times the streams (`trak` boxes and the
    // pictures of `covr` items). FFmpeg takes a box of a type it knows
    // wherever it walks, not only among the top boxes: a `moof` inside the
    // `moov` or a `udta` makes a fragment as one at the top does. The boxes
    // are walked as FFmpeg walks them, into those it reads as lists of boxes
    // alone: the bytes of the others (a text, a table, a picture) may spell
    // any type and name nothing. A padding box that holds a header is walked
    // too (FFmpeg takes it for the `moov` of a file that has none), a `meta`
    // box from its handler on, and the sample descriptions and a compressed
    // header (`cmov`) are looked through for those types byte by byte, the
    // latter as FFmpeg unpacks it: it may hold a fragment every eight of the
    // bytes it claims, of every stream. Top boxes but the sound's and the
    // padding's are walked as far as kMaxMp4LookBytes, kMaxMp4LookBoxes
    // boxes in all; what lies past counts as fragments of eight bytes.
    uint64_t Mp4FragmentRecords() const
    {
        const auto number = [](const uint8_t* b, int bytes) {
            uint64_t v = 0;
            for (int i = 0; i < bytes; ++i)
                v = v << 8 | b[i];
            return v;
        };
        const auto is = [](const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; };
        struct stat st;
        if (fstat(fd_, &st) != 0)
            return 0;
        Window window(fd_);
        Window inner(fd_);
        uint64_t fragments = 0, streams = 0, boxes = 0, looked = 0, scanned = 0;
        int pictureSteps = 0;
        bool compressed = false;
        off_t stoppedAt = -1; // where the walk stopped at its bounds
        // `count` bytes of the file at `from` as a number; 0 past its end.
        const auto field = [&](off_t from, int count) -> uint64_t {
            uint8_t b[8];
            return inner.Read(from, b, size_t(count)) == size_t(count) ? number(b, count) : 0;
        };
        // The pictures of the `covr` item from `box` to `last`: each `data`
        // inside is a stream of its own.
        const auto cover = [&](off_t box, off_t last) {
            if (streams >= uint64_t(kMaxStreams))
                return;
            for (off_t item = box + 8; item + 8 <= last && pictureSteps < kMaxStreams * 64; ++pictureSteps) {
                streams += field(item + 4, 4) == 0x64617461; // "data"
                const uint64_t size = field(item, 4);
                if (size < 8 || size > uint64_t(last - item))
                    break;
                item += off_t(size);
            }
            if (pictureSteps >= kMaxStreams * 64)
                streams = kMaxStreams;
        };
        // Bytes from `at` to `end` in pieces of 1 MB, each with where it lies
        // and its size, `overlap` bytes of one again at the next; false once
        // the bytes looked at so pass kMaxMp4LookBytes.
        std::vector<uint8_t> bytes(size_t(1) << 20);
        const auto pieces = [&](off_t at, off_t end, off_t overlap, const auto& each) {
            while (at + overlap < end) {
                const size_t want = size_t(std::min<off_t>(off_t(bytes.size()), end - at));
                scanned += want;
                if (scanned > kMaxMp4LookBytes)
                    return false;
                const size_t got = inner.Read(at, bytes.data(), want);
                if (got <= size_t(overlap) || !each(at, got) || got < want)
                    return true;
                at += off_t(got) - overlap;
            }
            return true;
        };
        // The types FFmpeg may read boxes of anywhere inside the bytes from
        // `at` to `end`. A type's fields are taken from the piece in hand
        // where they lie in it: bytes that spell a type every four bytes
        // would else be read a field at a time (a 60 MB description of
        // "sidx" over and over held the caller 46 s in reads).
        const auto lookThrough = [&](off_t at, off_t end) {
            return pieces(at, end, 7, [&](off_t from, size_t got) {
                const auto near = [&](off_t where, int count) {
                    return where >= from && where + count <= from + off_t(got)
                        ? number(bytes.data() + (where - from), count)
                        : field(where, count);
                };
                for (size_t i = 4; i + 4 <= got; ++i) {
                    const uint8_t* type = bytes.data() + i;
                    const off_t box = from + off_t(i) - 4;
                    if (is(type, "moof"))
                        ++fragments;
                    else if (is(type, "trak"))
                        ++streams;
                    else if (is(type, "sidx"))
                        fragments += near(box + 8 + 12 + (near(box + 8, 1) == 0 ? 8 : 16) + 2, 2);
                    else if (is(type, "cmvd")) {
                        compressed = true;
                        fragments += near(box + 8, 4) / 8;
                    } else if (is(type, "covr"))
                        cover(box, std::min<off_t>(box + off_t(number(type - 4, 4)), end));
                }
                return true;
            });
        };
        // Where FFmpeg walks the boxes of the `meta` box from `at` to `end`
        // from: four bytes before the first `hdlr` at a multiple of four
        // bytes; -1 where there is none.
        const auto metaStart = [&](off_t at, off_t end) {
            off_t start = -1;
            const bool whole = pieces(at, end - 8, 0, [&](off_t from, size_t got) {
                for (size_t i = 0; i + 4 <= got; i += 4)
                    if (is(bytes.data() + i, "hdlr")) {
                        start = from + off_t(i) - 4;
                        return false;
                    }
                return true;
            });
            return whole ? start : -2;
        };
        // Walks the boxes from `from` to `to`, and those inside the ones
        // FFmpeg reads as lists of boxes, as deep as it reads them at most;
        // false once past the bounds, `stoppedAt` where.
        constexpr size_t kDeepest = 16;
        const auto walk = [&](off_t from, off_t to) {
            std::vector<std::pair<off_t, off_t>> open { { from, to } }; // the next box, and where its list ends
            while (!open.empty()) {
                const off_t at = open.back().first, end = open.back().second;
                uint8_t b[16];
                if (at + 8 > end || inner.Read(at, b, 8) != 8) {
                    open.pop_back();
                    continue;
                }
                if (++boxes > kMaxMp4LookBoxes) {
                    stoppedAt = at;
                    return false;
                }
                uint64_t size = number(b, 4);
                off_t head = 8;
                if (size == 1) {
                    size = at + 16 <= end && inner.Read(at + 8, b + 8, 8) == 8 ? number(b + 8, 8) : 0;
                    head = 16;
                } else if (size == 0)
                    size = uint64_t(end - at);
                if (size < uint64_t(head)) { // FFmpeg ends the list there
                    open.pop_back();
                    continue;
                }
                const off_t body = at + head, last = at + off_t(std::min<uint64_t>(size, uint64_t(end - at)));
                open.back().first = last;
                const uint8_t* type = b + 4;
                bool list = false;
                off_t children = body;
                if (is(type, "moof")) {
                    ++fragments;
                    list = true;
                } else if (is(type, "trak")) {
                    ++streams;
                    list = true;
                } else if (is(type, "sidx"))
                    fragments += field(body + 12 + (field(body, 1) == 0 ? 8 : 16) + 2, 2);
                else if (is(type, "covr"))
                    cover(at, last);
                else if (is(type, "stsd") || is(type, "cmov")) {
                    if (!lookThrough(body, last)) {
                        stoppedAt = at;
                        return false;
                    }
                } else if (is(type, "meta")) {
                    children = metaStart(body, last);
                    if (children == -2) {
                        stoppedAt = at;
                        return false;
                    }
                    list = children >= 0;
                } else if (is(type, "free") || is(type, "hoov")) {
                    const uint64_t first = field(at + 12, 4); // as FFmpeg reads it, whatever the size's length
                    list = first == 0x6D766864 || first == 0x636D6F76; // "mvhd", "cmov"
                } else
                    for (const char* name : { "moov", "udta", "ilst", "mdia", "minf", "stbl", "dinf", "edts", "mvex",
                             "traf", "tref", "sinf", "schi", "wave" })
                        list = list || is(type, name);
                if (list && open.size() < kDeepest)
                    open.emplace_back(children, last);
            }
            return true;
        };
        off_t at = 0;
        uint8_t b[16];
        while (at < st.st_size) {
            if (window.Read(at, b, 8) != 8)
                break;
            uint64_t size = number(b, 4);
            if (size == 1)
                size = window.Read(at + 8, b + 8, 8) == 8 ? number(b + 8, 8) : 0;
            else if (size == 0)
                size = uint64_t(st.st_size - at);
            if (size < 8 || size > uint64_t(st.st_size - at))
                size = uint64_t(st.st_size - at);
            const uint8_t* type = b + 4;
            // FFmpeg reads no boxes inside these.
            const bool opaque = is(type, "mdat") || is(type, "skip") || is(type, "wide")
                || (is(type, "free") && field(at + 12, 4) != 0x6D766864 && field(at + 12, 4) != 0x636D6F76);
            if (!opaque && looked + size > kMaxMp4LookBytes)
                break;
            if (opaque && ++boxes > kMaxMp4LookBoxes)
                break;
            if (!opaque) {
                looked += size;
                if (!walk(at, at + off_t(size))) {
                    at = stoppedAt;
                    break;
                }
            }
            at += off_t(size);
        }
        // What was not looked at may be boxes of eight bytes.
        fragments += uint64_t(st.st_size - std::min<off_t>(at, st.st_size)) / 8;
        if (compressed)
            streams = kMaxStreams;
        return fragments * std::clamp<uint64_t>(streams, 1, kMaxStreams);
    }

    // The work FFmpeg would do reading the comments and tags of the file,
    // detected as `format`, before it opens (the largest count of those
    // above that apply).
    uint64_t CommentWork(const char* format) const
    {
        uint64_t work = Id3CommentWork();
        if (std::strcmp(format, "flac") == 0)
            work = std::max(work, FlacCommentWork());
        else if (std::strcmp(format, "ogg") == 0)
            work = std::max(work, OggCommentWork());
        else if (std::strcmp(format, "wav") == 0)
            work = std::max(work, RiffInfoWork());
        return work;
    }

    void BeginStep(std::chrono::steady_clock::duration limit)
    {
        stepBytes_ = 0;
        size_ = -1;
        tagWork = 0;
        stepEnd_ = std::chrono::steady_clock::now() + limit;
        cut_ = Cut::None;
    }
    Cut StepCut() const { return cut_; }
    // The result of a step that was cut off.
    HRESULT CutError() const
    {
        return cut_ == Cut::Time   ? VFW_E_TIMEOUT
            : cut_ == Cut::Aborted ? E_ABORT
            : cut_ == Cut::Index || cut_ == Cut::Packets || cut_ == Cut::Tags ? VFW_E_UNKNOWN_FILE_TYPE
                                   : HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    }

    // The graph's mark, set from another thread, that ends every step at
    // its next look at the time.
    void SetAbortMark(const std::atomic<bool>* aborted) { aborted_ = aborted; }
    // The mark of the graph's playing that goes (set by the thread that
    // stops it), which ends the worker's step under way as an abort does.
    void SetLeaveMark(const std::atomic<bool>* leaving) { leaving_ = leaving; }

    // FFmpeg's interrupt callback: nonzero once the step's time is up, or
    // where packets are counted, past kMaxInfoPackets.
    static int Interrupted(void* self)
    {
        auto* source = static_cast<Source*>(self);
        return source->TimeUp() || source->TooManyPackets() ? 1 : 0;
    }

    // Has FFmpeg's look at the streams' first packets counted (`on`): it asks
    // the interrupt callback before every packet.
    void CountPackets(bool on) { packets_ = on ? 0 : -1; }

    // A line on the standard error about the file: why it is not played, or
    // not played on. Said() tells whether one was said.
    __attribute__((format(printf, 2, 3))) void Say(const char* format, ...) const
    {
        va_list args;
        va_start(args, format);
        SayAboutFile(format, args);
        va_end(args);
        said_ = true;
    }
    bool Said() const { return said_; }

    // True once the step's time is up or the graph was aborted (which cuts
    // it).
    bool TimeUp()
    {
        if (cut_ == Cut::None
            && ((aborted_ && aborted_->load(std::memory_order_relaxed))
                || (leaving_ && leaving_->load(std::memory_order_relaxed))))
            cut_ = Cut::Aborted;
        if (cut_ == Cut::None && std::chrono::steady_clock::now() > stepEnd_)
            cut_ = Cut::Time;
        return cut_ == Cut::Time || cut_ == Cut::Aborted;
    }

private:

    static int Read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<Source*>(opaque);
        tagWork = 0;
        if (self->cut_ != Cut::None || self->TimeUp())
            return AVERROR_EXIT;
        if (self->stepBytes_ >= kStepBytes) {
            self->cut_ = Cut::Bytes;
            return AVERROR_EXIT;
        }
        for (;;) {
            ssize_t n = read(self->fd_, buffer, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return AVERROR(errno);
            if (n == 0)
                return AVERROR_EOF;
            self->stepBytes_ += n;
            const off_t at = self->at_;
            self->at_ += n;
            if (self->watchMusepack_ && self->musepack_.Follows(at) && !self->musepack_.Walk(self->fd_, 4, at + n))
                return self->CutFor(Cut::Index);
            if (self->watchId3_ && !self->Id3TagsWithinBound(buffer, size_t(n), at))
                return self->CutFor(Cut::Tags);
            return int(n);
        }
    }

    // Counts a packet where they are counted; past kMaxInfoPackets cuts the
    // step, said once naming the file.
    bool TooManyPackets()
    {
        if (cut_ == Cut::Packets)
            return true;
        if (packets_ < 0 || ++packets_ <= kMaxInfoPackets)
            return false;
        cut_ = Cut::Packets;
        Say("DirectShow: %s brings more packets to its first look than music does; it is not played\n", path_.c_str());
        return true;
    }

    // Cuts the step, and every later one, for a list of key frames past
    // what music holds (Cut::Index) or an ID3v2 tag within the sound past it
    // (Cut::Tags); said once, naming the file.
    int CutFor(Cut cut)
    {
        cut_ = cut;
        if (!cutSaid_)
            Say(cut == Cut::Tags
                    ? "DirectShow: the tags within the sound of %s are more than music holds; it is not played on\n"
                    : "DirectShow: the key frames of %s are more or further out of order than music holds; it is not "
                      "played on\n",
                path_.c_str());
        cutSaid_ = true;
        return AVERROR_EXIT;
    }

    // Whether the ID3v2 tags whose heads begin in these bytes, read at
    // `at` (or in the last two bytes of the read before, where this one
    // follows it), each stay within kMaxCommentWork and kMaxChapters as
    // AddId3Tag counts them. The bytes of a tag counted are not looked at
    // again. The heads are read through one window for all the read's
    // bytes: a window each read 32 KB a head, and sound spelling "ID3"
    // every four bytes held the opening 1.9 s in half a million reads.
    bool Id3TagsWithinBound(const uint8_t* bytes, size_t count, off_t at)
    {
        Window window(fd_);
        const auto within = [this, &window](off_t tag) {
            if (tag < id3CountedTo_)
                return true;
            uint8_t head[10];
            // The reader takes "ID3", a version and flags other than 0xFF, and
            // a size in bytes of seven bits.
            if (window.Read(tag, head, 10) != 10 || std::memcmp(head, "ID3", 3) != 0 || head[3] == 0xFF
                || head[4] == 0xFF || ((head[6] | head[7] | head[8] | head[9]) & 0x80))
                return true;
            uint64_t entries = 0, nameBytes = 0, chapters = 0;
            int64_t budget = kStepBytes;
            id3CountedTo_ = std::max(id3CountedTo_, AddId3Tag(window, tag, &budget, &entries, &nameBytes, &chapters));
            return chapters <= kMaxChapters && (entries == 0 || nameBytes <= kMaxCommentWork / entries);
        };
        if (at == id3ReadTo_ && at >= 2
            && ((id3Tail_[0] == 'I' && !within(at - 2)) || (id3Tail_[1] == 'I' && !within(at - 1))))
            return false;
        for (const uint8_t* p = bytes; count >= 3
             && (p = static_cast<const uint8_t*>(memmem(p, count - size_t(p - bytes), "ID3", 3))) != nullptr;
             ++p)
            if (!within(at + (p - bytes)))
                return false;
        id3Tail_[0] = count >= 2 ? bytes[count - 2] : id3Tail_[1];
        id3Tail_[1] = count >= 1 ? bytes[count - 1] : id3Tail_[1];
        id3ReadTo_ = at + off_t(count);
        return true;
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<Source*>(opaque);
        if (whence & AVSEEK_SIZE) {
            // Looked at once a step: FFmpeg's WAVE reader asks for the size
            // at every chunk (two million empty chunks of 16 MB held the
            // opening its 2 s in as many calls, and it was cut).
            struct stat st;
            if (self->size_ < 0 && fstat(self->fd_, &st) == 0)
                self->size_ = int64_t(st.st_size);
            return self->size_ >= 0 ? self->size_ : AVERROR(errno);
        }
        off_t at = lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
        if (at < 0)
            return AVERROR(errno);
        self->at_ = at;
        return int64_t(at);
    }

    int fd_ = -1;
    std::string path_;
    AVIOContext* io_ = nullptr;
    // Where the file is read next.
    off_t at_ = 0;
    // The file's size as this step found it; -1 until asked for.
    int64_t size_ = -1;
    bool watchMusepack_ = false;
    // The tags within the file where watched: where the bytes counted end,
    // where the last read ended and its last two bytes.
    bool watchId3_ = false;
    off_t id3CountedTo_ = 0;
    off_t id3ReadTo_ = -1;
    uint8_t id3Tail_[2] = {};
    MusepackTables musepack_;
    bool cutSaid_ = false;
    mutable bool said_ = false;
    // The packets counted so far, -1 while they are not.
    int packets_ = -1;
    int64_t stepBytes_ = 0;
    std::chrono::steady_clock::time_point stepEnd_ {};
    Cut cut_ = Cut::None;
    const std::atomic<bool>* aborted_ = nullptr;
    const std::atomic<bool>* leaving_ = nullptr;
};

// The demuxer, decoder and resampler of one file. Used by one thread at a time.
class Decoder {
public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder()
    {
        swr_free(&swr_);
        av_channel_layout_uninit(&inLayout_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }

    // Opens the file's audio stream; `toPlay` also makes the resampler that
    // playing needs (checking a file does without: it is the dearest part).
    // Once `aborted` is set, the step under way and every later one are cut.
    // A file that does not open is said once, naming it.
    HRESULT Open(const std::string& path, bool toPlay, const std::atomic<bool>* aborted)
    {
        return Refused(OpenStream(path, toPlay, aborted));
    }

    // Once `leaving` is set, the worker's step under way (a decoding or a
    // seek) is cut at its next look at the time, as an abort cuts it.
    void SetLeaveMark(const std::atomic<bool>* leaving) { source_.SetLeaveMark(leaving); }

    // Says, naming the file, why it is not played, unless a line has said so
    // already; an abort refuses nothing. Returns `hr`.
    HRESULT Refused(HRESULT hr)
    {
        if (SUCCEEDED(hr) || hr == E_ABORT || source_.Said())
            return hr;
        const char* why = hr == VFW_E_TIMEOUT                ? "takes longer to open than a music file may"
            : hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) ? "takes more of its bytes to open than a music file may"
            : hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)
            ? "is not found"
            : hr == E_ACCESSDENIED           ? "cannot be read"
            : hr == VFW_E_UNKNOWN_FILE_TYPE  ? "is not a sound file that opens"
            : hr == VFW_E_CANNOT_RENDER      ? "has streams that cannot be read"
            : hr == VFW_E_UNSUPPORTED_STREAM ? "has no sound that decodes"
            : hr == E_OUTOFMEMORY            ? "takes more memory to open than there is"
                                             : "does not open";
        source_.Say("DirectShow: %s %s (%08x); it is not played\n", path_.c_str(), why, static_cast<unsigned>(hr));
        return hr;
    }

private:
    HRESULT OpenStream(const std::string& path, bool toPlay, const std::atomic<bool>* aborted)
    {
        path_ = path;
        source_.SetAbortMark(aborted);
        HRESULT hr = source_.Open(path);
        if (FAILED(hr))
            return hr;
        format_ = avformat_alloc_context();
        if (!format_)
            return E_OUTOFMEMORY;
        format_->pb = source_.Io();
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        format_->probesize = kProbeBytes;
        format_->max_analyze_duration = kAnalyseMicroseconds;
        format_->max_streams = kMaxStreams;
        // Some demuxers (WAVE's 16-bit PCM) look at the packets again and again
        // for another codec hidden in them, the dearest part of a check: a
        // check looks at the first packet only.
        format_->max_probe_packets = toPlay ? kMaxProbePackets : 1;
        // A demuxer may open other files than the one it reads: a play list
        // of segments (HLS, named .m3u8), a concatenation script or an MP4's
        // references open any file or address they name, past the source's
        // checks (a FIFO among them blocked the opening for good; an address
        // reaches out to the network). A music file is read alone: no
        // protocol is allowed, and demuxers pass the list on to the files
        // they open.
        format_->protocol_whitelist = av_strdup("none");
        if (!format_->protocol_whitelist)
            return E_OUTOFMEMORY;
        // Nor is any format but music's opened, by this file or one it holds.
        format_->format_whitelist = av_strdup(kMusicFormats);
        if (!format_->format_whitelist)
            return E_OUTOFMEMORY;
        format_->interrupt_callback.callback = Source::Interrupted;
        format_->interrupt_callback.opaque = &source_;
        source_.BeginStep(kCallerStepTime);
        // The name only hints the format by its ending; the file is read
        // through the source. The format is found first, as the opening
        // would find it, and only music's formats (kMusicFormats) go on.
        const AVInputFormat* detected = nullptr;
        int opened = av_probe_input_buffer2(format_->pb, &detected, path.c_str(), format_, 0, 0);
        if (opened >= 0 && detected && av_match_list(detected->name, kMusicFormats, ',') <= 0) {
            source_.Say("DirectShow: %s is no music file this program plays (%s); it is not played\n", path.c_str(),
                detected->name);
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (opened >= 0 && detected && source_.CommentWork(detected->name) > kMaxCommentWork) {
            source_.Say("DirectShow: the comments of %s are more than music holds; it is not played\n", path.c_str());
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (opened >= 0 && detected && std::strcmp(detected->name, "matroska,webm") == 0
            && source_.MatroskaListWork() > kMaxMatroskaListWork) {
            source_.Say("DirectShow: the chapters, tracks, tags and cues of %s are more than music holds; it is not "
                        "played\n",
                path.c_str());
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (opened >= 0 && detected && std::strcmp(detected->name, "asf") == 0 && source_.AsfMarkers() > kMaxChapters) {
            source_.Say("DirectShow: the markers of %s are more than music holds; it is not played\n", path.c_str());
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (opened >= 0 && detected
            && (std::strcmp(detected->name, "wav") == 0 || std::strcmp(detected->name, "aiff") == 0
                || std::strcmp(detected->name, "dsf") == 0 || std::strcmp(detected->name, "iff") == 0)
            && source_.Id3Chapters() > kMaxChapters) {
            source_.Say("DirectShow: the chapters of %s are more than music holds; it is not played\n", path.c_str());
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (opened >= 0 && detected && std::strncmp(detected->name, "mov,", 4) == 0
            && source_.Mp4FragmentRecords() > kMaxFragmentRecords) {
            source_.Say("DirectShow: the fragments of %s are more than music holds; it is not played\n", path.c_str());
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (opened >= 0 && detected && std::strcmp(detected->name, "aac") == 0)
            source_.WatchId3Tags();
        // The seek tables of a Musepack file.
        if (opened >= 0 && detected && std::strcmp(detected->name, "mpc8") == 0 && !source_.WatchMusepackTables()) {
            source_.Say("DirectShow: the key frames of %s are more or further out of order than music holds; it is not "
                        "played\n",
                path.c_str());
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        // An MP4's chapters are the samples of a text track its sound names,
        // each made a chapter with its own list of tags while the file opens,
        // and all of them lie in one place: 1.3 million samples of two bytes
        // (a file of 2.6 MB) made as many chapters, 313 MB and 2.4 s on the
        // caller before the opening was cut. The graph plays sound and has
        // no use for chapters: they are not read.
        AVDictionary* demuxerOptions = nullptr;
        av_dict_set(&demuxerOptions, "ignore_chapters", "1", 0);
        TagsWereRefused();
        EncryptionWasRefused();
        if (opened >= 0)
            opened = avformat_open_input(&format_, path.c_str(), detected, &demuxerOptions);
        av_dict_free(&demuxerOptions);
        SayIfTagsWereRefused();
        if (opened < 0 && EncryptionWasRefused()) {
            source_.Say("DirectShow: %s is encrypted; it is not played\n", path.c_str());
            return VFW_E_UNSUPPORTED_STREAM;
        }
        if (opened < 0 && source_.StepCut() != Source::Cut::None)
            return source_.CutError();
        if (opened == AVERROR(ENOMEM) && !tagsSaid_)
            source_.Say(
                "DirectShow: %s takes more to open than a music file may (more than %d streams, or a block of more "
                "than %zu bytes); it is not played\n",
                path.c_str(), kMaxStreams, kMaxBlockBytes);
        if (opened < 0)
            return VFW_E_UNKNOWN_FILE_TYPE;
        if (!IndexWithinBound())
            return VFW_E_UNSUPPORTED_STREAM;
        // Finding the streams' parameters decodes a frame of every stream
        // not discarded, a decoder and a frame each: where the header names
        // the audio stream that plays, it alone is looked at. The frame is
        // bounded as playing is.
        const int named = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (named >= 0)
            for (unsigned i = 0; i < format_->nb_streams; ++i)
                if (int(i) != named)
                    format_->streams[i]->discard = AVDISCARD_ALL;
        if (!VorbisBooksWithinBound())
            return VFW_E_UNSUPPORTED_STREAM;
        std::vector<AVDictionary*> streamOptions(format_->nb_streams, nullptr);
        for (AVDictionary*& options : streamOptions)
            av_dict_set_int(&options, "max_samples", kMaxFrameSamples, 0);
        source_.CountPackets(true);
        const int found = avformat_find_stream_info(format_, streamOptions.data());
        source_.CountPackets(false);
        for (AVDictionary*& options : streamOptions)
            av_dict_free(&options);
        SayIfTagsWereRefused();
        if (source_.StepCut() != Source::Cut::None)
            return source_.CutError();
        if (found < 0)
            return VFW_E_CANNOT_RENDER;
        if (!IndexWithinBound())
            return VFW_E_UNSUPPORTED_STREAM;
        const AVCodec* codec = nullptr;
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, named, -1, &codec, 0);
        if (stream_ < 0 || !codec)
            return VFW_E_UNSUPPORTED_STREAM;
        // An MP4 track's index is built from its sample tables as the file
        // opens; a table past what one block may take (1.4 million samples:
        // 8.4 hours of AAC) leaves the track without an index, which reads
        // as a track without samples. An edit list (every AAC track has
        // one) has the index built again entry by entry, its block growing
        // a sixteenth at a time, and the growth that would pass the bound
        // fails: the track keeps the index of its first samples (1,304,676
        // of 1.39 million) and would end there. Both are said, naming the
        // file; an index that an edit list cut short far below the bound
        // is the edit's.
        const AVStream* playing = format_->streams[stream_];
        const int64_t indexed = avformat_index_get_entries_count(playing);
        if (std::strncmp(format_->iformat->name, "mov,", 4) == 0 && playing->nb_frames > 0
            && (indexed == 0
                || (indexed < playing->nb_frames && size_t(indexed) * sizeof(AVIndexEntry) / 8 * 9 > kMaxBlockBytes))) {
            source_.Say("DirectShow: the samples of %s take more than %zu bytes to index; it is not played\n",
                path_.c_str(), kMaxBlockBytes);
            return VFW_E_UNSUPPORTED_STREAM;
        }
        // The other streams are not read into packets.
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (int(i) != stream_)
                format_->streams[i]->discard = AVDISCARD_ALL;
        if (!VorbisBooksWithinBound())
            return VFW_E_UNSUPPORTED_STREAM;
        codec_ = avcodec_alloc_context3(codec);
        if (!codec_ || avcodec_parameters_to_context(codec_, format_->streams[stream_]->codecpar) < 0)
            return VFW_E_UNSUPPORTED_STREAM;
        codec_->max_samples = kMaxFrameSamples;
        if (avcodec_open2(codec_, codec, nullptr) < 0)
            return VFW_E_UNSUPPORTED_STREAM;
        if (codec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&codec_->ch_layout, codec_->ch_layout.nb_channels);
        if (codec_->sample_rate <= 0 || codec_->sample_rate > kMaxSampleRate || codec_->ch_layout.nb_channels <= 0
            || codec_->ch_layout.nb_channels > kMaxChannels || (toPlay && !MakeResampler()))
            return VFW_E_UNSUPPORTED_STREAM;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!packet_ || !frame_)
            return E_OUTOFMEMORY;
        if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
            duration_ = double(format_->duration) / AV_TIME_BASE;
        else {
            AVStream* s = format_->streams[stream_];
            if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
                duration_ = double(s->duration) * av_q2d(s->time_base);
        }
        return S_OK;
    }

public:
    // False, said naming the file, when a Vorbis stream that is looked at
    // claims more codebook entries than music holds.
    bool VorbisBooksWithinBound() const
    {
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* stream = format_->streams[i];
            const uint8_t* setup = nullptr;
            size_t bytes = 0;
            if (stream->discard == AVDISCARD_ALL || stream->codecpar->codec_id != AV_CODEC_ID_VORBIS
                || !VorbisSetupPacket(stream->codecpar, &setup, &bytes)
                || VorbisBookEntries(setup, bytes) <= kMaxVorbisBookEntries)
                continue;
            source_.Say("DirectShow: the Vorbis codebooks of %s claim more than %llu entries; it is not played\n",
                path_.c_str(), static_cast<unsigned long long>(kMaxVorbisBookEntries));
            return false;
        }
        return true;
    }

    // False, said naming the file, when a packet brings the Vorbis decoder
    // the setup of a chained stream whose books claim more entries than
    // music holds: the decoder reads such a setup as it comes.
    bool VorbisPacketWithinBound(const AVPacket& packet) const
    {
        if (codec_->codec_id != AV_CODEC_ID_VORBIS)
            return true;
        uint64_t entries = 0;
        if (packet.size > 7 && packet.data[0] == 5)
            entries = VorbisBookEntries(packet.data, size_t(packet.size));
        size_t size = 0;
        if (const uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &size)) {
            AVCodecParameters headers {};
            headers.extradata = const_cast<uint8_t*>(data);
            headers.extradata_size = int(size);
            const uint8_t* setup = nullptr;
            size_t bytes = 0;
            if (VorbisSetupPacket(&headers, &setup, &bytes))
                entries = std::max(entries, VorbisBookEntries(setup, bytes));
        }
        if (entries <= kMaxVorbisBookEntries)
            return true;
        source_.Say("DirectShow: the Vorbis codebooks of %s claim more than %llu entries; it is not played on\n",
            path_.c_str(), static_cast<unsigned long long>(kMaxVorbisBookEntries));
        return false;
    }

    double Duration() const { return duration_; }
    // The stream came to its end cleanly (as opposed to a decoding error).
    bool Ended() const { return ended_; }
    // Why the last step failed when it was cut off (else S_OK).
    HRESULT StepError() const { return source_.StepCut() != Source::Cut::None ? source_.CutError() : S_OK; }

    // Decodes until the first samples come out or the stream ends cleanly:
    // what rendering asks of a file, within the opening's step. False after
    // a decoding error or when the step was cut off.
    bool FirstSamplesDecode()
    {
        for (;;) {
            const int r = NextFrame();
            SayIfTagsWereRefused();
            if (r == AVERROR_EOF) {
                ended_ = true;
                return true;
            }
            if (r < 0)
                return false;
            const bool some = frame_->nb_samples > 0;
            av_frame_unref(frame_);
            if (some)
                return true;
        }
    }

    // Decodes on until some samples come out (appended to `out` as stereo
    // floats, at most kMaxPieceFrames) or the stream ends; false at the end,
    // after a decoding error, when the step was cut off or once the decoding
    // takes longer than the sound plays (kFreeDecodeSeconds).
    bool DecodeSome(std::vector<float>* out)
    {
        const double began = ThreadProcessorSeconds();
        const bool more = DecodeSomeSamples(out);
        decodingSeconds_ += ThreadProcessorSeconds() - began;
        if (!more || decodingSeconds_ <= kFreeDecodeSeconds + decodedSeconds_)
            return more;
        if (!decodingSaid_)
            source_.Say(
                "DirectShow: %s took %.1f s of processor time to decode %.3f s of its sound; the rest is not played\n",
                path_.c_str(), decodingSeconds_, decodedSeconds_);
        decodingSaid_ = true;
        return false;
    }

    // Seeks, in a step of its own on the worker, or (`afterOpening`) within
    // the opening's step on the caller.
    void Seek(double seconds, bool afterOpening = false)
    {
        if (!afterOpening)
            source_.BeginStep(kStepTime);
        int64_t ts = int64_t(seconds * AV_TIME_BASE);
        av_seek_frame(format_, -1, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec_);
        MakeResampler();
        draining_ = false;
        ended_ = false;
        pending_ = false;
    }

private:
    // DecodeSome's decoding, in a step of its own.
    bool DecodeSomeSamples(std::vector<float>* out)
    {
        source_.BeginStep(kStepTime);
        if (pending_) {
            Convert(nullptr, ended_, out);
            if (!out->empty())
                return true;
        }
        for (;;) {
            const int r = NextFrame();
            SayIfTagsWereRefused();
            if (r == AVERROR_EOF) {
                ended_ = true;
                Convert(nullptr, true, out); // what the resampler still holds
                return !out->empty();
            }
            if (r < 0)
                return false;
            Convert(frame_, false, out);
            av_frame_unref(frame_);
            if (formatRefused_) {
                // What the resampler still holds, and no more.
                Convert(nullptr, true, out);
                return false;
            }
            if (!out->empty())
                return true;
        }
    }

    // Says once, naming the file, that FFmpeg's lists refused some of its
    // tags.
    void SayIfTagsWereRefused()
    {
        if (!TagsWereRefused() || tagsSaid_)
            return;
        tagsSaid_ = true;
        SayAboutFile("DirectShow: %s has more tags than music holds; it plays without those past them\n", path_.c_str());
    }

    // Whether the file's streams index within kMaxIndexBytes together, said
    // once naming the file when not. A fragmented file's indexes grow as its
    // fragments are read, which a segment index defers until play reaches
    // them.
    bool IndexWithinBound()
    {
        if (indexRefused_)
            return false;
        size_t indexed = 0;
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            indexed += size_t(avformat_index_get_entries_count(format_->streams[i])) * sizeof(AVIndexEntry);
        if (indexed <= kMaxIndexBytes)
            return true;
        source_.Say("DirectShow: the %u streams of %s index more than %zu bytes; it is not played on\n",
            format_->nb_streams, path_.c_str(), kMaxIndexBytes);
        indexRefused_ = true;
        return false;
    }

    // The next decoded frame into frame_: 0, AVERROR_EOF at the stream's
    // clean end, another error after a decoding error or a cut.
    int NextFrame()
    {
        for (;;) {
            int r = avcodec_receive_frame(codec_, frame_);
            if (r != AVERROR(EAGAIN) || draining_)
                return r;
            if (source_.TimeUp())
                return AVERROR_EXIT;
            r = av_read_frame(format_, packet_);
            if (r >= 0 && !IndexWithinBound()) {
                av_packet_unref(packet_);
                return AVERROR_INVALIDDATA;
            }
            if (r < 0) {
                if (source_.StepCut() != Source::Cut::None)
                    return AVERROR_EXIT;
                // A fragment whose samples would grow its stream's index past
                // a block fails to be read for want of memory, and the
                // stream ends there: said, naming the file.
                if (r == AVERROR(ENOMEM))
                    source_.Say(
                        "DirectShow: the samples of %s take more than %zu bytes to index; it is not played on\n",
                        path_.c_str(), kMaxBlockBytes);
                draining_ = true;
                avcodec_send_packet(codec_, nullptr);
                continue;
            }
            if (packet_->stream_index == stream_) {
                if (!VorbisPacketWithinBound(*packet_)) {
                    av_packet_unref(packet_);
                    return AVERROR_INVALIDDATA;
                }
                // A damaged packet is skipped, as a renderer would.
                avcodec_send_packet(codec_, packet_);
            }
            av_packet_unref(packet_);
        }
    }

    // A resampler for the decoder's input as its header gives it.
    bool MakeResampler() { return MakeResampler(codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate); }

    // A resampler for input of the layout, format and rate given, which are
    // kept: a decoder's frames may change them midway (an MP3 of stereo and
    // mono frames, a FLAC whose depth changes), and a resampler fed planes
    // it was not made for reads past them.
    bool MakeResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate)
    {
        swr_free(&swr_);
        av_channel_layout_uninit(&inLayout_);
        inFormat_ = format;
        inRate_ = rate;
        if (av_channel_layout_copy(&inLayout_, &layout) < 0)
            return false;
        AVChannelLayout from {};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&from, layout.nb_channels);
        else if (av_channel_layout_copy(&from, &layout) < 0)
            return false;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        const bool made = swr_alloc_set_opts2(
                              &swr_, &stereo, AV_SAMPLE_FMT_FLT, audio::kOutputRate, &from, format, rate, 0, nullptr)
                >= 0
            && swr_init(swr_) >= 0;
        av_channel_layout_uninit(&from);
        return made;
    }

    // A frame the resampler was made for.
    bool ResamplerTakes(const AVFrame& frame) const
    {
        return frame.format == inFormat_ && frame.sample_rate == inRate_
            && av_channel_layout_compare(&frame.ch_layout, &inLayout_) == 0;
    }

    // Converts a frame, or (without one) what the resampler holds: at the
    // end (`flush`) its delayed samples too.
    void Convert(const AVFrame* frame, bool flush, std::vector<float>* out)
    {
        if (frame && !ResamplerTakes(*frame)) {
            // A frame beyond what the resampler takes is skipped as a
            // damaged packet is; for another one, what the resampler holds
            // comes out and a new one takes the frames from here.
            const int channels = frame->ch_layout.nb_channels;
            if (channels <= 0 || channels > kMaxChannels || frame->sample_rate <= 0
                || frame->sample_rate > kMaxSampleRate || frame->format < 0)
                return;
            if (++formatChanges_ > kFreeFormatChanges + kFormatChangesPerSecond * decodedSeconds_) {
                if (!formatRefused_)
                    source_.Say(
                        "DirectShow: %s changes its sound's format more than %d times in %.3f s of sound; the rest "
                        "is not played\n",
                        path_.c_str(), formatChanges_ - 1, decodedSeconds_);
                formatRefused_ = true;
                return;
            }
            Convert(nullptr, true, out);
            if (!MakeResampler(frame->ch_layout, AVSampleFormat(frame->format), frame->sample_rate))
                swr_free(&swr_);
        }
        if (!swr_ || !swr_is_initialized(swr_))
            return;
        const int in = frame ? frame->nb_samples : 0;
        if (frame)
            decodedSeconds_ += double(in) / inRate_;
        // The resampler's bound for a frame; without one, a piece, which
        // the resampler fills as far as it holds samples.
        int room = frame ? swr_get_out_samples(swr_, in) : kMaxPieceFrames;
        if (room <= 0)
            return;
        room = std::min(room, kMaxPieceFrames);
        const size_t start = out->size();
        out->resize(start + size_t(room) * 2);
        uint8_t* dst = reinterpret_cast<uint8_t*>(out->data() + start);
        // Without a frame and before the end, an input of no samples: the
        // resampler gives what it buffered but keeps its delay.
        static const uint8_t* const none[kMaxChannels] = {};
        const uint8_t* const* input = frame ? const_cast<const uint8_t* const*>(frame->extended_data)
            : flush                         ? nullptr
                                            : none;
        const int n = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(input), in);
        out->resize(start + size_t(std::max(n, 0)) * 2);
        // A float file may hold NaN and infinities, and one NaN (or an
        // infinity at a muted level) makes the whole mix NaN, which plays as
        // silence: they are taken as a DirectSound float buffer's are.
        for (size_t i = start; i < out->size(); ++i) {
            const float v = (*out)[i];
            (*out)[i] = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        }
        // A full piece may leave more in the resampler.
        pending_ = n == room;
    }

    Source source_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    // What the resampler was made for.
    AVChannelLayout inLayout_ {};
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    int inRate_ = 0;
    int stream_ = -1;
    double duration_ = 0.0;
    std::string path_;
    // The changes of format so far, and the sound the frames held.
    int formatChanges_ = 0;
    double decodedSeconds_ = 0.0;
    // The processor time the worker's decoding took so far.
    double decodingSeconds_ = 0.0;
    bool decodingSaid_ = false;
    bool formatRefused_ = false;
    bool indexRefused_ = false;
    bool tagsSaid_ = false;
    bool draining_ = false;
    bool ended_ = false;
    bool pending_ = false;
};

class FilterGraph final : public ComObject<Answers<IGraphBuilder, IID_IGraphBuilder, IID_IFilterGraph>,
                              Answers<IMediaControl, IID_IMediaControl>, Answers<IMediaEvent, IID_IMediaEvent>,
                              Answers<IMediaPosition, IID_IMediaPosition>, Answers<IBasicAudio, IID_IBasicAudio>>,
                          public audio::Voice {
public:
    FilterGraph() = default;

    // IDispatch (no type information: the graph is used through its vtables)
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // IFilterGraph / IGraphBuilder: only whole-file rendering.
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return VFW_E_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Connect(IPin*, IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Render(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) override
    {
        if (!file)
            return E_POINTER;
        if (playList)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> control(control_);
        if (rendered_)
            return VFW_E_WRONG_STATE; // one file per graph
        std::string windowsPath = Utf8(file);
        std::string path = kernel::OpenPath(windowsPath.c_str());
        // The file is checked now and opened again when it plays: it must
        // open, and its first samples decode. An empty stream that ends
        // cleanly plays as silence and completes.
        Decoder decoder;
        HRESULT hr = decoder.Open(path, false, &aborted_);
        if (FAILED(hr))
            return hr;
        if (!decoder.FirstSamplesDecode())
            return decoder.Refused(FAILED(decoder.StepError()) ? decoder.StepError() : VFW_E_UNSUPPORTED_STREAM);
        if (!Mixer::Instance().Open())
            return VFW_E_NO_AUDIO_HARDWARE;
        path_ = std::move(path);
        duration_ = decoder.Duration();
        rendered_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return S_OK; }
    // Callable from any thread while another renders or runs the graph: the
    // file's opening or decoding under way fails with E_ABORT at its next
    // look at the time, and the graph opens nothing from then on.
    HRESULT STDMETHODCALLTYPE Abort() override
    {
        aborted_.store(true, std::memory_order_relaxed);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override
    {
        return aborted_.load(std::memory_order_relaxed) ? S_FALSE : S_OK;
    }

    // IMediaControl
    HRESULT STDMETHODCALLTYPE Run() override { return SetState(State::Running); }
    HRESULT STDMETHODCALLTYPE Pause() override { return SetState(State::Paused); }
    HRESULT STDMETHODCALLTYPE Stop() override { return SetState(State::Stopped); }
    HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* state) override
    {
        if (!state)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *state = OAFilterState(state_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RenderFile(BSTR name) override { return RenderFile(name, nullptr); }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopWhenReady() override { return SetState(State::Paused); }

    // IMediaEvent
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEvent(long* code, LONG_PTR* p1, LONG_PTR* p2, long timeout) override
    {
        if (!code || !p1 || !p2)
            return E_POINTER;
        *p1 = *p2 = 0;
        return WaitForCompletion(timeout, code);
    }
    HRESULT STDMETHODCALLTYPE WaitForCompletion(long timeout, long* code) override
    {
        if (!code)
            return E_POINTER;
        *code = 0;
        Lock lock(Mixer::Instance().Lock());
        auto ready = [this] { return completePending_; };
        if (timeout < 0)
            wake_.wait(lock, ready);
        else if (!wake_.wait_for(lock, std::chrono::milliseconds(timeout), ready))
            return E_ABORT;
        completePending_ = false;
        *code = EC_COMPLETE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(long) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }

    // IMediaPosition
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override
    {
        if (!length)
            return E_POINTER;
        std::lock_guard<std::mutex> control(control_);
        if (!rendered_)
            return VFW_E_WRONG_STATE;
        *length = duration_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) override
    {
        std::lock_guard<std::mutex> control(control_);
        if (!rendered_)
            return VFW_E_WRONG_STATE;
        if (time < 0.0)
            return E_INVALIDARG;
        Lock lock(Mixer::Instance().Lock());
        base_ = std::min(time, duration_ > 0.0 ? duration_ : time);
        played_ = 0;
        completeSent_ = false;
        // A stopped graph starts there when it runs.
        if (playback_) {
            playback_->queue.clear();
            playback_->seekTo = base_;
            ++playback_->generation;
            playback_->ended = false;
            wake_.notify_all();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *time = base_ + double(played_) / audio::kOutputRate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) override { return get_Duration(time); }
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) override
    {
        if (!time)
            return E_POINTER;
        *time = 0.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Rate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Rate(double* rate) override
    {
        if (!rate)
            return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) override
    {
        if (!can)
            return E_POINTER;
        *can = OATRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) override { return CanSeekForward(can); }

    // IBasicAudio
    HRESULT STDMETHODCALLTYPE put_Volume(long volume) override
    {
        if (volume < -10000 || volume > 0)
            return E_INVALIDARG;
        Lock lock(Mixer::Instance().Lock());
        volume_ = volume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Volume(long* volume) override
    {
        if (!volume)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *volume = volume_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Balance(long balance) override
    {
        if (balance < -10000 || balance > 10000)
            return E_INVALIDARG;
        Lock lock(Mixer::Instance().Lock());
        balance_ = balance;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Balance(long* balance) override
    {
        if (!balance)
            return E_POINTER;
        Lock lock(Mixer::Instance().Lock());
        *balance = balance_;
        return S_OK;
    }

    // Voice
    void Mix(float* out, int frames) override
    {
        if (state_ != State::Running || !playback_)
            return;
        std::deque<float>& queue = playback_->queue;
        float left, right;
        audio::PanToGains(balance_, &left, &right);
        const float gain = audio::VolumeToGain(volume_);
        left *= gain;
        right *= gain;
        int n = std::min<int>(frames, int(queue.size() / 2));
        for (int i = 0; i < n; ++i) {
            out[2 * i] += queue[2 * size_t(i)] * left;
            out[2 * i + 1] += queue[2 * size_t(i) + 1] * right;
        }
        queue.erase(queue.begin(), queue.begin() + 2 * n);
        played_ += n;
        if (queue.empty() && playback_->ended && !completeSent_) {
            completeSent_ = true;
            completePending_ = true;
        }
        wake_.notify_all();
    }

private:
    enum class State { Stopped = 0, Paused = 1, Running = 2 };

    // The file while the graph runs or is paused: its decoder and the
    // thread that keeps about a second of sound decoded ahead of the mixer.
    struct Playback {
        // Set as the playing goes: a step of seconds (packets that each
        // take the decoder long to fail) ends at once, and the thread that
        // stops the graph (the player's frame) does not wait for it. (The
        // decoder, made after it, goes before it.)
        std::atomic<bool> leaving { false };
        Decoder decoder;
        std::thread worker;
        // Under the mixer's lock:
        std::deque<float> queue;
        double seekTo = -1.0;
        unsigned generation = 0;
        bool ended = false;
        bool quit = false;
    };

    ~FilterGraph() override
    {
        std::lock_guard<std::mutex> control(control_);
        Unload();
        if (rendered_)
            Mixer::Instance().Close();
    }

    HRESULT SetState(State state)
    {
        std::lock_guard<std::mutex> control(control_);
        if (!rendered_)
            return state == State::Stopped ? S_OK : VFW_E_WRONG_STATE;
        if (state == State::Stopped)
            Unload();
        else if (!playback_) {
            HRESULT hr = Load();
            if (FAILED(hr))
                return hr;
        }
        Lock lock(Mixer::Instance().Lock());
        state_ = state;
        wake_.notify_all();
        return S_OK;
    }

    // Opens the file again, at the current position, and starts its worker.
    HRESULT Load()
    {
        auto playback = std::make_unique<Playback>();
        HRESULT hr = playback->decoder.Open(path_, true, &aborted_);
        if (FAILED(hr))
            return hr;
        playback->decoder.SetLeaveMark(&playback->leaving);
        double start;
        {
            Lock lock(Mixer::Instance().Lock());
            start = base_ + double(played_) / audio::kOutputRate;
        }
        if (start > 0.0)
            playback->decoder.Seek(start, true);
        Playback* p = playback.get();
        {
            Lock lock(Mixer::Instance().Lock());
            base_ = start;
            played_ = 0;
            playback_ = std::move(playback);
        }
        try {
            p->worker = std::thread([this, p] { DecodeLoop(p); });
        } catch (const std::system_error&) {
            // No thread to be had (the system's limit): this graph does not
            // play; the others go on.
            Unload();
            return E_OUTOFMEMORY;
        }
        Mixer::Instance().Add(this);
        return S_OK;
    }

    // Ends the worker and closes the file; the position stays.
    void Unload()
    {
        std::unique_ptr<Playback> playback;
        {
            Lock lock(Mixer::Instance().Lock());
            if (!playback_)
                return;
            Mixer::Instance().Remove(this);
            base_ += double(played_) / audio::kOutputRate;
            played_ = 0;
            playback = std::move(playback_);
            playback->quit = true;
            playback->leaving.store(true, std::memory_order_relaxed);
            wake_.notify_all();
        }
        if (playback->worker.joinable())
            playback->worker.join();
    }

    void DecodeLoop(Playback* p)
    {
        constexpr size_t kAhead = 2 * audio::kOutputRate;
        Lock lock(Mixer::Instance().Lock());
        std::vector<float> chunk;
        for (;;) {
            wake_.wait(lock, [&] { return p->quit || p->seekTo >= 0.0 || (!p->ended && p->queue.size() < kAhead); });
            if (p->quit)
                return;
            unsigned generation = p->generation;
            double seekTo = p->seekTo;
            p->seekTo = -1.0;
            lock.unlock();
            if (seekTo >= 0.0)
                p->decoder.Seek(seekTo);
            chunk.clear();
            bool more = p->decoder.DecodeSome(&chunk);
            lock.lock();
            if (generation != p->generation)
                continue; // a seek came in meanwhile: these samples are stale
            p->queue.insert(p->queue.end(), chunk.begin(), chunk.end());
            if (!more)
                p->ended = true;
        }
    }

    // Set by Abort, from any thread.
    std::atomic<bool> aborted_ { false };
    // Set by RenderFile; Run, Pause and Stop load and unload under control_.
    std::mutex control_;
    std::string path_;
    double duration_ = 0.0;
    bool rendered_ = false;
    // Under the mixer's lock:
    std::unique_ptr<Playback> playback_;
    std::condition_variable_any wake_;
    State state_ = State::Stopped;
    long volume_ = 0;
    long balance_ = 0;
    double base_ = 0.0;
    long long played_ = 0;
    bool completeSent_ = false;
    bool completePending_ = false;
};

} // namespace

HRESULT CreateFilterGraph(REFIID riid, void** ppv)
{
    static std::once_flag bounded;
    std::call_once(bounded, [] {
        av_log_set_callback(LibraryMessage);
        av_max_alloc(kMaxBlockBytes);
    });
    auto* graph = new FilterGraph;
    HRESULT hr = graph->QueryInterface(riid, ppv);
    graph->Release();
    return hr;
}

void ResetFileLinesForTesting()
{
    g_fileLines.store(0, std::memory_order_relaxed);
}

} // namespace platform::dshow

// FFmpeg's own look-up and setting of a tag, bound by the dynamic linker
// to these definitions for every library that calls them: the list is
// checked here, and what passes goes on to libavutil's. A look-up searches
// as a setting does (a demuxer looks a tag up before it sets it); past the
// work of a stretch it finds nothing. A walk through a list with an empty
// key takes one step a call and is always answered: that is how a list is
// copied or read whole, and a decoder takes its options so (the bound of
// a frame's samples among them), also after a file spent the stretch.
namespace {

template <typename Function>
Function Libavutil(const char* name)
{
    void* found = dlvsym(RTLD_NEXT, name, "LIBAVUTIL_" AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    return reinterpret_cast<Function>(found ? found : dlsym(RTLD_NEXT, name));
}

using DictGet = AVDictionaryEntry* (*)(const AVDictionary*, const char*, const AVDictionaryEntry*, int);

AVDictionaryEntry* LibavutilDictGet(const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags)
{
    static const DictGet get = Libavutil<DictGet>("av_dict_get");
    return get(m, key, prev, flags);
}

// The steps of searching `list` for `key`: every tag's name as far as the
// key goes (going through the list with an empty key takes one).
uint64_t TagSearch(const AVDictionary* list, const char* key)
{
    return *key ? uint64_t(unsigned(av_dict_count(list))) * (std::strlen(key) + 1) : 1;
}

} // namespace

extern "C" AVDictionaryEntry* av_dict_get(
    const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags)
{
    using namespace platform::dshow;
    if (m && key && *key) {
        const uint64_t work = TagSearch(m, key);
        if (work > kMaxTagWork - tagWork) {
            tagsRefused = true;
            return nullptr;
        }
        tagWork += work;
    }
    return LibavutilDictGet(m, key, prev, flags);
}

extern "C" int av_dict_set(AVDictionary** pm, const char* key, const char* value, int flags)
{
    using Set = int (*)(AVDictionary**, const char*, const char*, int);
    static const Set set = Libavutil<Set>("av_dict_set");
    using namespace platform::dshow;
    const AVDictionary* list = pm ? *pm : nullptr;
    if (list && key) {
        const uint64_t held = unsigned(av_dict_count(list));
        const uint64_t search = TagSearch(list, key);
        uint64_t work = (flags & AV_DICT_MULTIKEY) ? 0 : search;
        if (value && (flags & AV_DICT_APPEND) && work <= kMaxTagWork - tagWork) {
            const AVDictionaryEntry* old = LibavutilDictGet(list, key, nullptr, flags & AV_DICT_MATCH_CASE);
            work += search + (old ? std::strlen(old->value) : 0) + std::strlen(value);
        }
        const bool adds = value != nullptr;
        if (work > kMaxTagWork - tagWork || (adds && (held >= kMaxTags || search > kMaxTagSearch))) {
            tagsRefused = true;
            if (flags & AV_DICT_DONT_STRDUP_KEY)
                av_free(const_cast<char*>(key));
            if (flags & AV_DICT_DONT_STRDUP_VAL)
                av_free(const_cast<char*>(value));
            return AVERROR(ENOMEM);
        }
        tagWork += work;
    }
    return set(pm, key, value, flags);
}

// As an MP4 opens, FFmpeg makes an entry of how each sample of an encrypted
// track is encrypted, as many as the track's `senc` box claims; an entry
// without an IV or subsamples of its own takes no bytes, so that the claim
// alone makes them all in one call with no read to look at the time (a
// 2.6 KB file claiming 4 million held the opening 8.5 s and 1.9 GB). The
// graph gives FFmpeg no key, and an encrypted sample would decode to noise:
// no such entry (nor a track's default one) is made, and a file that needs
// one is refused, naming it.
extern "C" AVEncryptionInfo* av_encryption_info_alloc(uint32_t, uint32_t, uint32_t)
{
    platform::dshow::encryptionRefused = true;
    return nullptr;
}

extern "C" AVEncryptionInfo* av_encryption_info_clone(const AVEncryptionInfo*)
{
    platform::dshow::encryptionRefused = true;
    return nullptr;
}
