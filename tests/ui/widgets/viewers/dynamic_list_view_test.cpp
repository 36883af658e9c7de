// The list's view offscreen: scrolling by wheel and keys, the soft-wrap width rule, the merged context menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWidgetAction>
#include <functional>
#include <optional>

#include "providers/app_providers.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "ui/model/viewer/byte_position_controller.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/themes/theme_manager.h"
#include "ui/viewers/viewer_test_support.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

using namespace mivra;

namespace {

// Drives DynamicListView widgets on text files the tests write and checks what the view scrolled
// to, laid out, painted or passed on. ViewHarness builds and shows a view, and its wheel and key
// helpers send one input and then settle, so a test reads offsets and lines only after the state
// was waited for. numberedLines supplies text whose zero-based line number can be read back from
// what is visible, and parametersFor makes the parameters a test adjusts before it builds the
// view. The painting tests compare grabbed images with those of a second view that reached the
// same place by a shorter way.
QByteArray numberedLines(int count, int width = 0) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += "line " + QByteArray::number(i) + QByteArray(width, '.') + "\n";
    return text;
}

// Owns one shown view. The constructor already settles, so a test starts from a view whose first
// load has been waited for.
struct ViewHarness {
    explicit ViewHarness(DynamicListView::Parameters parameters, QSize size = {1000, 800}) {
        view = std::make_unique<DynamicListView>(themeManager(), std::move(parameters));
        view->resize(size);
        view->show();
        settle();
    }
    void settle() {
        // Idle covers only the state's own work. Events queued by then, and those that these queue
        // in turn, still have to run, hence the extra rounds after the wait.
        test::waitUntil([&] { return view->state().isIdle(); }, 10000);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    double pixels() const { return view->state().verticalScrollController()->pixels(); }
    // The angle is in eighths of a degree, so 120 is one notch of a usual wheel and a negative
    // angle scrolls down. The pixel delta is left empty, which makes the view turn the angle into
    // lines itself.
    void wheel(int angle) {
        const QPointF at(100, 100);
        QWheelEvent event(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // A scroll area takes its wheel events through the viewport, so the event goes there. Keys
        // go to the view itself.
        QApplication::sendEvent(view->viewport(), &event);
        settle();
    }
    void key(int key) {
        QTest::keyClick(view.get(), Qt::Key(key));
        settle();
    }
    std::unique_ptr<DynamicListView> view;
};

DynamicListView::Parameters parametersFor(const QString& path) {
    DynamicListView::Parameters parameters;
    parameters.filePath = path;
    return parameters;
}

// Flattens a menu into strings so that one comparison checks both the order and the grouping. A
// header is a widget action known by its widget's object name and gets "# " in front, as in "#
// Tokens"; other actions give their own text.
std::vector<QString> menuRows(QMenu* menu) {
    std::vector<QString> rows;
    for (QAction* action : menu->actions()) {
        auto* widgetAction = qobject_cast<QWidgetAction*>(action);
        QWidget* widget = widgetAction ? widgetAction->defaultWidget() : nullptr;
        if (widget && widget->objectName() == "menuSectionHeader")
            rows.push_back("# " + widget->accessibleName());
        else
            rows.push_back(action->text());
    }
    return rows;
}

}  // namespace

TEST(DynamicListViewTest, WheelAndKeysScrollByLinesAndPages) {
    test::ViewerFiles files;
    ViewHarness h(parametersFor(files.write("lines.txt", numberedLines(20000))));
    // The spacing comes from the font the view measures with and keeps its fraction, so the
    // expected offsets are exact multiples of it.
    const double step = QFontMetricsF(h.view->measurer().font()).lineSpacing();
    // With a step of zero the multiples compared below would all be equal and prove nothing. The
    // bound also keeps a page of this view below 160 lines.
    ASSERT_GT(step, 5);
    // One notch down moves three lines.
    h.wheel(-120);
    EXPECT_DOUBLE_EQ(h.pixels(), 3 * step);
    h.key(Qt::Key_Down);
    EXPECT_DOUBLE_EQ(h.pixels(), 4 * step);
    h.key(Qt::Key_Up);
    h.key(Qt::Key_Up);
    EXPECT_DOUBLE_EQ(h.pixels(), 2 * step);
    // A page is the viewport's height less one line, so one line of the old page stays in view.
    // With a height of 800 and a step of 16 it is 784.
    const double page = h.view->state().viewportSize().height() - step;
    h.key(Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(h.pixels(), 2 * step + page);
    // At the top of the file the list does not scroll further up.
    for (int i = 0; i < 100; ++i) h.wheel(120);
    // The 100 notches ask for 300 lines up, more than the two lines and one page the view stands
    // below the top. The offset must therefore stop at exactly 0.
    EXPECT_EQ(h.pixels(), 0);
    // Far down, lines keep coming and the painted top line is the one the offset says.
    for (int i = 0; i < 200; ++i) h.key(Qt::Key_PageDown);
    const auto visible = h.view->state().visibleParagraphs();
    // front() below needs at least one line, so an empty view ends the test here.
    ASSERT_FALSE(visible.empty());
    EXPECT_TRUE(visible.front()->line().text.startsWith("line "));
    // The bound counts whole lines per page and allows 50 lines of slack. With a page of 784 and a
    // step of 16, a page is 49 lines, so the top line must lie beyond 200 * 49 - 50 = 9750.
    EXPECT_GT(visible.front()->lineIndex(), 200 * int(page / step) - 50);
    EXPECT_FALSE(h.view->grab().isNull());
}

TEST(DynamicListViewTest, HomeAndEndGoToTheEndsOfTheFileAndOfTheLines) {
    test::ViewerFiles files;
    // The 300 dots make each line wider than the 600 pixel view, which gives End something to
    // scroll across once wrapping is off.
    const QByteArray text = numberedLines(20000, 300);
    // Declared before the harness and so destroyed after it: the view's parameters hold this
    // object's address.
    BytePositionController jump;
    auto parameters = parametersFor(files.write("lines.txt", text));
    parameters.softWrap = false;
    parameters.bytePositionController = &jump;
    ViewHarness h(parameters, {600, 400});
    QScrollBar* across = h.view->horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0);
    // What the view shows: its first and last visible lines (by their numbers) and how far it is scrolled across.
    auto shown = [&] {
        // Settling inside the lambda means that each poll of the wait below looks at a finished
        // state.
        h.settle();
        const auto visible = h.view->state().visibleParagraphs();
        // An empty view gives a word of its own, because front() and back() need at least one
        // line.
        if (visible.empty()) return std::string("nothing");
        const auto number = [](const QString& line) { return line.section(u' ', 1, 1).section(u'.', 0, 0); };
        return (number(visible.front()->line().text) + "-" + number(visible.back()->line().text) + " at " +
                QString::number(across->value()))
            .toStdString();
    };
    ASSERT_EQ(shown().substr(0, 2), "0-");
    // The scroll at which the widest line in view ends at the view's right edge.
    auto linesEnd = [&] {
        // Only the visible lines that have a layout count, so this is the widest line in view and
        // not the widest of the file.
        double widest = 0;
        for (const auto& paragraph : h.view->state().visibleParagraphs())
            if (const LineLayoutCache* cache = paragraph->entry->layout.get())
                widest = std::max(widest, cache->naturalWidth);
        // Box and line padding lie on both sides. Rounding up keeps the last part of a pixel
        // within reach: a widest line of 2410.3 with 16 of padding in a viewport of 600 gives 2427
        // - 600 = 1827.
        const double inner = 2.0 * (DynamicListView::kBoxPadding + DynamicListViewState::kLinePadding);
        return int(std::ceil(widest + inner)) - h.view->viewport()->width();
    };
    // The expectation is a predicate on the text of shown(), because the number of lines that fit
    // depends on the font and only one end of the range is known.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool(const std::string&)> expected;
    };
    // The lines count from 0, so the last of 20000 is 19999.
    const std::string end = "19999";
    // The order matters, as each key starts where the one before left the view. End has to scroll
    // across before Home can show that it returns to 0 while staying on the last line, and
    // Ctrl+Home then has the whole file to cross.
    const std::vector<Case> cases = {
        {"Ctrl+End shows the file's last line", Qt::Key_End, Qt::ControlModifier,
         [&](const std::string& s) { return s.find("-" + end + " at 0") != std::string::npos; }},
        {"End shows the ends of the lines in view", Qt::Key_End, Qt::NoModifier,
         [&](const std::string&) { return across->value() > 0 && across->value() == linesEnd(); }},
        {"Home shows the lines' starts", Qt::Key_Home, Qt::NoModifier,
         [&](const std::string& s) { return s.find("-" + end + " at 0") != std::string::npos; }},
        {"Ctrl+Home shows the file's first line", Qt::Key_Home, Qt::ControlModifier,
         [&](const std::string& s) { return s.starts_with("0-") && s.ends_with(" at 0"); }},
    };
    for (const Case& c : cases) {
        QTest::keyClick(h.view.get(), Qt::Key(c.key), c.modifiers);
        // The view may need more than one settle to reach its place, so the condition is polled.
        // The state is read once more afterwards, so that the failure message tells where the view
        // ended up.
        test::waitUntil([&] { return c.expected(shown()); }, 3000);
        const std::string now = shown();
        EXPECT_TRUE(c.expected(now)) << c.name << ": " << now;
    }
}

// Arrows and pages with Alt or Super are the page's commands (the token moves): the viewer leaves them to its
// ancestors and does not scroll; without them it scrolls and keeps them.
TEST(DynamicListViewTest, ArrowsWithAltOrSuperGoOnToTheAncestors) {
    // Stands as the view's parent. Qt hands a key event that a widget ignores on to its parent, so
    // a recorded key is one the view did not keep.
    struct Recorder : QWidget {
        void keyPressEvent(QKeyEvent* event) override { keys.push_back({event->key(), event->modifiers()}); }
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
    };
    // passedOn settles both checks: a key either reaches the parent or scrolls the view, and not
    // both. Return is the key without a modifier that the view passes on.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool passedOn;
    };
    const Case cases[] = {
        {Qt::Key_Down, Qt::AltModifier, true},      {Qt::Key_Up, Qt::AltModifier, true},
        {Qt::Key_Left, Qt::AltModifier, true},      {Qt::Key_Right, Qt::AltModifier, true},
        {Qt::Key_PageDown, Qt::MetaModifier, true}, {Qt::Key_Return, Qt::NoModifier, true},
        {Qt::Key_Down, Qt::NoModifier, false},      {Qt::Key_PageDown, Qt::NoModifier, false},
        {Qt::Key_Right, Qt::NoModifier, false},
    };
    test::ViewerFiles files;
    // Long and many lines with wrapping off leave room to scroll both down and across, so an
    // offset that stays at 0 is the view's choice.
    const QString path = files.write("lines.txt", numberedLines(2000, 300));
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        // A new parent and view for each case start with no recorded keys and with both offsets at
        // 0, which the checks below rely on.
        Recorder parent;
        auto parameters = parametersFor(path);
        parameters.softWrap = false;
        // The parent owns the view and deletes it when it goes out of scope at the end of the
        // round.
        auto* view = new DynamicListView(themeManager(), parameters, &parent);
        parent.resize(600, 400);
        // The parent has no layout, so resizing it does not size the view.
        view->resize(600, 400);
        parent.show();
        test::waitUntil([&] { return view->state().isIdle(); }, 10000);
        QApplication::processEvents();
        QTest::keyClick(view, Qt::Key(c.key), c.modifiers);
        QApplication::processEvents();
        // Both axes are looked at, because the Right key moves the horizontal bar alone.
        const bool scrolled =
            view->state().verticalScrollController()->pixels() != 0 || view->horizontalScrollBar()->value() != 0;
        EXPECT_EQ(!parent.keys.empty(), c.passedOn);
        EXPECT_EQ(scrolled, !c.passedOn);
    }
}

TEST(DynamicListViewTest, SoftWrapWrapsAtTheViewAndOffScrollsToTheWidestLine) {
    test::ViewerFiles files;
    // The first 30 lines have the indexes 0 to 29, so the line of 600 letters is index 30.
    const QString path = files.write("wide.txt", numberedLines(30) + QByteArray(600, 'x') + "\n" + numberedLines(5));
    auto parameters = parametersFor(path);
    ViewHarness wrapped(parameters);
    const auto& items = wrapped.view->state().laidOutItems();
    const double step = QFontMetricsF(wrapped.view->measurer().font()).lineSpacing();
    auto heightOf = [&](const ViewHarness& h, int64_t index) {
        for (const auto& item : h.view->state().laidOutItems())
            if (item.index == index) return item.height;
        return -1.0;
    };
    ASSERT_FALSE(items.empty());
    // Heights are compared with the line spacing: above three spacings the line must have wrapped
    // onto several rows, below one and a half it takes a single row.
    EXPECT_GT(heightOf(wrapped, 30), 3 * step) << "the long line wraps at the view's width";
    EXPECT_LT(heightOf(wrapped, 0), 1.5 * step);
    EXPECT_EQ(wrapped.view->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(wrapped.view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    parameters.softWrap = false;
    ViewHarness unwrapped(parameters);
    EXPECT_LT(heightOf(unwrapped, 30), 1.5 * step);
    // This width leaves out the padding, which is why the bar's range below adds it on both sides
    // before taking the viewport away.
    const double longest = unwrapped.view->state().longestLineWidth();
    EXPECT_GT(longest, 1000);
    const int viewport = unwrapped.view->viewport()->width();
    EXPECT_EQ(
        unwrapped.view->horizontalScrollBar()->maximum(),
        int(std::ceil(longest + 2 * (DynamicListView::kBoxPadding + DynamicListViewState::kLinePadding))) - viewport);
    EXPECT_EQ(unwrapped.view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The content never gets narrower than the widest line seen, also once that line left the cache.
    unwrapped.view->state().clearAllCache();
    // This layout runs with the cache just emptied, so the width has to come from what the state
    // remembers and not from the lines.
    unwrapped.view->state().layout();
    EXPECT_EQ(unwrapped.view->state().longestLineWidth(), longest);
    // Clearing the cache took the lines away. They are loaded again so that the switch below has
    // cached lines to lay out anew.
    unwrapped.view->state()._loadInitialContent();
    unwrapped.settle();

    // Switching wrap on in place re-lays the cached lines at the view's width.
    parameters.softWrap = true;
    // The same view takes the new parameters, so this goes through the change of an existing
    // layout and not through a first one.
    unwrapped.view->setParameters(parameters);
    unwrapped.settle();
    EXPECT_GT(heightOf(unwrapped, 30), 3 * step);
}

// The glyphs of unwrapped lines wider than the view are kept from frame to frame: wherever the view came in steps,
// down and sideways, it shows what a view opened there shows.
TEST(DynamicListViewTest, WideLinesShowTheirGlyphsInViewAfterEveryStep) {
    test::ViewerFiles files;
    QByteArray text;
    // Each row is longer than the one before, from at least 400 characters in row 0 to at least
    // 953 in row 79, and the words differ by row and place. Row 3 begins "row 3: w3 w10 w17".
    // Glyphs kept from another row or shifted sideways therefore change the picture.
    for (int i = 0; i < 80; ++i) {
        QByteArray line = "row " + QByteArray::number(i) + ":";
        for (int w = 0; line.size() < 400 + 7 * i; ++w) line += " w" + QByteArray::number((w * 7 + i) % 1000);
        text += line + "\n";
    }
    auto parameters = parametersFor(files.write("wide.txt", text));
    parameters.softWrap = false;
    const QSize size(400, 300);
    ViewHarness stepped(parameters, size);
    // Each pair is a move down and a move across. The totals run down through 37, 74, 127, 90 and
    // 210 and across through 150, 300, 1200 and 800, so the view turns back in both directions.
    const std::vector<std::pair<double, int>> steps = {{0, 0},  {37, 0},  {37, 0},  {0, 150},  {0, 150},
                                                       {53, 0}, {0, 900}, {-37, 0}, {0, -400}, {120, 0}};
    // The totals are kept because the fresh view has to reach the same place in one go, and
    // because the scroll bar takes an absolute value while scrollBy takes a difference.
    double down = 0;
    int along = 0;
    for (const auto& [dy, dx] : steps) {
        down += dy;
        along += dx;
        stepped.view->state().scrollBy(dy);
        stepped.view->horizontalScrollBar()->setValue(along);
        stepped.settle();
        const QImage shown = stepped.view->grab().toImage();
        // Built anew for each step, so it has no glyphs from earlier frames and its picture serves
        // as the reference.
        ViewHarness opened(parameters, size);
        opened.view->state().scrollBy(down);
        opened.view->horizontalScrollBar()->setValue(along);
        opened.settle();
        EXPECT_TRUE(opened.view->grab().toImage() == shown) << "down " << down << ", along " << along;
    }
}

// A shown view cuts the glyphs of its wide lines into pieces in the turns after a paint and takes the glyphs in view
// from them at every step sideways; a view that is never shown never cuts them. Whatever the shown one went through,
// it shows what such a view shows at the same place.
TEST(DynamicListViewTest, CutGlyphsShowWhatTheLinesShowAfterEveryChange) {
    auto wideLines = [](int count, int seed) {
        QByteArray text;
        for (int i = 0; i < count; ++i) {
            QByteArray line = "row " + QByteArray::number(i) + ":";
            for (int w = 0; line.size() < 300 + 11 * ((i + seed) % 40); ++w)
                line += " w" + QByteArray::number((w * 7 + i + seed) % 1000);
            // Other scripts on some lines: their glyphs come from fallback fonts, in runs of their own.
            if (i % 3 == 0)
                line += " caf\xC3\xA9 \xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5\xE6\x9C\xAC w" + QByteArray::number(i);
            text += line + "\n";
        }
        return text;
    };
    // Each default means no change, so a case names only what it alters. Both offsets are
    // differences from the step before.
    struct Step {
        double down = 0;
        int along = 0;
        std::optional<QSize> size{};
        std::optional<QByteArray> text{};  // the file's new content
        bool wrapOnAndOff = false;
        std::optional<ThemeMode> theme{};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The sideways offsets add up. The first case stands at 90, 330, 1830 and 1130 and ends at
    // exactly 0, where the lines' starts must show again.
    const std::vector<Case> cases = {
        {"sideways and back", {{.along = 90}, {.along = 240}, {.along = 1500}, {.along = -700}, {.along = -1130}}},
        {"down and sideways",
         {{.along = 300}, {.down = 160}, {.along = 37}, {.down = -120, .along = 41}, {.down = 700}}},
        {"narrower, then wider", {{.along = 600}, {.size = QSize(260, 300)}, {.along = 77}, {.size = QSize(700, 360)}}},
        {"the file edited", {{.along = 500}, {.text = wideLines(60, 17)}, {.along = 61}}},
        {"wrap on and off", {{.along = 350}, {.wrapOnAndOff = true}, {.along = 200}}},
        {"the theme switched", {{.along = 420}, {.theme = ThemeMode::dark}, {.along = 33}}},
    };
    for (const Case& c : cases) {
        test::ViewerFiles files;
        const QString path = files.write("wide.txt", wideLines(60, 0));
        auto parameters = parametersFor(path);
        parameters.softWrap = false;
        // Kept up to date by the resizing steps, because the reference view is made at the current
        // size.
        QSize size(420, 300);
        ViewHarness shown(parameters, size);
        int along = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.size) shown.view->resize(size = *step.size);
            if (step.text) {
                files.write("wide.txt", *step.text);
                // The first line of the new content, without its line break, is what tells that
                // the view has taken up the edit.
                const QString first = QString::fromUtf8(step.text->left(step.text->indexOf('\n')));
                // The view is not told of the edit; it has to notice the changed file by itself.
                // Waiting for idle alone could end before that, with the old lines still in place.
                test::waitUntil(
                    [&] {
                        const auto entry = shown.view->state().entry(0);
                        return entry && entry->line.text.startsWith(first) && shown.view->state().isIdle();
                    },
                    10000);
            }
            if (step.wrapOnAndOff) {
                // Settling between the two switches lets the wrapped layout really come about
                // before it is undone. The parameters end with wrapping off, as the reference view
                // needs them.
                parameters.softWrap = true;
                shown.view->setParameters(parameters);
                shown.settle();
                parameters.softWrap = false;
                shown.view->setParameters(parameters);
            }
            if (step.theme) themeManager().setThemeMode(*step.theme, false);
            shown.view->state().scrollBy(step.down);
            // Held at 0 like the scroll bar, so that later differences start from where the view
            // really is.
            along = std::max(0, along + step.along);
            shown.view->horizontalScrollBar()->setValue(along);
            shown.settle();
            // The pieces are cut in later turns. Without this wait the picture could come from
            // lines that are still uncut.
            test::waitUntil([&] { return !shown.view->cutsGlyphsAhead(); }, 10000);
            const auto& items = shown.view->state().laidOutItems();
            // At least one laid out line must hold pieces, or the comparison below would say
            // nothing about cut glyphs.
            ASSERT_TRUE(std::any_of(
                items.begin(), items.end(),
                [](const auto& item) { return item.entry && item.entry->layout && item.entry->layout->glyphPieces; }))
                << c.name << ", step " << i << ": no line was cut";
            // The viewports: the scroll bars differ where the shown view keeps the widest line it has seen.
            const QImage seen = shown.view->viewport()->grab().toImage();

            DynamicListView never(themeManager(), parameters);
            never.resize(size);
            // The widget is never shown, so grabbing it is what makes Qt deliver its size and
            // gives the list an area to load lines for.
            never.grab();
            test::waitUntil([&] { return never.state().isIdle() && !never.state().laidOutItems().empty(); }, 10000);
            // Both offsets are read from the shown view and not from the sums of the steps,
            // because its scrolling may have stopped at an end of the range.
            never.state().scrollBy(shown.pixels());
            never.horizontalScrollBar()->setValue(shown.view->horizontalScrollBar()->value());
            // Runs at least 20 turns and goes on until the state is idle, so that work started by
            // the two moves is finished before the picture is taken.
            for (int turn = 0; turn < 20 || !never.state().isIdle(); ++turn) QApplication::processEvents();
            EXPECT_TRUE(never.viewport()->grab().toImage() == seen) << c.name << ", step " << i;
        }
        // The theme manager is shared, so the light mode is put back before the next case.
        themeManager().setThemeMode(ThemeMode::light, false);
    }
}

TEST(DynamicListViewTest, TheContextMenuMergesSections) {
    test::ViewerFiles files;
    TextViewerExtensionPoint points;
    auto parameters = parametersFor(files.write("lines.txt", numberedLines(50)));
    parameters.textViewerExtensionPoint = &points;
    // The builder captures this flag by reference. The test can therefore empty the selection
    // section later, although the views hold their own copies of the parameters.
    bool selectionEntries = true;
    parameters.selectionContextMenuItemsBuilder = [&](QWidget*, SelectionController*,
                                                      const SelectionScopeTapDetails& details) {
        std::vector<ViewerMenuEntry> entries;
        if (!selectionEntries) return entries;
        if (details.isTapOnSelection) entries.push_back({Icon::none, "Copy", [] {}, true, "Ctrl+C"});
        entries.push_back({Icon::none, "Select All", [] {}, true, "Ctrl+A"});
        return entries;
    };
    ViewHarness h(parameters);
    SelectionScopeTapDetails onSelection{true, 5, {}, {}};

    // The caller owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(h.view->buildMergedContextMenu(onSelection));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuRows(menu.get()), (std::vector<QString>{"Copy", "Select All"})) << "one section: no headers";

    // Registered after the view was built: the extension point is asked when a menu is built. Its
    // sections follow the selection's in the order of registration, and the spaces around a title
    // are trimmed.
    points.registerContextMenuProvider([](const TextViewerContextMenuRequest&) {
        return std::optional<TextViewerContextMenuContribution>({{{"Outline tokens", [] {}, true}}, "  Tokens "});
    });
    // A provider that returns no contribution adds neither a section nor a header.
    points.registerContextMenuProvider(
        [](const TextViewerContextMenuRequest&) { return std::optional<TextViewerContextMenuContribution>(); });
    // A provider that throws costs only its own section. The failure is logged, and the provider
    // registered after it still gets its turn.
    points.registerContextMenuProvider(
        [](const TextViewerContextMenuRequest&) -> std::optional<TextViewerContextMenuContribution> {
            throw std::runtime_error("provider broke");
        });
    // A title of nothing but spaces becomes "Actions".
    points.registerContextMenuProvider([](const TextViewerContextMenuRequest&) {
        return std::optional<TextViewerContextMenuContribution>({{{"Run", [] {}, false}}, "   "});
    });
    test::LogCapture logs("DynamicListViewState");
    // The tap is off the selection this time, so Copy is missing from the first section.
    menu.reset(h.view->buildMergedContextMenu({false, 5, {}, {}}));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuRows(menu.get()),
              (std::vector<QString>{"# Selection", "Select All", "# Tokens", "Outline tokens", "# Actions", "Run"}));
    EXPECT_TRUE(logs.contains("WARNING: _showMergedContextMenu() context menu provider failed"));
    for (QAction* action : menu->actions()) {
        auto* w = qobject_cast<QWidgetAction*>(action);
        if (w && w->defaultWidget()->objectName() == "menuSectionHeader") {
            // A header is a label within the menu, and being disabled keeps it from being chosen.
            EXPECT_FALSE(action->isEnabled());
        }
    }
    EXPECT_FALSE(menu->actions().last()->isEnabled()) << "a disabled contribution stays disabled";

    selectionEntries = false;
    TextViewerExtensionPoint none;
    // This changes the test's parameters only. The first harness took a copy and keeps its
    // providers, which the press below relies on.
    parameters.textViewerExtensionPoint = &none;
    ViewHarness empty(parameters);
    EXPECT_EQ(empty.view->buildMergedContextMenu({}), nullptr) << "no entries, no menu";

    // A press with exactly the secondary button opens the menu at the pointer.
    selectionEntries = true;
    // Only the press is sent, so the menu must open without waiting for the release. It opens
    // without blocking, and the test goes on to find it as the active popup.
    QTest::mousePress(h.view->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(40, 20));
    QApplication::processEvents();
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(popup);
    EXPECT_EQ(menuRows(popup).front(), "# Selection");
    // An open popup takes the application's mouse and key input, so it must not outlast the test.
    popup->close();
}

TEST(DynamicListViewTest, InvisibleCharactersAndPluginLayersPaint) {
    test::ViewerFiles files;
    TextViewerExtensionPoint points;
    // Keeps the context the view hands to the layer, so the test can read what a later paint puts
    // into it.
    std::shared_ptr<PaintContext> seen;
    points.registerStackedWidgetWithPaintContext([&](QWidget* parent, const std::shared_ptr<PaintContext>& context) {
        seen = context;
        return new QWidget(parent);
    });
    auto parameters = parametersFor(files.write("tabs.txt", "a\tb c\r\nnext\n"));
    parameters.showInvisibleCharacters = true;
    parameters.textViewerExtensionPoint = &points;
    ViewHarness h(parameters);
    ASSERT_TRUE(h.view->state().entry(0));
    // With invisible characters on, the tab shows as an arrow, the space as a middle dot, and the
    // carriage return and line feed as their control pictures.
    EXPECT_EQ(h.view->state().entry(0)->span->display().text, QString("a\u2192b\u00B7c\u240D\u240A"));
    // Grabbing forces a paint, which fills the context.
    h.view->grab();
    ASSERT_TRUE(seen);
    // The text ends with a line break, and no empty third line is counted after it.
    ASSERT_EQ(seen->paragraphs.size(), 2u) << "the paint context holds the visible lines of the last paint";
    EXPECT_EQ(seen->paragraphs[0]->lineIndex(), 0);
    EXPECT_TRUE(seen->renderBox.has_value());
}

// A list that goes away leaves nothing that points at it.
TEST(DynamicListViewTest, ADisposedListLeavesNoPointerBehind) {
    test::ViewerFiles files;
    // Held by pointers so that the test decides the order of the ends: first the view, then the
    // controller, while the holder of the current controller is still there.
    auto controller = std::make_unique<BytePositionController>();
    CurrentBytePositionController current;
    current.set(controller.get());
    auto parameters = parametersFor(files.write("lines.txt", numberedLines(100)));
    parameters.bytePositionController = controller.get();
    parameters.currentBytePositionController = &current;
    auto h = std::make_unique<ViewHarness>(parameters);
    // The view has to have entered itself first, or finding the pointers empty afterwards would
    // prove nothing.
    ASSERT_TRUE(controller->dynamicListViewState);
    ASSERT_TRUE(controller->scrollControllerVertical);
    // A weak pointer watches the context without keeping it alive. Others may still hold it after
    // the view is gone, and then it must at least no longer name a viewer state.
    std::weak_ptr<DynamicListViewerContext> context = h->view->state().viewerContext();
    h.reset();
    EXPECT_FALSE(controller->dynamicListViewState);
    EXPECT_FALSE(controller->scrollControllerVertical);
    EXPECT_TRUE(context.expired() || !context.lock()->viewerState);
    controller->jumpTo(5);  // logs and does nothing
    controller.reset();
    EXPECT_EQ(current.get(), nullptr);
    // Runs what is still queued after both ends, so that a late callback would show up within this
    // test.
    QApplication::processEvents();
}

TEST(DynamicListViewTest, PointerIntentsGoToTheHandlersInOrder) {
    test::ViewerFiles files;
    TextViewerExtensionPoint points;
    std::vector<std::string> asked;
    // One answer for each handler, in the order of registration, then the handlers expected to be
    // asked. handled stops the round, handledAndContinue counts as consumed but lets the next one
    // be asked, and ignored does neither.
    struct Case {
        std::vector<PointerIntentResult> answers;
        std::vector<std::string> asked;
        bool consumed;
    };
    using R = PointerIntentResult;
    const Case cases[] = {
        {{R::ignored, R::ignored}, {"0", "1"}, false},
        {{R::handledAndContinue, R::ignored}, {"0", "1"}, true},
        {{R::handled, R::ignored}, {"0"}, true},
        {{R::ignored, R::handled, R::handledAndContinue}, {"0", "1"}, true},
    };
    for (const Case& c : cases) {
        TextViewerExtensionPoint handlers;
        for (size_t i = 0; i < c.answers.size(); ++i)
            handlers.registerPointerIntentHandler([&, i, answer = c.answers[i]](const PointerIntentRequest& request) {
                EXPECT_EQ(request.type, PointerIntentType::primaryDoubleTap);
                asked.push_back(std::to_string(i));
                return answer;
            });
        auto parameters = parametersFor(files.write("lines.txt", numberedLines(10)));
        parameters.textViewerExtensionPoint = &handlers;
        ViewHarness h(parameters, QSize(400, 300));
        asked.clear();
        EXPECT_EQ(h.view->dispatchPointerIntent({PointerIntentType::primaryDoubleTap, QPointF(20, 20)}), c.consumed);
        EXPECT_EQ(asked, c.asked);
        asked.clear();
        const QPointF at(20, 20);
        // No double click event is sent. The view has to recognise the double tap from two presses
        // at one point, 100 ms apart by their timestamps, and the handlers are then asked for one
        // round.
        for (uint64_t time : {1000, 1100}) {
            QMouseEvent press(QEvent::MouseButtonPress, at, h.view->viewport()->mapToGlobal(at), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            press.setTimestamp(time);
            QApplication::sendEvent(h.view->viewport(), &press);
        }
        EXPECT_EQ(asked, c.asked) << "a double click with the primary button asks them";
    }
}
