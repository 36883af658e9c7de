// The choice of a catalog entry's builder set, and the small pieces every row shares: its icon and its text.
#include "ui/pages/sidebar/catalog_item_builder.h"

#include <QPainter>

#include "config/source_catalog_dto.h"
#include "core/utils/error.h"
#include "themes/theme_manager.h"
#include "ui/pages/sidebar/file_catalog_item_builder.h"
#include "ui/pages/sidebar/label_catalog_item_builder.h"
#include "ui/widgets/shared/status_bar.h"
#include "ui/widgets/shared/themed.h"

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

ElidedLabel* itemText(ThemeManager& theme, const QString& text) {
    auto* label = new ElidedLabel(text);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(theme, label, [&theme, label] {
        const AppTheme& t = theme.current();
        label->setFont(t.textTheme.bodyMedium.font(label->font()));
        label->setTextColor(t.textTheme.bodyMedium.colorOr(t.colorScheme.onSurface));
        label->updateGeometry();
    });
    return label;
}

CatalogItemIcon::CatalogItemIcon(ThemeManager& theme, Icon icon, std::function<QColor()> color, int leftSpace,
                                 int rightSpace, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_color(std::move(color)), m_leftSpace(leftSpace) {
    setFixedSize(leftSpace + kIconSize + rightSpace, kIconSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&theme, &ThemeManager::themeChanged, this, [this] { update(); });
}

void CatalogItemIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    IconFont::paint(p, QRectF(m_leftSpace, 0, kIconSize, kIconSize), m_icon, m_color(), kIconSize);
}

}  // namespace mivra
