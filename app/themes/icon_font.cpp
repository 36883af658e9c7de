// The icon font and the code points of the icons the views name.
#include "themes/icon_font.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QtMath>

namespace mivra {

namespace {

// Draws single icons as text in an icon font and turns them into QIcons. The font is resolved
// once, on the first call of loaded(), and that result serves every later call, so a
// QGuiApplication must exist by then. paint() is the common drawing path: icon() uses it too, on
// transparent pixmaps.
struct LoadedFont {
    QString family;
    bool available = false;
};

const LoadedFont& loaded() {
    static const LoadedFont font = [] {
        LoadedFont f;
        // The font ships in the application's resources (assets/fonts), so the icons need nothing installed.
        const QString path = QStringLiteral(":/assets/fonts/MaterialIcons-Regular.ttf");
        if (QFile::exists(path)) {
            const int id = QFontDatabase::addApplicationFont(path);
            // addApplicationFont() answers -1 for a file it can't load; the list is then empty and
            // the installed family is tried.
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
            if (!families.isEmpty()) {
                f.family = families.first();
                f.available = true;
                return f;
            }
        }
        // The name is set even if it isn't installed; available() tells the two cases apart.
        f.family = QStringLiteral("Material Icons");
        f.available = QFontDatabase::families().contains(f.family);
        return f;
    }();
    return font;
}

}  // namespace

QString IconFont::family() {
    return loaded().family;
}

bool IconFont::available() {
    return loaded().available;
}

QFont IconFont::font(qreal pixelSize) {
    QFont f(family());
    // setPixelSize() rejects sizes below 1, so 0.3, which rounds to 0, becomes 1.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

void IconFont::paint(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color, qreal size) {
    if (icon == Icon::none) return;
    painter.save();
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, text(icon));
    painter.restore();
}

}  // namespace mivra

namespace mivra {

QIcon IconFont::icon(Icon icon, const QColor& color, qreal size) {
    QIcon result;
    for (const qreal dpr : {1.0, 2.0}) {
        const int side = qCeil(size * dpr);
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        // Set before the painter opens, so drawing stays in logical units: size 24 at ratio 2
        // fills 48 pixels.
        pixmap.setDevicePixelRatio(dpr);
        QPainter p(&pixmap);
        paint(p, QRectF(0, 0, size, size), icon, color, size);
        p.end();
        result.addPixmap(pixmap);
    }
    return result;
}

}  // namespace mivra
