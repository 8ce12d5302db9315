#include "Engine/Localization.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>
#include <tinyxml.h>

#include "Engine/EffectFileParser.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "Utils/PlatformServices.h"

#include <windows.h>

namespace {
// RCDATA id of the table in saver_player and in saver_shell; both programs
// link this one engine, so the global table takes whichever its program has.
constexpr int PlayerTableResource = 111;
constexpr int ShellTableResource = 11;
} // namespace

Localization g_Localization;

Localization::Localization()
{
    if (!Load(std::string(), PlayerTableResource))
        Load(std::string(), ShellTableResource);
    SelectLanguage("en");
}

Localization::Localization(const std::string& path, int resourceId)
{
    Load(path, resourceId);
    SelectLanguage("en");
}

Localization::~Localization() = default;

bool Localization::TakeDocument(std::unique_ptr<TiXmlDocument> document)
{
    TiXmlElement* root = document->FirstChildElement("Root");
    if (!root)
        return false;
    TiXmlElement* languages = root->FirstChildElement("Languages");
    TiXmlElement* language = languages ? languages->FirstChildElement("Language") : nullptr;
    if (!language)
        return false;
    for (; language; language = language->NextSiblingElement("Language"))
        m_Languages.push_back(language);
    m_pLanguage = m_Languages.front();
    for (TiXmlElement* block = root->FirstChildElement("TextBlock"); block;
         block = block->NextSiblingElement("TextBlock"))
        m_TextBlocks.push_back(block);
    m_pTextBlock = m_TextBlocks.empty() ? nullptr : m_TextBlocks.front();
    m_Documents.push_back(std::move(document));
    return true;
}

namespace {

// Why the XML reader may not see the text, or null. It recurses once per
// level of nested elements, so the depth is measured first, as the effect
// reader measures its documents. That measure reads one byte a character;
// the table is read as UTF-8, where a lead byte takes the bytes after it
// along and byte order marks count as white space. In well-formed UTF-8 the
// bytes after a lead byte are never markup, so with no byte order mark past
// the start both readings find the same nodes; other text is refused.
const char* RefusalOfTable(const std::string& text)
{
    const size_t end = std::min(text.find('\0'), text.size());
    if (end > 0
        && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(end), nullptr, 0) <= 0)
        return "it is not UTF-8 text";
    const std::string_view body = std::string_view(text).substr(0, end);
    for (const char* mark : { "\xEF\xBB\xBF", "\xEF\xBF\xBE", "\xEF\xBF\xBF" })
        if (body.find(mark, 1) != std::string_view::npos)
            return "it holds a byte order mark past its start";
    // The reader also looks for each attribute among those of its element
    // before it, in time growing with the square of their number.
    size_t attributes = 0;
    if (EffectFileParser::MeasureNestingDepth(text.data(), end, &attributes) > EffectFileParser::MaxNestingDepth)
        return "it nests elements deeper than 256 levels";
    if (attributes > EffectFileParser::MaxAttributesPerElement)
        return "it has an element of more than 64 attributes";
    return nullptr;
}

} // namespace

std::unique_ptr<TiXmlDocument> Localization::ParseDocument(const std::string& text, const std::string& name)
{
    if (const char* refusal = RefusalOfTable(text)) {
        LogMessage(&g_Log, "The strings table %s is not read: %s\n", name.c_str(), refusal);
        return nullptr;
    }
    auto document = std::make_unique<TiXmlDocument>("Languages.xml");
    // The XML reader takes the length of a UTF-8 character from its first
    // byte and copies that many bytes even past the end of the text; the
    // padding keeps such a read inside the buffer.
    std::string padded = text;
    padded.append(8, '\0');
    document->Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document->Error())
        return nullptr;
    return document;
}

bool Localization::LoadFromText(const std::string& text)
{
    m_pLanguage = nullptr;
    m_pTextBlock = nullptr;
    auto document = ParseDocument(text, "given as text");
    return document && TakeDocument(std::move(document));
}

bool Localization::Load(const std::string& path, int resourceId)
{
    m_pLanguage = nullptr;
    m_pTextBlock = nullptr;
    // Read here rather than by the XML reader, so the text gets the same
    // padding as the resource's.
    std::vector<uint8_t> file;
    if (!path.empty() && Storage::ReadWholeFile(path.c_str(), Storage::kMaxTextFileBytes, "strings", file)) {
        // A file that parses is the table, whatever it holds.
        if (auto document = ParseDocument(std::string(file.begin(), file.end()), path))
            return TakeDocument(std::move(document));
    }
    Platform::ResourceBytes bytes;
    // RT_RCDATA is resource type 10.
    if (!Platform::FindResourceBytes(nullptr, nullptr, resourceId, nullptr, 10, bytes))
        return false;
    return LoadFromText(std::string(reinterpret_cast<const char*>(bytes.data), bytes.size));
}

static TiXmlElement* FindByTag(const std::vector<TiXmlElement*>& list, const std::string& tag)
{
    for (TiXmlElement* element : list) {
        const char* value = element->Attribute("Tag");
        if (value && tag == value)
            return element;
    }
    return nullptr;
}

bool Localization::SelectLanguage(const std::string& tag)
{
    if (TiXmlElement* found = FindByTag(m_Languages, tag)) {
        m_pLanguage = found;
        return true;
    }
    return false;
}

bool Localization::SelectTextBlock(const std::string& tag)
{
    if (TiXmlElement* found = FindByTag(m_TextBlocks, tag)) {
        m_pTextBlock = found;
        return true;
    }
    return false;
}

std::vector<std::string> Localization::GetTextBlockTags() const
{
    std::vector<std::string> tags;
    for (TiXmlElement* block : m_TextBlocks) {
        const char* tag = block->Attribute("Tag");
        tags.emplace_back(tag ? tag : "");
    }
    return tags;
}

std::string Localization::GetLanguageTag() const
{
    const char* tag = m_pLanguage ? m_pLanguage->Attribute("Tag") : nullptr;
    return tag ? tag : "";
}

std::string Localization::GetLanguageName() const
{
    const char* name = m_pLanguage ? m_pLanguage->Attribute("Name") : nullptr;
    return name ? name : "";
}

unsigned Localization::GetCodepage() const
{
    const char* text = m_pLanguage ? m_pLanguage->Attribute("Codepage") : nullptr;
    if (!text || !*text)
        return 0;
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 0xFFFFFFFFul / 10)
            return 0;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    return value > 0xFFFFFFFFul ? 0 : static_cast<unsigned>(value);
}

std::string AnsiToUtf8(const std::string& text)
{
    std::string out;
    if (!Platform::ConvertCodePage(text, 0, 65001, out))
        return std::string();
    return out;
}

std::string Utf8ToCodePage(const std::string& text, unsigned codePage)
{
    std::string out;
    if (!Platform::ConvertCodePage(text, 65001, codePage, out))
        return std::string();
    return out;
}

std::string Localization::ToAnsiCodePage(const std::string& text) const
{
    std::string ansi;
    if (!Platform::ConvertCodePage(text, GetCodepage(), CP_ACP, ansi))
        return text;
    return ansi;
}

bool Localization::LookupText(const std::string& key, std::string& out) const
{
    out = key;
    if (!m_pLanguage || !m_pTextBlock)
        return false;
    const char* languageTag = m_pLanguage->Attribute("Tag");
    if (key.size() <= LocalizationMaxKeyChars) {
        const std::string wanted = AnsiToUtf8(key);
        if (!wanted.empty() || key.empty()) {
            const char* const language = languageTag ? languageTag : "";
            for (TiXmlElement* var = m_pTextBlock->FirstChildElement("Var"); var;
                 var = var->NextSiblingElement("Var")) {
                const char* tag = var->Attribute("Tag");
                if (!tag || wanted != tag)
                    continue;
                // Of several strings for the language, the last one counts.
                TiXmlElement* found = nullptr;
                for (TiXmlElement* s = var->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
                    const char* lang = s->Attribute("Lang");
                    if (std::strcmp(lang ? lang : "", language) == 0)
                        found = s;
                }
                if (!found)
                    break;
                const char* text = found->Attribute("Text");
                std::string translation = text ? text : "";
                if (translation.size() > LocalizationMaxTextChars)
                    break;
                std::string converted = Utf8ToCodePage(translation, GetCodepage());
                if (converted.empty() && !translation.empty())
                    break;
                out = converted;
                return true;
            }
        }
    }
    LogMessage(&g_Log, "Can't translate string \"%s\"\n", key.c_str());
    return false;
}

void Localization::TranslateWindowTexts(HWND window) const
{
    auto translate = [this](HWND w) {
        char text[1024] = {};
        ::GetWindowTextA(w, text, static_cast<int>(sizeof text));
        std::string translated;
        if (!LookupText(text, translated))
            return;
        // The translation is in the language's code page, which need not be
        // the system's ANSI one: the window gets it as wide characters.
        const UINT codePage = GetCodepage();
        const int length = ::MultiByteToWideChar(codePage, 0, translated.c_str(), -1, nullptr, 0);
        if (length <= 0) {
            ::SetWindowTextA(w, translated.c_str());
            return;
        }
        std::vector<WCHAR> wide(static_cast<size_t>(length));
        ::MultiByteToWideChar(codePage, 0, translated.c_str(), -1, wide.data(), length);
        ::SetWindowTextW(w, wide.data());
    };
    translate(window);
    for (HWND child = ::GetTopWindow(window); child; child = ::GetWindow(child, GW_HWNDNEXT))
        translate(child);
}

std::string Translate(const std::string& key)
{
    std::string out;
    if (g_Localization.LookupText(key, out))
        return out;
    return key;
}
