#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

#include "services/shortcuts/shortcut_registry.h"
#include "ui/widgets/shared/desktop_tree_view.h"

namespace mivra {

class ShortcutsNotifier;
class ThemeManager;

// A command of the registry, shown with its current combination.
class ShortcutNode : public Node {
public:
    explicit ShortcutNode(RegistryEntryPtr command)
        : Node(QString::fromStdString(command->commandTitle)), entry(std::move(command)) {}
    RegistryEntryPtr entry;
};

// The "Esc to Hide App" switch, the last row under "Global Shortcuts".
class EscToHideCheckboxNode : public Node {
public:
    EscToHideCheckboxNode() : Node(QStringLiteral("Esc to Hide App")) {}
};

// The three roots: the application's own app-wide commands, each extension's app-wide commands (by owner name),
// and every global command followed by the Esc switch.
std::vector<NodePtr> buildShortcutRoots(const ShortcutsNotifier& shortcuts);

// The "Hot Keys" section: the commands in a searchable keyboard tree, each with a field that captures a new
// combination; every capture and the Esc switch are saved at once.
class SettingsHotKeysWidget : public QWidget {
    Q_OBJECT
public:
    SettingsHotKeysWidget(ThemeManager& theme, ShortcutsNotifier& shortcuts, QWidget* parent = nullptr);
    DesktopTreeView* tree() const { return m_tree; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void logFieldPlaces();
    QWidget* getNodeWidget(const TreeEntry& entry, const TreeSearchMatch* match, const TreeSearchPattern* pattern);
    QWidget* shortcutWidget(const TreeEntry& entry, const ShortcutNode& node, const TreeSearchMatch* match,
                            const TreeSearchPattern* pattern);
    QWidget* escToHideWidget(const TreeEntry& entry, const TreeSearchMatch* match, const TreeSearchPattern* pattern);
    void scheduleRebuild();

    ThemeManager& m_theme;
    ShortcutsNotifier& m_shortcuts;
    DesktopTreeView* m_tree = nullptr;
    bool m_rebuildPending = false;
};

}  // namespace mivra
