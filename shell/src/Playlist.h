// The user's music list as the playlist dialog keeps it.
#pragma once

#include <string>
#include <vector>

namespace Shell {

class CPlaylist {
public:
    void Add(const std::string& entry) { m_Entries.push_back(entry); }
    size_t GetCount() const { return m_Entries.size(); }
    std::string GetItem(size_t i) const { return i < m_Entries.size() ? m_Entries[i] : std::string(); }
    void Remove(size_t i);
    // Every entry followed by a line feed.
    std::string ToText() const;
    // Appends each line naming an existing file (folder + line first, then
    // the line itself); empty lines and lines starting with '#' are skipped.
    bool Parse(const std::string& folder, const std::string& text);
    // Reads a list file; its entries resolve against the file's folder.
    bool Load(const std::string& path);

private:
    std::vector<std::string> m_Entries;
};

} // namespace Shell
