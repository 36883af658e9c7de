// The viewer's default selection entries and the copy to the clipboard, which tells the user when it cannot copy.

#include "ui/widgets/viewers/selection_context_menu_items_defaults.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "services/shortcuts/key_combination.h"
#include "services/shortcuts/shortcut_serializer.h"
#include "ui/model/viewer/selection_controller.h"
#include "ui/widgets/shared/overlay.h"

namespace mivra {
namespace {

// Builds the Copy and Select All entries of a selection's menu and carries out what they do. The
// entries hold the closures of copySelectionAction and selectAllAction, which keep a QPointer to
// the controller and call the static methods when picked. A copy asks the controller for its text
// and gets an outcome in a callback, which fills the clipboard, leaves it alone or reports the
// failure.
Logger& log() {
    return Logger::get("byte_selection_rich_text");
}

QString shortcutLabel(int64_t key) {
    return ShortcutSerializer::asString(KeyCombination(key, false, false, false, true));
}

// Follows the controller to its viewer context and on to the overlay; if any of these is missing,
// the message is dropped.
void tellUser(SelectionController* controller, const QString& text) {
    const auto& context = controller ? controller->viewerContext() : nullptr;
    auto* overlay =
        context ? qobject_cast<OverlayMessageController*>(context->overlayMessageController.data()) : nullptr;
    if (overlay) overlay->showMessage(text);
}

}  // namespace

std::vector<ViewerMenuEntry> SelectionContextMenuItemsDefaults::buildDefaultSelectionContextMenuItems(
    QWidget*, SelectionController* selectionController, const SelectionScopeTapDetails& tapDetails) {
    std::vector<ViewerMenuEntry> entries;
    if (tapDetails.isTapOnSelection)
        entries.push_back({Icon::copy, "Copy", copySelectionAction(selectionController), true, shortcutLabel('c')});
    entries.push_back({Icon::selectAll, "Select All", selectAllAction(selectionController), true, shortcutLabel('a')});
    return entries;
}

void SelectionContextMenuItemsDefaults::copySelectionToClipboard(SelectionController* selectionController,
                                                                 std::function<void()> done) {
    // Without a controller there is nothing to copy, but a caller waiting for `done` must still
    // get it.
    if (!selectionController) {
        if (done) done();
        return;
    }
    QPointer<SelectionController> controller(selectionController);
    selectionController->getSelectedText([controller, done = std::move(done)](Outcome<std::optional<QString>> outcome) {
        if (!outcome.ok()) {
            // Rethrowing is how the stored exception is sorted by type: a SelectionCopyError
            // becomes a message, anything else goes to ErrorHandler.
            try {
                std::rethrow_exception(outcome.error());
            } catch (const SelectionCopyError& e) {
                // Only the reason is logged, never the text.
                log().warning(std::string("copySelectionToClipboard() ") + e.what(), e.details(), "");
                tellUser(controller, QString::fromStdString(e.what()));
            } catch (...) {
                ErrorHandler::handleException(std::current_exception());
            }
        } else if (outcome.value()) {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(*outcome.value());
        }
        if (done) done();
    });
}

void SelectionContextMenuItemsDefaults::selectAll(SelectionController* selectionController) {
    if (selectionController) selectionController->selectAll();
}

std::function<void()> SelectionContextMenuItemsDefaults::copySelectionAction(SelectionController* selectionController) {
    QPointer<SelectionController> controller(selectionController);
    // The QPointer turns into a plain pointer only when the action runs, so a controller destroyed
    // meanwhile arrives as null and copySelectionToClipboard returns early.
    return [controller] { copySelectionToClipboard(controller); };
}

std::function<void()> SelectionContextMenuItemsDefaults::selectAllAction(SelectionController* selectionController) {
    QPointer<SelectionController> controller(selectionController);
    return [controller] { selectAll(controller); };
}

}  // namespace mivra
