#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "services/shortcuts/key_combination.h"
#include "services/view_model/zv_actions.h"
#include "ui/themes/icon_font.h"

class QMenu;

namespace mivra {

class CatalogItemDto;
class SourceCatalogVm;
class ThemeManager;
struct CreatingCatalogItem;

// What every catalog row needs besides its entry: the theme, the catalog holder and the menus' services.
struct CatalogRowContext {
    ThemeManager& theme;
    SourceCatalogVm& catalog;
    // The key combination bound to a command id now (shown beside a menu entry); none without shortcuts.
    std::function<KeyCombinationPtr(const std::string& intentId)> shortcutOf;
    // Opens a file in its associated application; the system's launcher when empty.
    ZvActions::UrlLauncher launchUrl;
};

// The look and the menu of one kind of catalog entry.
struct CatalogItemBuilder {
    using RowBuilder = std::function<QWidget*(CatalogRowContext&, const std::shared_ptr<CatalogItemDto>&)>;
    using MenuItemsBuilder = std::function<void(QMenu*, CatalogRowContext&, const std::shared_ptr<CatalogItemDto>&)>;
    using CreatingRowBuilder = std::function<QWidget*(CatalogRowContext&, const CreatingCatalogItem&)>;

    RowBuilder rowBuilder;
    // What follows the pointer while the row is dragged.
    RowBuilder feedbackBuilder;
    MenuItemsBuilder menuItemsBuilder;
    // The row of a label being named; empty for kinds that are never created in place.
    CreatingRowBuilder creatingRowBuilder;
};

class CatalogItemWidgetBuilderFactory {
public:
    // The label set for labels (the placeholder included), the file set for files; a folder entry has none and
    // raises an Error.
    static const CatalogItemBuilder& getBuilder(const CatalogItemDto& entry);
};

// A row's entry as one widget that paints its parts itself: the 18 px icon with 4 px at each side, in a theme colour
// read at each paint, then the one-line text in the theme's medium body style, cut at the right edge. A row has no
// child widget for either part: under the application's style sheet every widget costs a polish of its own, and a
// large catalog makes many rows at once. A row that shows something else in their place (an editor in its layout)
// hides the face.
class CatalogItemFace : public QWidget {
    Q_OBJECT

public:
    CatalogItemFace(ThemeManager& theme, Icon icon, std::function<QColor()> iconColor, const QString& text,
                    QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    bool isFaceShown() const { return m_faceShown; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void setFaceShown(bool shown);
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    ThemeManager& m_theme;
    Icon m_icon;
    std::function<QColor()> m_iconColor;
    QString m_text;
    // What is measured and drawn: the text, or its first characters and "…" when it is longer than a row can show.
    QString m_shown;
    bool m_faceShown = true;
};

// An 18 px row icon with space at its sides (4 px each unless told), in a theme colour read at each paint.
class CatalogItemIcon : public QWidget {
    Q_OBJECT

public:
    CatalogItemIcon(ThemeManager& theme, Icon icon, std::function<QColor()> color, int leftSpace = kSideSpace,
                    int rightSpace = kSideSpace, QWidget* parent = nullptr);
    static constexpr int kIconSize = 18;
    static constexpr int kSideSpace = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon m_icon;
    std::function<QColor()> m_color;
    int m_leftSpace;
};

// The text, or its first `maxChars` characters and "…" when it is longer: what a row measures, draws or shows in a
// tooltip of a title or path that may be megabytes long.
QString boundedText(const QString& text, qsizetype maxChars);

// The height of every catalog row.
inline constexpr int kCatalogRowHeight = 24;

}  // namespace mivra
