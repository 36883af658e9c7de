#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace mivra {

class BytePositionController;
class ThemeManager;
class CurrentBytePositionController;

// A thin scrollbar on the right edge of the viewer whose thumb stands for where the visible text lies in the file's
// bytes (the byte-position controller's fraction): a windowed list has no pixel height of the whole file to scroll
// over. Dragging the thumb sends the fraction to the open file's controller, debounced so that only the position
// where the pointer pauses reloads the list; once the whole file is laid out it scrolls the list directly. Without a
// controller, or while the list cannot scroll, only the child shows.
class CustomScrollbar : public QWidget {
    Q_OBJECT

public:
    struct Parameters {
        QPointer<BytePositionController> controller;
        int debounceMilliseconds = 5;
        // The process-wide slot of the open file's controller, which a drag drives; none: `controller` itself.
        QPointer<CurrentBytePositionController> currentBytePositionController;
    };

    static constexpr int kTrackWidth = 8;
    static constexpr int kTrackMargin = 4;
    static constexpr double kRadius = 4;

    CustomScrollbar(ThemeManager& theme, Parameters parameters, QWidget* child, QWidget* parent = nullptr);
    ~CustomScrollbar() override;

    QWidget* child() const { return m_child; }
    // As large as the child wants to be: the track lies over it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool isTrackShown() const;
    double thumbTop() const { return m_thumbTop; }
    double thumbHeight() const { return m_thumbHeight; }
    bool isDragging() const { return m_isDragging; }
    bool isHovering() const { return m_isHovering; }
    // The thumb's fill for the current state and theme.
    QColor thumbColor() const;

    // The drag, as the track reports it; public for the track and the tests.
    void onDragStart();
    void onDragUpdate(double dy);
    void onDragEnd();
    void setHovering(bool hovering);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Track;
    BytePositionController* dragTarget() const;
    void onControllerChanged();
    void placeFromController();
    void sendDebounced();
    void relayout();

    ThemeManager& m_theme;
    Parameters m_parameters;
    QPointer<QWidget> m_child;
    Track* m_track = nullptr;
    double m_thumbTop = 0;
    double m_thumbHeight = 50;
    bool m_isDragging = false;
    bool m_isHovering = false;
    QTimer m_debounceTimer;
    std::optional<double> m_pendingFraction;
    bool m_placeScheduled = false;
};

}  // namespace mivra
