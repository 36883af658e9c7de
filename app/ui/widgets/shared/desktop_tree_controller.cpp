#include "ui/widgets/shared/desktop_tree_controller.h"

namespace mivra {

TreeSearchPattern::TreeSearchPattern(const QString& text) : m_text(text) {
    // ANYCRLF: the dot does not match CR or LF, as in the expressions the rest of the program uses.
    QRegularExpression regex(QStringLiteral("(*ANYCRLF)") + text, QRegularExpression::CaseInsensitiveOption);
    if (regex.isValid()) {
        m_regex = regex;
        m_isRegex = true;
    } else {
        m_regex = QRegularExpression(QRegularExpression::escape(text));
    }
}

bool TreeSearchPattern::containsMatch(const QString& subject) const {
    return m_regex.match(subject).hasMatch();
}

std::vector<std::pair<int, int>> TreeSearchPattern::matches(const QString& subject) const {
    std::vector<std::pair<int, int>> out;
    auto it = m_regex.globalMatch(subject);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength() > 0)
            out.emplace_back(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()));
    }
    return out;
}

DesktopTreeController::DesktopTreeController(std::vector<NodePtr> roots, ChildrenProvider children,
                                             bool defaultExpanded)
    : m_roots(std::move(roots)), m_children(std::move(children)), m_defaultExpanded(defaultExpanded) {}

std::vector<NodePtr> DesktopTreeController::childrenOf(const NodePtr& node) const {
    if (m_children) return m_children(node);
    return node ? node->children : std::vector<NodePtr>{};
}

bool DesktopTreeController::getExpansionState(const NodePtr& node) const {
    const auto it = m_expansion.find(node);
    if (it != m_expansion.end()) return it->second;
    if (node && node->isInitiallyExpanded) return *node->isInitiallyExpanded;
    return m_defaultExpanded;
}

void DesktopTreeController::setExpansionState(const NodePtr& node, bool expanded) {
    if (node) m_expansion[node] = expanded;
}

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
    if (roots == m_roots) return;
    m_roots = std::move(roots);
    emit changed();
}

TreeSearchMatch DesktopTreeController::searchNode(const NodePtr& node,
                                                  const std::function<bool(const NodePtr&)>& matcher,
                                                  TreeSearchResult& result) const {
    TreeSearchMatch match;
    match.isDirectMatch = matcher(node);
    for (const NodePtr& child : childrenOf(node)) {
        if (!child) continue;
        const TreeSearchMatch c = searchNode(child, matcher, result);
        match.total += 1 + c.total;
        match.matches += (c.isDirectMatch ? 1 : 0) + c.matches;
    }
    if (match.isDirectMatch || match.matches > 0) result.add(node, match);
    return match;
}

TreeSearchResult DesktopTreeController::search(const std::function<bool(const NodePtr&)>& matcher) const {
    TreeSearchResult result;
    for (const NodePtr& root : m_roots) {
        if (root) searchNode(root, matcher, result);
    }
    return result;
}

}  // namespace mivra
