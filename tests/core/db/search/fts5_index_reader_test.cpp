// The index records are read only when they are in the form the reader knows: a damaged or unusual index (a segment
// claiming 2^31 pages, truncated records, another detail or format version, a missing `_idx`, writes landing between
// the connections' begins every time) makes it give nothing, and the search is FTS5's own answer, hits or error.
// Rowids at the ends of the signed range are read as they are.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/db/db_test_support.h"
#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/search/parallel_runner.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/sharded_ranker.h"

namespace mivra {
namespace {

// SQLite's varint, as FTS5's records store it (values below 2^56 here).
void putVarint(std::string& out, std::uint64_t value) {
    std::string groups;
    do {
        groups.insert(groups.begin(), char((value & 0x7f) | (groups.empty() ? 0 : 0x80)));
        value >>= 7;
    } while (value);
    out += groups;
}

std::uint64_t getVarint(const std::string& in, std::size_t& at) {
    std::uint64_t value = 0;
    for (;;) {
        const auto byte = static_cast<unsigned char>(in.at(at++));
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) return value;
    }
}

// The legacy structure record: a 4-byte cookie, the level, segment and write counts, and per level the segments in
// an ongoing merge and each segment's id, first and last leaf.
struct Structure {
    std::string cookie;
    std::uint64_t writes = 0;
    struct Segment {
        std::uint64_t id, first, last;
    };
    struct Level {
        std::uint64_t merging = 0;
        std::vector<Segment> segments;
    };
    std::vector<Level> levels;

    static Structure parse(const std::string& record) {
        Structure s;
        s.cookie = record.substr(0, 4);
        std::size_t at = 4;
        s.levels.resize(getVarint(record, at));
        getVarint(record, at);
        s.writes = getVarint(record, at);
        for (Level& level : s.levels) {
            level.merging = getVarint(record, at);
            level.segments.resize(getVarint(record, at));
            for (Segment& segment : level.segments) {
                segment.id = getVarint(record, at);
                segment.first = getVarint(record, at);
                segment.last = getVarint(record, at);
            }
        }
        return s;
    }
    std::string write() const {
        std::string out = cookie;
        std::size_t count = 0;
        for (const Level& level : levels) count += level.segments.size();
        putVarint(out, levels.size());
        putVarint(out, count);
        putVarint(out, writes);
        for (const Level& level : levels) {
            putVarint(out, level.merging);
            putVarint(out, level.segments.size());
            for (const Segment& segment : level.segments) {
                putVarint(out, segment.id);
                putVarint(out, segment.first);
                putVarint(out, segment.last);
            }
        }
        return out;
    }
};

// A search's answer: its hits in order, or the (primary) code of its error.
struct Outcome {
    std::vector<RankedHit> hits;
    int error = SQLITE_OK;
    std::string message;
};

constexpr std::int64_t kStructureId = 10;
constexpr std::int64_t kAveragesId = 1;

class Fts5IndexReaderTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        fill("indexed_search", 3000);
    }
    // A new database (in a file of its own) for each case of a table.
    void fresh() {
        m_manager->close();
        m_path = m_dir.filePath(QStringLiteral("data%1.db").arg(++m_databases));
        m_manager = std::make_unique<DatabaseManager>(m_path);
        setUpDatabase(*m_manager);
        fill("indexed_search", 3000);
    }
    // A new database of `rows` rows that all hold "every line holds" and one of 50 numbers, in one segment.
    void freshWithEveryLine(int rows) {
        fresh();
        db().exec("DELETE FROM indexed_search");
        db().exec("BEGIN");
        Stmt insert = db().prepare("INSERT INTO indexed_search (content) VALUES (?)");
        for (int i = 0; i < rows; ++i) {
            insert.bind(1, QStringLiteral("every line holds %1").arg(i % 50));
            insert.step();
            insert.reset();
        }
        db().exec("COMMIT");
        db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
    }
    // Read-only connections to the test's database, closed when it goes (also when a read throws).
    struct ReadConnections {
        std::vector<sqlite3*> handles;
        ReadConnections(const QString& path, int count) {
            for (int i = 0; i < count; ++i) {
                sqlite3* conn = nullptr;
                sqlite3_open_v2(path.toUtf8().constData(), &conn, SQLITE_OPEN_READONLY, nullptr);
                handles.push_back(conn);
            }
        }
        ~ReadConnections() {
            for (sqlite3* conn : handles) sqlite3_close_v2(conn);
        }
        ReadConnections(const ReadConnections&) = delete;
        ReadConnections& operator=(const ReadConnections&) = delete;
    };
    static void bindBlob(Stmt& stmt, int index, const std::string& bytes) {
        sqlite3_bind_blob(stmt.handle(), index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    // Rows of 1 to 8 words; "zeta" is the last term of the index, so its doclist runs to its segment's last leaf.
    void fill(const std::string& table, int rows) {
        static const char* words[] = {"alpha", "alps", "beta", "gamma", "zeta"};
        std::mt19937 random(5);
        db().exec("BEGIN");
        Stmt insert = db().prepare("INSERT INTO " + table + " (content) VALUES (?)");
        for (int i = 0; i < rows; ++i) {
            QString text;
            for (int w = 1 + int(random() % 8); w > 0; --w) text += QString::fromLatin1(words[random() % 5]) + ' ';
            insert.bind(1, text);
            insert.step();
            insert.reset();
        }
        db().exec("COMMIT");
    }
    std::string blob(const std::string& table, std::int64_t id) {
        Stmt stmt = db().prepare("SELECT block FROM " + table + "_data WHERE id = ?");
        stmt.bind(1, id);
        EXPECT_TRUE(stmt.step());
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt.handle(), 0));
        return std::string(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(stmt.handle(), 0)));
    }
    void setBlob(const std::string& table, std::int64_t id, const std::string& bytes) {
        Stmt stmt = db().prepare("UPDATE " + table + "_data SET block = ? WHERE id = ?");
        bindBlob(stmt, 1, bytes);
        stmt.bind(2, id);
        stmt.step();
    }
    // The id of the leaf holding `term`'s first entry in its table's only segment.
    std::int64_t leafOf(const std::string& table, const std::string& term) {
        const Structure s = Structure::parse(blob(table, kStructureId));
        const std::int64_t segid = std::int64_t(s.levels.back().segments.at(0).id);
        Stmt stmt =
            db().prepare("SELECT pgno FROM " + table + "_idx WHERE segid = ? AND term <= ? ORDER BY term DESC LIMIT 1");
        stmt.bind(1, segid);
        bindBlob(stmt, 2, "0" + term);
        const std::int64_t page =
            stmt.step() ? stmt.columnInt(0) >> 1 : std::int64_t(s.levels.back().segments[0].first);
        return (segid << 37) + page;
    }

    // FTS5's own ranking, on a connection of its own (a fresh one reads the table's configuration anew).
    Outcome byFts5(const std::string& table, const QString& match) {
        Outcome outcome;
        sqlite3* conn = nullptr;
        sqlite3_open_v2(m_path.toUtf8().constData(), &conn, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT rowid, rank FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rank";
        int rc = sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            const QByteArray text = match.toUtf8();
            sqlite3_bind_text(stmt, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                outcome.hits.push_back({sqlite3_column_double(stmt, 1), sqlite3_column_int64(stmt, 0)});
        }
        if (rc != SQLITE_DONE) {
            outcome.error = sqlite3_errcode(conn) & 0xff;
            outcome.message = sqlite3_errmsg(conn);
            outcome.hits.clear();
        }
        sqlite3_finalize(stmt);
        sqlite3_close_v2(conn);
        return outcome;
    }
    // The search's ranking of `term` as the search thread makes it: the ranker, or FTS5 when the ranker says the query
    // does not suit it.
    Outcome ranked(ShardedRanker& ranker, const std::string& table, const QString& term,
                   const std::function<bool()>& cancelled = {}) {
        Outcome outcome;
        const SearchQuery query =
            SearchRepository(db(), QString::fromStdString(table), "indexed_search_statistic").queryOf(term);
        try {
            outcome.hits = ranker.rank(query, cancelled);
        } catch (const ShardedRanker::Unsupported&) {
            return byFts5(table, query.match);
        } catch (const SqliteError& e) {
            outcome.error = e.code() & 0xff;
            outcome.message = e.what();
        } catch (const std::exception& e) {
            outcome.error = -1;  // not an answer of FTS5's
            outcome.message = e.what();
        }
        return outcome;
    }
    int m_databases = 0;
    static QString phrase(const QString& term) {
        return QLatin1Char('"') + SearchRepository::escapeSearchTerm(term) + QLatin1String("\"*");
    }
    void expectSame(const Outcome& ours, const Outcome& fts5) {
        EXPECT_EQ(ours.error, fts5.error) << "ours: " << ours.message << " FTS5: " << fts5.message;
        ASSERT_EQ(ours.hits.size(), fts5.hits.size());
        for (std::size_t i = 0; i < ours.hits.size(); ++i) {
            ASSERT_EQ(ours.hits[i].rowid, fts5.hits[i].rowid) << "position " << i;
            ASSERT_EQ(ours.hits[i].score, fts5.hits[i].score) << "position " << i;
        }
    }
    // FTS5's own answer for `term` on `table`, and the ranker's compared with it.
    Outcome rankedAsFts5(ShardedRanker& ranker, const std::string& table, const QString& term) {
        const Outcome fts5 = byFts5(table, phrase(term));
        EXPECT_EQ(fts5.error, SQLITE_OK) << fts5.message;
        if (fts5.error == SQLITE_OK) expectSame(ranked(ranker, table, term), fts5);
        return fts5;
    }
    // The reader's own rows for a phrase (its last word a prefix) on `connections` connections, before a ranking
    // looks their sizes up: each of FTS5's rows once, in order.
    void expectSameRows(const std::string& table, const QString& term, int connections, const Outcome& fts5) {
        std::vector<Fts5IndexReader::Token> tokens;
        for (const QString& word : term.split(' ')) tokens.push_back({word.toStdString(), false});
        tokens.back().prefix = true;
        const auto hits = readIndex(table, tokens, connections);
        ASSERT_TRUE(hits.has_value());
        std::vector<std::int64_t> ours, theirs;
        for (const auto& part : hits->parts) ours.insert(ours.end(), part.rowids.begin(), part.rowids.end());
        for (const RankedHit& hit : fts5.hits) theirs.push_back(hit.rowid);
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);
    }
    // What the reader gives for `prefix` (or a phrase of tokens) on `connections` read-only connections of its own.
    std::optional<Fts5IndexReader::Hits> readIndex(const std::string& table, const std::string& prefix, int connections,
                                                   const std::function<bool()>& cancelled = {}) {
        return readIndex(table, std::vector<Fts5IndexReader::Token>{{prefix, true}}, connections, cancelled);
    }
    std::optional<Fts5IndexReader::Hits> readIndex(const std::string& table,
                                                   const std::vector<Fts5IndexReader::Token>& tokens, int connections,
                                                   const std::function<bool()>& cancelled = {}) {
        const ReadConnections opened(m_path, connections);
        ParallelRunner runner(opened.handles.size() - 1);
        Fts5IndexReader reader(opened.handles, table, runner);
        return reader.read(tokens, 1024, cancelled);
    }
};

// Each shape makes the reader give nothing for the prefixes it damages, and every search gives what FTS5 gives.
TEST_F(Fts5IndexReaderTest, DamagedOrUnusualIndexesFallBackToFts5sOwnAnswer) {
    struct Case {
        const char* name;
        std::string table;
        std::function<void()> shape;
        const char* unread;  // a prefix the reader must not read from the records
    };
    const std::string t = "indexed_search";
    const auto withLastPage = [&](std::uint64_t last) {
        return [=, this] {
            db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
            Structure s = Structure::parse(blob(t, kStructureId));
            s.levels.back().segments.at(0).last = last;
            setBlob(t, kStructureId, s.write());
        };
    };
    const std::vector<Case> cases = {
        {"a segment claiming a last page of 2^31 - 1", t, withLastPage((1ull << 31) - 1), "zeta"},
        {"a segment claiming a last page of 2^31", t, withLastPage(1ull << 31), "alpha"},
        {"a segment claiming one page more than it has", t,
         [&] {
             db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
             Structure s = Structure::parse(blob(t, kStructureId));
             s.levels.back().segments.at(0).last += 1;
             setBlob(t, kStructureId, s.write());
         },
         "zeta"},
        {"a truncated leaf", t,
         [&] {
             db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
             const std::int64_t leaf = leafOf(t, "zeta");
             const std::string bytes = blob(t, leaf);
             setBlob(t, leaf, bytes.substr(0, bytes.size() / 2));
         },
         "zeta"},
        {"a leaf of two bytes", t,
         [&] {
             db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
             setBlob(t, leafOf(t, "alpha"), std::string("\x00\x04", 2));
         },
         "alpha"},
        {"a truncated structure record", t, [&] { setBlob(t, kStructureId, blob(t, kStructureId).substr(0, 6)); },
         "alpha"},
        {"a structure record of the newer format", t,
         [&] {
             const std::string record = blob(t, kStructureId);
             setBlob(t, kStructureId, record.substr(0, 4) + std::string("\xff\x00\x00\x01", 4) + record.substr(4));
         },
         "alpha"},
        {"an empty averages record", t, [&] { setBlob(t, kAveragesId, ""); }, "alpha"},
        {"configuration version 6", t, [&] { db().exec("UPDATE indexed_search_config SET v = 6 WHERE k = 'version'"); },
         "alpha"},
        {"no _idx table", t, [&] { db().exec("DROP TABLE indexed_search_idx"); }, "alpha"},
        {"detail=column", "column_search",
         [&] {
             db().exec("CREATE VIRTUAL TABLE column_search USING fts5(content, detail=column)");
             fill("column_search", 3000);
         },
         "alpha"},
        {"detail=none", "none_search",
         [&] {
             db().exec("CREATE VIRTUAL TABLE none_search USING fts5(content, detail=none)");
             fill("none_search", 3000);
         },
         "alpha"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.shape();
        try {
            EXPECT_FALSE(readIndex(c.table, c.unread, 1).has_value()) << c.unread;
            EXPECT_FALSE(readIndex(c.table, c.unread, 4).has_value()) << c.unread;
        } catch (const SqliteError& e) {
            // Reading the table failed before any record was read: the search then reports FTS5's error (below).
            EXPECT_NE(byFts5(c.table, phrase(QString::fromLatin1(c.unread))).error, SQLITE_OK) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the reader failed: " << e.what();
        }
        for (const int shards : {1, 4}) {
            ShardedRanker ranker(m_path, QString::fromStdString(c.table), "no_statistic", shards);
            for (const QString term :
                 {"alpha", "al", "zeta", "gam", "nothing", "alpha zeta", "gamma al", "zeta alpha"}) {
                SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards));
                expectSame(ranked(ranker, c.table, term), byFts5(c.table, phrase(term)));
                if (term == QLatin1String(c.unread) || term.startsWith(QLatin1String(c.unread) + ' ')) {
                    EXPECT_FALSE(ranker.lastPhases().fromIndex);
                }
            }
        }
    }
}

// A phrase's words follow each other within one column: the end of one column and the start of the next do not make
// a phrase, and columns other than the first are matched too.
TEST_F(Fts5IndexReaderTest, APhraseIsMatchedWithinOneColumn) {
    db().exec("CREATE VIRTUAL TABLE two_columns USING fts5(a, b)");
    for (const char* row :
         {"'x alpha', 'zeta y'", "'alpha zeta', 'alpha'", "'zeta', 'alpha zeta alpha zeta'",
          "'alpha alpha alpha', 'alphabet alpha'", "'gamma', 'alpha'", "'alpha', 'zeta alps'", "'x alpha', 'y z zeta'"})
        db().exec(std::string("INSERT INTO two_columns (a, b) VALUES (") + row + ")");
    for (const int shards : {1, 4}) {
        ShardedRanker ranker(m_path, "two_columns", "no_statistic", shards);
        for (const QString term : {"alpha zeta", "alpha al", "zeta al", "alpha alpha", "x zeta", "zeta alpha"}) {
            SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards));
            const Outcome fts5 = rankedAsFts5(ranker, "two_columns", term);
            EXPECT_TRUE(ranker.lastPhases().fromIndex);
        }
    }
}

// When each word of a phrase has one doclist (an optimized index), the lists are read side by side in parts of pages:
// the parts of one word's list find their rows in the others', and the phrase is matched as FTS5 matches it, whichever
// word comes first in a row, within one column, also where position lists and doclists run over many small pages.
TEST_F(Fts5IndexReaderTest, APhraseIsReadSideBySideOverTheWordsPages) {
    // Small pages, and FTS5's own (a page then holds more rows of a word than are read ahead at once).
    for (const int pageSize : {64, 4050}) {
        const std::string table = "two_columns_" + std::to_string(pageSize);
        db().exec("CREATE VIRTUAL TABLE " + table + " USING fts5(a, b)");
        db().exec("INSERT INTO " + table + " (" + table + ", rank) VALUES ('pgsz', " + std::to_string(pageSize) + ")");
        std::mt19937 random(5);
        static const char* words[] = {"alpha", "zeta", "x", "alpha zeta", "zeta alpha"};
        const auto text = [&](int most) {
            std::string out;
            for (int w = 1 + int(random() % unsigned(most)); w > 0; --w) out += std::string(words[random() % 5]) + ' ';
            return out;
        };
        db().exec("BEGIN");
        for (int row = 0; row < 3000; ++row) {
            // Now and then a row long enough for its position lists to run over several pages.
            const int most = row % 500 == 7 ? 400 : 6;
            db().exec("INSERT INTO " + table + " (a, b) VALUES ('" + text(most) + "', '" + text(most) + "')");
        }
        db().exec("COMMIT");
        for (const bool optimized : {false, true}) {
            if (optimized) db().exec("INSERT INTO " + table + " (" + table + ") VALUES ('optimize')");
            for (const int shards : {1, 3, 8}) {
                ShardedRanker ranker(m_path, QString::fromStdString(table), "no_statistic", shards);
                for (const QString term : {"alpha zeta", "zeta alpha", "alpha alpha", "zeta x", "alpha zeta alpha",
                                           "x x x", "alpha nothing"}) {
                    SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards) +
                                 (optimized ? " optimized" : "") + " page size " + std::to_string(pageSize));
                    const Outcome fts5 = rankedAsFts5(ranker, table, term);
                    if (!fts5.hits.empty()) {
                        EXPECT_TRUE(ranker.lastPhases().fromIndex);
                    }
                }
            }
        }
    }
}

// A phrase whose words have several doclists, a prefix of several terms or a term in several segments (commits
// without an optimize), is read side by side too: each rowid in one part of the longest list's pages only, each term's
// newest entry only (a deletion or an update in a newer segment hides the older entry), a row's terms of the prefix
// together. The rows that start a leaf of the first segment, at the parts' edges, are the ones later commits update
// and delete, as are runs of rows (their doclists' pages end in them); then rows land between the old ones, enough to
// make long lists in the newest segment.
TEST_F(Fts5IndexReaderTest, APhraseOfWordsWithSeveralDoclistsIsReadSideBySide) {
    static const char* words[] = {"alpha",
                                  "alphabet",
                                  "zeta",
                                  "zetas",
                                  "zetabc",
                                  "x",
                                  "alpha zeta",
                                  "alpha zetas",
                                  "alpha zeta alpha zetas",
                                  "zeta alpha zetabc alpha"};
    std::mt19937 random(7);
    const auto text = [&](int most) {
        std::string out;
        for (int w = 1 + int(random() % unsigned(most)); w > 0; --w) out += std::string(words[random() % 10]) + ' ';
        return out;
    };
    const auto insert = [&](const std::string& table, std::int64_t rowid, int row) {
        // Now and then a row long enough for its position lists to run over several pages, and a rare term of the
        // prefix (its doclist short, beside the long ones).
        const int most = row % 400 == 7 ? 300 : 5;
        db().exec("INSERT INTO " + table + " (rowid, a, b) VALUES (" + std::to_string(rowid) + ", '" + text(most) +
                  (row % 40 == 3 ? "alpha zetasq" : "") + "', '" + text(most) + "')");
    };
    const QString terms[] = {"alpha zet", "alpha zetas", "zeta alp",      "zetas alpha",  "alpha zeta alp",
                             "x x",       "x zet",       "alpha nothing", "nothing alpha"};
    int table = 0;
    // (Rows far apart, in the last table: the first word's rows are then too sparse for a bit map of them.)
    struct Shape {
        int pageSize;
        bool automerge;
        std::int64_t spacing;
    };
    for (const auto [pageSize, automerge, spacing] : {Shape{64, false, 2}, Shape{64, true, 2}, Shape{4050, false, 2},
                                                      Shape{4050, true, 2}, Shape{64, false, 200000}}) {
        const std::string t = "several_" + std::to_string(++table);
        db().exec("CREATE VIRTUAL TABLE " + t + " USING fts5(a, b)");
        db().exec("INSERT INTO " + t + " (" + t + ", rank) VALUES ('pgsz', " + std::to_string(pageSize) + ")");
        if (!automerge) db().exec("INSERT INTO " + t + " (" + t + ", rank) VALUES ('automerge', 0)");
        db().exec("BEGIN");
        for (int row = 0; row < 3000; ++row) insert(t, spacing * (row + 1), row);
        db().exec("COMMIT");
        // The first rowid of each leaf of the first segment that starts one.
        std::vector<std::int64_t> starts;
        const Structure first = Structure::parse(blob(t, kStructureId));
        for (const Structure::Level& level : first.levels)
            for (const Structure::Segment& segment : level.segments)
                for (std::uint64_t page = segment.first; page <= segment.last; ++page) {
                    const std::string leaf = blob(t, (std::int64_t(segment.id) << 37) + std::int64_t(page));
                    std::size_t at = (std::size_t(std::uint8_t(leaf[0])) << 8) | std::uint8_t(leaf[1]);
                    if (at) starts.push_back(std::int64_t(getVarint(leaf, at)));
                }
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        ASSERT_GT(starts.size(), 8u);
        // A commit of what `ways` says of each start, by its place modulo its length: 'u' updated, 'd' deleted.
        const auto change = [&](const std::string& ways) {
            db().exec("BEGIN");
            for (std::size_t i = 0; i < starts.size(); ++i)
                if (ways[i % ways.size()] == 'u')
                    db().exec("UPDATE " + t + " SET a = 'alpha zetas alpha zeta alphabet x x', " +
                              "b = 'zetas alpha zeta alpha' WHERE rowid = " + std::to_string(starts[i]));
                else if (ways[i % ways.size()] == 'd')
                    db().exec("DELETE FROM " + t + " WHERE rowid = " + std::to_string(starts[i]));
            db().exec("COMMIT");
        };
        const std::vector<std::pair<const char*, std::function<void()>>> commits = {
            {"as first written", [] {}},
            {"the leaf starts updated, an eighth in each commit",
             [&] {
                 for (std::size_t k = 0; k < 8; ++k) {
                     std::string ways(8, ' ');
                     ways[k] = 'u';
                     change(ways);
                 }
             }},
            {"a quarter of them deleted", [&] { change(" d  "); }},
            {"runs of rows updated, a run in each commit",
             [&] {
                 for (const auto& [from, to] : {std::pair{1000, 1060}, std::pair{2000, 2200}, std::pair{3000, 3600}})
                     db().exec("UPDATE " + t + " SET a = 'zeta alpha zetas', b = b || ' alpha zeta' WHERE rowid >= " +
                               std::to_string(from * spacing / 2) + " AND rowid < " + std::to_string(to * spacing / 2));
             }},
            {"rows between the old ones",
             [&] {
                 db().exec("BEGIN");
                 for (int row = 0; row < 1500; ++row) insert(t, spacing * row + spacing / 2, row);
                 db().exec("COMMIT");
             }},
            {"other quarters deleted and updated", [&] { change("d ud"); }},
        };
        for (const auto& [what, commit] : commits) {
            commit();
            for (const int shards : {1, 3, 8}) {
                ShardedRanker ranker(m_path, QString::fromStdString(t), "no_statistic", shards);
                for (const QString& term : terms) {
                    SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards) + ", " + what +
                                 ", page size " + std::to_string(pageSize) + (automerge ? ", automerge" : ""));
                    const Outcome fts5 = rankedAsFts5(ranker, t, term);
                    if (!fts5.hits.empty()) {
                        EXPECT_TRUE(ranker.lastPhases().fromIndex);
                    }
                    expectSameRows(t, term, shards, fts5);
                }
            }
        }
        if (!automerge) {
            Stmt segments = db().prepare("SELECT count(DISTINCT segid) FROM " + t + "_idx");
            ASSERT_TRUE(segments.step());
            EXPECT_GE(segments.columnInt(0), 12);
        }
    }
}

// A term's entry in a row is hidden by its newer one wherever either lies: here a commit rewrote most rows, so the
// newer entries of the prefix's term "zetq" are a long list and its older ones a short list, the first word's newer
// and older entries are both long lists, and the rewritten rows that held "zetr" have only deletion marks of it.
TEST_F(Fts5IndexReaderTest, ANewerEntryOfATermHidesItsOlderOneWhereverEitherLies) {
    db().exec("CREATE VIRTUAL TABLE hidden USING fts5(a)");
    db().exec("INSERT INTO hidden (hidden, rank) VALUES ('pgsz', 64)");
    db().exec("INSERT INTO hidden (hidden, rank) VALUES ('automerge', 0)");
    db().exec("BEGIN");
    for (int row = 1; row <= 2000; ++row)
        db().exec("INSERT INTO hidden (rowid, a) VALUES (" + std::to_string(row) + ", 'alpha " +
                  (row % 50 == 0 ? "zetq" : "beta") + (row % 2 ? " alpha zetr" : "") + "')");
    db().exec("COMMIT");
    db().exec("UPDATE hidden SET a = 'alpha zetq beta alpha zetq' WHERE rowid <= 1500");
    for (const QString& term : {QStringLiteral("alpha zet"), QStringLiteral("alpha zetq")}) {
        const Outcome fts5 = byFts5("hidden", phrase(term));
        ASSERT_EQ(fts5.error, SQLITE_OK) << fts5.message;
        for (const int shards : {1, 3, 8}) {
            SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards));
            ShardedRanker ranker(m_path, "hidden", "no_statistic", shards);
            expectSame(ranked(ranker, "hidden", term), fts5);
            EXPECT_TRUE(ranker.lastPhases().fromIndex);
            expectSameRows("hidden", term, shards, fts5);
        }
    }
}

// A word and a prefix of more long lists than a phrase otherwise reads beside each other: each row matched with the
// prefix's terms in turn, the most frequent first, each term's newest entry only (rows rewritten and deleted in newer
// segments), the lists of the rarer ones opened only where a row asks them, and a rare term's short list for the rows
// the long ones leave unmatched.
TEST_F(Fts5IndexReaderTest, AWordAndAPrefixOfManyLongListsAreReadSideBySide) {
    db().exec("CREATE VIRTUAL TABLE many USING fts5(a)");
    db().exec("INSERT INTO many (many, rank) VALUES ('pgsz', 64)");
    db().exec("INSERT INTO many (many, rank) VALUES ('automerge', 0)");
    const auto row = [](int r, int shift) {
        std::string text;
        for (int j = 0; j < 6; ++j)
            text += std::string(j % 3 ? "alpha" : "beta") + " zq" + std::to_string((r * 7 + j * 5 + shift) % 24) + ' ';
        return text + (r % 97 == 5 ? "alpha zqrare" : "alpha omega");
    };
    db().exec("BEGIN");
    for (int r = 1; r <= 6000; ++r)
        db().exec("INSERT INTO many (rowid, a) VALUES (" + std::to_string(r) + ", '" + row(r, 0) + "')");
    db().exec("COMMIT");
    const std::vector<std::pair<const char*, std::function<void()>>> commits = {
        {"as first written", [] {}},
        {"rows rewritten and deleted in newer segments",
         [&] {
             db().exec("BEGIN");
             for (int r = 37; r <= 6000; r += 37)
                 db().exec("UPDATE many SET a = '" + row(r, 11) + "' WHERE rowid = " + std::to_string(r));
             db().exec("COMMIT");
             db().exec("DELETE FROM many WHERE rowid % 53 = 0");
         }},
    };
    for (const auto& [what, commit] : commits) {
        commit();
        for (const QString& term : {QStringLiteral("alpha zq"), QStringLiteral("beta zq"), QStringLiteral("alpha z")}) {
            const Outcome fts5 = byFts5("many", phrase(term));
            ASSERT_EQ(fts5.error, SQLITE_OK) << fts5.message;
            ASSERT_GT(fts5.hits.size(), 1000u);
            for (const int shards : {1, 3, 8}) {
                SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards) + ", " + what);
                ShardedRanker ranker(m_path, "many", "no_statistic", shards);
                expectSame(ranked(ranker, "many", term), fts5);
                EXPECT_TRUE(ranker.lastPhases().fromIndex);
                expectSameRows("many", term, shards, fts5);
            }
        }
    }
}

// Rows written after the longest doclist's last row (a sync adds its rows last), in newer segments of short doclists,
// are read by tasks of their own, each over a range of them, and the last part of the longest list's pages stops
// where they begin: every row once, each term's newest entry.
TEST_F(Fts5IndexReaderTest, RowsPastTheLongestDoclistAreReadInPartsOfTheirOwn) {
    static const char* words[] = {"alpha", "zeta", "zetas", "x", "alpha zeta", "zeta alpha zetas"};
    std::mt19937 random(11);
    const auto insert = [&](int rows) {
        db().exec("BEGIN");
        for (int row = 0; row < rows; ++row) {
            std::string text;
            for (int w = 1 + int(random() % 5); w > 0; --w) text += std::string(words[random() % 6]) + ' ';
            db().exec("INSERT INTO past (content) VALUES ('" + text + "')");
        }
        db().exec("COMMIT");
    };
    db().exec("CREATE VIRTUAL TABLE past USING fts5(content)");
    insert(20000);
    for (int commit = 0; commit < 3; ++commit) insert(4000);
    const auto check = [&](const char* what) {
        for (const int shards : {1, 3, 8}) {
            ShardedRanker ranker(m_path, "past", "no_statistic", shards);
            // (And prefixes alone: their terms' counts summed over blocks of rowids.)
            for (const QString term : {"alpha zet", "zeta alpha", "alpha zetas", "x x", "zet", "al"}) {
                SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards) + ", " + what);
                const Outcome fts5 = rankedAsFts5(ranker, "past", term);
                expectSameRows("past", term, shards, fts5);
            }
        }
    };
    check("rows added in three commits");
    db().exec("BEGIN");
    for (int rowid = 19990; rowid < 32000; rowid += 7)
        db().exec(rowid % 2 ? "DELETE FROM past WHERE rowid = " + std::to_string(rowid)
                            : "UPDATE past SET content = 'zeta alpha zeta x' WHERE rowid = " + std::to_string(rowid));
    db().exec("COMMIT");
    check("some of them deleted or changed");
}

// The connections begin their read transactions together, before the structure is read: a write that lands while
// the parts are read changes nothing they see, and the hits and their ranking are FTS5's for the index as it was. A
// write between two connections' begins makes the older ones begin again, and all see it; when writes land there
// every time, the reader gives up and the ranking is FTS5's.
TEST_F(Fts5IndexReaderTest, TheConnectionsReadOneVersionOfTheIndexWhileAnotherConnectionWrites) {
    // Small pages: the doclist of "alpha" spans enough pages for every connection to take a part.
    db().exec("INSERT INTO indexed_search (indexed_search, rank) VALUES ('pgsz', 64)");
    db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('rebuild')");
    // With four connections and no write between their begins, the reader polls `cancelled` three times as they
    // begin (before each after the first), then once between reading the structure and starting the parts (and every
    // 4096 rows of a part, which these parts do not reach).
    int polls = 0;
    int writes = 0;
    const auto writingAt = [&](std::function<bool(int)> when) -> std::function<bool()> {
        polls = writes = 0;
        return [&, when] {
            if (when(++polls)) {
                ++writes;
                db().exec("INSERT INTO indexed_search (content) VALUES ('alpha alpha')");
            }
            return false;
        };
    };
    struct Case {
        const char* what;
        std::function<bool(int)> when;
        bool seen;  // the hits hold the written row
    };
    const Case cases[] = {
        {"after the structure is read", [](int poll) { return poll == 4; }, false},
        {"between the second and third connection's begins", [](int poll) { return poll == 2; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome before = byFts5("indexed_search", phrase("alpha"));
        const auto hits = readIndex("indexed_search", "alpha", 4, writingAt(c.when));
        ASSERT_TRUE(hits.has_value());
        EXPECT_EQ(writes, 1);
        const Outcome after = byFts5("indexed_search", phrase("alpha"));
        ASSERT_EQ(after.hits.size(), before.hits.size() + 1);
        EXPECT_EQ(hits->total(), (c.seen ? after : before).hits.size());

        before = after;
        ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4);
        const Outcome ours = ranked(ranker, "indexed_search", "alpha", writingAt(c.when));
        EXPECT_TRUE(ranker.lastPhases().fromIndex);
        EXPECT_GE(writes, 1);
        expectSame(ours, c.seen ? byFts5("indexed_search", phrase("alpha")) : before);
    }

    EXPECT_FALSE(readIndex("indexed_search", "alpha", 4, writingAt([](int) { return true; })).has_value());
    EXPECT_GT(writes, 3);
    // The same writes, then none: the ranker's reader gives up the same way, and FTS5 ranks what is there then.
    const int givenUp = polls;
    ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", 4);
    const Outcome ours =
        ranked(ranker, "indexed_search", "alpha", writingAt([givenUp](int poll) { return poll <= givenUp; }));
    EXPECT_EQ(writes, givenUp);
    EXPECT_FALSE(ranker.lastPhases().fromIndex);
    expectSame(ours, byFts5("indexed_search", phrase("alpha")));
}

// The memory made ready ahead is what the reads then write to: a part for each connection in the pool, the phrase's
// task buffers with room for their hits, and the reads give FTS5's rows as before. It is made once.
TEST_F(Fts5IndexReaderTest, MemoryMadeReadyAheadTakesTheHitsOfLaterReads) {
    const int connections = 4;
    const ReadConnections connected(m_path, connections);
    const std::vector<sqlite3*>& opened = connected.handles;
    {
        ParallelRunner runner(opened.size() - 1);
        Fts5IndexReader reader(opened, "indexed_search", runner);
        // (Room for more rows than the table holds: every task's hits fit in what was made ready.)
        reader.readyMemory(3000 * 64);
        EXPECT_EQ(reader.pool()->kept(), std::size_t(connections));
        reader.readyMemory(3000 * 64);
        EXPECT_EQ(reader.pool()->kept(), std::size_t(connections));
        for (const char* term : {"alpha zeta", "zeta alpha", "beta", "gamma alpha"}) {
            SCOPED_TRACE(term);
            std::vector<Fts5IndexReader::Token> tokens;
            for (const QString& word : QString(term).split(' ')) tokens.push_back({word.toStdString(), false});
            const auto hits = reader.read(tokens, 1024, {});
            ASSERT_TRUE(hits.has_value());
            std::vector<std::int64_t> ours, theirs;
            for (const auto& part : hits->parts) ours.insert(ours.end(), part.rowids.begin(), part.rowids.end());
            Stmt stmt = db().prepare("SELECT rowid FROM indexed_search WHERE indexed_search MATCH ? ORDER BY rowid");
            stmt.bind(1, QLatin1Char('"') + QString(term) + QLatin1Char('"'));
            while (stmt.step()) theirs.push_back(stmt.columnInt(0));
            EXPECT_FALSE(theirs.empty());
            EXPECT_EQ(ours, theirs);
        }
    }
}

// The longest doclists are read first: the most frequent word's list then lies in the process's mapping of the file,
// and reading its hits faults in next to nothing more. A second call over the same index reads nothing.
TEST_F(Fts5IndexReaderTest, TheLongestListsAreReadIntoTheMappingFirst) {
    db().exec("CREATE VIRTUAL TABLE lists USING fts5(content)");
    db().exec("BEGIN");
    {
        Stmt insert = db().prepare("INSERT INTO lists (content) VALUES (?)");
        for (int row = 0; row < 60000; ++row) {
            insert.bind(1, QStringLiteral("common common common common common common w%1 %2")
                               .arg(row)
                               .arg(row % 2 ? QStringLiteral("second") : QString()));
            insert.step();
            insert.reset();
        }
    }
    db().exec("COMMIT");
    db().exec("INSERT INTO lists (lists) VALUES ('optimize')");
    db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    KeptMappingVfs mapping(0);
    ASSERT_NE(mapping.name(), nullptr);
    std::vector<sqlite3*> opened(3, nullptr);
    for (sqlite3*& conn : opened) {
        ASSERT_EQ(sqlite3_open_v2(m_path.toUtf8().constData(), &conn, SQLITE_OPEN_READONLY, mapping.name()), SQLITE_OK);
        sqlite3_exec(conn, "PRAGMA mmap_size = 1099511627776", nullptr, nullptr, nullptr);
    }
    {
        ParallelRunner runner(opened.size() - 1);
        Fts5IndexReader reader(opened, "lists", runner);
        const std::string path = m_path.toStdString();
        const long long before = test::residentOfMappings(path);
        reader.warmLongestLists(2 << 20, {});
        const long long warmed = test::residentOfMappings(path) - before;
        Stmt pages = db().prepare("SELECT count(*) * 4050 FROM lists_data");
        ASSERT_TRUE(pages.step());
        EXPECT_GT(warmed, pages.columnInt(0) / 2) << "the common word's list is most of the index";
        reader.warmLongestLists(2 << 20, {});
        EXPECT_LE(test::residentOfMappings(path) - before - warmed, 64 << 10);
        const auto hits = reader.read("common", 1, {});
        ASSERT_TRUE(hits.has_value());
        EXPECT_EQ(hits->total(), 60000u);
        EXPECT_LE(test::residentOfMappings(path) - before - warmed, 256 << 10);
    }
    for (sqlite3* conn : opened) sqlite3_close_v2(conn);
}

// The memory made ready for a table's rows takes the hits of a word or a phrase in every row: the reads write to the
// room made ready, and none is made anew (memory not touched before costs a fault a page, which would otherwise be the
// first such search's). The rows of newer segments' few pages take little room of their own, and leave the room made
// ready to the long list.
TEST_F(Fts5IndexReaderTest, MemoryMadeReadyTakesAWordInEveryRowWithoutMore) {
    constexpr int kRows = 120000;
    freshWithEveryLine(kRows);
    const int connections = 4;
    const ReadConnections connected(m_path, connections);
    const std::vector<sqlite3*>& opened = connected.handles;
    const auto rowidsOf = [](const Fts5IndexReader::Hits& hits) {
        std::vector<std::int64_t> rowids;
        for (const auto& part : hits.parts) rowids.insert(rowids.end(), part.rowids.begin(), part.rowids.end());
        return rowids;
    };
    struct Case {
        const char* what;
        int newerSegments;  // single rows committed one by one after the optimized index
        std::size_t grown;  // the most room the reads may add: the newer segments' one-page lists', tens of KB each
    };
    const Case cases[] = {{"one segment", 0, 0}, {"and newer segments of a row each", 3, 1024 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < c.newerSegments; ++i)
            db().exec("INSERT INTO indexed_search (content) VALUES ('every line holds more')");
        ParallelRunner runner(opened.size() - 1);
        Fts5IndexReader reader(opened, "indexed_search", runner);
        reader.readyMemory(kRows + std::size_t(c.newerSegments));
        const std::size_t ready = reader.roomKept();
        for (const char* term : {"every", "every line", "line holds", "hold"}) {
            SCOPED_TRACE(term);
            std::vector<Fts5IndexReader::Token> tokens;
            for (const QString& word : QString(term).split(' ')) tokens.push_back({word.toStdString(), false});
            tokens.back().prefix = true;
            std::vector<std::int64_t> theirs;
            Stmt stmt = db().prepare("SELECT rowid FROM indexed_search WHERE indexed_search MATCH ? ORDER BY rowid");
            stmt.bind(1, phrase(term));
            while (stmt.step()) theirs.push_back(stmt.columnInt(0));
            ASSERT_GE(theirs.size(), std::size_t(kRows));
            {
                const auto hits = reader.read(tokens, 1024, {});
                ASSERT_TRUE(hits.has_value());
                EXPECT_EQ(rowidsOf(*hits), theirs);
            }
            EXPECT_LE(reader.roomKept(), ready + c.grown) << "room made anew";
        }
    }
}

// Once a search is over, the reader gives back what its reads grew beyond the memory made ready (for a table far
// smaller than the one read here): the pool keeps no more than it was given then, and the reads after it find what
// they found before in the memory given back.
TEST_F(Fts5IndexReaderTest, TrimmingGivesBackWhatTheReadsGrewAndTheReadsAfterItStayRight) {
    constexpr int kRows = 120000;
    freshWithEveryLine(kRows);
    const ReadConnections connected(m_path, 4);
    ParallelRunner runner(connected.handles.size() - 1);
    Fts5IndexReader reader(connected.handles, "indexed_search", runner);
    reader.readyMemory(1000);
    const std::size_t readyPool = reader.pool()->room();
    const auto rowsOf = [&](const char* term) {
        std::vector<Fts5IndexReader::Token> tokens;
        for (const QString& word : QString(term).split(' ')) tokens.push_back({word.toStdString(), false});
        tokens.back().prefix = true;
        const auto hits = reader.read(tokens, 1024, {});
        EXPECT_TRUE(hits.has_value());
        std::vector<std::int64_t> rowids;
        if (hits)
            for (const auto& part : hits->parts) rowids.insert(rowids.end(), part.rowids.begin(), part.rowids.end());
        return rowids;
    };
    const std::vector<const char*> terms = {"every", "every line", "line holds", "hold", "every line holds 4"};
    std::vector<std::vector<std::int64_t>> before;
    for (const char* term : terms) before.push_back(rowsOf(term));
    ASSERT_EQ(before[0].size(), std::size_t(kRows));
    EXPECT_GT(reader.pool()->room(), readyPool) << "the reads kept more than was made ready";
    EXPECT_GT(reader.trim(), std::size_t(1) << 20);
    EXPECT_LE(reader.pool()->room(), readyPool);
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < terms.size(); ++i) {
            SCOPED_TRACE(terms[i]);
            EXPECT_EQ(rowsOf(terms[i]), before[i]);
            (void)reader.trim();
        }
}

// At rest the reader holds none of the memory made ready for a search: releasing it gives back all of it (the pool's
// parts and the buffers of the tasks' hits and the words' rows, those of the heap too), the reads after it find what
// they found before, and making it ready again holds as much as the first time.
TEST_F(Fts5IndexReaderTest, ReleasedReadyMemoryIsGivenBackWholeAndMadeReadyAgain) {
    constexpr int kRows = 120000;
    freshWithEveryLine(kRows);
    const ReadConnections connected(m_path, 4);
    ParallelRunner runner(connected.handles.size() - 1);
    Fts5IndexReader reader(connected.handles, "indexed_search", runner);
    const auto rowsOf = [&](const char* term) {
        std::vector<Fts5IndexReader::Token> tokens;
        for (const QString& word : QString(term).split(' ')) tokens.push_back({word.toStdString(), false});
        tokens.back().prefix = true;
        const auto hits = reader.read(tokens, 1024, {});
        EXPECT_TRUE(hits.has_value());
        std::vector<std::int64_t> rowids;
        if (hits)
            for (const auto& part : hits->parts) rowids.insert(rowids.end(), part.rowids.begin(), part.rowids.end());
        return rowids;
    };
    EXPECT_EQ(reader.releaseReadyMemory(), 0u) << "nothing made ready yet";
    reader.readyMemory(kRows);
    const std::size_t ready = reader.roomKept();
    ASSERT_GT(ready, std::size_t(4) << 20);
    const std::vector<const char*> terms = {"every", "every line", "hold"};
    std::vector<std::vector<std::int64_t>> before;
    for (const char* term : terms) before.push_back(rowsOf(term));
    ASSERT_EQ(before[0].size(), std::size_t(kRows));
    (void)reader.trim();
    ASSERT_GT(reader.roomKept(), ready / 2) << "a search's trim keeps what was made ready";
    EXPECT_GT(reader.releaseReadyMemory(), 0u);
    EXPECT_LT(reader.roomKept(), ready / 16) << "kept at rest";
    EXPECT_EQ(reader.pool()->room(), 0u);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        SCOPED_TRACE(terms[i]);
        EXPECT_EQ(rowsOf(terms[i]), before[i]);
        (void)reader.trim();
        EXPECT_LT(reader.roomKept(), ready / 16) << "a read after the release keeps its growth";
    }
    reader.readyMemory(kRows);
    EXPECT_GE(reader.roomKept(), ready);
    EXPECT_EQ(rowsOf("every"), before[0]);
}

// Rowids at both ends of the signed range are read from the records and ranked as FTS5 ranks them, by every way of
// collecting the hits (the size cache cannot span the range).
TEST_F(Fts5IndexReaderTest, ExtremeRowidsAreReadWithoutOverflow) {
    // "far" is only in -9e18 and 9e18: the step between them does not fit a signed 64-bit number.
    for (const char* row : {"-9223372036854775808, 'alpha edge edge'", "-9000000000000000000, 'alpha edge edge far'",
                            "-1, 'alpha edge edge'", "0, 'alpha edge edge'", "9000000000000000000, 'alpha edge far'",
                            "9223372036854775807, 'alpha edge edge'"})
        db().exec(std::string("INSERT INTO indexed_search (rowid, content) VALUES (") + row + ")");
    for (const bool optimized : {false, true}) {
        if (optimized) db().exec("INSERT INTO indexed_search (indexed_search) VALUES ('optimize')");
        for (const auto collection :
             {ShardedRanker::Collection::Auto, ShardedRanker::Collection::OnePass, ShardedRanker::Collection::PerShard})
            for (const int shards : {1, 4}) {
                ShardedRanker ranker(m_path, "indexed_search", "indexed_search_statistic", shards);
                ranker.setCollection(collection);
                for (const QString term : {"edge", "far", "alpha", "al", "alpha edge", "edge far"}) {
                    SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards) + " collection " +
                                 std::to_string(int(collection)) + (optimized ? " optimized" : ""));
                    const Outcome fts5 = rankedAsFts5(ranker, "indexed_search", term);
                    if (collection == ShardedRanker::Collection::Auto) {
                        EXPECT_TRUE(ranker.lastPhases().fromIndex);
                    }
                }
            }
    }
    const auto rowidsOf = [&](const std::string& prefix) {
        const auto hits = readIndex("indexed_search", prefix, 1);
        std::vector<std::int64_t> rowids;
        if (hits)
            for (const auto& part : hits->parts) rowids.insert(rowids.end(), part.rowids.begin(), part.rowids.end());
        return rowids;
    };
    EXPECT_EQ(rowidsOf("edge"),
              (std::vector<std::int64_t>{INT64_MIN, -9000000000000000000, -1, 0, 9000000000000000000, INT64_MAX}));
    EXPECT_EQ(rowidsOf("far"), (std::vector<std::int64_t>{-9000000000000000000, 9000000000000000000}));
}

// A prefix of tens of thousands of rare terms (the numbers of time stamps) is read from the index records too, its
// terms' counts summed over blocks of rowids: each term's rows lie in blocks far apart, and a newer segment changes
// some of them. The ranking is FTS5's.
TEST_F(Fts5IndexReaderTest, APrefixOfTensOfThousandsOfTermsIsReadFromTheIndex) {
    db().exec("CREATE VIRTUAL TABLE numbers USING fts5(content)");
    constexpr int kRows = 40000;
    const auto numbered = [](int row, int turn) {
        std::string text = "n";
        text += std::to_string(row % 20000);
        text += " x n";
        text += std::to_string((row * 7 + turn) % 20011);
        text += " n";
        text += std::to_string(row % 20000);
        return text;
    };
    db().exec("BEGIN");
    for (int row = 1; row <= kRows; ++row)
        db().exec("INSERT INTO numbers (rowid, content) VALUES (" + std::to_string(row) + ", '" + numbered(row, 0) +
                  "')");
    db().exec("COMMIT");
    db().exec("BEGIN");
    for (int row = 5; row <= kRows; row += 97)
        db().exec(row % 2
                      ? "DELETE FROM numbers WHERE rowid = " + std::to_string(row)
                      : "UPDATE numbers SET content = '" + numbered(row, 1) + "' WHERE rowid = " + std::to_string(row));
    db().exec("COMMIT");
    for (const int shards : {1, 3, 8}) {
        ShardedRanker ranker(m_path, "numbers", "no_statistic", shards);
        for (const QString term : {"n", "n1", "x n19"}) {
            SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards));
            const Outcome fts5 = rankedAsFts5(ranker, "numbers", term);
            EXPECT_TRUE(ranker.lastPhases().fromIndex);
        }
    }
}

// A word of several long lists beside short ones (a prefix of frequent terms, a term in several segments) is read a
// rowid range at a time, each range's long rows decoded in its task only: every row once, each term's newest entry,
// on any number of connections, after rows were changed, removed and added in newer segments.
TEST_F(Fts5IndexReaderTest, AWordOfSeveralLongListsIsReadARowidRangeAtATime) {
    db().exec("CREATE VIRTUAL TABLE spans USING fts5(content)");
    db().exec("INSERT INTO spans (spans, rank) VALUES ('pgsz', 64)");
    db().exec("INSERT INTO spans (spans, rank) VALUES ('automerge', 0)");
    const auto text = [](int row, int turn) {
        std::string words = "alpha";
        if (row % 3 == turn) words += " alps alpha";
        if (row % 7 == 0) words += " alpine";
        words += " alt";
        words += std::to_string((row + turn) % 40);
        return words + " zeta";
    };
    const auto insert = [&](int from, int to) {
        db().exec("BEGIN");
        for (int row = from; row <= to; ++row)
            db().exec("INSERT INTO spans (rowid, content) VALUES (" + std::to_string(row) + ", '" + text(row, 0) +
                      "')");
        db().exec("COMMIT");
    };
    insert(1, 6000);
    const auto check = [&](const char* what) {
        for (const int shards : {1, 3, 8}) {
            ShardedRanker ranker(m_path, "spans", "no_statistic", shards);
            for (const QString term : {"al", "alp", "alpha", "alps", "alt1"}) {
                SCOPED_TRACE(term.toStdString() + " shards=" + std::to_string(shards) + ", " + what);
                const Outcome fts5 = rankedAsFts5(ranker, "spans", term);
                EXPECT_TRUE(ranker.lastPhases().fromIndex);
                expectSameRows("spans", term, shards, fts5);
            }
        }
    };
    check("one segment");
    {
        // What the ranges' tasks kept goes back once the search is over.
        const ReadConnections connected(m_path, 4);
        ParallelRunner runner(connected.handles.size() - 1);
        Fts5IndexReader reader(connected.handles, "spans", runner);
        reader.readyMemory(1000);
        const std::size_t ready = reader.roomKept();
        for (const char* prefix : {"al", "alp"}) {
            SCOPED_TRACE(prefix);
            ASSERT_TRUE(reader.read(prefix, 1024, {}).has_value());
            (void)reader.trim();
            EXPECT_LE(reader.roomKept(), ready);
        }
    }
    db().exec("BEGIN");
    for (int row = 11; row <= 6000; row += 13)
        db().exec(row % 2 ? "DELETE FROM spans WHERE rowid = " + std::to_string(row)
                          : "UPDATE spans SET content = '" + text(row, 1) + "' WHERE rowid = " + std::to_string(row));
    db().exec("COMMIT");
    insert(6001, 7000);
    check("rows changed, removed and added in newer segments");
}

// The pool hands out the room closest above what is asked, and keeps no room far beyond what the parts given back
// lately held: a part that large is let go when it comes back, or once the parts after it were small.
TEST(Fts5IndexReaderPartPool, ThePoolKeepsTheRoomRecentReadsNeeded) {
    using Part = Fts5IndexReader::Part;
    const auto part = [](std::size_t room, std::size_t held) {
        Part p;
        p.rowids.reserve(room);
        p.freqs.assign(held, 1.0);
        p.freqs.reserve(room);
        p.rowids.resize(held);
        return p;
    };
    Fts5IndexReader::PartPool pool;
    for (const std::size_t room : {100, 20000, 5000}) pool.give(part(room, room / 2));
    EXPECT_EQ(pool.take(4000).rowids.capacity(), 5000u);
    EXPECT_EQ(pool.take(50000).rowids.capacity(), 20000u);  // none fits: the largest
    const Part given = pool.take();
    EXPECT_TRUE(given.rowids.empty() && given.freqs.empty());
    EXPECT_EQ(pool.kept(), 0u);

    pool.give(part(std::size_t(4) << 20, 0));  // far beyond the parts given back before
    EXPECT_EQ(pool.kept(), 0u);
    pool.give(part(std::size_t(4) << 20, std::size_t(1) << 20));  // as large as it held
    EXPECT_EQ(pool.kept(), 1u);
    for (int i = 0; i < 16; ++i) pool.give(part(1000, 1000));
    EXPECT_EQ(pool.kept(), 16u);
    EXPECT_LT(pool.take(std::size_t(4) << 20).rowids.capacity(), std::size_t(4) << 20);
}

}  // namespace
}  // namespace mivra
