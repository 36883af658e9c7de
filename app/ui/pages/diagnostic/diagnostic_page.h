#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

#include "ui/pages/diagnostic/page_loader.h"

class QLineEdit;
class QTableView;

namespace mivra {

class ThemeManager;
class ZvIconButton;
class ZvProgressIdicator;

// The loader's rows as a table: the text of each value, empty for an absent one.
class DiagnosticRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static const std::array<int, 7> kColumnFlex;
    explicit DiagnosticRowsModel(PageLoader& loader, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Follows the loader: rows appended are inserted, a new start resets.
    void sync();

private:
    PageLoader& m_loader;
    int m_shown = 0;
};

// The diagnostic page: a full synchronisation on request, and the stored sync records page by page with a filter.
class DiagnosticPage : public QWidget {
    Q_OBJECT
public:
    struct Params {
        PageLoader* loader = nullptr;
        // Queues the full synchronisation (tokenizer catalog, all catalogued files, the search index).
        std::function<void()> syncAll;
    };
    DiagnosticPage(ThemeManager& theme, Params params, QWidget* parent = nullptr);
    ~DiagnosticPage() override;

    QLineEdit* filterField() const { return m_filter; }
    ZvIconButton* searchButton() const { return m_search; }
    ZvIconButton* refreshButton() const { return m_refresh; }
    ZvIconButton* syncButton() const { return m_sync; }
    QTableView* table() const { return m_table; }
    DiagnosticRowsModel* model() const { return m_model; }
    bool showsProgress() const;
    // The columns' widths in `available` pixels: the flex widths where nothing is cut there, otherwise widened to
    // what the cells and the header labels need, the room coming from the columns that have some to spare; when
    // even that is too little, what the columns need (the file column at least its floor), wider than
    // `available`.
    std::array<int, 7> columnWidths(int available) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onLoaderChanged();
    // The end of the list is in view: read the next page after the current frame.
    void maybeLoadMore();
    void applyColumnWidths();

    Params m_params;
    QLineEdit* m_filter = nullptr;
    ZvIconButton* m_search = nullptr;
    ZvIconButton* m_refresh = nullptr;
    ZvIconButton* m_sync = nullptr;
    QTableView* m_table = nullptr;
    DiagnosticRowsModel* m_model = nullptr;
    ZvProgressIdicator* m_progress = nullptr;
    bool m_loadScheduled = false;
};

}  // namespace mivra
