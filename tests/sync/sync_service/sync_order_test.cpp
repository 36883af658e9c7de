// A catalog synced with the file read beside the writer leaves the same data.db as one synced with everything on the
// job's thread: every row of every table (the full-text index's own included) and the index's answers, also when a
// file fails to read midway and the other files go on.
#include <QTemporaryDir>
#include <map>
#include <set>

#include "core/db/db_templates.h"
#include "core/db/search/search_repository.h"
#include "sync/sync_service/sync_files_helper.h"
#include "sync/sync_service/sync_test_support.h"

namespace mivra::test {
namespace {

using Dump = std::map<std::string, std::vector<std::string>>;

// Columns that tell when or how fast a pass ran, not what it stored, and the index mark's generations, new in every
// database.
const std::set<std::string> kUnequal = {"synced_when", "duration_tokenization", "duration_dbwrite", "generation",
                                        "sizes_generation"};

// Every row of every table, each as the text of its columns, in rowid order or, for a table without rowids, in the
// order of its columns. A negative count is a pass's mark, a random number of each pass: only that it is one counts.
Dump dumpOf(Db& db) {
    std::vector<std::string> tables;
    {
        Stmt stmt = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (stmt.step()) {
            const std::string sql = stmt.columnText(1).toStdString();
            // The virtual table's rows are its content table's; its shadow tables are dumped one by one.
            if (sql.find("VIRTUAL TABLE") == std::string::npos) tables.push_back(stmt.columnText(0).toStdString());
        }
    }
    Dump dump;
    for (const std::string& table : tables) {
        Stmt probe = db.prepare("SELECT * FROM \"" + table + "\" LIMIT 0");
        sqlite3_stmt* handle = probe.handle();
        std::vector<std::string> columns;
        for (int i = 0; i < sqlite3_column_count(handle); ++i) columns.push_back(sqlite3_column_name(handle, i));
        Stmt kind = db.prepare("SELECT sql LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE name = ?");
        kind.bind(1, DbValue(QString::fromStdString(table)));
        const bool withoutRowid = kind.step() && kind.columnInt(0) != 0;
        std::string order = withoutRowid ? "" : "rowid";
        for (std::size_t i = 0; i < columns.size(); ++i) order += (order.empty() ? "" : ", ") + std::to_string(i + 1);
        Stmt rows = db.prepare("SELECT * FROM \"" + table + "\" ORDER BY " + order);
        while (rows.step()) {
            std::string line;
            for (int i = 0; i < int(columns.size()); ++i) {
                std::string value;
                if (kUnequal.count(columns[size_t(i)]))
                    value = "(apart)";
                else if (sqlite3_column_type(rows.handle(), i) == SQLITE_NULL)
                    value = "NULL";
                else if (columns[size_t(i)] == "tokens_count" && rows.columnInt(i) < 0)
                    value = "(mark)";
                else
                    value = std::string(reinterpret_cast<const char*>(sqlite3_column_blob(rows.handle(), i)),
                                        size_t(sqlite3_column_bytes(rows.handle(), i)));
                line += columns[size_t(i)] + "=" + value + "|";
            }
            dump[table].push_back(line);
        }
    }
    return dump;
}

// What the index answers for `match`: each hit's rowid, file and start with its score, best first.
std::vector<std::string> answerOf(Db& db, const std::string& match) {
    std::vector<std::string> hits;
    Stmt stmt = db.prepare(
        "SELECT rowid, file_id, start_offset, bm25(indexed_search) FROM indexed_search WHERE indexed_search MATCH ? "
        "ORDER BY rank, rowid");
    stmt.bind(1, DbValue(QString::fromStdString(match)));
    while (stmt.step())
        hits.push_back(std::to_string(stmt.columnInt(0)) + "/" + std::to_string(stmt.columnInt(1)) + "/" +
                       std::to_string(stmt.columnInt(2)) + "/" +
                       std::to_string(sqlite3_column_double(stmt.handle(), 3)));
    return hits;
}

class SyncOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_records = {
            customTokenizer("words_ml", "string_splitter",
                            Json{{"splitters", Json::array({" "})}, {"isMultiline", true}}),
            customTokenizer("digits_ml", "regexp_matcher", Json{{"matchPattern", R"(\d+)"}, {"isMultiline", true}})};
        // Several full batches of ranges and of blocks, files below the whole-content limit, an empty file.
        const std::vector<std::pair<const char*, qsizetype>> files = {
            {"large.txt", 1'400'000}, {"small.txt", 3000}, {"empty.txt", 0}, {"middle.txt", 300'000}};
        unsigned seed = 1;
        for (const auto& [name, size] : files) {
            m_paths.push_back(m_dir.filePath(name));
            writeFile(m_paths.back(), sampleText(size, seed++));
        }
    }

    struct Synced {
        Dump dump;
        std::map<std::string, std::vector<std::string>> answers;
        std::vector<QString> failed;
        std::int64_t failingRanges = 0;  // the ranges stored of the file that failed
    };

    // Syncs every file in turn into a fresh database, as the all-files job does: a file that fails is rolled back to
    // its last commit and the next one goes on.
    Synced syncInto(const QString& name, SyncOrder order, const QString& failing = {}, std::int64_t failAt = 0) {
        DatabaseManager manager(m_dir.filePath(name));
        setUpDatabase(manager);
        manager.keepLogSmall(1000);
        manager.db().exec("PRAGMA synchronous = NORMAL;");
        Db& db = manager.db();
        RangeRepositoryManager ranges(manager, "ranges", "synced_tokenizer_records");
        for (const TokenizerRecordDto& record : m_records) ranges.insertTokenizerInTrx(record.tokenKey);
        FileRepositoryManager files(db);
        SearchRepository search(db, "indexed_search", "indexed_search_statistic");
        const TokenizerProcessorsRegistry processors;
        SyncRepositories repos{db, files, ranges, search, processors, order};
        repos.onRead = [&](const QString& path, std::int64_t offset, std::int64_t) {
            if (path == failing && offset >= failAt) throw Error("Cannot read " + path.toStdString() + ": I/O error");
        };
        Synced synced;
        for (const QString& path : m_paths) {
            try {
                SyncFilesHelper::syncFileCatalogItem(m_records, FileCatalogItemDto(path), repos);
            } catch (const std::exception&) {
                DbTemplates::rollbackIfOpen(db);
                synced.failed.push_back(path);
            }
        }
        if (!failing.isEmpty()) {
            Stmt stored = db.prepare(
                "SELECT count(*) FROM ranges JOIN synced_tokenizer_records USING (sync_record_id) JOIN files USING "
                "(file_id) WHERE files.file_path = ?");
            stored.bind(1, DbValue(failing));
            if (stored.step()) synced.failingRanges = stored.columnInt(0);
        }
        synced.dump = dumpOf(db);
        for (const std::string match : {"alpha", "token AND sample", "\"gamma delta\"", "al*", "14"})
            synced.answers[match] = answerOf(db, match);
        manager.close();
        return synced;
    }

    QTemporaryDir m_dir;
    std::vector<TokenizerRecordDto> m_records;
    std::vector<QString> m_paths;
};

TEST_F(SyncOrderTest, PipelinedAndSerialOrdersStoreTheSameDatabase) {
    struct Case {
        const char* what;
        int failing;  // the file whose read fails, -1 for none
        std::int64_t failAt;
    };
    for (const Case& c : {Case{"every file read", -1, 0}, Case{"a file failing midway", 0, 900'000},
                          Case{"a file failing at its start", 3, 0}}) {
        SCOPED_TRACE(c.what);
        const QString failing = c.failing < 0 ? QString() : m_paths[size_t(c.failing)];
        const QString label = QString::number(c.failing + 1);
        const Synced serial = syncInto("serial" + label + ".db", SyncOrder::serial, failing, c.failAt);
        const Synced pipelined = syncInto("pipelined" + label + ".db", SyncOrder::pipelined, failing, c.failAt);
        EXPECT_EQ(pipelined.failed, serial.failed);
        EXPECT_EQ(serial.failed, c.failing < 0 ? std::vector<QString>{} : std::vector<QString>{failing});
        // Midway: batches of the failing file were stored before its read failed, and stay.
        if (c.failAt > 0) {
            EXPECT_GT(serial.failingRanges, 2 * std::int64_t(SyncFilesHelper::kBatchSize));
        }
        EXPECT_EQ(pipelined.failingRanges, serial.failingRanges);
        // What a real index holds: the tables of the ranges, the blocks and FTS5's own, and hits for every query.
        for (const char* table : {"ranges", "indexed_search_content", "indexed_search_data", "indexed_search_docsize"})
            EXPECT_FALSE(serial.dump.at(table).empty()) << table;
        for (const auto& [match, hits] : serial.answers) EXPECT_FALSE(hits.empty()) << match;
        for (const auto& [table, rows] : serial.dump) {
            ASSERT_TRUE(pipelined.dump.count(table)) << table;
            EXPECT_EQ(pipelined.dump.at(table).size(), rows.size()) << table;
            EXPECT_TRUE(pipelined.dump.at(table) == rows)
                << table << " differs: " << (rows.empty() ? "" : rows.front()) << " against "
                << (pipelined.dump.at(table).empty() ? "" : pipelined.dump.at(table).front());
        }
        EXPECT_EQ(pipelined.dump.size(), serial.dump.size());
        EXPECT_EQ(pipelined.answers, serial.answers);
    }
}

}  // namespace
}  // namespace mivra::test
