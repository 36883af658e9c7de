#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/regex/regexp.h"

namespace mivra {

class Node;
using NodePtr = std::shared_ptr<Node>;

// Base of every tree node. Nodes are shared: the caller owns them, the tree and its controller keep them alive
// while they refer to them, so no row or map entry can outlive its node.
class Node : public std::enable_shared_from_this<Node> {
public:
    explicit Node(QString label, std::vector<NodePtr> below = {}, std::optional<bool> expanded = {})
        : title(std::move(label)), children(std::move(below)), isInitiallyExpanded(expanded) {}
    virtual ~Node() = default;

    // Makes a node (of any subclass) and sets it as the parent of each of its children.
    template <typename T = Node, typename... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto node = std::make_shared<T>(std::forward<Args>(args)...);
        for (const NodePtr& child : node->children) {
            if (child) child->parent = node;
        }
        return node;
    }

    NodePtr parentNode() const { return parent.lock(); }

    QString title;
    std::vector<NodePtr> children;
    std::optional<bool> isInitiallyExpanded;
    std::weak_ptr<Node> parent;
};

struct SearchFieldDeatails {
    QString hintText;
};

// The search's record of one node that matches itself or has matching descendants.
struct TreeSearchMatch {
    bool isDirectMatch = false;
    int total = 0;    // nodes below
    int matches = 0;  // matching nodes below (descendants only)
};

class TreeSearchResult {
public:
    const TreeSearchMatch* find(const Node* node) const {
        const auto it = m_matches.find(node);
        return it == m_matches.end() ? nullptr : &it->second;
    }
    bool contains(const Node* node) const { return m_matches.count(node) != 0; }
    void add(const NodePtr& node, TreeSearchMatch match) {
        m_nodes.push_back(node);
        m_matches[node.get()] = match;
    }
    const std::vector<NodePtr>& nodes() const { return m_nodes; }

private:
    std::vector<NodePtr> m_nodes;  // keeps every node that a key below refers to alive
    std::map<const Node*, TreeSearchMatch> m_matches;
};

// The search text as a pattern: a case-insensitive regular expression, or the literal text matched with case
// when it is not a valid expression.
class TreeSearchPattern {
public:
    explicit TreeSearchPattern(const QString& text);
    bool isRegex() const { return m_regex.has_value(); }
    const QString& text() const { return m_text; }
    bool containsMatch(const QString& subject) const;
    // Non-empty matches, left to right: (start, length).
    std::vector<std::pair<int, int>> matches(const QString& subject) const;

private:
    QString m_text;
    std::optional<RegExp> m_regex;
};

// Expansion state of a tree, keyed by node (never pruned), plus the kit's operations.
class DesktopTreeController : public QObject {
    Q_OBJECT

public:
    using ChildrenProvider = std::function<std::vector<NodePtr>(const NodePtr&)>;

    DesktopTreeController(std::vector<NodePtr> roots, ChildrenProvider children, bool defaultExpanded);

    const std::vector<NodePtr>& roots() const { return m_roots; }
    bool defaultExpanded() const { return m_defaultExpanded; }
    std::vector<NodePtr> childrenOf(const NodePtr& node) const;

    bool getExpansionState(const NodePtr& node) const;
    void setExpansionState(const NodePtr& node, bool expanded);  // no notification

    void expand(const NodePtr& node);
    void collapse(const NodePtr& node);
    void toggleExpansion(const NodePtr& node);
    // Replaces the roots when `roots` is another list than the current one.
    void setRoots(std::vector<NodePtr> roots);
    TreeSearchResult search(const std::function<bool(const NodePtr&)>& matcher) const;
    void notifyListeners() { emit changed(); }

signals:
    void changed();

private:
    TreeSearchMatch searchNode(const NodePtr& node, const std::function<bool(const NodePtr&)>& matcher,
                               TreeSearchResult& result) const;

    std::vector<NodePtr> m_roots;
    ChildrenProvider m_children;
    bool m_defaultExpanded;
    // Weak keys: an entry never keeps a node alive, and a dead node's entry can never match a new one.
    std::map<std::weak_ptr<Node>, bool, std::owner_less<std::weak_ptr<Node>>> m_expansion;
};

}  // namespace mivra
