#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

#include "base/config/tokenizer_catalog_dto.h"
#include "ui/widgets/shared/selectable_items.h"

class QMenu;
class QWidget;

namespace mivra {

class ThemeManager;
class TokenizerCatalogPersistence;
class ZvExpansionTile;

// The editor's list mode: the sections "Default Tokenizers" and "Custom Tokenizers" with their rows, row buttons and
// row menus. The column is built anew for each selection; what outlives a build (the lists' selection controllers,
// which sections are open, the last row menu) is kept here.
//
// The row buttons and menu entries replace the column they sit in, so their requests are sent once the control's
// event is over; a selection is sent at once.
class TokenizerLists : public QObject {
    Q_OBJECT

public:
    using Record = std::shared_ptr<const TokenizerRecordDto>;

    // `owner` carries the row menus: they must outlive the rows, which a selection rebuilds.
    TokenizerLists(ThemeManager& theme, TokenizerCatalogPersistence* catalog, QWidget* owner);
    ~TokenizerLists() override;

    // The column of the catalog's tokenizers as they are now, with `selected` selected in its list.
    QWidget* build(const Record& selected);
    // No row selected in either list.
    void clearSelections();

    SelectableItems<Record>* defaultList() const { return m_defaultList; }
    SelectableItems<Record>* customList() const { return m_customList; }
    QWidget* addCustomButton() const;
    QMenu* rowMenu() const;

signals:
    void tokenizerSelected(const Record& record);
    void tokenizerDoubleClicked(const Record& record);
    void addRequested();
    void cloneRequested(const Record& record);
    void editRequested(const Record& record);
    void removeRequested(const Record& record);

private:
    QWidget* buildSection(const std::vector<Record>& items, const Record& selected, bool isCustom, bool autofocus);
    void addCustomHeaderButton(ZvExpansionTile* section);
    QWidget* buildRow(const Record& record, bool isCustom);
    void fillRowMenu(QMenu* menu, const Record& record, bool isCustom);
    // Sends the request once the event of the control that asked for it is over.
    void later(void (TokenizerLists::*request)());
    void later(void (TokenizerLists::*request)(const Record&), const Record& record);

    ThemeManager& m_theme;
    TokenizerCatalogPersistence* m_catalog;
    QPointer<QWidget> m_owner;
    SelectableItemsController<Record> m_defaultController;
    SelectableItemsController<Record> m_customController;
    bool m_defaultListExpanded = true;
    bool m_customListExpanded = true;
    QPointer<SelectableItems<Record>> m_defaultList;
    QPointer<SelectableItems<Record>> m_customList;
    QPointer<QWidget> m_addCustomButton;
    QPointer<QMenu> m_rowMenu;
};

}  // namespace mivra
