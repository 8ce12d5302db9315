// The parameter tree: nodes, descriptions, values, find-or-create and rows.
#include "Engine/TuningControl.h"

#include <cmath>

#include "Engine/Log.h"
#include "Utils/NumberText.h"

// ---------------------------------------------------------------------------
// CDescription and CValue

void TuningControl::CDescription::ApplyExponentRule()
{
    // Whole numbers cannot show or step by a fraction, so a negative power of ten is raised to 0:
    // a step exponent of -1 (0.1) becomes 0 (1). Positive ones stay, so 2 still steps by 100.
    if (m_eType == TypeInt) {
        if (m_iStepExp < 0)
            m_iStepExp = 0;
        if (m_iPrecisionExp < 0)
            m_iPrecisionExp = 0;
    } else if (m_eType == TypeBool) {
        m_iStepExp = 0;
        m_iPrecisionExp = 0;
    }
}

// The current and the loaded value start equal, so a new record counts as unmodified. The name
// lookup reads both the value and the description, so the description must be filled in before a
// record is made on it.
TuningControl::CValue::CValue(float value, CDescription* desc, bool namesAllowed)
    : m_fLoaded(value)
    , m_fValue(value)
    , m_pDesc(desc)
    , m_bNamesAllowed(namesAllowed)
{
    m_bShowName = namesAllowed && FindNamedValue() >= 0;
}

// The upper limit is applied after the lower one, so it wins if the two cross. A bool is reduced
// to 0 or 1 last: 0.3 becomes 1.
float TuningControl::CValue::Constrained(float x) const
{
    if (m_pDesc->m_bHasMin && x < m_pDesc->m_fMin)
        x = m_pDesc->m_fMin;
    if (m_pDesc->m_bHasMax && x > m_pDesc->m_fMax)
        x = m_pDesc->m_fMax;
    if (m_pDesc->m_eType == TypeBool)
        x = std::fabs(x) > 1e-10f ? 1.0f : 0.0f;
    return x;
}

void TuningControl::CValue::Set(float x)
{
    m_fValue = Constrained(x);
}

// Applies the description's present limits to a value that was stored without them; the
// constructor does not constrain what it is given.
void TuningControl::CValue::Clamp()
{
    m_fValue = Constrained(m_fValue);
}

// Half a unit of the last digit kept: an exponent of -2 gives 0.005, so 1.004 matches 1.0 and
// 1.006 does not.
static float Tolerance(int precisionExp)
{
    return 0.5f * std::pow(10.0f, static_cast<float>(precisionExp));
}

// Returns the index of the first name within tolerance, or -1 when none fits; when two names lie
// that close together, the earlier one wins.
int TuningControl::CValue::FindNamedValue() const
{
    const float tolerance = Tolerance(m_pDesc->m_iPrecisionExp);
    for (size_t i = 0; i < m_pDesc->m_Names.size(); ++i)
        if (std::fabs(m_pDesc->m_Names[i].m_fValue - m_fValue) < tolerance)
            return static_cast<int>(i);
    return -1;
}

bool TuningControl::CValue::EqualsWithinPrecision(float x) const
{
    return std::fabs(x - m_fValue) < Tolerance(m_pDesc->m_iPrecisionExp);
}

// Compares with the loaded value by a fixed small threshold, not by the display precision. At a
// precision exponent of -2, going from 1.0 to 1.001 is a modification although
// EqualsWithinPrecision still holds.
bool TuningControl::CValue::IsModified() const
{
    return std::fabs(m_fLoaded - m_fValue) > 1.1920929e-7f;
}

// Takes the longest number at the start of the typed text and ignores the rest, so "12abc" sets
// 12. Text without a digit leaves the value alone, but is still cleared and still turns the name
// display off.
void TuningControl::CValue::ApplyCandidate()
{
    if (m_sCandidate.empty())
        return;
    // A real number from the start: sign, digits, point and fraction, exponent.
    const char* text = m_sCandidate.c_str();
    size_t i = 0;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    size_t digits = 0;
    while (text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (text[i] == '.') {
        ++i;
        while (text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    if (digits > 0) {
        // The exponent is taken only when it has digits of its own; "1.5e" and "1.5e+" both end
        // before the "e" and read as 1.5.
        size_t end = i;
        if (text[i] == 'e' || text[i] == 'E') {
            size_t j = i + 1;
            if (text[j] == '+' || text[j] == '-')
                ++j;
            size_t expDigits = 0;
            while (text[j] >= '0' && text[j] <= '9')
                ++j, ++expDigits;
            if (expDigits > 0)
                end = j;
        }
        double number = 0.0;
        NumberText::ReadDouble(std::string_view(text, end), number);
        // Goes through Set, so typed numbers obey the same limits as stepped ones.
        Set(static_cast<float>(number));
    }
    m_sCandidate.clear();
    m_bShowName = false;
}

// ---------------------------------------------------------------------------
// CLeaf

int TuningControl::CLeaf::GetRowCount() const
{
    if (!IsEnabledAndVisible())
        return 0;
    // An expanded array has a header row and one row for each value, so three values give four
    // rows.
    if (m_Desc.m_bArray && m_bExpanded)
        return 1 + static_cast<int>(m_Values.size());
    return 1;
}

// For an array, row 0 is the header and gives value index -1, and row 2 gives value 1. A single
// value has one row, which stands for value 0.
TuningControl::CRow TuningControl::CLeaf::GetRow(int index, const std::string& path)
{
    return CRow { this, m_Desc.m_bArray ? index - 1 : 0, path };
}

bool TuningControl::CLeaf::IsModified() const
{
    // A hidden leaf reports no change, and so adds none to the IsModified of the branches above
    // it.
    if (!m_bVisible)
        return false;
    for (const CValue& value : m_Values)
        if (value.IsModified())
            return true;
    return false;
}

void TuningControl::CLeaf::SetDescription(const CDescription& desc, const std::vector<float>& values)
{
    m_Desc = desc;
    // The description must be complete before the records are made, because each one looks up its
    // name through the pointer to it. The old records go, and the given values become the loaded
    // ones.
    m_Desc.ApplyExponentRule();
    m_Values.clear();
    for (float value : values)
        m_Values.emplace_back(value, &m_Desc, true);
    // A leaf always has at least one value record once described.
    if (m_Values.empty())
        m_Values.emplace_back(0.0f, &m_Desc, true);
}

// Changes the description but keeps the values and their loaded state. The values are not brought
// within the new limits here; that takes a Clamp or Set.
void TuningControl::CLeaf::SetDescription(const CDescription& desc)
{
    m_Desc = desc;
    m_Desc.ApplyExponentRule();
    for (CValue& value : m_Values)
        value.m_pDesc = &m_Desc;
}

// An index out of range gives the first value, which also serves the header's -1. The list must
// not be empty, which describing the leaf with values and RemoveValue's refusal see to.
TuningControl::CValue& TuningControl::CLeaf::GetValue(int index)
{
    auto it = m_Values.begin();
    if (index > 0 && index < static_cast<int>(m_Values.size()))
        std::advance(it, index);
    return *it;
}

void TuningControl::CLeaf::ChangeValue(int index, int delta)
{
    if (index < 0 || index >= static_cast<int>(m_Values.size()))
        return;
    CValue& value = GetValue(index);
    float result;
    const int count = static_cast<int>(m_Desc.m_Names.size());
    // While a name is shown, the change moves through the names instead of adding a step.
    if (value.m_bShowName && count > 0) {
        int current = value.FindNamedValue();
        // The second modulo keeps the index positive, so the names wrap both ways: with three
        // names, going -1 from index 0 gives (-1 + 3) % 3 = 2. A value that fits no name starts
        // from -1, so +1 leads to the first name.
        int next = ((current + delta) % count + count) % count;
        result = m_Desc.m_Names[static_cast<size_t>(next)].m_fValue;
    } else {
        // With a step exponent of -1, a delta of 3 adds 0.3.
        result = value.m_fValue + static_cast<float>(delta) * std::pow(10.0f, static_cast<float>(m_Desc.m_iStepExp));
    }
    value.Set(result);
}

// The step belongs to the description, so it changes for all values of the leaf. Applying the rule
// again keeps an integer's step from falling below 1.
void TuningControl::CLeaf::ChangeStep(int delta)
{
    m_Desc.m_iStepExp += delta;
    m_Desc.ApplyExponentRule();
}

// Inserts a zero after the given value: index 1 puts it at position 2, and -1 puts it at the
// front. Indices beyond either end are pulled in first, so the advance stays within the list.
void TuningControl::CLeaf::InsertValue(int index)
{
    if (index < -1)
        index = -1;
    if (index >= static_cast<int>(m_Values.size()))
        index = static_cast<int>(m_Values.size()) - 1;
    auto it = m_Values.begin();
    std::advance(it, index + 1);
    m_Values.emplace(it, 0.0f, &m_Desc, true);
}

void TuningControl::CLeaf::RemoveValue(int index)
{
    // The last remaining value is never removed, since GetValue relies on there being one.
    if (m_Values.size() < 2 || index < 0 || index >= static_cast<int>(m_Values.size()))
        return;
    auto it = m_Values.begin();
    std::advance(it, index);
    m_Values.erase(it);
}

// ---------------------------------------------------------------------------
// CBranch

bool TuningControl::CBranch::AnyFilterOpenBelow() const
{
    for (const auto& [name, branch] : m_Branches)
        if (branch.m_bFilterOpen || branch.AnyFilterOpenBelow())
            return true;
    return false;
}

// An explicit choice overrides the filter. Without clearing the flags here and below, IsExpanded
// would still answer true after a collapse.
void TuningControl::CBranch::SetExpanded(bool expanded)
{
    m_bExpanded = expanded;
    ClearFilterOpen();
}

bool TuningControl::CBranch::IsExpanded() const
{
    // A branch opened by the filter also opens those above it, without touching their own
    // m_bExpanded, so clearing the filter flags brings the earlier state back.
    return m_bExpanded || m_bFilterOpen || AnyFilterOpenBelow();
}

void TuningControl::CBranch::ClearFilterOpen()
{
    m_bFilterOpen = false;
    for (auto& [name, branch] : m_Branches)
        branch.ClearFilterOpen();
}

int TuningControl::CBranch::GetRowCount() const
{
    if (!IsEnabledAndVisible())
        return 0;
    // A closed branch still shows its own row. The order used below, branches before leaves, must
    // stay the same in GetRow and GetRowOfPathFrom, or rows and paths no longer agree.
    if (!IsExpanded())
        return 1;
    int rows = 1;
    for (const auto& [name, branch] : m_Branches)
        rows += branch.GetRowCount();
    for (const auto& [name, leaf] : m_Leaves)
        rows += leaf.GetRowCount();
    return rows;
}

static std::string ChildPath(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "." + name;
}

// The path passed in is this branch's own. Each child takes up as many indices as its GetRowCount
// says, and the index is made relative to it on the way down; a hidden child has no rows and is
// passed over. An index past the end gives an empty row.
TuningControl::CRow TuningControl::CBranch::GetRow(int index, const std::string& parentPath)
{
    if (index == 0)
        return CRow { this, -1, parentPath };
    int before = 1;
    for (auto& [name, branch] : m_Branches) {
        int rows = branch.GetRowCount();
        if (index < before + rows)
            return branch.GetRow(index - before, ChildPath(parentPath, name));
        before += rows;
    }
    for (auto& [name, leaf] : m_Leaves) {
        int rows = leaf.GetRowCount();
        if (index < before + rows)
            return leaf.GetRow(index - before, ChildPath(parentPath, name));
        before += rows;
    }
    return CRow {};
}

// Derived from what lies below, not stored: one enabled leaf anywhere keeps the branch enabled,
// while an empty branch counts as disabled unless it is always visible.
bool TuningControl::CBranch::IsDisabled() const
{
    if (m_bAlwaysVisible)
        return false;
    for (const auto& [name, branch] : m_Branches)
        if (!branch.IsDisabled())
            return false;
    for (const auto& [name, leaf] : m_Leaves)
        if (!leaf.IsDisabled())
            return false;
    return true;
}

// Needs a single leaf that is enabled and visible at once; one enabled but hidden leaf beside a
// visible but disabled one is not enough.
bool TuningControl::CBranch::IsEnabledAndVisible() const
{
    if (m_bAlwaysVisible)
        return true;
    for (const auto& [name, branch] : m_Branches)
        if (branch.IsEnabledAndVisible())
            return true;
    for (const auto& [name, leaf] : m_Leaves)
        if (leaf.IsEnabledAndVisible())
            return true;
    return false;
}

// Only leaves carry the state, so this and SetVisible just pass the call down. An always visible
// branch keeps its row either way.
void TuningControl::CBranch::Disable()
{
    for (auto& [name, branch] : m_Branches)
        branch.Disable();
    for (auto& [name, leaf] : m_Leaves)
        leaf.Disable();
}

void TuningControl::CBranch::SetVisible(bool visible)
{
    for (auto& [name, branch] : m_Branches)
        branch.SetVisible(visible);
    for (auto& [name, leaf] : m_Leaves)
        leaf.SetVisible(visible);
}

bool TuningControl::CBranch::IsModified() const
{
    for (const auto& [name, branch] : m_Branches)
        if (branch.IsModified())
            return true;
    for (const auto& [name, leaf] : m_Leaves)
        if (leaf.IsModified())
            return true;
    return false;
}

// The map points into the list's entries, which works because std::list does not move its nodes
// when others are added.
template <class T>
T* TuningControl::CBranch::CIndex<T>::Find(std::list<std::pair<std::string, T>>& list, const std::string& name)
{
    // The tree only adds at the lists' ends (Add); a list changed in any
    // other way makes the map again, the first of a name winning.
    if (m_iCovered != list.size()) {
        m_Map.clear();
        for (auto& entry : list)
            m_Map.emplace(entry.first, &entry.second);
        m_iCovered = list.size();
    }
    const auto found = m_Map.find(name);
    return found == m_Map.end() ? nullptr : found->second;
}

template <class T> void TuningControl::CBranch::CIndex<T>::Add(std::list<std::pair<std::string, T>>& list)
{
    // Only when the map covered the list before the new last entry.
    if (m_iCovered + 1 == list.size()) {
        m_Map.emplace(list.back().first, &list.back().second);
        m_iCovered = list.size();
    }
}

TuningControl::CBranch* TuningControl::CBranch::FindBranch(const std::string& name)
{
    return m_BranchIndex.Find(m_Branches, name);
}

TuningControl::CLeaf* TuningControl::CBranch::FindLeaf(const std::string& name)
{
    return m_LeafIndex.Find(m_Leaves, name);
}

// All names but the last are branches and the last is a leaf. Nothing is created on the way; a
// missing branch ends the search with null.
TuningControl::CLeaf* TuningControl::CBranch::FindLeafByParts(const std::vector<std::string>& parts)
{
    if (parts.empty())
        return nullptr;
    CBranch* branch = this;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        branch = branch->FindBranch(parts[i]);
        if (!branch)
            return nullptr;
    }
    return branch->FindLeaf(parts.back());
}

// Creates the missing branches and the leaf, then describes it. A leaf that already exists has its
// values replaced and keeps its address.
TuningControl::CLeaf* TuningControl::CBranch::SetLeaf(
    const std::vector<std::string>& parts, const CDescription& desc, const std::vector<float>& values)
{
    if (parts.empty())
        return nullptr;
    CBranch* branch = this;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        CBranch* child = branch->FindBranch(parts[i]);
        if (!child) {
            // Built in place in the list, since the index and the value records keep pointers to
            // what is inside.
            branch->m_Branches.emplace_back(
                std::piecewise_construct, std::forward_as_tuple(parts[i]), std::forward_as_tuple());
            child = &branch->m_Branches.back().second;
            // Must follow the emplace, because Add registers the list's last entry.
            branch->m_BranchIndex.Add(branch->m_Branches);
        }
        branch = child;
    }
    CLeaf* leaf = branch->FindLeaf(parts.back());
    if (!leaf) {
        branch->m_Leaves.emplace_back(
            std::piecewise_construct, std::forward_as_tuple(parts.back()), std::forward_as_tuple());
        leaf = &branch->m_Leaves.back().second;
        branch->m_LeafIndex.Add(branch->m_Leaves);
    }
    leaf->SetDescription(desc, values);
    return leaf;
}

void TuningControl::CBranch::SetExpandedAll(bool expanded)
{
    // Sets the flag directly and leaves the filter flags alone, so a branch opened by the filter
    // stays open after collapsing all. Always visible branches keep their state, but their
    // children are still changed.
    if (!m_bAlwaysVisible)
        m_bExpanded = expanded;
    for (auto& [name, branch] : m_Branches)
        branch.SetExpandedAll(expanded);
    for (auto& [name, leaf] : m_Leaves)
        leaf.SetExpanded(expanded);
}

void TuningControl::CBranch::ClearActive()
{
    m_bActive = false;
    for (auto& [name, branch] : m_Branches)
        branch.ClearActive();
    for (auto& [name, leaf] : m_Leaves)
        leaf.m_bActive = false;
}

void TuningControl::CBranch::ExpandPath(const std::vector<std::string>& parts)
{
    CBranch* branch = this;
    for (const std::string& part : parts) {
        branch = branch->FindBranch(part);
        // Stops at the first name that is no branch, so a leaf's full path can be given and opens
        // just the branches leading to it.
        if (!branch)
            return;
        branch->SetExpanded(true);
    }
}

// Gives the index that GetRow takes, with 0 for this branch itself. The branches on the path are
// counted as if open, so the number fits the rows only once they are expanded, as ExpandPath does.
int TuningControl::CBranch::GetRowOfPath(const std::vector<std::string>& parts, int valueIndex) const
{
    return GetRowOfPathFrom(parts, 0, valueIndex);
}

int TuningControl::CBranch::GetRowOfPathFrom(const std::vector<std::string>& parts, size_t first, int valueIndex) const
{
    if (first >= parts.size())
        return 0;
    int s = 0;
    for (const auto& [name, branch] : m_Branches) {
        if (name == parts[first]) {
            if (!branch.IsEnabledAndVisible())
                return NotShown;
            int below = branch.GetRowOfPathFrom(parts, first + 1, valueIndex);
            if (below == NotShown)
                return NotShown;
            // The 1 is this branch's own row. For "A.y", with A first in the root and x before y
            // in it, y is row 2 within A and 0 + 1 + 2 = 3 from the root.
            return s + 1 + below;
        }
        s += branch.GetRowCount();
    }
    // More than one name is left and no branch has the first, so no leaf can match.
    if (parts.size() - first > 1)
        return NotShown;
    for (const auto& [name, leaf] : m_Leaves) {
        if (name == parts[first]) {
            if (!leaf.IsEnabledAndVisible())
                return NotShown;
            // An array's header is at s + 1, so value 0 is at s + 2 and a valueIndex of -1 gives
            // the header.
            return leaf.m_Desc.m_bArray ? s + 2 + valueIndex : s + 1;
        }
        s += leaf.GetRowCount();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// CPathFinder

void TuningControl::CPathFinder::SplitPath(const std::string& path)
{
    m_Parts.clear();
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        if (dot == std::string::npos) {
            m_Parts.push_back(path.substr(start));
            break;
        }
        m_Parts.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
}

// Does not return null: an unknown path is created with the single value 0. The array flag counts
// only then; an existing leaf keeps its own.
TuningControl::CLeaf* TuningControl::CPathFinder::GetLeaf(const std::string& path, bool isArray)
{
    SplitPath(path);
    if (m_Parts.size() > MaxPathParts) {
        // All overlong paths share this one leaf outside the tree, so they also share its value,
        // and the message is logged only for the first.
        if (!m_pOutside) {
            LogMessage(&g_Log, "A tuning path of more than %zu names is not kept in the tree: %.100s...\n",
                MaxPathParts, path.c_str());
            m_pOutside = std::make_unique<CLeaf>();
            m_pOutside->SetDescription(CDescription(), std::vector<float> { 0.0f });
        }
        return m_pOutside.get();
    }
    if (CLeaf* leaf = m_pRoot->FindLeafByParts(m_Parts))
        return leaf;
    CDescription desc;
    desc.m_bArray = isArray;
    return m_pRoot->SetLeaf(m_Parts, desc, std::vector<float> { 0.0f });
}

// Looks without creating. An overlong path is reported as absent even after GetLeaf has returned
// the shared leaf for it.
bool TuningControl::CPathFinder::HasLeaf(const std::string& path)
{
    SplitPath(path);
    return m_Parts.size() <= MaxPathParts && m_pRoot->FindLeafByParts(m_Parts) != nullptr;
}
