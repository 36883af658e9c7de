#pragma once

#include <QObject>
#include <QVariantAnimation>
#include <functional>
#include <limits>
#include <memory>

namespace mivra {

// The vertical (or horizontal) scroll position of a line list, in logical pixels as a double relative to the top of
// sliver index 0: negative above the anchor line. A QScrollBar cannot carry it (its int range ends long before the
// pixel height of a multi-GiB file). An extent is infinite while the end of its side of the file is unknown.
class ScrollModel : public QObject {
    Q_OBJECT

public:
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();

    explicit ScrollModel(QObject* parent = nullptr);
    ~ScrollModel() override;

    double pixels() const { return m_pixels; }
    double minScrollExtent() const { return m_min; }
    double maxScrollExtent() const { return m_max; }
    // A view lays the list out over this position.
    bool hasClients() const { return m_hasClients; }
    void setHasClients(bool attached) { m_hasClients = attached; }

    // Moves to `pixels` (kept inside the known extents) and tells the listeners when it moved.
    void jumpTo(double pixels);
    // Moves there over `durationMs`, then runs `done` (also when a jump or another animation cut it short).
    void animateTo(double pixels, int durationMs, std::function<void()> done = {});
    bool isAnimating() const;
    // Moves without telling anyone: the layout's correction when index 0 turned out not to be at offset 0.
    void correctBy(double delta) { m_pixels += delta; }
    // Called by the layout; a position outside new finite extents is pulled back in, silently.
    void setExtents(double min, double max);
    double clamp(double pixels) const;

signals:
    void positionChanged();

private:
    void stopAnimation();

    double m_pixels = 0;
    double m_min = -kInfinity;
    double m_max = kInfinity;
    bool m_hasClients = false;
    std::unique_ptr<QVariantAnimation> m_animation;
    std::function<void()> m_animationDone;
};

}  // namespace mivra
