// Writing a file whole under a name of its own, then putting it in the place
// of the old one, so that a write cut short (a full disk, the program ended)
// never leaves a file the next run reads as smaller than it was.
#pragma once

#include <cstdio>
#include <functional>

namespace WholeFile {

enum class Outcome {
    Written,
    NotCreated, // the temporary file could not be made
    NotWritten, // writing it failed; the temporary is gone
    NotReplaced, // it could not take the file's place; the temporary is gone
};

// Writes `fileName` through `write` under "<fileName>.tmp", then moves it into
// its place. Whatever lay under the temporary name (a file a killed run left,
// a link, a FIFO) is removed first and the temporary made new, so nothing is
// written through a link or waits on a reader; past a folder there, which
// stays, the temporary takes a name of its own beside it. When `write`
// returns false or
// the bytes do not all reach the disk, or the move fails, the temporary is
// removed and the old file stays as it was. `beforeReplace` runs once the
// temporary is whole, just before it takes the file's place. `text` opens the
// file in the runtime's text mode.
Outcome WriteReplacing(const char* fileName, bool text, const std::function<bool(FILE*)>& write,
    const std::function<void()>& beforeReplace = nullptr);

} // namespace WholeFile
