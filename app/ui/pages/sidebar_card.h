#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace mivra {

class ThemeManager;

// The shadow around a rounded card, painted from one small picture that is blurred once for each colour and pixel
// ratio: its corners hold the blur around the card's rounded corners, its middle row and column stretch along the
// edges. It lies under the card, a little larger than it (see SidebarCard).
class CardShadow : public QWidget {
public:
    static constexpr int kBlur = 6;
    static constexpr int kOffsetY = 1;

    CardShadow(int radius, QWidget* parent);
    void setColor(const QColor& color);
    // The shadow's rectangle, in the parent's coordinates, around a card lying at `card`.
    static QRect around(const QRect& card);
    // The blurred shadow of a card of `size`, as the whole picture around it (around(), at the origin).
    static QImage blurred(QSize size, int radius, const QColor& color, qreal pixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QPixmap& tile(QSize card, qreal pixelRatio);
    const QPixmap& whole(QSize card, qreal pixelRatio);

    int m_radius;
    QColor m_color;
    QPixmap m_tile;
    QSize m_tileCard;
    QPixmap m_whole;
    QSize m_wholeCard;
};

// The sidebar's card: rounded, in the sidebar colour, slightly raised (its shadow lies under it, beside it in its
// parent, and follows its geometry and visibility).
class SidebarCard : public QWidget {
public:
    static constexpr int kRadius = 10;

    SidebarCard(ThemeManager& theme, QWidget* parent);
    ~SidebarCard() override;
    void setContent(QWidget* content);
    CardShadow* shadow() const { return m_shadow; }

protected:
    void paintEvent(QPaintEvent*) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void placeShadow();

    ThemeManager& m_theme;
    QPointer<CardShadow> m_shadow;
};

}  // namespace mivra
