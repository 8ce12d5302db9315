// Reads arbitrary bytes as a localisation table and looks texts up in every
// language and block it declares: nothing may crash.
#include <cstdint>
#include <string>

#include "Engine/Localization.h"
#include "Engine/Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_Log.SetLineLimit(0);
    Localization table(std::string(), -1);
    table.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
    const char* keys[] = { "Exit", "Settings...", "Loading... %.1i%%", "", "OK" };
    for (const char* language : { "ru", "en", "de", "fr", "" }) {
        table.SelectLanguage(language);
        table.GetCodepage();
        table.GetLanguageName();
        for (const std::string& block : table.GetTextBlockTags()) {
            table.SelectTextBlock(block);
            std::string out;
            for (const char* key : keys)
                table.LookupText(key, out);
        }
    }
    g_Log.m_Backlog.clear();
    return 0;
}
