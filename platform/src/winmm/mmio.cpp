// Multimedia files (mmio): buffered reading of RIFF files from disk or from a
// block of memory, with the chunk navigation of mmioDescend and mmioAscend.
// The caller may read the buffer directly through mmioGetInfo, pchNext,
// pchEndRead, mmioAdvance and mmioSetInfo, as WinMM allows.
#include "kernel/files_internal.h"
#include "kernel/paths.h"

#include <mmsystem.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// Serves reads from one window, the bytes between pchBuffer and pchEndRead with pchNext as the
// cursor, whether the data comes from disk or memory. For a memory block the window spans the
// whole block and stays put; for a disk file Fill reloads it at the cursor once it is used up. The
// file position is not stored but derived from the window's offset and the cursor, so seeking,
// reading and the caller's own pointer moves all agree. The chunk functions sit on top: descending
// reads headers at that position, ascending seeks past a chunk found earlier.
struct HMMIO__ {
    MMIOINFO info {};
    bool memory = false;
    FILE* file = nullptr;
    int64_t size = 0; // bytes of the file or of the memory block
    // Backs pchBuffer in disk mode, so it must not be resized once those pointers are set; it
    // stays empty for a memory block, which remains the caller's.
    std::vector<char> buffer;
};

namespace {

// Bytes the caller took directly count here once mmioSetInfo or mmioAdvance has handed back its
// pchNext. With a window at 8192 and the cursor 100 bytes in, the result is 8292.
int64_t Position(const HMMIO__* h)
{
    return int64_t(h->info.lBufOffset) + (h->info.pchNext - h->info.pchBuffer);
}

// File mode: the buffer window starts at `offset` and holds what the file
// has from there.
bool Fill(HMMIO__* h, int64_t offset)
{
    if (h->memory)
        return true;
    MMIOINFO& i = h->info;
    i.lBufOffset = LONG(offset);
    i.pchNext = i.pchEndRead = i.pchBuffer;
    i.lDiskOffset = LONG(offset);
    // At or past the end the window stays empty and this still succeeds; callers recognise the end
    // by pchNext equalling pchEndRead.
    if (offset >= h->size)
        return true;
    if (fseeko(h->file, offset, SEEK_SET) != 0)
        return false;
    size_t n = fread(i.pchBuffer, 1, size_t(i.cchBuffer), h->file);
    i.pchEndRead = i.pchBuffer + n;
    i.lDiskOffset = LONG(offset + int64_t(n));
    return true;
}

bool SeekTo(HMMIO__* h, int64_t offset)
{
    // Offsets must fit the 32-bit LONG fields; the end itself is a valid place. Refusing before
    // any change keeps the old position after a failed seek.
    if (offset < 0 || offset > h->size || offset > INT32_MAX)
        return false;
    MMIOINFO& i = h->info;
    int64_t windowEnd = int64_t(i.lBufOffset) + (i.pchEndRead - i.pchBuffer);
    // Inside the window, its end included, moving the cursor is enough and no disk read is needed.
    // A memory block covers every offset from 0 to its size, so it always returns here and never
    // loses its window.
    if (offset >= i.lBufOffset && offset <= windowEnd) {
        i.pchNext = i.pchBuffer + (offset - i.lBufOffset);
        return true;
    }
    // An empty window at the new place; the next read fills it.
    i.lBufOffset = LONG(offset);
    i.pchNext = i.pchEndRead = i.pchBuffer;
    return true;
}

bool ReadExact(HMMIO__* h, void* out, LONG count)
{
    return mmioRead(h, static_cast<HPSTR>(out), count) == count;
}

} // namespace

extern "C" HMMIO WINAPI mmioOpenA(LPSTR pszFileName, LPMMIOINFO pmmioinfo, DWORD fdwOpen)
{
    auto fail = [&](UINT error) -> HMMIO {
        if (pmmioinfo)
            pmmioinfo->wErrorRet = error;
        return nullptr;
    };
    auto* h = new HMMIO__;
    // Memory mode is chosen by fccIOProc alone, and the file name is then ignored. The block is
    // not copied, so it must outlive the handle.
    if (pmmioinfo && pmmioinfo->fccIOProc == FOURCC_MEM) {
        if (!pmmioinfo->pchBuffer || pmmioinfo->cchBuffer <= 0) {
            delete h;
            return fail(MMSYSERR_INVALPARAM);
        }
        h->memory = true;
        h->size = pmmioinfo->cchBuffer;
        h->info.pchBuffer = pmmioinfo->pchBuffer;
        h->info.cchBuffer = pmmioinfo->cchBuffer;
        h->info.pchNext = h->info.pchBuffer;
        h->info.pchEndRead = h->info.pchBuffer + h->info.cchBuffer;
        h->info.lDiskOffset = h->info.cchBuffer;
        h->info.fccIOProc = FOURCC_MEM;
    } else {
        if (!pszFileName || !*pszFileName) {
            delete h;
            return fail(MMIOERR_FILENOTFOUND);
        }
        // Only a regular file that mmio's 32-bit offsets reach: a FIFO or a
        // device at the name is refused without waiting or reading.
        const std::string path = platform::kernel::OpenPath(pszFileName);
        uint64_t size = 0;
        std::string why;
        const int fd = platform::kernel::OpenRegularFile(path, 0, INT32_MAX, &size, &why);
        if (fd < 0) {
            // Saved first, because the calls that follow may change errno.
            const int err = errno;
            delete h;
            if (err == EINVAL || err == EFBIG) {
                std::fprintf(stderr, "mmio: %s refused: %s\n", path.c_str(), why.c_str());
                return fail(MMIOERR_CANNOTREAD);
            }
            return fail(MMIOERR_CANNOTOPEN);
        }
        h->file = fdopen(fd, "rb");
        if (!h->file) {
            // The descriptor passes to the FILE only when fdopen succeeds; until then it has to be
            // closed here.
            close(fd);
            delete h;
            return fail(MMIOERR_CANNOTOPEN);
        }
        h->size = int64_t(size);
        LONG bufferSize = pmmioinfo && pmmioinfo->cchBuffer > 0 ? pmmioinfo->cchBuffer : MMIO_DEFAULTBUFFER;
        h->buffer.resize(size_t(bufferSize));
        h->info.pchBuffer = h->buffer.data();
        h->info.cchBuffer = bufferSize;
        h->info.fccIOProc = FOURCC_DOS;
        Fill(h, 0);
    }
    h->info.dwFlags = fdwOpen;
    h->info.hmmio = h;
    if (pmmioinfo)
        pmmioinfo->wErrorRet = 0;
    return h;
}

extern "C" MMRESULT WINAPI mmioClose(HMMIO hmmio, UINT)
{
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    if (hmmio->file)
        fclose(hmmio->file);
    delete hmmio;
    return MMSYSERR_NOERROR;
}

// Returns the bytes copied, fewer than asked at the end or after a failed refill, and -1 only for
// bad arguments. Asking for 100 with 30 left in the window copies 30, refills, then copies up to
// 70 more.
extern "C" LONG WINAPI mmioRead(HMMIO hmmio, HPSTR pch, LONG cch)
{
    if (!hmmio || cch < 0 || (!pch && cch > 0))
        return -1;
    MMIOINFO& i = hmmio->info;
    LONG done = 0;
    while (done < cch) {
        LONG available = LONG(i.pchEndRead - i.pchNext);
        if (available <= 0) {
            if (hmmio->memory || !Fill(hmmio, Position(hmmio)))
                break;
            available = LONG(i.pchEndRead - i.pchNext);
            if (available <= 0)
                break;
        }
        LONG n = available < cch - done ? available : cch - done;
        std::memcpy(pch + done, i.pchNext, size_t(n));
        i.pchNext += n;
        done += n;
    }
    return done;
}

extern "C" LONG WINAPI mmioSeek(HMMIO hmmio, LONG lOffset, int iOrigin)
{
    if (!hmmio)
        return -1;
    int64_t base = 0;
    switch (iOrigin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = Position(hmmio);
        break;
    case SEEK_END:
        base = hmmio->size;
        break;
    default:
        return -1;
    }
    // Summed in 64 bits, so a large offset cannot wrap before SeekTo checks its range.
    int64_t target = base + lOffset;
    if (!SeekTo(hmmio, target))
        return -1;
    return LONG(target);
}

extern "C" MMRESULT WINAPI mmioGetInfo(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT)
{
    if (!hmmio || !pmmioinfo)
        return MMSYSERR_INVALPARAM;
    *pmmioinfo = hmmio->info;
    return MMSYSERR_NOERROR;
}

// Takes over nothing but pchNext, which must lie within the current window; pchEndRead itself is
// allowed and means all was consumed.
extern "C" MMRESULT WINAPI mmioSetInfo(HMMIO hmmio, LPCMMIOINFO pmmioinfo, UINT)
{
    if (!hmmio || !pmmioinfo)
        return MMSYSERR_INVALPARAM;
    MMIOINFO& i = hmmio->info;
    if (pmmioinfo->pchNext < i.pchBuffer || pmmioinfo->pchNext > i.pchEndRead)
        return MMSYSERR_INVALPARAM;
    i.pchNext = pmmioinfo->pchNext;
    return MMSYSERR_NOERROR;
}

extern "C" MMRESULT WINAPI mmioAdvance(HMMIO hmmio, LPMMIOINFO pmmioinfo, UINT fuAdvance)
{
    if (!hmmio)
        return MMSYSERR_INVALHANDLE;
    if (fuAdvance != MMIO_READ)
        return MMIOERR_CANNOTWRITE;
    MMIOINFO& i = hmmio->info;
    // The caller's cursor is adopted before the refill, since the new window starts there. With
    // 4090 of 4096 bytes consumed, the last 6 are loaded again at the front, so nothing unread is
    // lost.
    if (pmmioinfo) {
        if (pmmioinfo->pchNext < i.pchBuffer || pmmioinfo->pchNext > i.pchEndRead)
            return MMSYSERR_INVALPARAM;
        i.pchNext = pmmioinfo->pchNext;
    }
    // A memory file already shows all it has; a disk file moves its window on.
    if (!hmmio->memory && !Fill(hmmio, Position(hmmio)))
        return MMIOERR_CANNOTREAD;
    if (pmmioinfo)
        *pmmioinfo = i;
    return MMSYSERR_NOERROR;
}

// Searches forward from the current position, which should be at a chunk header. On success the
// position is at the chunk's data, or behind the form type for RIFF and LIST, ready for the first
// subchunk. A failed search leaves pmmcki untouched but does not restore the position.
extern "C" MMRESULT WINAPI mmioDescend(HMMIO hmmio, LPMMCKINFO pmmcki, const MMCKINFO* pmmckiParent, UINT fuDescend)
{
    if (!hmmio || !pmmcki)
        return MMSYSERR_INVALPARAM;
    // Widened to 64 bits so that a huge claimed size cannot wrap; without a parent the search runs
    // until a header can no longer be read.
    const int64_t parentEnd = pmmckiParent ? int64_t(pmmckiParent->dwDataOffset) + pmmckiParent->cksize : INT64_MAX;
    const FOURCC wantId = pmmcki->ckid;
    const FOURCC wantType = pmmcki->fccType;
    for (;;) {
        int64_t start = Position(hmmio);
        if (start + 8 > parentEnd)
            return MMIOERR_CHUNKNOTFOUND;
        DWORD header[2];
        if (!ReadExact(hmmio, header, 8))
            return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO ck {};
        ck.ckid = header[0];
        ck.cksize = header[1];
        ck.dwDataOffset = DWORD(start + 8);
        if (ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) {
            if (!ReadExact(hmmio, &ck.fccType, 4))
                return MMIOERR_CHUNKNOTFOUND;
        }
        // With none of the find flags set, the first chunk read is accepted.
        bool match = true;
        if (fuDescend & MMIO_FINDCHUNK)
            match = ck.ckid == wantId;
        else if (fuDescend & MMIO_FINDRIFF)
            match = ck.ckid == FOURCC_RIFF && ck.fccType == wantType;
        else if (fuDescend & MMIO_FINDLIST)
            match = ck.ckid == FOURCC_LIST && ck.fccType == wantType;
        if (match) {
            *pmmcki = ck;
            return MMSYSERR_NOERROR;
        }
        // Counted from the data offset, so the form type already read does not matter. Chunks are
        // padded to even length: data at 44 with 5 bytes puts the next header at 50.
        int64_t next = int64_t(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1);
        if (next > parentEnd || !SeekTo(hmmio, next))
            return MMIOERR_CHUNKNOTFOUND;
    }
}

extern "C" MMRESULT WINAPI mmioAscend(HMMIO hmmio, LPMMCKINFO pmmcki, UINT)
{
    if (!hmmio || !pmmcki)
        return MMSYSERR_INVALPARAM;
    int64_t end = int64_t(pmmcki->dwDataOffset) + pmmcki->cksize;
    // Skips the pad byte of an odd chunk, unless the file stops right after the data: 5 bytes at
    // 20 in a 25-byte file give 26, which is pulled back to 25 because SeekTo refuses places past
    // the end.
    if (pmmcki->cksize & 1)
        ++end;
    // A chunk that claims more bytes than the file holds ends at the file's end.
    if (end > hmmio->size && int64_t(pmmcki->dwDataOffset) + pmmcki->cksize == hmmio->size)
        end = hmmio->size;
    if (!SeekTo(hmmio, end))
        return MMIOERR_CANNOTSEEK;
    return MMSYSERR_NOERROR;
}
