// The icon font and the code points of the icons the views name.
#include "ui/themes/icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRawFont>
#include <QtMath>

namespace mivra {

namespace {

// What the single load attempt found. The family name is filled in even when no font was found, so
// callers must read available before relying on glyphs.
struct LoadedFont {
    QString family;
    bool available = false;
};

// The lambda runs on the first call only and its result stays for the life of the process, so a
// font installed later is not noticed. The font database needs a running GUI application, so
// nothing may ask for the font before that exists.
const LoadedFont& loaded() {
    static const LoadedFont font = [] {
        LoadedFont f;
        // The font ships in the application's resources (assets/fonts), so the icons need nothing installed.
        const QString path = QStringLiteral(":/assets/fonts/MaterialIcons-Regular.ttf");
        if (QFile::exists(path)) {
            const int id = QFontDatabase::addApplicationFont(path);
            // A failed load gives the id -1. The family name is read from the file itself, so it
            // need not match the name used below.
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
            if (!families.isEmpty()) {
                f.family = families.first();
                f.available = true;
                return f;
            }
        }
        // Without a usable resource, a font of this name installed on the system serves instead.
        f.family = QStringLiteral("Material Icons");
        f.available = QFontDatabase::families().contains(f.family);
        return f;
    }();
    return font;
}

// The application's own glyphs, on the icon font's 24-unit grid with 2-unit strokes like its outlined symbols.
constexpr char32_t kCommaSeparated = 0xe6cf;  // the icon font lacks this symbol: a sheet divided into cells

// Builds the outline in 24-unit coordinates. Each case here needs its code point in hasOwnDrawing
// too, or the path is never reached; a code point listed only there would draw an empty path.
QPainterPath ownDrawing(char32_t codePoint) {
    QPainterPath path;
    switch (codePoint) {
        case static_cast<char32_t>(Icon::pasteRestore):
            // A clipboard with a U-turn arrow: paste there, then come back.
            path.addRoundedRect(QRectF(5, 4.5, 14, 16.5), 2, 2);
            path.addRoundedRect(QRectF(9, 2.5, 6, 3.5), 1, 1);
            path.moveTo(15.5, 10);
            path.lineTo(11, 10);
            // The half circle runs counter-clockwise from its top (11, 10) through the left (8.25,
            // 12.75) to its bottom (11, 15.5), so it meets both straight lines without a gap.
            path.arcTo(QRectF(8.25, 10, 5.5, 5.5), 90, 180);
            path.lineTo(15, 15.5);
            path.moveTo(13.25, 13.75);
            path.lineTo(15, 15.5);
            path.lineTo(13.25, 17.25);
            break;
        case static_cast<char32_t>(Icon::copyHide):
            // Two sheets (copy) and an arrow down onto a bar (hide).
            path.moveTo(4, 16);
            path.lineTo(4, 5);
            path.quadTo(4, 4, 5, 4);
            path.lineTo(15, 4);
            path.addRoundedRect(QRectF(8, 8, 12, 12.5), 1.5, 1.5);
            path.moveTo(14, 10.5);
            path.lineTo(14, 15);
            path.moveTo(12, 13);
            path.lineTo(14, 15);
            path.lineTo(16, 13);
            path.moveTo(11, 17.5);
            path.lineTo(17, 17.5);
            break;
        case kCommaSeparated:
            path.addRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
            path.moveTo(3.5, 12);
            path.lineTo(20.5, 12);
            path.moveTo(9.5, 5);
            path.lineTo(9.5, 19);
            path.moveTo(14.5, 5);
            path.lineTo(14.5, 19);
            break;
        default:
            break;
    }
    return path;
}

void paintOwnDrawing(QPainter& painter, const QRectF& rect, char32_t codePoint, const QColor& color, qreal size) {
    // The drawing shrinks to fit: size 24 in a 20 by 30 rectangle gives a side of 20.
    const qreal side = qMin(size, qMin(rect.width(), rect.height()));
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // Scaling follows the translation, otherwise the offset would be scaled too. The pen scales
    // along: at a side of 18 its 2 units become 1.5.
    painter.scale(side / 24.0, side / 24.0);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ownDrawing(codePoint));
    painter.restore();
}

}  // namespace

bool IconFont::hasOwnDrawing(char32_t codePoint) {
    return codePoint == static_cast<char32_t>(Icon::pasteRestore) ||
           codePoint == static_cast<char32_t>(Icon::copyHide) || codePoint == kCommaSeparated;
}

bool IconFont::canPaint(char32_t codePoint) {
    if (hasOwnDrawing(codePoint)) return true;
    // The check below takes one 16-bit QChar, so higher code points are refused. Without the icon
    // font, Qt would substitute another one and the answer would describe that.
    if (codePoint > 0xffff || !available()) return false;
    return QRawFont::fromFont(font(24)).supportsCharacter(QChar(static_cast<char16_t>(codePoint)));
}

void IconFont::paintCodePoint(QPainter& painter, const QRectF& rect, char32_t codePoint, const QColor& color,
                              qreal size) {
    // Icon::none has the value 0 and leaves the painter untouched.
    if (codePoint == 0) return;
    if (hasOwnDrawing(codePoint)) {
        paintOwnDrawing(painter, rect, codePoint, color, size);
        return;
    }
    painter.save();
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, QString::fromUcs4(&codePoint, 1));
    painter.restore();
}

// A non-zero glyph wins over the name; an unknown name gives Icon::none, which paints nothing.
Icon IconFont::forFlow(const QString& themeName, char32_t glyph) {
    if (glyph != 0) return static_cast<Icon>(glyph);
    if (themeName == QLatin1String("edit-paste")) return Icon::contentPasteGo;
    if (themeName == QLatin1String("edit-copy")) return Icon::copy;
    return Icon::none;
}

QString IconFont::family() {
    return loaded().family;
}

bool IconFont::available() {
    return loaded().available;
}

QFont IconFont::font(qreal pixelSize) {
    QFont f(family());
    // Qt wants a pixel size above zero, so 0.3, which rounds to 0, becomes 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    // Keeps Qt from taking a missing glyph out of some other font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void IconFont::paint(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color, qreal size) {
    paintCodePoint(painter, rect, static_cast<char32_t>(icon), color, size);
}

}  // namespace mivra

namespace mivra {

QIcon IconFont::icon(Icon icon, const QColor& color, qreal size) {
    QIcon result;
    // One pixmap for normal and one for double density: size 18 gives 18 and 36 pixels.
    for (const qreal dpr : {1.0, 2.0}) {
        const int side = qCeil(size * dpr);
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        // Set before the painter starts, so that drawing stays in logical units and the same
        // rectangle fills both pixmaps.
        pixmap.setDevicePixelRatio(dpr);
        QPainter p(&pixmap);
        paint(p, QRectF(0, 0, size, size), icon, color, size);
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace mivra
