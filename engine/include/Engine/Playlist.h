// The user's list of music files: parsed from the "PlayList" registry text
// or read from a list file (M3U and the like), written back as text.
#pragma once

#include <string>
#include <vector>

class CPlaylist {
public:
    void Add(std::string entry) { m_Entries.push_back(std::move(entry)); }
    void Remove(int index) { m_Entries.erase(m_Entries.begin() + index); }
    int GetCount() const { return int(m_Entries.size()); }
    std::string GetItem(int index) const { return m_Entries[size_t(index)]; }
    bool Parse(std::string folder, std::string text);
    bool Load(std::string listFile);
    void Save(std::string listFile) const;
    void ToText(std::string& text) const;

    static constexpr size_t kMaxLineLength = 2022;

private:
    std::vector<std::string> m_Entries;
};
