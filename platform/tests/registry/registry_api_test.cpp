// The Reg* calls: values, keys, views, enumeration, deletion and their errors.
#include "registry_test_util.h"

#include "kernel/handles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <peak_memory.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace regtest;

namespace {

// Taking a view lets a caller pass a length and keep NUL bytes. A bare literal ends at its first
// NUL, so it gives data without a terminator.
std::vector<BYTE> Bytes(std::string_view s)
{
    return std::vector<BYTE>(s.begin(), s.end());
}

// ---------------------------------------------------------------- values

struct ValueCase {
    const char* label;
    std::string name;
    DWORD type;
    // Stored as it stands: a string has a terminator only where the row spells one out, and the
    // size need not suit the type.
    std::vector<BYTE> data;
};

std::vector<BYTE> AllBytes()
{
    std::vector<BYTE> v;
    // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would never end.
    for (int i = 0; i < 256; ++i)
        v.push_back(static_cast<BYTE>(i));
    return v;
}

// The lengths given to string_view count the NULs. "C:\Logs" has seven characters and is stored as
// 8 bytes, and the two list items take 5 + 1 + 5 + 1 bytes plus the final NUL, 13 in all. Rows
// with an odd size or an unknown type show that the store does not judge the data.
const ValueCase kValueCases[] = {
    { "SzWithTerminator", "LogsRootDir", REG_SZ, Bytes(std::string_view("C:\\Logs\0", 8)) },
    { "SzWithoutTerminator", "ClientGuid", REG_SZ, Bytes("0A1B2C3D-0000-1111-2222-333344445555") },
    { "EmptySz", "Empty", REG_SZ, {} },
    { "SzWithQuotesNewlinesAndHighBytes", "Text", REG_SZ, Bytes(std::string_view("a\"b\\c\nd\t\xE9\xFF\0", 11)) },
    { "ExpandSz", "Path", REG_EXPAND_SZ, Bytes(std::string_view("%HOME%\\x\0", 10)) },
    { "MultiSz", "PlayList", REG_MULTI_SZ, Bytes(std::string_view("a.mp3\0b.ogg\0\0", 13)) },
    { "Dword", "SessionCount", REG_DWORD, { 0x78, 0x56, 0x34, 0x12 } },
    { "DwordMax", "Max", REG_DWORD, { 0xFF, 0xFF, 0xFF, 0xFF } },
    { "DwordOfTwoBytes", "Short", REG_DWORD, { 1, 2 } },
    { "Qword", "Big", REG_QWORD, { 1, 2, 3, 4, 5, 6, 7, 0x80 } },
    { "Binary", "Blob", REG_BINARY, AllBytes() },
    { "EmptyBinary", "Nothing", REG_BINARY, {} },
    { "NoneType", "Marker", REG_NONE, { 9 } },
    { "UnknownType", "Odd", 0x12345, { 1, 2, 3 } },
    { "DefaultValue", "", REG_SZ, Bytes(std::string_view("default\0", 8)) },
    { "NameWithEveryKindOfByte", std::string("a\\b/c\"d\n\x01\x80\xE9.."), REG_DWORD, { 1, 0, 0, 0 } },
};

// Joins the registry fixture with a parameter, so each row of kValueCases runs as a test of its
// own.
class ValueRoundTrip : public RegistryTest, public ::testing::WithParamInterface<ValueCase> { };

TEST_P(ValueRoundTrip, ReadsBackExactlyThroughQueryEnumerationAndANewHandle)
{
    const ValueCase& c = GetParam();
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\RoundTrip");
    // Takes index 0 in the enumeration, which puts the value under test at index 1.
    ASSERT_EQ(SetDword(key, "Before", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, c.name.c_str(), 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
        ERROR_SUCCESS);
    // Closing before reading back makes the check depend on what was stored, not on anything held
    // by the first handle.
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY again = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\RoundTrip", KEY_READ, &again), ERROR_SUCCESS);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Get(again, c.name.c_str(), type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);

    // Enumeration gives the same name, type and data, after the earlier value.
    char name[256];
    // On input nameLen is the room in the buffer, and on output the length of the name without its
    // terminator.
    DWORD nameLen = sizeof name, enumType = 0, size = 0;
    // With no data buffer the call still reports the size, so the bytes themselves are compared
    // through Get alone.
    ASSERT_EQ(RegEnumValueA(again, 1, name, &nameLen, nullptr, &enumType, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, nameLen), c.name);
    EXPECT_EQ(enumType, c.type);
    EXPECT_EQ(size, c.data.size());
    RegCloseKey(again);
}

// The label becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Registry, ValueRoundTrip, ::testing::ValuesIn(kValueCases),
    [](const auto& info) { return std::string(info.param.label); });

using RegistryValues = RegistryTest;

// The size argument goes in as the room available and comes out as the size of the data, so it is
// set again before each call that passes a buffer.
TEST_F(RegistryValues, QuerySizesFollowTheBufferRules)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    ASSERT_EQ(SetSz(key, "WallPaper", "/pics/a.jpg"), ERROR_SUCCESS); // 11 characters + terminator
    DWORD type = 0, size = 0;

    // Size query: the terminator counts.
    EXPECT_EQ(RegQueryValueExA(key, "WallPaper", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // Too small: ERROR_MORE_DATA with the size needed and the type.
    char small[4];
    size = sizeof small;
    type = 0;
    EXPECT_EQ(
        RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // Exactly enough.
    char exact[12];
    // Twelve bytes hold the 11 characters and the terminator with nothing to spare.
    size = sizeof exact;
    EXPECT_EQ(
        RegQueryValueExA(key, "WallPaper", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
    EXPECT_STREQ(exact, "/pics/a.jpg");

    // Existence check without any buffer.
    EXPECT_EQ(RegQueryValueExA(key, "WallPaper", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Data without a size, or a reserved pointer: refused.
    EXPECT_EQ(RegQueryValueExA(key, "WallPaper", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr),
        ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    // The reserved argument must be null. The pointer itself is refused, although the number
    // behind it is 0.
    EXPECT_EQ(RegQueryValueExA(key, "WallPaper", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryValues, StringStoredWithoutTerminatorComesBackTerminatedWhenThereIsRoom)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Control Panel\\Desktop");
    // As the wallpaper code writes it: byte count 1, no terminator.
    ASSERT_EQ(RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 1), ERROR_SUCCESS);

    char roomy[8];
    // The filler makes an added terminator visible: without one the text would read on into the
    // x's and the string comparison would fail.
    std::memset(roomy, 'x', sizeof roomy);
    DWORD size = sizeof roomy;
    ASSERT_EQ(RegQueryValueExA(key, "WallpaperStyle", nullptr, nullptr, reinterpret_cast<BYTE*>(roomy), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(size, 1u); // the stored size, as Windows reports it
    EXPECT_STREQ(roomy, "2");

    // No room for a terminator: the one byte, and nothing written past the buffer.
    char tight[2] = { 'x', 'y' };
    // The call is told of one byte although the array has two, so the second byte acts as a guard.
    size = 1;
    ASSERT_EQ(RegQueryValueExA(key, "WallpaperStyle", nullptr, nullptr, reinterpret_cast<BYTE*>(tight), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(tight[0], '2');
    EXPECT_EQ(tight[1], 'y');

    // Binary data is never given a terminator.
    ASSERT_EQ(RegSetValueExA(key, "Bin", 0, REG_BINARY, reinterpret_cast<const BYTE*>("ab"), 2), ERROR_SUCCESS);
    std::memset(roomy, 'x', sizeof roomy);
    size = sizeof roomy;
    ASSERT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, reinterpret_cast<BYTE*>(roomy), &size), ERROR_SUCCESS);
    // The third byte is where a terminator would have landed after "ab".
    EXPECT_EQ(roomy[2], 'x');
    RegCloseKey(key);
}

// A value is found by its name without regard to case. Setting it again may change type and data,
// but its place in the order and its first spelling stay.
TEST_F(RegistryValues, SettingAgainReplacesInPlaceAndDeleteRemoves)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex");
    ASSERT_EQ(SetSz(key, "A", "1"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key, "B", "2"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "a", 7), ERROR_SUCCESS); // same value, other case
    // Still two names, with "A" first and in capitals, although the last write used "a".
    EXPECT_EQ(ValueNames(key), (std::vector<std::string> { "A", "B" }));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(Get(key, "A", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

    EXPECT_EQ(RegDeleteValueA(key, "a"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "A"), ERROR_FILE_NOT_FOUND);
    // GetSz reports a failure as text, and 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetSz(key, "A"), "<error 2>");
    EXPECT_EQ(ValueNames(key), (std::vector<std::string> { "B" }));
    RegCloseKey(key);
}

// Each %NAME% of an expandable text is replaced by the environment's value:
// a stored text of 61 KB naming a 64 KB variable 4,100 times expanded to
// 268 MB, held twice over while it grew, and past 4 GB its size wrapped and a
// cut text without its end came back as a success. The expansion holds no
// more than the registry stores in a key; past it the value fails and the
// text stops growing there.
TEST_F(RegistryValues, AnExpansionHoldsNoMoreThanAKeyHolds)
{
    setenv("REGTEST_LONG", std::string(64 * 1024, 'x').c_str(), 1);
    // Sixteen references expand to 1 MB, which fits. 4,100 references would need about 268 MB, so
    // that row must fail.
    const struct {
        const char* label;
        int references;
        LONG expected;
    } rows[] = { { "a few", 16, ERROR_SUCCESS }, { "more than a key holds", 4100, ERROR_NOT_ENOUGH_QUOTA } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The second row opens the key left by the first and replaces its value.
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Expand");
        std::string text;
        for (int i = 0; i < row.references; ++i)
            text += "%REGTEST_LONG%";
        // Storing the long text succeeds in both rows, because the stored text is short. The limit
        // applies when it is expanded.
        ASSERT_EQ(RegSetValueExA(key, "Many", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
        RegCloseKey(key);
        // The result is dropped on purpose: the call starts a new measurement, so building the
        // text above is not counted.
        testsupport::PeakMegabytesSinceLastCall();
        DWORD size = 0, type = 0;
        // Even with no buffer the call has to expand the text to learn its size, so the limit
        // shows here already.
        EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\Expand", "Many", RRF_RT_ANY, &type, nullptr, &size),
            row.expected);
        if (row.expected == ERROR_SUCCESS) {
            // 16 times 65,536 characters and one terminator make 1,048,577 bytes.
            EXPECT_EQ(size, DWORD(row.references) * 64 * 1024 + 1);
            std::string out(size, '?');
            EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\Expand", "Many", RRF_RT_ANY, &type, out.data(), &size),
                ERROR_SUCCESS);
            EXPECT_EQ(type, DWORD(REG_SZ));
            // The terminator is part of the comparison, since the size returned counts it.
            EXPECT_EQ(out, std::string(size_t(row.references) * 64 * 1024, 'x') + '\0');
        }
        // Checked for the refused row too: giving up only after building the whole text would
        // exceed this bound.
        EXPECT_LT(testsupport::PeakMegabytesSinceLastCall(), 200) << "megabytes held by one expansion";
    }
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests.
    unsetenv("REGTEST_LONG");
}

TEST_F(RegistryValues, GetValueTerminatesStringsChecksTypesAndExpands)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\G");
    // Three bytes with no terminator, so the size of 4 expected below proves that RegGetValueA
    // added one.
    ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "Num", 5), ERROR_SUCCESS);
    setenv("REGTEST_HOME", "/home/u", 1);
    const char expand[] = "%REGTEST_HOME%\\x";
    // sizeof counts the terminator of the array, so this value is stored with one.
    ASSERT_EQ(RegSetValueExA(key, "Exp", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof expand),
        ERROR_SUCCESS);
    RegCloseKey(key);

    char text[32];
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\G", "Bare", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(text, "abc");

    DWORD num = 0;
    size = sizeof num;
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\G", "Num", RRF_RT_DWORD, nullptr, &num, &size), ERROR_SUCCESS);
    EXPECT_EQ(num, 5u);
    size = sizeof text;
    // The type filter decides: a number is not turned into text.
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\G", "Num", RRF_RT_REG_SZ, nullptr, text, &size),
        ERROR_UNSUPPORTED_TYPE);

    // Binary data: RRF_RT_DWORD takes four bytes of it, RRF_RT_REG_BINARY any.
    key = Create(HKEY_CURRENT_USER, "Software\\G");
    ASSERT_EQ(
        RegSetValueExA(key, "Four", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\x01\0\0\0"), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Three", 0, REG_BINARY, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
    RegCloseKey(key);
    // RRF_RT_DWORD admits REG_DWORD and also REG_BINARY, the latter with a size of exactly 4.
    // RRF_RT_QWORD does the same with 8 bytes. RRF_RT_REG_DWORD names the type alone, so it
    // refuses "Four" although the size would fit.
    struct BinaryCase {
        const char* value;
        DWORD flags;
        LONG expected;
    } binaryCases[] = {
        { "Four", RRF_RT_DWORD, ERROR_SUCCESS },
        { "Three", RRF_RT_DWORD, ERROR_UNSUPPORTED_TYPE },
        { "Three", RRF_RT_QWORD, ERROR_UNSUPPORTED_TYPE },
        { "Three", RRF_RT_REG_BINARY, ERROR_SUCCESS },
        { "Four", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE },
    };
    for (const auto& b : binaryCases) {
        size = sizeof text;
        EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\G", b.value, b.flags, nullptr, text, &size), b.expected)
            << b.value << " " << b.flags;
    }

    size = sizeof text;
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, "Software\\G", "Exp", RRF_RT_ANY, &type, text, &size), ERROR_SUCCESS);
    // An expanded text is reported as REG_SZ, because there is nothing left in it to expand.
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "/home/u\\x");
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing; whatever handles
    // they need come in as arguments.
    LONG (*call)(HKEY readOnly, HKEY writeOnly, HKEY closed);
    LONG expected;
};

// Returns just the status and drops the number. The buffer has four bytes, so a longer value would
// give ERROR_MORE_DATA.
LONG QueryDword(HKEY key, const char* name)
{
    DWORD v = 0, size = sizeof v;
    return RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
}

// Each row makes one call that must fail with the code given. The handles differ in their rights:
// readOnly was opened with KEY_READ, writeOnly with KEY_SET_VALUE alone, and closed is no longer
// valid. A row ignores the ones it does not need.
const ErrorCase kErrorCases[] = {
    { "OpenMissingKey",
        [](HKEY, HKEY, HKEY) {
            HKEY k;
            return Open(HKEY_LOCAL_MACHINE, "Software\\Nobody", KEY_READ, &k);
        },
        ERROR_FILE_NOT_FOUND },
    { "OpenMissingKeyBelowAnOpenKey",
        [](HKEY ro, HKEY, HKEY) {
            HKEY k;
            // The path is relative to the open key, so this looks for
            // Software\Quorvex\Errors\Missing.
            return Open(ro, "Missing", KEY_READ, &k);
        },
        ERROR_FILE_NOT_FOUND },
    { "QueryMissingValue", [](HKEY ro, HKEY, HKEY) { return QueryDword(ro, "Missing"); }, ERROR_FILE_NOT_FOUND },
    { "QueryMissingDefaultValue", [](HKEY ro, HKEY, HKEY) { return QueryDword(ro, nullptr); }, ERROR_FILE_NOT_FOUND },
    { "WriteThroughReadOnlyKey", [](HKEY ro, HKEY, HKEY) { return SetDword(ro, "Value", 9); }, ERROR_ACCESS_DENIED },
    { "DeleteValueThroughReadOnlyKey", [](HKEY ro, HKEY, HKEY) { return RegDeleteValueA(ro, "Value"); },
        ERROR_ACCESS_DENIED },
    { "CreateSubKeyBelowReadOnlyKey",
        [](HKEY ro, HKEY, HKEY) {
            HKEY k;
            // Asking for KEY_ALL_ACCESS on the new key does not help: the right to create comes
            // from the parent handle.
            return RegCreateKeyExA(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        },
        ERROR_ACCESS_DENIED },
    { "ReadThroughWriteOnlyKey", [](HKEY, HKEY wo, HKEY) { return QueryDword(wo, "Value"); }, ERROR_ACCESS_DENIED },
    { "EnumerateKeysWithoutTheRight",
        [](HKEY, HKEY wo, HKEY) {
            char n[64];
            // KEY_SET_VALUE does not include the right to enumerate subkeys.
            return RegEnumKeyA(wo, 0, n, sizeof n);
        },
        ERROR_ACCESS_DENIED },
    { "NotifyWithoutTheRight",
        [](HKEY, HKEY wo, HKEY) {
            // The last argument asks for a synchronous wait, so the missing right has to be
            // noticed before waiting, or the test would hang.
            return RegNotifyChangeKeyValue(wo, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE);
        },
        ERROR_ACCESS_DENIED },
    { "QueryNullHandle", [](HKEY, HKEY, HKEY) { return QueryDword(nullptr, "Value"); }, ERROR_INVALID_HANDLE },
    { "QueryMadeUpHandle", [](HKEY, HKEY, HKEY) { return QueryDword(reinterpret_cast<HKEY>(0x7777), "Value"); },
        ERROR_INVALID_HANDLE },
    { "QueryClosedHandle", [](HKEY, HKEY, HKEY closed) { return QueryDword(closed, "Value"); }, ERROR_INVALID_HANDLE },
    { "SetClosedHandle", [](HKEY, HKEY, HKEY closed) { return SetDword(closed, "Value", 1); }, ERROR_INVALID_HANDLE },
    { "CloseClosedHandle", [](HKEY, HKEY, HKEY closed) { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE },
    { "UnsupportedPredefinedKey",
        [](HKEY, HKEY, HKEY) {
            HKEY k;
            // A predefined handle that this registry does not serve counts as an invalid handle,
            // not as a missing key.
            return Open(HKEY_PERFORMANCE_DATA, "", KEY_READ, &k);
        },
        ERROR_INVALID_HANDLE },
    { "BothViewsAtOnce",
        [](HKEY, HKEY, HKEY) {
            HKEY k;
            // The two view flags exclude each other, so the combination is refused although the
            // key name is ordinary.
            return Open(HKEY_LOCAL_MACHINE, "Software", KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &k);
        },
        ERROR_INVALID_PARAMETER },
    { "LeadingBackslash",
        [](HKEY, HKEY, HKEY) {
            HKEY k;
            return Open(HKEY_LOCAL_MACHINE, "\\Software", KEY_READ, &k);
        },
        ERROR_BAD_PATHNAME },
    { "EmptyPathComponent",
        [](HKEY, HKEY, HKEY) {
            HKEY k;
            // The path is A, two backslashes, B, which leaves an empty name between them.
            return RegCreateKeyExA(HKEY_CURRENT_USER, "A\\\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        },
        ERROR_BAD_PATHNAME },
    { "KeyNameTooLong",
        [](HKEY, HKEY, HKEY) {
            HKEY k;
            // One character more than the 255 that a key name may have. Names of exactly 255 are
            // created in OddNamesStayInsideTheTreeAndNeverCollide.
            std::string name(256, 'k');
            return RegCreateKeyExA(
                HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        },
        ERROR_INVALID_PARAMETER },
    { "CreateWithoutResultPointer",
        [](HKEY, HKEY, HKEY) {
            return RegCreateKeyExA(HKEY_CURRENT_USER, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr);
        },
        ERROR_INVALID_PARAMETER },
    { "NotifyWithBadFilter",
        [](HKEY ro, HKEY, HKEY) { return RegNotifyChangeKeyValue(ro, FALSE, 0x100, nullptr, FALSE); },
        ERROR_INVALID_PARAMETER },
    { "AsyncNotifyWithoutEvent",
        [](HKEY ro, HKEY, HKEY) {
            // An asynchronous request reports through an event, so a null event leaves it no way
            // to answer.
            return RegNotifyChangeKeyValue(ro, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE);
        },
        ERROR_INVALID_PARAMETER },
};

// Runs each row of kErrorCases against a freshly prepared key.
class RegistryErrors : public RegistryTest, public ::testing::WithParamInterface<ErrorCase> { };

TEST_P(RegistryErrors, FailWithTheDocumentedCodeAndChangeNothing)
{
    // This handle stays open with full access, so the state can be checked afterwards without
    // relying on the handles under test.
    HKEY setup = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Errors");
    ASSERT_EQ(SetDword(setup, "Value", 42), ERROR_SUCCESS);
    HKEY readOnly = nullptr, writeOnly = nullptr, closed = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Errors", KEY_READ, &readOnly), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Errors", KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
    // Opened last and closed after the other two exist, so neither of them can have been given its
    // number again.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Errors", KEY_READ, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);

    EXPECT_EQ(GetParam().call(readOnly, writeOnly, closed), GetParam().expected);

    // A refused write, deletion or creation must leave one value, its number 42 and no subkeys.
    EXPECT_EQ(ValueNames(setup), (std::vector<std::string> { "Value" }));
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExA(setup, "Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(SubKeys(setup).size(), 0u);
    RegCloseKey(readOnly);
    RegCloseKey(writeOnly);
    RegCloseKey(setup);
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistryErrors, ::testing::ValuesIn(kErrorCases),
    [](const auto& info) { return std::string(info.param.label); });

using RegistryHandles = RegistryTest;

// Keys share one handle table with other kernel objects, so a handle can be valid and still not be
// a key. The Reg* calls have to check the type of the object as well.
TEST_F(RegistryHandles, OtherKernelObjectsAreNotKeys)
{
    // An object of a type local to this test, which no registry call can know.
    struct NotAKey : platform::kernel::KernelObject { };
    HANDLE other = platform::kernel::InsertHandle(std::make_shared<NotAKey>());
    EXPECT_EQ(QueryDword(reinterpret_cast<HKEY>(other), "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(other)), ERROR_INVALID_HANDLE);
    EXPECT_NE(platform::kernel::LookupHandle(other), nullptr); // not closed by the failed call
    // The refused RegCloseKey left the handle open, so it is released here through the general
    // call.
    CloseHandle(other);
}

TEST_F(RegistryHandles, PredefinedKeysNeedNoClosingAndCreateReportsDisposition)
{
    // Closing a predefined key reports success and changes nothing, as the use of the same root
    // further down shows.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "AtRoot", 3), ERROR_SUCCESS); // a root holds values too
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\New", 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_SET_VALUE, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\New", 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_SET_VALUE, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    // The second call finds the key, and the disposition tells the caller so. The return code is
    // the same in both cases.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);
    // A key opened to set values may make subkeys (the settings tree saves its children so).
    HKEY setOnly = nullptr, child = nullptr;
    // KEY_READ is refused for the same purpose in the CreateSubKeyBelowReadOnlyKey row.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\New", KEY_SET_VALUE, &setOnly), ERROR_SUCCESS);
    EXPECT_EQ(
        RegCreateKeyExA(setOnly, "Child", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &child, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(child);
    RegCloseKey(setOnly);
    // The intermediate key was created along the way.
    HKEY maker = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_READ, &maker), ERROR_SUCCESS);
    RegCloseKey(maker);
}

// ---------------------------------------------------------------- names

using RegistryNames = RegistryTest;

TEST_F(RegistryNames, KeyAndValueNamesIgnoreCaseButKeepTheirSpelling)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex\\Aerolume Aircraft 3D Screensaver");
    ASSERT_EQ(SetSz(key, "ShowFPS", "2: 1"), ERROR_SUCCESS);
    RegCloseKey(key);

    HKEY other = nullptr;
    // Each part of the path is spelled differently from the way it was created, so the comparison
    // has to ignore case at every level.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\quorvex\\AEROLUME aircraft 3d SCREENSAVER", KEY_READ, &other),
        ERROR_SUCCESS);
    EXPECT_EQ(GetSz(other, "showfps"), "2: 1");
    // The listing returns the spelling of the first write, not the one used for the query above.
    EXPECT_EQ(ValueNames(other), (std::vector<std::string> { "ShowFPS" }));
    RegCloseKey(other);

    // Creating with another spelling opens the same key and keeps the first spelling.
    HKEY same = Create(HKEY_LOCAL_MACHINE, "software\\QUORVEX");
    EXPECT_EQ(SubKeys(same), (std::vector<std::string> { "Aerolume Aircraft 3D Screensaver" }));
    RegCloseKey(same);
    HKEY software = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software", KEY_READ, &software), ERROR_SUCCESS);
    // The last creation asked for "QUORVEX", yet the first spelling remains.
    EXPECT_EQ(SubKeys(software), (std::vector<std::string> { "Quorvex" }));
    RegCloseKey(software);
}

TEST_F(RegistryNames, Latin1LettersFoldLikeAsciiOnes)
{
    // "Ébène" and "éBÈNE" in code page 1252; Ÿ (0x9F) folds to ÿ (0xFF).
    HKEY key = Create(HKEY_CURRENT_USER,
        "\xC9"
        "b\xE8"
        "ne");
    // The literals are split because a hex escape takes in all the hex digits that follow:
    // "\x9Fes" would swallow the e.
    ASSERT_EQ(SetSz(key,
                  "\x9F"
                  "es",
                  "yes"),
        ERROR_SUCCESS);
    RegCloseKey(key);
    HKEY same = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER,
                  "\xE9"
                  "B\xC8"
                  "NE",
                  KEY_READ, &same),
        ERROR_SUCCESS);
    // Here the value name is asked for with the other case of each letter, including 0xFF for the
    // stored 0x9F.
    EXPECT_EQ(GetSz(same,
                  "\xFF"
                  "ES"),
        "yes");
    RegCloseKey(same);
    // The key was also opened as "\xE9B\xC8NE", but opening does not change the spelling kept.
    EXPECT_EQ(SubKeys(HKEY_CURRENT_USER),
        (std::vector<std::string> { "\xC9"
                                    "b\xE8"
                                    "ne" }));
}

TEST_F(RegistryNames, OddNamesStayInsideTheTreeAndNeverCollide)
{
    // The two long names differ in their last character alone, so a store that cut names short
    // would merge them.
    const std::string longA(255, 'a');
    std::string longB = longA;
    longB.back() = 'b';
    // These names would cause trouble if used directly as folder names: path steps, text that
    // looks like an escape, and names such as ".key" that the store uses for its own files. The
    // row of 255 slashes would take 765 characters if each were written as %2F, more than a folder
    // name usually may have. No name holds a backslash, since that would split the path.
    const std::vector<std::string> names = { "a/b", "..", ".", "../../escape", "%2E", "%2e%2e", "a%2Fb", ".key",
        ".lock", ".key.tmp.1", ".new.1", "~x", "a b", "tab\there", "nl\nhere", "\xE9t\xE9", "\x80\xFF", "*?<>|:", longA,
        longB, std::string(255, '/'), std::string(255, '\xE9') };
    HKEY parent = Create(HKEY_CURRENT_USER, "Odd");
    for (size_t i = 0; i < names.size(); ++i) {
        HKEY k = Create(parent, names[i].c_str());
        ASSERT_NE(k, nullptr) << i;
        // The index marks the key, so a later open that reaches the wrong one can be told from the
        // right one.
        ASSERT_EQ(SetDword(k, "id", static_cast<DWORD>(i)), ERROR_SUCCESS);
        RegCloseKey(k);
    }

    std::vector<std::string> listed = SubKeys(parent);
    // Compared as sets, because this test is about which names come back and not about their
    // order.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), std::set<std::string>(names.begin(), names.end()));
    for (size_t i = 0; i < names.size(); ++i) {
        HKEY k = nullptr;
        ASSERT_EQ(Open(parent, names[i].c_str(), KEY_READ, &k), ERROR_SUCCESS) << i;
        // 999 is no index in the list, so a query that fails cannot look like a match.
        DWORD id = 999, size = sizeof id;
        EXPECT_EQ(RegQueryValueExA(k, "id", nullptr, nullptr, reinterpret_cast<BYTE*>(&id), &size), ERROR_SUCCESS);
        EXPECT_EQ(id, i) << "name " << i << " reached another key";
        RegCloseKey(k);
    }
    RegCloseKey(parent);

    // Nothing was written beside the registry folder, and only the one hive inside it.
    std::vector<std::string> outside, hives;
    for (const auto& e : std::filesystem::directory_iterator(sandbox_))
        outside.push_back(e.path().filename());
    for (const auto& e : std::filesystem::directory_iterator(root_))
        hives.push_back(e.path().filename());
    EXPECT_EQ(outside, (std::vector<std::string> { "registry" }));
    EXPECT_EQ(hives, (std::vector<std::string> { "HKEY_CURRENT_USER" }));
}

// Folders made by hand under names no key can have (empty, or holding a NUL
// or a backslash once decoded) are not listed: "%00" was listed as "", which
// opens the key itself, so a walk of the keys below read it again at every
// level; "a%00b" and "a%5C" were listed as names that open the key "a".
TEST_F(RegistryNames, FoldersUnderNamesNoKeyHasAreNotListed)
{
    HKEY parent = Create(HKEY_CURRENT_USER, "Planted");
    // The real key whose name some of the planted folders would be taken for.
    RegCloseKey(Create(parent, "a"));
    // The folder is in lower case although the key was created as "Planted": folder names are
    // folded, and the spelling is kept elsewhere.
    const std::string folder = root_ + "/HKEY_CURRENT_USER/planted";
    const struct {
        const char* name;
        // The second row has a well-formed key file with a proper name, so the folder's own name
        // must be enough to reject it.
        const char* keyFile; // nullptr for none
    } planted[] = {
        { "%00", nullptr },
        { "%00%00", "aerolume-registry-key 1\nname \"x\"\nend\n" },
        { "a%00b", nullptr },
        { "a%5C", nullptr },
        { "%5C", nullptr },
        { "b%5Cc", nullptr },
        { "~0123456789abcdef", nullptr },
        { "%00~0123456789abcdef", "not a key file" },
    };
    // The folders are made directly on disk, since no registry call would accept such names.
    for (const auto& p : planted) {
        std::filesystem::create_directory(folder + "/" + p.name);
        if (p.keyFile)
            std::ofstream(folder + "/" + p.name + "/.key") << p.keyFile;
    }
    EXPECT_EQ(SubKeys(parent), (std::vector<std::string> { "a" }));
    DWORD count = 0;
    // The count has to leave out the same folders as the listing, or a caller sizing its loop by
    // it would run past the end.
    ASSERT_EQ(RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);
    RegCloseKey(parent);
}

// A long name is kept in its folder's name as a prefix and a hash, and read
// back whole from its key file. Folders of that form whose key file does not
// name them (none, damaged, or another name's) were listed under their
// prefix, which opens the key of that name or none: a thousand of them beside
// a key "a" holding 200,000 files made one walk of the keys open "a" and list
// its folder a thousand times (40 s).
TEST_F(RegistryNames, LongNameFoldersWhoseKeyFileDoesNotNameThemAreNotListed)
{
    HKEY parent = Create(HKEY_CURRENT_USER, "Planted");
    RegCloseKey(Create(parent, "a"));
    // 124 characters, long enough to be stored in the shortened form. The genuine key shows that
    // the rule does not hide good folders.
    const std::string longName = "Long" + std::string(120, '!');
    HKEY longKey = Create(parent, longName.c_str());
    ASSERT_EQ(SetDword(longKey, "id", 7), ERROR_SUCCESS);
    RegCloseKey(longKey);
    const std::string folder = root_ + "/HKEY_CURRENT_USER/planted";
    // Builds a key file in the store's format: the header line, the quoted name and the end line.
    // The names used here need no escaping.
    const auto keyFile = [](const std::string& name) {
        return "aerolume-registry-key 1\nname \"" + name + "\"\nend\n";
    };
    const struct {
        const char* label;
        std::string folderName;
        const char* keyFile; // nullptr for none
        // The name to put into a well-formed key file. It counts only when keyFile is null; if
        // both are missing, the folder gets no key file.
        std::string spelled;
    } planted[] = {
        { "no key file", "a~0123456789abcdef", nullptr, "" },
        { "a damaged key file", "a~0123456789abcde0", "not a key file", "" },
        { "a key file naming the prefix", "a~0123456789abcde1", nullptr, "a" },
        { "a key file naming another long name", "a~0123456789abcde2", nullptr, "a" + std::string(250, '!') },
        { "an empty prefix", "~0123456789abcde3", nullptr, "b" },
    };
    // The given text goes in as it stands, and otherwise the file is built from the spelled name.
    for (const auto& p : planted) {
        std::filesystem::create_directory(folder + "/" + p.folderName);
        if (p.keyFile || !p.spelled.empty())
            std::ofstream(folder + "/" + p.folderName + "/.key") << (p.keyFile ? p.keyFile : keyFile(p.spelled));
    }
    // "a" comes before "Long" because the order ignores case; by plain byte values the capital L
    // would be first.
    EXPECT_EQ(SubKeys(parent), (std::vector<std::string> { "a", longName }));
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    // The real "a" and the long key, without any of the five planted folders.
    EXPECT_EQ(count, 2u);
    HKEY k = nullptr;
    // The long name still leads to its own key with the planted folders beside it.
    ASSERT_EQ(Open(parent, longName.c_str(), KEY_READ, &k), ERROR_SUCCESS);
    DWORD id = 0, size = sizeof id;
    EXPECT_EQ(RegQueryValueExA(k, "id", nullptr, nullptr, reinterpret_cast<BYTE*>(&id), &size), ERROR_SUCCESS);
    EXPECT_EQ(id, 7u);
    RegCloseKey(k);
    RegCloseKey(parent);
}

// ---------------------------------------------------------------- views and hives

using RegistryViews = RegistryTest;

TEST_F(RegistryViews, The32And64BitViewsOfTheMachineSoftwareKeyAreApart)
{
    // Written through the 64-bit view first, so that the 32-bit view can be shown not to see it.
    HKEY k64 = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    ASSERT_EQ(SetSz(k64, "LogsRootDir", "/64"), ERROR_SUCCESS);
    RegCloseKey(k64);

    HKEY k32 = nullptr;
    // The key made above must not appear in the 32-bit view, not even as a fallback.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_READ | KEY_WOW64_32KEY, &k32), ERROR_FILE_NOT_FOUND);
    k32 = Create(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    ASSERT_EQ(SetSz(k32, "LogsRootDir", "/32"), ERROR_SUCCESS);
    RegCloseKey(k32);

    // WOW6432Node is the place of the 32-bit view inside the 64-bit one, so both ways reach "/32".
    // Naming it while also asking for the 32-bit view must not redirect a second time.
    struct Read {
        REGSAM view;
        const char* path;
        const char* expected;
    } reads[] = {
        { KEY_WOW64_64KEY, "Software\\Quorvex", "/64" },
        { 0, "Software\\Quorvex", "/64" }, // a 64-bit program's own view
        { KEY_WOW64_32KEY, "Software\\Quorvex", "/32" },
        { KEY_WOW64_64KEY, "Software\\WOW6432Node\\Quorvex", "/32" },
        { KEY_WOW64_32KEY, "Software\\WOW6432Node\\Quorvex", "/32" },
    };
    for (const auto& r : reads) {
        HKEY k = nullptr;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, r.path, KEY_READ | r.view, &k), ERROR_SUCCESS) << r.path << " " << r.view;
        EXPECT_EQ(GetSz(k, "LogsRootDir"), r.expected) << r.path << " " << r.view;
        RegCloseKey(k);
    }

    // Keys opened in the 32-bit view stay in it for relative opens.
    HKEY software32 = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software", KEY_READ | KEY_WOW64_32KEY, &software32), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(software32), (std::vector<std::string> { "Quorvex" }));
    HKEY child = nullptr;
    // No view flag is given, so the view has to come from the parent handle. Falling back to the
    // default would read "/64".
    ASSERT_EQ(Open(software32, "Quorvex", KEY_READ, &child), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(child, "LogsRootDir"), "/32");
    RegCloseKey(child);
    RegCloseKey(software32);

    // Deleting in one view leaves the other.
    EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_WOW64_32KEY, 0), ERROR_SUCCESS);
    HKEY k = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_READ | KEY_WOW64_32KEY, &k), ERROR_FILE_NOT_FOUND);
    // The same path exists in both views, so this shows that the deletion followed its view flag.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Quorvex", KEY_READ | KEY_WOW64_64KEY, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, "LogsRootDir"), "/64");
    RegCloseKey(k);
}

// The per-user key is one and the same in both views, unlike Software under HKEY_LOCAL_MACHINE.
TEST_F(RegistryViews, HivesAreApartAndTheUserRunKeyIsShared)
{
    const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    HKEY user = Create(HKEY_CURRENT_USER, run, KEY_SET_VALUE | KEY_WOW64_64KEY);
    ASSERT_EQ(SetSz(user, "QuorvexAnimatedWallpaper", "\"/opt/a/saver_player\" /w"), ERROR_SUCCESS);
    RegCloseKey(user);

    HKEY k = nullptr;
    // The value went to the user's hive, so neither of the other two may know the path.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, run, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(HKEY_USERS, run, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // Written through the 64-bit view and read through the 32-bit one.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, run, KEY_READ | KEY_WOW64_32KEY, &k), ERROR_SUCCESS);
    EXPECT_EQ(GetSz(k, "QuorvexAnimatedWallpaper"), "\"/opt/a/saver_player\" /w");
    RegCloseKey(k);
}

// ---------------------------------------------------------------- enumeration

using RegistryEnumeration = RegistryTest;

TEST_F(RegistryEnumeration, SubKeysComeSortedWithoutRegardToCase)
{
    HKEY parent = Create(HKEY_CURRENT_USER, "Tree");
    for (const char* name : { "beta", "Alpha", "gamma", "ALPHA2", "_under" })
        RegCloseKey(Create(parent, name));
    // "Alpha" precedes "ALPHA2" because it is its beginning. The underscore comes last, so letters
    // are compared as capitals: it lies after Z but before the small a.
    EXPECT_EQ(SubKeys(parent), (std::vector<std::string> { "Alpha", "ALPHA2", "beta", "gamma", "_under" }));

    // Room for five characters and a terminator, so "Alpha" just fits while "ALPHA2", which needs
    // 7 bytes, does not.
    char name[6];
    DWORD len = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(parent, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    len = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(len, 5u); // without the terminator
    len = sizeof name;
    // There are five keys, so index 5 is the first one past the end. This is how a caller's loop
    // knows when to stop.
    EXPECT_EQ(RegEnumKeyExA(parent, 5, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(parent);
}

TEST_F(RegistryEnumeration, ValuesComeInTheOrderTheyWereFirstSet)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Values");
    ASSERT_EQ(SetSz(key, "Zeta", "z"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key, "Alpha", "a long text"), ERROR_SUCCESS);
    // Writes "Zeta" again with new data, which must not move it behind "Alpha".
    ASSERT_EQ(SetSz(key, "Zeta", "zz"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string> { "Zeta", "Alpha" }));

    char name[16];
    BYTE data[4];
    DWORD nameLen = sizeof name, size = sizeof data, type = 0;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLen, nullptr, &type, data, &size), ERROR_MORE_DATA);
    // The size needed is reported despite the failure: 11 characters and the terminator, against
    // the 4 bytes offered.
    EXPECT_EQ(size, 12u);
    // Now the name is what fails: "Zeta" needs 5 bytes, while the 3 bytes of "zz" with its
    // terminator fit the data buffer.
    nameLen = 3;
    size = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLen, nullptr, &type, data, &size), ERROR_MORE_DATA);
    nameLen = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 2, name, &nameLen, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryEnumeration, QueryInfoKeyCountsAndMeasures)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Info");
    RegCloseKey(Create(key, "Short"));
    RegCloseKey(Create(key, "AMuchLongerName"));
    ASSERT_EQ(SetSz(key, "V", "12345678"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "LongValueName", 1), ERROR_SUCCESS);
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    FILETIME ft {};
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                  nullptr, &ft),
        ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    // The length of "AMuchLongerName". Name lengths leave out the terminator, and so does the 13
    // for "LongValueName" below.
    EXPECT_EQ(maxSub, 15u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 13u);
    // Data sizes do count the terminator: "12345678" takes 9 bytes, more than the 4 of the number.
    EXPECT_EQ(maxData, 9u);
    EXPECT_GT(ft.dwHighDateTime, 0x01D00000u); // after 2014: a real time, not zero
    RegCloseKey(key);

    // An empty hive root answers too.
    ASSERT_EQ(RegQueryInfoKeyA(HKEY_USERS, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                  nullptr, nullptr, nullptr),
        ERROR_SUCCESS);
    // Both variables held 2 from the call before, so zeros show that the call wrote them.
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
}

// A key file dated past what a FILETIME counts (tmpfs keeps any 64-bit time)
// reports the last tick as the key's time, not a time the count wrapped to.
TEST_F(RegistryEnumeration, AKeyDatedPastTheLastTickReportsTheLastTick)
{
    // mkdtemp replaces the six X's in place, so the string then holds the folder's real name.
    std::string pattern = "/dev/shm/regtest-far-XXXXXX";
    if (!mkdtemp(pattern.data()))
        GTEST_SKIP() << "no /dev/shm to keep far file times in";
    const std::string shm = pattern;
    // Moves the registry to the memory file system for this test. It has to happen before the
    // first key is created.
    setenv("AEROLUME_REGISTRY", (shm + "/registry").c_str(), 1);
    HKEY key = Create(HKEY_CURRENT_USER, "Dated");
    ASSERT_EQ(SetDword(key, "V", 1), ERROR_SUCCESS);
    const std::string folder = shm + "/registry/HKEY_CURRENT_USER/dated";
    // The first time is the access time and the second the modification time.
    struct timespec times[2] = { { INT64_MAX, 0 }, { INT64_MAX, 0 } };
    struct stat st { };
    // The key file and its folder both get the far time. Reading it back tells whether the file
    // system really kept it, as some cut it down without an error.
    const bool kept = utimensat(AT_FDCWD, (folder + "/.key").c_str(), times, 0) == 0
        && utimensat(AT_FDCWD, folder.c_str(), times, 0) == 0 && stat(folder.c_str(), &st) == 0
        && st.st_mtim.tv_sec == INT64_MAX;
    FILETIME ft {};
    // The answer is only stored here, so the folder is removed before a skip or a failed check can
    // leave the test.
    const LONG status = RegQueryInfoKeyA(
        key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ft);
    RegCloseKey(key);
    std::error_code ec;
    std::filesystem::remove_all(shm, ec);
    // If the time was cut down, the status and time above prove nothing about the limit.
    if (!kept)
        GTEST_SKIP() << "the file system of /dev/shm does not keep such times";
    ASSERT_EQ(status, ERROR_SUCCESS);
    // The two halves are joined into one 64-bit count, which must equal the highest signed value.
    EXPECT_EQ(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime, uint64_t(INT64_MAX));
}

// ---------------------------------------------------------------- deletion

using RegistryDeletion = RegistryTest;

// A key can be deleted once nothing is below it, so the tree has to be taken down from its deepest
// key upwards.
TEST_F(RegistryDeletion, DeleteKeyRefusesKeysWithSubKeys)
{
    HKEY parent = Create(HKEY_CURRENT_USER, "Del");
    // One call makes both levels, and the unneeded handle is closed at once.
    RegCloseKey(Create(parent, "Child\\Grandchild"));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Del"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(parent, "Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(parent, "Child\\Grandchild"), ERROR_SUCCESS);
    // Deleting the same key twice reports that it is missing, not a refusal.
    EXPECT_EQ(RegDeleteKeyA(parent, "Child\\Grandchild"), ERROR_FILE_NOT_FOUND);
    // The same key that was refused above can go now that it has no subkeys, here under another
    // spelling.
    EXPECT_EQ(RegDeleteKeyA(parent, "CHILD"), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(parent).empty());
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED); // a hive root
    RegCloseKey(parent);
}

TEST_F(RegistryDeletion, HandlesOfADeletedKeyFailAndDoNotBringItBack)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Gone");
    ASSERT_EQ(SetDword(key, "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Gone"), ERROR_SUCCESS);
    // The handle itself is still valid, so the error is ERROR_KEY_DELETED and not
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(SetDword(key, "v", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(QueryDword(key, "v"), ERROR_KEY_DELETED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
    HKEY check = nullptr;
    // The failed write and creation above must not have made the key again on the way.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Gone", KEY_READ, &check), ERROR_FILE_NOT_FOUND);

    // A new key of the same name is another key.
    HKEY fresh = Create(HKEY_CURRENT_USER, "Gone");
    // The old handle stays tied to the deleted key. Looking it up again by path would reach the
    // new key and give ERROR_FILE_NOT_FOUND, as the fresh handle does.
    EXPECT_EQ(QueryDword(key, "v"), ERROR_KEY_DELETED);
    EXPECT_EQ(QueryDword(fresh, "v"), ERROR_FILE_NOT_FOUND);
    // A handle of a deleted key still has to be closed, and closing it succeeds.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    RegCloseKey(fresh);
}

TEST_F(RegistryDeletion, DeleteTreeRemovesEverythingBelow)
{
    HKEY top = Create(HKEY_CURRENT_USER, "Top");
    ASSERT_EQ(SetDword(top, "TopValue", 1), ERROR_SUCCESS);
    // Creates A and A\B on the way, so the deletion has three levels to go through.
    HKEY deep = Create(top, "A\\B\\C");
    ASSERT_EQ(SetDword(deep, "Deep", 1), ERROR_SUCCESS);
    RegCloseKey(deep);
    RegCloseKey(Create(top, "D"));

    // Without a subkey: the key stays, emptied.
    ASSERT_EQ(RegDeleteTreeA(top, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeys(top).empty());
    EXPECT_TRUE(ValueNames(top).empty());
    // Writing through the old handle works, which shows that the key was emptied and not deleted
    // and made anew.
    EXPECT_EQ(SetDword(top, "Again", 1), ERROR_SUCCESS);

    // With a subkey: that key goes too.
    RegCloseKey(Create(top, "E\\F"));
    ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Top"), ERROR_SUCCESS);
    HKEY k = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Top", KEY_READ, &k), ERROR_FILE_NOT_FOUND);
    // A missing tree is reported as an error, so a caller that does not care has to ignore it.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Top"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(top);
}

} // namespace
