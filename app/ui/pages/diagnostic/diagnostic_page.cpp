// The diagnostic page: the "Tools" box with the full synchronisation, and the "Preprocessed tokens" table over the
// stored sync records, read a page at a time as the list is scrolled to its end.
#include "ui/pages/diagnostic/diagnostic_page.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/plain_text.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {
namespace {

constexpr Icon kSync = static_cast<Icon>(0xe627);
constexpr Icon kRefresh = static_cast<Icon>(0xe5d5);

const char* const kHeaders[7] = {"File",
                                 "Tokenizer",
                                 "Sync Date",
                                 "File Version Date",
                                 "Preprocessing Tokenization Time, sec",
                                 "Index Write Time, sec",
                                 "Tokens Count"};

// Header labels wrap at their words, up to kHeaderLines lines; one that still does not fit ends in an ellipsis. The
// header's own eliding measures with the header's font, while the labels are drawn in the bold font of their
// sections, so both are done here with the painter's font.
constexpr int kHeaderLines = 3;
constexpr int kHeaderTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;

class WrappingHeaderStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element == CE_HeaderLabel) {
            if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
                const QFontMetrics metrics = painter->fontMetrics();
                const QRect fits =
                    metrics.boundingRect(QRect(0, 0, header->rect.width(), 1 << 20), kHeaderTextFlags, header->text);
                if (fits.width() <= header->rect.width() && fits.height() <= header->rect.height()) {
                    painter->save();
                    painter->setPen(header->palette.color(QPalette::ButtonText));
                    painter->drawText(header->rect, kHeaderTextFlags, header->text);
                    painter->restore();
                    return;
                }
                QStyleOptionHeader elided(*header);
                elided.text = metrics.elidedText(header->text, Qt::ElideRight, header->rect.width());
                QProxyStyle::drawControl(element, &elided, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// Space a cell's or a header's text leaves at its sides (the style's item margins, and room for the focus frame).
constexpr int kCellPadding = 12;
// The narrowest the file and the tokenizer column get before the table scrolls sideways instead; a path or a title
// cut there shows whole in its tooltip. The other columns hold dates and numbers, which are never cut.
constexpr int kFileColumnFloor = 80;
constexpr int kTokenizerColumnFloor = 80;

QFont headerFont(const QFont& base) {
    QFont font = base;
    font.setBold(true);
    return font;
}

// The width a header needs to show its text in at most kHeaderLines lines broken at words, and no less than its
// longest word.
int headerWidth(const QFontMetrics& metrics, const QString& text) {
    int width = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        width = qMax(width, metrics.horizontalAdvance(word) + 1);
    const int full = metrics.horizontalAdvance(text) + 1;
    while (width < full && metrics.boundingRect(QRect(0, 0, width, 1 << 20), kHeaderTextFlags, text).height() >
                               kHeaderLines * metrics.lineSpacing())
        width += 4;
    return qMin(width, full);
}

}  // namespace

const std::array<int, 7> DiagnosticRowsModel::kColumnFlex = {2, 1, 1, 1, 1, 1, 1};

DiagnosticRowsModel::DiagnosticRowsModel(PageLoader& loader, QObject* parent)
    : QAbstractTableModel(parent), m_loader(loader), m_shown(static_cast<int>(loader.rows().size())) {}

int DiagnosticRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_shown;
}

int DiagnosticRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 7;
}

QVariant DiagnosticRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_loader.rows().size())) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QString text = PageLoader::cellText(m_loader.rows()[index.row()][index.column()]);
        return role == Qt::ToolTipRole ? QVariant(plainToolTip(text)) : QVariant(text);
    }
    return {};
}

QVariant DiagnosticRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= 7) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(kHeaders[section]);
    if (role == Qt::ToolTipRole && (section == 4 || section == 5))
        return QStringLiteral("Only when file requires pre-processing");
    // The whole label, also where a narrow column cuts it.
    if (role == Qt::ToolTipRole) return QString::fromUtf8(kHeaders[section]);
    if (role == Qt::FontRole) return headerFont(QFont());
    return {};
}

void DiagnosticRowsModel::sync() {
    const int rows = static_cast<int>(m_loader.rows().size());
    if (rows < m_shown) {
        beginResetModel();
        m_shown = rows;
        endResetModel();
    } else if (rows > m_shown) {
        beginInsertRows({}, m_shown, rows - 1);
        m_shown = rows;
        endInsertRows();
    }
}

DiagnosticPage::DiagnosticPage(ThemeManager& theme, Params params, QWidget* parent)
    : QWidget(parent), m_params(std::move(params)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget;
    scroll->setWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(0);

    auto* tools = new QWidget;
    auto* toolsRow = new QHBoxLayout(tools);
    toolsRow->setContentsMargins(12, 0, 12, 8);
    toolsRow->setSpacing(8);
    ZvIconButton::Params sync;
    sync.icon = kSync;
    sync.size = 20;
    sync.onPressed = [this] {
        if (m_params.syncAll) m_params.syncAll();
    };
    m_sync = new ZvIconButton(theme, sync);
    toolsRow->addWidget(m_sync);
    auto* syncText =
        new QLabel(QStringLiteral("Requests synchronization with file system (search indexes/tokens/file catalog)"));
    followTextStyle(
        theme, syncText, [&theme] { return theme.current().textTheme.bodyMedium; },
        [&theme] { return theme.current().colorScheme.onSurface; });
    toolsRow->addWidget(syncText, 1);
    column->addWidget(new ZvTable(theme, QStringLiteral("Tools"), tools));
    column->addSpacing(20);

    auto* records = new QWidget;
    auto* recordsColumn = new QVBoxLayout(records);
    recordsColumn->setContentsMargins(12, 0, 12, 8);
    recordsColumn->setSpacing(4);
    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(8);
    m_filter = new QLineEdit;
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setFixedHeight(32);
    // The search button sits at the field's end; Enter in the field applies nothing.
    auto* fieldLayout = new QHBoxLayout(m_filter);
    fieldLayout->setContentsMargins(0, 0, 4, 0);
    fieldLayout->addStretch();
    ZvIconButton::Params search;
    search.icon = Icon::search;
    search.size = 20;
    search.onPressed = [this] {
        if (m_params.loader) m_params.loader->applyFilter(m_filter->text());
    };
    m_search = new ZvIconButton(theme, search);
    fieldLayout->addWidget(m_search);
    m_filter->setTextMargins(0, 0, 28, 0);
    filterRow->addWidget(m_filter, 1);
    ZvIconButton::Params refresh;
    refresh.icon = kRefresh;
    refresh.size = 20;
    refresh.onPressed = [this] {
        if (m_params.loader) m_params.loader->refresh();
    };
    m_refresh = new ZvIconButton(theme, refresh);
    filterRow->addWidget(m_refresh);
    auto* filterBox = new QWidget;
    filterBox->setFixedHeight(40);
    filterBox->setLayout(filterRow);
    filterRow->setContentsMargins(0, 0, 0, 0);
    recordsColumn->addWidget(filterBox);

    m_table = new QTableView;
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setFrameShape(QFrame::NoFrame);
    // The rows lie on the table box itself, in both looks.
    m_table->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(24);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setTextElideMode(Qt::ElideRight);
    auto* headerStyle = new WrappingHeaderStyle();
    headerStyle->setParent(m_table->horizontalHeader());  // a widget does not own the style it is given
    m_table->horizontalHeader()->setStyle(headerStyle);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Columns too wide together for the page scroll sideways (see applyColumnWidths).
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The viewport narrows when the vertical scroll bar comes: the columns follow its width.
    m_table->viewport()->installEventFilter(this);
    recordsColumn->addWidget(m_table, 1);
    m_progress = new ZvProgressIdicator(theme);
    recordsColumn->addWidget(m_progress, 0, Qt::AlignHCenter);
    records->setFixedHeight(440);
    column->addWidget(new ZvTable(theme, QStringLiteral("Preprocessed tokens"), records, 500));
    column->addStretch();

    if (m_params.loader) {
        m_model = new DiagnosticRowsModel(*m_params.loader, this);
        m_table->setModel(m_model);
        connect(m_params.loader, &PageLoader::changed, this, [this] { onLoaderChanged(); });
    }
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { maybeLoadMore(); });
    connect(m_table->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { maybeLoadMore(); });
    m_progress->setVisible(m_params.loader && m_params.loader->isLoading());
}

DiagnosticPage::~DiagnosticPage() {
    // QWidget's destructor hides the children before QObject's drops the connections, and the hidden table sets its
    // scroll bar's range again: no signal may reach this page once it is no longer one.
    m_table->verticalScrollBar()->disconnect(this);
    m_table->viewport()->removeEventFilter(this);
    if (m_params.loader) {
        m_params.loader->disconnect(this);
        // The loader lives on; a page it is still reading stops with this page.
        m_params.loader->pause();
    }
}

bool DiagnosticPage::showsProgress() const {
    return !m_progress->isHidden();
}

void DiagnosticPage::onLoaderChanged() {
    m_model->sync();
    // New rows may need wider columns.
    applyColumnWidths();
    m_progress->setVisible(m_params.loader->isLoading());
    maybeLoadMore();
}

void DiagnosticPage::maybeLoadMore() {
    PageLoader* loader = m_params.loader;
    if (!loader || m_loadScheduled || loader->isLoading() || !loader->hasMore()) return;
    const QScrollBar* bar = m_table->verticalScrollBar();
    // The item after the last row is in view when the list cannot scroll further.
    if (bar->value() < bar->maximum()) return;
    m_loadScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_loadScheduled = false;
        if (m_table->verticalScrollBar()->value() >= m_table->verticalScrollBar()->maximum())
            m_params.loader->loadRecords();
    });
}

std::array<int, 7> DiagnosticPage::columnWidths(int available) const {
    // What each column needs so that nothing in it is cut: its widest cell and its header's label (wrapped).
    const QFontMetrics cells(m_table->font());
    const QFontMetrics headers(headerFont(m_table->horizontalHeader()->font()));
    std::array<int, 7> need{};
    for (int i = 0; i < 7; ++i) need[i] = headerWidth(headers, QString::fromUtf8(kHeaders[i]));
    if (m_params.loader) {
        for (const PageLoader::Row& row : m_params.loader->rows())
            for (int i = 0; i < 7 && i < static_cast<int>(row.size()); ++i)
                need[i] = qMax(need[i], cells.horizontalAdvance(PageLoader::cellText(row[i])) + 1);
    }
    for (int& n : need) n += kCellPadding;
    // Cut paths and titles show whole in their tooltips: their columns may give up room down to their floors.
    need[0] = qMin(need[0], kFileColumnFloor);
    need[1] = qMin(need[1], kTokenizerColumnFloor);

    // The widths of the columns' flex where each is enough; a column that would be cut there takes what it needs
    // from the others' spare room, each giving in proportion to its spare.
    int total = 0;
    for (int flex : DiagnosticRowsModel::kColumnFlex) total += flex;
    std::array<int, 7> width{};
    int used = 0;
    for (int i = 0; i < 7; ++i) {
        width[i] = i == 6 ? available - used : available * DiagnosticRowsModel::kColumnFlex[i] / total;
        used += width[i];
    }
    int missing = 0, spare = 0;
    for (int i = 0; i < 7; ++i) {
        if (width[i] < need[i])
            missing += need[i] - width[i];
        else
            spare += width[i] - need[i];
    }
    if (missing == 0) return width;
    if (missing > spare) {
        // Not even the spare room is enough: every column gets what it needs, the file column the rest, and the
        // table scrolls sideways.
        int others = 0;
        for (int i = 1; i < 7; ++i) others += need[i];
        width = need;
        width[0] = qMax(need[0], available - others);
        return width;
    }
    // The columns with room to spare give in proportion to their flex, so that they keep their proportions; one
    // whose part would cut it gives what it can spare and the others share the rest.
    std::array<int, 7> result = width;
    std::array<bool, 7> gives{};
    for (int i = 0; i < 7; ++i) {
        if (width[i] < need[i]) result[i] = need[i];
        gives[i] = width[i] > need[i];
    }
    int left = missing;
    while (left > 0) {
        int flex = 0;
        for (int i = 0; i < 7; ++i)
            if (gives[i]) flex += DiagnosticRowsModel::kColumnFlex[i];
        if (flex == 0) break;
        bool capped = false;
        for (int i = 0; i < 7; ++i) {
            if (!gives[i]) continue;
            const int part = left * DiagnosticRowsModel::kColumnFlex[i] / flex;
            if (result[i] - part < need[i]) {
                left -= result[i] - need[i];
                result[i] = need[i];
                gives[i] = false;
                capped = true;
            }
        }
        if (capped) continue;
        int given = 0, last = -1;
        for (int i = 0; i < 7; ++i) {
            if (!gives[i]) continue;
            const int part = left * DiagnosticRowsModel::kColumnFlex[i] / flex;
            result[i] -= part;
            given += part;
            last = i;
        }
        // What the rounding left over comes from the last column that gave (spare is at least `missing`).
        result[last] -= left - given;
        left = 0;
    }
    return result;
}

void DiagnosticPage::applyColumnWidths() {
    const std::array<int, 7> widths = columnWidths(m_table->viewport()->width());
    for (int i = 0; i < 7; ++i) m_table->setColumnWidth(i, widths[i]);
    // High enough for the labels as they wrap in these widths.
    const QFontMetrics headers(headerFont(m_table->horizontalHeader()->font()));
    int lines = 1;
    for (int i = 0; i < 7; ++i) {
        const QRect r = headers.boundingRect(QRect(0, 0, qMax(1, widths[i] - kCellPadding), 1 << 20), kHeaderTextFlags,
                                             QString::fromUtf8(kHeaders[i]));
        lines = qMax(lines, qMin(kHeaderLines, (r.height() + headers.lineSpacing() - 1) / headers.lineSpacing()));
    }
    m_table->horizontalHeader()->setFixedHeight(lines * headers.lineSpacing() + 8);
}

bool DiagnosticPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table->viewport() && event->type() == QEvent::Resize) applyColumnWidths();
    return QWidget::eventFilter(watched, event);
}

void DiagnosticPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyColumnWidths();
}

void DiagnosticPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyColumnWidths();
    maybeLoadMore();
}

}  // namespace mivra
