#include "Engine/Node.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "Engine/Log.h"
#include "Engine/WinHelpers.h"
#include "Utils/NumberText.h"

#include <windows.h>

Node::Value& Node::Value::operator=(Value& other)
{
    m_pNode = other.m_pNode;
    m_fValue = other.m_fValue;
    m_iValue = other.m_iValue;
    m_sValue = std::move(other.m_sValue);
    other.m_sValue.clear();
    m_eKind = other.m_eKind;
    return *this;
}

Node::Value& Node::Value::operator=(Value&& other)
{
    return *this = static_cast<Value&>(other);
}

Node::Node()
    : m_b64BitView(IsWow64())
{
}

Node::~Node()
{
    for (auto& [key, value] : m_Values)
        delete value.GetNode();
}

static void SplitFirst(const std::string& path, std::string& key, std::string& rest)
{
    size_t slash = path.find('/');
    if (slash == std::string::npos) {
        key = path;
        rest.clear();
    } else {
        key = path.substr(0, slash);
        rest = path.substr(slash + 1);
    }
}

Node::Value& Node::GetValue(const std::string& path)
{
    std::string key, rest;
    SplitFirst(path, key, rest);
    auto it = m_Values.find(key);
    if (it == m_Values.end()) {
        if (rest.empty())
            return m_Values[key];
        Node* child = new Node();
        m_Values[key] = Value(child);
        return child->GetValue(rest);
    }
    if (rest.empty())
        return it->second;
    Node* child = it->second.GetNode();
    if (!child)
        throw KeyNotFound();
    return child->GetValue(rest);
}

Node::Value& Node::GetValueOr(const std::string& path, const std::string& fallbackPath)
{
    Value& value = GetValue(path);
    if (value.GetKind() == KindEmpty)
        return GetValue(fallbackPath);
    return value;
}

bool Node::HasValue(const std::string& path, int kind) const
{
    std::string key, rest;
    SplitFirst(path, key, rest);
    auto it = m_Values.find(key);
    if (it == m_Values.end())
        return false;
    if (rest.empty())
        return it->second.GetKind() == kind;
    const Node* child = it->second.GetNode();
    return child && child->HasValue(rest, kind);
}

// A real number as "%f" reads it in the C locale. A decimal comma after whole
// digits is read as the point it stands for: a build that formatted numbers in
// the user's locale stored "0,500000", and the value is not lost.
static bool ReadStoredFloat(const std::string& body, float& value)
{
    const size_t used = NumberText::ReadFloat(body, value);
    if (used == 0)
        return false;
    const bool wholeDigits = body.find_first_not_of(" \t\n\v\f\r+-0123456789") >= used;
    if (wholeDigits && used + 1 < body.size() && body[used] == ',' && body[used + 1] >= '0' && body[used + 1] <= '9') {
        std::string pointed = body;
        pointed[used] = '.';
        NumberText::ReadFloat(pointed, value);
    }
    return true;
}

// The value a stored text reads as: "<kind>: <value>", the text ending at its
// first NUL and the value at a tab; false for a text of no value.
static bool ReadStoredText(std::string text, Node::Value& value)
{
    text = text.substr(0, text.find('\0'));
    if (text.size() < 3
        || !(text.compare(0, 3, "1: ") == 0 || text.compare(0, 3, "2: ") == 0 || text.compare(0, 3, "3: ") == 0))
        return false;
    const int kind = text[0] - '0';
    std::string body = text.substr(3);
    body = body.substr(0, body.find('\t'));
    if (kind == Node::KindFloat) {
        float f = 0.0f;
        if (!ReadStoredFloat(body, f))
            return false;
        value = Node::Value(f);
    } else if (kind == Node::KindInt) {
        // As "%i" reads it (a sign, then decimal, octal "0" or hex "0x"
        // digits); beyond the range of an int, its nearest end.
        const char* start = body.c_str();
        char* end = nullptr;
        const long long number = std::strtoll(start, &end, 0);
        if (end == start)
            return false;
        value = Node::Value(static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX)));
    } else {
        value = Node::Value(body);
    }
    return true;
}

// Whether a stored text reads as the value: the same kind and the same
// number (bit for bit, so a NaN read again is the same) or text.
static bool ReadsAs(const std::string& text, const Node::Value& value)
{
    Node::Value stored;
    if (!ReadStoredText(text, stored) || stored.GetKind() != value.GetKind())
        return false;
    const float a = stored.GetFloat(), b = value.GetFloat();
    return stored.GetInt() == value.GetInt() && std::memcmp(&a, &b, sizeof a) == 0
        && stored.GetString() == value.GetString();
}

// The texts a key holds now, by name: a save sets only the values that read
// otherwise, so saving many unchanged values reads the key once instead of
// writing it once a value, whatever form or type another writer stored them
// in. Texts longer than the buffer are not compared (and are set again).
static std::map<std::string, std::string> StoredTexts(HKEY key)
{
    std::map<std::string, std::string> texts;
    std::vector<char> name(16384);
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size()), dataLength = static_cast<DWORD>(data.size()), type = 0;
        const LONG status
            = ::RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        // Read as texts whatever their type, as the settings are read.
        texts.emplace(
            std::string(name.data(), nameLength), std::string(reinterpret_cast<const char*>(data.data()), dataLength));
    }
    return texts;
}

bool Node::SaveToRegistry(HKEY root, const std::string& name) const
{
    HKEY key = nullptr;
    REGSAM access = KEY_SET_VALUE | KEY_QUERY_VALUE | (m_b64BitView ? KEY_WOW64_64KEY : 0);
    // Child nodes are saved as sub-keys of this key, which takes the right to
    // create them; with only KEY_SET_VALUE every tree with children failed.
    for (const auto& entry : m_Values)
        if (entry.second.GetKind() == KindNode)
            access |= KEY_CREATE_SUB_KEY;
    if (::RegCreateKeyExA(root, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    bool ok = true;
    std::vector<char> buffer(2048);
    // The key's own values first, then the keys below: the texts a key holds
    // are let go before its sub-keys are saved, so that a tree of keys as deep
    // as is read holds those of one key at a time, not of every key on the way.
    std::map<std::string, std::string> stored = StoredTexts(key);
    for (const auto& [valueName, value] : m_Values) {
        const int kind = value.GetKind();
        if (kind == KindNode)
            continue;
        if (kind == KindEmpty || (kind == KindString && value.GetString().empty()))
            continue;
        int length = 0;
        for (;;) {
            // A real number has a decimal point whatever the user's locale.
            if (kind == KindFloat)
                length = std::snprintf(buffer.data(), buffer.size(), "%u: %s", static_cast<unsigned>(kind),
                    NumberText::Fixed(value.GetFloat()).c_str());
            else if (kind == KindInt)
                length = std::snprintf(
                    buffer.data(), buffer.size(), "%u: %i", static_cast<unsigned>(kind), value.GetInt());
            else
                length = std::snprintf(
                    buffer.data(), buffer.size(), "%u: %s", static_cast<unsigned>(kind), value.GetString().c_str());
            if (length < 0 || static_cast<size_t>(length) < buffer.size())
                break;
            buffer.resize(static_cast<size_t>(length) + 1);
        }
        if (length >= 0) {
            const auto same = stored.find(valueName);
            if (same != stored.end() && ReadsAs(same->second, value))
                continue;
        }
        if (length < 0
            || ::RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(buffer.data()),
                   static_cast<DWORD>(length + 1))
                != ERROR_SUCCESS) {
            ok = false;
            break;
        }
    }
    stored.clear();
    for (const auto& [valueName, value] : m_Values)
        if (ok && value.GetKind() == KindNode && !value.GetNode()->SaveToRegistry(key, valueName))
            ok = false;
    if (!ok) {
        ::RegCloseKey(key);
        return false;
    }
    ::RegFlushKey(key);
    ::RegCloseKey(key);
    return true;
}

// The settings are a few dozen values in one key. A tree of keys made by hand
// is read only so deep and so wide: each key costs a few file operations, and
// a chain of two thousand nested keys took 9 s and a megabyte of stack. The
// keys below hold so many values together: each key may hold 65,536, and
// sixteen keys full of them took 6 s and 150 MB to read (the 1,024 keys read
// at most, minutes and gigabytes). The settings key's own values are all
// read, so that none of them gives way to what lies below it. Opening a key
// reads its whole file, however few of its values are taken: the keys below
// are weighed by their values' longest name and data, and once they weigh
// so much no further key is opened (three 16 MB key files linked into a
// thousand keys took 40 s to walk). A key that cannot be read was read too,
// up to where its file goes wrong, which may be its end: each weighs a quarter
// of what the keys below may (a thousand damaged keys of 0.9 MB took 3 s).
constexpr int kMaxLoadedDepth = 16;
constexpr size_t kMaxLoadedKeys = 1024;
constexpr size_t kMaxValuesBelow = 4096;
constexpr uint64_t kMaxBytesBelow = uint64_t(16) << 20;
constexpr uint64_t kUnreadableKeyWeight = kMaxBytesBelow / 4;

struct Node::LoadBudget {
    std::string root;
    size_t keysLeft = kMaxLoadedKeys;
    size_t valuesLeft = kMaxValuesBelow;
    uint64_t bytesLeft = kMaxBytesBelow;
    bool toldFull = false;
    bool toldValues = false;
    bool toldBytes = false;
};

bool Node::LoadFromRegistry(HKEY root, const std::string& name)
{
    LoadBudget budget;
    budget.root = name;
    return LoadKey(root, name, name, 0, budget);
}

bool Node::LoadKey(HKEY root, const std::string& name, const std::string& path, int depth, LoadBudget& budget)
{
    HKEY key = nullptr;
    REGSAM access = KEY_READ | (m_b64BitView ? KEY_WOW64_64KEY : 0);
    if (::RegOpenKeyExA(root, name.c_str(), 0, access, &key) != ERROR_SUCCESS)
        return false;
    DWORD valueCount = 0, longestName = 0, longestData = 0;
    if (::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, &longestName,
            &longestData, nullptr, nullptr)
        != ERROR_SUCCESS) {
        ::RegCloseKey(key);
        return false;
    }
    if (depth > 0) {
        const uint64_t weight = uint64_t(valueCount) * (uint64_t(longestName) + longestData);
        budget.bytesLeft -= std::min(weight, budget.bytesLeft);
    }
    std::vector<char> subName(2049);
    if (depth == kMaxLoadedDepth && ::RegEnumKeyA(key, 0, subName.data(), 2048) == ERROR_SUCCESS)
        LogMessage(&g_Log, "Settings: the registry key %s lies %d keys deep; its sub-keys are not read\n", path.c_str(),
            kMaxLoadedDepth);
    const auto tellValuesSpent = [&](const std::string& where) {
        if (!budget.toldValues)
            LogMessage(&g_Log,
                "Settings: the registry keys below %s hold more than %zu values; %s and what follows it are not "
                "read\n",
                budget.root.c_str(), kMaxValuesBelow, where.c_str());
        budget.toldValues = true;
    };
    for (DWORD index = 0; depth < kMaxLoadedDepth; ++index) {
        if (::RegEnumKeyA(key, index, subName.data(), 2048) != ERROR_SUCCESS)
            break;
        std::string childName(subName.data());
        const std::string childPath = path + "\\" + childName;
        // Once the values below are spent, a further key would bring none.
        if (budget.valuesLeft == 0) {
            tellValuesSpent("the key " + childPath);
            break;
        }
        if (budget.bytesLeft == 0) {
            if (!budget.toldBytes)
                LogMessage(&g_Log,
                    "Settings: the registry keys below %s hold more than %llu MB; the key %s and those after it "
                    "are not read\n",
                    budget.root.c_str(), static_cast<unsigned long long>(kMaxBytesBelow >> 20), childPath.c_str());
            budget.toldBytes = true;
            break;
        }
        if (budget.keysLeft == 0) {
            if (!budget.toldFull)
                LogMessage(&g_Log,
                    "Settings: the registry key %s holds more than %zu keys; %s and those after it are not read\n",
                    budget.root.c_str(), kMaxLoadedKeys, childPath.c_str());
            budget.toldFull = true;
            break;
        }
        --budget.keysLeft;
        Value& slot = m_Values[childName];
        Value previous;
        const bool made = !slot.GetNode();
        if (made) {
            // A value of that name gives way to the sub-key.
            previous = slot;
            Value child(new Node());
            slot = child;
        }
        // A key that cannot be read loses only itself.
        if (!slot.GetNode()->LoadKey(key, childName, childPath, depth + 1, budget)) {
            LogMessage(&g_Log, "Settings: the registry key %s cannot be read; it is left out\n", childPath.c_str());
            budget.bytesLeft -= std::min(kUnreadableKeyWeight, budget.bytesLeft);
            if (made) {
                delete slot.GetNode();
                slot = previous;
            }
        }
    }
    std::vector<char> valueName(2048), data(2049);
    for (DWORD index = 0; index < valueCount; ++index) {
        if (depth > 0) {
            if (budget.valuesLeft == 0) {
                tellValuesSpent("value number " + std::to_string(index + 1) + " of " + path);
                break;
            }
            --budget.valuesLeft;
        }
        DWORD nameLength = 2048, dataLength = 2048, type = 0;
        if (::RegEnumValueA(key, index, valueName.data(), &nameLength, nullptr, &type,
                reinterpret_cast<BYTE*>(data.data()), &dataLength)
            != ERROR_SUCCESS)
            continue;
        // The text ends at the data size it was given, terminated or not.
        Value parsed;
        if (!ReadStoredText(std::string(data.data(), std::min<size_t>(dataLength, 2048)), parsed))
            continue;
        std::string entry(valueName.data(), std::min<size_t>(nameLength, 2048));
        Value& slot = m_Values[entry];
        delete slot.GetNode();
        slot = parsed;
    }
    ::RegCloseKey(key);
    return true;
}
