// Stores tokenizers, sync records and their ranges. A batch of ranges is inserted or reconciled in one transaction,
// whole or not at all (a range stored already is skipped); deletes of many ranges go in bounded batches.

#include "core/db/range_repository.h"

#include <QStringList>
#include <algorithm>

#include "base/log/logging.h"
#include "core/db/db_templates.h"

namespace mivra {

namespace {

Logger& logger() {
    return Logger::get("model.core.db.range_repository");
}

// Checking the parent sync record of every range costs about 10 % of a batch's CPU time (database_bench), so batches
// run with foreign keys off; the guard below turns them back on whatever happens.
constexpr bool kForeignKeysOffDuringBatches = true;

const std::string kTokenizers = schema::kTokenizersTable.toStdString();
const std::string kFiles = schema::kFilesTable.toStdString();

std::string str(const QString& text) {
    return text.toStdString();
}

// A NULL column stays an empty optional instead of becoming the date of the epoch.
std::optional<QDateTime> dateFromMs(std::optional<std::int64_t> ms) {
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

// Turns foreign keys off for the lifetime of the guard and back on in every case. The pragma is a no-op inside a
// transaction, so the guard must live outside the batch's transaction.
class ForeignKeysOff {
public:
    // When the constructor throws, the destructor does not run, so the catch block has to turn the
    // keys back on itself. With `enabled` false the guard touches nothing, neither here nor in the
    // destructor.
    ForeignKeysOff(Db& conn, bool enabled) : m_conn(conn), m_enabled(enabled) {
        if (!m_enabled) return;
        try {
            m_conn.exec("PRAGMA foreign_keys = OFF");
        } catch (...) {
            // The pragma takes effect when it is compiled: one whose run failed may have turned them off all the same.
            restore();
            throw;
        }
    }
    ~ForeignKeysOff() {
        if (m_enabled) restore();
    }
    ForeignKeysOff(const ForeignKeysOff&) = delete;
    ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

private:
    // Runs from the destructor, possibly while another exception is unwinding the stack, so an
    // error is logged here and goes no further.
    void restore() noexcept {
        try {
            m_conn.exec("PRAGMA foreign_keys = ON");
        } catch (const std::exception& e) {
            logger().severe(std::string("Could not turn foreign keys back on: ") + e.what());
        }
    }

    Db& m_conn;
    bool m_enabled;
};

}  // namespace

// Needs a row with all nine columns of the sync records table, as `SELECT *` gives it. The first
// four reads drop their values; the record keeps the other five.
SyncInfoRecord SyncInfoRecord::fromMap(const Row& row) {
    row.integer("file_id");
    row.optionalInteger("duration_tokenization");
    row.optionalInteger("duration_dbwrite");
    row.optionalInteger("tokens_count");
    SyncInfoRecord record;
    record.syncRecordId = row.integer("sync_record_id");
    record.tokenizerKey = row.text("tokenizer_key");
    record.syncedWhen = dateFromMs(row.optionalInteger("synced_when"));
    record.tokenizerBasedOnFileDate = dateFromMs(row.optionalInteger("tokenizer_based_on_file_date"));
    record.state = row.optionalInteger("state");
    return record;
}

// Table names cannot be bound as parameters and are pasted into the SQL of nearly every method, so
// both pass through checkedTableName once, here.
RangeRepositoryManager::RangeRepositoryManager(DatabaseManager& manager, QString rangesTable, QString syncRecordsTable)
    : m_manager(manager),
      m_rangesTable(DbTemplates::checkedTableName(std::move(rangesTable))),
      m_syncRecordsTable(DbTemplates::checkedTableName(std::move(syncRecordsTable))) {}

// Creates the schema on a new database and completes it on one that has only a part of it. The
// ranges table is the probe: when it is absent, everything is created without looking further.
void RangeRepositoryManager::init() {
    Db& c = conn();
    if (!DbTemplates::tableExists(c, m_rangesTable)) {
        createTables(c);
        logger().fine("RangeRepositoryManager setup complete");
        return;
    }
    // An older build created the tables and inserted "_searchIndex" in two transactions, and an index may be gone:
    // complete whatever is missing instead of trusting the probe table alone.
    Stmt objects =
        c.prepare("SELECT count(*) FROM sqlite_master WHERE (type='table' AND name IN (?, ?, '" + kTokenizers +
                  "')) OR "
                  "(type='index' AND name IN ('idx_fileid_tokenizerkey', 'idx_tokenizerkey', 'idx_fileid', "
                  "'idx_syncrecordid_start'))");
    objects.bindAll({m_rangesTable, m_syncRecordsTable});
    objects.step();
    // Three tables and four indexes make 7. Any smaller count means that something is missing, and
    // createTables adds it.
    bool complete = objects.columnInt(0) == 7;
    objects.finalize();
    if (complete) {
        // The tables may be there without the row for kSearchIndexKey, so that row is looked for
        // separately.
        Stmt key = c.prepare("SELECT 1 FROM " + kTokenizers + " WHERE tokenizer_key = ?");
        key.bind(1, DbValue(kSearchIndexKey));
        complete = key.step();
    }
    if (complete) {
        logger().fine("init() " + str(m_rangesTable) + " exists. setup is not needed");
        return;
    }
    logger().warning("init() " + str(m_rangesTable) + " exists but the schema is incomplete; repairing it");
    createTables(c);
}

// Works on an empty database and on a partly built one: each statement leaves alone what exists
// already, so stored rows survive a repair.
void RangeRepositoryManager::createTables(Db& c) {
    const std::string records = str(m_syncRecordsTable);
    const std::string ranges = str(m_rangesTable);
    // One transaction for the whole group, "_searchIndex" included: an interrupted start leaves either nothing or
    // everything.
    DbTemplates::inTransaction(c, "BEGIN TRANSACTION;", [&] {
        c.exec("CREATE TABLE IF NOT EXISTS " + records +
               " (sync_record_id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL, tokenizer_key TEXT NOT "
               "NULL, synced_when INTEGER, tokenizer_based_on_file_date INTEGER, duration_tokenization INTEGER, "
               "duration_dbwrite INTEGER, tokens_count INTEGER, state INTEGER, FOREIGN KEY (file_id) REFERENCES "
               "" +
               kFiles + "(file_id) ON DELETE CASCADE, FOREIGN KEY (tokenizer_key) REFERENCES " + kTokenizers +
               "(tokenizer_key) "
               "ON DELETE CASCADE);");
        c.exec("CREATE INDEX IF NOT EXISTS idx_fileid_tokenizerkey ON " + records + " (file_id, tokenizer_key);");
        c.exec("CREATE INDEX IF NOT EXISTS idx_tokenizerkey ON " + records + " (tokenizer_key);");
        c.exec("CREATE INDEX IF NOT EXISTS idx_fileid ON " + records + " (file_id);");
        // The primary key allows a range once per sync record, and the insert methods recognise a
        // duplicate by its violation. The table keeps its implicit rowid, which
        // deleteRangesOfRecords relies on.
        c.exec("CREATE TABLE IF NOT EXISTS " + ranges +
               " (sync_record_id INTEGER, start INTEGER NOT NULL, end INTEGER NOT NULL, PRIMARY KEY (sync_record_id, "
               "start, end), FOREIGN KEY (sync_record_id) REFERENCES " +
               records + " (sync_record_id) ON DELETE CASCADE);");
        // Serves the queries that fix the record and bound `start`, such as getRangesInRange.
        c.exec("CREATE INDEX IF NOT EXISTS idx_syncrecordid_start ON " + ranges + " (sync_record_id, start);");
        c.exec("CREATE TABLE IF NOT EXISTS " + kTokenizers + " (tokenizer_key TEXT PRIMARY KEY);");
        c.execute("INSERT OR IGNORE INTO " + kTokenizers + " (tokenizer_key) VALUES (?)", {kSearchIndexKey});
    });
}

// A plain INSERT: a key that is stored already violates the primary key, unlike in createTables,
// where the row is ignored. It opens its own transaction, so it must not be called inside another
// one.
void RangeRepositoryManager::insertTokenizerInTrx(const QString& key) {
    logger().finer([&] { return "insertTokenizer() key=" + str(key); });
    // Rolled back on failure: a transaction left open would make the connection's next BEGIN fail.
    Db& c = conn();
    DbTemplates::inTransaction(c, "BEGIN;",
                               [&] { c.execute("INSERT INTO " + kTokenizers + " (tokenizer_key) VALUES (?)", {key}); });
}

// The keys come in no promised order, and the row createTables adds for kSearchIndexKey is listed
// like the others.
std::vector<QString> RangeRepositoryManager::getAllTokenizers() {
    logger().finer("getAllTokenizers()");
    Stmt stmt = conn().prepare("SELECT tokenizer_key FROM " + kTokenizers + "");
    std::vector<QString> keys;
    while (stmt.step()) keys.push_back(stmt.columnText(0));
    return keys;
}

void RangeRepositoryManager::deleteTokenizer(const QString& key) {
    logger().finer([&] { return "deleteTokenizer() key=" + str(key); });
    Db& c = conn();
    DbTemplates::executeInTrx(c, [&] {
        // The ranges go first, because they are found through the sync records, which must still
        // exist at this point. Deleting the tokenizer afterwards removes those records by cascade
        // when foreign keys are on, and by then no mass of ranges hangs on them.
        deleteRangesOfRecords(c, m_rangesTable, m_syncRecordsTable, "tokenizer_key = ?", {key});
        c.execute("DELETE FROM " + kTokenizers + " WHERE tokenizer_key = ?", {key});
    });
}

// Gives nothing when the file has no record for this tokenizer yet; getOrCreateSyncRecord builds
// on that.
std::optional<SyncInfoRecord> RangeRepositoryManager::getSyncInfoRecord(std::int64_t fileId,
                                                                        const QString& tokenizerKey) {
    Stmt stmt = conn().prepare("SELECT * FROM " + str(m_syncRecordsTable) +
                               " sr WHERE sr.file_id = ? AND sr.tokenizer_key = ?");
    stmt.bindAll({fileId, tokenizerKey});
    if (!stmt.step()) return std::nullopt;
    return SyncInfoRecord::fromMap(Row(stmt));
}

// Opens a transaction of its own when the record has to be created, and only reads when it is
// there.
SyncInfoRecord RangeRepositoryManager::getOrCreateSyncRecord(std::int64_t fileId, const QString& tokenizerKey) {
    if (auto existing = getSyncInfoRecord(fileId, tokenizerKey)) return *existing;
    Db& c = conn();
    DbTemplates::executeInTrx(
        c, "insert or replace into " + str(m_syncRecordsTable) + "(file_id, tokenizer_key) values(?,?)",
        {fileId, tokenizerKey});
    // sync_record_id is the table's INTEGER PRIMARY KEY and so the same as its rowid. The last
    // rowid is kept per connection, so it has to be asked of the connection that inserted, before
    // that one inserts anything else.
    Stmt stmt = c.prepare("SELECT last_insert_rowid() as sync_record_id");
    stmt.step();
    // Only the id and the key are filled in: the insert set no other column but file_id, so the
    // dates and the state are still NULL in the table.
    SyncInfoRecord record;
    record.syncRecordId = Row(stmt).integer("sync_record_id");
    record.tokenizerKey = tokenizerKey;
    return record;
}

// One record per tokenizer that has been set up for the file, in no promised order; empty when
// there is none.
std::vector<SyncInfoRecord> RangeRepositoryManager::getSyncInfoRecordsForFile(std::int64_t fileId) {
    Stmt stmt = conn().prepare("SELECT * FROM " + str(m_syncRecordsTable) + " sr WHERE sr.file_id = ?");
    stmt.bind(1, fileId);
    std::vector<SyncInfoRecord> records;
    while (stmt.step()) records.push_back(SyncInfoRecord::fromMap(Row(stmt)));
    return records;
}

// For callers without an open transaction. Inside one, updateSyncInfoInTransaction does the same
// work as a part of it.
void RangeRepositoryManager::updateSyncInfo(std::int64_t syncRecordId, std::int64_t dbWriteMs,
                                            std::int64_t tokenizationMs, const std::optional<QDateTime>& syncTime,
                                            const QDateTime& fileDate, std::optional<std::int64_t> tokensCount) {
    Db& c = conn();
    DbTemplates::executeInTrx(c, [&] {
        updateSyncInfoInTransaction(syncRecordId, dbWriteMs, tokenizationMs, syncTime, fileDate, tokensCount);
    });
}

// Builds the SET list and the parameters side by side: each `?` must be added in the same step as
// its value, or the values land in the wrong columns. The time and the token count keep their
// stored values when not given. With a count but no time, five columns are set and six values
// bound, the last being the record's id. The state always becomes kStateSynced.
void RangeRepositoryManager::updateSyncInfoInTransaction(std::int64_t syncRecordId, std::int64_t dbWriteMs,
                                                         std::int64_t tokenizationMs,
                                                         const std::optional<QDateTime>& syncTime,
                                                         const QDateTime& fileDate,
                                                         std::optional<std::int64_t> tokensCount) {
    QStringList sets;
    DbParams params;
    if (syncTime) {
        sets << QStringLiteral("synced_when = ?");
        params.emplace_back(syncTime->toMSecsSinceEpoch());
    }
    sets << QStringLiteral("tokenizer_based_on_file_date = ?");
    params.emplace_back(fileDate.toMSecsSinceEpoch());
    sets << QStringLiteral("duration_tokenization = ?");
    params.emplace_back(tokenizationMs);
    sets << QStringLiteral("duration_dbwrite = ?");
    params.emplace_back(dbWriteMs);
    if (tokensCount) {
        sets << QStringLiteral("tokens_count = ?");
        params.emplace_back(*tokensCount);
    }
    sets << QStringLiteral("state = ?");
    params.emplace_back(std::int64_t{kStateSynced});
    // Last, because the placeholder in the WHERE clause comes after all those of the SET list.
    params.emplace_back(syncRecordId);
    conn().execute("UPDATE " + str(m_syncRecordsTable) + " SET " + str(sets.join(", ")) + " WHERE sync_record_id = ?",
                   params);
}

std::int64_t RangeRepositoryManager::deleteSyncRecord(std::int64_t syncRecordId) {
    Db& c = conn();
    std::int64_t deleted = 0;
    DbTemplates::executeInTrx(c, [&] {
        // Before the record itself, since the helper selects the ranges through the record's row.
        deleteRangesOfRecords(c, m_rangesTable, m_syncRecordsTable, "sync_record_id = ?", {syncRecordId});
        c.execute("delete from " + str(m_syncRecordsTable) + "  where sync_record_id = ?", {syncRecordId});
        // Read straight after the delete of the record, so it counts that statement alone: 1 when
        // the record existed, 0 when not. The ranges are not in it.
        deleted = c.changes();
    });
    return deleted;
}

// Deletes in the caller's transaction and opens none. `recordsWhere` is pasted into the SQL as a
// condition on the sync records table, and its values come through `params`, which are used again
// for each batch.
void RangeRepositoryManager::deleteRangesOfRecords(Db& conn, const QString& rangesTable,
                                                   const QString& syncRecordsTable, std::string_view recordsWhere,
                                                   const DbParams& params) {
    const std::string ranges = str(DbTemplates::checkedTableName(rangesTable));
    // The LIMIT sits in a subquery on rowids because SQLite accepts it directly on a DELETE only
    // when built with a special option.
    const std::string sql = "DELETE FROM " + ranges + " WHERE rowid IN (SELECT rowid FROM " + ranges +
                            " WHERE sync_record_id IN (SELECT sync_record_id FROM " +
                            str(DbTemplates::checkedTableName(syncRecordsTable)) + " WHERE " +
                            std::string(recordsWhere) + ") LIMIT " + std::to_string(kRangeDeleteBatch) + ")";
    // A full batch means more rows may be left, a smaller one that the end is reached. For a batch
    // size of N, 2N + 1 ranges take three runs (N, N, 1); exactly 2N also take three, the last
    // deleting nothing.
    do {
        conn.execute(sql, params);
    } while (conn.changes() == kRangeDeleteBatch);
}

void RangeRepositoryManager::inBatchTransaction(Db& c, const std::function<void()>& body) {
    // Made inside the logged part, so that a failing pragma is logged like any other error, but destroyed after it:
    // foreign keys go back on after the rollback, since inside a transaction the pragma does nothing.
    std::optional<ForeignKeysOff> foreignKeysOff;
    DbTemplates::logFailure(logger(), [&] {
        foreignKeysOff.emplace(c, kForeignKeysOffDuringBatches);
        // IMMEDIATE takes the write lock at the start instead of at the first insert, so another
        // writer is met before any work of the batch is done.
        DbTemplates::inTransaction(c, "BEGIN IMMEDIATE TRANSACTION;", body);
    });
}

// The sync record must exist already: foreign keys are off during the batch, so a wrong id would
// not be refused. Must be called outside a transaction, as it begins its own.
void RangeRepositoryManager::insertRangesInTrx(std::int64_t syncRecordId, const std::vector<FileRange>& ranges) {
    Db& c = conn();
    inBatchTransaction(c, [&] { insertRangesInTransaction(syncRecordId, ranges); });
}

// Prepares the statements once per connection and hands out the same set while the handle stays
// the same. Statements belong to the connection that prepared them, so another handle gets a new
// set.
RangeRepositoryManager::InsertStatements& RangeRepositoryManager::insertStatements(Db& c) {
    if (m_insert && m_insert->handle == c.handle()) return *m_insert;
    auto statements = std::make_unique<InsertStatements>();
    const std::string insert = "insert into " + str(m_rangesTable) + "(sync_record_id, start, end) values";
    std::string many = insert + "(?,?,?)";
    // Gives kRowsPerStatement groups of three placeholders, numbered through from 1; insertMany
    // computes its bind positions from this layout.
    for (int i = 1; i < kRowsPerStatement; ++i) many += ",(?,?,?)";
    statements->many = c.prepare(many);
    statements->one = c.prepare(insert + "(?,?,?)");
    // Cuts off the 6 letters of "insert" and keeps the rest, " into ...". The next line takes the
    // groups of values from `many` in the same way, by skipping the length of `insert`.
    const std::string orIgnore = "insert or ignore" + insert.substr(6);
    statements->manyOrIgnore = c.prepare(orIgnore + many.substr(insert.size()));
    statements->oneOrIgnore = c.prepare(orIgnore + "(?,?,?)");
    // Reads one slice of a window of ranges. The comparison of the pair (start, end) with the last
    // key read resumes right behind that row, even among ranges with the same start, and rows
    // deleted in between do not shift it as they would shift an OFFSET.
    statements->readWindow = c.prepare("select start, end from " + str(m_rangesTable) +
                                       " where sync_record_id = ? and (start, end) > (?, ?) and start <= ?"
                                       " order by start, end limit " +
                                       std::to_string(kReconcileReadSlice));
    statements->deleteOne =
        c.prepare("delete from " + str(m_rangesTable) + " where sync_record_id = ? and start = ? and end = ?");
    statements->handle = c.handle();
    // Stored only after every prepare has succeeded, so an error above leaves the earlier set in
    // place and never a half-filled one.
    m_insert = std::move(statements);
    return *m_insert;
}

// Inserts [first, last) with a single-row statement, skipping ranges that are stored already; any
// other error is thrown. An empty span inserts nothing. The caller keeps `duplicateStack` over
// several calls, so one stack trace serves a whole insertMany.
void RangeRepositoryManager::insertOneByOne(Db& c, Stmt& one, std::int64_t syncRecordId, const FileRange* first,
                                            const FileRange* last, std::optional<std::string>& duplicateStack) {
    // Bound once for all rows: resetting a statement keeps its bindings, so only start and end
    // change in the loop.
    one.bind(1, syncRecordId);
    for (const FileRange* range = first; range != last; ++range) {
        one.bind(2, range->start);
        one.bind(3, range->end);
        const int rc = one.stepRaw();
        if (rc != SQLITE_DONE) {
            // Fetched before the reset. The extended code tells the primary key's violation, a
            // duplicate, from other constraints, which are real errors.
            const int extended = sqlite3_extended_errcode(c.handle());
            if (extended != SQLITE_CONSTRAINT_PRIMARYKEY) {
                // The statement is cached and will be used again, so it must not be left in the
                // middle of a run when the exception leaves.
                one.reset();
                c.throwLastError(rc);
            }
            // A worker may emit the same range twice; the copy is skipped. No exception is made for it: its stack
            // capture would cost more than the insert. Every duplicate is logged from here, so the stack is the
            // same for all: taken once, at the first.
            logger().info([&] {
                if (!duplicateStack) duplicateStack = currentStackTrace();
                return "Tried to add duplicate range: " + SqliteError::describe(extended, sqlite3_errmsg(c.handle())) +
                       " \n" + *duplicateStack + "; syncRecordId=" + std::to_string(syncRecordId) +
                       " start=" + std::to_string(range->start) + " end=" + std::to_string(range->end);
            });
        }
        one.reset();
    }
}

// For callers that have a transaction open, such as insertRangesInTrx. Without one, SQLite would
// commit each statement on its own and a failure would leave part of the batch stored.
void RangeRepositoryManager::insertRangesInTransaction(std::int64_t syncRecordId,
                                                       const std::vector<FileRange>& ranges) {
    logger().fine([&] {
        return "insertRanges() syncRecordId=" + std::to_string(syncRecordId) +
               " # of ranges:" + std::to_string(ranges.size());
    });
    Db& c = conn();
    InsertStatements& statements = insertStatements(c);
    insertMany(c, statements, statements.many, syncRecordId, ranges, false);
}

// `many` takes the full groups and a single-row statement the rest. With K for kRowsPerStatement,
// 2K + 3 ranges make two runs of `many` and three single inserts. `orIgnore` must say which kind
// `many` is, since it chooses the matching statement for the rest.
void RangeRepositoryManager::insertMany(Db& c, InsertStatements& statements, Stmt& many, std::int64_t syncRecordId,
                                        const std::vector<FileRange>& ranges, bool orIgnore) {
    std::optional<std::string> duplicateStack;
    // One execution per kRowsPerStatement ranges keeps the statement's cursors open from row to row, so each range
    // lands next to the one before instead of being searched for from the root of the table and of both indexes,
    // and the cost of starting and ending a statement is paid once for all of them.
    const FileRange* next = ranges.data();
    // An empty vector gives next == end, so both the loop and the last call do nothing.
    const FileRange* const end = next + ranges.size();
    while (end - next >= kRowsPerStatement) {
        // Each row takes three placeholders: row 0 has 1 to 3, row 2 has 7 to 9.
        for (int row = 0; row < kRowsPerStatement; ++row) {
            many.bind(row * 3 + 1, syncRecordId);
            many.bind(row * 3 + 2, next[row].start);
            many.bind(row * 3 + 3, next[row].end);
        }
        const int rc = many.stepRaw();
        // Taken before the reset, together with the result code, so that the decision below rests
        // on the error of this run.
        const int extended = rc == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(c.handle());
        many.reset();
        if (rc != SQLITE_DONE) {
            // Reached with a duplicate by the plain statement only; the OR IGNORE form skips
            // duplicates by itself and ends with SQLITE_DONE.
            if (extended != SQLITE_CONSTRAINT_PRIMARYKEY) c.throwLastError(rc);
            // The failed execution was undone whole (its statement journal); its rows go one by one, so that only
            // the duplicates are skipped.
            insertOneByOne(c, statements.one, syncRecordId, next, next + kRowsPerStatement, duplicateStack);
        }
        next += kRowsPerStatement;
    }
    insertOneByOne(c, orIgnore ? statements.oneOrIgnore : statements.one, syncRecordId, next, end, duplicateStack);
}

// Makes the stored ranges of the window (storedUpTo, upTo] equal to the batch's and returns how
// many were there already. With storedUpTo 100, the batch (90,95), (110,120), (130,140) and stored
// (110,115), (110,120), (150,160), the window ends at 130: (110,115) is deleted, (110,120) kept,
// (90,95) and (130,140) inserted unless stored. The result is 1 and storedUpTo becomes 130. A
// stored range in the window that the batch lacks is deleted, so a batch must hold all ranges that
// start there. Needs the caller's transaction.
std::size_t RangeRepositoryManager::reconcileRangesInTransaction(std::int64_t syncRecordId,
                                                                 const std::vector<FileRange>& batch,
                                                                 std::int64_t& storedUpTo) {
    logger().fine([&] {
        return "reconcileRanges() syncRecordId=" + std::to_string(syncRecordId) +
               " # of ranges:" + std::to_string(batch.size());
    });
    // Leaves storedUpTo as it is; the code below needs at least one range for fresh.back().
    if (batch.empty()) return 0;
    Db& c = conn();
    InsertStatements& statements = insertStatements(c);
    std::vector<FileRange> fresh;
    for (const FileRange& r : batch) fresh.emplace_back(r.start, r.end);
    const auto byKey = [](const FileRange& a, const FileRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    };
    // Sorted by start, then end, which is the order readWindow returns, so both sides can be
    // walked together. Equal ranges become neighbours, which is what std::unique needs to drop the
    // copies.
    std::sort(fresh.begin(), fresh.end(), byKey);
    fresh.erase(
        std::unique(fresh.begin(), fresh.end(),
                    [](const FileRange& a, const FileRange& b) { return a.start == b.start && a.end == b.end; }),
        fresh.end());
    // Never moves back. When all ranges of the batch start at or before storedUpTo, the window is
    // empty: nothing is read or deleted, and the whole batch goes to the insert.
    const std::int64_t upTo = std::max(storedUpTo, fresh.back().start);
    // The batch's ranges inside the window (storedUpTo, upTo], and whether each is stored already.
    const auto inWindow = std::upper_bound(fresh.begin(), fresh.end(), storedUpTo,
                                           [](std::int64_t value, const FileRange& r) { return value < r.start; });
    std::vector<char> stored(size_t(fresh.end() - inWindow), 0);
    std::vector<FileRange> stale;
    Stmt& read = statements.readWindow;
    std::int64_t afterStart = storedUpTo;
    // With the largest possible end, the pair comparison passes over every range that starts
    // exactly at storedUpTo, so the window begins behind it.
    std::int64_t afterEnd = INT64_MAX;
    auto next = inWindow;
    bool more = true;
    while (more) {
        int rows = 0;
        // SQLite refuses to bind values to a statement that is in the middle of a run, so the
        // cached one is reset first.
        read.reset();
        read.bindAll({syncRecordId, afterStart, afterEnd, upTo});
        // A merge of two ascending lists: `next` moves up to the first batch range not below the
        // stored one. If the two are equal the range is kept, otherwise the batch does not have it
        // and it is stale. `next` never goes back, also not between slices.
        while (read.step()) {
            ++rows;
            const FileRange old(read.columnInt(0), read.columnInt(1));
            afterStart = old.start;
            afterEnd = old.end;
            while (next != fresh.end() && byKey(*next, old)) ++next;
            if (next != fresh.end() && next->start == old.start && next->end == old.end)
                stored[size_t(next - inWindow)] = 1;
            else
                stale.push_back(old);
        }
        read.reset();
        // A full slice may have rows behind it, a shorter one is the last. If the count is an
        // exact multiple of the slice, one more read finds nothing and ends the loop.
        more = rows == kReconcileReadSlice;
        // Deleting waits until the read has been reset, so no row goes away under an open cursor.
        // Handling each slice at once also keeps `stale` no longer than one slice.
        Stmt& remove = statements.deleteOne;
        for (const FileRange& old : stale) {
            remove.bindAll({syncRecordId, old.start, old.end});
            remove.step();
            remove.reset();
        }
        stale.clear();
    }
    // Ranges that start at or before storedUpTo were not compared with the table. They are all
    // handed to the insert, where OR IGNORE skips those that are stored, and they do not count in
    // the result.
    std::vector<FileRange> missing(fresh.begin(), inWindow);
    for (auto it = inWindow; it != fresh.end(); ++it)
        if (!stored[size_t(it - inWindow)]) missing.push_back(*it);
    insertMany(c, statements, statements.manyOrIgnore, syncRecordId, missing, true);
    // Set only after every statement has succeeded: an exception leaves the caller's value
    // untouched, in step with a rollback of the transaction.
    storedUpTo = upTo;
    return size_t(std::count(stored.begin(), stored.end(), 1));
}

// Completes a series of reconcileRangesInTransaction calls: these compare only up to the highest
// start they were given, so stored ranges beyond it are removed here. Ranges that start exactly at
// storedUpTo stay.
void RangeRepositoryManager::deleteRangesAfterInTransaction(std::int64_t syncRecordId, std::int64_t storedUpTo) {
    conn().execute("delete from " + str(m_rangesTable) + " where sync_record_id = ? and start > ?",
                   {syncRecordId, storedUpTo});
}

// One statement without a limit, in the caller's transaction. It finds the ranges by the record's
// id alone and so does not need the record's row, unlike deleteRangesOfRecords.
void RangeRepositoryManager::deleteRangesOfRecordInBatchTransaction(Db& conn, const QString& rangesTable,
                                                                    std::int64_t syncRecordId) {
    conn.execute("DELETE FROM " + str(DbTemplates::checkedTableName(rangesTable)) + " WHERE sync_record_id = ?",
                 {syncRecordId});
}

// Looks up the longest length on each call, which reads all ranges of the record. A caller with
// several queries can get it once from longestRangeLength and use the other overload.
std::vector<FileRange> RangeRepositoryManager::getRangesInRange(std::int64_t syncRecordId, std::int64_t lowestEnd,
                                                                std::int64_t highestStart) {
    return getRangesInRange(syncRecordId, lowestEnd, highestStart, longestRangeLength(syncRecordId));
}

// The ranges that end at or after lowestEnd and start at or before highestStart, both included, in
// order of start. `longestLength` must not be less than the record's longest range, or long ranges
// that reach in from before are missed.
std::vector<FileRange> RangeRepositoryManager::getRangesInRange(std::int64_t syncRecordId, std::int64_t lowestEnd,
                                                                std::int64_t highestStart, std::int64_t longestLength) {
    logger().finer([&] {
        return "getRangesInRange sync_record_id=" + std::to_string(syncRecordId) +
               " startMin=" + std::to_string(lowestEnd) + " startMax=" + std::to_string(highestStart);
    });
    // A range that reaches lowestEnd starts at most longestLength before it: the start bounds both ends of the
    // index scan.
    const std::int64_t lowestStart = lowestEnd < INT64_MIN + std::max<std::int64_t>(longestLength, 0)
                                         ? INT64_MIN
                                         : lowestEnd - std::max<std::int64_t>(longestLength, 0);
    Stmt stmt =
        conn().prepare("select start, end from " + str(m_rangesTable) +
                       " where sync_record_id = ? AND start >= ? AND start <= ? AND end >= ? order by start ASC");
    stmt.bindAll({syncRecordId, lowestStart, highestStart, lowestEnd});
    std::vector<FileRange> ranges;
    while (stmt.step()) ranges.emplace_back(stmt.columnInt(0), stmt.columnInt(1));
    logger().finer([&] {
        std::string text = "getRangesInRange read from db ranges=[";
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            if (i) text += ", ";
            text += ranges[i].toString().toStdString();
        }
        return text + "]";
    });
    return ranges;
}

// An aggregate without GROUP BY gives one row even for no ranges, so the step needs no check, and
// coalesce turns the NULL of an empty record into 0.
std::int64_t RangeRepositoryManager::longestRangeLength(std::int64_t syncRecordId) {
    Stmt stmt =
        conn().prepare("select coalesce(max(end - start), 0) from " + str(m_rangesTable) + " where sync_record_id = ?");
    stmt.bind(1, syncRecordId);
    stmt.step();
    return stmt.columnInt(0);
}

// Both bounds are included. With no range between them max() gives NULL, which becomes an empty
// result and so differs from a start of 0.
std::optional<std::int64_t> RangeRepositoryManager::highestStartBetween(std::int64_t syncRecordId, std::int64_t lowest,
                                                                        std::int64_t highest) {
    Stmt stmt = conn().prepare("select max(start) from " + str(m_rangesTable) +
                               " where sync_record_id = ? and start >= ? and start <= ?");
    stmt.bindAll({syncRecordId, lowest, highest});
    stmt.step();
    if (stmt.columnIsNull(0)) return std::nullopt;
    return stmt.columnInt(0);
}

// Counts by start alone, `start` included; a range that begins earlier and reaches past it is not
// counted.
std::int64_t RangeRepositoryManager::countRangesFrom(std::int64_t syncRecordId, std::int64_t start) {
    Stmt stmt =
        conn().prepare("select count(*) from " + str(m_rangesTable) + " where sync_record_id = ? and start >= ?");
    stmt.bindAll({syncRecordId, start});
    stmt.step();
    return stmt.columnInt(0);
}

// Reads just the columns that show a change of the record's sync status. An empty result means
// that the record is gone, while a record never synced gives a stamp with empty fields.
std::optional<RangeRepositoryManager::SyncRecordStamp> RangeRepositoryManager::getSyncRecordStamp(
    std::int64_t syncRecordId) {
    Stmt stmt = conn().prepare("select synced_when, tokenizer_based_on_file_date, state, tokens_count from " +
                               str(m_syncRecordsTable) + " where sync_record_id = ?");
    stmt.bind(1, syncRecordId);
    if (!stmt.step()) return std::nullopt;
    const Row row(stmt);
    return SyncRecordStamp{row.optionalInteger("synced_when"), row.optionalInteger("tokenizer_based_on_file_date"),
                           row.optionalInteger("state"), row.optionalInteger("tokens_count")};
}

// Affects the records of this tokenizer for all files, in a transaction of its own. Only the state
// changes: the ranges and dates stay, and the next updateSyncInfo of a record sets it to
// kStateSynced again.
void RangeRepositoryManager::markSyncRecordDirtyForTokenizerKey(const QString& tokenizerKey) {
    logger().finer([&] { return "markSyncRecordDirtyForTokenizerKey() tokenizerKey=" + str(tokenizerKey); });
    DbTemplates::executeInTrx(conn(),
                              "UPDATE " + str(m_syncRecordsTable) + " SET state = " + std::to_string(kStateDirty) +
                                  " WHERE tokenizer_key = ?",
                              {tokenizerKey});
}

}  // namespace mivra
