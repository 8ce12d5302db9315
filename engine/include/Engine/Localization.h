// The localisation table: languages and blocks of translatable texts read
// from an XML document, looked up by their English wording.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <windef.h>

class TiXmlDocument;
class TiXmlElement;

class Localization {
public:
    Localization();
    Localization(const std::string& path, int resourceId);
    ~Localization();
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    bool Load(const std::string& path, int resourceId);
    // Reads the table from a text in memory (what Load does with the resource).
    bool LoadFromText(const std::string& text);

    bool SelectLanguage(const std::string& tag);
    bool SelectTextBlock(const std::string& tag);
    std::string GetLanguageTag() const;
    std::string GetLanguageName() const;
    unsigned GetCodepage() const;
    bool LookupText(const std::string& key, std::string& out) const;
    // A translation (in the language's code page) for the A functions of
    // windows, menus and message boxes, which read the ANSI code page; the
    // text as it is when it cannot be converted.
    std::string ToAnsiCodePage(const std::string& text) const;
    void TranslateWindowTexts(HWND window) const;

    std::vector<std::string> GetTextBlockTags() const;

private:
    // Null when the text is refused (logged, naming it) or does not parse.
    static std::unique_ptr<TiXmlDocument> ParseDocument(const std::string& text, const std::string& name);
    bool TakeDocument(std::unique_ptr<TiXmlDocument> document);

    std::vector<std::unique_ptr<TiXmlDocument>> m_Documents;
    std::vector<TiXmlElement*> m_Languages;
    std::vector<TiXmlElement*> m_TextBlocks;
    TiXmlElement* m_pLanguage = nullptr;
    TiXmlElement* m_pTextBlock = nullptr;
};

extern Localization g_Localization;

std::string Translate(const std::string& key);
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToCodePage(const std::string& text, unsigned codePage);

// Longest key and translation the lookup accepts; longer ones count as not
// found.
constexpr size_t LocalizationMaxKeyChars = 1000;
constexpr size_t LocalizationMaxTextChars = 4095;
