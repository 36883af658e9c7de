// The choice of a catalog entry's builder set, and the small pieces every row shares: its icon and its text.
#include "ui/pages/sidebar/catalog_item_builder.h"

#include <QPainter>

#include "base/config/source_catalog_dto.h"
#include "base/utils/error.h"
#include "ui/pages/sidebar/file_catalog_item_builder.h"
#include "ui/pages/sidebar/label_catalog_item_builder.h"
#include "ui/themes/theme_manager.h"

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

constexpr int kIconBoxWidth = 2 * CatalogItemIcon::kSideSpace + CatalogItemIcon::kIconSize;

// Far more characters than any row is wide, and few enough that measuring and eliding them at every paint stays
// cheap: a title or path of megabytes (catalog.json is written by hand too) is never measured whole.
constexpr qsizetype kShownChars = 1024;

QString shownPart(const QString& text) {
    return boundedText(text, kShownChars);
}

}  // namespace

QString boundedText(const QString& text, qsizetype maxChars) {
    if (text.size() <= maxChars) return text;
    qsizetype cut = maxChars;
    // Not between the halves of a surrogate pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
    return text.left(cut) + QChar(0x2026);
}

CatalogItemFace::CatalogItemFace(ThemeManager& theme, Icon icon, std::function<QColor()> iconColor, const QString& text,
                                 QWidget* parent)
    : QWidget(parent),
      m_theme(theme),
      m_icon(icon),
      m_iconColor(std::move(iconColor)),
      m_text(text),
      m_shown(shownPart(text)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(&theme, &ThemeManager::themeChanged, this, [this] {
        updateGeometry();
        update();
    });
}

void CatalogItemFace::setText(const QString& text) {
    m_text = text;
    m_shown = shownPart(text);
    updateGeometry();
    update();
}

void CatalogItemFace::setFaceShown(bool shown) {
    if (shown == m_faceShown) return;
    m_faceShown = shown;
    updateGeometry();
    update();
}

QFont CatalogItemFace::textFont() const {
    return m_theme.current().textTheme.bodyMedium.font(font());
}

QSize CatalogItemFace::sizeHint() const {
    if (!m_faceShown) return QWidget::sizeHint();
    const QFontMetrics fm(textFont());
    return {kIconBoxWidth + fm.horizontalAdvance(m_shown), qMax(CatalogItemIcon::kIconSize, fm.height())};
}

QSize CatalogItemFace::minimumSizeHint() const {
    if (!m_faceShown) return QWidget::minimumSizeHint();
    return {kIconBoxWidth, qMax(CatalogItemIcon::kIconSize, QFontMetrics(textFont()).height())};
}

void CatalogItemFace::paintEvent(QPaintEvent*) {
    if (!m_faceShown) return;
    QPainter p(this);
    // The icon's box is centred as a layout centres a fixed-size part (rounded down); each part is clipped to its
    // box, as a widget of its own would be.
    const QRect iconBox(0, (height() - CatalogItemIcon::kIconSize) / 2, kIconBoxWidth, CatalogItemIcon::kIconSize);
    p.save();
    p.setClipRect(iconBox);
    IconFont::paint(
        p, QRectF(CatalogItemIcon::kSideSpace, iconBox.top(), CatalogItemIcon::kIconSize, CatalogItemIcon::kIconSize),
        m_icon, m_iconColor(), CatalogItemIcon::kIconSize);
    p.restore();
    const QRect textBox(kIconBoxWidth, 0, qMax(0, width() - kIconBoxWidth), height());
    const AppTheme& t = m_theme.current();
    const QFont font = textFont();
    p.setClipRect(textBox);
    p.setFont(font);
    p.setPen(t.textTheme.bodyMedium.colorOr(t.colorScheme.onSurface));
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(m_shown, Qt::ElideRight, textBox.width()));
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
