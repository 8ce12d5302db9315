// The tuning-file line grammar: an ordered-choice, recursive-descent parser
// over one line whose semantic actions run the moment their element matches
// and are never undone when an enclosing construct fails later.
#include "Engine/TuningControl.h"

#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "Engine/Log.h"
#include "Utils/NumberText.h"

namespace {

const char* const ExpectedCommandMessage = "Error: Expected command or object tag";
const char* const PositionLabel = "Get";

// Line breaks count as blanks, so a line handed over with its "\r" or "\n" still attached passes
// EndOfLineCheck without a report.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
// Both Name and IsWritableName use this test, so the names accepted for writing are made of the
// same characters the parser reads. A leading digit is allowed; Identifier is the stricter rule.
bool IsNameChar(char c)
{
    return IsLetter(c) || IsDigit(c) || c == '_';
}

} // namespace

bool TuningControl::IsWritableName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!IsNameChar(c))
            return false;
    return true;
}

// Applies the limit that Path enforces when reading. The count starts at 1 for the name after the
// last dot, and each dot adds one, so exactly MaxPathParts names pass. An empty path, a leading or
// trailing dot, or "a..b" yields an empty name and is refused.
bool TuningControl::IsWritablePath(const std::string& path)
{
    size_t start = 0;
    size_t parts = 1;
    for (size_t dot = path.find('.'); dot != std::string::npos; dot = path.find('.', start)) {
        if (++parts > MaxPathParts || !IsWritableName(path.substr(start, dot - start)))
            return false;
        start = dot + 1;
    }
    return IsWritableName(path.substr(start));
}

namespace {

// Rules return false on a mismatch and may leave m_Pos moved, even if just past blanks, so a
// caller that wants to try something else must save and restore it. Values collect in the loader,
// and the tree gets a leaf when ValueLine reaches CommitLeaf.
class LineParser {
public:
    LineParser(const std::string& text, TuningControl::CStructLoader& loader)
        : m_Text(text)
        , m_Loader(loader)
    {
    }

    bool ParseLineRule()
    {
        size_t start = m_Pos;
        if (ValueLine())
            return true;
        m_Pos = start;
        if (OpenStateLine())
            return true;
        m_Pos = start;
        if (SelectionLine())
            return true;
        m_Pos = start;
        return CommentLine();
    }

private:
    char Peek() const { return m_Pos < m_Text.size() ? m_Text[m_Pos] : '\0'; }
    bool AtEnd() const { return m_Pos >= m_Text.size(); }

    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(m_Text[m_Pos]))
            ++m_Pos;
    }

    // Blanks may come before a literal but not inside it: "a []" marks an array, "a [ ]" does not.
    // Near the end of the text compare sees fewer characters than asked for and reports a
    // difference, so no length check is needed.
    bool Literal(const char* literal)
    {
        SkipSpace();
        size_t length = std::char_traits<char>::length(literal);
        if (m_Text.compare(m_Pos, length, literal) != 0)
            return false;
        m_Pos += length;
        return true;
    }

    bool Name(std::string& out)
    {
        SkipSpace();
        size_t start = m_Pos;
        while (!AtEnd() && IsNameChar(m_Text[m_Pos]))
            ++m_Pos;
        if (m_Pos == start)
            return false;
        out.assign(m_Text, start, m_Pos - start);
        return true;
    }

    // The first character decides between a word and a number, which is how TypeOrPrecision tells
    // "(int)" from "(3)".
    bool Identifier(std::string& out)
    {
        SkipSpace();
        if (AtEnd() || !(IsLetter(Peek()) || Peek() == '_'))
            return false;
        return Name(out);
    }

    // Accepts "5", "5.", ".5" and "-1.5e3", but not a lone ".". The sign is kept apart from the
    // digits, so the limit below is checked once on the magnitude and holds for both directions:
    // "-1e50" becomes -FLT_MAX.
    bool Real(float& out)
    {
        SkipSpace();
        size_t i = m_Pos;
        bool negative = false;
        if (i < m_Text.size() && (m_Text[i] == '+' || m_Text[i] == '-'))
            negative = m_Text[i++] == '-';
        size_t mantissaStart = i;
        size_t intDigits = 0, fracDigits = 0;
        while (i < m_Text.size() && IsDigit(m_Text[i]))
            ++i, ++intDigits;
        if (i < m_Text.size() && m_Text[i] == '.') {
            size_t dot = i++;
            while (i < m_Text.size() && IsDigit(m_Text[i]))
                ++i, ++fracDigits;
            if (intDigits == 0 && fracDigits == 0)
                i = dot;
        }
        if (intDigits == 0 && fracDigits == 0)
            return false;
        if (i < m_Text.size() && (m_Text[i] == 'e' || m_Text[i] == 'E')) {
            size_t j = i + 1;
            if (j < m_Text.size() && (m_Text[j] == '+' || m_Text[j] == '-'))
                ++j;
            size_t expDigits = 0;
            while (j < m_Text.size() && IsDigit(m_Text[j]))
                ++j, ++expDigits;
            if (expDigits == 0)
                return false; // an exponent mark without digits fails the whole number
            i = j;
        }
        // Beyond double range: infinite, or zero.
        double value = 0.0;
        if (NumberText::ReadDouble(std::string_view(m_Text).substr(mantissaStart, i - mantissaStart), value) == 0)
            return false;
        m_Pos = i;
        // Beyond the float range the nearest float is the largest one, so a
        // value never turns infinite (which the grammar could not read back).
        if (value > static_cast<double>(FLT_MAX))
            value = static_cast<double>(FLT_MAX);
        out = static_cast<float>(negative ? -value : value);
        return true;
    }

    // Unlike Real, a number out of range is refused rather than clamped.
    bool Integer(int& out)
    {
        SkipSpace();
        size_t i = m_Pos;
        bool negative = false;
        if (i < m_Text.size() && (m_Text[i] == '+' || m_Text[i] == '-'))
            negative = m_Text[i++] == '-';
        size_t start = i;
        long long value = 0;
        bool overflow = false;
        while (i < m_Text.size() && IsDigit(m_Text[i])) {
            // Capping the value after each digit keeps this product far inside long long however
            // many digits follow. The cap sits above INT_MAX + 1 because 2147483648 must survive
            // until the sign is applied: with a minus it is INT_MIN and accepted, without one it
            // is refused.
            value = value * 10 + (m_Text[i] - '0');
            if (value > static_cast<long long>(INT_MAX) + 1)
                overflow = true, value = static_cast<long long>(INT_MAX) + 2;
            ++i;
        }
        if (i == start)
            return false;
        if (negative)
            value = -value;
        if (overflow || value > INT_MAX || value < INT_MIN)
            return false;
        m_Pos = i;
        out = static_cast<int>(value);
        return true;
    }

    // path: name { "." name }, with at most TuningControl::MaxPathParts names
    bool Path()
    {
        std::string name;
        if (!Name(name))
            return false;
        m_Loader.AddPathPart(name);
        for (size_t parts = 1;; ++parts) {
            // Saved before the dot, so a dot with no name after it stays unread and the path ends
            // in front of it. Since names may be digits and blanks may surround the dot, "a .5"
            // reads as the path a.5; a value after a plain path needs a leading digit or sign, as
            // in "a 0.5".
            size_t save = m_Pos;
            if (!Literal(".") || !Name(name)) {
                m_Pos = save;
                break;
            }
            // Here parts counts the names already stored and one more has just been read, so the
            // path would exceed the limit.
            if (parts == TuningControl::MaxPathParts)
                return false;
            m_Loader.AddPathPart(name);
        }
        return true;
    }

    bool LeafPath()
    {
        if (!Path())
            return false;
        size_t save = m_Pos;
        // The array mark has to be set before ValueList runs, because AddValue consults it to
        // decide whether a second value may be kept.
        if (Literal("[]"))
            m_Loader.SetArray();
        else
            m_Pos = save;
        return true;
    }

    bool ValueList()
    {
        float value;
        size_t save = m_Pos;
        if (Real(value)) {
            m_Loader.AddValue(value);
        } else {
            m_Pos = save;
            // The word is taken in place of the first value and stored as 0; after a ";" a number
            // is required.
            if (!Literal("inf"))
                return false;
            m_Loader.AddValue(0.0f);
        }
        for (;;) {
            save = m_Pos;
            if (!Literal(";") || !Real(value)) {
                m_Pos = save;
                break;
            }
            m_Loader.AddValue(value);
        }
        return true;
    }

    // Either bound may be absent but the comma may not: "<, 5>" sets a maximum and leaves the
    // minimum unset. Without the closing ">" the position goes back, yet bounds already set stay
    // in the description.
    bool Range()
    {
        if (!Literal("<"))
            return false;
        float value;
        size_t save = m_Pos;
        if (Real(value))
            m_Loader.SetMin(value);
        else
            m_Pos = save;
        if (!Literal(","))
            return false;
        save = m_Pos;
        if (Real(value))
            m_Loader.SetMax(value);
        else
            m_Pos = save;
        return Literal(">");
    }

    bool TypeOrPrecision()
    {
        if (!Literal("("))
            return false;
        std::string identifier;
        int precision;
        size_t save = m_Pos;
        if (Identifier(identifier)) {
            m_Loader.SetType(identifier);
        } else {
            m_Pos = save;
            if (!Integer(precision))
                return false;
            m_Loader.SetPrecision(precision);
        }
        return Literal(")");
    }

    // The name waits in the loader until its number has been read. The pair is added before the
    // "}" is checked, so a missing brace does not take it back.
    bool NamedValue()
    {
        std::string identifier;
        float value;
        if (!Literal("{") || !Identifier(identifier))
            return false;
        m_Loader.SetNamedValueName(identifier);
        if (!Literal("=") || !Real(value))
            return false;
        m_Loader.AddNamedValue(value);
        return Literal("}");
    }

    // Rewinds the text when the rule fails, so the next optional part starts from the same place.
    template <class Rule> void Optional(Rule rule)
    {
        size_t save = m_Pos;
        if (!(this->*rule)())
            m_Pos = save;
    }

    // The step is a number that follows the values without a ";": "a 5 0.1" is value 5 with step
    // 0.1, while "a[] 5; 0.1" is two values.
    bool OptionalStep()
    {
        float step;
        if (!Real(step))
            return false;
        m_Loader.SetStep(step);
        return true;
    }

    // Reports leftover text without failing the line, so ValueLine commits what it understood. The
    // position given is where parsing stopped, before any blanks.
    void EndOfLineCheck()
    {
        size_t remembered = m_Pos;
        SkipSpace();
        if (AtEnd())
            return;
        unsigned line = 1, column = 1;
        for (size_t i = 0; i < remembered; ++i) {
            char c = m_Text[i];
            if (c == '\t') {
                // Tab stops are four columns wide and columns start at 1: a tab at column 3 leads
                // to 5, one at column 5 leads to 9.
                column = ((column - 1) / 4 + 1) * 4 + 1;
            } else if (c == '\n') {
                // The "\r" of a "\r\n" pair has already counted the line.
                if (!(i > 0 && m_Text[i - 1] == '\r'))
                    ++line;
                column = 1;
            } else if (c == '\r') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        LogMessage(&g_Log, "%s : %s [Line: %u; Column: %u]\n", PositionLabel, ExpectedCommandMessage, line, column);
        m_Pos = remembered;
    }

    bool ValueLine()
    {
        size_t save = m_Pos;
        if (Literal("#"))
            m_Loader.MarkDisabled();
        else
            m_Pos = save;
        if (!LeafPath() || !ValueList())
            return false;
        // The optional parts have a fixed order. In "a 1 (int) <0, 5>" the range is tried before
        // the type, so "<0, 5>" is left over, gets reported, and the leaf is committed without
        // bounds.
        Optional(&LineParser::OptionalStep);
        Optional(&LineParser::Range);
        Optional(&LineParser::TypeOrPrecision);
        for (;;) {
            save = m_Pos;
            if (!NamedValue()) {
                m_Pos = save;
                break;
            }
        }
        EndOfLineCheck();
        m_Loader.CommitLeaf();
        return true;
    }

    bool OpenStateLine()
    {
        if (!Literal("%"))
            return false;
        m_Loader.ResetPath();
        if (!LeafPath())
            return false;
        m_Loader.ExpandParsedPath();
        return true;
    }

    bool SelectionLine()
    {
        if (!Literal("(") || !Path() || !Literal(")"))
            return false;
        m_Loader.SelectParsedPath();
        return true;
    }

    bool CommentLine()
    {
        SkipSpace();
        char c = Peek();
        // A single one of these characters starts a comment. "#" is not among them: it marks a
        // value line as disabled.
        if (c == '\\' || c == '/' || c == ';') {
            m_Pos = m_Text.size();
            return true;
        }
        return false;
    }

    const std::string& m_Text;
    TuningControl::CStructLoader& m_Loader;
    size_t m_Pos = 0;
};

} // namespace

bool TuningControl::CStructLoader::ParseLine(const std::string& line, LoadMode mode)
{
    if (line.empty() || line[0] == '\n' || line[0] == '\r')
        return true;
    // The mode must be set before parsing, since MarkDisabled and CommitLeaf read it while the
    // line is matched.
    m_iMode = mode;
    Reset();
    LineParser parser(line, *this);
    return parser.ParseLineRule();
}

// ---------------------------------------------------------------------------
// Actions

void TuningControl::CStructLoader::Reset()
{
    // Clears what a failed line may have left behind. The selected path is kept, because
    // FinishLoad needs it after the last line.
    m_Desc.Reset();
    m_Values.clear();
    m_Parts.clear();
}

void TuningControl::CStructLoader::MarkDisabled()
{
    if (m_iMode != IgnoreDisabledMark)
        m_Desc.m_bDisabled = true;
}

void TuningControl::CStructLoader::AddPathPart(const std::string& text)
{
    m_Parts.push_back(text);
}

void TuningControl::CStructLoader::SetArray()
{
    m_Desc.m_bArray = true;
}

void TuningControl::CStructLoader::ResetPath()
{
    m_Parts.clear();
    m_Desc.m_bArray = false;
}

void TuningControl::CStructLoader::AddValue(float x)
{
    // For a parameter not marked as an array the last value wins: "a 1; 2; 3" logs twice and keeps
    // 3.
    if (!m_Values.empty() && !m_Desc.m_bArray) {
        LogMessage(&g_Log, "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n");
        m_Values.clear();
    }
    m_Values.push_back(x);
}

void TuningControl::CStructLoader::SetStep(float x)
{
    // Keeps log10 away from zero and negative steps. Exponent 0 is also what WriteValues treats as
    // no step to write.
    if (x < 1e-10f)
        m_Desc.m_iStepExp = 0;
    else
        m_Desc.m_iStepExp = static_cast<int>(std::log10(x));
}

void TuningControl::CStructLoader::SetMin(float x)
{
    m_Desc.m_fMin = x;
    m_Desc.m_bHasMin = true;
}

void TuningControl::CStructLoader::SetMax(float x)
{
    m_Desc.m_fMax = x;
    m_Desc.m_bHasMax = true;
}

void TuningControl::CStructLoader::SetType(const std::string& text)
{
    if (text == "bool")
        m_Desc.m_eType = TypeBool;
    else if (text == "int")
        m_Desc.m_eType = TypeInt;
    else if (text == "float")
        m_Desc.m_eType = TypeFloat;
    else {
        LogMessage(&g_Log, "Ошибка файла настроек: неизвестный тип параметра: %s \n", text.c_str());
        m_Desc.m_eType = TypeFloat;
    }
}

void TuningControl::CStructLoader::SetPrecision(int n)
{
    m_Desc.m_iPrecisionExp = n;
}

void TuningControl::CStructLoader::SetNamedValueName(const std::string& text)
{
    m_sPendingName = text;
}

void TuningControl::CStructLoader::AddNamedValue(float x)
{
    m_Desc.m_Names.push_back(CNamedValue { m_sPendingName, x });
}

void TuningControl::CStructLoader::CommitLeaf()
{
    // With DropDisabled a disabled line never reaches the tree, but the collected state below is
    // cleared all the same.
    if (!(m_iMode == DropDisabled && m_Desc.m_bDisabled)) {
        // A path already in the tree is logged, and SetLeaf is still called for it.
        if (m_pRoot->FindLeafByParts(m_Parts)) {
            std::string path;
            for (size_t i = 0; i < m_Parts.size(); ++i) {
                if (i)
                    path += '.';
                path += m_Parts[i];
            }
            LogMessage(&g_Log, "ошибка файла настроек: неуникальное имя параметра ...%s\n", path.c_str());
        }
        m_pRoot->SetLeaf(m_Parts, m_Desc, m_Values);
    }
    m_Desc.Reset();
    m_Values.clear();
    m_Parts.clear();
    m_Desc.m_bArray = false;
}

void TuningControl::CStructLoader::ExpandParsedPath()
{
    CNode* node = nullptr;
    // "[]" names an array leaf; without it the path must lead to a branch. Nothing is created
    // here, so an open-state line has an effect only after the lines that build its path, and
    // WriteTree accordingly writes values first.
    if (m_Desc.m_bArray) {
        node = m_pRoot->FindLeafByParts(m_Parts);
    } else {
        CBranch* branch = m_pRoot;
        for (const std::string& part : m_Parts) {
            CBranch* child = branch->FindBranch(part);
            if (!child) {
                branch = nullptr;
                break;
            }
            branch = child;
        }
        // Only a path that names branches all the way opens anything.
        if (branch && branch != m_pRoot)
            node = branch;
    }
    if (node)
        node->SetExpanded(true);
}

void TuningControl::CStructLoader::SelectParsedPath()
{
    // Just stored here and resolved in FinishLoad, so a selection line may stand before the values
    // it refers to. A later one replaces it.
    m_SelectedPath = m_Parts;
}
