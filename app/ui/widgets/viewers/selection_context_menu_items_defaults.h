#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra {

class SelectionController;

// The viewer's own selection entries and what they, and Ctrl+C / Ctrl+A, do.
class SelectionContextMenuItemsDefaults {
public:
    // "Copy" (only for a press on the selection), then "Select All"; the shortcuts are shown, not bound.
    static std::vector<ViewerMenuEntry> buildDefaultSelectionContextMenuItems(
        QWidget* context, SelectionController* selectionController, const SelectionScopeTapDetails& tapDetails);

    // Puts the selected text (an empty one too) on the clipboard; without a selection the clipboard stays. A copy
    // that fails (too large, cut character, unreadable file) tells the user through the viewer's overlay message
    // and leaves the clipboard. `done` runs once the copy ended, whatever its outcome.
    static void copySelectionToClipboard(SelectionController* selectionController, std::function<void()> done = {});
    static void selectAll(SelectionController* selectionController);

    static std::function<void()> copySelectionAction(SelectionController* selectionController);
    static std::function<void()> selectAllAction(SelectionController* selectionController);
};

}  // namespace mivra
