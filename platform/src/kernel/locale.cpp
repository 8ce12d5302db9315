// The user's language and country from the POSIX locale variables, locale
// information, date formatting and geographical identifiers.
#include "kernel/handles.h"
#include "kernel/time_convert.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::kernel {
namespace {

// Data that depends on the language alone; what varies by country sits in Locale. The identifiers
// 0x0407 and 0x0807 therefore share the German row.
struct Language {
    const char* iso; // ISO 639
    WORD primary;
    const char* english;
    UINT ansiCodePage;
    UINT oemCodePage;
    const char* decimal;
    // A string in the ANSI code page of the same row: \xA0 is the no-break space in both 1251 and
    // 1252.
    const char* thousand;
};

const Language kLanguages[] = {
    { "en", LANG_ENGLISH, "English", 1252, 437, ".", "," },
    { "ru", LANG_RUSSIAN, "Russian", 1251, 866, ",", "\xA0" },
    { "de", LANG_GERMAN, "German", 1252, 850, ",", "." },
    { "fr", LANG_FRENCH, "French", 1252, 850, ",", "\xA0" },
};

// One row per full language identifier. The low ten bits are the primary language and the bits
// above them the sublanguage, so 0x0807 is primary 7 (German) with sublanguage 2 (Switzerland).
struct Locale {
    LANGID id;
    const char* country; // ISO 3166
    const char* englishCountry;
    // Follows the Windows country codes, in which Canada is 2 although it is dialled with 1.
    int dialingCode;
    const char* shortDate;
    const char* longDate;
};

// Each language in kLanguages needs a row here with SUBLANG_DEFAULT (0x0409, 0x0419, 0x0407,
// 0x040c), because UserLanguageId builds that identifier and ResolveLocale must then find it.
const Locale kLocales[] = {
    { 0x0409, "US", "United States", 1, "M/d/yyyy", "dddd, MMMM d, yyyy" },
    { 0x0809, "GB", "United Kingdom", 44, "dd/MM/yyyy", "dd MMMM yyyy" },
    { 0x0c09, "AU", "Australia", 61, "d/MM/yyyy", "dddd, d MMMM yyyy" },
    { 0x1009, "CA", "Canada", 2, "yyyy-MM-dd", "MMMM d, yyyy" },
    { 0x0419, "RU", "Russia", 7, "dd.MM.yyyy", "d MMMM yyyy" },
    { 0x0407, "DE", "Germany", 49, "dd.MM.yyyy", "dddd, d. MMMM yyyy" },
    { 0x0c07, "AT", "Austria", 43, "dd.MM.yyyy", "dddd, d. MMMM yyyy" },
    { 0x0807, "CH", "Switzerland", 41, "dd.MM.yyyy", "dddd, d. MMMM yyyy" },
    { 0x040c, "FR", "France", 33, "dd/MM/yyyy", "dddd d MMMM yyyy" },
    { 0x080c, "BE", "Belgium", 32, "dd-MM-yy", "dddd d MMMM yyyy" },
    { 0x0c0c, "CA", "Canada", 2, "yyyy-MM-dd", "d MMMM yyyy" },
};

// Geographical identifiers of the nations we may meet in a locale.
struct Nation {
    GEOID id;
    const char* iso2;
};

// clang-format off
const Nation kNations[] = {
    { 12, "AU" }, { 14, "AT" }, { 21, "BE" }, { 29, "BY" }, { 32, "BR" }, { 35, "BG" }, { 39, "CA" }, { 45, "CN" },
    { 46, "CL" }, { 61, "DK" }, { 68, "IE" }, { 70, "EE" }, { 75, "CZ" }, { 77, "FI" }, { 84, "FR" }, { 94, "DE" },
    { 98, "GR" }, { 109, "HU" }, { 110, "IS" }, { 111, "ID" }, { 113, "IN" }, { 117, "IL" }, { 118, "IT" },
    { 122, "JP" }, { 134, "KR" }, { 137, "KZ" }, { 140, "LV" }, { 141, "LT" }, { 166, "MX" }, { 176, "NL" },
    { 177, "NO" }, { 183, "NZ" }, { 191, "PL" }, { 193, "PT" }, { 200, "RO" }, { 203, "RU" }, { 212, "SI" },
    { 217, "ES" }, { 221, "SE" }, { 223, "CH" }, { 235, "TR" }, { 241, "UA" }, { 242, "GB" }, { 244, "US" },
};
// clang-format on

const char* const kMonthNames[] = { "January", "February", "March", "April", "May", "June", "July", "August",
    "September", "October", "November", "December" };
// Indexed by wDayOfWeek, which counts from Sunday as 0. Months count from 1, hence the "- 1" when
// the month table is read.
const char* const kDayNames[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };

// "ru_RU.UTF-8@euro" -> language "ru", territory "RU".
void PosixLocale(std::string& language, std::string& territory)
{
    const char* value = nullptr;
    // LC_ALL comes first because POSIX lets it override the others. A variable set to an empty
    // string counts as unset, so the search moves on to LANG.
    for (const char* name : { "LC_ALL", "LANG" }) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    std::string text = value ? value : "";
    // Cuts at whichever of the codeset or modifier marks comes first, before the territory is
    // split off, so neither can end up in it.
    size_t end = text.find_first_of(".@");
    if (end != std::string::npos)
        text.resize(end);
    size_t underscore = text.find('_');
    // Without an underscore the position is npos and substr takes the whole text: "de" gives
    // language "de" and an empty territory. With no variable set, both come out empty.
    language = text.substr(0, underscore);
    territory = underscore == std::string::npos ? "" : text.substr(underscore + 1);
    // Case is normalised because the tables are compared exactly, with lower-case languages and
    // upper-case territories. The cast to unsigned char matters: tolower and toupper are undefined
    // for negative values other than EOF.
    for (char& c : language)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : territory)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

const Language* LanguageByPrimary(WORD primary)
{
    for (const Language& l : kLanguages) {
        if (l.primary == primary)
            return &l;
    }
    return nullptr;
}

const Locale* LocaleById(LANGID id)
{
    for (const Locale& l : kLocales) {
        if (l.id == id)
            return &l;
    }
    return nullptr;
}

} // namespace

LANGID UserLanguageId()
{
    std::string language, territory;
    PosixLocale(language, territory);
    // German gives 0x0407, for example. The POSIX names "C" and "POSIX", an empty value and
    // languages not in the table match no row and end as US English.
    for (const Language& l : kLanguages) {
        if (language == l.iso)
            return MAKELANGID(l.primary, SUBLANG_DEFAULT);
    }
    return 0x0409;
}

// The locale an LCID names: the user's for the default identifiers.
bool ResolveLocale(LCID lcid, const Language*& language, const Locale*& locale)
{
    LANGID id = LANGIDFROMLCID(lcid);
    // The default identifiers carry no language of their own, so they are replaced before any
    // table is searched. The invariant locale is pinned to US English, which keeps its results
    // independent of the environment.
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == LOCALE_NEUTRAL
        || lcid == LOCALE_CUSTOM_DEFAULT || lcid == LOCALE_INVARIANT || id == LANG_USER_DEFAULT
        || id == LANG_SYSTEM_DEFAULT)
        id = lcid == LOCALE_INVARIANT ? 0x0409 : UserLanguageId();
    // This tests the LCID as passed in, since LANGIDFROMLCID has already dropped the upper half
    // from id. So 0x00010407 fails where 0x0407 succeeds.
    if ((lcid >> 16) != 0) {
        return false; // sort orders are not kept
    }
    language = LanguageByPrimary(PRIMARYLANGID(id));
    locale = LocaleById(id);
    // A bare language stands for its default country: 0x0007 has no row of its own and becomes
    // 0x0407. An identifier with an explicit but unlisted sublanguage, such as 0x1407, gets no
    // such fallback and fails.
    if (language && !locale && SUBLANGID(id) == SUBLANG_NEUTRAL)
        locale = LocaleById(MAKELANGID(PRIMARYLANGID(id), SUBLANG_DEFAULT));
    // On success both pointers are set and point into static tables, so callers need not free or
    // copy them. On failure one may be set without the other, and neither should be used.
    return language && locale;
}

GEOID NationOfTerritory(const std::string& territory)
{
    // The comparison is case-sensitive and relies on PosixLocale's upper-casing. An empty
    // territory matches no row.
    for (const Nation& n : kNations) {
        if (territory == n.iso2)
            return n.id;
    }
    return GEOID_NOT_AVAILABLE;
}

namespace {

// The Windows convention for these calls: the count with terminator; with
// no buffer, the count needed; a short buffer fails.
int CopyOutCounted(const std::string& text, LPSTR buffer, int size)
{
    // The size counts the terminator: "1252" needs 5, so a buffer of 4 fails and is left
    // untouched.
    int needed = static_cast<int>(text.size() + 1);
    if (size < 0 || (size > 0 && !buffer)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastErrorValue(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return needed;
}

std::string TwoDigits(unsigned value)
{
    char buffer[8];
    // The remainder keeps the result at two digits, which also lets a full year be passed in: 5
    // gives "05" and 2024 gives "24".
    std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
    return buffer;
}

// Expands a date picture: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, g gg,
// and 'quoted text' ('' is a quote).
std::string FormatDate(const std::string& picture, const SYSTEMTIME& date)
{
    // Works through the picture run by run: "dd.MM.yyyy" for 5 March 2024 gives "05.03.2024". The
    // month must be 1 to 12 and the weekday 0 to 6, as both index the name tables unchecked;
    // GetDateFormatA normalises the date first.
    std::string out;
    size_t i = 0;
    while (i < picture.size()) {
        char c = picture[i];
        if (c == '\'') {
            ++i;
            // Letters in here are copied, not expanded: "d 'd' MMMM" gives "5 d March". A doubled
            // quote is tested before a closing one, or it would end the text early. A missing
            // closing quote makes the rest of the picture literal.
            while (i < picture.size()) {
                if (picture[i] == '\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        // The length of a run of equal letters selects the form, so the whole run is measured
        // before anything is written. Runs longer than the longest form, such as "ddddd", fall
        // into the last branch.
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        switch (c) {
        case 'd':
            if (run == 1)
                out += std::to_string(date.wDay);
            else if (run == 2)
                out += TwoDigits(date.wDay);
            else if (run == 3)
                out += std::string(kDayNames[date.wDayOfWeek]).substr(0, 3);
            else
                out += kDayNames[date.wDayOfWeek];
            break;
        case 'M':
            if (run == 1)
                out += std::to_string(date.wMonth);
            else if (run == 2)
                out += TwoDigits(date.wMonth);
            else if (run == 3)
                out += std::string(kMonthNames[date.wMonth - 1]).substr(0, 3);
            else
                out += kMonthNames[date.wMonth - 1];
            break;
        case 'y':
            // For 2005, "y" gives "5", "yy" gives "05" and three or more letters give "2005".
            if (run == 1)
                out += std::to_string(date.wYear % 100);
            else if (run == 2)
                out += TwoDigits(date.wYear);
            else
                out += std::to_string(date.wYear);
            break;
        case 'g':
            out += "A.D.";
            break;
        default:
            // Separators, spaces and unknown letters pass through with their full run length,
            // since i then skips the whole run.
            out.append(run, c);
            break;
        }
        i += run;
    }
    return out;
}

} // namespace
} // namespace platform::kernel

using namespace platform::kernel;

extern "C" LANGID WINAPI GetUserDefaultUILanguage(void)
{
    return UserLanguageId();
}
extern "C" LANGID WINAPI GetUserDefaultLangID(void)
{
    return UserLanguageId();
}
extern "C" LANGID WINAPI GetSystemDefaultLangID(void)
{
    return UserLanguageId();
}
extern "C" LANGID WINAPI GetSystemDefaultUILanguage(void)
{
    return UserLanguageId();
}
extern "C" LCID WINAPI GetUserDefaultLCID(void)
{
    return MAKELCID(UserLanguageId(), SORT_DEFAULT);
}
extern "C" LCID WINAPI GetSystemDefaultLCID(void)
{
    return MAKELCID(UserLanguageId(), SORT_DEFAULT);
}

extern "C" int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData)
{
    const Language* language = nullptr;
    // The parameter named Locale hides the type here, so the struct keyword is needed to name it.
    const struct Locale* locale = nullptr;
    if (!ResolveLocale(Locale, language, locale)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char number[16];
    std::string value;
    // No user overrides are kept, so the flag that asks to ignore them is masked off. Other
    // modifier bits stay in the value and lead to the default case.
    switch (LCType & ~static_cast<LCTYPE>(LOCALE_NOUSEROVERRIDE)) {
    case LOCALE_ILANGUAGE:
        std::snprintf(number, sizeof number, "%04x", locale->id);
        value = number;
        break;
    case LOCALE_SLANGUAGE:
        // For 0x0807 this gives "German (Switzerland)".
        value = std::string(language->english) + " (" + locale->englishCountry + ")";
        break;
    case LOCALE_SENGLANGUAGE:
        value = language->english;
        break;
    case LOCALE_ICOUNTRY:
        value = std::to_string(locale->dialingCode);
        break;
    case LOCALE_SENGCOUNTRY:
        value = locale->englishCountry;
        break;
    case LOCALE_IDEFAULTLANGUAGE:
        // Read from the row found, not from the caller's LCID, so a request for 0x0007 reports
        // "0407".
        std::snprintf(number, sizeof number, "%04x", locale->id);
        value = number;
        break;
    case LOCALE_IDEFAULTCOUNTRY:
        value = std::to_string(locale->dialingCode);
        break;
    case LOCALE_IDEFAULTCODEPAGE:
        value = std::to_string(language->oemCodePage);
        break;
    case LOCALE_IDEFAULTANSICODEPAGE:
        value = std::to_string(language->ansiCodePage);
        break;
    case LOCALE_SLIST:
        // The non-English languages in the table use a comma as the decimal sign, so their lists
        // are separated by a semicolon.
        value = language->primary == LANG_ENGLISH ? "," : ";";
        break;
    case LOCALE_SDECIMAL:
        value = language->decimal;
        break;
    case LOCALE_STHOUSAND:
        value = language->thousand;
        break;
    case LOCALE_SSHORTDATE:
        value = locale->shortDate;
        break;
    case LOCALE_SLONGDATE:
        value = locale->longDate;
        break;
    case LOCALE_SISO639LANGNAME:
        value = language->iso;
        break;
    case LOCALE_SISO3166CTRYNAME:
        value = locale->country;
        break;
    case LOCALE_SNAME:
        // Builds names such as "de-AT" from the language and country codes.
        value = std::string(language->iso) + "-" + locale->country;
        break;
    default:
        SetLastErrorValue(ERROR_INVALID_FLAGS);
        return 0;
    }
    return CopyOutCounted(value, lpLCData, cchData);
}

// Month and day names are English whatever the locale: the ANSI code page
// could not carry every language's names.
extern "C" int WINAPI GetDateFormatA(
    LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate)
{
    const Language* language = nullptr;
    const struct Locale* locale = nullptr;
    if (!ResolveLocale(Locale, language, locale)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD kinds = dwFlags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
    // Refuses unknown flags, a picture combined with a predefined kind, and more than one kind at
    // once. Clearing the lowest set bit leaves something only if two or more were set: 3 & 2 is 2,
    // while 2 & 1 is 0.
    if ((dwFlags
            & ~static_cast<DWORD>(DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH | DATE_LTRREADING | DATE_RTLREADING
                | LOCALE_NOUSEROVERRIDE))
        || (lpFormat && kinds) || (kinds & (kinds - 1))) {
        SetLastErrorValue(ERROR_INVALID_FLAGS);
        return 0;
    }
    SYSTEMTIME date {};
    if (lpDate) {
        date = *lpDate;
    } else {
        GetLocalTime(&date);
    }
    date.wHour = date.wMinute = date.wSecond = date.wMilliseconds = 0; // only the date is checked
    uint64_t ticks = 0;
    // Must come before formatting: a date that cannot be converted stops here, before its month is
    // used as an index.
    if (!SystemTimeToTicks(date, ticks)) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    TicksToSystemTime(ticks, date); // computes the day of the week
    std::string picture;
    // A caller's picture wins. With neither picture nor kind the short date is used, the same as
    // for DATE_SHORTDATE.
    if (lpFormat)
        picture = lpFormat;
    else if (kinds == DATE_LONGDATE)
        picture = locale->longDate;
    else if (kinds == DATE_YEARMONTH)
        picture = "MMMM yyyy";
    else
        picture = locale->shortDate;
    // The text is built in full even when only its size is asked for, because its length depends
    // on the month and day names.
    return CopyOutCounted(FormatDate(picture, date), lpDateStr, cchDate);
}

extern "C" GEOID WINAPI GetUserGeoID(GEOCLASS GeoClass)
{
    if (GeoClass != GEOCLASS_NATION)
        return GEOID_NOT_AVAILABLE;
    std::string language, territory;
    PosixLocale(language, territory);
    // Uses the territory alone, so a language missing from kLanguages still yields a nation:
    // "pl_PL" gives 191.
    return NationOfTerritory(territory);
}

extern "C" int WINAPI GetGeoInfoA(GEOID Location, GEOTYPE GeoType, LPSTR lpGeoData, int cchData, LANGID)
{
    const Nation* nation = nullptr;
    for (const Nation& n : kNations) {
        if (n.id == Location)
            nation = &n;
    }
    // The identifier is checked before the type, so an unknown location reports
    // ERROR_INVALID_PARAMETER whatever type was asked for.
    if (!nation) {
        SetLastErrorValue(ERROR_INVALID_PARAMETER);
        return 0;
    }
    switch (GeoType) {
    case GEO_ISO2:
        return CopyOutCounted(nation->iso2, lpGeoData, cchData);
    case GEO_NATION:
        // The identifier is returned as decimal text: 244 becomes "244" and needs 4 bytes with its
        // terminator.
        return CopyOutCounted(std::to_string(nation->id), lpGeoData, cchData);
    default:
        SetLastErrorValue(ERROR_INVALID_FLAGS);
        return 0;
    }
}
