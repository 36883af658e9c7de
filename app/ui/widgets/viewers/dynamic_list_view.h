#pragma once

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/model/viewer/byte_position_controller.h"
#include "ui/model/viewer/dynamic_list_view_state.h"
#include "ui/themes/icon_font.h"
#include "ui/widgets/viewers/text_line_measurer.h"

namespace mivra {

class OverlayMessageController;
class ThemeManager;
class SelectionController;

// What a secondary-button press on the viewer reports: whether it lies on the selection, the byte under the pointer
// (none where no line is) and where it happened.
struct SelectionScopeTapDetails {
    bool isTapOnSelection = false;
    std::optional<int64_t> byteOffset;
    QPointF localPosition;
    QPointF globalPosition;
};

// One entry of the viewer's context menu.
struct ViewerMenuEntry {
    Icon icon = Icon::none;
    QString title;
    std::function<void()> onSelected;
    bool enabled = true;
    QString shortcutText;
    QString tooltip{};
    // A line between groups of entries; the other fields are not used.
    bool isDivider = false;
};

// The view of a file of any size: a thin QAbstractScrollArea over DynamicListViewState, which loads, caches and lays
// out the lines. It paints the rounded box, stacks the plug-ins' views and painter layers below and above the text,
// scrolls by wheel and keys (Ctrl+Home / Ctrl+End jump to the file's ends, Home / End scroll to the lines' ends),
// selects by byte offsets with the mouse (press and drag, double click on a word; the selection is also PRIMARY) and
// copies or selects all with Ctrl+C / Ctrl+A, and opens the merged context menu. Vertical offsets are doubles in the
// state (no QScrollBar could carry them); the horizontal scrollbar, shown with soft wrap off, spans at most the widest
// line.
class DynamicListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    using SelectionContextMenuItemsBuilder = std::function<std::vector<ViewerMenuEntry>(
        QWidget* context, SelectionController* selectionController, const SelectionScopeTapDetails& tapDetails)>;
    using OnSelectionFinished = std::function<void(QPointF globalPosition, SelectionController* selectionController)>;

    // The list's options (file, controller, switches, style, line limit, extension point, overlay message
    // controller: the view makes one when none is given) and what only the view uses.
    struct Parameters : DynamicListViewState::Options {
        SelectionContextMenuItemsBuilder selectionContextMenuItemsBuilder;
        OnSelectionFinished onSelectionFinished;
    };

    static constexpr int kBoxPadding = 5;
    static constexpr int kBoxRadius = 10;
    static constexpr int kWheelLines = 3;

    DynamicListView(ThemeManager& theme, Parameters parameters, QWidget* parent = nullptr);
    ~DynamicListView() override;

    // Rebuilt with new parameters: re-styles, reloads or only takes the new limit, as the change requires.
    void setParameters(Parameters parameters);
    const Parameters& parameters() const { return m_parameters; }
    DynamicListViewState& state() const { return *m_state; }
    const TextLineMeasurer& measurer() const { return m_measurer; }

    // The merged context menu for a press at `localPosition`, or null when no section has entries. The caller owns
    // it.
    QMenu* buildMergedContextMenu(const SelectionScopeTapDetails& tapDetails);
    // Asks the plug-ins' pointer-intent handlers in registration order: `handled` stops, `handledAndContinue` and
    // `ignored` go on. True when one of them consumed the intent (then the word under the pointer is not selected).
    bool dispatchPointerIntent(const PointerIntentRequest& request);
    // The byte under a point of the viewport: the line that holds it, else the nearest laid-out line (above it: its
    // start; below it: its end, terminator included), or none without lines.
    std::optional<int64_t> byteAt(QPointF viewportPosition) const;
    // The word under a point as a byte range of the file, or none (no line there, or an empty word).
    std::optional<std::pair<int64_t, int64_t>> wordBytesAt(QPointF viewportPosition) const;

    // A turn after the paint is queued to cut the glyphs of wide unwrapped lines near the view into pieces, which
    // the paints that follow draw at any horizontal scroll.
    bool cutsGlyphsAhead() const;

    // The selection of this viewer; it lives as long as the view.
    SelectionController* selectionController() const { return m_selection; }

    // Two primary presses form a double click when the second comes at most this late and this far from the first
    // (both bounds included).
    static constexpr int64_t kDoubleClickMs = 350;
    static constexpr double kDoubleClickDistance = 8.0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    class TextLayer;
    friend class TextLayer;
    TextStyle resolvedStyle() const;
    void onLayoutChanged();
    void updateHorizontalRange();
    void layoutOverlays();
    void paintBox(QPainter& painter);
    double lineStep() const;
    // The horizontal scroll at which the lines in view show their ends.
    int lineEndsScroll();
    void showMergedContextMenu(const SelectionScopeTapDetails& tapDetails);
    // The line under a point and the point in that line's own coordinates.
    struct Hit {
        ParagraphLineCacheEntryPtr entry;
        QPointF local;
        double height = 0;
    };
    std::optional<Hit> hitAt(QPointF viewportPosition) const;
    int cursorAt(const Hit& hit) const;
    bool isDoublePrimaryClick(const QMouseEvent& event) const;
    void onPrimaryDown(QMouseEvent* event);
    void onSecondaryDown(QMouseEvent* event);
    bool trySelectWordAt(QPointF viewportPosition, QPointF globalPosition);
    // A selection made with the mouse becomes the X11 PRIMARY selection (a middle click pastes it elsewhere), as in
    // every text view there; its text may be read from the file, so it is set when that read answers.
    void setPrimarySelection();

    ThemeManager& m_theme;
    Parameters m_parameters;
    TextLineMeasurer m_measurer;
    std::shared_ptr<DynamicListViewState> m_state;
    std::unique_ptr<OverlayMessageController> m_ownOverlayController;
    std::unique_ptr<PluginPainterWrapper> m_painterWrapper;
    TextLayer* m_textLayer = nullptr;
    std::vector<QPointer<QWidget>> m_overlays;
    QPointer<QMenu> m_openMenu;
    SelectionController* m_selection = nullptr;
    bool m_isDragging = false;
    std::optional<QPointF> m_lastPrimaryDownPosition;
    std::optional<uint64_t> m_lastPrimaryDownTime;  // ms, from the event
    bool m_primaryPressSinceRelease = false;
    std::string m_lastVisibleLog;
};

}  // namespace mivra
