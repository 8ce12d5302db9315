// The settings store: paths, kinds, and the registry text form both programs
// share.
#include <gtest/gtest.h>

#include "../support/HeapInUse.h"
#include "../support/LogCapture.h"
#include "Engine/Node.h"
#include "Engine/WinHelpers.h"

#include <windows.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

TEST(NodeValues, KindsAndNeutralReaders)
{
    Node::Value empty, i(42), f(0.5f), s("text");
    EXPECT_EQ(empty.GetKind(), Node::KindEmpty);
    EXPECT_EQ(i.GetKind(), Node::KindInt);
    EXPECT_EQ(i.GetFloat(), 0.0f) << "no conversion between kinds";
    EXPECT_EQ(f.GetInt(), 0);
    EXPECT_TRUE(i.GetBool());
    EXPECT_FALSE(Node::Value(0).GetBool());
    EXPECT_EQ(s.GetString(), "text");
    EXPECT_EQ(i.GetString(), "");
    EXPECT_EQ(s.GetNode(), nullptr);
    EXPECT_EQ(Node::Value(-1).GetUInt(), 0xFFFFFFFFu);
}

TEST(NodeValues, AssignmentMovesTheString)
{
    Node::Value source("moved"), target(3);
    target = source;
    EXPECT_EQ(target.GetString(), "moved");
    EXPECT_EQ(source.GetString(), "");
    EXPECT_EQ(source.GetKind(), Node::KindString);
}

TEST(NodePaths, CreateOnTheWayAndThrowThroughValues)
{
    Node node;
    node.GetValue("Video/Mode/Width") = Node::Value(1024);
    EXPECT_TRUE(node.HasValue("Video/Mode/Width", Node::KindInt));
    EXPECT_TRUE(node.HasValue("Video/Mode", Node::KindNode));
    EXPECT_FALSE(node.HasValue("Video/Mode/Width", Node::KindFloat));
    EXPECT_EQ(node.GetValue("Video/Mode/Width").GetInt(), 1024);

    node.GetValue("Count") = Node::Value(3);
    EXPECT_THROW(node.GetValue("Count/Inner"), Node::KeyNotFound);
    EXPECT_FALSE(node.HasValue("Count/Inner", Node::KindInt));
    EXPECT_FALSE(node.HasValue("Missing/Inner", Node::KindEmpty)) << "HasValue creates nothing";
    EXPECT_EQ(node.GetValues().count("Missing"), 0u);
}

TEST(NodePaths, FallbackOnlyForEmptyValues)
{
    Node node;
    node.GetValue("UseDesktopRes") = Node::Value(1);
    EXPECT_EQ(node.GetValueOr("UseDesktopRes0", "UseDesktopRes").GetInt(), 1);
    EXPECT_EQ(node.GetValues().count("UseDesktopRes0"), 1u) << "the first lookup created an empty value";
    node.GetValue("UseDesktopRes0") = Node::Value(0);
    EXPECT_EQ(node.GetValueOr("UseDesktopRes0", "UseDesktopRes").GetInt(), 0);
}

const char* const TestKey = "Software\\AerolumeTests\\Node";

std::string RawText(const char* subKey, const char* name)
{
    std::string text;
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, subKey, name, text, true), S_OK) << name;
    return text;
}

TEST(NodeRegistry, SavesTheTextForm)
{
    Node node;
    node.GetValue("Half") = Node::Value(0.5f);
    node.GetValue("Answer") = Node::Value(42);
    node.GetValue("Name") = Node::Value("de");
    node.GetValue("Nothing") = Node::Value("");
    node.GetValue("Child/Deep") = Node::Value(7);
    ASSERT_TRUE(node.SaveToRegistry(HKEY_CURRENT_USER, TestKey));
    EXPECT_EQ(RawText(TestKey, "Half"), "1: 0.500000");
    EXPECT_EQ(RawText(TestKey, "Answer"), "2: 42");
    EXPECT_EQ(RawText(TestKey, "Name"), "3: de");
    std::string untouched = "unchanged";
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, TestKey, "Nothing", untouched, true), E_FAIL);
    EXPECT_EQ(RawText("Software\\AerolumeTests\\Node\\Child", "Deep"), "2: 7");
}

TEST(NodeRegistry, LoadsKindsAndSkipsForeignValues)
{
    const char* key = "Software\\AerolumeTests\\NodeLoad";
    struct Raw {
        const char* name;
        const char* text;
    };
    const Raw raws[] = { { "Octal", "2: 010" }, { "Hex", "2: 0x1F" }, { "Float", "1: 2.250000" },
        { "Tabbed", "3: before\tafter" }, { "Foreign", "hello" }, { "NoBlank", "2:5" }, { "BadKind", "4: 1" } };
    for (const Raw& raw : raws)
        ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, key, raw.name, raw.text, true), S_OK);
    ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, std::string(key) + "\\Sub", "Inner", "2: 5", true), S_OK);
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, key));
    EXPECT_EQ(node.GetValue("Octal").GetInt(), 8);
    EXPECT_EQ(node.GetValue("Hex").GetInt(), 31);
    EXPECT_EQ(node.GetValue("Float").GetFloat(), 2.25f);
    EXPECT_EQ(node.GetValue("Tabbed").GetString(), "before");
    for (const char* ignored : { "Foreign", "NoBlank", "BadKind" })
        EXPECT_EQ(node.GetValues().count(ignored), 0u) << ignored;
    EXPECT_EQ(node.GetValue("Sub/Inner").GetInt(), 5);
    Node missing;
    EXPECT_FALSE(missing.LoadFromRegistry(HKEY_CURRENT_USER, "Software\\AerolumeTests\\Absent"));
}

// Floats as "%f" reads them in the C locale; a decimal comma after whole
// digits, as builds that wrote numbers in the user's locale stored them, is
// the point it stands for.
TEST(NodeRegistry, FloatTexts)
{
    const char* key = "Software\\AerolumeTests\\NodeFloats";
    const struct {
        const char* name;
        const char* text;
        float expected;
    } rows[] = {
        { "Point", "1: 0.500000", 0.5f },
        { "Comma", "1: 0,500000", 0.5f },
        { "NegativeComma", "1: -2,25", -2.25f },
        { "CommaThenJunk", "1: 3,5x", 3.5f },
        { "CommaAfterPoint", "1: 1.5,25", 1.5f },
        { "CommaWithoutDigits", "1: 4,", 4.0f },
        { "Exponent", "1: 1e3", 1000.0f },
        { "Blanks", "1:    7.25", 7.25f },
        { "TrailingText", "1: 6.5 units", 6.5f },
    };
    for (const auto& row : rows)
        ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, key, row.name, row.text, true), S_OK);
    ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, key, "NoNumber", "1: half", true), S_OK);
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, key));
    for (const auto& row : rows)
        EXPECT_EQ(node.GetValue(row.name).GetFloat(), row.expected) << row.text;
    EXPECT_EQ(node.GetValues().count("NoNumber"), 0u);
}

// Whole numbers as "%i" reads them; beyond the range of an int, its ends.
TEST(NodeRegistry, IntTexts)
{
    const char* key = "Software\\AerolumeTests\\NodeInts";
    const struct {
        const char* name;
        const char* text;
        int expected;
    } rows[] = {
        { "Plain", "2: 42", 42 },
        { "Negative", "2: -7", -7 },
        { "Hex", "2: 0x7fffffff", INT_MAX },
        { "Octal", "2: 017", 15 },
        { "Largest", "2: 2147483647", INT_MAX },
        { "Huge", "2: 99999999999", INT_MAX },
        { "HugeNegative", "2: -99999999999", INT_MIN },
        { "BeyondLongLong", "2: 99999999999999999999999", INT_MAX },
        { "TrailingText", "2: 5 percent", 5 },
        { "AFloatText", "2: 2.75", 2 },
    };
    for (const auto& row : rows)
        ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, key, row.name, row.text, true), S_OK);
    ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, key, "NoNumber", "2: many", true), S_OK);
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, key));
    for (const auto& row : rows)
        EXPECT_EQ(node.GetValue(row.name).GetInt(), row.expected) << row.text;
    EXPECT_EQ(node.GetValues().count("NoNumber"), 0u);
}

TEST(NodeRegistry, TextsStoredWithoutTheirNulReadToTheirSize)
{
    const char* subKey = "Software\\AerolumeTests\\Bare";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                  &key, nullptr),
        ERROR_SUCCESS);
    // Another writer's value: the text without its terminating NUL.
    ASSERT_EQ(::RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 5"), 4), ERROR_SUCCESS);
    ::RegCloseKey(key);
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, subKey));
    EXPECT_EQ(node.GetValue("Bare").GetInt(), 5);
    std::string text;
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, subKey, "Bare", text, true), S_OK);
    EXPECT_EQ(text, "2: 5");
}

FILETIME KeyLastWritten(const char* subKey)
{
    HKEY key = nullptr;
    FILETIME time {};
    EXPECT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key), ERROR_SUCCESS) << subKey;
    EXPECT_EQ(::RegQueryInfoKeyA(
                  key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &time),
        ERROR_SUCCESS);
    ::RegCloseKey(key);
    return time;
}

// A save sets only the values whose stored text differs. The shell saves every
// value it read, and each set writes the whole key again: a settings key given
// 2,000 values by hand took 31 s a save, 65,536 hours.
TEST(NodeRegistry, SavingSetsOnlyTheValuesWhoseStoredTextDiffers)
{
    const char* subKey = "Software\\AerolumeTests\\Resave";
    const char* inner = "Software\\AerolumeTests\\Resave\\Sub";
    Node node;
    for (int i = 0; i < 8; ++i)
        node.GetValue("V" + std::to_string(i)) = Node::Value(i);
    node.GetValue("Sub/Inner") = Node::Value(0.5f);
    ASSERT_TRUE(node.SaveToRegistry(HKEY_CURRENT_USER, subKey));
    const FILETIME saved = KeyLastWritten(subKey), savedInner = KeyLastWritten(inner);
    ::Sleep(30); // past the file system's clock step
    ASSERT_TRUE(node.SaveToRegistry(HKEY_CURRENT_USER, subKey));
    const FILETIME now = KeyLastWritten(subKey), nowInner = KeyLastWritten(inner);
    EXPECT_TRUE(now.dwLowDateTime == saved.dwLowDateTime && now.dwHighDateTime == saved.dwHighDateTime)
        << "nothing changed, nothing written";
    EXPECT_TRUE(
        nowInner.dwLowDateTime == savedInner.dwLowDateTime && nowInner.dwHighDateTime == savedInner.dwHighDateTime);

    // Other writers' values under the same names are set to the node's, but
    // for V3 and V4, whose texts (without its NUL, of another type) read as
    // the node's values.
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const DWORD two = 2;
    ASSERT_EQ(::RegSetValueExA(key, "V1", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 7"), 5), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExA(key, "V2", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExA(key, "V3", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 3"), 4), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExA(key, "V4", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("2: 4"), 5), ERROR_SUCCESS);
    ASSERT_EQ(::RegDeleteValueA(key, "V5"), ERROR_SUCCESS);
    ::RegCloseKey(key);
    ASSERT_TRUE(node.SaveToRegistry(HKEY_CURRENT_USER, subKey));
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, subKey, 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "V" + std::to_string(i);
        char data[16] = {};
        DWORD type = 0, size = sizeof data;
        EXPECT_EQ(
            ::RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size), ERROR_SUCCESS)
            << name;
        EXPECT_EQ(type, DWORD(i == 4 ? REG_EXPAND_SZ : REG_SZ)) << name;
        EXPECT_EQ(std::string(data, size), "2: " + std::to_string(i) + std::string(i == 3 ? 0 : 1, '\0')) << name;
    }
    ::RegCloseKey(key);
}

void CreateKey(HKEY parent, const std::string& name, HKEY* made)
{
    ASSERT_EQ(::RegCreateKeyExA(
                  parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, made, nullptr),
        ERROR_SUCCESS)
        << name;
}

// The folder of the key Software\AerolumeTests\<leaf> of the current user,
// made first, in which a test makes keys by hand as an editor would.
std::string MadeTestKeyFolder(const std::string& leaf)
{
    HKEY key = nullptr;
    CreateKey(HKEY_CURRENT_USER, "Software\\AerolumeTests\\" + leaf, &key);
    ::RegCloseKey(key);
    std::string folder = leaf;
    for (char& c : folder)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return std::string(std::getenv("AEROLUME_REGISTRY")) + "/HKEY_CURRENT_USER/software/aerolumetests/" + folder;
}

// A key file written by hand into `keyFolder` (made if need be): the key's
// name, then `lines` (its values), then its end line unless it is cut short.
void WriteKeyFile(const std::string& keyFolder, const std::string& name, const std::string& lines, bool whole = true)
{
    std::error_code ec;
    std::filesystem::create_directory(keyFolder, ec);
    ASSERT_FALSE(ec) << keyFolder;
    std::ofstream(keyFolder + "/.key", std::ios::trunc) << "aerolume-registry-key 1\nname \"" << name << "\"\n"
                                                        << lines << (whole ? "end\n" : "");
}

// Bytes this process has written to files so far.
uint64_t BytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    uint64_t value = 0;
    while (io >> field >> value)
        if (field == "wchar:")
            return value;
    return 0;
}

// A value stored in another form than a save writes ("2: 01", "1: 0.5", a
// text with a tab after it, another type) reads as the same value, but its text differed
// from the one a save makes, so every such value was set again, and each set
// writes the whole key: 300 of them beside a megabyte of other data wrote
// 300 MB a save, and a key holds 65,536 values. A save sets only the values
// that read otherwise than the node holds them.
TEST(NodeRegistry, SavingLeavesValuesThatReadTheSameInAnotherForm)
{
    const char* subKey = "Software\\AerolumeTests\\OtherForms";
    HKEY key = nullptr;
    CreateKey(HKEY_CURRENT_USER, subKey, &key);
    const std::string padding(1 << 20, 'p');
    ASSERT_EQ(::RegSetValueExA(
                  key, "Padding", 0, REG_BINARY, reinterpret_cast<const BYTE*>(padding.data()), DWORD(padding.size())),
        ERROR_SUCCESS);
    const char* forms[]
        = { "2: 01", "2: 0x1", "2:  1", "2: 1 percent", "1: 0.5", "1: 0,5", "1: 5e-1", "1: nan", "3: a\tb", "2: 1" };
    constexpr int kValues = 300;
    for (int i = 0; i < kValues; ++i) {
        const std::string form = forms[i % std::size(forms)];
        // The last form without the NUL another writer may leave off.
        const DWORD size = DWORD(form.size()) + (i % std::size(forms) == std::size(forms) - 1 ? 0 : 1);
        // The settings are read as texts whatever type another writer gave them.
        const DWORD types[] = { REG_SZ, REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY };
        ASSERT_EQ(::RegSetValueExA(key, ("V" + std::to_string(i)).c_str(), 0, types[i % std::size(types)],
                      reinterpret_cast<const BYTE*>(form.c_str()), size),
            ERROR_SUCCESS);
    }
    ::RegCloseKey(key);

    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, subKey));
    EXPECT_EQ(node.GetValue("V0").GetInt(), 1);
    node.GetValue("V1") = Node::Value(5);
    node.GetValue("New") = Node::Value(0.25f);
    const uint64_t before = BytesWritten();
    ASSERT_TRUE(node.SaveToRegistry(HKEY_CURRENT_USER, subKey));
    EXPECT_LT(BytesWritten() - before, uint64_t(16) << 20) << "a save beside " << kValues << " values in other forms";
    EXPECT_EQ(RawText(subKey, "V1"), "2: 5");
    EXPECT_EQ(RawText(subKey, "New"), "1: 0.250000");
    EXPECT_EQ(RawText(subKey, "V0"), "2: 01") << "read the same, left as it was";
    EXPECT_EQ(RawText(subKey, "V5"), "1: 0,5");
    Node again;
    ASSERT_TRUE(again.LoadFromRegistry(HKEY_CURRENT_USER, subKey));
    for (const auto& [name, value] : node.GetValues()) {
        const Node::Value& read = again.GetValues().at(name);
        EXPECT_EQ(read.GetKind(), value.GetKind()) << name;
        EXPECT_EQ(read.GetInt(), value.GetInt()) << name;
        EXPECT_EQ(read.GetString(), value.GetString()) << name;
        if (!std::isnan(value.GetFloat())) {
            EXPECT_EQ(read.GetFloat(), value.GetFloat()) << name;
        }
    }
}

int LoadedDepth(const Node& node, const std::string& child)
{
    int depth = 0;
    for (const Node* at = &node; at->GetValues().count(child); at = at->GetValues().at(child).GetNode())
        ++depth;
    return depth;
}

// A tree of keys made by hand under the settings was read whole, one level a
// call: a chain of two thousand nested keys took 9 s and a megabyte of stack,
// and one the file system could not open past that dropped every setting.
// The settings are read so deep and so many keys wide, with a line saying so.
TEST(NodeRegistry, ATreeOfKeysIsReadSoDeepAndSoWide)
{
    const char* deepName = "Software\\AerolumeTests\\NodeDeep";
    HKEY deep = nullptr;
    CreateKey(HKEY_CURRENT_USER, deepName, &deep);
    ASSERT_EQ(::RegSetValueExA(deep, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 3"), 5), ERROR_SUCCESS);
    HKEY at = deep;
    for (int level = 0; level < 40; ++level) {
        HKEY next = nullptr;
        CreateKey(at, "d", &next);
        if (at != deep)
            ::RegCloseKey(at);
        at = next;
    }
    ::RegCloseKey(at);
    ::RegCloseKey(deep);
    {
        test_support::LogCapture log;
        Node node;
        ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, deepName));
        EXPECT_EQ(node.GetValue("Kept").GetInt(), 3);
        EXPECT_EQ(LoadedDepth(node, "d"), 16);
        EXPECT_EQ(log.Count("sub-keys are not read"), 1u) << log.Text();
        EXPECT_TRUE(log.Contains("NodeDeep\\d\\d")) << log.Text();
    }

    // Made as a hand edit would, each key a folder of its own.
    const char* wideName = "Software\\AerolumeTests\\NodeWide";
    const std::string folder = MadeTestKeyFolder("NodeWide");
    WriteKeyFile(folder, "NodeWide", "sz \"Kept\" \"2: 4\"\n");
    for (int i = 0; i < 1100; ++i) {
        const std::string name = "k" + std::to_string(i);
        WriteKeyFile(folder + "/" + name, name, "");
    }
    test_support::LogCapture log;
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, wideName));
    EXPECT_EQ(node.GetValue("Kept").GetInt(), 4);
    size_t keys = 0;
    for (const auto& [name, value] : node.GetValues())
        keys += value.GetNode() != nullptr;
    EXPECT_EQ(keys, 1024u);
    EXPECT_EQ(log.Count("holds more than 1024 keys"), 1u) << log.Text();
}

// Each key below the settings may hold 65,536 values: sixteen keys full of
// them took 6 s and 150 MB to read, and a thousand keys are read. The keys
// below hold so many values together, with a line saying so; the settings
// key's own values are all read.
TEST(NodeRegistry, TheKeysBelowHoldSoManyValues)
{
    const char* name = "Software\\AerolumeTests\\NodeManyValues";
    const std::string folder = MadeTestKeyFolder("NodeManyValues");
    const auto writeKey = [](const std::string& keyFolder, const std::string& keyName, int values) {
        std::string lines;
        for (int v = 0; v < values; ++v)
            lines += "sz \"v" + std::to_string(v) + "\" \"2: " + std::to_string(v) + "\"\n";
        WriteKeyFile(keyFolder, keyName, lines);
    };
    writeKey(folder, "NodeManyValues", 5000);
    for (const char* sub : { "a", "b" })
        writeKey(folder + "/" + sub, sub, 3000);

    test_support::LogCapture log;
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, name));
    const auto countValues = [](const Node& n) {
        size_t count = 0;
        for (const auto& [valueName, value] : n.GetValues())
            count += value.GetKind() == Node::KindInt;
        return count;
    };
    EXPECT_EQ(countValues(node), 5000u);
    EXPECT_EQ(node.GetValue("v4999").GetInt(), 4999);
    ASSERT_TRUE(node.HasValue("a", Node::KindNode));
    ASSERT_TRUE(node.HasValue("b", Node::KindNode));
    EXPECT_EQ(countValues(*node.GetValue("a").GetNode()) + countValues(*node.GetValue("b").GetNode()), 4096u);
    EXPECT_EQ(log.Count("hold more than 4096 values"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("value number 1097 of Software\\AerolumeTests\\NodeManyValues\\b and")) << log.Text();

    // Spent by the first key to the last value, the keys after it are told.
    writeKey(folder + "/a", "a", 4096);
    test_support::LogCapture exact;
    Node again;
    ASSERT_TRUE(again.LoadFromRegistry(HKEY_CURRENT_USER, name));
    EXPECT_EQ(countValues(*again.GetValue("a").GetNode()), 4096u);
    EXPECT_FALSE(again.HasValue("b", Node::KindNode));
    EXPECT_EQ(exact.Count("hold more than 4096 values"), 1u) << exact.Text();
    EXPECT_TRUE(exact.Contains("the key Software\\AerolumeTests\\NodeManyValues\\b and")) << exact.Text();
}

// Opening a key reads its whole file, however few of its values are taken:
// three 16 MB key files linked into a thousand keys took 40 s to walk. Once
// the keys below weigh 16 MB (their values' longest name and data), no
// further key is opened, with a line saying so.
TEST(NodeRegistry, TheKeysBelowWeighSoMuch)
{
    const char* name = "Software\\AerolumeTests\\NodeHeavyKeys";
    const std::string folder = MadeTestKeyFolder("NodeHeavyKeys");
    std::string lines = "sz \"Small\" \"2: 7\"\n";
    for (int v = 0; v < 4; ++v)
        lines += "sz \"big" + std::to_string(v) + "\" \"" + std::string(3 << 20, 'x') + "\"\n";
    for (const char* sub : { "a", "b", "c" })
        WriteKeyFile(folder + "/" + sub, sub, lines);

    test_support::LogCapture log;
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, name));
    for (const char* sub : { "a", "b" }) {
        ASSERT_TRUE(node.HasValue(sub, Node::KindNode)) << sub << log.Text();
        EXPECT_EQ(node.GetValue(sub).GetNode()->GetValue("Small").GetInt(), 7) << sub;
    }
    EXPECT_FALSE(node.HasValue("c", Node::KindNode));
    EXPECT_EQ(log.Count("hold more than 16 MB"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("the key Software\\AerolumeTests\\NodeHeavyKeys\\c and")) << log.Text();
}

// A sub-key that cannot be read (its file cut short by a run killed long ago)
// left the whole settings unread; it loses only itself now, and a value of its
// name keeps what it held.
TEST(NodeRegistry, ASubKeyThatCannotBeReadLosesOnlyItself)
{
    const char* name = "Software\\AerolumeTests\\NodeHalf";
    HKEY key = nullptr, half = nullptr, good = nullptr;
    CreateKey(HKEY_CURRENT_USER, name, &key);
    ASSERT_EQ(::RegSetValueExA(key, "Kept", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 5"), 5), ERROR_SUCCESS);
    CreateKey(key, "Half", &half);
    CreateKey(key, "Whole", &good);
    ASSERT_EQ(::RegSetValueExA(half, "Inner", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 6"), 5), ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExA(good, "Inner", 0, REG_SZ, reinterpret_cast<const BYTE*>("2: 7"), 5), ERROR_SUCCESS);
    for (HKEY k : { key, half, good })
        ::RegCloseKey(k);
    WriteKeyFile(MadeTestKeyFolder("NodeHalf") + "/half", "Half", "sz \"Inner\" \"2: ", false);

    test_support::LogCapture log;
    Node node;
    node.GetValue("Half") = Node::Value(9);
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, name));
    EXPECT_EQ(node.GetValue("Kept").GetInt(), 5);
    EXPECT_EQ(node.GetValue("Whole/Inner").GetInt(), 7);
    EXPECT_EQ(node.GetValue("Half").GetKind(), Node::KindInt);
    EXPECT_EQ(node.GetValue("Half").GetInt(), 9);
    EXPECT_TRUE(log.Contains("NodeHalf\\Half cannot be read")) << log.Text();
}

// A key that cannot be read is read up to where its file goes wrong, which
// may be its end, and a thousand of them went unweighed: 0.9 MB each took 3 s
// at every load. Each weighs a quarter of what the keys below may.
TEST(NodeRegistry, KeysThatCannotBeReadWeighOnTheKeysBelow)
{
    const char* name = "Software\\AerolumeTests\\NodeDamaged";
    const std::string folder = MadeTestKeyFolder("NodeDamaged");
    // Listed in name order: five damaged keys, then a whole one.
    for (const char* sub : { "a1", "a2", "a3", "a4", "a5" })
        WriteKeyFile(folder + "/" + sub, sub, "sz \"Inner\" \"2: 8", false);
    WriteKeyFile(folder + "/b", "b", "sz \"Inner\" \"2: 8\"\n");

    test_support::LogCapture log;
    Node node;
    ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, name));
    EXPECT_EQ(log.Count("cannot be read"), 4u) << log.Text();
    EXPECT_FALSE(node.HasValue("b", Node::KindNode));
    EXPECT_EQ(log.Count("hold more than 16 MB"), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("the key Software\\AerolumeTests\\NodeDamaged\\a5 and")) << log.Text();
}

// A save compares each key's values with the texts it holds, read whole. A
// tree of keys as deep as is read, each holding many values (one key file,
// linked into every folder of the chain), held the texts of every key on the
// way down at once: sixteen times what one key holds.
TEST(NodeRegistry, SavingATreeHoldsTheStoredTextsOfOneKeyAtATime)
{
    const char* name = "Software\\AerolumeTests\\NodeSaveDeep";
    HKEY at = nullptr;
    CreateKey(HKEY_CURRENT_USER, name, &at);
    for (int level = 0; level < 16; ++level) {
        HKEY next = nullptr;
        CreateKey(at, "d", &next);
        ::RegCloseKey(at);
        at = next;
    }
    ::RegCloseKey(at);
    std::string lines;
    for (int v = 0; v < 4000; ++v)
        lines += "sz \"v" + std::to_string(v) + "\" \"3: " + std::string(200, char('a' + v % 26)) + "\"\n";
    std::string folder = MadeTestKeyFolder("NodeSaveDeep") + "/d";
    const std::string first = folder + "/.key";
    WriteKeyFile(folder, "d", lines);
    const size_t keyFileSize = std::filesystem::file_size(first);
    for (int level = 1; level < 16; ++level) {
        folder += "/d";
        std::error_code ec;
        std::filesystem::remove(folder + "/.key", ec);
        std::filesystem::create_hard_link(first, folder + "/.key", ec);
        if (ec)
            WriteKeyFile(folder, "d", lines);
    }

    // The registry keeps the last key files it read once they have stood
    // unchanged for a while; a first save fills what it keeps, which the
    // second save's heap is weighed beside.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    Node node;
    {
        test_support::LogCapture log;
        ASSERT_TRUE(node.LoadFromRegistry(HKEY_CURRENT_USER, name));
    }
    ASSERT_EQ(LoadedDepth(node, "d"), 16);
    ASSERT_TRUE(node.SaveToRegistry(HKEY_CURRENT_USER, name));
    // The heap's highest point while the tree is saved again.
    const size_t before = HeapInUse();
    std::atomic<bool> saving { true };
    std::atomic<size_t> highest { before };
    std::thread watch([&] {
        while (saving.load()) {
            highest.store(std::max(highest.load(), HeapInUse()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const bool saved = node.SaveToRegistry(HKEY_CURRENT_USER, name);
    saving.store(false);
    watch.join();
    EXPECT_TRUE(saved);
    const size_t held = highest.load() - before;
    EXPECT_LT(held, 6 * keyFileSize) << "a key file of " << keyFileSize << " bytes in each of 16 keys";
}

TEST(RegistryHelpers, WrongKindsAndEmptyValues)
{
    const char* key = "Software\\AerolumeTests\\Helpers";
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "Text", "12", true), S_OK);
    DWORD value = 77;
    EXPECT_EQ(ReadRegistryDword(key, "Text", &value), E_FAIL);
    EXPECT_EQ(value, 77u);
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "Empty", "", true), S_OK);
    std::string out = "kept";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "Missing", out, true), E_FAIL);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "Text", out, true), S_OK);
    EXPECT_EQ(out, "12");
}

TEST(WindowsHelpers, SixtyFourBitProcessIsNoWow64)
{
    EXPECT_FALSE(IsWow64());
}

} // namespace
