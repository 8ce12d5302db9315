// Play lists.
#include <Engine/Playlist.h>

#include <Engine/Log.h>
#include <Engine/Storage.h>

#include <fileapi.h>
#include <sysinfoapi.h>
#include <share.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A name that does not go below the list's folder: from a root, a drive or
// a share.
bool IsRooted(const std::string& name)
{
    return name[0] == '\\' || name[0] == '/' || (name.size() >= 2 && name[1] == ':');
}

} // namespace

bool CPlaylist::Parse(std::string folder, std::string text, Budget* budget)
{
    Budget own;
    Budget& used = budget ? *budget : own;
    size_t start = 0;
    size_t names = 0;
    size_t characters = 0; // of the names kept
    for (const std::string& entry : m_Entries)
        characters += entry.size();
    const ULONGLONG checksStart = GetTickCount64();
    const uint64_t usedBefore = used.milliseconds;
    bool checking = !used.spent;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A name with a NUL in it names no file.
        if (!piece.empty() && piece[0] != '#' && piece.find('\0') == std::string::npos) {
            if (names++ == kMaxNames) {
                LogMessage(&g_Log, "Play list%s%s: more than %u names; the names after are not read\n",
                    folder.empty() ? "" : " in ", folder.c_str(), unsigned(kMaxNames));
                break;
            }
            std::string joined = folder + piece;
            if (characters + joined.size() > kMaxNameCharacters) {
                LogMessage(&g_Log,
                    "Play list%s%s: its names take more than %u characters; the names from %s on are not read\n",
                    folder.empty() ? "" : " in ", folder.c_str(), unsigned(kMaxNameCharacters), piece.c_str());
                break;
            }
            const size_t count = m_Entries.size();
            if (!checking)
                m_Entries.push_back(IsRooted(piece) ? piece : joined);
            else if (GetFileAttributesA(joined.c_str()) != INVALID_FILE_ATTRIBUTES)
                m_Entries.push_back(joined);
            // Without a folder (the stored list) the name as it is was the
            // name just looked up: one look-up may list many folders.
            else if (!folder.empty() && GetFileAttributesA(piece.c_str()) != INVALID_FILE_ATTRIBUTES)
                m_Entries.push_back(piece);
            else if (++used.missing == kMaxMissingNames) {
                checking = false;
                used.spent = true;
                LogMessage(&g_Log,
                    "Play list%s%s: %u names were not found; the names after %s%s are taken as they are and checked "
                    "when they play\n",
                    folder.empty() ? "" : " in ", folder.c_str(), unsigned(used.missing), piece.c_str(),
                    budget ? " and the names of the lists read after this one" : "");
            }
            if (m_Entries.size() > count)
                characters += m_Entries.back().size();
            if (checking) {
                used.milliseconds = usedBefore + (GetTickCount64() - checksStart);
                if (used.milliseconds >= kMaxCheckMilliseconds) {
                    checking = false;
                    used.spent = true;
                    LogMessage(&g_Log,
                        "Play list%s%s: looking the names up took %u ms; the names after %s%s are taken as they are "
                        "and checked when they play\n",
                        folder.empty() ? "" : " in ", folder.c_str(), unsigned(used.milliseconds), piece.c_str(),
                        budget ? " and the names of the lists read after this one" : "");
                }
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return !m_Entries.empty();
}

bool CPlaylist::Load(std::string listFile, Budget* budget)
{
    std::string folder;
    size_t slash = listFile.find_last_of("\\/");
    if (slash != std::string::npos)
        folder = listFile.substr(0, slash + 1);
    std::string text;
    // Only a regular file of a list's size is read: a name linked to an
    // endless device or a FIFO is refused before reading.
    std::vector<uint8_t> bytes;
    uint64_t limit = Storage::kMaxTextFileBytes;
    if (budget)
        limit = std::min(limit, kMaxBytesTogether - std::min(budget->bytes, kMaxBytesTogether));
    if (limit == 0) {
        LogMessage(&g_Log, "Play list %s: the lists read with it took %llu bytes, all they may; it is not read\n",
            listFile.c_str(), static_cast<unsigned long long>(budget->bytes));
    } else if (Storage::ReadWholeFile(listFile.c_str(), limit, "play list", bytes)) {
        if (budget)
            budget->bytes += bytes.size();
        // Lists come as people's editors save them: CR LF, LF or CR line
        // ends, with or without a UTF-8 byte-order mark. The line limit
        // counts the line's text, not its end.
        std::string line;
        bool tooLong = false;
        bool lineOpen = false; // characters (or a line start) not yet ended
        bool afterCR = false;
        size_t i = bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        for (; i < bytes.size(); ++i) {
            const char c = char(bytes[i]);
            if (c == '\n' && afterCR) {
                afterCR = false; // the second half of a CR LF
                continue;
            }
            afterCR = c == '\r';
            if (c == '\n' || c == '\r') {
                text += line;
                text += '\n';
                line.clear();
                lineOpen = false;
                continue;
            }
            if (line.size() == kMaxLineLength) {
                tooLong = true; // this line and the rest are left
                break;
            }
            line += c;
            lineOpen = true;
        }
        if (tooLong) {
            LogMessage(&g_Log,
                "Play list %s: a line of more than %u characters; it and the lines after it are not read\n",
                listFile.c_str(), unsigned(kMaxLineLength));
        } else if (lineOpen) {
            text += line; // a last line without a line end
            text += '\n';
        }
    }
    return Parse(folder, text, budget);
}

void CPlaylist::Save(std::string listFile) const
{
    FILE* file = _fsopen(listFile.c_str(), "w", _SH_DENYNO);
    if (!file)
        return;
    for (const std::string& e : m_Entries) {
        fputs(e.c_str(), file);
        fputc('\n', file);
    }
    fclose(file);
}

void CPlaylist::ToText(std::string& text) const
{
    for (const std::string& e : m_Entries) {
        text += e;
        text += '\n';
    }
}
