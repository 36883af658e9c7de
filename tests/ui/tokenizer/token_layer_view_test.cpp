// Token navigation and the outline layer over a real viewer, offscreen, with real text layouts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <functional>

#include "providers/app_providers.h"
#include "support/test_support.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_test_support.h"
#include "ui/model/tokenizer/token_selection_delegate.h"
#include "ui/model/tokenizer/tokens_controller.h"
#include "ui/tokenizer/token_overlay_layer.h"
#include "ui/viewers/viewer_test_support.h"
#include "ui/widgets/viewers/dynamic_list_view.h"

namespace mivra {
namespace {

// Checks, on a real DynamicListView, where the arrow moves take the selection, which outlines the
// layer paints and hit-tests, and when it measures and draws them anew. A TokenView joins a
// TokensController and a CountingLayer to the view through one extension point and waits until the
// lines have their tokens. The tests then act through the selection delegate, the scroll bars or
// sent mouse events, and read back the selection, the painted tokens or an image. The layer works
// from the paragraphs of the last paint, so a scroll or a resize is followed by settle() before
// outlines are read.
const TokenizerRecordDto kWords = test::tokenizerRecord("words", "regexp_matcher", {{"matchPattern", "\\w+"}});
const TokenizerRecordDto kNonSpace = test::tokenizerRecord("nonspace", "regexp_matcher", {{"matchPattern", "\\S+"}});
// Splits at an empty line only and lets a token run on over a line break, so "gamma\ndelta" is one
// token with a piece on each of two lines.
const TokenizerRecordDto kBlocks = test::tokenizerRecord(
    "blocks", "string_splitter", {{"splitters", {"\\n\\n"}}, {"Extended", true}, {"isMultiline", true}});

// The layer, counting the lines it measures inside its paints.
class CountingLayer : public TokenOverlayLayer {
public:
    using TokenOverlayLayer::TokenOverlayLayer;
    // The part of measuredLines() that fell inside paintEvent(); a test sets it to 0 where its own
    // count begins.
    int64_t measuredInPaints = 0;

protected:
    void paintEvent(QPaintEvent* event) override {
        // measuredLines() is a running total, so the difference across the base call is this
        // paint's share. Lines measured between paints do not enter it.
        const int64_t before = measuredLines();
        TokenOverlayLayer::paintEvent(event);
        measuredInPaints += measuredLines() - before;
    }
};

// A viewer over a file with a preview controller and its outline layer, all tokens outlined.
struct TokenView {
    // The order matters: the controller and the layer's factory are registered before the view is
    // made with a pointer to the extension point, and the tokenizer is set only once the view is
    // shown and at rest.
    TokenView(const QByteArray& bytes, const TokenizerRecordDto& tokenizer, bool softWrap = true,
              QSize size = {600, 400}, OutlinedTextStyle plain = OutlinedTextStyle(Qt::gray, 1),
              int64_t paragraphMaxLength = 2000) {
        controller = std::make_shared<TokensController>("test", registry, true);
        points.registerLifecycleListener(controller);
        // The factory and the tap callbacks hold this, so a TokenView has to stay where it was
        // constructed.
        points.registerStackedWidgetWithPaintContext(
            [this, plain](QWidget* parent, const std::shared_ptr<PaintContext>& c) {
                TokenOverlayLayer::Parameters p;
                p.paintContext = c;
                p.outlineAllTokens = true;
                p.defaultStyle = plain;
                p.hoveredStyle = OutlinedTextStyle(Qt::blue, 1);
                p.selectedStyle = OutlinedTextStyle(Qt::red, 2);
                p.controller = controller;
                p.onTokenTap = [this](const LineRange& r) { taps.push_back(r); };
                p.onTokenDoubleTap = [this](const LineRange& r, QPointF) { doubleTaps.push_back(r); };
                layer = new CountingLayer(p, parent);
                return layer;
            });
        DynamicListView::Parameters parameters;
        parameters.filePath = files.write("tokens.txt", bytes);
        parameters.softWrap = softWrap;
        parameters.paragraphMaxLength = paragraphMaxLength;
        parameters.textViewerExtensionPoint = &points;
        view = std::make_unique<DynamicListView>(themeManager(), parameters);
        view->resize(size);
        view->show();
        settle();
        controller->configure(tokenizer);
        // Tokens arrive later than configure() returns. The cache having as many lines as the view
        // has entries means that line() can be asked for each of them.
        test::waitUntil([&] { return controller->pluginState().lineRangeCache.size() == view->state().entryCount(); });
        settle();
    }
    // Waits for the view to come to rest, lets queued events run, then paints. repaint() paints
    // before it returns, whereas update() would leave the paint to a later turn of the event loop.
    void settle() {
        test::waitUntil([&] { return view->state().isIdle(); }, 10000);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        view->viewport()->repaint();  // the layer reads the paragraphs of the last paint
    }
    void scrollAlong(int x) {
        view->horizontalScrollBar()->setValue(x);
        settle();
    }
    void leave() {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(view->viewport(), &event);
    }
    TokenSelectionDelegate& delegate() { return controller->tokenSelectionDelegate(); }
    // The text a flow would get for the selected token ("none" without one).
    std::string selectedText() {
        // The text comes as a future. Waiting for it through waitUntil() comes first, as result()
        // on an unfinished future would block this thread.
        QFuture<std::optional<QString>> text = delegate().getTextOfToken(controller->pluginState().selectedRange);
        test::waitUntil([&] { return text.isFinished(); });
        return text.result() ? text.result()->toStdString() : "none";
    }
    // The line must be in the cache already, which the constructor waits for.
    const std::vector<LineRange>& line(int64_t index) { return *controller->pluginState().lineRangeCache.find(index); }
    // at() throws when the line has no such token, so a wrong index ends the test instead of
    // selecting something else.
    void select(int64_t index, size_t token) { delegate().updateSelection(line(index).at(token)); }
    // The selected token as "line:token".
    std::string selected() {
        // Tokens are matched by their file range or key, not by their place in the line: the
        // pieces of a token cut over several lines share that key. The answer names the line of
        // the piece that was selected, and "?" means that this line no longer holds the token.
        const auto& s = controller->pluginState().selectedRange;
        if (!s) return "none";
        const auto& list = line(s->lineIndex);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].associatedFileRangeOrKey == s->associatedFileRangeOrKey)
                return std::to_string(s->lineIndex) + ":" + std::to_string(i);
        return "?";
    }
    // A token's painted outline, by its range.
    std::optional<TokenOverlayLayer::PaintedToken> painted(const LineRange& range) {
        // Gives nothing for a token that the last paint left out, such as one scrolled out of the
        // box. A token over several lines is found from whichever piece is passed, since the
        // pieces have the same key.
        for (const auto& t : layer->allTokens())
            if (t.range.associatedFileRangeOrKey == range.associatedFileRangeOrKey) return t;
        return std::nullopt;
    }
    // Painted bounds are in the scroll view's coordinates, while mouse events and hitTestToken()
    // take the viewport's.
    QPointF viewportPoint(QPointF scrollViewPoint) const { return scrollViewPoint + layer->scrollViewOrigin(); }
    void hover(int64_t index, size_t token) {
        // The token has to be painted at this moment, so a test scrolls it into view before
        // hovering it.
        mouse(QEvent::MouseMove, viewportPoint(painted(line(index).at(token))->bounds.center()));
    }
    // What the layer draws now, over white, after a paint of the viewer.
    QImage outlines() {
        // The paint comes first because the layer places its outlines by what the viewer painted
        // last.
        view->viewport()->repaint();
        QImage image(layer->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels; without the fill, two equal layers could give
        // different images.
        image.fill(Qt::white);
        layer->render(&image);
        return image;
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::NoButton) {
        QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), button, button ? button : Qt::NoButton,
                          Qt::NoModifier);
        // sendEvent() delivers the event before it returns, so the effect on taps or on the hover
        // can be read on the next line.
        QApplication::sendEvent(view->viewport(), &event);
    }

    // Members are destroyed in reverse order, so the view goes before the extension point it
    // points to and before the file it shows. Keep view below both.
    test::ViewerFiles files;
    TokenizerProcessorsRegistry registry;
    TextViewerExtensionPoint points;
    std::shared_ptr<TokensController> controller;
    std::unique_ptr<DynamicListView> view;
    CountingLayer* layer = nullptr;
    std::vector<LineRange> taps;
    std::vector<LineRange> doubleTaps;
};

// Up and down go to the nearest row with tokens and take the one whose middle is closest in x.
// From "yy", with its middle at column 5, down passes the empty line and the dots. On the last
// line the middle of "last" is at 2 and that of "one" at 6.5, so "one" wins by 1.5 to 3 columns.
TEST(TokenNavigationTest, MovesFollowTheLaidOutGeometry) {
    // Monospaced: "xx" has its middle at column 5, "aa" and "bb" theirs at 3 and 7, two columns either side.
    TokenView v("    xx\n  aa  bb\n    yy\n\n  ...  \nlast one\n", kWords);
    using Move = void (TokenSelectionDelegate::*)();
    struct Case {
        const char* name;
        // Line and token to start from; empty means that the move starts without a selection.
        std::optional<std::pair<int64_t, size_t>> from;
        Move move;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"down without a selection takes the first visible token", std::nullopt,
         &TokenSelectionDelegate::selectTokenDown, "0:0"},
        {"up without a selection takes the last token of the lowest line", std::nullopt,
         &TokenSelectionDelegate::selectTokenUp, "5:1"},
        {"left without a selection does nothing", std::nullopt, &TokenSelectionDelegate::selectTokenLeft, "none"},
        {"equal distances: down keeps the left one", {{0, 0}}, &TokenSelectionDelegate::selectTokenDown, "1:0"},
        {"equal distances: up keeps the right one", {{2, 0}}, &TokenSelectionDelegate::selectTokenUp, "1:1"},
        {"right moves along the row", {{1, 0}}, &TokenSelectionDelegate::selectTokenRight, "1:1"},
        {"right at the row's end does nothing", {{1, 1}}, &TokenSelectionDelegate::selectTokenRight, "1:1"},
        {"left at the row's start does nothing", {{1, 0}}, &TokenSelectionDelegate::selectTokenLeft, "1:0"},
        {"down skips an empty line and a line without tokens, to the closest in x",
         {{2, 0}},
         &TokenSelectionDelegate::selectTokenDown,
         "5:1"},
        {"down from the last line does nothing", {{5, 1}}, &TokenSelectionDelegate::selectTokenDown, "5:1"},
    };
    for (const Case& c : cases) {
        // Without this, a row that has no start would begin from where the row before it ended.
        v.delegate().updateSelection(std::nullopt);
        if (c.from) v.select(c.from->first, c.from->second);
        (v.delegate().*c.move)();
        EXPECT_EQ(v.selected(), c.expected) << c.name;
    }
}

// Sideways moves are bound to a visual row and vertical moves go row by row, so a line that wraps
// behaves like several lines even though its tokens share one line index.
TEST(TokenNavigationTest, AWrappedLineIsWalkedRowByRow) {
    QByteArray longLine;
    for (int i = 0; i < 30; ++i) longLine += "w" + QByteArray::number(i % 10) + " ";
    TokenView v(longLine + "\nnext line\n", kWords, true, {200, 300});
    const auto& tokens = v.line(0);
    ASSERT_EQ(tokens.size(), 30u);
    // Right stops at the end of the first visual row.
    v.select(0, 0);
    std::string before;
    // Stops at the first move that changes nothing. The empty start value differs from "0:0", so
    // at least one move is made, and the bound of 40 is more than the 30 tokens could need.
    for (int i = 0; i < 40 && v.selected() != before; ++i) {
        before = v.selected();
        v.delegate().selectTokenRight();
    }
    const std::string rowEnd = v.selected();
    EXPECT_NE(rowEnd, "0:0");
    EXPECT_NE(rowEnd, "0:29") << "right never leaves the visual row";
    // Down from the first token goes to the second row of the same line, before any later line.
    v.select(0, 0);
    v.delegate().selectTokenDown();
    // The same line index with another token shows that the move went to a lower row of this line.
    EXPECT_EQ(v.controller->pluginState().selectedRange->lineIndex, 0);
    EXPECT_NE(v.selected(), "0:0");
}

// The pieces of a cut token share one file range and carry flags for the sides on which the token
// goes on. The arrows must treat them as one stop, and the text read must be the whole token
// whichever piece is selected.
TEST(TokenNavigationTest, ATokenCutByTheLineLimitIsOneTokenReadWholeAndReachedByTheArrows) {
    // The viewer cuts the file's first line every 60 bytes: the token runs over three or four of its lines.
    struct Case {
        const char* name;
        QString token;
        bool softWrap;
        QSize size;
    };
    const std::vector<Case> cases = {
        {"ASCII, not wrapped", QString(150, u'x'), false, {600, 400}},
        {"ASCII, wrapped: the token begins a row of its own", QString(150, u'x'), true, {240, 600}},
        {"two-byte characters, not wrapped", QString("x\u00e9").repeated(75), false, {600, 400}},
    };
    for (const Case& c : cases) {
        TokenView v("ab cd " + c.token.toUtf8() + " ef\nnext\n", kNonSpace, c.softWrap, c.size,
                    OutlinedTextStyle(Qt::gray, 1), 60);
        // File ranges count bytes, not characters. The third case has 150 characters but 75 times
        // 3, that is 225 bytes, so its range is 6 to 231; the ASCII tokens end at 156.
        const int64_t tokenBytes = c.token.toUtf8().size();
        int64_t efLine = 0;
        while (!v.view->state().entry(efLine)->line.text.contains(" ef")) ++efLine;
        ASSERT_GE(efLine, 2) << c.name;
        const LineRange first = v.line(0).back();
        EXPECT_TRUE(first.overflowRight) << c.name;
        EXPECT_EQ(first.associatedFileRangeOrKey, FileRangeOrKey(FileRange(6, 6 + tokenBytes))) << c.name;
        // The lines between the first and the last hold nothing but the token, so each has a
        // single piece that is open on both sides.
        for (int64_t i = 1; i < efLine; ++i) {
            ASSERT_EQ(v.line(i).size(), 1u) << c.name;
            EXPECT_EQ(v.line(i)[0].associatedFileRangeOrKey, first.associatedFileRangeOrKey) << c.name;
            EXPECT_TRUE(v.line(i)[0].overflowLeft && v.line(i)[0].overflowRight) << c.name;
        }
        EXPECT_TRUE(v.line(efLine).front().overflowLeft) << c.name;

        v.select(0, 1);  // "cd"
        v.delegate().selectTokenRight();
        EXPECT_EQ(v.selectedText(), c.token.toStdString())
            << c.name << ": right from the token before it, the whole token";
        v.delegate().selectTokenRight();
        EXPECT_EQ(v.selectedText(), c.token.toStdString()) << c.name << ": nothing follows it on its first line";
        // The token's tail is the first range on this line, which makes "ef" the second.
        v.select(efLine, 1);  // "ef"
        v.delegate().selectTokenLeft();
        EXPECT_EQ(v.selectedText(), c.token.toStdString())
            << c.name << ": left from the token after it, the whole token";
        // Starts again from "cd", so that the moves down do not depend on where the moves left and
        // right ended.
        v.delegate().updateSelection(std::nullopt);
        v.select(0, 1);
        v.delegate().selectTokenDown();
        EXPECT_EQ(v.selectedText(), c.token.toStdString()) << c.name << ": down from the token above it";
        // "ef" stands on the same line as the token's last piece. The move has to pass the pieces
        // without passing that line's other tokens.
        v.delegate().selectTokenDown();
        EXPECT_EQ(v.selectedText(), "ef") << c.name << ": down passes the token's other lines";
    }
}

// Left and top edges belong to a token, right and bottom edges do not. The last case lies within
// the bounds but outside the path, so the bounds alone do not decide a hit.
TEST(TokenOverlayTest, HitTestsFollowThePathsAndTheHalfOpenBounds) {
    TokenView v("alpha beta\n\ngamma\ndelta\n\nomega\n", kBlocks, true);
    // "alpha beta" is one token, "gamma\ndelta" one token over two lines.
    const LineRange gamma = v.line(2).at(0);
    const LineRange delta = v.line(3).at(0);
    ASSERT_EQ(gamma.associatedFileRangeOrKey, delta.associatedFileRangeOrKey);
    // One outline covers both lines, so b below reaches from the top of "gamma" to the bottom of
    // "delta".
    const auto token = v.painted(gamma);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->range.lineIndex, 2) << "a group stands for its topmost piece";
    const QRectF b = token->bounds;
    const QPointF centre = b.center();
    struct Case {
        const char* name;
        QPointF at;
        bool hit;
    };
    const std::vector<Case> cases = {
        {"inside", centre, true},
        {"on the left edge", QPointF(b.left(), centre.y()), true},
        {"on the top edge", QPointF(centre.x(), b.top()), true},
        {"on the right edge", QPointF(b.right(), centre.y()), false},
        {"on the bottom edge", QPointF(centre.x(), b.bottom()), false},
        {"in the rounded corner", QPointF(b.left() + 0.5, b.top() + 0.5), false},
    };
    for (const Case& c : cases) {
        const auto found = v.controller->hitTestToken(v.viewportPoint(c.at));
        EXPECT_EQ(found.has_value(), c.hit) << c.name;
        // A miss has no range to look at, and a wrong hit has already failed above.
        if (found && c.hit) {
            EXPECT_EQ(found->lineIndex, 2) << c.name;
        }
    }

    // A tap on the lower piece passes the upper piece; a tap elsewhere passes nothing.
    ASSERT_TRUE(v.painted(delta));
    // Four pixels above the bottom of the shared bounds is on the lower line. Ten pixels in from
    // the left keeps clear of the rounded corner.
    const QPointF onDelta = v.viewportPoint(QPointF(b.left() + 10, b.bottom() - 4));
    v.mouse(QEvent::MouseButtonPress, onDelta, Qt::LeftButton);
    v.mouse(QEvent::MouseButtonRelease, onDelta, Qt::LeftButton);
    ASSERT_EQ(v.taps.size(), 1u);
    EXPECT_EQ(v.taps[0].lineIndex, 2);
    v.mouse(QEvent::MouseButtonPress, onDelta, Qt::LeftButton);
    EXPECT_EQ(v.doubleTaps.size(), 1u) << "a second press on the spot is a double tap";
    // The condition is never true, so this just lets 350 ms pass and the next press counts on its
    // own instead of joining the taps before it.
    test::waitUntil([] { return false; }, 350);
    v.mouse(QEvent::MouseButtonPress, v.viewportPoint(QPointF(b.right() + 200, centre.y())), Qt::LeftButton);
    // Still one: neither the second press of the double tap nor the press beside the token added a
    // tap.
    EXPECT_EQ(v.taps.size(), 1u);

    // Hover follows the pointer and leaves with it.
    v.mouse(QEvent::MouseMove, v.viewportPoint(centre));
    ASSERT_TRUE(v.layer->hoveredRange());
    EXPECT_EQ(v.layer->hoveredRange()->associatedFileRangeOrKey, gamma.associatedFileRangeOrKey);
    // The pointer can go from the view without a last move event, so the hover has to end on Leave
    // itself.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(v.view->viewport(), &leave);
    EXPECT_FALSE(v.layer->hoveredRange());
}

TEST(TokenOverlayTest, TokensHandedOutStayValidAcrossAHover) {
    TokenView v("alpha beta gamma\ndelta\n", kWords, true);
    // Held by reference, as app code would: a hover lays the outlines out anew and must leave this list alone.
    const auto& tokens = v.layer->allTokens();
    ASSERT_GE(tokens.size(), 3u);
    const QPointF onBeta = v.viewportPoint(tokens[1].bounds.center());
    // The loop is still walking the list while each pass starts and ends a hover. A list changed
    // in place would leave the loop's own iterators and references dangling.
    for (const auto& token : tokens) {
        v.mouse(QEvent::MouseMove, onBeta);
        // A point outside the view's content ends the hover, so the next pass starts a new one.
        v.mouse(QEvent::MouseMove, v.viewportPoint(QPointF(-100, -100)));
        EXPECT_FALSE(token.path.isEmpty());
        EXPECT_FALSE(token.bounds.isEmpty());
    }
    EXPECT_EQ(tokens[0].range.associatedFileRangeOrKey, v.line(0).at(0).associatedFileRangeOrKey);
    EXPECT_EQ(tokens[0].style.color(), QColor(Qt::gray)) << "a copy keeps the style it was handed out with";
    // The layer itself follows the pointer: the hovered token's outline comes in the hovered style.
    v.mouse(QEvent::MouseMove, onBeta);
    ASSERT_TRUE(v.layer->hoveredRange());
    // Asks the layer for its list again; tokens above still refers to the one handed out before
    // the hover.
    const auto hovered = v.painted(v.line(0).at(1));
    ASSERT_TRUE(hovered);
    EXPECT_EQ(hovered->style.color(), QColor(Qt::blue));
}

// Outlines move with the horizontal scroll; a token scrolled out of the box has none (nothing of it would show).
TEST(TokenOverlayTest, OutlinesFollowHorizontalScrolling) {
    // The first token is 40 characters long, so that it can be partly scrolled out. The 300 spaces
    // put "end" far beyond a box 400 pixels wide.
    QByteArray wide = QByteArray("start").repeated(8);
    wide += QByteArray(300, ' ') + "end\n";
    TokenView v(wide, kWords, false, {400, 200});
    const LineRange start = v.line(0).at(0);
    const LineRange end = v.line(0).at(1);
    ASSERT_TRUE(v.painted(start));
    EXPECT_FALSE(v.painted(end)) << "right of the box";
    const QRectF before = v.painted(start)->bounds;
    // Wider than the scroll of 60 below by a good margin, so part of the token is sure to stay in
    // view.
    ASSERT_GT(before.width(), 80);
    v.view->horizontalScrollBar()->setValue(60);
    v.settle();
    ASSERT_TRUE(v.painted(start)) << "partly in view";
    EXPECT_DOUBLE_EQ(v.painted(start)->bounds.left(), before.left() - 60);
    v.view->horizontalScrollBar()->setValue(v.view->horizontalScrollBar()->maximum());
    v.settle();
    EXPECT_FALSE(v.painted(start)) << "left of the box";
    ASSERT_TRUE(v.painted(end));
    EXPECT_LT(v.painted(end)->bounds.right(), 400);
}

// A paint looks up a long line's tokens by their x position: along the line, every token whose boxes reach the box
// is painted, those across either edge and one wider than the box too, in the line's order, right-to-left words
// among them, and no other.
TEST(TokenOverlayTest, TokensAcrossTheBoxEdgesAreFoundAlongALongLine) {
    // Words of changing length, so that token edges do not fall at regular steps.
    QByteArray wide;
    for (int i = 0; i < 60; ++i) wide += "w" + QByteArray::number(i) + QByteArray(i % 7, 'x') + " ";
    // 480 characters without a break: one token wider than the box, which can cover it with both
    // of its ends outside.
    wide += QByteArray("long").repeated(120) + " ";
    // Hebrew words: their x order runs against their order in the line.
    for (int i = 0; i < 20; ++i)
        wide += "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D" + QByteArray("\xD7\x90").repeated(i % 3) + " ";
    for (int i = 0; i < 60; ++i) wide += "z" + QByteArray::number(i) + " ";
    wide += "\nnext\n";
    const TokenizerRecordDto spaced = test::tokenizerRecord("spaced", "regexp_matcher", {{"matchPattern", "[^ \\n]+"}});
    TokenView v(wide, spaced, false, {400, 200});
    const std::vector<LineRange>& tokens = v.line(0);
    // 60 words, the long one, 20 Hebrew words and 60 more make 141, so index 60 is the long token
    // and 61 to 80 are the Hebrew ones.
    ASSERT_EQ(tokens.size(), 141u);
    const auto paragraph = token_geometry::paragraphForIndex(v.view->state(), 0);
    ASSERT_TRUE(paragraph);
    const QRectF box = *v.layer->parameters().paintContext->renderBox;
    // Scroll positions that put the box's edges inside tokens, on their edges and inside the long token.
    std::vector<int> positions = {0, 1};
    // Tokens from each stretch of the line: three from the first words, the long one, a Hebrew one
    // and one of the last words.
    for (size_t k : {size_t(3), size_t(20), size_t(45), size_t(60), size_t(75), size_t(100)}) {
        ASSERT_LT(k, tokens.size());
        const auto boxes = token_geometry::selectionBoxes(*paragraph->layout, tokens[k].start, tokens[k].end);
        ASSERT_FALSE(boxes.empty());
        // Selection boxes are relative to the paragraph's layout; adding the line's padding turns
        // them into scroll positions.
        const double left = boxes.front().left() + DynamicListViewState::kLinePadding;
        // Four scroll positions per token: its left edge on the box's left edge, its middle there,
        // its right edge on the box's right edge, and its first pixel just inside the right edge.
        // With a token at 1000, 20 wide, and a box of 400 these are 1000, 1010, 620 and 601.
        for (double x : {left, left + boxes.front().width() / 2, left + boxes.front().width() - box.width(),
                         left - box.width() + 1})
            if (x > 0) positions.push_back(int(x));
    }
    positions.push_back(v.view->horizontalScrollBar()->maximum());
    for (const int x : positions) {
        v.view->horizontalScrollBar()->setValue(x);
        v.settle();
        // Fetched again at each position, because the paragraph's origin moves with the scroll.
        const auto at = token_geometry::paragraphForIndex(v.view->state(), 0);
        ASSERT_TRUE(at);
        std::vector<int64_t> expected, painted;
        // The expected list comes from testing each token of the line against the box, without the
        // lookup by x that the layer uses, so the two results are independent.
        for (const LineRange& token : tokens) {
            // A default QRectF is null, and uniting it with a box gives that box, so the first box
            // needs no special case.
            QRectF bounds;
            for (const QRectF& b : token_geometry::selectionBoxes(*at->layout, token.start, token.end))
                bounds = bounds.united(b.translated(at->origin));
            // Its outline's pen (one pixel) may reach the box.
            if (bounds.adjusted(-1, -1, 1, 1).intersects(box)) expected.push_back(token.start);
        }
        for (const auto& token : v.layer->allTokens())
            if (token.range.lineIndex == 0) painted.push_back(token.range.start);
        // Comparing the lists checks the order as well as the members: a token painted twice, or
        // out of line order, fails too.
        EXPECT_EQ(painted, expected) << "scrolled to " << x;
        // Guards against two empty lists passing as equal.
        EXPECT_FALSE(expected.empty()) << "scrolled to " << x;
    }
}

// Scrolling line by line: the lines that come into view were measured ahead, one per turn after the paints before,
// so a paint measures none of them.
TEST(TokenOverlayTest, LinesAreMeasuredAheadNotInThePaintThatShowsThem) {
    // Far more lines than the view shows, so that each of the 40 steps still has new lines below.
    QByteArray text;
    for (int i = 0; i < 400; ++i) text += "line " + QByteArray::number(i) + " alpha beta gamma delta\n";
    TokenView v(text, kWords, true, {600, 300});
    DynamicListViewState& state = v.view->state();
    // Nothing waits once the view is at rest, no layout is deferred, the layer has no line left to
    // measure ahead and no tokens are loading. One of these can start another, so they are asked
    // together after a turn of the event loop.
    auto idle = [&] {
        return test::waitUntil([&] {
            QApplication::processEvents();
            return state.isIdle() && !state.hasDeferredLayout() && !v.layer->measuresAhead() &&
                   !v.controller->pluginState().loadingIndexes;
        });
    };
    ASSERT_TRUE(idle());
    // The height of one line, so each step brings about one new line into view.
    const double line = state.laidOutItems().front().height;
    const int64_t before = v.layer->measuredLines();
    // Counting starts here, so what the first view needed stays out of it.
    v.layer->measuredInPaints = 0;
    for (int i = 0; i < 40; ++i) {
        // The frame: the step, its paint, then the turns after it until nothing waits.
        state.scrollBy(line);
        // Painted straight after the step, with no turn of the event loop between. A line that was
        // not measured ahead would have to be measured here and would be counted.
        v.view->viewport()->repaint();
        ASSERT_TRUE(idle()) << "step " << i;
    }
    EXPECT_EQ(v.layer->measuredInPaints, 0);
    // Fewer than the 40 steps, which leaves room for lines that were measured ahead before the
    // first step.
    EXPECT_GE(v.layer->measuredLines() - before, 30) << "40 lines came into view, measured ahead";
    // What the last paint shows is outlined all the same.
    v.view->viewport()->repaint();
    EXPECT_EQ(v.layer->measuredInPaints, 0);
    // Each line has six words, so more than 40 tokens means outlines on at least seven lines.
    EXPECT_GT(v.layer->allTokens().size(), 40u);
}

// Outlines measured for an earlier paint are measured again when the line wraps anew or its tokens change.
TEST(TokenOverlayTest, OutlinesFollowANewWrapWidthAndNewTokens) {
    QByteArray text;
    for (int i = 0; i < 30; ++i) text += "word" + QByteArray::number(10 + i) + " ";
    text += "\n\nend\n";
    TokenView v(text, kWords, true, {600, 400});
    // Measured at the wide size, to compare with the same word after the view has narrowed.
    const double wideTop = v.painted(v.line(0).back())->bounds.top();
    v.view->resize(300, 400);
    v.settle();
    EXPECT_GT(v.painted(v.line(0).back())->bounds.top(), wideTop) << "the last word wraps to a lower row";

    const double wordHeight = v.painted(v.line(0).at(0))->bounds.height();
    v.controller->configure(kBlocks);
    test::waitUntil([&] {
        const auto* line = v.controller->pluginState().lineRangeCache.find(0);
        return line && line->size() == 1;
    });
    v.settle();
    const auto block = v.painted(v.line(0).at(0));
    ASSERT_TRUE(block);
    EXPECT_GT(block->bounds.height(), 2 * wordHeight) << "one outline over every row of the line";
    // The long line is one block and "end" after the empty line is the other.
    EXPECT_EQ(v.layer->allTokens().size(), 2u);
}

// A line's outlines are drawn once into a picture and then only placed: whatever changed under the pictures of a
// painted view, it shows what a view that came to the same state at once shows with its pictures drawn anew.
TEST(TokenOverlayTest, LinePicturesFollowWhatChangedUnderThem) {
    // Each case reaches one state in two ways, by a change on a view that has already drawn its
    // pictures and directly on a new view, and the two images must be equal. A picture kept too
    // long, or placed wrongly, shows up as a difference.
    QByteArray text;
    for (int i = 0; i < 60; ++i) text += "line " + QByteArray::number(i) + " alpha beta gamma delta epsilon zeta eta\n";
    const QByteArray wide = "start " + QByteArray("word ").repeated(300) + "end\nnext\n";
    const TokenizerRecordDto letters = test::tokenizerRecord("letters", "regexp_matcher", {{"matchPattern", "[a-z]+"}});
    const OutlinedTextStyle green(Qt::darkGreen, 2, QColor(0, 255, 0, 60));
    struct Case {
        const char* name;
        QByteArray text;
        bool softWrap;
        std::function<void(TokenView&)> change;  // on the painted view
        std::function<void(TokenView&)> atOnce;  // on a new view
        // This and the two fields below describe the view that atOnce gets. The view under change
        // starts with the words tokenizer, the default size and the default style whatever they
        // say, and has to reach them through its change.
        QSize size = {600, 400};
        const TokenizerRecordDto* tokenizer = &kWords;
        OutlinedTextStyle style = OutlinedTextStyle(Qt::gray, 1);
    };
    const std::vector<Case> cases = {
        {"the hover moves along the line", text, true,
         [](TokenView& v) {
             v.hover(1, 2);
             // Draws the pictures with the first token hovered, so that the second hover has
             // something outdated to replace.
             v.outlines();
             v.hover(1, 4);
         },
         [](TokenView& v) { v.hover(1, 4); }},
        {"the hover leaves", text, true,
         [](TokenView& v) {
             v.hover(1, 2);
             v.outlines();
             QEvent leave(QEvent::Leave);
             QApplication::sendEvent(v.view->viewport(), &leave);
         },
         [](TokenView&) {}},
        {"the selection moves to another line", text, true,
         [](TokenView& v) {
             v.select(1, 2);
             v.outlines();
             v.select(3, 5);
         },
         [](TokenView& v) { v.select(3, 5); }},
        {"the lines' tokens change",
         text,
         true,
         [&](TokenView& v) {
             v.controller->configure(letters);
             test::waitUntil([&] {
                 const auto* line = v.controller->pluginState().lineRangeCache.find(0);
                 return line && line->size() == 8;
             });
             v.settle();
         },
         [](TokenView&) {},
         {600, 400},
         &letters},
        {"another default style",
         text,
         true,
         [&](TokenView& v) {
             auto p = v.layer->parameters();
             p.defaultStyle = green;
             v.layer->setParameters(p);
         },
         [](TokenView&) {},
         {600, 400},
         &kWords,
         green},
        {"the view narrows and the lines wrap anew",
         text,
         true,
         [](TokenView& v) {
             v.view->resize(200, 400);
             v.settle();
         },
         [](TokenView&) {},
         {200, 400}},
        {"scrolled down in steps of a fraction of a pixel", text, true,
         [](TokenView& v) {
             // The five steps add up to 66.5 pixels, the distance that the new view scrolls at
             // once. A rounding error kept from step to step would put the outlines in another
             // place.
             for (int i = 0; i < 5; ++i) {
                 v.view->state().scrollBy(13.3);
                 v.settle();
                 v.outlines();
             }
         },
         [](TokenView& v) {
             v.view->state().scrollBy(5 * 13.3);
             v.settle();
         }},
        {"scrolled along a long line beyond the part drawn", wide, false,
         [](TokenView& v) {
             // Draws at each stop, so the last position is reached with pictures made for earlier
             // parts of the line.
             for (int x : {40, 400, 2000}) {
                 v.view->horizontalScrollBar()->setValue(x);
                 v.settle();
                 v.outlines();
             }
         },
         [](TokenView& v) {
             v.view->horizontalScrollBar()->setValue(2000);
             v.settle();
         }},
        {"a token of a long line hovered, scrolled out of view and back", wide, false,
         [](TokenView& v) {
             v.hover(0, 3);
             // No mouse event is sent while scrolling, so token 3 stays the hovered one and must
             // look so when the view is back at 0.
             for (int x : {900, 2500, 900, 0}) {
                 v.scrollAlong(x);
                 v.outlines();
             }
         },
         [](TokenView& v) { v.hover(0, 3); }},
        {"the hover leaves a long line scrolled along", wide, false,
         [](TokenView& v) {
             v.scrollAlong(700);
             // Token 30 starts at column 151, out of view at the start, and hover() needs a
             // painted token. That is why the scroll comes first.
             v.hover(0, 30);
             v.outlines();
             v.leave();
             v.scrollAlong(1900);
         },
         [](TokenView& v) { v.scrollAlong(1900); }},
        {"the hover moves to a token further along a long line", wide, false,
         [](TokenView& v) {
             v.hover(0, 3);
             v.outlines();
             v.scrollAlong(1500);
             v.outlines();
             // Token 40 can be hovered only after the scroll to 1500 has brought it into view. The
             // hovered style must then leave token 3, which is out of view.
             v.hover(0, 40);
         },
         [](TokenView& v) {
             v.scrollAlong(1500);
             v.hover(0, 40);
         }},
        {"a token of a long line selected, scrolled along and back, then another one", wide, false,
         [](TokenView& v) {
             v.select(0, 0);
             for (int x : {1200, 0}) {
                 v.outlines();
                 v.scrollAlong(x);
             }
             // Selected while the line's start is in view and then scrolled to, whereas the new
             // view scrolls first and selects after. The order must not show in the result.
             v.select(0, 150);
             v.scrollAlong(600);
         },
         [](TokenView& v) {
             v.scrollAlong(600);
             v.select(0, 150);
         }},
    };
    for (const Case& c : cases) {
        TokenView changed(c.text, kWords, c.softWrap);
        // Makes the pictures that the change is to outdate; without it the case would only test a
        // first drawing.
        changed.outlines();
        c.change(changed);
        // Built from scratch with the final text, tokenizer, size and style, so it never had
        // pictures of the earlier state.
        TokenView reference(c.text, *c.tokenizer, c.softWrap, c.size, c.style);
        c.atOnce(reference);
        // Its pictures drawn anew in the state reached.
        reference.layer->setParameters(reference.layer->parameters());
        const QImage expected = reference.outlines();
        // QImage compares the pixels exactly, so an outline shifted by one pixel or blended
        // differently fails.
        EXPECT_TRUE(changed.outlines() == expected) << c.name;
    }
}

}  // namespace
}  // namespace mivra

namespace mivra {
namespace {

// A move by the arrows scrolls the view when the new token is out of sight or too near an edge.
// Sideways it stops at a fixed margin; downwards it goes by a fixed step.
TEST(TokenNavigationTest, TheSelectedTokenIsScrolledIntoView) {
    QByteArray wide = "start";
    // The 100 spaces and the "z" give the view room to scroll past "end". Without them the bar's
    // maximum could stop the scroll before the margin is reached.
    wide += QByteArray(300, ' ') + "end" + QByteArray(100, ' ') + "z\n";
    TokenView v(wide, kWords, false, {400, 200});
    QScrollBar* bar = v.view->horizontalScrollBar();
    v.select(0, 0);
    v.delegate().selectTokenRight();
    ASSERT_EQ(v.selected(), "0:1");
    // The scroll is animated, so positions are read only after it has ended.
    test::waitUntil([&] { return !v.view->state().horizontalScrollController()->isAnimating(); }, 2000);
    v.settle();
    ASSERT_GT(bar->value(), 0);
    // "end" now ends 30 px inside the right edge of the scroll view.
    const double right = v.painted(v.line(0).at(1))->bounds.right();
    // The bar holds whole pixels while text positions are fractions, hence the tolerance.
    EXPECT_NEAR(right, v.view->state().viewportSize().width() - TokenSelectionDelegate::kVisibleMargin, 1.5);
    // Back to "start": the view goes back to 0, never below.
    v.delegate().selectTokenLeft();
    test::waitUntil([&] { return !v.view->state().horizontalScrollController()->isAnimating(); }, 2000);
    EXPECT_EQ(bar->value(), 0);

    QByteArray lines;
    for (int i = 0; i < 60; ++i) lines += "row " + QByteArray::number(i) + "\n";
    TokenView tall(lines, kWords, true, {400, 200});
    // The first line whose caret top lies within 30 px of the scroll view's bottom.
    int64_t nearBottom = -1;
    // The check for a negative index keeps the first match, as lines further down match too. In a
    // view 200 high a line at 176 qualifies, because 24 is less than the margin of 30.
    for (const auto& item : tall.view->state().laidOutItems())
        if (nearBottom < 0 && item.kind == DynamicListViewState::ChildKind::line &&
            tall.view->state().viewportSize().height() - item.y < TokenSelectionDelegate::kVisibleMargin)
            nearBottom = item.index;
    ASSERT_GT(nearBottom, 0);
    // Starting one line higher makes a single move down land on the line near the bottom.
    tall.select(nearBottom - 1, 0);
    tall.delegate().selectTokenDown();
    ASSERT_EQ(tall.selected(), std::to_string(nearBottom) + ":0");
    test::waitUntil([&] { return !tall.view->state().verticalScrollController()->isAnimating(); }, 2000);
    // The view began at 0, so its position is the length of the one scroll: the whole step, not
    // just the few pixels missing to the margin.
    EXPECT_DOUBLE_EQ(tall.view->state().verticalScrollController()->pixels(), TokenSelectionDelegate::kVerticalStep);
}

}  // namespace
}  // namespace mivra
