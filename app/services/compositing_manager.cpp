// Asks the X server Qt talks to whether the screen has a compositing manager.
#include "services/compositing_manager.h"

#include <qguiapplication_platform.h>
#include <QByteArray>
#include <QGuiApplication>

// After the Qt headers: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace mivra {

std::optional<bool> compositingManagerRunning() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display) return std::nullopt;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != 0;
}

}  // namespace mivra
