/*
 * Gives the themes their fixed colours and the small helpers that make them. Opaque colours are
 * unpacked from one 0xRRGGBB number, translucent ones are white or black with an alpha of 0 to
 * 255, and the alpha helpers return a changed copy, so a shared constant stays as it is. The
 * constants are inline: the source files that include them share one object of each.
 */
#pragma once

#include <QColor>

// The named palette colours the themes are built from.
namespace mivra::AppColors {

inline QColor rgb(unsigned v) {
    // The shift binds tighter than the mask: 0x2196F3 gives 33, 150 and 243, and bits above the
    // lowest 24 are dropped.
    return QColor::fromRgb(v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
}
inline QColor white(int alpha = 255) {
    return QColor(255, 255, 255, alpha);
}
inline QColor black(int alpha = 255) {
    return QColor(0, 0, 0, alpha);
}
// The colour with its opacity replaced.
inline QColor withAlphaF(QColor c, qreal a) {
    c.setAlphaF(a);
    return c;
}
// Takes 0 to 255, where withAlphaF() takes 0.0 to 1.0.
inline QColor withAlpha(QColor c, int a) {
    c.setAlpha(a);
    return c;
}

inline const QColor grey = rgb(0x9E9E9E);
inline const QColor grey50 = rgb(0xFAFAFA);
inline const QColor grey200 = rgb(0xEEEEEE);
inline const QColor grey400 = rgb(0xBDBDBD);
inline const QColor grey600 = rgb(0x757575);
inline const QColor grey700 = rgb(0x616161);
inline const QColor blue = rgb(0x2196F3);
inline const QColor blue50 = rgb(0xE3F2FD);
inline const QColor blue100 = rgb(0xBBDEFB);
inline const QColor blue200 = rgb(0x90CAF9);
inline const QColor blue800 = rgb(0x1565C0);
inline const QColor blueGrey100 = rgb(0xCFD8DC);
inline const QColor blueGrey500 = rgb(0x607D8B);
inline const QColor blueGrey700 = rgb(0x455A64);
inline const QColor blueGrey800 = rgb(0x37474F);
inline const QColor blueAccent = rgb(0x448AFF);
inline const QColor lightBlueAccent = rgb(0x40C4FF);
inline const QColor red = rgb(0xF44336);
inline const QColor redAccent200 = rgb(0xFF5252);
inline const QColor red100 = rgb(0xFFCDD2);
inline const QColor yellow300 = rgb(0xFFF176);
inline const QColor orange900 = rgb(0xE65100);
inline const QColor lightPage = rgb(0xF6F6F6);
inline const QColor darkPage = rgb(0x404040);
inline const QColor darkPanel = rgb(0x333232);

// The number in these names is the opacity in percent: 179 of 255 is 70 %, 31 of 255 is 12 %.
inline const QColor white70 = white(179);
inline const QColor white60 = white(153);
inline const QColor white54 = white(138);
inline const QColor white24 = white(61);
inline const QColor white12 = white(31);
inline const QColor black87 = black(221);
inline const QColor black54 = black(138);
inline const QColor black45 = black(115);
inline const QColor black12 = black(31);

}  // namespace mivra::AppColors
