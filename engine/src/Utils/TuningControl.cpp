// The tuning tree object: binding, change handlers, aliases, panel keys and
// the filter.
#include "Engine/TuningControl.h"

#include "Engine/Log.h"

#include <cctype>
#include <set>

#include "Utils/BoundedRegex.h"
#include "Utils/PlatformServices.h"

TuningControl::TuningControl()
    : m_pStructLoader(std::make_unique<CStructLoader>(&m_Root))
    , m_pPathFinder(std::make_unique<CPathFinder>(&m_Root))
    , m_pVisibleFilter(std::make_unique<CVisibleFilter>(&m_Root))
{
    m_Root.m_bAlwaysVisible = true;
}

TuningControl::~TuningControl() = default;

// ---------------------------------------------------------------------------
// Binding

TuningControl::CLeaf* TuningControl::ReadLeaf(const std::string& path)
{
    // Reading is not passive: it enables the leaf again and marks its first value as used.
    // GetValue, GetValuePointer and the register methods come through here and share that effect.
    CLeaf* leaf = m_pPathFinder->GetLeaf(path, false);
    leaf->m_Desc.m_bDisabled = false;
    leaf->FirstValue().m_bUsed = true;
    return leaf;
}

float TuningControl::GetValue(const std::string& path)
{
    return ReadLeaf(path)->FirstValue().m_fValue;
}

float* TuningControl::GetValuePointer(const std::string& path)
{
    // A write through this pointer changes the value without calling a handler. Code that wants
    // handlers to run calls NotifyValueChanged afterwards, as the 'X' key does.
    return &ReadLeaf(path)->FirstValue().m_fValue;
}

TuningControl::CValue* TuningControl::RegisterValueRecord(float defaultValue, const std::string& path)
{
    // This has to be asked before ReadLeaf, which hands back a leaf for the path in either case.
    // The default goes to a new leaf alone: registering 5 for a path that already holds 3 keeps 3.
    bool existed = m_pPathFinder->HasLeaf(path);
    CLeaf* leaf = ReadLeaf(path);
    if (!existed)
        leaf->FirstValue().m_fValue = defaultValue;
    return &leaf->FirstValue();
}

float* TuningControl::RegisterValue(float defaultValue, const std::string& path)
{
    return &RegisterValueRecord(defaultValue, path)->m_fValue;
}

bool TuningControl::HasLeaf(const std::string& path)
{
    return m_pPathFinder->HasLeaf(path);
}

std::vector<float> TuningControl::GetValues(const std::string& path)
{
    CLeaf* leaf = m_pPathFinder->GetLeaf(path, true);
    leaf->m_Desc.m_bDisabled = false;
    std::vector<float> values;
    for (CValue& value : leaf->m_Values) {
        // The whole array counts as used here, whereas ReadLeaf marks the first value alone. The
        // caller gets copies, so later changes to the leaf do not show in them.
        value.m_bUsed = true;
        values.push_back(value.m_fValue);
    }
    return values;
}

void TuningControl::AddChangeHandler(const std::string& path, Handler1 handler)
{
    // Several handlers may share a path; a new one does not replace the others. It is called at
    // once with the present value, so the subscriber needs no first read of its own.
    auto it = m_Handlers1.emplace(path, std::move(handler));
    it->second(GetValue(path));
}

void TuningControl::AddChangeHandler2(const std::string& p1, const std::string& p2, Handler2 handler)
{
    // One shared record is filed under both paths, so a change of either finds it and passes both
    // values. If p1 equals p2, the record is filed there twice and a single change calls it twice.
    auto record = std::make_shared<CHandler2>(CHandler2 { std::move(handler), { p1, p2 } });
    for (const std::string& path : record->m_Paths)
        m_Handlers2.emplace(path, record);
    // Separate statements fix the order of the reads, last path first. As arguments of the call
    // their order would be unspecified.
    float v2 = GetValue(p2);
    float v1 = GetValue(p1);
    record->m_Function(v1, v2);
}

void TuningControl::AddChangeHandler3(
    const std::string& p1, const std::string& p2, const std::string& p3, Handler3 handler)
{
    auto record = std::make_shared<CHandler3>(CHandler3 { std::move(handler), { p1, p2, p3 } });
    for (const std::string& path : record->m_Paths)
        m_Handlers3.emplace(path, record);
    float v3 = GetValue(p3);
    float v2 = GetValue(p2);
    float v1 = GetValue(p1);
    record->m_Function(v1, v2, v3);
}

void TuningControl::AddChangeHandler4(
    const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4, Handler4 handler)
{
    auto record = std::make_shared<CHandler4>(CHandler4 { std::move(handler), { p1, p2, p3, p4 } });
    for (const std::string& path : record->m_Paths)
        m_Handlers4.emplace(path, record);
    float v4 = GetValue(p4);
    float v3 = GetValue(p3);
    float v2 = GetValue(p2);
    float v1 = GetValue(p1);
    record->m_Function(v1, v2, v3, v4);
}

void TuningControl::AddChangeHandler5(const std::string& p1, const std::string& p2, const std::string& p3,
    const std::string& p4, const std::string& p5, Handler5 handler)
{
    auto record = std::make_shared<CHandler5>(CHandler5 { std::move(handler), { p1, p2, p3, p4, p5 } });
    for (const std::string& path : record->m_Paths)
        m_Handlers5.emplace(path, record);
    float v5 = GetValue(p5);
    float v4 = GetValue(p4);
    float v3 = GetValue(p3);
    float v2 = GetValue(p2);
    float v1 = GetValue(p1);
    record->m_Function(v1, v2, v3, v4, v5);
}

namespace {

template <class Record> void CallRecord(TuningControl& tree, const Record& record);

template <> void CallRecord(TuningControl& tree, const TuningControl::CHandler2& r)
{
    // The values are read from the tree at the time of the call, so the handler gets the present
    // value of the paths that did not change as well.
    r.m_Function(tree.GetValue(r.m_Paths[0]), tree.GetValue(r.m_Paths[1]));
}

template <> void CallRecord(TuningControl& tree, const TuningControl::CHandler3& r)
{
    r.m_Function(tree.GetValue(r.m_Paths[0]), tree.GetValue(r.m_Paths[1]), tree.GetValue(r.m_Paths[2]));
}

template <> void CallRecord(TuningControl& tree, const TuningControl::CHandler4& r)
{
    r.m_Function(tree.GetValue(r.m_Paths[0]), tree.GetValue(r.m_Paths[1]), tree.GetValue(r.m_Paths[2]),
        tree.GetValue(r.m_Paths[3]));
}

template <> void CallRecord(TuningControl& tree, const TuningControl::CHandler5& r)
{
    r.m_Function(tree.GetValue(r.m_Paths[0]), tree.GetValue(r.m_Paths[1]), tree.GetValue(r.m_Paths[2]),
        tree.GetValue(r.m_Paths[3]), tree.GetValue(r.m_Paths[4]));
}

template <class Map> void CallEntriesUnder(TuningControl& tree, Map& map, const std::string& path)
{
    // Copy first: a handler may register further handlers under this path.
    std::vector<typename Map::mapped_type> records;
    // The copies are shared pointers, so a record stays alive during its call even if a handler
    // changes the map.
    auto range = map.equal_range(path);
    for (auto it = range.first; it != range.second; ++it)
        records.push_back(it->second);
    for (const auto& record : records)
        CallRecord(tree, *record);
}

template <class Map> void CallAllEntries(TuningControl& tree, Map& map)
{
    // A record is filed once for each of its paths and is called as often: a two-path handler runs
    // twice in one pass, with the current values each time.
    std::vector<typename Map::mapped_type> records;
    for (auto& entry : map)
        records.push_back(entry.second);
    for (const auto& record : records)
        CallRecord(tree, *record);
}

} // namespace

void TuningControl::NotifyValueChanged(float value, const std::string& path)
{
    // The tree must hold the new value before this is called. The general listener and the
    // one-path handlers get the argument, but handlers of several paths read the tree again and
    // would otherwise see the old value.
    if (m_pChangeHandler)
        m_pChangeHandler->OnValueChanged(path, value);
    std::vector<Handler1> singles;
    auto range = m_Handlers1.equal_range(path);
    for (auto it = range.first; it != range.second; ++it)
        singles.push_back(it->second);
    for (const Handler1& handler : singles)
        handler(value);
    CallEntriesUnder(*this, m_Handlers2, path);
    CallEntriesUnder(*this, m_Handlers3, path);
    CallEntriesUnder(*this, m_Handlers4, path);
    CallEntriesUnder(*this, m_Handlers5, path);
}

void TuningControl::CallHandlers(const std::string& path)
{
    std::vector<Handler1> singles;
    auto range = m_Handlers1.equal_range(path);
    for (auto it = range.first; it != range.second; ++it)
        singles.push_back(it->second);
    // Unlike NotifyValueChanged, this leaves m_pChangeHandler out and reads the value anew for
    // each handler, so a handler sees what an earlier one wrote.
    for (const Handler1& handler : singles)
        handler(GetValue(path));
    CallEntriesUnder(*this, m_Handlers2, path);
    CallEntriesUnder(*this, m_Handlers3, path);
    CallEntriesUnder(*this, m_Handlers4, path);
    CallEntriesUnder(*this, m_Handlers5, path);
}

void TuningControl::CallAllChangeHandlers()
{
    // Paths and handlers are copied first, so a handler that registers another does not disturb
    // this loop.
    std::vector<std::pair<std::string, Handler1>> singles(m_Handlers1.begin(), m_Handlers1.end());
    for (const auto& [path, handler] : singles)
        handler(GetValue(path));
    CallAllEntries(*this, m_Handlers2);
    CallAllEntries(*this, m_Handlers3);
    CallAllEntries(*this, m_Handlers4);
    CallAllEntries(*this, m_Handlers5);
}

struct TuningControl::CCompiledExpression {
    explicit CCompiledExpression(const std::string& expression)
        : m_Expression(expression, false, "the tuning alias expression")
    {
    }
    // Matching spends the expression's allowance of work.
    mutable BoundedRegex m_Expression;
};

std::string TuningControl::ApplyAliases(const std::string& path) const
{
    // Names copied again and again (each copy's name longer) make paths of
    // any length: a path longer than any a pack's names make meets no alias.
    static constexpr size_t kMaxAliasedPath = 512;
    // An empty result means that no alias applies, here as at the end. The message is logged just
    // when there are aliases that the path could have met.
    if (path.size() > kMaxAliasedPath) {
        if (!m_Aliases.empty())
            LogMessage(&g_Log, "Tuning: a path of %zu characters, more than %zu, takes no alias\n", path.size(),
                kMaxAliasedPath);
        return std::string();
    }
    // Aliases are tried in the order they were added, and the first whose expression matches the
    // whole path wins; its result is not matched again here.
    for (const CAlias& alias : m_Aliases) {
        std::vector<BoundedRegex::Capture> captures;
        if (alias.m_pCompiled->m_Expression.MatchWhole(path, &captures) == BoundedRegex::Outcome::Match)
            return BoundedRegex::FormatSed(path, captures, alias.m_sFormat);
    }
    return std::string();
}

void TuningControl::AddRegexAlias(const std::string& expression, const std::string& format)
{
    // An expression that is not taken is logged and makes no alias.
    auto compiled = std::make_shared<CCompiledExpression>(expression);
    if (!compiled->m_Expression.IsValid())
        return;
    // The alias has to be in the list before the loop below, because ApplyAliases looks there.
    // Aliases added earlier still take precedence over it.
    m_Aliases.push_back(CAlias { expression, format, std::move(compiled) });

    // The renames are gathered first, since moving handlers would change the map while it is being
    // walked. A key with two handlers yields two pairs; the first moves both handlers and the
    // second finds none left.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> targets;
    for (const auto& entry : m_Handlers1) {
        std::string target = ApplyAliases(entry.first);
        if (!target.empty()) {
            pairs.emplace_back(entry.first, target);
            targets.insert(target);
        }
    }
    for (const auto& [key, target] : pairs) {
        auto range = m_Handlers1.equal_range(key);
        if (range.first == range.second)
            continue; // handled on the key's first pair
        std::vector<Handler1> moved;
        for (auto it = range.first; it != range.second; ++it)
            moved.push_back(it->second);
        // The handlers are copied out before the erase, which destroys the entries, and filed
        // again after it, so that a target equal to the key is not erased too.
        m_Handlers1.erase(key);
        for (Handler1& handler : moved)
            m_Handlers1.emplace(target, std::move(handler));
        m_pPathFinder->GetLeaf(key, false)->Disable();
    }
    // The set holds each target once, so its handlers are called once however many keys were
    // renamed to it. A target without a leaf starts at 0, and that is what its handlers receive.
    for (const std::string& target : targets) {
        if (!m_pPathFinder->HasLeaf(target)) {
            CLeaf* leaf = ReadLeaf(target);
            leaf->FirstValue().m_fValue = 0.0f;
        }
        CallHandlers(target);
    }
}

// ---------------------------------------------------------------------------
// Panel cursor and keys

void TuningControl::MoveCursor(int delta)
{
    m_Root.ClearActive();
    const int last = m_Root.GetRowCount() - 1;
    // The sentinel of a path that is not shown must not overflow here.
    long long cursor = static_cast<long long>(m_iCursor) + delta;
    // The upper bound is applied before the lower one. With no rows, last is -1 and the second
    // check brings the cursor back to 0. With five rows, cursor 3 and a delta of 4 end on row 4.
    if (cursor >= last)
        cursor = last;
    if (cursor < 1)
        cursor = 0;
    m_iCursor = static_cast<int>(cursor);
    // A delta of 0 is useful for this step: after rows appear or vanish, it clamps the cursor and
    // looks up again which node the row now shows.
    m_Current = m_Root.GetRow(m_iCursor, std::string());
    if (m_Current.m_pNode) {
        m_Current.m_pNode->m_bActive = true;
        if (m_Current.m_pNode->IsLeaf())
            static_cast<CLeaf*>(m_Current.m_pNode)->m_iActiveValue = m_Current.m_iValue;
    }
}

void TuningControl::SelectPath(const std::vector<std::string>& parts, int valueIndex)
{
    // The parents are opened first so that the row of the last part can be found. The last part
    // itself keeps its state.
    if (parts.size() > 1)
        m_Root.ExpandPath(std::vector<std::string>(parts.begin(), parts.end() - 1));
    // With no parts the cursor keeps its row number. Otherwise MoveCursor brings the result into
    // range, even for a path that is not shown.
    if (!parts.empty())
        m_iCursor = m_Root.GetRowOfPath(parts, valueIndex);
    MoveCursor(0);
}

void TuningControl::SetExpandedAll(bool expanded)
{
    m_Root.SetExpandedAll(expanded);
    // Opening or closing branches renumbers the rows, so the old row number would point at an
    // unrelated node.
    m_iCursor = 0;
    MoveCursor(0);
}

namespace {

// These are Windows virtual-key codes. Letters and digits are missing because their codes equal
// the upper-case ASCII characters, which the key switch uses directly.
enum : int {
    KeyBack = 8,
    KeyTab = 9,
    KeyReturn = 13,
    KeyShift = 16,
    KeyControl = 17,
    KeyDelete = 46,
    KeyAdd = 107,
    KeySubtract = 109,
    KeyF5 = 116,
    KeyF6 = 117,
    KeyOemMinus = 189,
    KeyOemPeriod = 190,
};

std::vector<std::string> SplitDotted(const std::string& path)
{
    std::vector<std::string> parts;
    if (path.empty())
        return parts;
    // Empty parts are kept: "a.b" gives "a" and "b", while "a." gives "a" and an empty part. Just
    // an empty path gives no parts at all.
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
}

} // namespace

void TuningControl::OnKeyDown(int key)
{
    OnKeyDown(key, Platform::IsKeyHeld(KeyShift), Platform::IsKeyHeld(KeyControl));
}

void TuningControl::OnKeyDown(int key, bool shiftHeld, bool controlHeld)
{
    const float enableDraw = GetValue("Tuning.EnableDraw");
    // With drawing off the panel ignores its keys, except for the one that turns drawing on again.
    if (enableDraw == 0.0f && key != 'X')
        return;

    if (controlHeld) {
        char c = 0;
        // The range is tested first because isalnum is defined just for EOF and values that fit an
        // unsigned char.
        if (key >= 0 && key < 128 && std::isalnum(key))
            c = static_cast<char>(key);
        else if (key == KeyOemPeriod)
            c = '.';
        else if (key == KeyOemMinus)
            c = '_';
        if (c) {
            m_pVisibleFilter->AppendChar(c);
            MoveCursor(0);
        }
        return;
    }

    CNode* node = m_Current.m_pNode;
    CLeaf* leaf = node && node->IsLeaf() ? static_cast<CLeaf*>(node) : nullptr;
    // An array leaf has a row of its own, with index -1, above its values. This test keeps that
    // row and indexes past the end away from GetValue.
    const bool valueRow = leaf && m_Current.m_iValue >= 0 && m_Current.m_iValue < leaf->GetValueCount();
    // Needs a leaf, which its callers check. It reports the first value even when another element
    // of an array was changed.
    auto notify = [&]() {
        leaf->m_Desc.m_bDisabled = false;
        NotifyValueChanged(leaf->FirstValue().m_fValue, m_Current.m_sPath);
    };
    // A filter change renumbers the rows, so the selection is found again by its path and value
    // index instead of its row number.
    auto reselect = [&]() {
        std::string path = m_Current.m_sPath;
        int valueIndex = m_Current.m_iValue;
        SelectPath(SplitDotted(path), valueIndex);
    };

    if (shiftHeld) {
        if (key != KeyDelete)
            return;
        // On a value of an array just that element goes; on an array's own row, a single value or
        // a branch the whole node is disabled.
        if (leaf && leaf->m_Desc.m_bArray && m_Current.m_iValue >= 0) {
            leaf->RemoveValue(m_Current.m_iValue);
            notify();
        } else if (node) {
            node->Disable();
        }
        // The row under the cursor may have gone, so m_Current has to be looked up again.
        MoveCursor(0);
        return;
    }

    switch (key) {
    case KeyBack:
        if (!m_pVisibleFilter->m_sText.empty())
            m_pVisibleFilter->Backspace();
        reselect();
        break;
    case KeyTab:
        // Just rows that can hold others open and close: a branch, or an array's own row.
        if (node && (!leaf || (leaf->m_Desc.m_bArray && m_Current.m_iValue == -1))) {
            node->SetExpanded(!node->IsExpanded());
            MoveCursor(0);
        }
        break;
    case KeyReturn:
        if (valueRow) {
            leaf->m_Desc.m_bDisabled = false;
            // Digits, '.' and '-' merely collect in the candidate text. The value changes and the
            // handlers run when Return applies it.
            leaf->GetValue(m_Current.m_iValue).ApplyCandidate();
            notify();
        }
        break;
    case KeyDelete:
        m_pVisibleFilter->Clear();
        reselect();
        break;
    case 'A':
        MoveCursor(+1);
        break;
    case 'D':
        if (leaf)
            leaf->ChangeStep(-1);
        break;
    case 'E':
        if (leaf)
            leaf->ChangeStep(+1);
        break;
    case 'I':
        m_bShowDetails = !m_bShowDetails;
        break;
    case 'N':
        if (valueRow) {
            CValue& value = leaf->GetValue(m_Current.m_iValue);
            // The name can be switched on just when the leaf has names; without them the flag ends
            // up false.
            value.m_bShowName = !value.m_bShowName && !leaf->m_Desc.m_Names.empty();
            notify();
        }
        break;
    case 'Q':
        MoveCursor(-1);
        break;
    case 'S':
        if (valueRow) {
            leaf->ChangeValue(m_Current.m_iValue, -1);
            notify();
        }
        break;
    case 'W':
        if (valueRow) {
            leaf->ChangeValue(m_Current.m_iValue, +1);
            notify();
        }
        break;
    case 'X': {
        float* draw = GetValuePointer("Tuning.EnableDraw");
        *draw = *draw == 0.0f ? 1.0f : 0.0f;
        // The local notify is no use here, as it reports the selected leaf, which may be another
        // one or none.
        NotifyValueChanged(*draw, "Tuning.EnableDraw");
        break;
    }
    case 'Z': {
        float* background = GetValuePointer("Tuning.EnableBackground");
        *background = *background == 0.0f ? 1.0f : 0.0f;
        break;
    }
    case KeyAdd:
        // The array's own row is accepted as well, with index -1. The array must be open, so that
        // the cursor has a value row to move down to.
        if (leaf && leaf->m_Desc.m_bArray && leaf->IsExpanded()) {
            leaf->InsertValue(m_Current.m_iValue);
            notify();
            MoveCursor(+1);
        }
        break;
    case KeySubtract:
    case KeyOemMinus:
        if (valueRow) {
            leaf->m_Desc.m_bDisabled = false;
            leaf->GetValue(m_Current.m_iValue).m_sCandidate += '-';
        }
        break;
    case KeyF5:
        SetExpandedAll(true);
        break;
    case KeyF6:
        SetExpandedAll(false);
        break;
    case KeyOemPeriod:
        if (valueRow) {
            leaf->m_Desc.m_bDisabled = false;
            leaf->GetValue(m_Current.m_iValue).m_sCandidate += '.';
        }
        break;
    default:
        if (key >= '0' && key <= '9' && valueRow) {
            leaf->m_Desc.m_bDisabled = false;
            leaf->GetValue(m_Current.m_iValue).m_sCandidate += static_cast<char>(key);
        }
        break;
    }
}

// ---------------------------------------------------------------------------
// Filter

void TuningControl::CVisibleFilter::ParseWords()
{
    // (word? ".")* with blanks skipped between tokens; a word counts as soon
    // as it is read, even without a following ".".
    const std::string& text = m_sText;
    // Words are appended, so the caller empties the list first. " AB . C" gives "AB" and "C", and
    // "A..B" gives "A" and "B". Reading stops where a dot is due but missing: "A B" gives just
    // "A", and RebuildText then drops the rest from the text.
    size_t i = 0;
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (;;) {
        size_t save = i;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t start = i;
        while (i < text.size() && isWordChar(text[i]))
            ++i;
        if (i > start)
            m_Words.push_back(text.substr(start, i - start));
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i < text.size() && text[i] == '.') {
            ++i;
            continue;
        }
        (void)save;
        break;
    }
}

void TuningControl::CVisibleFilter::RebuildText()
{
    if (m_sText.empty())
        return;
    // The closing dot must survive, because the text is rebuilt after each typed character.
    // Without it, typing "AB", "." and "C" would end as "ABC" instead of "AB.C".
    const bool endsWithDot = m_sText.back() == '.';
    std::string text;
    for (size_t i = 0; i < m_Words.size(); ++i) {
        if (i)
            text += '.';
        text += m_Words[i];
    }
    // A text without any word (a lone ".") becomes empty: there is nothing
    // for the dot to separate.
    if (endsWithDot && !m_Words.empty())
        text += '.';
    m_sText = text;
}

void TuningControl::CVisibleFilter::Apply()
{
    m_Words.clear();
    ParseWords();
    // ApplyFilter sets the open marks but does not clear them, so those of the previous filter
    // have to go first. RebuildText comes last because it needs the new words.
    m_pRoot->ClearFilterOpen();
    m_pRoot->ApplyFilter(m_Words);
    RebuildText();
}

void TuningControl::CVisibleFilter::AppendChar(char c)
{
    m_sText += c;
    Apply();
}

void TuningControl::CVisibleFilter::Backspace()
{
    // Calling pop_back on an empty string is undefined.
    if (!m_sText.empty())
        m_sText.pop_back();
    Apply();
}

void TuningControl::CVisibleFilter::Clear()
{
    m_sText.clear();
    Apply();
}

void TuningControl::CVisibleFilter::SetText(const std::string& text)
{
    m_sText = text;
    Apply();
}

static std::string UpperCase(const std::string& text)
{
    std::string upper = text;
    // Names are raised to upper case but filter words are not, so a word has to be upper case
    // already to match. The cast is needed because toupper is undefined for negative char values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

void TuningControl::CBranch::ApplyFilter(const std::vector<std::string>& words)
{
    // No words left means that the names above have matched the whole filter, or that there is
    // none, so everything here is shown.
    if (words.empty()) {
        SetVisible(true);
        return;
    }
    for (auto& [name, branch] : m_Branches) {
        // A branch whose name contains the first word uses it up; another passes the full list
        // down, so the match may start deeper. With "AB" and "C", the branch "Cab" takes "AB", and
        // its leaf "Accel" then matches "C".
        if (UpperCase(name).find(words.front()) == std::string::npos) {
            branch.ApplyFilter(words);
        } else {
            std::vector<std::string> rest(words.begin() + 1, words.end());
            branch.ApplyFilter(rest);
            // The last word was matched by a child branch, so this branch is marked open to let
            // that child be seen.
            if (rest.empty())
                m_bFilterOpen = true;
        }
    }
    for (auto& [name, leaf] : m_Leaves) {
        // A leaf can match just the last word. With two words left it is hidden, even if its name
        // contains the first.
        bool visible = words.size() == 1 && UpperCase(name).find(words.front()) != std::string::npos;
        leaf.SetVisible(visible);
        if (visible)
            m_bFilterOpen = true;
    }
}
