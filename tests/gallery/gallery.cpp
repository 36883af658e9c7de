// Renders every registered scene in the light and the dark theme to PNG files: <out>/<theme>/<name>.png.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "core/status_bar_provider.h"
#include "gallery_support.h"
#include "services/view_model/general_config_vm.h"
#include "ui/pages/about_page.h"
#include "ui/shell/tray_icon.h"
#include "ui/themes/app_themes.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/desktop_tree_view.h"
#include "ui/widgets/shared/focusable_navigable_action_detector.h"
#include "ui/widgets/shared/hotkey_capture_field.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/selectable_items.h"
#include "ui/widgets/shared/status_bar.h"
#include "ui/widgets/shared/update_button_widget.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"
#include "ui/widgets/shared/zv_theme_toggle_button.h"

using namespace mivra;

namespace gallery {
namespace {

// Counts failed checks and failed saves over both themes. A failure does not stop the run, so
// later ones are reported too, and main turns a nonzero count into exit status 1.
int failures = 0;
// Folder of the theme being rendered. renderAll sets it before the scenes run; the save functions
// build their paths from it and expectColour names it in its message.
QString outDir;

// The map is a static inside a function so that it is built on first use. Scene objects register
// during static initialisation, when a plain global in another source file might not be
// constructed yet. Scenes run in the sorted order of their names, and a second scene with the same
// name replaces the first.
std::map<std::string, std::function<void(const Context&)>>& scenes() {
    static std::map<std::string, std::function<void(const Context&)>> all;
    return all;
}

}  // namespace

// Registering happens in the constructor, so defining an object at namespace scope is enough to
// add a scene. The function is only stored here; it runs later, when renderAll has a Context for
// it.
GalleryScene::GalleryScene(const char* name, std::function<void(const Context&)> render) {
    scenes()[name] = std::move(render);
}

// Makes several passes because handling one event can post others, such as the layout and paint
// requests that follow a show. It does not wait for time to pass, so a timer that is not yet due
// stays pending; use waitUntil for that.
void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Reports a failed condition and returns normally, so the calling scene goes on with its next
// step.
void check(bool ok, const QString& what) {
    if (ok) return;
    std::fprintf(stderr, "gallery: check failed: %s\n", qPrintable(what));
    ++failures;
}

// Blends top by its alpha over bottom, whose own alpha is ignored, and returns an opaque colour.
// At alpha 0.25 a channel of 200 over 100 gives 50 + 75 = 125.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    const auto mix = [a](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}

// Passes when at least one pixel in the region is within tolerance of the colour, so text or
// borders there do not matter. The region is in the widget's own coordinates. The whole window is
// grabbed so that the background behind a translucent widget is in the image, and the expected
// colour is blended over the window's palette colour to match.
void expectColour(QWidget* widget, const QRect& region, const QColor& colour, const QString& role, int tolerance) {
    settle();
    QWidget* window = widget->window();
    const QImage image = window->grab().toImage();
    const QColor expected = over(colour, window->palette().color(QPalette::Window));
    // Moves the region into window coordinates and clips it, so that pixelColor is not asked for a
    // point outside the image.
    const QRect area = QRect(widget->mapTo(window, region.topLeft()), region.size()) & image.rect();
    // One more than the largest possible channel difference. The first pixel looked at therefore
    // becomes the nearest, and an empty area leaves 256, which fails for any tolerance below that.
    int best = 256;
    QColor nearest;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is the largest of the three channel differences, not their sum: off by
            // 3, 10 and 4 counts as 10.
            const int d = std::max({std::abs(c.red() - expected.red()), std::abs(c.green() - expected.green()),
                                    std::abs(c.blue() - expected.blue())});
            if (d < best) {
                best = d;
                nearest = c;
            }
        }
    check(best <= tolerance, QStringLiteral("%1 (%2): expected %3, nearest %4 in %5x%6+%7+%8")
                                 .arg(role, outDir, expected.name(), nearest.name())
                                 .arg(area.width())
                                 .arg(area.height())
                                 .arg(area.x())
                                 .arg(area.y()));
}

// Lets pending layout and paint events finish, then writes the widget's own rendering to outDir.
// The folder must already exist, which renderAll sees to. A failure is both counted and returned,
// so callers may ignore the result.
bool save(QWidget* widget, const QString& name) {
    settle();
    const QPixmap pixmap = widget->grab();
    const QString path = outDir + "/" + name + ".png";
    const bool ok = !pixmap.isNull() && pixmap.width() > 0 && pixmap.save(path);
    if (!ok) {
        std::fprintf(stderr, "gallery: could not render %s\n", qPrintable(name));
        ++failures;
    }
    return ok;
}

// Grabbing a window leaves out its popups, since they are windows of their own. Each visible popup
// is grabbed separately and painted at its screen offset from the window; null and hidden ones are
// skipped. The picture keeps the window's size, so a popup reaching past the edge is cut off
// there.
bool saveWithPopups(QWidget* window, const QString& name, std::initializer_list<QWidget*> popups) {
    settle();
    QPixmap pixmap = window->grab();
    {
        // The inner block ends the painter before the pixmap is saved.
        QPainter painter(&pixmap);
        for (QWidget* popup : popups)
            if (popup && popup->isVisible())
                painter.drawPixmap(popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0)), popup->grab());
    }
    const QString path = outDir + "/" + name + ".png";
    const bool ok = !pixmap.isNull() && pixmap.save(path);
    if (!ok) {
        std::fprintf(stderr, "gallery: could not render %s\n", qPrintable(name));
        ++failures;
    }
    return ok;
}

// A page in the theme's background holding the component.
std::unique_ptr<QWidget> page(QWidget* content, QSize size) {
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(12, 12, 12, 12);
    // The layout makes content a child of host, so the returned pointer owns both. Content should
    // come from new, or be detached before the page is destroyed.
    layout->addWidget(content);
    // An invalid size means the page is fitted to its content instead.
    if (size.isValid()) {
        host->resize(size);
    } else {
        host->adjustSize();
    }
    host->show();
    settle();
    return host;
}

// The stretch at the end takes up spare width, which keeps the widgets together on the left. The
// row is returned without a parent and belongs to the caller until a layout takes it.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing) {
    auto* w = new QWidget();
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : widgets) layout->addWidget(child);
    layout->addStretch(1);
    return w;
}

ZvIconButton* iconButton(ThemeManager& theme, Icon icon, bool action, bool selected, std::optional<QColor> color) {
    ZvIconButton::Params p;
    p.icon = icon;
    p.inset = 2;
    p.isSelected = selected;
    p.color = color;
    // Without an action onPressed stays unset, which is how a scene gets a button that has nothing
    // to do.
    if (action) p.onPressed = [] {};
    return new ZvIconButton(theme, p);
}

QLabel* caption(const QString& text) {
    auto* l = new QLabel(text);
    // By default QLabel guesses whether a string is rich text; plain format shows markup
    // characters as they stand.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Fills a menu, opens it and saves it while it is open. popup returns at once, where exec would
// block until the menu closes and leave no moment to take the picture.
void renderMenu(const QString& name, const std::function<void(QMenu*)>& fill) {
    QWidget anchor;
    anchor.resize(10, 10);
    anchor.show();
    auto* menu = new ZvMenu(&anchor);
    fill(menu);
    menu->popup(QPoint(0, 0));
    settle();
    save(menu, name);
    menu->close();
    settle();
}

// Polls until done or until the time is used up. Only the 2 ms sleeps are counted, so the real
// wait can be longer when events take time to handle. Nothing tells the caller which of the two
// happened, so it has to test the condition itself. A condition that already holds costs no sleep.
void waitUntil(const std::function<bool()>& done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs && !done(); waited += 2) {
        QThread::msleep(2);
        QApplication::processEvents();
    }
    settle();
}

namespace {

// Sets the folder and creates it before the first scene, because the save functions rely on both.
// It runs once per theme with the same config and navigator, so whatever a scene leaves changed in
// them is still there in the second run.
void renderAll(const QString& dir, GeneralConfigVm& config, UiContext ui) {
    outDir = dir;
    QDir().mkpath(dir);
    for (const auto& [name, render] : scenes()) render(Context{dir, config, ui});
}

// The shared components, the About box and the tray menu.
GalleryScene sharedComponents("shared_components", [](const Context& context) {
    const QString& dir = context.dir;
    GeneralConfigVm& config = context.config;
    (void)dir;
    (void)config;
    ThemeManager& themes = context.ui.theme;
    const AppTheme& theme = themes.current();

    {  // icon buttons
        ZvIconButton::Params text;
        text.childText = "Aa";
        text.onPressed = [] {};
        text.inset = 2;
        auto host =
            page(row({iconButton(themes, Icon::wrapText, true), iconButton(themes, Icon::copy, false),
                      iconButton(themes, Icon::wrapText, true, true),
                      iconButton(themes, Icon::search, false, false, Qt::red), new ZvIconButton(themes, text)}));
        save(host.get(), "icon_buttons");
    }
    renderMenu("menu_entries", [&themes](QMenu* menu) {
        PopupMenuItemOptions shortcut;
        shortcut.shortcutText = "Ctrl + F";
        popupMenuItem(
            themes, menu, Icon::search, "Search", [] {}, shortcut);
        PopupMenuItemOptions off;
        off.enabled = false;
        popupMenuItem(
            themes, menu, Icon::copy, "Copy path (disabled)", [] {}, off);
        popupMenuItem(themes, menu, Icon::none, "No icon, no action", nullptr);
        PopupMenuItemOptions trailing;
        trailing.trailingIcon = Icon::chevronRight;
        trailing.tooltip = "Opens the folder";
        popupMenuItem(
            themes, menu, Icon::folder, "Reveal in folder", [] {}, trailing);
        popupMenuItemWithSubMenu(themes, menu, [&themes](QMenu* sub) {
            popupMenuItem(themes, sub, Icon::feedback, "Send feedback", [] {});
        });
    });
    {  // the feedback submenu's panel
        // renderMenu saves only the menu it opens itself, so this submenu is opened by hand. Its
        // parent is opened first and closed last.
        QWidget anchor;
        anchor.resize(10, 10);
        anchor.show();
        auto* menu = new ZvMenu(&anchor);
        QMenu* submenu = popupMenuItemWithSubMenu(themes, menu, [&themes](QMenu* sub) {
            popupMenuItem(themes, sub, Icon::feedback, "Send feedback", [] {});
            popupMenuItem(themes, sub, Icon::description, "Open the log folder", [] {});
        });
        menu->popup(QPoint(0, 0));
        settle();
        submenu->popup(QPoint(0, 0));
        settle();
        save(submenu, "feedback_submenu");
        submenu->close();
        menu->close();
        settle();
    }
    {  // anchored menu of an icon button
        ZvIconButton::Params face;
        face.icon = Icon::wrapText;
        face.inset = 2;
        // The lambda builds the panel's content, two checkboxes in a column.
        auto* anchor = new PopupOverlayMenuAnchorButton(themes, new ZvIconButton(themes, face), [&themes, &theme] {
            auto* options = new QWidget();
            auto* column = new QVBoxLayout(options);
            column->addWidget(new ZvCheckbox(themes, true, "Soft wrap", theme.textTheme.bodyMedium));
            column->addWidget(new ZvCheckbox(themes, false, "Show invisible characters", theme.textTheme.bodyMedium));
            return options;
        });
        auto host = page(anchor);
        anchor->toggle();
        settle();
        // The open popup is found through Qt; the pointer is null if none is active, and then
        // there is nothing to save or close.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            save(popup, "anchored_menu");
            popup->close();
        }
        settle();
    }
    {  // theme-mode menu and update button
        ZvThemeToggleButton toggle(themes, &config);
        // A notifier with nothing to announce. The button only needs an object to watch, as the
        // predicate below returns true each time it is asked.
        class Always : public ChangeNotifier {
        } source;
        auto* update = new UpdateButtonWidget(
            themes, &source, [] { return true; }, [] {});
        auto host = page(row({&toggle, update}));
        toggle.setParent(host.get()->findChild<QWidget*>());
        save(host.get(), "theme_toggle_and_update");
        // toggle lives on the stack but is a child of the row inside host. host was declared later
        // and is destroyed first, and it would delete its children with it, so toggle has to be
        // detached before that.
        toggle.setParent(nullptr);
        renderMenu("theme_mode_menu", [&](QMenu* menu) { toggle.buildMenu(menu); });
    }
    {  // tree with search
        auto a = Node::create("Show/Hide window");
        auto b = Node::create("Paste selected token");
        auto c = Node::create("Search");
        auto viewer = Node::create("Viewer", std::vector<NodePtr>{c, Node::create("Open in external app")});
        auto app = Node::create("Mivra", std::vector<NodePtr>{a, b, viewer});
        auto tokens =
            Node::create("Tokens", std::vector<NodePtr>{Node::create("Token up"), Node::create("Token down")});
        DesktopTreeView::Params p;
        p.roots = {app, tokens};
        p.defaultExpanded = true;
        p.searchFieldDetails = SearchFieldDeatails{"Search shortcuts"};
        p.nodeBuilder = [&themes](const TreeEntry& e, const TreeSearchMatch* m,
                                  const TreeSearchPattern* pat) -> QWidget* {
            QWidget* trailing = nullptr;
            // Only leaves get a hot-key field; branches keep a null trailing widget.
            if (!e.hasChildren) {
                trailing = new HotkeyCaptureField(themes, makeCombination('v', false, false, true, true),
                                                  [](KeyCombinationPtr) {});
            }
            return new TreeTile(themes, e, m, pat, trailing);
        };
        auto* tree = new DesktopTreeView(themes, p);
        auto host = page(tree, QSize(420, 260));
        // The key goes straight to the tree body, so the result does not depend on which window
        // has the focus. sendEvent handles the event before it returns and does not take
        // ownership, so one stack object can be sent twice.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(tree->treeBody(), &down);
        QApplication::sendEvent(tree->treeBody(), &down);
        save(host.get(), "tree");
        tree->searchField()->setText("to");
        // The branch is folded after the search text is set, so the picture shows a collapse made
        // during an active search.
        tree->controller()->collapse(tokens);
        save(host.get(), "tree_search");
    }
    {  // selectable list
        // Declared before host and so destroyed after it, which keeps the pointer held in the
        // list's parameters valid as long as the list exists.
        SelectableItemsController<QString> controller;
        SelectableItems<QString>::Params p;
        p.items = {"Words", "Lines", "CSV fields", "Key = value"};
        p.initialIndex = 1;
        p.selectedColor = theme.extension.selectedItemColor;
        p.controller = &controller;
        p.itemBuilder = [](const QString& item, bool selected, bool) {
            auto* l = caption(item + (selected ? "  (selected)" : ""));
            l->setContentsMargins(8, 4, 8, 4);
            return l;
        };
        auto* list = new SelectableItems<QString>(themes, p);
        auto host = page(list, QSize(260, 140));
        save(host.get(), "selectable_list");
    }
    {  // hot-key field idle and capturing
        auto* idle =
            new HotkeyCaptureField(themes, makeCombination('k', false, true, false, true), [](KeyCombinationPtr) {});
        auto* empty = new HotkeyCaptureField(themes, nullptr, [](KeyCombinationPtr) {});
        auto* capturing = new HotkeyCaptureField(themes, nullptr, [](KeyCombinationPtr) {});
        auto host = page(row({idle, empty, capturing}));
        // The double click starts the capture in the third field. Ctrl and then K with the Ctrl
        // modifier follow, as a keyboard would send them. No key release is sent, so the picture
        // is taken with both keys still down.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(3, 3), capturing->mapToGlobal(QPointF(3, 3)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(capturing, &dbl);
        QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
        QKeyEvent k(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
        QApplication::sendEvent(capturing, &ctrl);
        QApplication::sendEvent(capturing, &k);
        // The captured keys can change the width the field needs, so the page is fitted again
        // before saving.
        host->adjustSize();
        save(host.get(), "hotkey_fields");
    }
    {  // status bar and its error list
        // There is no job queue here; the message and the errors are set by hand. The object is
        // declared before host, so it outlives the bar that watches it.
        StatusBarProvider state(nullptr);
        state.setStatusBarMessage("Syncing All");
        // This error has details and the next has none, so the error list is drawn with both
        // kinds.
        state.addError("Error while reading config file", std::string("general.json: line 3: expected a bool"));
        state.addError("Tokenizer failed: the pattern hit the match limit");
        auto* bar = new StatusBar(themes, &state);
        auto host = page(bar, QSize(700, 44));
        save(host.get(), "status_bar");
        ZvMenu* menu = bar->openErrorMenu();
        settle();
        // findChild returns a single match, so one entry is expanded and the picture can show it
        // beside a closed one.
        if (auto* button = menu->findChild<ZvIconButton*>("expandButton")) button->click();
        settle();
        settle();
        save(menu, "status_bar_errors");
        menu->close();
    }
    {  // banners
        auto* column = new QWidget();
        auto* layout = new QVBoxLayout(column);
        layout->addWidget(new StatusBanner(themes, StatusType::loading, "Testing the tokenizer…"));
        layout->addWidget(new StatusBanner(themes, StatusType::error, "The pattern does not compile: missing )"));
        layout->addWidget(new StatusBanner(themes, StatusType::success, "14 tokens found"));
        layout->addWidget(new StatusBanner(themes, StatusType::info, "Pick a sample file to test with"));
        auto host = page(column, QSize(420, 260));
        save(host.get(), "status_banners");
    }
    {  // overlay page with title bar, message bubble and tip
        auto host = std::make_unique<QWidget>();
        host->setAutoFillBackground(true);
        host->resize(640, 420);
        auto* layout = new QVBoxLayout(host.get());
        OverlayMessageController controller;
        auto* wrapped = new OverlayMessageWrapper(themes, caption("The main page"), &controller, 2);
        layout->addWidget(wrapped);
        host->show();
        settle();
        OverlayNavigator& overlays = context.ui.overlays;
        // The navigator is shared with the other scenes, so it is pointed at this host only while
        // the overlay page is shown.
        overlays.setRoot(host.get());
        auto* settings = new QWidget();
        auto* sl = new QVBoxLayout(settings);
        sl->addWidget(new ZvCheckbox(themes, true, "Launch at login", theme.textTheme.bodyMedium));
        sl->addWidget(new ZvCheckbox(themes, false, "Hide the window with Esc", theme.textTheme.bodyMedium));
        sl->addStretch(1);
        showOverlayAnywhere(overlays, settings, QString("Settings"));
        save(host.get(), "overlay_page");
        // Removes the settings page first, so that the bubble is pictured over the main page.
        overlays.pop();
        settle();
        controller.showMessage("Copied");
        save(host.get(), "message_bubble");
        // The navigator outlives host, so its root is cleared before the end of this block
        // destroys the widget.
        overlays.setRoot(nullptr);
        // At the default window size a long notice wraps inside the window.
        host->resize(800, 600);
        settle();
        // 24 paths of 36 characters, 23 separators of 2 and an opening of 25 make 935 characters,
        // far too many for one line in a window 800 wide.
        controller.showMessage("Some files were skipped: " +
                               QStringList(24, QStringLiteral("/home/user/notes/unreadable file.txt")).join(", "));
        save(host.get(), "message_bubble_long_800x600");
        auto tipHost = page(new OverlayTip(themes, "Drop text files here to add them to the catalog.", [] {}));
        save(tipHost.get(), "overlay_tip");
        auto bar = page(new WindowTopBar(context.ui, "About Mivra", Icon::info), QSize(420, 50));
        save(bar.get(), "window_top_bar");
    }
    {  // hover details panel
        auto* details = caption("Splits the text at every match of a regular expression.");
        details->setWordWrap(true);
        auto* item =
            new HoverDetailsMenuItem(themes, caption("Regexp splitter"),
                                     new TextIconBadge(themes, "RS", theme.extension.accentIconColor), details);
        auto host = page(item, QSize(300, 50));
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(item, &enter);
        QTimer::singleShot(HoverDetailsMenuItem::kShowDelayMs + 50, [] {});
        // The panel appears only after a delay, so events are handled in up to 40 rounds with a 10
        // ms sleep in each. The loop ends as soon as the panel is shown and gives up after at
        // least 400 ms.
        for (int i = 0; i < 40 && !item->isPanelShown(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
        }
        save(host.get(), "hover_row");
        if (item->isPanelShown()) save(item->panel(), "hover_details_panel");
    }
    {  // inputs and small elements
        auto* column = new QWidget();
        auto* layout = new QVBoxLayout(column);
        layout->setSpacing(10);
        ZvMemoField::Params memo;
        memo.hintText = "Describe the tokens you need";
        memo.labelText = "Prompt";
        memo.header = caption("0 / 2000");
        auto* field = new ZvMemoField(themes, memo);
        // The text has two lines, so the picture shows the field with a line break in it.
        field->editor()->setPlainText("Split the lines at commas,\nbut keep quoted fields whole.");
        layout->addWidget(field);
        layout->addWidget(row({new ZvSimpleCheckbox(themes, true, [](bool) {}), new ZvSimpleCheckbox(themes, false),
                               new ZvCheckbox(themes, true, "Case sensitive", theme.textTheme.bodyMedium)}));
        layout->addWidget(
            new ZvExpansionTile(themes, "Advanced", Icon::settings, true, {caption("Max tokens per line: 1000")}));
        layout->addWidget(new ZvTable(themes, "Shortcuts", caption("Ctrl + Alt + V   Show/Hide window")));
        layout->addWidget(row({new ZvDropdownMenu<int>(themes, {{"Auto", 0}, {"Line in-flight", 1}}, 180, "Processing",
                                                       0, [](const int&) {}),
                               new QLineEdit("Input field")}));
        layout->addWidget(new OutlinedContainer(themes, caption("Outlined container")));
        layout->addWidget(row({new ToolbarGroupContainer(
            themes, row({iconButton(themes, Icon::wrapText, true, true), iconButton(themes, Icon::copy, true)}, 2))}));
        layout->addWidget(
            new FormattedText(themes, "Use **regular expressions** to split, or **plain** text <b>here</b>."));
        layout->addWidget(
            row({new ZvIconWithProgress(
                     themes, true, [] {}, true),
                 new ZvIconWithProgress(
                     themes, false, [] {}, false),
                 new TextIconBadge(themes, "RM", theme.extension.accentIconColor), new ZvProgressIdicator(themes)}));
        auto* sections = new QWidget();
        auto* sectionsLayout = new QVBoxLayout(sections);
        sectionsLayout->setContentsMargins(0, 0, 0, 0);
        // Each name is used twice, as the detector's value and as the text of its caption.
        for (const char* name : {"General", "Shortcuts", "Paste flows"}) {
            sectionsLayout->addWidget(
                new FocusableNavigableActionDetector<QString>(name, caption(name), [](const QString&) {}));
        }
        layout->addWidget(sections);
        auto host = page(column, QSize(460, 720));
        save(host.get(), "inputs");
    }
    {  // the tray icon's menu, as Qt draws it where the tray host does not
        QWidget anchor;
        anchor.resize(10, 10);
        anchor.show();
        // The callbacks do nothing, because the menu is only drawn and none of its entries is
        // chosen.
        AppTrayIcon tray({[] { return false; }, [] {}, [] {}, [] {}});
        tray.menu()->popup(QPoint(0, 0));
        settle();
        save(tray.menu(), "tray_menu");
        tray.menu()->close();
        settle();
    }
    {  // the About box, embedded in a page so the shadow shows on the page's background
        // Version, build number and date are fixed values, so the picture does not change from one
        // build to the next.
        auto* about = new AboutDialog(
            context.ui, {"Mivra", "mivra", "1.4.0", "27", QDateTime(QDate(2025, 3, 5), QTime(9, 0))}, [] {});
        // Plain widget flags make the box an ordinary child that the page's layout can hold,
        // rather than a window of its own.
        about->setWindowFlags(Qt::Widget);
        auto host = page(about);
        save(host.get(), "about");
        // Where no compositing manager runs: square, filling its window, without the shadow.
        auto* opaque = new AboutDialog(
            context.ui, {"Mivra", "mivra", "1.4.0", "27", QDateTime(QDate(2025, 3, 5), QTime(9, 0))}, [] {});
        opaque->setWindowFlags(Qt::Widget);
        opaque->setOpaqueBackground(true);
        auto opaqueHost = page(opaque);
        // Saves the box and not its page, so the page's 12 pixel margins do not appear around the
        // square edges.
        save(opaque, "about_opaque");
    }
});

}  // namespace

}  // namespace gallery

int main(int argc, char** argv) {
    using gallery::renderAll;
    // Qt needs the application object before the first widget is made. Scenes registered before
    // main only stored their functions, so no widget of theirs exists yet.
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/gallery";
    // The config file path lies in a fresh folder that is deleted at exit, so the pictures do not
    // depend on the settings of whoever runs the gallery.
    QTemporaryDir home;
    GeneralConfigVm config(home.path() + "/general.json", [](const std::string&, std::optional<std::string>) {});
    config.load();
    // No providers container here: the gallery makes its own theme and overlay navigator and hands them down.
    ThemeManager themes;
    OverlayNavigator overlays(themes);
    // The mode is set before the scenes run because they build their widgets anew on each pass,
    // from the theme that is current then.
    themes.setThemeMode(ThemeMode::light, false);
    renderAll(out + "/light", config, {themes, overlays});
    themes.setThemeMode(ThemeMode::dark, false);
    renderAll(out + "/dark", config, {themes, overlays});
    std::printf("gallery: %s (%s)\n", qPrintable(out), gallery::failures ? "with failures" : "ok");
    // The count is not reset between the themes, so one failure in either of them makes the exit
    // status 1.
    return gallery::failures == 0 ? 0 : 1;
}
