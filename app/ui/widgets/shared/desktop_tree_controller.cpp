// Expansion state and search of a tree whose nodes the caller owns: the search pattern is case-insensitive, and a
// search reports every node that matches itself or has a matching descendant.
#include "ui/widgets/shared/desktop_tree_controller.h"

namespace mivra {

TreeSearchPattern::TreeSearchPattern(const QString& text) : m_text(text) {
    try {
        // Case-insensitive, not multi-line, not unicode, the dot stopping at line terminators.
        m_regex.emplace(text, RegExpFlags{false, false, false, false});
    } catch (const RegexError&) {
        m_regex.reset();  // not an expression: the text itself, matched with case
    }
}

bool TreeSearchPattern::containsMatch(const QString& subject) const {
    if (!m_regex) return subject.contains(m_text, Qt::CaseSensitive);
    try {
        return m_regex->hasMatch(subject);
    } catch (const RegexError&) {
        return false;  // a pattern that hits the match limits finds nothing
    }
}

std::vector<std::pair<int, int>> TreeSearchPattern::matches(const QString& subject) const {
    std::vector<std::pair<int, int>> out;
    if (!m_regex) {
        // Empty text is found at every position and would move the search on by zero, so the loop
        // below would never end.
        if (m_text.isEmpty()) return out;
        // Each search resumes after the whole previous hit, so hits never overlap: "aa" in "aaaaa"
        // gives (0, 2) and (2, 2).
        for (qsizetype at = subject.indexOf(m_text); at >= 0; at = subject.indexOf(m_text, at + m_text.size())) {
            out.emplace_back(static_cast<int>(at), static_cast<int>(m_text.size()));
        }
        return out;
    }
    try {
        for (const RegExp::Match& m : m_regex->allMatches(subject)) {
            // An expression such as "a*" also matches between characters; those empty hits have
            // nothing to mark.
            if (m.end > m.start) out.emplace_back(static_cast<int>(m.start), static_cast<int>(m.end - m.start));
        }
    } catch (const RegexError&) {
        // Hits collected before the failure are dropped too: the caller gets the full list or
        // none.
        out.clear();
    }
    return out;
}

DesktopTreeController::DesktopTreeController(std::vector<NodePtr> roots, ChildrenProvider children,
                                             bool defaultExpanded)
    : m_roots(std::move(roots)), m_children(std::move(children)), m_defaultExpanded(defaultExpanded) {}

std::vector<NodePtr> DesktopTreeController::childrenOf(const NodePtr& node) const {
    // The provider replaces the node's own list. The tree view's provider leaves out children
    // missing from its current search result, so the view resets that result before it searches
    // again.
    if (m_children) return m_children(node);
    return node ? node->children : std::vector<NodePtr>{};
}

// An explicitly set state wins over the node's own initial one, and that over the tree's default.
bool DesktopTreeController::getExpansionState(const NodePtr& node) const {
    const auto it = m_expansion.find(node);
    if (it != m_expansion.end()) return it->second;
    if (node && node->isInitiallyExpanded) return *node->isInitiallyExpanded;
    return m_defaultExpanded;
}

void DesktopTreeController::setExpansionState(const NodePtr& node, bool expanded) {
    if (node) m_expansion[node] = expanded;
}

// Emits only on a real change, since the view rebuilds its rows on each signal.
void DesktopTreeController::expand(const NodePtr& node) {
    if (getExpansionState(node)) return;
    setExpansionState(node, true);
    emit changed();
}

void DesktopTreeController::collapse(const NodePtr& node) {
    if (!getExpansionState(node)) return;
    setExpansionState(node, false);
    emit changed();
}

void DesktopTreeController::toggleExpansion(const NodePtr& node) {
    setExpansionState(node, !getExpansionState(node));
    emit changed();
}

void DesktopTreeController::setRoots(std::vector<NodePtr> roots) {
    // Compares node pointers, not contents: the same nodes with altered titles or children count
    // as equal and emit nothing.
    if (roots == m_roots) return;
    m_roots = std::move(roots);
    emit changed();
}

// Children are searched before their parent is recorded, so the counts rise from the leaves. For
// root > A > B with only B matching, A gets total 1 and matches 1, root total 2 and matches 1, and
// the result lists B, A, root.
TreeSearchMatch DesktopTreeController::searchNode(const NodePtr& node,
                                                  const std::function<bool(const NodePtr&)>& matcher,
                                                  TreeSearchResult& result) const {
    TreeSearchMatch match;
    match.isDirectMatch = matcher(node);
    for (const NodePtr& child : childrenOf(node)) {
        if (!child) continue;
        const TreeSearchMatch c = searchNode(child, matcher, result);
        // The child itself plus all below it; its own match is counted apart because its `matches`
        // leaves it out.
        match.total += 1 + c.total;
        match.matches += (c.isDirectMatch ? 1 : 0) + c.matches;
    }
    if (match.isDirectMatch || match.matches > 0) result.add(node, match);
    return match;
}

TreeSearchResult DesktopTreeController::search(const std::function<bool(const NodePtr&)>& matcher) const {
    TreeSearchResult result;
    for (const NodePtr& root : m_roots) {
        // Null roots are skipped here and null children in searchNode(), so the matcher may
        // dereference its node unchecked.
        if (root) searchNode(root, matcher, result);
    }
    return result;
}

}  // namespace mivra
