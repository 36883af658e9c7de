#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>
#include <vector>

#include "services/view_model/search_items_provider.h"
#include "ui/pages/search/highlight_search_terms.h"

class QPropertyAnimation;

namespace mivra {

class ThemeManager;

// The rows of the hit list over the search state: one per hit published so far. The hits list of a search only
// grows, so a state of the same search adds rows; a new search resets them.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { searchRecordRole = Qt::UserRole + 1, piecesRole, fileNameRole, isSelectedRole };

    void setState(const SearchResultsState& state);
    const SearchResultsState& state() const { return m_state; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const SearchRecord& record(int row) const { return m_state.items->at(std::size_t(row)); }
    // The highlighted pieces of a row, made once per search.
    const std::vector<HighlightPiece>& pieces(int row) const;

private:
    SearchResultsState m_state;
    int m_rows = 0;
    mutable std::vector<std::optional<std::vector<HighlightPiece>>> m_pieces;
};

// Paints a hit row: the text with its highlighted runs in the viewer's font size on the left, the file's base name
// on the right (at most 200 wide, elided, the full path as its tooltip), a divider under it.
class SearchItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kNameMaxWidth = 200;
    static constexpr qreal kDividerHeight = 1.5;
    static constexpr int kPaddingH = 10, kPaddingV = 6, kGap = 12;

    explicit SearchItemDelegate(ThemeManager& theme, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), m_theme(theme) {}
    void setFontSize(qreal size);
    qreal fontSize() const { return m_fontSize; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the file's name is drawn in a row of `rowRect`.
    QRect nameRect(const QRect& rowRect, const QString& name) const;

private:
    QFont textFont() const;
    QFont nameFont() const;
    ThemeManager& m_theme;
    qreal m_fontSize = 12;
};

// The list of hits (`SearchResultList`): its rows follow the search state, a click selects a row, a selection is
// scrolled into the middle, and scrolling near the end reads the next batch. It never takes the focus: the keys
// stay with the search box.
class SearchResultList : public QListView {
    Q_OBJECT
public:
    static constexpr int kLoadMoreExtent = 400;
    static constexpr int kScrollMs = 200;
    static constexpr int kCornerRadius = 10;

    SearchResultList(ThemeManager& theme, SearchItemsProvider& search,
                     std::function<void(const SearchRecord&)> onItemSelected, QWidget* parent = nullptr);
    ~SearchResultList() override;

    SearchResultsModel& resultsModel() { return m_model; }
    SearchItemDelegate& itemDelegate() { return m_delegate; }
    // The height all rows take, counted up to `limit`, laid out `width` wide (the list's own width when none).
    int contentHeight(int limit, int width = -1) const;
    // Clicks a row as the user would (selects it, then tells the owner).
    void activateRow(int row);

signals:
    void rowsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onState(const SearchResultsState& previous, const SearchResultsState& next);
    void scrollToRow(int row);
    void maybeLoadMore();

    ThemeManager& m_theme;
    SearchItemsProvider& m_search;
    std::function<void(const SearchRecord&)> m_onItemSelected;
    SearchResultsModel m_model;
    SearchItemDelegate m_delegate;
    int m_listenerId = 0;
    QPointer<QPropertyAnimation> m_scrollAnimation;
};

}  // namespace mivra
