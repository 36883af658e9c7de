// The choice of a catalog entry's builder set, and the small pieces every row shares: its icon and its text.
#include "ui/pages/sidebar/catalog_item_builder.h"

#include <QPainter>

#include "config/source_catalog_dto.h"
#include "core/utils/error.h"
#include "themes/theme_manager.h"
#include "ui/pages/sidebar/file_catalog_item_builder.h"
#include "ui/pages/sidebar/label_catalog_item_builder.h"

namespace mivra {

const CatalogItemBuilder& CatalogItemWidgetBuilderFactory::getBuilder(const CatalogItemDto& entry) {
    switch (entry.type) {
        case CatalogItemTypeDto::label:
            return LabelCatalogItemBuilder::catalogItemBuilder();
        case CatalogItemTypeDto::file:
            return FileCatalogItemBuilder::catalogItemBuilder();
        case CatalogItemTypeDto::folder:
            break;
    }
    throw Error("Catalog items of type " + toString(entry.type) + " are not implemented");
}

namespace {

QFont textFont() {
    return ThemeManager::instance().current().textTheme.bodyMedium.font();
}

}  // namespace

CatalogItemText::CatalogItemText(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] {
        updateGeometry();
        update();
    });
}

void CatalogItemText::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    updateGeometry();
    update();
}

QSize CatalogItemText::sizeHint() const {
    const QFontMetrics fm(textFont());
    return {fm.horizontalAdvance(m_text), fm.height()};
}

QSize CatalogItemText::minimumSizeHint() const {
    return {0, QFontMetrics(textFont()).height()};
}

void CatalogItemText::paintEvent(QPaintEvent*) {
    const AppTheme& theme = ThemeManager::instance().current();
    QPainter p(this);
    const QFont font = textFont();
    p.setFont(font);
    p.setPen(theme.textTheme.bodyMedium.colorOr(theme.colorScheme.onSurface));
    // One line: a title with line breaks (hand-edited catalog.json) shows as one.
    QString line = m_text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = QFontMetrics(font).elidedText(line, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

CatalogItemIcon::CatalogItemIcon(Icon icon, std::function<QColor()> color, int leftSpace, int rightSpace,
                                 QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(std::move(color)), m_leftSpace(leftSpace) {
    setFixedSize(leftSpace + kIconSize + rightSpace, kIconSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&ThemeManager::instance(), &ThemeManager::themeChanged, this, [this] { update(); });
}

void CatalogItemIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    IconFont::paint(p, QRectF(m_leftSpace, 0, kIconSize, kIconSize), m_icon, m_color(), kIconSize);
}

}  // namespace mivra
