// The search thread's answer, page after page, against SQLite's own `MATCH ? ORDER BY rank` on the same data.db:
// the same hits in the same order, for texts the index's tokenizer treats in its own way, and while a job commits
// between the pages.
#include <gtest/gtest.h>

#include "core/db/db_templates.h"
#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/search_worker.h"
#include "support/test_support.h"

#include <QProcess>

namespace mivra {
namespace {

// One hit as compared: the file, the block's offset and its text's bytes as stored.
struct Hit {
    std::int64_t fileId = 0;
    std::int64_t offset = 0;
    QByteArray text;
    bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& hit, std::ostream* os) {
    *os << "(" << hit.fileId << ", " << hit.offset << ", " << hit.text.left(40).toHex().toStdString() << ")";
}

// FTS5's answer for the phrase the application searches for `term`, read on `db` (its transaction, if it holds one).
// Empty when FTS5 refuses the expression.
std::vector<Hit> fts5Answer(Db& db, const QString& term) {
    QString text = term;
    text.replace(QChar(0), QLatin1Char(' '));
    const QString match = "\"" + SearchRepository::escapeSearchTerm(text) + "\"*";
    std::vector<Hit> hits;
    Stmt stmt = db.prepare(
        "SELECT st.file_id, st.start_offset, st.content FROM indexed_search st JOIN files f ON "
        "f.file_id = st.file_id WHERE content MATCH ? ORDER BY rank");
    stmt.bind(1, DbValue(match));
    while (stmt.step()) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 2));
        hits.push_back(
            {stmt.columnInt(0), stmt.columnInt(1), QByteArray(bytes, sqlite3_column_bytes(stmt.handle(), 2))});
    }
    return hits;
}

// The worker's answer, every page of it; `between` runs after each page.
struct Answer {
    std::vector<Hit> hits;
    bool nothingToSearch = false;
    std::optional<std::string> error;
};
Answer workerAnswer(SearchWorker& worker, std::uint64_t generation, const QString& term,
                    const std::function<void(int page)>& between = {}) {
    Answer answer;
    bool exhausted = false;
    int replies = 0;
    const auto reply = [&](SearchBatch batch) {
        for (const SearchRecord& r : batch.records)
            answer.hits.push_back({r.fileId, r.startOffset, r.content.toUtf8()});
        if (batch.error) answer.error = batch.error;
        answer.nothingToSearch = answer.nothingToSearch || batch.nothingToSearch;
        exhausted = batch.exhausted || batch.error;
        ++replies;
    };
    worker.search(generation, term, SearchRecordIterator::kPageSize, reply);
    while (true) {
        const int before = replies;
        EXPECT_TRUE(test::waitUntil([&] { return replies > before; }, 30000));
        if (exhausted || replies == before) break;
        if (between) between(replies);
        worker.loadMore(generation, SearchRecordIterator::kPageSize, reply);
    }
    return answer;
}

class SearchAnswerTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        m_repository = std::make_unique<SearchRepository>(db(), "indexed_search", "indexed_search_statistic");
        m_first = FileRepositoryManager(db()).createFileRecord("/docs/a.txt").fileId;
        m_second = FileRepositoryManager(db()).createFileRecord("/docs/b.txt").fileId;
    }
    void add(std::int64_t fileId, const std::vector<QString>& texts, std::int64_t firstOffset = 0) {
        std::vector<FileRange> ranges;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::int64_t start = firstOffset + std::int64_t(i) * 1000;
            ranges.emplace_back(start, start + 10, texts[i]);
        }
        m_repository->insertRecords(fileId, ranges);
    }

    std::unique_ptr<SearchRepository> m_repository;
    std::int64_t m_first = 0;
    std::int64_t m_second = 0;
};

// While a job deletes and inserts hits between the pages (a file synced again, blocks removed), the pages go on
// from the snapshot the ranking read: together they are FTS5's answer on that snapshot, none lost, none twice.
TEST_F(SearchAnswerTest, PagesWhileAJobCommitsAreTheAnswerOfOneSnapshot) {
    const auto texts = [](const QString& word, int count, int seed) {
        std::vector<QString> list;
        for (int i = 0; i < count; ++i) {
            QString text = word;
            for (int extra = 0; extra < (i * 7 + seed) % 9; ++extra) text += " filler " + word;
            list.push_back(text + " block " + QString::number(seed) + "-" + QString::number(i));
        }
        return list;
    };
    add(m_first, texts("kar", 400, 1));
    add(m_second, texts("kar", 300, 2));
    for (const int shards : {SearchWorker::defaultShards(), 0}) {
        SCOPED_TRACE(shards ? "ranked in parts" : "ranked by FTS5");
        // The snapshot the search will read: nothing is written before its first page.
        Db snapshot;
        snapshot.open(m_path);
        snapshot.exec("BEGIN");
        const std::vector<Hit> expected = fts5Answer(snapshot, "kar");
        snapshot.exec("COMMIT");
        ASSERT_EQ(expected.size(), 700u);
        SearchWorker worker(m_path, shards);
        int round = 0;
        const Answer answer = workerAnswer(worker, 1, "kar", [&](int page) {
            // A job's commits between the pages: the second file synced again, then blocks of the first removed.
            if (page == 1) {
                m_repository->deleteRecords(m_second);
                add(m_second, texts("kar", 250, 10 + round), 500000);
            } else if (page % 3 == 0) {
                std::vector<std::int64_t> rowids;
                Stmt stmt = db().prepare("SELECT rowid FROM indexed_search WHERE file_id = ? LIMIT 30");
                stmt.bind(1, m_first);
                while (stmt.step()) rowids.push_back(stmt.columnInt(0));
                DbTemplates::inTransaction(db(), "BEGIN", [&] { m_repository->deleteRowsInTransaction(rowids); });
            }
            ++round;
        });
        ASSERT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(answer.hits.size(), expected.size());
        EXPECT_EQ(answer.hits, expected);
        // Back to the data the next case starts from.
        m_repository->deleteRecords(m_first);
        m_repository->deleteRecords(m_second);
        add(m_first, texts("kar", 400, 1));
        add(m_second, texts("kar", 300, 2));
    }
}

// Short starts that most rows hold many terms of (the time stamps' numbers, the words starting with "i"), alone and
// ending a phrase, while another process writes with plain SQL between the pages, giving the hits' rowids again to rows
// of other sizes: the pages together are FTS5's answer on the snapshot the search began with. (Now and then a rare term
// of the start follows the phrase's first word instead of its frequent one.)
TEST_F(SearchAnswerTest, ShortStartsWhileAnotherProcessWritesAreTheAnswerOfOneSnapshot) {
    std::vector<QString> lines;
    for (int i = 0; i < 3000; ++i)
        lines.push_back(
            QString(i % 50 == 7 ? "2026-%1-%2 %3:%4 INFO item%7 id=%5 %6" : "2026-%1-%2 %3:%4 INFO id=%5 %6 item%7")
                .arg(1 + i % 12, 2, 10, QChar('0'))
                .arg(1 + i % 28, 2, 10, QChar('0'))
                .arg(i % 24, 2, 10, QChar('0'))
                .arg(i % 60, 2, 10, QChar('0'))
                .arg(120000 + i)
                .arg(i % 7 ? "index" : "ignored")
                .arg(i));
    add(m_first, lines);
    // Another process's write: `sqlite3` on the same file.
    const auto elsewhere = [&](const QString& sql) {
        QProcess child;
        child.start("sqlite3", {m_path, sql});
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    };
    SearchWorker worker(m_path);
    std::uint64_t generation = 0;
    for (const QString& term : {QString("12"), QString("2026 12"), QString("info i"), QString("i")}) {
        SCOPED_TRACE(term.toStdString());
        const std::vector<Hit> expected = fts5Answer(db(), term);
        ASSERT_GT(expected.size(), std::size_t(2 * SearchRecordIterator::kPageSize));
        Stmt top = db().prepare("SELECT rowid FROM indexed_search WHERE indexed_search MATCH ? ORDER BY rank LIMIT 5");
        top.bind(1, DbValue("\"" + SearchRepository::escapeSearchTerm(term) + "\"*"));
        std::vector<std::int64_t> rowids;
        while (top.step()) rowids.push_back(top.columnInt(0));
        const Answer answer = workerAnswer(worker, ++generation, term, [&](int page) {
            if (page == 1) {
                // The best hits given again to rows of more words, and to one of fewer.
                for (std::size_t i = 0; i < rowids.size(); ++i)
                    elsewhere(QString("INSERT OR REPLACE INTO indexed_search (rowid, content, file_id, start_offset) "
                                      "VALUES (%1, '%2', %3, %4)")
                                  .arg(rowids[i])
                                  .arg(i ? "2026 12 12 info item item 12 2026 12 ignored" : "12")
                                  .arg(m_first)
                                  .arg(rowids[i] * 1000));
            } else if (page % 2 == 0) {
                elsewhere(QString("DELETE FROM indexed_search WHERE rowid IN (SELECT rowid FROM indexed_search "
                                  "WHERE rowid % 11 = %1 LIMIT 20); INSERT INTO indexed_search (content, file_id, "
                                  "start_offset) VALUES ('2026 12 info id 12', %2, 1);")
                              .arg(page % 11)
                              .arg(m_first));
            }
        });
        ASSERT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(answer.hits.size(), expected.size());
        EXPECT_EQ(answer.hits, expected);
    }
}

// Texts the index's tokenizer treats in its own way: symbols it keeps as words (newer ones it has no data for), words
// longer than FTS5 keeps, a byte order mark, quotes and FTS5's operators typed as text, a paragraph of words. The
// application finds what FTS5 finds, in its order, with the text as stored; a text FTS5 makes no word of is "nothing to
// search for".
TEST_F(SearchAnswerTest, TheAnswerIsFts5sForTextsItsTokenizerTreatsInItsOwnWay) {
    const QString longWord = QString(13000, QChar(0x6F22));  // 39,000 bytes of one CJK character
    const QString longWordOtherTail = QString(11000, QChar(0x6F22)) + QString(2000, QChar(0x5B57));
    add(m_first, {"🥰 so lovely", "price in ₿ today", "thumbs 👍🏽 up", "thumbs 👍 plain", "🧐 look",
                  QString(QChar(0xFEFF)) + "bom at the start of the file", "say \"alpha\" now", "NEAR(a b) typed",
                  "x OR y typed", "AND alone", "-minus sign", "col:val pair", "a*b star", "^caret start", "it's mine",
                  "back\\\\slash", longWord + " long", longWordOtherTail + " tail", "plain words only"});
    // A pasted paragraph: more words than the parallel ranking reads itself.
    QString paragraph;
    for (int i = 0; i < 80; ++i) paragraph += "w" + QString::number(i % 23) + " ";
    add(m_second, {"🥰🥰 twice", "₿₿ and more", "say \"alpha beta\" later", "bom inside \uFEFF here",
                   paragraph + "end", paragraph + paragraph});
    const std::vector<QString> terms = {"🥰",
                                        "₿",
                                        "👍🏽",
                                        "👍",
                                        "🧐",
                                        "bom",
                                        "\"alpha",
                                        "say \"alpha",
                                        "NEAR(a",
                                        "x OR y",
                                        "AND",
                                        "-minus",
                                        "col:val",
                                        "a*b",
                                        "^caret",
                                        "it's",
                                        "back\\\\s",
                                        longWord,
                                        "!!!",
                                        "\"",
                                        "(",
                                        "\u2014",
                                        "🥰🥰",
                                        QString(QChar(0xFEFF)) + "bom",
                                        "plain wor",
                                        "-",
                                        "thumbs 👍",
                                        paragraph + "en",
                                        paragraph + paragraph + "w"};
    SearchWorker worker(m_path);
    std::uint64_t generation = 0;
    for (const QString& term : terms) {
        SCOPED_TRACE(term.left(20).toStdString());
        const std::vector<Hit> expected = fts5Answer(db(), term);
        const Answer answer = workerAnswer(worker, ++generation, term);
        ASSERT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(answer.hits, expected);
        // No hit, and FTS5 makes no word of the text: the application says there is nothing to search for.
        const bool noWords = searchTokens(db().handle(), term.toStdString()).empty();
        EXPECT_EQ(answer.nothingToSearch, noWords && !term.trimmed().isEmpty());
    }
    // The cases that tell the faults apart do find something.
    for (const QString& term : {QString("🥰"), QString("₿"), longWord, QString("bom"), paragraph + "en"})
        EXPECT_FALSE(fts5Answer(db(), term).empty()) << term.left(10).toStdString();
    EXPECT_EQ(fts5Answer(db(), longWord).size(), 2u) << "FTS5 cuts both long words to the same term";
}

}  // namespace
}  // namespace mivra
