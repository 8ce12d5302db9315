// Play lists.
#include <Engine/Playlist.h>

#include <fileapi.h>

#include <cstdio>
#include <cstring>

bool CPlaylist::Parse(std::string folder, std::string text)
{
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A name with a NUL in it names no file.
        if (!piece.empty() && piece[0] != '#' && piece.find('\0') == std::string::npos) {
            std::string joined = folder + piece;
            if (GetFileAttributesA(joined.c_str()) != INVALID_FILE_ATTRIBUTES)
                m_Entries.push_back(joined);
            else if (GetFileAttributesA(piece.c_str()) != INVALID_FILE_ATTRIBUTES)
                m_Entries.push_back(piece);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return !m_Entries.empty();
}

bool CPlaylist::Load(std::string listFile)
{
    std::string folder;
    size_t slash = listFile.rfind('\\');
    if (slash != std::string::npos)
        folder = listFile.substr(0, slash + 1);
    std::string text;
    FILE* file = fopen(listFile.c_str(), "r");
    if (file) {
        char line[kMaxLineLength + 1];
        while (fgets(line, sizeof line, file)) {
            size_t n = std::strlen(line);
            bool complete = n > 0 && line[n - 1] == '\n';
            if (complete)
                --n;
            else if (n == kMaxLineLength && !feof(file)) {
                // Longer than the buffer holds: this line and the rest are left.
                int c = fgetc(file);
                if (c != '\n' && c != EOF)
                    break;
            }
            if (n > 0 && line[n - 1] == '\r')
                --n; // text mode: a CR LF pair reads as one line end
            text.append(line, n);
            text.push_back('\n');
        }
        fclose(file);
    }
    return Parse(folder, text);
}

void CPlaylist::Save(std::string listFile) const
{
    FILE* file = fopen(listFile.c_str(), "w");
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
