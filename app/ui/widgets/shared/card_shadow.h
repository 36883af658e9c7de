#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace mivra {

// The shadow around a rounded card, painted from one small picture that is blurred once for each colour and pixel
// ratio: its corners hold the blur around the card's rounded corners, its middle row and column stretch along the
// edges. It lies under the card, a little larger than it, in the card's parent. It draws what a drop-shadow effect
// with the same blur, offset and colour draws for an opaque rounded card, without painting the card offscreen and
// blurring it again on every paint.
class CardShadow : public QWidget {
public:
    // The sidebar card's blur and downward offset.
    static constexpr int kBlur = 6;
    static constexpr int kOffsetY = 1;

    CardShadow(int radius, QWidget* parent) : CardShadow(radius, kBlur, kOffsetY, parent) {}
    CardShadow(int radius, int blur, int offsetY, QWidget* parent);
    void setColor(const QColor& color);
    // The shadow's rectangle, in the parent's coordinates, around a card lying at `card`.
    static QRect around(const QRect& card, int blur = kBlur, int offsetY = kOffsetY);
    // The blurred shadow of a card of `size`, as the whole picture around it (around(), at the origin).
    static QImage blurred(QSize size, int radius, const QColor& color, qreal pixelRatio, int blur = kBlur);

    // Lies under `card` from now on: in its parent (also when it gets one later), around its geometry, shown while
    // the card itself is not hidden, and deleted with it.
    void follow(QWidget* card);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const QPixmap& tile(QSize card, qreal pixelRatio);
    const QPixmap& whole(QSize card, qreal pixelRatio);
    void placeUnder(QWidget* card);

    int m_radius;
    int m_blur;
    int m_offsetY;
    QColor m_color;
    QPixmap m_tile;
    QSize m_tileCard;
    QPixmap m_whole;
    QSize m_wholeCard;
};

}  // namespace mivra
