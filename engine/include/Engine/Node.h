// The settings store: a tree of named, typed values kept under a registry key
// as "<kind>: <value>" texts, so both programs read back what the other wrote.
#pragma once

#include <map>
#include <string>

#include <minwindef.h>

// Keeps settings as a sorted map from text keys to tagged values; a value can hold a pointer to
// another node, which makes the tree. GetValue and GetValueOr return references, so a caller can
// change an entry in place. Reading a value as the wrong kind gives zero, an empty string or null.
class Node {
public:
    enum Kind : int { KindNode = 0, KindFloat = 1, KindInt = 2, KindString = 3, KindEmpty = 4 };

    class Value {
    public:
        Value() = default;
        // A bool promotes to int and lands here, so true is stored as 1 and GetBool reads it back.
        Value(int value)
            : m_iValue(value)
            , m_eKind(KindInt)
        {
        }
        Value(float value)
            : m_fValue(value)
            , m_eKind(KindFloat)
        {
        }
        Value(const std::string& value)
            : m_sValue(value)
            , m_eKind(KindString)
        {
        }
        // Null becomes an empty string of KindString, not KindEmpty.
        Value(const char* value)
            : m_sValue(value ? value : "")
            , m_eKind(KindString)
        {
        }
        Value(Node* node)
            : m_pNode(node)
            , m_eKind(KindNode)
        {
        }
        // Copies the node pointer, not the subtree: both values then refer to the same Node.
        Value(const Value& other) = default;
        // Assignment moves the string out of the source.
        Value& operator=(Value& other);
        // Takes temporaries, such as the Value made from 5 in `v = 5`.
        Value& operator=(Value&& other);

        int GetInt() const { return m_eKind == KindInt ? m_iValue : 0; }
        unsigned GetUInt() const { return m_eKind == KindInt ? static_cast<unsigned>(m_iValue) : 0u; }
        bool GetBool() const { return m_eKind == KindInt && m_iValue != 0; }
        // No conversion between numbers: a value set from the int 2 reads as 0.0 here.
        float GetFloat() const { return m_eKind == KindFloat ? m_fValue : 0.0f; }
        std::string GetString() const { return m_eKind == KindString ? m_sValue : std::string(); }
        Node* GetNode() const { return m_eKind == KindNode ? m_pNode : nullptr; }
        int GetKind() const { return m_eKind; }

    private:
        Node* m_pNode = nullptr;
        float m_fValue = 0.0f;
        int m_iValue = 0;
        std::string m_sValue;
        int m_eKind = KindEmpty;
    };

    struct KeyNotFound { };

    Node();
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    Value& GetValue(const std::string& path);
    Value& GetValueOr(const std::string& path, const std::string& fallbackPath);
    bool HasValue(const std::string& path, int kind) const;
    bool LoadFromRegistry(HKEY root, const std::string& name);
    bool SaveToRegistry(HKEY root, const std::string& name) const;

    const std::map<std::string, Value>& GetValues() const { return m_Values; }

private:
    struct LoadBudget;
    // The budget is passed by reference, so calls given the same one share its state.
    bool LoadKey(HKEY root, const std::string& name, const std::string& path, int depth, LoadBudget& budget);

    std::map<std::string, Value> m_Values;
    bool m_b64BitView;
};

using SettingValue = Node::Value;
