// The on-disk form of one registry key: a small text file that a person can
// read and edit. Example:
//
//   aerolume-registry-key 1
//   name "Quorvex"
//   sz "LogsRootDir" "C:\\Logs\0"
//   dword "SessionCount" 12
//   binary "Blob" hex:00ff10
//   end
//
// Names and string data are quoted with C-like escapes (\\ \" \0 \t \n \r and
// \xHH; every byte outside printable ASCII is escaped, so the file is plain
// ASCII). String data keep their exact bytes, terminator or not. A DWORD or
// QWORD whose size is not 4 or 8 bytes, and every unknown type, is written as
// "type(N)" with hex data. The "end" line makes a cut-off file detectable.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

struct StoredValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct KeyFile {
    std::string name; // the key's own name as first spelled; empty for a hive root
    std::vector<StoredValue> values; // in the order they were first set
};

inline constexpr std::string_view kKeyFileHeader = "aerolume-registry-key 1";
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxValueNameLength = 16383;
// The most values one key holds: each takes about a hundred bytes once read,
// many times its line, and every query of the key reads them all.
inline constexpr size_t kMaxValuesPerKey = 65536;

std::string SerializeKeyFile(const KeyFile& key);
// The size of what SerializeKeyFile gives, without making it.
size_t SerializedKeyFileSize(const KeyFile& key);

// Strict reader: anything that is not exactly what SerializeKeyFile writes
// (bad header or version, bad escape, duplicate value name, missing "end",
// text after it) fails with a short reason in `error`.
bool ParseKeyFile(std::string_view text, KeyFile& key, std::string& error);

// Case folding of names in the ANSI code page (1252): ASCII and the Latin-1
// letters, plus the four 1252-only pairs (Š š, Œ œ, Ž ž, Ÿ ÿ).
unsigned char FoldChar(unsigned char c);
std::string FoldName(std::string_view name);
bool NamesEqual(std::string_view a, std::string_view b);

// Finds a value by name, ignoring case; nullptr when absent.
StoredValue* FindValue(KeyFile& key, std::string_view name);
const StoredValue* FindValue(const KeyFile& key, std::string_view name);

} // namespace platform::registry
