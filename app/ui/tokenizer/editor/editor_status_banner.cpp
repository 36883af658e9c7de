// The banners of the tokenizer editor: test status and assistant messages.
#include "ui/tokenizer/editor/editor_status_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/themes/icon_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/input_components.h"

namespace mivra {

namespace {

// Success uses a light green on a dark theme and a dark green on a light one, so it stands out on
// both; the other kinds follow the colour scheme.
QColor accent(const AppTheme& theme, EditorStatusBanner::Kind kind) {
    switch (kind) {
        case EditorStatusBanner::Kind::error:
            return theme.colorScheme.error;
        case EditorStatusBanner::Kind::success:
            return theme.isDark() ? QColor(0x81, 0xc7, 0x84) : QColor(0x2e, 0x7d, 0x32);
        case EditorStatusBanner::Kind::info:
        case EditorStatusBanner::Kind::loading:
            return theme.colorScheme.primary;
    }
    return theme.colorScheme.primary;
}

// Loading would get the info icon here, but the constructor shows a spinner for that kind and does
// not ask.
Icon iconOf(EditorStatusBanner::Kind kind) {
    switch (kind) {
        case EditorStatusBanner::Kind::error:
            return Icon::errorOutline;
        case EditorStatusBanner::Kind::success:
            return Icon::checkCircleOutline;
        default:
            return Icon::infoOutline;
    }
}

}  // namespace

// Kind and text are fixed at construction, so a changed status takes a new banner. The icon is
// coloured here once, while paintEvent reads the theme again at each paint.
EditorStatusBanner::EditorStatusBanner(ThemeManager& theme, Kind kind, const QString& text, QWidget* trailing,
                                       QWidget* parent)
    : QWidget(parent), m_theme(theme), m_kind(kind), m_text(text) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    if (kind == Kind::loading) {
        row->addWidget(new ZvProgressIdicator(theme, this), 0, Qt::AlignTop);
    } else {
        auto* icon = new QLabel(this);
        icon->setPixmap(IconFont::icon(iconOf(kind), accent(theme.current(), kind), 20).pixmap(20, 20));
        icon->setFixedSize(20, 20);
        row->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* label = new QLabel(text, this);
    // Messages can carry text from errors or from the assistant, so markup in them is shown as
    // plain characters.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void EditorStatusBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = accent(m_theme.current(), m_kind);
    fill.setAlphaF(0.12);
    QColor border = accent(m_theme.current(), m_kind);
    border.setAlphaF(0.5);
    p.setPen(QPen(border, 0.5));
    p.setBrush(fill);
    // The half-pixel inset keeps the outline inside the widget: at 200 by 40 the rectangle is 199
    // by 39, starting at 0.5, 0.5.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

}  // namespace mivra
