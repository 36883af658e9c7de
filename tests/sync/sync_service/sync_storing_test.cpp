// How the per-file sync stores its output: the rows equal those of a plain reference insert, a failed batch leaves
// nothing of itself, the log line tells the real write time, and a record claims state 1 only with all its ranges,
// also when two syncs on two connections interleave.
#include <QRegularExpression>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/io/read_only_file.h"
#include "core/status_bar_provider.h"
#include "support/log_capture.h"
#include "sync/sync_service/sync_files_helper.h"
#include "sync/sync_service/sync_isolate_methods.h"
#include "sync/sync_service/sync_test_support.h"

namespace mivra::test {
namespace {

using Rows = std::vector<std::tuple<QString, int64_t, int64_t>>;
using Blocks = std::vector<std::pair<int64_t, QString>>;

const std::vector<QString> kKeys = {"words_ml", "digits_ml"};
constexpr int kBatch = int(SyncFilesHelper::kBatchSize);

// Text with malformed UTF-8 here and there: a lone continuation byte, truncated sequences, an encoded surrogate.
QByteArray textWithMalformedBytes(int pieces) {
    static const char* malformed[] = {"\xff", "\xc3(", "\xe2\x82 ", "\xf0\x9f\x98", "\xed\xa0\x80", "\x80\x80"};
    QByteArray text;
    for (int i = 0; i < pieces; ++i) text += sampleText(5000, unsigned(100 + i)) + malformed[i % 6] + " 12" + " ";
    return text;
}

// Every stored range by tokenizer key, and the file's search blocks, of the database at `path`.
Rows rangeRows(Db& db) {
    Rows rows;
    Stmt stmt = db.prepare(
        "SELECT s.tokenizer_key, r.start, r.end FROM ranges r JOIN synced_tokenizer_records s USING (sync_record_id) "
        "ORDER BY 1, 2, 3");
    while (stmt.step()) rows.emplace_back(stmt.columnText(0), stmt.columnInt(1), stmt.columnInt(2));
    return rows;
}

Blocks blockRows(Db& db) {
    Blocks blocks;
    Stmt stmt = db.prepare("SELECT start_offset, content FROM indexed_search ORDER BY start_offset");
    while (stmt.step()) blocks.emplace_back(stmt.columnInt(0), stmt.columnText(1));
    return blocks;
}

class SyncStoringTest : public SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        addCustom(customTokenizer("words_ml", "string_splitter",
                                  Json{{"splitters", Json::array({" "})}, {"isMultiline", true}}));
        addCustom(
            customTokenizer("digits_ml", "regexp_matcher", Json{{"matchPattern", R"(\d+)"}, {"isMultiline", true}}));
    }

    std::vector<TokenizerRecordDto> records() { return {tokenizer("words_ml"), tokenizer("digits_ml")}; }
    void refuseOneBatch(const std::vector<QString>& keys, const std::function<int(int)>& pickBatch);
    // Adds the tokenizers to the catalog; their keys.
    std::vector<QString> catalogue(const std::vector<TokenizerRecordDto>& records) {
        std::vector<QString> keys;
        for (const TokenizerRecordDto& record : records) {
            addCustom(record);
            keys.push_back(record.tokenKey);
        }
        return keys;
    }

    // What the sync must store for `path`, made the plain way in a database of its own: one pass with the same
    // workers, each range inserted by itself.
    std::pair<Rows, Blocks> referenceRows(const QString& path) {
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(m_dir.filePath("reference.db") + suffix);
        DatabaseManager manager(m_dir.filePath("reference.db"));
        setUpDatabase(manager);
        Db& db = manager.db();
        RangeRepositoryManager ranges(manager, "ranges", "synced_tokenizer_records");
        for (const QString& key : kKeys) ranges.insertTokenizerInTrx(key);
        const std::int64_t fileId = FileRepositoryManager(db).createFileRecord(path).fileId;
        const TokenizerProcessorsRegistry processors;
        std::vector<std::unique_ptr<FileWorker>> workers;
        for (const TokenizerRecordDto& record : records()) {
            const std::int64_t id = ranges.getOrCreateSyncRecord(fileId, record.tokenKey).syncRecordId;
            workers.push_back(
                processors.getRegistryEntryRequire(record.tokenizerProcKey).chunkedTokenizerWorkerCreator(id, record));
            workers.back()->listen({[&db, id](const FileRange& r) {
                                        db.execute(
                                            "INSERT OR IGNORE INTO ranges (sync_record_id, start, end) "
                                            "VALUES (?, ?, ?)",
                                            {id, r.start, r.end});
                                    },
                                    {}});
        }
        workers.push_back(std::make_unique<SearchIndexTokenizerWorkerChunked>(0, TokenizerConfig::object()));
        workers.back()->listen({[&db, fileId](const FileRange& r) {
                                    db.execute(
                                        "INSERT INTO indexed_search (file_id, content, start_offset) VALUES "
                                        "(?, ?, ?)",
                                        {fileId, *r.text, r.start});
                                },
                                {}});
        std::vector<FileWorker*> pass;
        for (const auto& w : workers) pass.push_back(w.get());
        db.exec("BEGIN");
        FileProcessingEngine(path, pass).processFile();
        db.exec("COMMIT");
        std::pair<Rows, Blocks> rows{rangeRows(db), blockRows(db)};
        manager.close();
        return rows;
    }

    Rows storedRows() { return rangeRows(db()); }
};

// The file's tokenizers in either order: the first record's ranges are stored as they come, the second's are kept
// aside until the pass has ended (with "words_ml" second, they fill several batches there).
class SyncStoringOrderTest : public SyncStoringTest, public testing::WithParamInterface<std::vector<QString>> {};

INSTANTIATE_TEST_SUITE_P(BothOrders, SyncStoringOrderTest,
                         testing::Values(std::vector<QString>{"words_ml", "digits_ml"},
                                         std::vector<QString>{"digits_ml", "words_ml"}),
                         [](const auto& instance) {
                             return instance.param[0] == "words_ml" ? "WordsFirst" : "DigitsFirst";
                         });

TEST_P(SyncStoringOrderTest, StoredRowsEqualAPlainReferenceInsert) {
    auto entry = addFile("mixed.txt", textWithMalformedBytes(60), GetParam());
    const auto [ranges, blocks] = referenceRows(entry->path);
    // Several full batches and a last short one, and multi-row statements cut anywhere.
    ASSERT_GT(std::count_if(ranges.begin(), ranges.end(), [](const auto& r) { return std::get<0>(r) == "words_ml"; }),
              2 * kBatch + 1);
    StatusBarProvider statusBar(&m_queue);
    syncAllAndWait();
    ASSERT_FALSE(statusBar.hasErrors()) << statusBar.lastError()->message;
    EXPECT_EQ(storedRows(), ranges);
    EXPECT_EQ(blockRows(db()), blocks);

    // A rebuild keeps the old rows that the new pass gives again and replaces the others: the file touched only,
    // cut short, and shifted by two bytes, so that no old range is right any more.
    struct Case {
        const char* name;
        QByteArray text;
    };
    int second = 30;
    for (const Case& c : {Case{"touched", textWithMalformedBytes(60)}, Case{"cut short", textWithMalformedBytes(40)},
                          Case{"shifted", "x " + textWithMalformedBytes(40)}}) {
        SCOPED_TRACE(c.name);
        writeFile(entry->path, c.text, QDateTime::currentDateTime().addSecs(second += 30));
        const auto [rebuilt, rebuiltBlocks] = referenceRows(entry->path);
        syncAllAndWait();
        ASSERT_FALSE(statusBar.hasErrors()) << statusBar.lastError()->message;
        EXPECT_EQ(storedRows(), rebuilt);
        EXPECT_EQ(blockRows(db()), rebuiltBlocks);
        for (const QString& key : kKeys)
            EXPECT_EQ(syncRecord(entry->path, key)->state, RangeRepositoryManager::kStateSynced);
    }
}

// A batch whose insert fails in its middle leaves none of its ranges, and the record asks for a rebuild; the
// batch before it stays, and the file's other tokenizer and its search blocks are stored.
// A batch of "words_ml" is refused by the database in the middle of one of its statements: that batch is rolled back
// whole, the batches before it stay, its record asks for a rebuild, and the other tokenizer and the search index are
// stored in full. `pickBatch` chooses the refused batch from the number of full batches.
void SyncStoringTest::refuseOneBatch(const std::vector<QString>& keys, const std::function<int(int)>& pickBatch) {
    auto entry = addFile("mixed.txt", textWithMalformedBytes(60), keys);
    const auto [ranges, blocks] = referenceRows(entry->path);
    m_service->syncTokenizerCatalogInBackground(m_catalog, m_queue);
    waitIdle();
    const std::int64_t fileId = FileRepositoryManager(db()).createFileRecord(entry->path).fileId;
    // The records in the file's order, as the sync would make them.
    for (const QString& key : keys) m_ranges->getOrCreateSyncRecord(fileId, key);
    const std::int64_t words = m_ranges->getOrCreateSyncRecord(fileId, "words_ml").syncRecordId;
    Rows wordRows;
    for (const auto& r : ranges)
        if (std::get<0>(r) == "words_ml") wordRows.push_back(r);
    Rows expectedDigits;
    for (const auto& r : ranges)
        if (std::get<0>(r) == "digits_ml") expectedDigits.push_back(r);
    const int fullBatches = int(wordRows.size()) / kBatch;
    ASSERT_GE(fullBatches, 2);
    ASSERT_GT(int(wordRows.size()) % kBatch, 0);
    {
        const int failing = pickBatch(fullBatches);
        // Inside one of the batch's multi-row statements.
        const int64_t refused = std::get<1>(wordRows[size_t(failing * kBatch + kBatch / 2 + 7)]);
        db().exec("CREATE TRIGGER refuse BEFORE INSERT ON ranges WHEN NEW.sync_record_id = " + std::to_string(words) +
                  " AND NEW.start = " + std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

        StatusBarProvider statusBar(&m_queue);
        syncAllAndWait();
        ASSERT_TRUE(statusBar.hasErrors());
        EXPECT_NE(statusBar.lastError()->message.find("refused"), std::string::npos) << statusBar.lastError()->message;

        const Rows before(wordRows.begin(), wordRows.begin() + failing * kBatch);
        Rows stored;
        for (const auto& r : storedRows())
            if (std::get<0>(r) == "words_ml") stored.push_back(r);
        EXPECT_EQ(stored, before);
        EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateDirty);
        EXPECT_FALSE(syncRecord(entry->path, "words_ml")->tokenizerBasedOnFileDate);
        Rows digits;
        for (const auto& r : storedRows())
            if (std::get<0>(r) == "digits_ml") digits.push_back(r);
        EXPECT_EQ(digits, expectedDigits);
        EXPECT_EQ(syncRecord(entry->path, "digits_ml")->state, RangeRepositoryManager::kStateSynced);
        EXPECT_EQ(blockRows(db()), blocks);

        db().exec("DROP TRIGGER refuse");
        syncAllAndWait();
        EXPECT_EQ(storedRows(), ranges);
    }
}

TEST_P(SyncStoringOrderTest, AFailureInTheMiddleOfABatchRollsItBackWhole) {
    refuseOneBatch(GetParam(), [](int) { return 1; });
}

// After its last full batch the tokenizer hands over nothing more, so only the end of the pass learns that the batch
// failed: its record must still not reach the synced state with the ranges of that batch missing.
TEST_P(SyncStoringOrderTest, AFailureInTheLastFullBatchIsStillSeenByTheEndOfThePass) {
    refuseOneBatch(GetParam(), [](int fullBatches) { return fullBatches - 1; });
}

// The tokenizers of every kind that the table of changed files below runs over each file: string splitters (one of
// several splitters, one of them long and with a minimum size, one by the whole-content method), a matcher, a
// matcher whose matches run over line breaks, and a regular-expression splitter.
std::vector<TokenizerRecordDto> everyKind() {
    std::vector<TokenizerRecordDto> records = {
        customTokenizer("words_ml", "string_splitter", Json{{"splitters", Json::array({" "})}, {"isMultiline", true}}),
        customTokenizer("seps_ml", "string_splitter",
                        Json{{"splitters", Json::array({"\\n", "-=-=-", " "})},
                             {"Extended", true},
                             {"minimumRangeSize", 4},
                             {"isMultiline", true}}),
        customTokenizer("words_whole", "string_splitter",
                        Json{{"splitters", Json::array({" ", ","})}, {"isMultiline", true}}),
        customTokenizer("digits_ml", "regexp_matcher", Json{{"matchPattern", R"(\d+)"}, {"isMultiline", true}}),
        customTokenizer("notes_ml", "regexp_matcher",
                        Json{{"matchPattern", "BEGIN.*?END"}, {"dotAll", true}, {"isMultiline", true}}),
        customTokenizer("spaces_ml", "regexp_splitter", Json{{"splitPattern", R"(\s+)"}, {"isMultiline", true}}),
    };
    // Chunked and whole-content workers of each kind; "spaces_ml" as the file's size decides.
    for (std::size_t i : {0, 1, 3, 4}) records[i].method = TokenizerProcessingMethod::chunkedPreprocesing;
    records[2].method = TokenizerProcessingMethod::fullPreprocessing;
    return records;
}

// Regular expressions whose matches depend on text far ahead or right behind, or on where the text ends: a
// look-ahead to the end, a match that runs as far as it can, `$`, `\b`, a pattern that matches empty, look-behinds,
// a character that the end of the text may cut, a match longer than a chunk's carry; and a separator pattern. All
// tokenize in chunks, which carry on over appended text from the restart point their last pass learnt.
std::vector<TokenizerRecordDto> hardPatterns() {
    std::vector<TokenizerRecordDto> records = {
        customTokenizer("ahead_ml", "regexp_matcher", Json{{"matchPattern", R"(foo(?=[\s\S]*END))"}}),
        customTokenizer("span_ml", "regexp_matcher", Json{{"matchPattern", R"(a[\s\S]*b)"}}),
        customTokenizer("late_ml", "regexp_matcher", Json{{"matchPattern", R"(\[[^\]]*\])"}}),
        customTokenizer("rest_ml", "regexp_matcher", Json{{"matchPattern", R"(x[^\n]*)"}}),
        customTokenizer("eol_ml", "regexp_matcher", Json{{"matchPattern", R"(\d+$)"}}),
        customTokenizer("edge_ml", "regexp_matcher", Json{{"matchPattern", R"(\bend\b)"}}),
        customTokenizer("empty_ml", "regexp_matcher", Json{{"matchPattern", "x*"}}),
        customTokenizer("behind_ml", "regexp_matcher", Json{{"matchPattern", R"((?<=\d{2})[a-z]+|(?<=ab)cd)"}}),
        customTokenizer("euro_ml", "regexp_matcher", Json{{"matchPattern", R"(\d+|\u20ac)"}}),
        customTokenizer("gaps_ml", "regexp_splitter", Json{{"splitPattern", R"(\s+)"}}),
    };
    for (TokenizerRecordDto& record : records) {
        record.params["isMultiline"] = true;
        record.method = TokenizerProcessingMethod::chunkedPreprocesing;
    }
    return records;
}

// Whether the sync stores ranges of `record` for the file at `path` (rather than computing them on demand).
bool storesRanges(const TokenizerRecordDto& record, const QString& path) {
    const TokenizerProcessorsRegistry processors;
    const TokenizerProcessingMethod method =
        processors.resolveTokenizerMethod(processors.getRegistryEntryRequire(record.tokenizerProcKey), path, record);
    return method == TokenizerProcessingMethod::chunkedPreprocesing ||
           method == TokenizerProcessingMethod::fullPreprocessing;
}

// The ranges a rebuild of the whole file stores for `record`, and its count of them: its worker as the sync picks
// it, over the file from its start.
std::pair<std::vector<std::pair<int64_t, int64_t>>, int64_t> rebuiltRanges(const TokenizerRecordDto& record,
                                                                           const QString& path) {
    const TokenizerProcessorsRegistry processors;
    const RegistryEntry& entry = processors.getRegistryEntryRequire(record.tokenizerProcKey);
    TokenizerProcessingMethod method = processors.resolveTokenizerMethod(entry, path, record);
    if (method == TokenizerProcessingMethod::fullPreprocessing &&
        ReadOnlyFile::sizeOf(path) > TokenizerProcessorsRegistry::kFullPreprocessingMaxBytes)
        method = TokenizerProcessingMethod::chunkedPreprocesing;
    SyncInfoRecord syncRecord;
    std::unique_ptr<FileWorker> worker =
        SyncFilesHelper::_getTokenPreprocessingWorker(entry, method, record, syncRecord);
    std::set<std::pair<int64_t, int64_t>> ranges;
    worker->listen({[&](const FileRange& r) { ranges.emplace(r.start, r.end); }, {}});
    FileProcessingEngine(path, {worker.get()}).processFile();
    return {{ranges.begin(), ranges.end()}, worker->tokenCount()};
}

// The outcome line shows each worker's real database write time, the one its record keeps.
// A file changed after its sync keeps the blocks before the change (their rows stay) and ends up with the blocks a
// rebuild stores; text appended costs only the last block at most, so appends alone never count as many removed
// rows for the index's optimisation. A file that only grew is read from its last block on: the rows where the file
// grew but its start changed (same size, cut and grown again, an edit under the last block, replaced by rename)
// must still be found and rebuilt. The tokenizers' ranges, which a file that only grew tokenizes from a kept range on,
// must equal a rebuild's too, with their counts: also where the new text completes a separator, a token or a match
// that the old end had cut.
TEST_F(SyncStoringTest, AChangedFileKeepsItsBlocksBeforeTheChangeAndStoresWhatARebuildWould) {
    std::vector<TokenizerRecordDto> kinds = everyKind();
    for (TokenizerRecordDto& record : hardPatterns()) kinds.push_back(std::move(record));
    const std::vector<QString> keys = catalogue(kinds);
    const auto records = std::make_shared<const TokenizerRecordList>(kinds);
    const QByteArray body = sampleText(40000, 5);
    const QByteArray lines =
        "a first appended line with enough words to make a block of its own\n"
        "and a second one\nthird\n";
    struct Case {
        const char* what;
        QByteArray before;
        std::vector<QByteArray> after;  // synced one after the other
        int maxRemoved;                 // stored rows of the file that may be removed by each; -1: any
        bool byRename = false;          // the new content comes as another file renamed over this one
    };
    QByteArray edited = body + "\n";
    edited.replace(20000, 5, "EDITS");
    const QByteArray more = sampleText(30000, 9);
    const std::vector<Case> cases = {
        {"appended after a line break", body + "\n", {body + "\n" + lines}, 1},
        {"appended to a last line without a line break", body, {body + " more words" + "\n" + lines}, 1},
        {"appended to a short last line", body + "\nshort", {body + "\nshort" + lines}, 1},
        {"appended after CRLF", body + "\r\n", {body + "\r\n" + lines + "\r\nlast\r\n"}, 1},
        {"appended to an empty file", "", {lines}, 0},
        {"appended to three times",
         body + "\n",
         {body + "\n" + lines, body + "\n" + lines + lines, body + "\n" + lines + lines + more},
         1},
        {"edited in the middle", body + "\n", {edited}, -1},
        {"cut short", body + "\n" + lines, {body.left(30000)}, -1},
        {"two bytes put in front", body + "\n", {"x " + body + "\n"}, -1},
        {"the same size with its start changed", body + "\n", {"EDITS" + body.mid(5) + "\n"}, -1},
        {"cut short, then grown past its old size", body + "\n" + lines, {body.left(30000) + "\n" + more}, -1},
        {"edited in the middle and appended to", body + "\n", {edited + lines}, -1},
        {"its last block made to start with a line break, and appended to",
         body + "\nlast words",
         {body + "\n\nast words" + lines},
         -1},
        {"replaced by rename with a longer file", body + "\n", {edited + lines}, -1, true},
        {"a separator cut by the old end completed", body + " word -=-=", {body + " word -=-=-and on and on\n"}, 1},
        {"a token and a match run over the old end", body + " 123", {body + " 123456 words\n"}, 1},
        {"a match over lines ended by the new text",
         body + "\nBEGIN of a note\nits second line\n",
         {body + "\nBEGIN of a note\nits second line\n" + "ends here END and BEGIN again\n",
          body + "\nBEGIN of a note\nits second line\n" + "ends here END and BEGIN again\n" + lines + "END\n"},
         1},
        {"a short separator run made longer by the new text", body + "\n\n", {body + "\n\n\n  \nwords\n"}, 1},
        {"appended after a short file", "a b", {"a b c d\n"}, 1},
        {"a long last word made longer", body + " averyverylongword", {body + " averyverylongwordandmore"}, 1},
        {"appended to a file of several read blocks",
         sampleText(150000, 11) + " 12",
         {sampleText(150000, 11) + " 1234 and more\n", sampleText(150000, 11) + " 1234 and more\n" + more},
         1},
        {"a look-ahead met by the new text",
         body + "\nfoo one\nfoo two\n",
         {body + "\nfoo one\nfoo two\nthe END\n"},
         1},
        {"a bracket closed by the new text", body + " [open", {body + " [open and closed] [x] [y\n"}, 1},
        {"a character split by the old end",
         body + " 12\xe2\x82",
         {body + " 12\xe2\x82\xac"
                 "34 and\n"},
         1},
        {"a look-behind across the old end", body + " 12ab", {body + " 12abcd ok\n"}, 1},
        {"a long match in the appended text",
         sampleText(150000, 11) + "\n",
         {sampleText(150000, 11) + "\nfoo [" + sampleText(70000, 3) + "] END\nx" + QByteArray(70000, 'y') + "\n"},
         1},
        {"its last kept range's line edited, then appended to",
         body + " last words here\n",
         {body + " last wordz here\n" + lines},
         -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = addFile(QString("changed_%1.txt").arg(n++), c.before, keys);
        syncAllAndWait();
        int step = 0;
        for (const QByteArray& after : c.after) {
            SCOPED_TRACE(++step);
            const std::int64_t blocks = std::int64_t(storedBlocks(entry->path).size());
            const std::int64_t dirtyBefore = count("SELECT dirty_records_count FROM indexed_search_statistic");
            const QDateTime modified = QFileInfo(entry->path).lastModified().addSecs(10 * step);
            if (c.byRename) {
                writeFile(entry->path + ".new", after, modified);
                std::filesystem::rename((entry->path + ".new").toStdString(), entry->path.toStdString());
            } else {
                writeFile(entry->path, after, modified);
            }
            // The one-file job alone: the check job after it could optimise and reset the removed rows' count.
            SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(entry->path),
                                                         records, m_manager->path());
            for (const TokenizerRecordDto& record : kinds) {
                SCOPED_TRACE(record.tokenKey.toStdString());
                if (!storesRanges(record, entry->path)) {
                    EXPECT_FALSE(syncRecord(entry->path, record.tokenKey));
                    continue;
                }
                const auto [expected, tokens] = rebuiltRanges(record, entry->path);
                EXPECT_EQ(storedRanges(entry->path, record.tokenKey), expected);
                const auto stored = syncRecord(entry->path, record.tokenKey);
                ASSERT_TRUE(stored);
                EXPECT_EQ(stored->state, RangeRepositoryManager::kStateSynced);
                EXPECT_EQ(count("SELECT tokens_count FROM synced_tokenizer_records WHERE sync_record_id = " +
                                std::to_string(stored->syncRecordId)),
                          tokens);
            }
            Blocks expected;
            for (const FileRange& block : onDemandSearchBlocks(entry->path))
                expected.emplace_back(block.start, *block.text);
            EXPECT_EQ(storedBlocks(entry->path), expected);
            // Every removed row counts as removed, once.
            const std::int64_t removed =
                count("SELECT dirty_records_count FROM indexed_search_statistic") - dirtyBefore;
            EXPECT_LE(removed, blocks);
            if (c.maxRemoved >= 0) {
                EXPECT_LE(removed, c.maxRemoved);
            }
            EXPECT_EQ(count("SELECT alive_records_count FROM indexed_search_statistic"),
                      count("SELECT count(*) FROM indexed_search"));
            const auto record = syncRecord(entry->path, RangeRepositoryManager::kSearchIndexKey);
            EXPECT_EQ(record->state, 1);
            // The record counts all of the file's blocks, also those before where the pass began to read.
            EXPECT_EQ(count("SELECT tokens_count FROM synced_tokenizer_records WHERE sync_record_id = " +
                            std::to_string(record->syncRecordId)),
                      std::int64_t(expected.size()));
        }
    }
}

// A file that only grew is tokenized by a string splitter from a kept range on, and by a regular expression in
// chunks from the restart point its last pass learnt: their ranges well before the old end are not written again (a
// row put among them stays), while a whole-content worker rebuilds the whole file (the row goes). A pass that fails
// leaves no record of what the ranges were built from, so the pass after it tokenizes the whole file.
TEST_F(SyncStoringTest, AnAppendKeepsASplittersRangesBeforeItAndAFailedPassLeavesAWholeRebuild) {
    const std::vector<TokenizerRecordDto> kinds = everyKind();
    const std::vector<QString> keys = catalogue(kinds);
    const auto records = std::make_shared<const TokenizerRecordList>(kinds);
    QByteArray text = sampleText(40000, 7) + "\n";
    auto entry = addFile("grown.txt", text, keys);
    syncAllAndWait();
    constexpr std::int64_t kMarkEnd = 999999;
    const auto putMarks = [&] {
        for (const QString& key : keys)
            db().execute("INSERT INTO ranges (sync_record_id, start, end) VALUES (?, 1, ?)",
                         {syncRecord(entry->path, key)->syncRecordId, kMarkEnd});
    };
    const auto marked = [&](const QString& key) {
        return count("SELECT count(*) FROM ranges WHERE start = 1 AND end = " + std::to_string(kMarkEnd) +
                     " AND sync_record_id = " + std::to_string(syncRecord(entry->path, key)->syncRecordId)) == 1;
    };
    int second = 0;
    const auto append = [&](const QByteArray& more) {
        text += more;
        writeFile(entry->path, text, QFileInfo(entry->path).lastModified().addSecs(++second));
        SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(entry->path), records,
                                                     m_manager->path());
    };
    putMarks();
    append("an appended line of words 42\n");
    for (const TokenizerRecordDto& record : kinds)
        EXPECT_EQ(marked(record.tokenKey), record.tokenizerProcKey == "string_splitter" ||
                                               record.method == TokenizerProcessingMethod::chunkedPreprocesing)
            << record.tokenKey.toStdString();

    const std::int64_t words = syncRecord(entry->path, "words_ml")->syncRecordId;
    db().exec("CREATE TRIGGER refuse BEFORE INSERT ON ranges WHEN NEW.sync_record_id = " + std::to_string(words) +
              " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_ANY_THROW(append("another appended line\n"));
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateDirty);
    EXPECT_EQ(count("SELECT count(*) FROM indexed_search_prefix WHERE sync_record_id = " + std::to_string(words)), 0);
    db().exec("DROP TRIGGER refuse");
    append("and a third\n");
    EXPECT_FALSE(marked("words_ml"));
    EXPECT_TRUE(marked("seps_ml"));
    EXPECT_EQ(storedRanges(entry->path, "words_ml"), rebuiltRanges(kinds[0], entry->path).first);
}

// The restart point is what makes carrying on exact: one stored a match late keeps a match that the appended text
// made longer, and the ranges no longer equal a rebuild's.
TEST_F(SyncStoringTest, ARestartPointStoredAMatchLateGivesOtherRangesThanARebuild) {
    const std::vector<TokenizerRecordDto> kinds = {everyKind()[3]};  // "\d+", in chunks
    const std::vector<QString> keys = catalogue(kinds);
    const auto records = std::make_shared<const TokenizerRecordList>(kinds);
    const QByteArray text = sampleText(40000, 7) + " 123";
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late);
        auto entry = addFile(late ? "late.txt" : "exact.txt", text, keys);
        syncAllAndWait();
        const std::int64_t id = syncRecord(entry->path, keys[0])->syncRecordId;
        const auto restart = [&] {
            return count("SELECT last_block_start FROM indexed_search_prefix WHERE sync_record_id = " +
                         std::to_string(id));
        };
        // Before the last match, which more digits would make longer.
        EXPECT_EQ(restart(), text.size() - 3);
        if (late)
            db().execute("UPDATE indexed_search_prefix SET last_block_start = ? WHERE sync_record_id = ?",
                         {std::int64_t(text.size()), id});
        writeFile(entry->path, text + "456 and 7\n", QFileInfo(entry->path).lastModified().addSecs(1));
        SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(entry->path), records,
                                                     m_manager->path());
        const auto rebuilt = rebuiltRanges(kinds[0], entry->path).first;
        EXPECT_EQ(storedRanges(entry->path, keys[0]) == rebuilt, !late);
    }
}

// A match too long for a chunk's carry is cut where a chunk ends. A pass that carries on from near the old end, with
// no other worker reading from the start, cuts it where a rebuild from the start cuts it: at the same chunk ends.
TEST_F(SyncStoringTest, ALongMatchInAppendedTextIsCutWhereARebuildCutsIt) {
    const std::vector<TokenizerRecordDto> kinds = {hardPatterns()[3]};  // "x[^\n]*"
    const std::vector<QString> keys = catalogue(kinds);
    const auto records = std::make_shared<const TokenizerRecordList>(kinds);
    const QByteArray text = sampleText(150000, 11) + "\n";
    auto entry = addFile("long.txt", text, keys);
    syncAllAndWait();
    writeFile(entry->path, text + "x" + QByteArray(70000, 'y') + "\n",
              QFileInfo(entry->path).lastModified().addSecs(1));
    SycnIsolateMethods::syncCatalogItemInIsolate(std::make_shared<const FileCatalogItemDto>(entry->path), records,
                                                 m_manager->path());
    EXPECT_EQ(storedRanges(entry->path, keys[0]), rebuiltRanges(kinds[0], entry->path).first);
}

TEST_F(SyncStoringTest, OutcomeLineShowsTheStoredWriteTime) {
    auto entry = addFile("mixed.txt", textWithMalformedBytes(30), kKeys);
    LogCapture log("sync_service");
    syncAllAndWait();
    std::string line;
    for (const LogRecord& record : log.records())
        if (record.message.rfind("sync for file complete with results: ", 0) == 0) line = record.message;
    ASSERT_FALSE(line.empty());
    static const QRegularExpression result(
        QStringLiteral(R"(syncRecordId:(\d+) durationTokenization=\S+ durationDbWrite=(\d+):(\d+):(\d+)\.(\d+))"));
    int seen = 0;
    for (auto it = result.globalMatch(QString::fromStdString(line)); it.hasNext(); ++seen) {
        const QRegularExpressionMatch m = it.next();
        const int64_t micros =
            ((m.captured(2).toLongLong() * 60 + m.captured(3).toLongLong()) * 60 + m.captured(4).toLongLong()) *
                1000000 +
            m.captured(5).toLongLong();
        EXPECT_GT(micros, 0) << line;
        EXPECT_EQ(count("SELECT duration_dbwrite FROM synced_tokenizer_records WHERE sync_record_id = " +
                        m.captured(1).toStdString()),
                  micros / 1000)
            << line;
    }
    EXPECT_EQ(seen, 3) << line;
}

// Turns between two threads: each runs until it hands the turn to the other.
struct Turns {
    std::mutex mutex;
    std::condition_variable changed;
    int turn = 0;
    void handTo(int next) {
        {
            std::lock_guard lock(mutex);
            turn = next;
        }
        changed.notify_all();
    }
    bool waitFor(int mine) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return turn == mine; });
    }
};

// One sync of the file on a connection of its own, in a thread of its own, that hands the turn over after its
// `handOverAt`-th commit (the write lock is released by then) and waits to get it back.
struct Pass {
    Pass(int own, int handOver, Turns& shared) : self(own), handOverAt(handOver), turns(shared) {}
    int self;
    int handOverAt;
    Turns& turns;
    int commits = 0;
    std::string failure;

    static int onCommit(void* context, sqlite3*, const char*, int) {
        auto* pass = static_cast<Pass*>(context);
        if (++pass->commits == pass->handOverAt) {
            pass->turns.handTo(1 - pass->self);
            pass->turns.waitFor(pass->self);
        }
        return SQLITE_OK;
    }

    void run(const QString& dbPath, const std::vector<TokenizerRecordDto>& records, const FileCatalogItemDto& entry,
             const std::function<void(DatabaseManager&)>& afterPass) {
        if (!turns.waitFor(self)) return;
        DatabaseManager manager(dbPath);
        {
            Db& conn = manager.db();
            sqlite3_wal_hook(conn.handle(), &Pass::onCommit, this);
            FileRepositoryManager files(conn);
            RangeRepositoryManager ranges(manager, "ranges", "synced_tokenizer_records");
            SearchRepository search(conn, "indexed_search", "indexed_search_statistic");
            const TokenizerProcessorsRegistry processors;
            try {
                SyncFilesHelper::syncFileCatalogItem(records, entry, {conn, files, ranges, search, processors});
            } catch (const std::exception& e) {
                failure = e.what();
            }
            afterPass(manager);
        }
        manager.close();
        turns.handTo(1 - self);
    }
};

// Two syncs of one file on two connections: the first stores a few batches, the second clears the records and
// stores one batch, then the first goes on. The first must not claim state 1 over ranges the second deleted; it
// leaves the records to the second, which completes them.
TEST_F(SyncStoringTest, InterleavedSyncsOnTwoConnectionsNeverLeaveASyncedRecordWithMissingRanges) {
    auto entry = addFile("mixed.txt", textWithMalformedBytes(80), kKeys);
    const auto [ranges, blocks] = referenceRows(entry->path);
    m_service->syncTokenizerCatalogInBackground(m_catalog, m_queue);
    waitIdle();

    // A record in state 1 holds exactly the reference's ranges.
    const auto checkClaims = [&, ranges = ranges](DatabaseManager& manager, const char* when) {
        RangeRepositoryManager repository(manager, "ranges", "synced_tokenizer_records");
        const auto file = FileRepositoryManager(manager.db()).readFileByPath(entry->path);
        ASSERT_TRUE(file);
        for (const QString& key : kKeys) {
            const auto record = repository.getSyncInfoRecord(file->fileId, key);
            if (!record || record->state != RangeRepositoryManager::kStateSynced) continue;
            Rows stored, expected;
            for (const FileRange& r : repository.getRangesInRange(record->syncRecordId, 0, INT64_MAX))
                stored.emplace_back(key, r.start, r.end);
            for (const auto& r : ranges)
                if (std::get<0>(r) == key) expected.push_back(r);
            EXPECT_EQ(stored, expected) << when << ": " << key.toStdString() << " claims state 1";
        }
    };

    Turns turns;
    // First: its file row, three new records and three clears, then two batches before the second one starts.
    Pass first{0, 9, turns};
    // Second: three clears and one batch.
    Pass second{1, 4, turns};
    const std::vector<TokenizerRecordDto> defs = records();
    const QString dbPath = m_manager->path();
    std::thread a([&] { first.run(dbPath, defs, *entry, [&](DatabaseManager& m) { checkClaims(m, "first"); }); });
    std::thread b([&] { second.run(dbPath, defs, *entry, [&](DatabaseManager& m) { checkClaims(m, "second"); }); });
    a.join();
    b.join();

    EXPECT_EQ(first.commits >= first.handOverAt, true) << "the first pass ended before it handed over";
    EXPECT_NE(first.failure.find("cleared by another sync"), std::string::npos) << first.failure;
    EXPECT_EQ(second.failure, "");
    for (const QString& key : kKeys)
        EXPECT_EQ(syncRecord(entry->path, key)->state, RangeRepositoryManager::kStateSynced);
    EXPECT_EQ(storedRows(), ranges);
    EXPECT_EQ(blockRows(db()), blocks);
}

}  // namespace
}  // namespace mivra::test
