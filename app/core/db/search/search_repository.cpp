// Full-text search over the text blocks of the catalogued files, read page by page; on a connection that only reads,
// every page comes from the snapshot the ranking read. A failed page is ranked again, never appended twice.
#include "core/db/search/search_repository.h"

#include <QRandomGenerator>
#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "core/db/db_templates.h"
#include "core/db/schema.h"
#include "core/db/search/sqlite_varint.h"

namespace mivra {

namespace {

Logger& logger() {
    return Logger::get("model.core.db.search_repository");
}

// The mark's columns, in the order the mark's statements use them; an older version kept them in the statistics
// table.
constexpr const char* kMarkColumns[] = {"generation", "next_rowid", "row_total", "token_total", "sizes_generation"};
constexpr const char* kMarkColumnList = "generation, next_rowid, row_total, token_total, sizes_generation";

// The sizes table's name, beside the index.
std::string sizesTable(const std::string& table) {
    return table + "_row_sizes";
}

// The row mark's table, beside the index: one row (rowid 1).
std::string markTable(const std::string& table) {
    return table + "_row_mark";
}

// The repository's own records or FTS5's that cannot be read: the file is damaged, like SQLite's SQLITE_CORRUPT, and
// is rebuilt the same way (it is a cache).
[[noreturn]] void throwDamaged(const std::string& what) {
    throw SqliteError(SQLITE_CORRUPT, "The search index is damaged: " + what);
}

bool isDamageCode(int rc) {
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

// FTS5's structure record (row 10 of its data table) names every segment of the index, after a 4-byte cookie and the
// count of levels. One too short to hold those two FTS5 takes for an empty index, and says nothing: every word would
// be missing from then on, unnoticed. (A missing record FTS5 itself reports as damage.)
void checkStructureRecord(const Db& conn, const std::string& table) {
    const std::string sql =
        "SELECT typeof(block) = 'blob' AND length(block) >= 5 FROM " + table + "_data WHERE id = 10";
    sqlite3_stmt* handle = nullptr;
    const int rc = sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &handle, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(handle);
        // (A table not made yet is no damage; a schema that cannot be read is.)
        if (isDamageCode(sqlite3_extended_errcode(conn.handle()))) conn.throwLastError(rc);
        return;
    }
    Stmt stmt(conn, handle);
    if (stmt.step() && !stmt.columnInt(0)) throwDamaged("its structure record is cut short");
}

// A column of the mark's row that must hold an integer or nothing; anything else was not written by the repository.
std::optional<std::int64_t> markValue(const Stmt& stmt, int column) {
    switch (sqlite3_column_type(stmt.handle(), column)) {
        case SQLITE_NULL:
            return std::nullopt;
        case SQLITE_INTEGER:
            return stmt.columnInt(column);
        default:
            throwDamaged(std::string("the row mark's ") + kMarkColumns[column] + " is not a number");
    }
}

// A row's size as the sizes table keeps it: the size plus one, 0 when too large to keep.
std::uint16_t keptSize(std::int64_t tokens) {
    return tokens >= 0 && tokens < 0xFFFE ? std::uint16_t(tokens + 1) : 0;
}

// A record of varints as FTS5 writes its size and averages records: the first value and the sum of the others;
// nothing when it does not parse or a sum would overflow.
struct VarintSums {
    std::int64_t first = 0;
    std::int64_t rest = 0;
};
std::optional<VarintSums> sumVarints(const unsigned char* p, int n) {
    VarintSums sums;
    bool first = true;
    for (const unsigned char* at = p; p && at < p + n; first = false) {
        std::uint64_t value = 0;
        const int used = getSqliteVarint(at, p + n, &value);
        if (!used || value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        at += used;
        std::int64_t& sum = first ? sums.first : sums.rest;
        if (__builtin_add_overflow(sum, std::int64_t(value), &sum)) return std::nullopt;
    }
    return sums;
}

// FTS5's own totals of the table (its averages record): rows, and tokens in all columns; none before the first row.
// Nothing when they cannot be read; `failure` then holds SQLite's code, or SQLITE_CORRUPT for a record that does not
// parse.
std::optional<VarintSums> fts5Totals(sqlite3* conn, const std::string& table, int* failure = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT block FROM " + table + "_data WHERE id = 1";
    int rc = sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
    std::optional<VarintSums> totals;
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
        totals = VarintSums{};
    } else if (rc == SQLITE_ROW) {
        totals =
            sumVarints(static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
        if (!totals) rc = SQLITE_CORRUPT;
    } else if (rc != SQLITE_OK) {
        rc = sqlite3_extended_errcode(conn);
    }
    if (failure) *failure = rc;
    sqlite3_finalize(stmt);
    return totals;
}

// The tokens of a row from its size record in `column` of `stmt` (0 for a missing or unreadable one: the totals then
// disagree with FTS5's, and readers read every size again).
std::int64_t tokensOf(const Stmt& stmt, int column) {
    sqlite3_stmt* handle = stmt.handle();
    const std::optional<VarintSums> sums = sumVarints(
        static_cast<const unsigned char*>(sqlite3_column_blob(handle, column)), sqlite3_column_bytes(handle, column));
    return sums ? sums->first + sums->rest : 0;
}

std::int64_t newGeneration() {
    return std::int64_t(QRandomGenerator::global()->generate64() >> 2) + 1;
}

}  // namespace

SearchRecord SearchRecord::fromMap(const Row& row) {
    SearchRecord record;
    record.content = row.text("content");
    record.fileId = row.integer("file_id");
    record.startOffset = row.integer("start_offset");
    record.filePath = row.text("file_path");
    return record;
}

QString SearchRecord::toString() const {
    return QStringLiteral("SearchRecord(fileId=%1, startOffset=%2, content=%3)")
        .arg(fileId)
        .arg(startOffset)
        .arg(Stringutils::replaceBreakers(content));
}

SearchRecordIterator::SearchRecordIterator(std::shared_ptr<detail::SearchStatement> statement, SearchQuery query)
    : m_statement(std::move(statement)), m_query(std::move(query)) {}

SearchRecordIterator::~SearchRecordIterator() {
    release();
}

SearchRecordIterator& SearchRecordIterator::operator=(SearchRecordIterator&& other) noexcept {
    if (this != &other) {
        release();
        m_statement = std::move(other.m_statement);
        m_query = std::move(other.m_query);
        m_ranked = other.m_ranked;
        m_ids = std::move(other.m_ids);
        m_more = std::move(other.m_more);
        m_nextId = other.m_nextId;
        m_page = std::move(other.m_page);
        m_current = std::move(other.m_current);
        m_paths = std::move(other.m_paths);
    }
    return *this;
}

void SearchRecordIterator::release() {
    if (m_statement && !m_statement->released && m_statement->pin.isValid()) m_statement->pin.reset();
}

bool SearchRecordIterator::moveNext() {
    if (!m_statement || m_statement->released || !m_statement->ranked.isValid())
        throw Error("The search statement was released by a newer search");
    if (!m_ranked) rank();
    while (m_page.empty() && (m_nextId < m_ids.size() || m_more)) readPage();
    if (m_page.empty()) {
        m_current.reset();
        release();
        return false;
    }
    m_current = std::move(m_page.front());
    m_page.pop_front();
    return true;
}

namespace {

// Runs `read` over an execution of `stmt` and always ends the execution (and with it the read transaction).
template <typename Read>
void readAndReset(Stmt& stmt, Read&& read) {
    try {
        read();
    } catch (...) {
        stmt.reset();
        throw;
    }
    stmt.reset();
}

}  // namespace

bool SearchRecordIterator::holdsSnapshot() const {
    return m_statement && m_statement->pin.isValid();
}

void SearchRecordIterator::holdSnapshot() {
    if (!holdsSnapshot()) return;
    Stmt& pin = m_statement->pin;
    pin.reset();
    pin.step();
}

void SearchRecordIterator::useRanking(RankedIds ids) {
    m_ids = std::move(ids.first);
    m_more = std::move(ids.more);
    m_ranked = true;
}

void SearchRecordIterator::rank() {
    holdSnapshot();
    Stmt& stmt = m_statement->ranked;
    stmt.reset();
    stmt.bindAll(DbParams{m_query.match});
    // Kept only when the whole ranking was read: after a failed step the next moveNext ranks again from the start,
    // instead of appending the hits a second time to those read before the failure.
    std::vector<std::int64_t> ids;
    readAndReset(stmt, [&] {
        while (stmt.step()) ids.push_back(stmt.columnInt(0));
    });
    m_ids = std::move(ids);
    m_ranked = true;
}

void SearchRecordIterator::readPage() {
    // The hits after those ranked so far, as the pages reach them, some pages at a time.
    while (m_more && m_nextId + kPageSize > m_ids.size()) {
        const std::vector<std::int64_t> next = m_more(20 * kPageSize);
        if (next.empty()) m_more = nullptr;
        m_ids.insert(m_ids.end(), next.begin(), next.end());
    }
    Stmt& stmt = m_statement->page;
    const std::size_t end = std::min(m_ids.size(), m_nextId + kPageSize);
    stmt.reset();
    for (int i = 0; i < kPageSize; ++i) {
        const std::size_t at = m_nextId + static_cast<std::size_t>(i);
        stmt.bind(i + 1, at < end ? DbValue(m_ids[at]) : DbValue(nullptr));
    }
    std::vector<std::pair<std::int64_t, SearchRecord>> byId;
    byId.reserve(kPageSize);
    readAndReset(stmt, [&] {
        while (stmt.step()) byId.emplace_back(stmt.columnInt(0), recordOf(stmt));
    });
    std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Rank order; a hit removed since the search started (its block or its file row deleted) is left out.
    for (std::size_t at = m_nextId; at < end; ++at) {
        const auto it = std::lower_bound(byId.begin(), byId.end(), m_ids[at],
                                         [](const auto& entry, std::int64_t id) { return entry.first < id; });
        if (it != byId.end() && it->first == m_ids[at]) m_page.push_back(std::move(it->second));
    }
    m_nextId = end;
}

SearchRecord SearchRecordIterator::recordOf(const Stmt& stmt) {
    // The page statement's columns by place: id, content, file_id, start_offset, file_path.
    SearchRecord record;
    record.content = stmt.columnText(1);
    record.fileId = stmt.columnInteger(2, "file_id");
    record.startOffset = stmt.columnInteger(3, "start_offset");
    // The rows of one file share one copy of its path (a frequent word's hits are mostly in a few files), as long as
    // the row's path is the one kept.
    const QByteArrayView path(reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 4)),
                              sqlite3_column_bytes(stmt.handle(), 4));
    KeptPath& kept = m_paths[record.fileId];
    if (kept.utf8 != path || kept.text.isNull()) {
        kept.utf8 = path.toByteArray();
        kept.text = stmt.columnText(4);
    }
    record.filePath = kept.text;
    return record;
}

const SearchRecord& SearchRecordIterator::current() const {
    if (!m_current) throw Error("No current value. Ensure moveNext() was called and returned true.");
    return *m_current;
}

SearchRecord SearchRecordIterator::takeCurrent() {
    (void)current();  // (its error when there is none)
    SearchRecord record = std::move(*m_current);
    m_current.reset();
    return record;
}

SearchRepository::SearchRepository(Db& conn, QString tableName, QString statisticTableName)
    : m_conn(conn),
      m_tableName(DbTemplates::checkedTableName(std::move(tableName))),
      m_statisticTableName(DbTemplates::checkedTableName(std::move(statisticTableName))) {}

SearchRepository::~SearchRepository() {
    releaseCachedStatement();
}

void SearchRepository::setup() {
    const bool exists = DbTemplates::tableExists(m_conn, m_tableName);
    logger().finer([&] {
        return "_tableExists(" + table() + "): result=" + (exists ? std::string("true") : std::string("false"));
    });
    if (!exists) {
        createObjects();
        logger().info("SearchRepository setup() complete");
        return;
    }
    // A half-made group (made by an older start without a transaction, or a table lost since) is completed here:
    // without the statistics row every later update of the statistics would change nothing.
    bool complete = DbTemplates::tableExists(m_conn, m_statisticTableName);
    if (complete) {
        Stmt row = m_conn.prepare("SELECT 1 FROM " + statisticTable() + " WHERE rowid = 1");
        complete = row.step();
    }
    if (complete) {
        logger().fine("setup() " + table() + " exists. No setup needed.");
        moveMarkOutOfStatistics();
        repairMark(false);
        return;
    }
    logger().warning("setup() " + table() + " exists but its statistics are missing; repairing them");
    DbTemplates::inTransaction(m_conn, "BEGIN TRANSACTION;", [&] {
        m_conn.exec("CREATE TABLE IF NOT EXISTS " + statisticTable() +
                    " (dirty_records_count INTEGER, alive_records_count INTEGER);");
        m_conn.exec("INSERT INTO " + statisticTable() +
                    " (rowid, dirty_records_count, alive_records_count) SELECT 1, 0, (SELECT count(*) FROM " + table() +
                    ") WHERE NOT EXISTS (SELECT 1 FROM " + statisticTable() + " WHERE rowid = 1);");
    });
    moveMarkOutOfStatistics();
    repairMark(false);
}

void SearchRepository::createObjects() {
    DbTemplates::inTransaction(m_conn, "BEGIN TRANSACTION;", [&] {
        m_conn.exec("CREATE VIRTUAL TABLE " + table() +
                    " USING fts5(content, file_id UNINDEXED, start_offset UNINDEXED);");
        m_conn.exec("CREATE TABLE IF NOT EXISTS " + statisticTable() +
                    " (dirty_records_count INTEGER, alive_records_count INTEGER);");
        ensureMarkTable();
        // A statistics table left from an index that is gone describes nothing: the new, empty index starts at (0, 0),
        // its mark of a generation of its own.
        m_conn.exec("DELETE FROM " + sizesTable(table()) + ";");
        m_conn.exec("INSERT OR REPLACE INTO " + statisticTable() +
                    " (rowid, dirty_records_count, alive_records_count) VALUES (1, 0, 0);");
        const std::int64_t generation = newGeneration();
        saveMark(MarkRecord{{generation, 1, true}, 0, 0});
    });
}

void SearchRepository::ensureMarkTable() {
    if (m_markTable) return;
    m_conn.exec("CREATE TABLE IF NOT EXISTS " + markTable(table()) +
                " (generation INTEGER, next_rowid INTEGER, row_total INTEGER, token_total INTEGER, "
                "sizes_generation INTEGER);");
    m_conn.exec("CREATE TABLE IF NOT EXISTS " + sizesTable(table()) + " (id INTEGER PRIMARY KEY, sizes BLOB);");
    m_markTable = true;
}

void SearchRepository::moveMarkOutOfStatistics() {
    std::set<std::string> present;
    {
        Stmt info = m_conn.prepare("PRAGMA table_info(" + statisticTable() + ")");
        while (info.step()) present.insert(info.columnText(1).toStdString());
    }
    if (present.size() == 2 && present.count("dirty_records_count") && present.count("alive_records_count")) return;
    logger().info("setup() " + statisticTable() + " is of an older shape; the row mark moves to a table of its own");
    const bool hadMark = std::all_of(std::begin(kMarkColumns), std::end(kMarkColumns),
                                     [&](const char* column) { return present.count(column) > 0; });
    DbTemplates::inTransaction(m_conn, "BEGIN IMMEDIATE;", [&] {
        ensureMarkTable();
        if (hadMark)
            m_conn.exec("INSERT OR REPLACE INTO " + markTable(table()) + " (rowid, " + kMarkColumnList +
                        ") SELECT 1, " + kMarkColumnList + " FROM " + statisticTable() + " WHERE rowid = 1;");
        const std::string moved = statisticTable() + "_old_shape";
        m_conn.exec("ALTER TABLE " + statisticTable() + " RENAME TO " + moved + ";");
        m_conn.exec("CREATE TABLE " + statisticTable() +
                    " (dirty_records_count INTEGER, alive_records_count INTEGER);");
        m_conn.exec("INSERT INTO " + statisticTable() +
                    " (rowid, dirty_records_count, alive_records_count) SELECT rowid, dirty_records_count, "
                    "alive_records_count FROM " +
                    moved + ";");
        m_conn.exec("DROP TABLE " + moved + ";");
    });
}

SearchRepository::MarkRecord SearchRepository::markForWrite() {
    // A write over a structure record cut short would make it whole again, over an index without its old segments.
    checkStructureRecord(m_conn, table());
    ensureMarkTable();
    std::optional<std::int64_t> next;
    std::optional<MarkRecord> record;
    {
        Stmt stmt = m_conn.prepare(std::string("SELECT ") + kMarkColumnList + " FROM " + markTable(table()) +
                                   " WHERE rowid = 1");
        if (stmt.step()) {
            std::optional<std::int64_t> values[std::size(kMarkColumns)];
            for (int i = 0; i < int(std::size(kMarkColumns)); ++i) values[i] = markValue(stmt, i);
            if (values[0] && values[1] && values[2] && values[3])
                record = MarkRecord{{*values[0], *values[1], values[4] == values[0]}, *values[2], *values[3]};
            else
                next = values[1];
        }
    }
    if (record) {
        // A row from elsewhere at the counter or above it (an older version wrote): the counter would give its rowid
        // again, and the totals no longer count what is there.
        Stmt top = m_conn.prepare("SELECT max(id) FROM " + table() + "_content");
        if (top.step() && !top.columnIsNull(0) && top.columnInt(0) >= record->mark.nextRowid) {
            next = record->mark.nextRowid;
            record.reset();
        }
    }
    if (!record) record = freshMark(next);
    if (!record->mark.sizesKept) keepAllSizes(*record);
    return *record;
}

void SearchRepository::keepAllSizes(MarkRecord& record) {
    m_conn.exec("DELETE FROM " + sizesTable(table()) + ";");
    // (Rows of a negative rowid, which the repository never gives, are not kept: readers look their sizes up.)
    Stmt rows = m_conn.prepare("SELECT id, sz FROM " + table() + "_docsize WHERE id >= 0 AND id < ? ORDER BY id");
    rows.bind(1, record.mark.nextRowid);
    std::int64_t first = 0;
    std::vector<std::uint16_t> sizes;
    const auto flush = [&] {
        if (!sizes.empty()) keepSizes(first, sizes);
        sizes.clear();
    };
    while (rows.step()) {
        const std::int64_t id = rows.columnInt(0);
        // (A run of rows ends at a gap of more than a run: the rows between are none.)
        if (!sizes.empty() && id - first - std::int64_t(sizes.size()) > SearchRepository::kSizesPerRun) flush();
        if (sizes.empty()) first = id;
        sizes.resize(std::size_t(id - first), 0);
        sizes.push_back(keptSize(tokensOf(rows, 1)));
    }
    flush();
    record.mark.sizesKept = true;
}

void SearchRepository::keepSizes(std::int64_t first, const std::vector<std::uint16_t>& sizes) {
    // Each run of kSizesPerRun rows (rowid / kSizesPerRun) is one record of two bytes a row.
    Stmt read = m_conn.prepare("SELECT sizes FROM " + sizesTable(table()) + " WHERE id = ?");
    Stmt write = m_conn.prepare("INSERT OR REPLACE INTO " + sizesTable(table()) + " (id, sizes) VALUES (?, ?)");
    std::size_t at = 0;
    while (at < sizes.size()) {
        const std::int64_t rowid = first + std::int64_t(at);
        const std::int64_t run = rowid / kSizesPerRun;
        const std::size_t offset = std::size_t(rowid - run * kSizesPerRun);
        const std::size_t count = std::min(sizes.size() - at, std::size_t(kSizesPerRun) - offset);
        QByteArray bytes;
        read.bind(1, run);
        if (read.step() && !read.columnIsNull(0)) {
            sqlite3_stmt* handle = read.handle();
            const int size = sqlite3_column_bytes(handle, 0);
            if (sqlite3_column_type(handle, 0) != SQLITE_BLOB || size % 2 || size > 2 * kSizesPerRun) {
                read.reset();
                throwDamaged("a record of the kept sizes does not parse");
            }
            bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(handle, 0)), size);
        }
        read.reset();
        if (bytes.size() < qsizetype(2 * (offset + count))) bytes.resize(qsizetype(2 * (offset + count)), '\0');
        for (std::size_t i = 0; i < count; ++i) {
            bytes[qsizetype(2 * (offset + i))] = char(sizes[at + i] & 0xFF);
            bytes[qsizetype(2 * (offset + i) + 1)] = char(sizes[at + i] >> 8);
        }
        write.bind(1, run);
        sqlite3_bind_blob(write.handle(), 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        write.step();
        write.reset();
        at += count;
    }
}

bool SearchRepository::readKeptSizes(
    sqlite3* conn, const std::string& table, std::int64_t fromRow, std::int64_t toRow,
    const std::function<void(std::int64_t first, const unsigned char* sizes, int rows)>& run) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT id, sizes FROM " + sizesTable(table) + " WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return false;
    }
    // (Rows of a negative rowid, which the repository never gives, are not kept.)
    sqlite3_bind_int64(stmt, 1, std::max<std::int64_t>(fromRow, 0) / kSizesPerRun);
    sqlite3_bind_int64(stmt, 2, toRow / kSizesPerRun);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(stmt, 0);
        const int bytes = sqlite3_column_bytes(stmt, 1);
        // A record the repository did not write: the reader reads the sizes from the index instead.
        if (id < 0 || id > std::numeric_limits<std::int64_t>::max() / kSizesPerRun || bytes > 2 * kSizesPerRun ||
            bytes % 2 || sqlite3_column_type(stmt, 1) != SQLITE_BLOB) {
            rc = SQLITE_CORRUPT;
            break;
        }
        run(id * kSizesPerRun, static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 1)), bytes / 2);
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

SearchRepository::MarkRecord SearchRepository::freshMark(std::optional<std::int64_t> next) {
    // Above every rowid there is and above the counter's last value, if it had one; FTS5's totals as they are before
    // this transaction's first write of the table.
    int failure = SQLITE_OK;
    const std::optional<VarintSums> totals = fts5Totals(m_conn.handle(), table(), &failure);
    if (!totals) {
        if (isDamageCode(failure)) throwDamaged("its totals cannot be read");
        throw SqliteError(failure, "The search index's totals cannot be read");
    }
    Stmt top = m_conn.prepare("SELECT coalesce(max(id), 0) FROM " + table() + "_content");
    top.step();
    if (top.columnInt(0) == std::numeric_limits<std::int64_t>::max())
        throw Error("The search index has no row id left to give");
    MarkRecord record{
        {newGeneration(), std::max(top.columnInt(0) + 1, next.value_or(1)), false}, totals->first, totals->rest};
    logger().info("The search index's row mark is made anew: generation " + std::to_string(record.mark.generation) +
                  ", next row " + std::to_string(record.mark.nextRowid));
    return record;
}

void SearchRepository::checkOwnRecords() {
    sqlite3_stmt* handle = nullptr;
    const std::string sql =
        std::string("SELECT ") + kMarkColumnList + " FROM " + markTable(table()) + " WHERE rowid = 1";
    int rc = sqlite3_prepare_v2(m_conn.handle(), sql.c_str(), -1, &handle, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(handle);
        // (A table not made yet is no damage; a schema that cannot be read is.)
        if (isDamageCode(sqlite3_extended_errcode(m_conn.handle()))) m_conn.throwLastError(rc);
        return;
    }
    Stmt stmt(m_conn, handle);
    if (stmt.step())
        for (int i = 0; i < int(std::size(kMarkColumns)); ++i) (void)markValue(stmt, i);
    checkStructureRecord(m_conn, table());
}

void SearchRepository::saveMark(const MarkRecord& record) {
    Stmt stmt = m_conn.prepare("INSERT OR REPLACE INTO " + markTable(table()) + " (rowid, " + kMarkColumnList +
                               ") VALUES (1, ?, ?, ?, ?, ?)");
    stmt.bind(1, record.mark.generation);
    stmt.bind(2, record.mark.nextRowid);
    stmt.bind(3, record.rows);
    stmt.bind(4, record.tokens);
    if (record.mark.sizesKept)
        stmt.bind(5, record.mark.generation);
    else
        stmt.bind(5, DbValue(nullptr));
    stmt.step();
}

void SearchRepository::repairMark(bool sizesToo) {
    const auto repair = [&] {
        ensureMarkTable();
        if (const std::optional<RowMark> mark = trustedRowMark(m_conn.handle(), table())) {
            if (sizesToo && !mark->sizesKept) saveMark(markForWrite());
            return;
        }
        std::optional<std::int64_t> next;
        {
            Stmt stmt = m_conn.prepare(std::string("SELECT ") + kMarkColumnList + " FROM " + markTable(table()) +
                                       " WHERE rowid = 1");
            if (stmt.step()) {
                for (int i = 0; i < int(std::size(kMarkColumns)); ++i) (void)markValue(stmt, i);
                next = markValue(stmt, 1);
            }
        }
        MarkRecord record = freshMark(next);
        if (sizesToo) keepAllSizes(record);
        saveMark(record);
    };
    // (What it reads and writes in one transaction: a job may write between them otherwise.)
    if (m_conn.inTransaction())
        repair();
    else
        DbTemplates::inTransaction(m_conn, "BEGIN IMMEDIATE;", repair);
}

std::optional<SearchRepository::RowMark> SearchRepository::trustedRowMark(sqlite3* conn, const std::string& table) {
    // The mark and the highest rowid there is, then FTS5's totals, all in the caller's transaction.
    const std::string sql = "SELECT generation, next_rowid, row_total, token_total, (SELECT max(id) FROM " + table +
                            "_docsize), sizes_generation FROM " + markTable(table) + " WHERE rowid = 1";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    std::optional<RowMark> mark;
    std::int64_t rows = 0, tokens = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        bool whole = true;
        for (int i = 0; i < 4; ++i) whole = whole && sqlite3_column_type(stmt, i) == SQLITE_INTEGER;
        const bool belowNext = sqlite3_column_type(stmt, 4) == SQLITE_NULL ||
                               sqlite3_column_int64(stmt, 4) < sqlite3_column_int64(stmt, 1);
        if (whole && belowNext) {
            mark = RowMark{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                           sqlite3_column_type(stmt, 5) == SQLITE_INTEGER &&
                               sqlite3_column_int64(stmt, 5) == sqlite3_column_int64(stmt, 0)};
            rows = sqlite3_column_int64(stmt, 2);
            tokens = sqlite3_column_int64(stmt, 3);
        }
    }
    sqlite3_finalize(stmt);
    if (!mark) return std::nullopt;
    const std::optional<VarintSums> totals = fts5Totals(conn, table);
    if (!totals || totals->first != rows || totals->rest != tokens) return std::nullopt;
    return mark;
}

void SearchRepository::insertRecords(std::int64_t fileId, const std::vector<FileRange>& ranges) {
    DbTemplates::inTransaction(m_conn, "BEGIN TRANSACTION;", [&] { insertRecordsInTransaction(fileId, ranges); });
}

void SearchRepository::insertRecordsInTransaction(std::int64_t fileId, const std::vector<FileRange>& ranges) {
    logger().fine([&] {
        return "insertRecords() fileId=" + std::to_string(fileId) + " # of ranges: " + std::to_string(ranges.size());
    });
    if (ranges.empty()) return;
    // Each row takes the mark's next rowid, never one a removed row had.
    MarkRecord record = markForWrite();
    const std::int64_t first = record.mark.nextRowid;
    if (std::int64_t(ranges.size()) > std::numeric_limits<std::int64_t>::max() - first)
        throw Error("The search index has no row id left to give");
    {
        Stmt stmt =
            m_conn.prepare("insert into " + table() + " (rowid, file_id, content, start_offset) values (?, ?, ?, ?)");
        stmt.bind(2, fileId);
        for (const FileRange& range : ranges) {
            stmt.bind(1, record.mark.nextRowid++);
            stmt.bind(3, range.text ? DbValue(*range.text) : DbValue(nullptr));
            stmt.bind(4, range.start);
            stmt.step();
            stmt.reset();
        }
    }
    {
        // The tokens the rows brought, from the sizes FTS5 stored for them, and each row's size kept.
        Stmt rows = m_conn.prepare("SELECT sz FROM " + table() + "_docsize WHERE id BETWEEN ? AND ? ORDER BY id");
        rows.bindAll({first, record.mark.nextRowid - 1});
        std::vector<std::uint16_t> sizes;
        sizes.reserve(ranges.size());
        while (rows.step()) {
            const std::int64_t tokens = tokensOf(rows, 0);
            record.tokens += tokens;
            sizes.push_back(keptSize(tokens));
        }
        if (sizes.size() != ranges.size()) throwDamaged("it lost the sizes of rows it was given");
        keepSizes(first, sizes);
    }
    record.rows += std::int64_t(ranges.size());
    saveMark(record);
    _updateStatistics(m_conn, static_cast<std::int64_t>(ranges.size()));
}

std::int64_t SearchRepository::deleteRecords(std::int64_t fileId) {
    std::int64_t deleted = 0;
    DbTemplates::inTransaction(m_conn, "BEGIN TRANSACTION;", [&] { deleted = deleteRecordsInTransaction(fileId); });
    return deleted;
}

std::int64_t SearchRepository::deleteRecordsInTransaction(std::int64_t fileId) {
    logger().fine([&] { return "deleteRecords() fileId=" + std::to_string(fileId); });
    // One DELETE gathers the rowids of every row it removes before it removes any, and a large file has millions of
    // blocks: they are looked up (in the content store's index by file) and removed a bounded batch at a time, up
    // the rowids.
    ensureFileIndex();
    MarkRecord record = markForWrite();
    // Each row with its size, so that the mark's totals lose the tokens FTS5's lose.
    Stmt select = m_conn.prepare("SELECT c.id, d.sz FROM " + table() + "_content c LEFT JOIN " + table() +
                                 "_docsize d ON d.id = c.id WHERE c.c1 = ? AND c.id > ? ORDER BY c.id LIMIT " +
                                 std::to_string(kDeleteBatch));
    Stmt remove = m_conn.prepare("DELETE FROM " + table() + " WHERE rowid = ?");
    select.bind(1, fileId);
    std::vector<std::int64_t> rowids;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    std::int64_t deleted = 0;
    do {
        rowids.clear();
        select.bind(2, after);
        while (select.step()) {
            rowids.push_back(select.columnInt(0));
            record.tokens -= tokensOf(select, 1);
        }
        select.reset();
        for (const std::int64_t rowid : rowids) {
            remove.bind(1, rowid);
            remove.step();
            remove.reset();
        }
        deleted += std::int64_t(rowids.size());
        if (!rowids.empty()) after = rowids.back();
    } while (rowids.size() == size_t(kDeleteBatch));
    record.rows -= deleted;
    if (deleted) saveMark(record);
    _updateStatistics(m_conn, 0, deleted);
    return deleted;
}

void SearchRepository::ensureFileIndex() {
    // The full-text table cannot look rows up by an unindexed column, so finding one file's rows would read the
    // whole content store (every block of every file). An index of the store by file makes it a look-up; it is
    // made by the first job that needs it, not at start.
    m_conn.exec("CREATE INDEX IF NOT EXISTS " + table() + "_content_file ON " + table() + "_content (c1);");
}

namespace {

SearchRepository::StoredBlock storedBlockOf(Stmt& stmt) {
    const std::optional<QString> text =
        stmt.columnIsNull(2) ? std::nullopt : std::optional<QString>(stmt.columnText(2));
    return {stmt.columnInt(0), stmt.columnInt(1), SearchRepository::blockDigest(text)};
}

}  // namespace

std::vector<SearchRepository::StoredBlock> SearchRepository::storedBlocksOfFile(std::int64_t fileId,
                                                                                std::int64_t afterRowid, int limit) {
    Stmt stmt =
        m_conn.prepare("SELECT id, c2, c0 FROM " + table() + "_content WHERE c1 = ? AND id > ? ORDER BY id LIMIT ?");
    stmt.bindAll({fileId, afterRowid, std::int64_t(limit)});
    std::vector<StoredBlock> blocks;
    while (stmt.step()) blocks.push_back(storedBlockOf(stmt));
    return blocks;
}

std::optional<SearchRepository::StoredBlock> SearchRepository::lastStoredBlockOfFile(std::int64_t fileId) {
    ensureFileIndex();
    Stmt stmt = m_conn.prepare("SELECT id, c2, c0 FROM " + table() + "_content WHERE c1 = ? ORDER BY id DESC LIMIT 1");
    stmt.bind(1, fileId);
    if (!stmt.step()) return std::nullopt;
    return storedBlockOf(stmt);
}

std::size_t SearchRepository::blockDigest(const std::optional<QString>& text) {
    if (!text) return 0x9e3779b97f4a7c15ULL;
    return qHash(*text, 0) ^ (static_cast<std::size_t>(text->size()) * 0x100000001b3ULL);
}

void SearchRepository::deleteRowsInTransaction(const std::vector<std::int64_t>& rowids) {
    if (rowids.empty()) return;
    MarkRecord record = markForWrite();
    Stmt size = m_conn.prepare("SELECT sz FROM " + table() + "_docsize WHERE id = ?");
    Stmt remove = m_conn.prepare("DELETE FROM " + table() + " WHERE rowid = ?");
    for (const std::int64_t rowid : rowids) {
        size.bind(1, rowid);
        if (size.step()) {
            record.tokens -= tokensOf(size, 0);
            --record.rows;
        }
        size.reset();
        remove.bind(1, rowid);
        remove.step();
        remove.reset();
    }
    saveMark(record);
    _updateStatistics(m_conn, 0, static_cast<std::int64_t>(rowids.size()));
}

void SearchRepository::_updateStatistics(Db& conn, std::int64_t aliveIncrement, std::int64_t aliveDecrement) {
    const std::int64_t dirtyIncrement = aliveDecrement;
    logger().fine([&] {
        return "_updateStatistics() aliveIncrement=" + std::to_string(aliveIncrement) +
               " aliveDecrement=" + std::to_string(aliveDecrement) +
               " dirtyIncrement=" + std::to_string(dirtyIncrement);
    });
    conn.execute("UPDATE " + statisticTable() +
                     " SET dirty_records_count = dirty_records_count + ?, alive_records_count = alive_records_count - "
                     "? WHERE rowid = 1",
                 {dirtyIncrement, aliveDecrement - aliveIncrement});
}

void SearchRepository::checkAndOptimize() {
    logger().fine([] { return "checkAndOptimize() dirtyThreshold=" + QString::number(kDirtyThreshold).toStdString(); });
    repairMark(true);
    std::int64_t dirty = 0;
    std::int64_t alive = 0;
    {
        Stmt stmt = m_conn.prepare("SELECT dirty_records_count, alive_records_count FROM " + statisticTable());
        if (!stmt.step()) {
            logger().info("checkAndOptimize() No Stats. no FTS optimization will be done");
            return;
        }
        dirty = stmt.columnInt(0);
        alive = stmt.columnInt(1);
    }
    const std::string figures = "dirty=" + std::to_string(dirty) + ", alive=" + std::to_string(alive);
    const IndexShape shape = indexShape();
    const std::string shapeText = std::to_string(shape.segments) + " segments, the largest holding " +
                                  std::to_string(static_cast<int>(shape.largestShare * 100)) + " % of the leaf pages";
    const bool scattered = shape.segments > 1 && shape.largestShare < kWholeSegmentShare;
    if (scattered) logger().info("Optimization needed: the index is in " + shapeText);
    if (scattered || static_cast<double>(dirty) > static_cast<double>(alive) * kDirtyThreshold) {
        logger().info("Optimization needed: " + figures);
        optimaze();
        m_conn.exec("UPDATE " + statisticTable() + " SET dirty_records_count = 0;");
        logger().info("Optimization completed.");
    } else {
        logger().info("Optimization not needed: " + figures);
        logger().fine("checkAndOptimize() the index is in " + shapeText);
    }
}

SearchRepository::IndexShape SearchRepository::indexShape() {
    // One row of the page index per leaf page that starts a term, its page number shifted left by a flag bit: a
    // segment's highest page number there is about its size in pages.
    IndexShape shape;
    Stmt stmt = m_conn.prepare("SELECT max(pgno >> 1) FROM " + table() + "_idx GROUP BY segid");
    std::int64_t total = 0;
    std::int64_t largest = 0;
    while (stmt.step()) {
        const std::int64_t pages = std::max<std::int64_t>(1, stmt.columnInt(0));
        ++shape.segments;
        total += pages;
        largest = std::max(largest, pages);
    }
    if (total > 0) shape.largestShare = static_cast<double>(largest) / static_cast<double>(total);
    return shape;
}

void SearchRepository::optimaze(int stepPages) {
    logger().fine("optimaze() started");
    // The first step, with a negative count, gathers every segment into one merge (as 'optimize' does); the later
    // ones carry that merge on, so a segment added meanwhile does not start it anew. A step that changed fewer than
    // two rows found nothing left to merge. Each commits on its own and is copied into the file at once, without
    // waiting for readers, so that the next step writes the log from its start when no reader holds on to it: the
    // log stays at about one step (at least one word's whole list of blocks: FTS5 ends a step only between words),
    // where the connection's own checkpoint bound would let it grow by a step beyond that bound.
    const std::int64_t pages = std::max(1, stepPages);
    Stmt merge = m_conn.prepare("INSERT INTO " + table() + "(" + table() + ", rank) VALUES('merge', ?)");
    for (std::int64_t count = -pages;; count = pages) {
        const sqlite3_int64 before = sqlite3_total_changes64(m_conn.handle());
        merge.bind(1, count);
        merge.step();
        merge.reset();
        if (sqlite3_total_changes64(m_conn.handle()) - before < 2) break;
        sqlite3_wal_checkpoint_v2(m_conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    logger().fine("optimaze() finished");
}

void SearchRepository::releaseCachedStatement() {
    if (!m_cachedStatement) return;
    m_cachedStatement->ranked.finalize();
    m_cachedStatement->page.finalize();
    m_cachedStatement->pin.finalize();
    m_cachedStatement->released = true;
    m_cachedStatement.reset();
}

SearchRecordIterable SearchRepository::searchByContains(const QString& term) {
    auto statement = std::make_shared<detail::SearchStatement>();
    if (m_cachedStatement && m_cachedStatement->ranked.isValid() && m_cachedStatement->page.isValid() &&
        m_cachedStatement->pin.isValid() == m_holdSnapshot) {
        // The older search's statements serve this one (preparing them again costs more than a rare word's whole
        // ranking); its iterables see them released, and its snapshot goes.
        m_cachedStatement->ranked.reset();
        m_cachedStatement->page.reset();
        m_cachedStatement->pin.reset();
        statement->ranked = std::move(m_cachedStatement->ranked);
        statement->page = std::move(m_cachedStatement->page);
        statement->pin = std::move(m_cachedStatement->pin);
        m_cachedStatement->released = true;
        m_cachedStatement.reset();
    } else {
        releaseCachedStatement();
        // The ranking reads ids only: joining `files` there would fetch the stored row of every hit, not just of
        // the hits on the page. Blocks without a file row are dropped by the page's join instead.
        statement->ranked = m_conn.prepare("SELECT rowid FROM " + table() + " WHERE content MATCH ? ORDER BY rank");
        std::string ids = "?";
        for (int i = 1; i < SearchRecordIterator::kPageSize; ++i) ids += ", ?";
        const std::string files = schema::kFilesTable.toStdString();
        // The page's rows straight from the table's content store: through the full-text table every id is a query
        // of its own, several times slower.
        statement->page = m_conn.prepare(
            "SELECT c.id, c.c0 AS content, c.c1 AS file_id, c.c2 AS start_offset, "
            "f.file_path FROM " +
            table() + "_content c JOIN " + files + " f ON f.file_id = c.c1 WHERE c.id IN (" + ids + ")");
        // (Always one row: a statement that stopped at its end would hold nothing.)
        if (m_holdSnapshot) statement->pin = m_conn.prepare("SELECT count(*) FROM sqlite_schema");
    }
    m_cachedStatement = statement;
    return SearchRecordIterable(std::move(statement), queryOf(term));
}

SearchQuery SearchRepository::queryOf(const QString& term) {
    // FTS5 reads the query up to the first NUL, which would cut the phrase open; NUL separates words like a space.
    QString text = term;
    text.replace(QChar(0), QLatin1Char(' '));
    const QString escaped = escapeSearchTerm(text);
    SearchQuery query;
    query.match = QLatin1Char('"') + escaped + QLatin1String("\"*");
    // The phrase's text as FTS5's parser reads it out of the quotes (a doubled quote is one), cut as it cuts it.
    QString phrase = escaped;
    phrase.replace(QLatin1String("\"\""), QLatin1String("\""));
    query.words = searchTokens(m_conn.handle(), phrase.toUtf8().toStdString());
    return query;
}

bool SearchRepository::inSearchWord(char32_t c) {
    // A combining mark goes with the word before it (the tokenizer folds it into the letter or drops it there).
    return isIndexWordChar(c) || QChar::category(c) == QChar::Mark_NonSpacing;
}

QStringList SearchRepository::searchWords(const QString& term) {
    QStringList words;
    QString word;
    for (const char32_t c : term.toUcs4()) {
        if (isIndexWordChar(c) || (!word.isEmpty() && QChar::category(c) == QChar::Mark_NonSpacing)) {
            word += QString::fromUcs4(&c, 1);
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    if (!word.isEmpty()) words << word;
    return words;
}

QString SearchRepository::escapeSearchTerm(const QString& term) {
    QString escaped = term;
    escaped.replace(QLatin1String("\\\\"), QLatin1String("\\\\\\\\"));
    escaped.replace(QLatin1String("'"), QLatin1String("''"));
    escaped.replace(QLatin1String("*"), QLatin1String("\\*"));
    escaped.replace(QLatin1String("?"), QLatin1String("\\?"));
    escaped.replace(QLatin1String("\""), QLatin1String("\"\""));
    return escaped;
}

}  // namespace mivra
