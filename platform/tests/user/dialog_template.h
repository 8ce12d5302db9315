// Dialog templates made in memory, as DialogBoxIndirectParamA takes them.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <vector>

namespace usertest {

class DialogTemplate {
public:
    // The header: no menu, the dialog class, `items` items to follow.
    DialogTemplate(DWORD style, WORD items, std::initializer_list<short> rect, const char* title)
    {
        Dword(style);
        Dword(0);
        m_Words.push_back(items);
        for (short v : rect)
            m_Words.push_back(WORD(v));
        m_Words.push_back(0); // no menu
        m_Words.push_back(0); // the dialog class
        Text(title);
    }
    // An item of a class named by its ordinal (0x0080 a button).
    DialogTemplate& Item(DWORD style, std::initializer_list<short> rect, WORD id, WORD classOrdinal, const char* title)
    {
        Start(style, rect, id);
        m_Words.push_back(0xFFFF);
        m_Words.push_back(classOrdinal);
        return Finish(title);
    }
    DialogTemplate& Item(DWORD style, std::initializer_list<short> rect, WORD id, const char* className, const char* title)
    {
        Start(style, rect, id);
        Text(className);
        return Finish(title);
    }
    const std::vector<WORD>& Words() const { return m_Words; }

private:
    void Dword(DWORD v)
    {
        m_Words.push_back(LOWORD(v));
        m_Words.push_back(HIWORD(v));
    }
    void Text(const char* s)
    {
        while (*s)
            m_Words.push_back(WORD(*s++));
        m_Words.push_back(0);
    }
    void Start(DWORD style, std::initializer_list<short> rect, WORD id)
    {
        if (m_Words.size() % 2) // items start on a DWORD
            m_Words.push_back(0);
        Dword(style);
        Dword(0);
        for (short v : rect)
            m_Words.push_back(WORD(v));
        m_Words.push_back(id);
    }
    DialogTemplate& Finish(const char* title)
    {
        Text(title);
        m_Words.push_back(0); // no creation data
        return *this;
    }

    std::vector<WORD> m_Words;
};

} // namespace usertest
