// What the gallery's scene files share: rendering a widget to <out>/<theme>/<name>.png and small layout helpers.
// A scene file registers its scenes with a static GalleryScene; each runs once per theme.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "ui/themes/icon_font.h"
#include "ui/widgets/shared/ui_context.h"

class QLabel;
class QMenu;

namespace mivra {
class GeneralConfigVm;
class ZvIconButton;
}  // namespace mivra

namespace gallery {

// Lets queued events and layouts run.
void settle();
// Grabs the widget to <current theme's folder>/<name>.png; a failure is counted and fails the gallery.
bool save(QWidget* widget, const QString& name);
// Grabs the window with its open popups (windows of their own) drawn where they show over it.
bool saveWithPopups(QWidget* window, const QString& name, std::initializer_list<QWidget*> popups);
// A shown page in the theme's background holding the component (sized to its content unless a size is given).
std::unique_ptr<QWidget> page(QWidget* content, QSize size = {});
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 8);
mivra::ZvIconButton* iconButton(mivra::ThemeManager& theme, mivra::Icon icon, bool action, bool selected = false,
                                std::optional<QColor> color = {});
QLabel* caption(const QString& text);
// Pops up a menu filled by `fill` and saves it.
void renderMenu(const QString& name, const std::function<void(QMenu*)>& fill);
// Runs events until `done` holds or about `timeoutMs` passed (for views that load in the background).
void waitUntil(const std::function<bool()>& done, int timeoutMs = 1000);

// Checks of what a view draws: a failed one is reported and fails the gallery.
void check(bool ok, const QString& what);
// `top` drawn over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom);
// Whether `region` of `widget` (in its coordinates), as its window draws it, holds a pixel within `tolerance` (per
// channel) of `colour` drawn over the window's background; reported under `role` when it does not.
void expectColour(QWidget* widget, const QRect& region, const QColor& colour, const QString& role, int tolerance = 8);

struct Context {
    QString dir;  // this theme's output folder
    mivra::GeneralConfigVm& config;
    // The gallery's own theme and overlay navigator, handed to the widgets of the scenes.
    mivra::UiContext ui;
};

// Registers a scene; scenes run in the order of their names, once per theme.
struct GalleryScene {
    GalleryScene(const char* name, std::function<void(const Context&)> render);
};

}  // namespace gallery
