#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace mivra {

// Code points of the Material Icons font for the icons the views name.
enum class Icon : char16_t {
    none = 0,
    brightnessAuto = 0xe1ab,
    sun = 0xe518,   // light_mode
    moon = 0xea46,  // nights_stay
    check = 0xe5ca,
    expandMore = 0xe5cf,
    expandLess = 0xe5ce,
    arrowRight = 0xe5df,  // right-pointing triangle of a collapsed tree row
    arrowDropDown = 0xe5c5,
    chevronRight = 0xe5cc,
    feedback = 0xe87f,
    close = 0xe5cd,
    search = 0xe8b6,
    send = 0xe163,
    errorOutline = 0xe001,
    checkCircleOutline = 0xe92d,
    infoOutline = 0xe88f,
    info = 0xe88e,
    clear = 0xe14c,
    copy = 0xe14d,
    selectAll = 0xe162,
    settings = 0xe8b8,
    folder = 0xe2c7,
    description = 0xe873,
    label = 0xe892,
    wrapText = 0xe25b,
    newLabel = 0xe609,
    fileOpen = 0xeaf3,
    menu = 0xe5d2,
    viewSidebar = 0xf114,
    openInNew = 0xe89e,
    moveToTop = 0xe25a,  // vertical_align_top
    edit = 0xe3c9,
    deleteIcon = 0xe872,
    logout = 0xe9ba,
    code = 0xe86f,
    email = 0xe0be,
    token = 0xea25,
    monitorHeart = 0xeaa2,
    visibility = 0xe8f4,  // the viewer's invisible characters
    formatSize = 0xe245,  // the viewer's text sizes
    menuOpen = 0xe9bd,
    helpOutline = 0xe8fd,
    block = 0xe14b,  // no action
    add = 0xe145,
    moreVert = 0xe5d4,
    cropFree = 0xe3c2,
    removeCircleOutline = 0xe15d,
    contentPasteGo = 0xea8e,
    // The application's own glyphs: drawn as vector paths here, not taken from the font (which has other symbols
    // at these code points).
    pasteRestore = 0xe900,  // copy, hide, paste, then back to this window
    copyHide = 0xe901,      // copy, then hide this window
};

struct IconFont {
    // The icon font's family; loaded once from the system font folder (Debian's Material Icons).
    static QString family();
    static bool available();
    static QFont font(qreal pixelSize);
    static QString text(Icon icon) { return QString(QChar(static_cast<char16_t>(icon))); }
    static QIcon icon(Icon icon, const QColor& color, qreal size);
    // Draws the glyph centred in `rect`.
    static void paint(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color, qreal size);

    // Any code point: the application's own drawing when it has one, else the font's glyph.
    static bool hasOwnDrawing(char32_t codePoint);
    // Whether something can be drawn for the code point (own drawing, or a glyph of the font).
    static bool canPaint(char32_t codePoint);
    static void paintCodePoint(QPainter& painter, const QRectF& rect, char32_t codePoint, const QColor& color,
                               qreal size);
    // A paste flow's icon: its own glyph when it names one, else the symbol for the desktop icon name it carries.
    static Icon forFlow(const QString& themeName, char32_t glyph);
};

}  // namespace mivra
