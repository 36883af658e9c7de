// The "Hot Keys" section of the settings: the registry's commands in a keyboard tree with capture fields, and the
// "Esc to Hide App" switch.
#include "ui/pages/settings/settings_hot_keys_widget.h"

#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "base/log/logging.h"
#include "services/shortcuts/shortcuts_notifier.h"
#include "ui/widgets/shared/hotkey_capture_field.h"
#include "ui/widgets/shared/input_components.h"

namespace mivra {
namespace {

// Shows the shortcut registry as a tree whose rows are made on demand. buildShortcutRoots() turns
// the registry into nodes, and the tree view calls getNodeWidget() for the row of an entry. Rows
// read their values from the notifier when built and write changes back to it, not to the tree.
// The notifier's changed signal then leads to scheduleRebuild(), which builds fresh roots in a
// later turn of the event loop.
Logger& log() {
    return Logger::get("settings_hot_keys");
}

std::vector<NodePtr> shortcutNodesForOwner(const RegistryEntrySet& entries) {
    std::vector<NodePtr> nodes;
    for (const RegistryEntryPtr& entry : entries.items()) nodes.push_back(Node::create<ShortcutNode>(entry));
    return nodes;
}

}  // namespace

// Returns the same three groups in the same order, even when the first two are empty. Nodes are
// built anew on each call, so nothing is carried over from earlier roots.
std::vector<NodePtr> buildShortcutRoots(const ShortcutsNotifier& shortcuts) {
    const CommonShortcutRegistry& registry = *shortcuts.registry();
    const auto& appWide = registry.appWideOwnerRegistryEntries();
    const auto& global = registry.globalOwnerRegistryEntries();

    // Null when the application has no entries of its own, which gives an empty group.
    const RegistryEntrySet* own = appWide.find(applicationOwner());
    std::vector<NodePtr> appNodes = own ? shortcutNodesForOwner(*own) : std::vector<NodePtr>{};
    log().finer([&] { return "_buildRoots() appOwnerEntries=" + std::to_string(appNodes.size()); });

    // Holds pointers to the sets instead of copies; they are used only within this call, while the
    // registry stays as it is.
    std::vector<std::pair<OwnerPtr, const RegistryEntrySet*>> others;
    for (const auto& [owner, entries] : appWide)
        if (owner != applicationOwner()) others.emplace_back(owner, &entries);
    // Names compare by character code, so "Zeta" comes before "alpha"; owners with equal names
    // keep the registry's order.
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.first->name < b.first->name; });
    std::vector<NodePtr> extensionNodes;
    for (const auto& [owner, entries] : others)
        extensionNodes.push_back(Node::create(QString::fromStdString(owner->name), shortcutNodesForOwner(*entries)));

    std::vector<NodePtr> globalNodes;
    // The owners' entries go into one flat list here, while each extension gets a group of its
    // own.
    for (const auto& [owner, entries] : global)
        for (NodePtr& node : shortcutNodesForOwner(entries)) globalNodes.push_back(std::move(node));
    // Added whatever the registry holds, so this group is never empty and the switch comes last.
    globalNodes.push_back(Node::create<EscToHideCheckboxNode>());

    return {Node::create(QStringLiteral("App Shortcuts"), std::move(appNodes), true),
            Node::create(QStringLiteral("Extensions"), std::move(extensionNodes), true),
            Node::create(QStringLiteral("Global Shortcuts"), std::move(globalNodes), true)};
}

SettingsHotKeysWidget::SettingsHotKeysWidget(ThemeManager& theme, ShortcutsNotifier& shortcuts, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_shortcuts(shortcuts) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    DesktopTreeView::Params params;
    params.roots = buildShortcutRoots(m_shortcuts);
    params.defaultExpanded = false;
    params.searchFieldDetails = SearchFieldDeatails{QStringLiteral("Search shortcuts")};
    params.nodeBuilder = [this](const TreeEntry& entry, const TreeSearchMatch* match,
                                const TreeSearchPattern* pattern) { return getNodeWidget(entry, match, pattern); };
    m_tree = new DesktopTreeView(m_theme, std::move(params));
    column->addWidget(new OutlinedContainer(m_theme, m_tree, std::nullopt, 8, 4));
    connect(&m_shortcuts, &ShortcutsNotifier::changed, this, [this] { scheduleRebuild(); });
}

void SettingsHotKeysWidget::scheduleRebuild() {
    // The change usually comes from a row's own capture field: the rows are replaced once its event has returned.
    if (m_rebuildPending) return;
    // Three changes in one turn give one rebuild, which reads the notifier's state at that later
    // time and so covers them all.
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        m_tree->controller()->setRoots(buildShortcutRoots(m_shortcuts));
        // A further turn lets the new rows be laid out before their places are read.
        QTimer::singleShot(0, this, [this] { logFieldPlaces(); });
    });
}

void SettingsHotKeysWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Waits one turn, because the layout may not be finished while the event is handled.
    QTimer::singleShot(0, this, [this] { logFieldPlaces(); });
}

void SettingsHotKeysWidget::logFieldPlaces() {
    // Where each shown field is in the window, for whoever drives the window from outside.
    log().fine([this] {
        std::string text;
        // Searched for on each call, so no list of fields has to be kept in step with the
        // rebuilds.
        for (const HotkeyCaptureField* field : findChildren<HotkeyCaptureField*>()) {
            if (!field->isVisible()) continue;
            // Relative to the window's top left corner: a field at 10,5 in a row at 20,100 is
            // logged at 30,105.
            const QRect r(field->mapTo(window(), QPoint(0, 0)), field->size());
            text += "\nshortcutWidget() field of " + field->property("command").toString().toStdString() + " at " +
                    std::to_string(r.x()) + "," + std::to_string(r.y()) + " size " + std::to_string(r.width()) + "x" +
                    std::to_string(r.height());
        }
        return "logFieldPlaces()" + text;
    });
}

// The node's type decides the row; a node of neither special type, such as a group, gets a plain
// tile.
QWidget* SettingsHotKeysWidget::getNodeWidget(const TreeEntry& entry, const TreeSearchMatch* match,
                                              const TreeSearchPattern* pattern) {
    if (auto* shortcut = dynamic_cast<const ShortcutNode*>(entry.node.get()))
        return shortcutWidget(entry, *shortcut, match, pattern);
    if (dynamic_cast<const EscToHideCheckboxNode*>(entry.node.get())) return escToHideWidget(entry, match, pattern);
    return new TreeTile(m_theme, entry, match, pattern);
}

QWidget* SettingsHotKeysWidget::shortcutWidget(const TreeEntry& entry, const ShortcutNode& node,
                                               const TreeSearchMatch* match, const TreeSearchPattern* pattern) {
    const RegistryEntryPtr registryEntry = node.entry;
    const SerializableIntentPtr intent = registryEntry->intent;
    // Asked of the notifier by the intent's id, so the field shows the combination now in force.
    // It may be null, for a command without one.
    KeyCombinationPtr activator = m_shortcuts.getShortcutActivatorByIntentId(intent->serializeId());
    log().finer([&] {
        return "shortcutWidget() entry=" + registryEntry->toString() +
               " activator=" + (activator ? activator->toString() : std::string("null")) +
               " intent=" + intent->toString();
    });
    // The callbacks below capture the notifier and not this widget, so the notifier has to outlive
    // the fields.
    ShortcutsNotifier* shortcuts = &m_shortcuts;
    auto* field = new HotkeyCaptureField(m_theme, activator, [shortcuts, intent](KeyCombinationPtr combination) {
        // An empty capture saves nothing and leaves the present shortcut in place.
        if (!combination) return;
        shortcuts->saveCustomShortcut(combination, intent);
    });
    const std::string title = registryEntry->commandTitle;
    // Returning nothing accepts the combination; a text refuses it and is the reason handed to the
    // field.
    field->setCheck([shortcuts, intent, title](const KeyCombination& combination) -> std::optional<QString> {
        std::optional<std::string> refusal = shortcuts->refusalFor(combination, *intent);
        if (!refusal) return std::nullopt;
        log().info("shortcutWidget() refused " + combination.toString() + " for " + title + ": " + *refusal);
        return QString::fromStdString(*refusal);
    });
    // While the field records, the Show/Hide hot key is let go: pressing it reaches the field.
    field->setCaptureListener([shortcuts, title](bool capturing) {
        log().fine("shortcutWidget() capture " + std::string(capturing ? "started" : "ended") + " for " + title);
        if (capturing)
            shortcuts->suspendHotKey();
        else
            shortcuts->resumeHotKey();
    });
    // Read by logFieldPlaces() to name the field.
    field->setProperty("command", QString::fromStdString(title));
    return new TreeTile(m_theme, entry, match, pattern, field);
}

QWidget* SettingsHotKeysWidget::escToHideWidget(const TreeEntry& entry, const TreeSearchMatch* match,
                                                const TreeSearchPattern* pattern) {
    ShortcutsNotifier* shortcuts = &m_shortcuts;
    // The box starts from the notifier's value and writes straight back to it; no copy is kept in
    // this widget.
    auto* box = new ZvSimpleCheckbox(m_theme, m_shortcuts.state().escToHide,
                                     [shortcuts](bool value) { shortcuts->updateEscToHide(value); });
    return new TreeTile(m_theme, entry, match, pattern, box);
}

}  // namespace mivra
