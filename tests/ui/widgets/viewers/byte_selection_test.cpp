// The viewer's byte-offset selection: exact mapping on multi-byte and malformed lines, mouse selection (drag both
// ways, double click limits), copy from the loaded lines or the file with its failures told, Select All, the menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QWidgetAction>

#include "base/io/file_loader.h"
#include "providers/app_providers.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/model/viewer/selection_controller.h"
#include "ui/viewers/viewer_test_support.h"
#include "ui/widgets/shared/overlay.h"
#include "ui/widgets/viewers/dynamic_list_view.h"
#include "ui/widgets/viewers/selection_context_menu_items_defaults.h"

using namespace mivra;

namespace {

// The lines a real loader makes of `bytes` when they start at file offset `start`.
QList<Line> linesOf(const QByteArray& bytes) {
    // The bytes are written as one file and loaded as one chunk from offset 0, so a line's start
    // is its offset in `bytes`. A test that needs a line away from offset 0 puts another line in
    // front of it.
    test::ViewerFiles files;
    FileLoader loader(files.write("lines.txt", bytes));
    const auto chunk = loader.loadChunkOfRange(0, bytes.size());
    return loader.getLinesFromChunk(*chunk, 2000, true);
}

// Fine records are what tells a copy from the loaded lines from one read from the file.
struct AllLevels {
    // The destructor also runs when an ASSERT leaves the test early, so later tests are not left
    // at the finest level. It sets INFO, whatever level was in force before.
    AllLevels() { logging::setRootLevel(Level::ALL); }
    ~AllLevels() { logging::setRootLevel(Level::INFO); }
};

// Shows a list view inside its message overlay and drives it with synthetic mouse events in
// viewport coordinates. What the parameters point to, such as an extension point or a limit on the
// test's own stack, must be declared before the View so that it outlives it.
struct View {
    explicit View(DynamicListView::Parameters parameters, QSize size = {700, 400}) {
        // This has to come before the parameters are moved into the view on the next line.
        parameters.overlayMessageController = &overlay;
        view = new DynamicListView(themeManager(), std::move(parameters));
        wrapper = std::make_unique<OverlayMessageWrapper>(themeManager(), view, &overlay, 5);
        wrapper->resize(size);
        wrapper->show();
        settle();
    }
    void settle() {
        // Line positions can be asked for only once loading has ended and the lines are laid out.
        // The extra event rounds let work queued by the last load run as well.
        test::waitUntil([&] { return view->state().isIdle(); }, 10000);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    const DynamicListViewState::Item& item(int64_t index) const {
        for (const auto& i : view->state().laidOutItems())
            if (i.index == index) return i;
        // Throwing ends the test with a clear reason, where a null result would be dereferenced by
        // the callers.
        throw std::runtime_error("line not laid out");
    }
    // The viewport point on character `character` of line `index` (its left half).
    QPointF at(int64_t index, int character) const {
        const auto& i = item(index);
        // Only the first visual row is used, so the character must not lie on a wrapped
        // continuation of the line.
        const QTextLine line = i.entry->layout->layout->lineAt(0);
        // cursorToX gives the character's leading edge. One pixel further is still in its left
        // half, so a hit there resolves to the boundary before the character and not the one after
        // it.
        const double x = line.cursorToX(character) + 1;
        // An item's y is measured in the scrolled content, so the scroll offset is subtracted to
        // get a viewport position.
        const double pixels = view->state().verticalScrollController()->pixels();
        return QPointF(DynamicListView::kBoxPadding + DynamicListViewState::kLinePadding + x,
                       DynamicListView::kBoxPadding + i.y - pixels + i.height / 2);
    }
    void mouse(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons,
               uint64_t timestamp) {
        // The event is delivered synchronously with a timestamp chosen by the caller, so
        // double-click timing is tested exactly, without real waiting.
        QMouseEvent event(type, position, view->viewport()->mapToGlobal(position), button, buttons, Qt::NoModifier);
        event.setTimestamp(timestamp);
        QApplication::sendEvent(view->viewport(), &event);
    }
    void click(QPointF position, uint64_t timestamp) {
        mouse(QEvent::MouseButtonPress, position, Qt::LeftButton, Qt::LeftButton, timestamp);
        // The button is already up in a release, hence NoButton for the buttons still held.
        mouse(QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton, timestamp + 1);
    }
    void drag(QPointF from, QPointF to, uint64_t timestamp) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, timestamp);
        // A move has no button of its own; the held left button is what makes it a drag. Passing
        // through the midpoint gives the view an intermediate position before the final one.
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, timestamp + 10);
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, timestamp + 20);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, timestamp + 30);
    }
    SelectionController& selection() const { return *view->selectionController(); }
    // Ctrl+C, then the clipboard once the copy ended.
    QString copy() {
        bool done = false;
        SelectionContextMenuItemsDefaults::copySelectionToClipboard(&selection(), [&] { done = true; });
        test::waitUntil([&] { return done; });
        // The clipboard is returned as it stands, so a copy that wrote nothing gives back the
        // earlier text. The tests of refused copies rely on this by placing "kept" there first.
        return QGuiApplication::clipboard()->text();
    }
    QString message() const { return wrapper->bubble() ? wrapper->bubble()->text() : QString(); }

    // Declared before the wrapper so that it is destroyed after it, since both the wrapper and the
    // view hold its address.
    OverlayMessageController overlay;
    DynamicListView* view = nullptr;
    std::unique_ptr<OverlayMessageWrapper> wrapper;
};

DynamicListView::Parameters parametersFor(const QString& path) {
    DynamicListView::Parameters parameters;
    parameters.filePath = path;
    return parameters;
}

}  // namespace

// Positions on a line count the UTF-8 bytes of what precedes them, and a U+FFFD the bytes it replaced; so the
// highlighted characters of a byte range are exactly its bytes.
TEST(ByteSelectionTest, CharactersMapToTheirExactBytes) {
    struct Case {
        const char* name;
        QByteArray bytes;
        // Indexes count UTF-16 units, the terminator included, and the last entry is the line's
        // end. So "abc\n" has five entries for four characters.
        std::vector<int64_t> byteOfChar;  // for character indexes 0, 1, 2, ...
    };
    // In the surrogate pair case both indexes 1 and 2 give 4: the low half has no byte of its own
    // and maps past the whole four-byte character. In the truncated case one U+FFFD stands for two
    // bytes, so index 1 gives 1 and index 2 gives 3. The literals are split because a hex escape
    // would otherwise swallow a following letter such as "a" or "b".
    const Case cases[] = {
        {"ascii", "abc\n", {0, 1, 2, 3, 4}},
        {"two-byte",
         "\xC3\xA9"
         "a\xC3\xA9\n",
         {0, 2, 3, 5, 6}},
        {"three-byte",
         "\xE2\x82\xAC"
         "x\n",
         {0, 3, 4, 5}},
        {"surrogate pair",
         "\xF0\x9F\x98\x80"
         "x\n",
         {0, 4, 4, 5, 6}},
        {"stray byte",
         "a\xFF"
         "b\n",
         {0, 1, 2, 3, 4}},
        {"truncated sequence",
         "a\xE2\x82"
         "b\n",
         {0, 1, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The six bytes of "first\n" keep file offsets and offsets within the line apart, so a
        // mapping that forgets to add the line's start fails.
        const QList<Line> lines = linesOf("first\n" + c.bytes);
        ASSERT_EQ(lines.size(), 2);
        const Line& line = lines[1];
        ASSERT_EQ(line.start, 6);
        for (size_t i = 0; i < c.byteOfChar.size(); ++i)
            EXPECT_EQ(ByteHelper::charIndexToByte(line, int64_t(i)), 6 + c.byteOfChar[i]) << "character " << i;
        EXPECT_EQ(ByteHelper::charIndexToByte(line, 99), line.end) << "clamped to the line";
        // Back again: a byte maps to the first character that begins at or after it (never the low half of a pair).
        for (int64_t b = 0; b <= c.byteOfChar.back(); ++b) {
            size_t expected = 0;
            // The second condition skips the first of two equal entries. For the surrogate pair
            // and byte 1 the search passes 0, then index 1 because it shares 4 with index 2, and
            // stops at 2. It cannot run off the end, as b is at most the last entry.
            while (c.byteOfChar[expected] < b ||
                   (expected + 1 < c.byteOfChar.size() && c.byteOfChar[expected] == c.byteOfChar[expected + 1]))
                ++expected;
            EXPECT_EQ(ByteHelper::byteToCharIndex(line, 6 + b), qsizetype(expected)) << "byte " << b;
        }
    }
}

TEST(ByteSelectionTest, ReadingSelectedBytesFindsCutCharactersAndFailures) {
    test::ViewerFiles files;
    const QString path = files.write("text.txt",
                                     "ab\xE2\x82\xAC"
                                     "cd\xFF"
                                     "e");  // a b € c d <bad> e
    // The range takes `from` and excludes `to`. `failure` is read only when `text` is empty, so
    // its value in the successful cases has no effect.
    struct Case {
        int64_t from, to;
        std::optional<QString> text;
        SelectionCopyError::Kind failure;
    };
    using K = SelectionCopyError::Kind;
    // The euro sign occupies bytes 2 to 4. Thus 3..7 begins on its second byte and 0..4 leaves out
    // its third, while 2..5 takes it whole.
    const Case cases[] = {
        {0, 2, QString("ab"), K::readFailed},
        {2, 5, QString("\u20AC"), K::readFailed},
        {1, 9,
         QString("b\u20ACcd\uFFFD"
                 "e"),
         K::readFailed},  // malformed bytes read as the viewer shows them
        {3, 7, std::nullopt, K::cutsCharacter},
        {0, 4, std::nullopt, K::cutsCharacter},
        {0, 40, std::nullopt, K::readFailed},  // past the end of the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        if (c.text) {
            EXPECT_EQ(SelectionController::readSelectedBytes(path, c.from, c.to), *c.text);
            continue;
        }
        try {
            SelectionController::readSelectedBytes(path, c.from, c.to);
            // Reached only if the call returned normally. A try block is used because the kind of
            // the error is checked as well as its type.
            ADD_FAILURE() << "no failure";
        } catch (const SelectionCopyError& e) {
            EXPECT_EQ(e.kind(), c.failure);
        }
    }
    try {
        // A file that cannot be opened gives the same kind of error as a range past the end.
        SelectionController::readSelectedBytes(files.path("missing.txt"), 0, 1);
        ADD_FAILURE() << "no failure";
    } catch (const SelectionCopyError& e) {
        EXPECT_EQ(e.kind(), K::readFailed);
    }
}

// On a line with multi-byte and malformed characters a drag selects, highlights and copies the same characters, in
// both directions; a press and release without a move leaves no selection.
TEST(ByteSelectionTest, DragUpAndDownSelectAndCopyTheSameText) {
    test::ViewerFiles files;
    const QByteArray text =
        "plain line\n"
        "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80 word \xFF tail\n"
        "\xD0\x9F\xD1\x80\xD0\xB8 last\n";
    View v(parametersFor(files.write("mixed.txt", text)));
    const QString line1 = QString::fromUtf8(text.mid(11, text.indexOf('\n', 11) - 11 + 1));
    int finished = 0;
    // The handler is added to a copy of the current parameters, so the file path and the overlay
    // stay as they were.
    DynamicListView::Parameters parameters = v.view->parameters();
    parameters.onSelectionFinished = [&](QPointF, SelectionController*) { ++finished; };
    v.view->setParameters(parameters);

    // Line 1 from "€" (index 5) to line 2's "и" (index 2).
    const QPointF from = v.at(1, 5);
    const QPointF to = v.at(2, 2);
    // Only the address is kept, to compare identity after the paint.
    const QTextLayout* layout = v.item(1).entry->layout->layout.get();
    v.drag(from, to, 1000);
    // repaint() paints at once, so any layout work the selection caused would have happened before
    // the comparison.
    v.view->viewport()->repaint();
    EXPECT_EQ(v.item(1).entry->layout->layout.get(), layout) << "a selection repaints without a new layout";
    const auto down = v.selection().range();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->first, 11 + 6) << "'caf\u00E9 ' is six bytes";
    const QString expected = line1.mid(5) + QString::fromUtf8("\xD0\x9F\xD1\x80");
    EXPECT_EQ(v.copy(), expected);
    EXPECT_EQ(finished, 1);
    const auto highlighted = v.selection().lineTextSelection(v.view->state().entry(1)->line);
    ASSERT_TRUE(highlighted);
    EXPECT_EQ(line1.mid(highlighted->first, highlighted->second - highlighted->first), line1.mid(5));

    // range() is ordered whichever way the drag went, while start() and end() keep the direction,
    // so here the end lies before the start. The timestamps of successive gestures are seconds
    // apart, so no press can pair with an earlier one as a double click.
    v.drag(to, from, 5000);
    EXPECT_EQ(v.selection().range(), down);
    EXPECT_LT(*v.selection().end(), *v.selection().start());
    EXPECT_EQ(v.copy(), expected);

    // Below the last line the end is that line's end, terminator included.
    v.drag(v.at(0, 0), QPointF(20, 390), 9000);
    EXPECT_EQ(v.selection().range(), std::make_pair(int64_t(0), int64_t(text.size())));

    v.click(v.at(0, 3), 20000);
    EXPECT_FALSE(v.selection().start().has_value()) << "a plain click removes the selection";
    // Three drags have been reported, and the plain click has not.
    EXPECT_EQ(finished, 3);
}

TEST(ByteSelectionTest, DoubleClickTimeAndDistanceLimitsAreInclusive) {
    test::ViewerFiles files;
    const QByteArray text = "\xC3\xA9t\xC3\xA9 word next\n";  // "été word next": "word" starts at byte 6
    // `elapsed` and `dx` are the time and horizontal distance from the first press to the second.
    struct Case {
        const char* name;
        uint64_t elapsed;
        double dx;
        bool handlerContinues;
        bool selectsWord;
        // On a window system Qt turns the second press of a quick pair into a double-click event alone.
        QEvent::Type secondPress = QEvent::MouseButtonPress;
    };
    // Each limit is tried on both sides: 350 ms and 8.0 px still count, 351 ms or 8.1 px alone
    // does not. Qt's own double-click event is held to the same time limit.
    const Case cases[] = {
        {"350 ms, 8.0 px", 350, 8.0, false, true},
        {"at once", 0, 0, false, true},
        {"351 ms", 351, 0, false, false},
        {"8.1 px", 100, 8.1, false, false},
        {"a handler consumes it and lets others run", 100, 0, true, false},
        {"the second press as Qt's double click", 200, 0, false, true, QEvent::MouseButtonDblClick},
        {"Qt's double click in the first press's millisecond (posted clicks)", 0, 0, false, true,
         QEvent::MouseButtonDblClick},
        {"Qt's double click beyond the viewer's time", 351, 0, false, false, QEvent::MouseButtonDblClick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the View, which is given its address.
        TextViewerExtensionPoint points;
        int asked = 0;
        points.registerPointerIntentHandler([&](const PointerIntentRequest&) {
            ++asked;
            return c.handlerContinues ? PointerIntentResult::handledAndContinue : PointerIntentResult::ignored;
        });
        // A second handler shows that the chain goes on after either answer of the first. With
        // handledAndContinue both are asked, yet the built-in word selection is held back.
        points.registerPointerIntentHandler([&](const PointerIntentRequest&) {
            ++asked;
            return PointerIntentResult::ignored;
        });
        auto parameters = parametersFor(files.write("words.txt", text));
        parameters.textViewerExtensionPoint = &points;
        View v(parameters);
        // Character 5 is the "o" of "word", so the press falls inside the word and the selection
        // has to grow in both directions.
        const QPointF first = v.at(0, 5);
        v.click(first, 1000);
        // The time is counted from the first press at 1000, not from its release at 1001. At zero
        // elapsed the second press is therefore stamped earlier than that release and must still
        // pair.
        v.mouse(c.secondPress, first + QPointF(c.dx, 0), Qt::LeftButton, Qt::LeftButton, 1000 + c.elapsed);
        v.mouse(QEvent::MouseButtonRelease, first + QPointF(c.dx, 0), Qt::LeftButton, Qt::NoButton, 1000 + c.elapsed);
        // The expectation follows from the limits alone, regardless of which event type carried
        // the second press.
        const bool isDouble = c.elapsed <= 350 && c.dx <= 8.0;
        EXPECT_EQ(asked, isDouble ? 2 : 0) << "the handlers hear of double clicks only, all of them";
        if (c.selectsWord) {
            EXPECT_EQ(v.selection().range(), std::make_pair(int64_t(6), int64_t(10))) << "the word's real bytes";
            EXPECT_EQ(v.copy(), "word");
        } else {
            EXPECT_FALSE(v.selection().hasSelection());
        }
    }
}

// A copy inside the loaded lines never touches the file; beyond them it reads just the selected bytes, and what
// cannot be copied is told, the clipboard kept.
TEST(ByteSelectionTest, CopyUsesLoadedLinesOrTheFileAndTellsWhatFails) {
    AllLevels levels;
    test::ViewerFiles files;
    // The leading euro sign fills bytes 0 to 2, which gives the last part of the test an offset
    // inside a character.
    QByteArray text = "\xE2\x82\xAC start\n";
    for (int i = 0; i < 4000; ++i) text += "line " + QByteArray::number(i) + " \xC3\xA9\xC3\xA9\n";
    View v(parametersFor(files.write("long.txt", text)));
    ASSERT_LT(v.view->state().entry(v.view->state().entryCount() - 1)->line.end, text.size())
        << "the file is longer than the loaded window";
    {
        // Each copy has its own capture in its own block, so a record from one cannot satisfy or
        // spoil the checks of the other.
        test::LogCapture logs("byte_selection_rich_text");
        // The end of the sixth line is a character boundary, so the expected text can be cut from
        // the raw bytes and decoded on its own.
        const int64_t end = v.view->state().entry(5)->line.end;
        v.selection().setSelection(0, end);
        EXPECT_EQ(v.copy(), QString::fromUtf8(text.left(end)));
        EXPECT_TRUE(logs.contains("FINE: getSelectedText() found selection in cache"));
        EXPECT_FALSE(logs.contains("FINE: getSelectedText() reading selection content from file"));
    }
    {
        test::LogCapture logs("byte_selection_rich_text");
        QTest::keyClick(v.view, Qt::Key_A, Qt::ControlModifier);
        // Select All covers the whole file, although only part of its lines is loaded.
        EXPECT_EQ(v.selection().range(), std::make_pair(int64_t(0), int64_t(text.size())));
        // The wait below ends on any text, and the previous copy left some, so without clearing it
        // would end before the new copy was done.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(v.view, Qt::Key_C, Qt::ControlModifier);
        test::waitUntil([&] { return !QGuiApplication::clipboard()->text().isEmpty(); });
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(text));
        EXPECT_TRUE(logs.contains("FINE: getSelectedText() reading selection content from file"));
    }
    // A marker that shows whether a refused copy touched the clipboard.
    QGuiApplication::clipboard()->setText("kept");
    v.selection().setSelection(1, text.size());  // inside the leading "€", beyond the loaded lines
    EXPECT_EQ(v.copy(), "kept");
    EXPECT_EQ(v.message(), "The selection begins or ends inside a character: nothing was copied");

    v.selection().clearSelection();
    EXPECT_EQ(v.copy(), "kept") << "no selection, no change";
}

TEST(ByteSelectionTest, SelectAllOfAHugeFileSaysItIsTooLargeToCopy) {
    test::ViewerFiles files;
    // The file is 1000 bytes longer than the largest selection that may be copied.
    const QString path = files.sparse("huge.log", SelectionController::kMaxCopyBytes + 1000, "the end\n");
    View v(parametersFor(path));
    v.selection().selectAll();
    // Selecting is not limited by size; the refusal comes only with the copy.
    ASSERT_EQ(v.selection().range(), std::make_pair(int64_t(0), SelectionController::kMaxCopyBytes + 1000));
    QGuiApplication::clipboard()->setText("kept");
    EXPECT_EQ(v.copy(), "kept");
    EXPECT_EQ(v.message(), "The selection is too large to copy (more than 64 MiB)");
}

TEST(ByteSelectionTest, SelectAllTakesTheLimitRangeOnce) {
    test::ViewerFiles files;
    auto parameters = parametersFor(files.write("lines.txt", "zero\none\ntwo\nthree\n"));
    // "zero\n" takes bytes 0 to 4, so 5 to 13 holds exactly "one\n" and "two\n", with the end
    // excluded.
    parameters.limitToFileRange = FileRange(5, 13);
    View v(parameters);
    // The spy is attached after the view has loaded, so it counts only changes made by the calls
    // below.
    QSignalSpy changed(&v.selection(), &SelectionController::changed);
    v.selection().selectAll();
    EXPECT_EQ(v.selection().range(), std::make_pair(int64_t(5), int64_t(13)));
    v.selection().selectAll();
    EXPECT_EQ(changed.count(), 1) << "a second Select All tells nobody";
    EXPECT_EQ(v.copy(), "one\ntwo\n");
}

// The menu's "Copy" is offered for a press on the selection, its end byte included, and not one byte after it.
TEST(ByteSelectionTest, TheMenuOffersCopyOnlyOnTheSelection) {
    test::ViewerFiles files;
    auto parameters = parametersFor(files.write("lines.txt", "alpha beta gamma\n"));
    parameters.selectionContextMenuItemsBuilder =
        &SelectionContextMenuItemsDefaults::buildDefaultSelectionContextMenuItems;
    View v(parameters);
    v.selection().setSelection(6, 10);  // "beta"
    auto rowsAt = [&](int character) {
        // The line is plain ASCII, so a character index is also a byte offset. Index 10 is the
        // space right after "beta", which is the selection's excluded end.
        v.mouse(QEvent::MouseButtonPress, v.at(0, character), Qt::RightButton, Qt::RightButton, 100);
        QApplication::processEvents();
        std::vector<QString> rows;
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // With no menu open the list is empty, which differs from both expected results and so
        // fails the check.
        if (!popup) return rows;
        for (QAction* action : popup->actions()) {
            rows.push_back(action->text());
        }
        // The texts are copied before closing, and the menu is closed so that the next call finds
        // its own popup and not this one.
        popup->close();
        QApplication::processEvents();
        return rows;
    };
    EXPECT_EQ(rowsAt(10), (std::vector<QString>{"Copy", "Select All"})) << "on the end byte";
    EXPECT_EQ(rowsAt(11), (std::vector<QString>{"Select All"})) << "one byte after it";
    EXPECT_EQ(v.selection().range(), std::make_pair(int64_t(6), int64_t(10))) << "a secondary press keeps it";
}
