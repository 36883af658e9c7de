// The diagnostic page's reader of the stored sync records: pages of accepted rows, read in bounded slices that
// never leave a statement open between two events of the UI thread.
#include "ui/pages/diagnostic/page_loader.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>
#include <limits>

#include "base/log/logging.h"
#include "core/error_handler.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("diagnostic_page");
}

const QString kSearchIndexKey = QStringLiteral("_searchIndex");

}  // namespace

// Ordered by file, then by record within the file, so that the key of the last examined row is a position the
// next slice can start after. The dates are UTC with hyphens in the time as well.
const char* const PageLoader::kQuery =
    "SELECT f.file_path, str.tokenizer_key, "
    "strftime('%Y-%m-%d %H-%M-%S', str.synced_when / 1000, 'unixepoch') AS synced_when, "
    "strftime('%Y-%m-%d %H-%M-%S', str.tokenizer_based_on_file_date / 1000, 'unixepoch') AS "
    "tokenizer_based_on_file_date, "
    "str.duration_tokenization / 1000.0 AS duration_tokenization_sec, "
    "str.duration_dbwrite / 1000.0 AS duration_dbwrite_sec, "
    "str.tokens_count, str.file_id, str.sync_record_id "
    "FROM files f JOIN synced_tokenizer_records str ON f.file_id = str.file_id "
    "WHERE (str.file_id, str.sync_record_id) > (?1, ?2) "
    "ORDER BY str.file_id, str.sync_record_id";

PageLoader::PageLoader(Deps deps, QObject* parent) : ChangeNotifier(parent), m_deps(std::move(deps)) {
    if (!m_deps.onError) m_deps.onError = [](std::exception_ptr e) { ErrorHandler::handleException(e); };
}

PageLoader::~PageLoader() = default;

void PageLoader::getIteratorForQuery() {
    m_statement.finalize();
    log().fine("executing statement");
    m_statement = m_deps.connection().prepare(kQuery);
}

bool PageLoader::statementIsOpen() const {
    return m_statement.isValid() && sqlite3_stmt_busy(m_statement.handle());
}

void PageLoader::loadRecords() {
    if (m_isLoading || !m_hasMore) return;
    m_isLoading = true;
    m_acceptedThisPage = 0;
    notifyListeners();
    readSlice(m_generation);
}

void PageLoader::refresh() {
    ++m_generation;
    m_isLoading = false;
    m_hasMore = true;
    m_rows.clear();
    m_cursor.reset();
    loadRecords();
    notifyListeners();
}

void PageLoader::applyFilter(const QString& filter) {
    ++m_generation;
    m_isLoading = false;
    m_filter = filter;
    m_rows.clear();
    m_hasMore = true;
    m_cursor.reset();
    try {
        getIteratorForQuery();
    } catch (...) {
        notifyListeners();
        m_deps.onError(std::current_exception());
        return;
    }
    loadRecords();
    notifyListeners();
}

void PageLoader::pause() {
    if (!m_isLoading) return;
    ++m_generation;
    m_isLoading = false;
    notifyListeners();
}

PageLoader::Row PageLoader::buildRow() const {
    Row row;
    row[0] = m_statement.column(0);
    const DbValue key = m_statement.column(1);
    row[1] = nullptr;
    if (const QString* text = std::get_if<QString>(&key)) {
        if (*text == kSearchIndexKey) {
            row[1] = QStringLiteral("Search Idx");
        } else if (auto title = m_deps.tokenizerTitle ? m_deps.tokenizerTitle(*text) : std::nullopt) {
            row[1] = *title;
        } else {
            log().info("tokenizerId=" + text->toStdString() + " not found in tokenizerRegistry");
        }
    }
    for (int i = 2; i < 7; ++i) row[i] = m_statement.column(i);
    return row;
}

void PageLoader::readSlice(uint64_t generation) {
    if (generation != m_generation || !m_isLoading) return;
    // The whole slice counts, the statement's set-up included; nanoseconds, so that the budget is not a millisecond
    // longer than set.
    QElapsedTimer clock;
    clock.start();
    const qint64 budgetNs = qint64(m_deps.sliceBudgetMs) * 1000000;
    try {
        if (!m_statement.isValid()) getIteratorForQuery();
        m_statement.reset();
        constexpr int64_t before = std::numeric_limits<int64_t>::min();
        m_statement.bind(1, m_cursor ? m_cursor->first : before);
        m_statement.bind(2, m_cursor ? m_cursor->second : before);
        int examined = 0;
        for (;;) {
            const int rc = m_statement.stepRaw();
            if (rc == SQLITE_DONE) {
                m_hasMore = false;
                return finishPage();
            }
            if (rc != SQLITE_ROW) m_statement.db().throwLastError(rc, "diagnostic page");
            // The page is full: this row is only looked at, so that hasMore says whether one is left.
            if (m_acceptedThisPage == kPageSize) {
                m_hasMore = true;
                return finishPage();
            }
            Row row = buildRow();
            m_cursor = std::make_pair(m_statement.columnInt(7), m_statement.columnInt(8));
            ++examined;
            if (filterAccepts(row, m_filter)) {
                m_rows.push_back(std::move(row));
                ++m_acceptedThisPage;
                continue;
            }
            if (examined >= m_deps.rowsPerSlice || clock.nsecsElapsed() >= budgetNs) break;
        }
        // More to examine: the statement lets go of its snapshot and the UI thread runs before the next slice.
        m_statement.reset();
        QTimer::singleShot(0, this, [this, generation] { readSlice(generation); });
    } catch (...) {
        if (m_statement.isValid()) m_statement.reset();
        m_isLoading = false;
        notifyListeners();
        m_deps.onError(std::current_exception());
    }
}

void PageLoader::finishPage() {
    m_statement.reset();
    m_isLoading = false;
    notifyListeners();
}

bool PageLoader::filterAccepts(const Row& row, const std::optional<QString>& filter) {
    if (!filter || filter->isEmpty()) return true;
    for (const DbValue& value : row) {
        if (std::holds_alternative<std::nullptr_t>(value)) continue;
        if (cellText(value).contains(*filter, Qt::CaseSensitive)) return true;
    }
    return false;
}

QString PageLoader::cellText(const DbValue& value) {
    if (const QString* text = std::get_if<QString>(&value)) return *text;
    if (const int64_t* number = std::get_if<int64_t>(&value)) return QString::number(*number);
    if (const double* real = std::get_if<double>(&value)) {
        QString text = QString::number(*real, 'f', QLocale::FloatingPointShortest);
        if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan"))
            text += QStringLiteral(".0");
        return text;
    }
    return {};
}

}  // namespace mivra
