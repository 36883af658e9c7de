// The shadow around a rounded card, painted from a tile blurred once.
#include "ui/widgets/shared/card_shadow.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

QT_BEGIN_NAMESPACE
// Qt Widgets' own blur, the one its drop-shadow effect uses (exported, not in a public header).
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);
QT_END_NAMESPACE

namespace mivra {

CardShadow::CardShadow(int radius, int blur, int offsetY, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_blur(blur), m_offsetY(offsetY) {
    setObjectName("cardShadow");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void CardShadow::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    m_tile = {};
    m_whole = {};
    update();
}

QRect CardShadow::around(const QRect& card, int blur, int offsetY) {
    return card.adjusted(-blur, -blur + offsetY, blur, blur + offsetY);
}

QImage CardShadow::blurred(QSize size, int radius, const QColor& color, qreal pixelRatio, int blur) {
    // As a drop-shadow effect draws it: the card's shape in black on a margin of the blur radius, its alpha
    // blurred, then filled with the colour.
    const QSize outer = around(QRect(QPoint(0, 0), size), blur, 0).size();
    QImage shape(outer * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(pixelRatio);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(QPointF(blur, blur), QSizeF(size)), radius, radius);
    }
    QImage image(shape.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        qt_blurImage(&painter, shape, blur * pixelRatio, false, true);
    }
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(outer)), color);
    return image;
}

namespace {

// The tile's card: its corners reach past the rounded corners by more than the blur's reach, so that its middle
// row and column are those of any longer edge. The blur works on a half-scaled picture, which pairs the pixels: the
// tile's card has the parity of the card's width and height, so that the pairs fall as on a picture of the card's
// own size.
QSize tileCard(int radius, int blur, QSize card) {
    const int side = 2 * (radius + 2 * blur) + 2;
    return {side + card.width() % 2, side + card.height() % 2};
}

}  // namespace

const QPixmap& CardShadow::tile(QSize card, qreal pixelRatio) {
    const QSize wanted = tileCard(m_radius, m_blur, card);
    if (m_tile.isNull() || m_tile.devicePixelRatio() != pixelRatio || m_tileCard != wanted) {
        m_tileCard = wanted;
        m_tile = QPixmap::fromImage(blurred(wanted, m_radius, m_color, pixelRatio, m_blur));
    }
    return m_tile;
}

const QPixmap& CardShadow::whole(QSize card, qreal pixelRatio) {
    if (m_whole.isNull() || m_whole.devicePixelRatio() != pixelRatio || m_wholeCard != card) {
        m_wholeCard = card;
        m_whole = QPixmap::fromImage(blurred(card, m_radius, m_color, pixelRatio, m_blur));
    }
    return m_whole;
}

void CardShadow::paintEvent(QPaintEvent* event) {
    if (!m_color.isValid() || m_color.alpha() == 0) return;
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const QSize card = size() - QSize(2 * m_blur, 2 * m_blur);
    const QSize tileSize = tileCard(m_radius, m_blur, card);
    if (card.width() < tileSize.width() || card.height() < tileSize.height()) {
        // Smaller than the tile's card: the whole shadow, blurred for this size.
        painter.drawPixmap(0, 0, whole(card, ratio));
        return;
    }
    const QPixmap& picture = tile(card, ratio);
    // The corners as they are; the edges stretched from the middle row or column (`left`, `top`), the middle from
    // their crossing: a translucent card (a hint bubble) shows it, as one shade under the whole card.
    const int left = m_blur + m_radius + 2 * m_blur, top = left;
    const int right = tileSize.width() + 2 * m_blur - left - 1, bottom = tileSize.height() + 2 * m_blur - top - 1;
    const int w = width(), h = height();
    const int midW = w - left - right, midH = h - top - bottom;
    const QRect dirty = event->rect();
    const auto slice = [&](const QRect& target, const QRect& source) {
        if (!target.intersects(dirty)) return;
        painter.drawPixmap(target, picture, QRectF(QPointF(source.topLeft()) * ratio, QSizeF(source.size()) * ratio));
    };
    slice({0, 0, left, top}, {0, 0, left, top});
    slice({w - right, 0, right, top}, {left + 1, 0, right, top});
    slice({0, h - bottom, left, bottom}, {0, top + 1, left, bottom});
    slice({w - right, h - bottom, right, bottom}, {left + 1, top + 1, right, bottom});
    slice({left, 0, midW, top}, {left, 0, 1, top});
    slice({left, h - bottom, midW, bottom}, {left, top + 1, 1, bottom});
    slice({0, top, left, midH}, {0, top, left, 1});
    slice({w - right, top, right, midH}, {left + 1, top, right, 1});
    slice({left, top, midW, midH}, {left, top, 1, 1});
}

void CardShadow::follow(QWidget* card) {
    card->installEventFilter(this);
    connect(card, &QObject::destroyed, this, [this] { delete this; });
    placeUnder(card);
}

void CardShadow::placeUnder(QWidget* card) {
    if (parentWidget() != card->parentWidget()) {
        // A shadow without a parent would be a window of its own: it waits for the card to get one.
        setParent(card->parentWidget());
    }
    if (!parentWidget()) return;
    setGeometry(around(card->geometry(), m_blur, m_offsetY));
    stackUnder(card);
    setVisible(!card->isHidden());
}

bool CardShadow::eventFilter(QObject* watched, QEvent* event) {
    auto* card = static_cast<QWidget*>(watched);
    switch (event->type()) {
        case QEvent::ParentChange:
            placeUnder(card);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (parentWidget()) setGeometry(around(card->geometry(), m_blur, m_offsetY));
            break;
        // Hidden with the card itself, not when only an ancestor hides (the shadow, in the same parent, goes with it).
        case QEvent::Show:
            if (parentWidget()) {
                stackUnder(card);
                show();
            }
            break;
        case QEvent::Hide:
            if (card->isHidden()) hide();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace mivra
