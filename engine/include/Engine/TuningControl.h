// The tree of tunable parameters: named float leaves addressed by dotted
// paths, their descriptions, bindings, change handlers, loaders, the values
// file writer, the panel's key handling and its drawing.
#pragma once

#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CachedText;

class TuningControl {
public:
    enum LoadMode { DropDisabled = 0, IgnoreDisabledMark = 1, KeepDisabled = 2 };

    // The one observer told of every change, before the path's own handlers.
    class CChangeHandler {
    public:
        virtual void OnValueChanged(const std::string& path, float value) = 0;

    protected:
        ~CChangeHandler() = default;
    };

    struct CNamedValue {
        std::string m_sName;
        float m_fValue = 0.0f;
    };

    enum ValueType { TypeFloat = 0, TypeInt = 1, TypeBool = 2 };

    struct CDescription {
        int m_iStepExp = 0;
        int m_iPrecisionExp = -5;
        float m_fMax = 0.0f;
        bool m_bHasMax = false;
        float m_fMin = 0.0f;
        bool m_bHasMin = false;
        std::vector<CNamedValue> m_Names;
        int m_eType = TypeFloat;
        bool m_bArray = false;
        bool m_bDisabled = false;

        void Reset() { *this = CDescription(); }
        // Int leaves step in whole numbers, bool leaves only by one.
        void ApplyExponentRule();
    };

    static constexpr int MaxPanelRowsEachSide = 100;

    // The panel's look, read from the tree's own parameters each time the
    // panel is drawn (ReadPanelStyle). Colours keep alpha 1.
    struct CColour {
        float r = 0, g = 0, b = 0, a = 1;
    };
    // Fills a rectangle in screen pixels.
    using RectDrawer = std::function<void(int x1, int y1, int x2, int y2, const CColour& colour)>;
    struct CPanelStyle {
        CColour activeAdd, branches, leaves, values, details, background, filter, path;
        bool enableBackground = false;
        float backgroundDisplX = 0, backgroundDisplY = 0;
        int tabShift = 0;
        float fontScale = 1.0f;
        float posX = 0, posY = 0;
        int showedParametersDispl = 0; // rows above and below the cursor, at most MaxPanelRowsEachSide
        // Where the row backgrounds go: Font::DrawRect when empty.
        RectDrawer drawRect;
    };

    class CValue {
    public:
        CValue(float value, CDescription* desc, bool namesAllowed);

        // The panel's text of the value: a typed candidate, the name, or
        // the number as its type shows it.
        std::string ToText() const;

        void Set(float x);
        void Clamp();
        int FindNamedValue() const;
        bool EqualsWithinPrecision(float x) const;
        bool IsModified() const;
        void ApplyCandidate();

        float m_fLoaded;
        float m_fValue;
        bool m_bUsed = false;
        CDescription* m_pDesc;
        bool m_bShowName = false;
        bool m_bNamesAllowed;
        std::string m_sCandidate;

    private:
        float Constrained(float x) const;
    };

    class CNode;
    class CBranch;
    class CLeaf;

    struct CRow {
        CNode* m_pNode = nullptr;
        int m_iValue = 0;
        std::string m_sPath;
    };

    class CNode {
    public:
        CNode() = default;
        CNode(const CNode&) = delete;
        CNode& operator=(const CNode&) = delete;

        virtual bool IsLeaf() const = 0;
        virtual void SetExpanded(bool expanded) { m_bExpanded = expanded; }
        virtual bool IsExpanded() const { return m_bExpanded; }
        virtual int GetRowCount() const = 0;
        virtual CRow GetRow(int index, const std::string& parentPath) = 0;
        // Each returns false when a write to the file failed.
        virtual bool WriteValues(FILE* file, const std::string& path) const = 0;
        virtual bool WriteOpenState(FILE* file, const std::string& path) const = 0;
        virtual bool IsDisabled() const = 0;
        virtual bool IsEnabledAndVisible() const = 0;
        virtual void Disable() = 0;
        virtual void SetVisible(bool visible) = 0;
        virtual bool IsModified() const = 0;
        // Draws the node's panel rows from the given row on (the rows of an
        // open node's children follow it) where they fall within the window
        // around the cursor row.
        virtual void DrawRow(CachedText& text, const CPanelStyle& style, int row, int depth, const std::string& name,
            int cursor, bool showDetails)
            = 0;

        bool m_bExpanded = false;
        bool m_bActive = false;

    protected:
        ~CNode() = default;
    };

    class CLeaf final : public CNode {
    public:
        CLeaf() = default;

        bool IsLeaf() const override { return true; }
        int GetRowCount() const override;
        CRow GetRow(int index, const std::string& path) override;
        bool WriteValues(FILE* file, const std::string& path) const override;
        bool WriteOpenState(FILE* file, const std::string& path) const override;
        bool IsDisabled() const override { return m_Desc.m_bDisabled; }
        bool IsEnabledAndVisible() const override { return !m_Desc.m_bDisabled && m_bVisible; }
        void Disable() override { m_Desc.m_bDisabled = true; }
        void SetVisible(bool visible) override { m_bVisible = visible; }
        bool IsModified() const override;
        void DrawRow(CachedText& text, const CPanelStyle& style, int row, int depth, const std::string& name,
            int cursor, bool showDetails) override;

        void SetDescription(const CDescription& desc, const std::vector<float>& values);
        void SetDescription(const CDescription& desc);
        void ChangeValue(int index, int delta);
        void ChangeStep(int delta);
        void InsertValue(int index);
        void RemoveValue(int index);
        CValue& GetValue(int index);
        CValue& FirstValue() { return m_Values.front(); }
        int GetValueCount() const { return static_cast<int>(m_Values.size()); }

        bool m_bVisible = true;
        CDescription m_Desc;
        // A list keeps every record at a stable address, so bound pointers
        // survive the panel inserting and erasing values.
        std::list<CValue> m_Values;
        int m_iActiveValue = 0;
    };

    class CBranch final : public CNode {
    public:
        CBranch() = default;

        bool IsLeaf() const override { return false; }
        void SetExpanded(bool expanded) override;
        bool IsExpanded() const override;
        int GetRowCount() const override;
        CRow GetRow(int index, const std::string& parentPath) override;
        bool WriteValues(FILE* file, const std::string& path) const override;
        bool WriteOpenState(FILE* file, const std::string& path) const override;
        bool IsDisabled() const override;
        bool IsEnabledAndVisible() const override;
        void Disable() override;
        void SetVisible(bool visible) override;
        bool IsModified() const override;
        void DrawRow(CachedText& text, const CPanelStyle& style, int row, int depth, const std::string& name,
            int cursor, bool showDetails) override;

        CBranch* FindBranch(const std::string& name);
        CLeaf* FindLeaf(const std::string& name);
        CLeaf* FindLeafByParts(const std::vector<std::string>& parts);
        CLeaf* SetLeaf(
            const std::vector<std::string>& parts, const CDescription& desc, const std::vector<float>& values);
        void SetExpandedAll(bool expanded);
        void ClearActive();
        void ExpandPath(const std::vector<std::string>& parts);
        int GetRowOfPath(const std::vector<std::string>& parts, int valueIndex) const;
        void ApplyFilter(const std::vector<std::string>& words);
        void ClearFilterOpen();

        std::list<std::pair<std::string, CBranch>> m_Branches;
        std::list<std::pair<std::string, CLeaf>> m_Leaves;
        bool m_bAlwaysVisible = false;
        bool m_bFilterOpen = false;

    private:
        // The children by name beside the lists, which keep their order and
        // addresses: a values file of many names is read in n log n steps.
        // Ordered, not hashed: the names come from values files, packs and
        // scripts, and names of one string hash (its seed is fixed) are easily
        // made; 110,000 of them held a values file's read for over 5 minutes.
        template <class T> struct CIndex {
            T* Find(std::list<std::pair<std::string, T>>& list, const std::string& name);
            void Add(std::list<std::pair<std::string, T>>& list);
            std::map<std::string, T*, std::less<>> m_Map;
            size_t m_iCovered = 0; // list entries the map was made from
        };

        bool AnyFilterOpenBelow() const;
        int GetRowOfPathFrom(const std::vector<std::string>& parts, size_t first, int valueIndex) const;

        CIndex<CBranch> m_BranchIndex;
        CIndex<CLeaf> m_LeafIndex;
    };

    // The lowest int32: a path whose row is not shown.
    static constexpr int NotShown = -2147483647 - 1;

    // The most names a path may have (the program's own tuning file nests 5
    // deep): the tree is walked a level a call, so nothing may make it deeper.
    static constexpr size_t MaxPathParts = 64;
    // Whether the values file can hold the name as one part of a path:
    // letters, digits and '_'. Others (names from packs and scripts) stay in
    // the tree but are never written, since the file could not read them back
    // and a line feed in one would start a line of its own.
    static bool IsWritableName(const std::string& name);
    // Whether the values file can hold and read back the whole path: at most
    // MaxPathParts writable names joined by '.'.
    static bool IsWritablePath(const std::string& path);

    class CPathFinder {
    public:
        explicit CPathFinder(CBranch* root)
            : m_pRoot(root)
        {
        }
        void SplitPath(const std::string& path);
        // A path of more than MaxPathParts names is not kept: it gets a leaf
        // of its own outside the tree (logged the first time).
        CLeaf* GetLeaf(const std::string& path, bool isArray = false);
        bool HasLeaf(const std::string& path);

        CBranch* m_pRoot;
        std::vector<std::string> m_Parts;
        std::unique_ptr<CLeaf> m_pOutside;
    };

    class CVisibleFilter {
    public:
        explicit CVisibleFilter(CBranch* root)
            : m_pRoot(root)
        {
        }
        void Apply();
        void ParseWords();
        void RebuildText();
        void AppendChar(char c);
        void Backspace();
        void Clear();
        void SetText(const std::string& text);

        CBranch* m_pRoot;
        std::vector<std::string> m_Words;
        std::string m_sText;
    };

    // Collects what the line grammar's actions find on one line and commits it.
    class CStructLoader {
    public:
        explicit CStructLoader(CBranch* root)
            : m_pRoot(root)
        {
        }

        bool ParseLine(const std::string& line, LoadMode mode);
        void Reset();

        void MarkDisabled();
        void AddPathPart(const std::string& text);
        void SetArray();
        void ResetPath();
        void AddValue(float x);
        void SetStep(float x);
        void SetMin(float x);
        void SetMax(float x);
        void SetType(const std::string& text);
        void SetPrecision(int n);
        void SetNamedValueName(const std::string& text);
        void AddNamedValue(float x);
        void CommitLeaf();
        void ExpandParsedPath();
        void SelectParsedPath();

        CBranch* m_pRoot;
        int m_iMode = KeepDisabled;
        CDescription m_Desc;
        std::vector<float> m_Values;
        std::vector<std::string> m_Parts;
        std::string m_sPendingName;
        std::vector<std::string> m_SelectedPath;
    };

    using Handler1 = std::function<void(float)>;
    using Handler2 = std::function<void(float, float)>;
    using Handler3 = std::function<void(float, float, float)>;
    using Handler4 = std::function<void(float, float, float, float)>;
    using Handler5 = std::function<void(float, float, float, float, float)>;

    template <int N, class F> struct CHandlerN {
        F m_Function;
        std::string m_Paths[N];
    };
    using CHandler2 = CHandlerN<2, Handler2>;
    using CHandler3 = CHandlerN<3, Handler3>;
    using CHandler4 = CHandlerN<4, Handler4>;
    using CHandler5 = CHandlerN<5, Handler5>;

    // The compiled expression lives in the implementation, keeping the
    // matcher out of this widely included header.
    struct CCompiledExpression;
    struct CAlias {
        std::string m_sExpression;
        std::string m_sFormat;
        std::shared_ptr<const CCompiledExpression> m_pCompiled;
    };

    TuningControl();
    TuningControl(const TuningControl&) = delete;
    TuningControl& operator=(const TuningControl&) = delete;
    virtual ~TuningControl();

    // ---- binding (reading a path enables its leaf and marks it used) ----
    void SetChangeHandler(CChangeHandler* handler) { m_pChangeHandler = handler; }
    float* GetValuePointer(const std::string& path);
    float* RegisterValue(float defaultValue, const std::string& path);
    float* RegisterValue(const std::string& path, float defaultValue) { return RegisterValue(defaultValue, path); }
    CValue* RegisterValueRecord(float defaultValue, const std::string& path);
    float GetValue(const std::string& path);
    bool HasLeaf(const std::string& path);
    std::vector<float> GetValues(const std::string& path);
    void AddChangeHandler(const std::string& path, Handler1 handler);
    void AddChangeHandler2(const std::string& p1, const std::string& p2, Handler2 handler);
    void AddChangeHandler3(const std::string& p1, const std::string& p2, const std::string& p3, Handler3 handler);
    void AddChangeHandler4(
        const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4, Handler4 handler);
    void AddChangeHandler5(const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4,
        const std::string& p5, Handler5 handler);
    void NotifyValueChanged(float value, const std::string& path);
    void NotifyValueChanged(const std::string& path, float value) { NotifyValueChanged(value, path); }
    void CallAllChangeHandlers();
    void CallHandlers(const std::string& path);
    void AddRegexAlias(const std::string& expression, const std::string& format);
    std::string ApplyAliases(const std::string& path) const;

    // ---- loading ----
    bool LoadControlFileResource();
    bool LoadFromFile(const std::string& path, int mode);
    // The file loader's reading of an open stream (lines of up to 1023
    // bytes, bad lines logged), then the closing steps.
    bool LoadFromStream(FILE* file, int mode);
    bool LoadFromFileOrResource(const std::string& path, int resourceId, int mode);
    bool LoadFromStorage(const std::string& path, int mode);
    // Feeds a text already in memory to the line loader, split at line feeds,
    // stopping at the first bad line (the resource loaders' rule), then runs
    // the closing steps every loader runs.
    bool LoadFromText(const std::string& text, int mode);

    // ---- saving ----
    bool SaveToFile(const std::string& fileName);
    // What a save writes (values, open branches, the selection) into an open
    // stream; false when a write failed.
    bool WriteTree(FILE* file) const;

    // ---- panel drawing ----
    // Fills the style from the parameters under the prefix ("Tuning").
    void ReadPanelStyle(CPanelStyle& style, const std::string& prefix = "Tuning");
    // The header line, then the root's row and every open row below it.
    void Draw(CachedText& text, const CPanelStyle& style);
    void DrawHeader(CachedText& text, const CPanelStyle& style);
    // The prefix and the name of a row; returns their width.
    static int DrawRowText(CachedText& text, const CPanelStyle& style, int row, int depth, const std::string& prefix,
        const std::string& name, const CColour& colour, int cursor);
    // The step and range of a leaf at (x, y); returns their width.
    static int DrawValueDetails(CachedText& text, const CPanelStyle& style, const CLeaf& leaf, int x, int y,
        const CColour& colour, bool showDetails);
    static CColour BlendColour(const CColour& colour, const CPanelStyle& style, bool active);

    // ---- panel keys ----
    void OnKeyDown(int key);
    void OnKeyDown(int key, bool shiftHeld, bool controlHeld);
    void MoveCursor(int delta);
    void SelectPath(const std::vector<std::string>& parts, int valueIndex);
    void SetExpandedAll(bool expanded);

    CBranch& GetRoot() { return m_Root; }
    CPathFinder& GetPathFinder() { return *m_pPathFinder; }
    CStructLoader& GetStructLoader() { return *m_pStructLoader; }
    CVisibleFilter& GetVisibleFilter() { return *m_pVisibleFilter; }
    const CRow& GetCurrentRow() const { return m_Current; }
    int GetCursor() const { return m_iCursor; }
    bool GetShowDetails() const { return m_bShowDetails; }

    std::unique_ptr<CStructLoader> m_pStructLoader;
    std::unique_ptr<CPathFinder> m_pPathFinder;
    std::unique_ptr<CVisibleFilter> m_pVisibleFilter;
    CBranch m_Root;
    CChangeHandler* m_pChangeHandler = nullptr;
    CRow m_Current;
    int m_iCursor = 0;
    bool m_bShowDetails = true;
    std::multimap<std::string, Handler1> m_Handlers1;
    std::multimap<std::string, std::shared_ptr<CHandler2>> m_Handlers2;
    std::multimap<std::string, std::shared_ptr<CHandler3>> m_Handlers3;
    std::multimap<std::string, std::shared_ptr<CHandler4>> m_Handlers4;
    std::multimap<std::string, std::shared_ptr<CHandler5>> m_Handlers5;
    std::list<CAlias> m_Aliases;

private:
    CLeaf* ReadLeaf(const std::string& path);
    bool FinishLoad(bool result);
    bool ParseText(const std::string& text, int mode);
    bool ParseLines(const std::string& text, int mode, bool reportBadLines);
};
