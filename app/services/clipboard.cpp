// The application's clipboard (QClipboard) behind the Clipboard interface; writing with no clipboard throws.
#include "services/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include "base/utils/error.h"

namespace mivra {
namespace {

class SystemClipboard final : public Clipboard {
public:
    void setText(const QString& text) override {
        QClipboard* clipboard =
            qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
        if (!clipboard) throw Error("No clipboard is available");
        clipboard->setText(text, QClipboard::Clipboard);
        // The paste keystroke (Shift+Insert) reads PRIMARY in terminals such as xterm, CLIPBOARD elsewhere.
        if (clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
    }
};

}  // namespace

std::unique_ptr<Clipboard> Clipboard::createSystem() {
    return std::make_unique<SystemClipboard>();
}

}  // namespace mivra
