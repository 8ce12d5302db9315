/*
 * Keeps a list of music file names and converts it to and from text, one name a line. Load passes
 * a list file's lines to Parse with the file's folder, and Parse appends those that name something
 * on disk. Entries already held stay, duplicates included.
 */
#include "Playlist.h"

#include <windows.h>

#include <cstdio>

namespace Shell {

namespace {
bool FileExists(const std::string& path)
{
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Longest line a list file may hold; longer lines are read in pieces.
constexpr size_t ListLineChars = 2023;
} // namespace

void CPlaylist::Remove(size_t i)
{
    if (i < m_Entries.size())
        m_Entries.erase(m_Entries.begin() + static_cast<std::ptrdiff_t>(i));
}

std::string CPlaylist::ToText() const
{
    std::string text;
    for (const std::string& entry : m_Entries)
        text += entry + "\n";
    return text;
}

bool CPlaylist::Parse(const std::string& folder, const std::string& text)
{
    bool added = false;
    size_t start = 0;
    // For "a\nb" the last line ends at 3, the text's size, so start becomes 4 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        // The file check stops reading at a NUL, so such a name would be judged by its first part
        // alone.
        if (line.empty() || line[0] == '#' || line.find('\0') != std::string::npos)
            continue;
        // A full path fails here ("C:\Music\D:\a.mp3") and is then tried by itself.
        if (FileExists(folder + line)) {
            Add(folder + line);
            added = true;
        } else if (FileExists(line)) {
            Add(line);
            added = true;
        }
    }
    return added;
}

bool CPlaylist::Load(const std::string& path)
{
    FILE* file = nullptr;
    if (fopen_s(&file, path.c_str(), "rb") != 0 || !file)
        return false;
    // Windows takes '/' as a separator too, and this system's own paths use it.
    const size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    bool added = false;
    char line[ListLineChars + 1];
    while (std::fgets(line, sizeof line, file)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // Parse stands first because after || it would be skipped once a line was added.
        added = Parse(folder, text) || added;
    }
    std::fclose(file);
    return added;
}

} // namespace Shell
