// The user's list of music files: parsed from the "PlayList" registry text
// or read from a list file (M3U and the like), written back as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPlaylist {
public:
    void Add(std::string entry) { m_Entries.push_back(std::move(entry)); }
    // An index outside the list removes nothing and reads as an empty entry.
    void Remove(int index)
    {
        if (index >= 0 && size_t(index) < m_Entries.size())
            m_Entries.erase(m_Entries.begin() + index);
    }
    int GetCount() const { return int(m_Entries.size()); }
    std::string GetItem(int index) const
    {
        return index >= 0 && size_t(index) < m_Entries.size() ? m_Entries[size_t(index)] : std::string();
    }
    // What reading lists has used so far: the look-ups of their names (see
    // kMaxMissingNames) and the bytes of their files (kMaxBytesTogether).
    // Lists read together (the files chosen at once in the play list dialog)
    // share one, so that their number does not multiply it; without one, a
    // list has the whole of it. With its look-ups spent from the start, the
    // names are taken as they are (for a caller that checks them itself).
    struct Budget {
        size_t missing = 0;
        uint64_t milliseconds = 0;
        bool spent = false; // the look-ups
        uint64_t bytes = 0;
    };
    bool Parse(std::string folder, std::string text, Budget* budget = nullptr);
    // Relative entries are taken in the list file's folder (up to its last
    // '\\' or '/': Windows takes both, and the file chooser gives '/').
    bool Load(std::string listFile, Budget* budget = nullptr);
    void Save(std::string listFile) const;
    void ToText(std::string& text) const;

    static constexpr size_t kMaxLineLength = 2022;
    // A list's names: a music library's list holds about a hundred thousand.
    // Each name is looked up on the disk and becomes a track: past this the
    // names are not read.
    static constexpr size_t kMaxNames = size_t(1) << 17;
    // A list file's relative names are kept joined to its folder, whose name
    // alone may be thousands of characters: a list of one-letter names in
    // such a folder made hundreds of megabytes of names (a copy more in the
    // player's tracks). Past this many characters in all (names of 256
    // characters for the longest list) the names are not read.
    static constexpr size_t kMaxNameCharacters = size_t(32) << 20;
    // Looking a name up may list its folder (names are matched without
    // regard to case), and a name that is not there lists one or two: once
    // this many names were not found, or the look-ups have taken
    // kMaxCheckMilliseconds in all (a few names in huge folders), the names
    // after are taken as they are and checked when they play.
    static constexpr size_t kMaxMissingNames = 256;
    static constexpr unsigned kMaxCheckMilliseconds = 2000;
    // Lists read with one budget are read up to this many bytes in all
    // (sixteen lists of the largest size; their names are bounded in all by
    // kMaxNames anyway): the file chooser holds thousands of names, and
    // a hundred links to one list of comments of the largest size were read
    // for 8.6 s of processor time, with nothing added. The lists past it are
    // not read.
    static constexpr uint64_t kMaxBytesTogether = uint64_t(64) << 20;

private:
    std::vector<std::string> m_Entries;
};
