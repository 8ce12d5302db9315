// Reading tuning text into the tree and writing the tree to a values file.
#include "Engine/TuningControl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "Engine/WholeFile.h"
#include "Utils/NumberText.h"
#include "Utils/PlatformServices.h"
#include "Utils/TuningIOHooks.h"

#include <stdio.h>

namespace TuningIOHooks {
WriteFunction g_Write = nullptr;
}

namespace {

constexpr int ControlFileResourceId = 108;
const char* const ControlFileResourceType = "CONTROLFILE";

// All output of the writer goes through here so that a failed write (a full
// disk) is noticed and the good file is never replaced by a cut one.
bool Put(FILE* file, const std::string& text)
{
    if (TuningIOHooks::g_Write)
        return TuningIOHooks::g_Write(text.data(), text.size(), file);
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

std::string ChildPath(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "." + name;
}

} // namespace

// ---------------------------------------------------------------------------
// Writing

bool TuningControl::CLeaf::WriteValues(FILE* file, const std::string& path) const
{
    std::string line;
    if (m_Desc.m_bDisabled || m_Values.empty() || !m_Values.front().m_bUsed)
        line += '#';
    line += path;
    if (m_Desc.m_bArray)
        line += "[]";
    bool first = true;
    for (const CValue& value : m_Values) {
        line += (first ? " " : "; ") + NumberText::Fixed(value.m_fValue, 10);
        first = false;
    }
    if (m_Desc.m_iStepExp != 0) {
        float step = std::pow(10.0f, static_cast<float>(m_Desc.m_iStepExp));
        line += " " + NumberText::Fixed(step, 10);
    }
    if (m_Desc.m_bHasMin || m_Desc.m_bHasMax) {
        line += " <";
        if (m_Desc.m_bHasMin)
            line += NumberText::Fixed(m_Desc.m_fMin, 10);
        line += ", ";
        if (m_Desc.m_bHasMax)
            line += NumberText::Fixed(m_Desc.m_fMax, 10);
        line += ">";
    }
    if (m_Desc.m_eType == TypeInt)
        line += " (int)";
    else if (m_Desc.m_eType == TypeBool)
        line += " (bool)";
    else if (m_Desc.m_iPrecisionExp != -5)
        line += " (" + std::to_string(m_Desc.m_iPrecisionExp) + ")";
    for (const CNamedValue& named : m_Desc.m_Names)
        line += " {" + named.m_sName + " = " + NumberText::Fixed(named.m_fValue) + "}";
    line += "\n";
    return Put(file, line);
}

bool TuningControl::CLeaf::WriteOpenState(FILE* file, const std::string& path) const
{
    if (m_Desc.m_bArray && m_bExpanded)
        return Put(file, "%" + path + "[] \n");
    return true;
}

// Names the file cannot hold are left out with all below them.
bool TuningControl::CBranch::WriteValues(FILE* file, const std::string& path) const
{
    for (const auto& [name, branch] : m_Branches)
        if (IsWritableName(name) && !branch.WriteValues(file, ChildPath(path, name)))
            return false;
    for (const auto& [name, leaf] : m_Leaves)
        if (IsWritableName(name) && !leaf.WriteValues(file, ChildPath(path, name)))
            return false;
    return true;
}

bool TuningControl::CBranch::WriteOpenState(FILE* file, const std::string& path) const
{
    if (m_bExpanded && !path.empty() && !Put(file, "%" + path + " \n"))
        return false;
    for (const auto& [name, branch] : m_Branches)
        if (IsWritableName(name) && !branch.WriteOpenState(file, ChildPath(path, name)))
            return false;
    for (const auto& [name, leaf] : m_Leaves)
        if (IsWritableName(name) && !leaf.WriteOpenState(file, ChildPath(path, name)))
            return false;
    return true;
}

namespace {

// The leaves a save leaves out: under a name the file cannot hold.
size_t CountUnwritableLeaves(const TuningControl::CBranch& branch, bool inside)
{
    size_t count = 0;
    for (const auto& [name, child] : branch.m_Branches)
        count += CountUnwritableLeaves(child, inside || !TuningControl::IsWritableName(name));
    for (const auto& [name, leaf] : branch.m_Leaves)
        count += inside || !TuningControl::IsWritableName(name) ? 1 : 0;
    return count;
}

} // namespace

// A failed save names the file first, then why: the panel's changes are not
// in it.
static bool SaveFailed(const std::string& fileName, const char* reason)
{
    LogMessage(&g_Log, "%s: the tuning values were not saved: %s\n", fileName.c_str(), reason);
    return false;
}

bool TuningControl::WriteTree(FILE* file) const
{
    bool written = m_Root.WriteValues(file, std::string()) && m_Root.WriteOpenState(file, std::string());
    if (written && IsWritablePath(m_Current.m_sPath))
        written = Put(file, "(" + m_Current.m_sPath + ") \n");
    return written;
}

bool TuningControl::SaveToFile(const std::string& fileName)
{
    // The backups move along only once the new file is whole; the file it
    // replaces becomes the first of them.
    const std::string firstBackup = fileName + ".bak1";
    const auto moveBackups = [&] {
        // Missing backups are no error: the chain is shorter after a few saves.
        Platform::RemoveFile(FormatString("%s.bak%i", fileName.c_str(), 5).c_str());
        for (int n = 5; n >= 2; --n)
            Platform::MoveFileReplacing(FormatString("%s.bak%i", fileName.c_str(), n - 1).c_str(),
                FormatString("%s.bak%i", fileName.c_str(), n).c_str());
        Platform::MoveFileReplacing(fileName.c_str(), firstBackup.c_str());
    };
    switch (WholeFile::WriteReplacing(
        fileName.c_str(), true, [this](FILE* file) { return WriteTree(file); }, moveBackups)) {
    case WholeFile::Outcome::NotCreated:
        return SaveFailed(fileName, "the temporary file cannot be created");
    case WholeFile::Outcome::NotWritten:
        // A cut file never takes the place of the good one.
        return SaveFailed(fileName, "writing the temporary file failed");
    case WholeFile::Outcome::NotReplaced:
        // The values the file held stay under their name.
        if (!Platform::FileExists(fileName.c_str()))
            Platform::MoveFileReplacing(firstBackup.c_str(), fileName.c_str());
        return SaveFailed(fileName, "the temporary file cannot take its place");
    case WholeFile::Outcome::Written:
        break;
    }
    if (const size_t left = CountUnwritableLeaves(m_Root, false))
        LogMessage(&g_Log, "%s: %zu tuning values are not saved: their names are not letters, digits and '_'\n",
            fileName.c_str(), left);
    return true;
}

// ---------------------------------------------------------------------------
// Reading

bool TuningControl::FinishLoad(bool result)
{
    m_Root.SetExpanded(true);
    SelectPath(m_pStructLoader->m_SelectedPath, -1);
    return result;
}

bool TuningControl::LoadFromText(const std::string& text, int mode)
{
    return FinishLoad(ParseText(text, mode));
}

bool TuningControl::ParseText(const std::string& text, int mode)
{
    bool result = true;
    size_t start = 0;
    while (result) {
        size_t nl = text.find('\n', start);
        std::string piece = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        result = m_pStructLoader->ParseLine(piece, static_cast<LoadMode>(mode));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return result;
}

bool TuningControl::LoadControlFileResource()
{
    Platform::ResourceBytes bytes;
    bool result = false;
    if (Platform::FindResourceBytes(nullptr, nullptr, ControlFileResourceId, ControlFileResourceType, -1, bytes)) {
        std::string text(reinterpret_cast<const char*>(bytes.data), bytes.size);
        result = ParseText(text, KeepDisabled);
    }
    return FinishLoad(result);
}

bool TuningControl::ParseLines(const std::string& text, int mode, bool reportBadLines)
{
    // Lines of up to 1023 bytes, a longer one in pieces of that length, each
    // ending at a NUL within it, as the line reader always took them.
    bool result = true;
    int counter = 0;
    for (size_t start = 0; start < text.size();) {
        ++counter;
        const size_t nl = text.find('\n', start);
        const size_t end = std::min(nl == std::string::npos ? text.size() : nl + 1, start + 1023);
        const char* begin = text.data() + start;
        const void* nul = std::memchr(begin, '\0', end - start);
        const std::string chunk(begin, nul ? static_cast<const char*>(nul) : text.data() + end);
        start = end;
        if (!m_pStructLoader->ParseLine(chunk, static_cast<LoadMode>(mode))) {
            if (!reportBadLines)
                return false;
            LogMessage(&g_Log, "ошибка описания параметра в строке %i '%s'\n", counter, chunk.c_str());
            result = false;
        }
    }
    return result;
}

bool TuningControl::LoadFromFile(const std::string& path, int mode)
{
    std::vector<uint8_t> bytes;
    if (!Storage::ReadWholeFile(path.c_str(), Storage::kMaxTextFileBytes, "tuning", bytes)) {
        // A file that is there but refused has been named by the reader.
        if (!Platform::FileExists(path.c_str()))
            LogMessage(&g_Log, "ERROR: File '%s' not found\n", path.c_str());
        return FinishLoad(false);
    }
    return FinishLoad(ParseLines(std::string(bytes.begin(), bytes.end()), mode, true));
}

bool TuningControl::LoadFromStream(FILE* file, int mode)
{
    // Read as a file is: no more than a tuning file may hold.
    std::string text;
    char chunk[4096];
    size_t n = 0;
    while (text.size() <= Storage::kMaxTextFileBytes && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    if (std::ferror(file) || text.size() > Storage::kMaxTextFileBytes) {
        LogMessage(&g_Log, "ERROR: the tuning stream cannot be read or holds more than %llu bytes\n",
            static_cast<unsigned long long>(Storage::kMaxTextFileBytes));
        return FinishLoad(false);
    }
    return FinishLoad(ParseLines(text, mode, true));
}

bool TuningControl::LoadFromFileOrResource(const std::string& path, int resourceId, int mode)
{
    bool result = false;
    // A file refused as too large or no file at all (its log line names it)
    // leaves the built-in values to be read.
    std::vector<uint8_t> file;
    if (Storage::ReadWholeFile(path.c_str(), Storage::kMaxTextFileBytes, "tuning", file))
        return FinishLoad(ParseLines(std::string(file.begin(), file.end()), mode, false));
    Platform::ResourceBytes bytes;
    if (Platform::FindResourceBytes(nullptr, nullptr, resourceId & 0xFFFF, ControlFileResourceType, -1, bytes)) {
        result = true;
        const char* text = reinterpret_cast<const char*>(bytes.data);
        size_t start = 0;
        while (result && start < bytes.size) {
            const void* found = std::memchr(text + start, '\n', bytes.size - start);
            size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - text) : bytes.size;
            if (end - start > 1022)
                break; // a longer line ends the reading
            result = m_pStructLoader->ParseLine(std::string(text + start, end - start), static_cast<LoadMode>(mode));
            start = end + 1;
        }
    }
    return FinishLoad(result);
}

bool TuningControl::LoadFromStorage(const std::string& path, int mode)
{
    std::vector<std::string> lines;
    Storage::CMainStorage* storage = GetMainStorage();
    if (Storage::IStorageFile* file = storage->Open(path.c_str())) {
        const int size
            = Storage::FitsLimit(file, path.c_str(), Storage::kMaxTextFileBytes, "strings") ? file->GetSize() : 0;
        std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        if (size > 0 && !file->Read(text.data(), size))
            text.clear();
        storage->Close(file);
        size_t start = 0;
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
                if (i > start || i < text.size())
                    lines.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
    } else {
        LogMessage(&g_Log, "Error: Failed to open strings file name \"%s\".\n", path.c_str());
    }
    bool result = true;
    for (size_t i = 0; i < lines.size() && result; ++i)
        result = m_pStructLoader->ParseLine(lines[i], static_cast<LoadMode>(mode));
    return FinishLoad(result);
}
