// The sync jobs against real files and a real data.db: what a full sync stores, when it rebuilds, and the
// queueing rules of the service.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstring>

#include "core/db/sqlite_db.h"
#include "core/status_bar_provider.h"
#include "support/log_capture.h"
#include "sync/sync_service/sync_files_helper.h"
#include "sync/sync_service/sync_isolate_methods.h"
#include "sync/sync_service/sync_test_support.h"

namespace mivra::test {
namespace {

using Pairs = std::vector<std::pair<int64_t, int64_t>>;

// The reserved key of a file's search index. It stands in the sync records beside the tokenizer
// keys, so syncRecord(path, kSearch) tells whether the search blocks were built, just as another
// key tells it for a tokenizer's ranges.
const QString kSearch = RangeRepositoryManager::kSearchIndexKey;

// Sizes on both sides of the in-memory and the whole-file limits.
const std::vector<qsizetype> kSizes = {0, 100, 4168, 4169, 66688, 66689, 300000};

// Adds three custom tokenizers to the base fixture's catalog. The tests change files or catalogs,
// run the jobs through m_queue and wait, then read data.db. Expected ranges and blocks are mostly
// not written out: onDemandRanges() and onDemandSearchBlocks() work them out from the same file,
// so a test holds for whatever text sampleText() gives.
class SyncServiceTest : public SyncFixture {
protected:
    // The base class is set up first because the lines below edit m_catalog. The key list grows
    // here too; googletest makes a new fixture object for each test, so the added keys do not pile
    // up.
    void SetUp() override {
        SyncFixture::SetUp();
        // The raw string passes a backslash and an n as the second splitter, not a line break.
        addCustom(customTokenizer(
            "words_ml", "string_splitter",
            Json{{"splitters", Json::array({" ", R"(\n)"})}, {"Extended", true}, {"isMultiline", true}}));
        addCustom(customTokenizer("commas_full", "string_splitter", Json{{"splitters", Json::array({","})}}));
        // The method is changed on the record inside the catalog's map, so each later lookup of
        // commas_full sees it. With it the tokenizer stores ranges whatever the file's size, which
        // is why storingKeys() lists it unconditionally.
        m_catalog->customTokenizerMap().find("commas_full")->get()->method =
            TokenizerProcessingMethod::fullPreprocessing;
        addCustom(
            customTokenizer("numbers_ml", "regexp_matcher", Json{{"matchPattern", R"(-?\d+)"}, {"isMultiline", true}}));
        m_keys.push_back("numbers_ml");
        m_keys.push_back("_mlt_prg_sep");
    }

    // Every tokenizer of the catalog that stores ranges for a file of `size` bytes.
    std::vector<QString> storingKeys(qsizetype size) const {
        // Up to kInflightMaxBytes the result is commas_full alone. Above it the other storing keys
        // follow: with the seven keys present after SetUp() that makes five, as commas_full is not
        // added twice and _lines and _full_file_range_fake_key never store anything.
        std::vector<QString> keys = {"commas_full"};
        if (size > TokenizerProcessorsRegistry::kInflightMaxBytes)
            for (const QString& key : m_keys)
                if (key != "commas_full" && key != "_lines" && key != "_full_file_range_fake_key") keys.push_back(key);
        return keys;
    }

    // The keys the full-sync test associates with its files; SetUp() adds two more. The two that
    // store nothing are in here on purpose, so that the test can check that being associated does
    // not give them a record.
    std::vector<QString> m_keys = {"words_ml", "commas_full", "_dbl_prg_sep", "_lines", "_full_file_range_fake_key"};
};

// Runs one full sync over files of each size in kSizes, then checks per file which keys have a
// record, that their ranges equal the on-demand ones, and that the search blocks are there at
// every size.
TEST_F(SyncServiceTest, FullSyncStoresWhatTheTokenizersGiveOnDemand) {
    // Attached to the queue before any job is queued, so that a job's failure is seen. The message
    // after the assertion below is evaluated only when the assertion fails, so lastError() is not
    // dereferenced without an error.
    StatusBarProvider statusBar(&m_queue);
    for (qsizetype size : kSizes) addFile(QString("f%1.txt").arg(size), sampleText(size, unsigned(size)), m_keys);
    syncAllAndWait();
    ASSERT_FALSE(statusBar.hasErrors()) << statusBar.lastError()->message;

    // Every known key is in the database, with the reserved search key.
    EXPECT_EQ(count("SELECT count(*) FROM tokenizers"),
              qsizetype(TokenizerRegistry(*m_catalog).allTokenizers().size()) + 1);
    for (qsizetype size : kSizes) {
        SCOPED_TRACE(size);
        const QString p = path(QString("f%1.txt").arg(size));
        for (const QString& key : storingKeys(size)) {
            SCOPED_TRACE(key.toStdString());
            auto record = syncRecord(p, key);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->state, RangeRepositoryManager::kStateSynced);
            // The record keeps the modification time of the file it was built from. Later syncs
            // depend on it to tell an unchanged file from a changed one.
            EXPECT_EQ(record->tokenizerBasedOnFileDate->toMSecsSinceEpoch(),
                      SyncFilesHelper::lastModifiedOf(p).toMSecsSinceEpoch());
            const Pairs stored = storedRanges(p, key);
            // The empty file still gets a synced record for commas_full, only without ranges. For
            // the other sizes this check also keeps the next comparison from passing with two
            // empty lists.
            EXPECT_EQ(stored.empty(), size == 0);
            EXPECT_EQ(stored, onDemandRanges(tokenizer(key), p));
        }
        // On-demand methods and the Full File keep no sync record.
        EXPECT_FALSE(syncRecord(p, "_lines"));
        EXPECT_FALSE(syncRecord(p, "_full_file_range_fake_key"));
        // words_ml is associated with the small files as well, but at these sizes it leaves no
        // record: its ranges are worked out on demand.
        if (size <= TokenizerProcessorsRegistry::kInflightMaxBytes) {
            EXPECT_FALSE(syncRecord(p, "words_ml"));
        }

        // Search blocks do not follow the size rule of the tokenizers: they are compared for each
        // file, by start offset and text.
        std::vector<std::pair<int64_t, QString>> expected;
        for (const FileRange& block : onDemandSearchBlocks(p)) expected.emplace_back(block.start, *block.text);
        EXPECT_EQ(storedBlocks(p), expected);
    }
}

// The time of the last build, syncedWhen, serves as the evidence: it stays the same when a pass
// skips the file. For a changed file the stored date, ranges and blocks must all match the new
// content.
TEST_F(SyncServiceTest, UnchangedFileIsNotRebuiltAndAChangedOneIs) {
    // An hour back, so that both changed dates below, base + 60 s and base - 60 s, lie before the
    // first sync. A rule that compared the file's date with the time of the sync would miss both
    // changes.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    auto entry = addFile("a.txt", sampleText(70000, 1), {"words_ml"});
    // Writes the same text again just to give the file the known date base.
    writeFile(entry->path, sampleText(70000, 1), base);
    syncAllAndWait();
    const auto first = syncRecord(entry->path, "words_ml");
    ASSERT_TRUE(first && first->syncedWhen);

    syncAllAndWait();
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->syncedWhen, first->syncedWhen);
    EXPECT_EQ(syncRecord(entry->path, kSearch)->syncedWhen, syncRecord(entry->path, kSearch)->syncedWhen);

    struct Case {
        const char* name;
        QDateTime modified;
    };
    // Later, and earlier than both the last build and the sync time: a file replaced by an older copy, or one whose
    // change during a pass left it older than the pass's end, is rebuilt all the same.
    for (const Case& c : {Case{"newer", base.addSecs(60)}, Case{"older", base.addSecs(-60)}}) {
        SCOPED_TRACE(c.name);
        // The text differs from the first one in length, 90000 against 70000, and between the two
        // cases through the second argument, so ranges left over from an earlier pass would not
        // match.
        writeFile(entry->path, sampleText(90000, unsigned(c.modified.toSecsSinceEpoch())), c.modified);
        bool called = false;
        // Goes through the one-file job instead of the full sync, so this also checks that such a
        // job rebuilds the search blocks along with the requested tokenizer and calls back.
        m_service->syncCatalogItemInBackground(entry, m_queue, std::vector<QString>{"words_ml"}, lookup(),
                                               [&](const auto&) { called = true; });
        waitIdle();
        EXPECT_TRUE(called);
        // The stored date is now exactly the file's, also in the "older" case, where it has moved
        // backwards.
        EXPECT_EQ(syncRecord(entry->path, "words_ml")->tokenizerBasedOnFileDate->toMSecsSinceEpoch(),
                  c.modified.toMSecsSinceEpoch());
        EXPECT_EQ(storedRanges(entry->path, "words_ml"), onDemandRanges(tokenizer("words_ml"), entry->path));
        std::vector<std::pair<int64_t, QString>> expected;
        for (const FileRange& block : onDemandSearchBlocks(entry->path))
            expected.emplace_back(block.start, *block.text);
        EXPECT_EQ(storedBlocks(entry->path), expected);
    }
}

// The file on disk does not change here, so its date gives no reason for a rebuild. The dirty
// state set for the tokenizer's key is what makes the next sync build its ranges again.
TEST_F(SyncServiceTest, EditedTokenizerMarkedStaleIsRebuiltByTheNextSync) {
    auto entry = addFile("a.txt", sampleText(80000, 2), {"words_ml"});
    syncAllAndWait();
    const Pairs before = storedRanges(entry->path, "words_ml");

    // A reference to the catalog's own record: the edit below reaches the next sync, and the
    // comparison at the end uses the edited parameters.
    auto& record = *m_catalog->customTokenizerMap().find("words_ml");
    record->params["splitters"] = Json::array({","});
    m_ranges->markSyncRecordDirtyForTokenizerKey("words_ml");
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateDirty);
    syncAllAndWait();

    const Pairs after = storedRanges(entry->path, "words_ml");
    // Shows that the new splitter really changes the result; otherwise ranges kept from before the
    // edit could pass the next check.
    EXPECT_NE(after, before);
    EXPECT_EQ(after, onDemandRanges(*record, entry->path));
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateSynced);
}

// Three things leave at once: a file, one file's association with words_ml, and words_ml itself.
// The next full sync has to delete their rows and leave those of kept.txt that are still wanted.
TEST_F(SyncServiceTest, FilesAndTokenizersThatLeaveTheCatalogsLoseTheirRows) {
    auto kept = addFile("kept.txt", sampleText(70000, 3), {"words_ml", "commas_full"});
    auto gone = addFile("gone.txt", sampleText(70000, 4), {"words_ml"});
    syncAllAndWait();
    // Read before the sync, because the file's row is gone afterwards and the id could no longer
    // be looked up; the queries below need it to find leftovers.
    const std::int64_t goneId = *fileId(gone->path);

    m_files->remove(gone->path);
    associate(kept->path, {"commas_full"});
    m_catalog->customTokenizerMap().erase("words_ml");
    syncAllAndWait();

    EXPECT_FALSE(fileId(gone->path));
    for (const char* table : {"synced_tokenizer_records", "indexed_search"})
        EXPECT_EQ(count("SELECT count(*) FROM " + std::string(table) + " WHERE file_id = " + std::to_string(goneId)),
                  0);
    EXPECT_EQ(count("SELECT count(*) FROM tokenizers WHERE tokenizer_key = 'words_ml'"), 0);
    EXPECT_FALSE(syncRecord(kept->path, "words_ml"));
    EXPECT_TRUE(syncRecord(kept->path, "commas_full"));
    EXPECT_TRUE(syncRecord(kept->path, kSearch));
    // The ranges table is reached through sync_record_id, not through a file id. The left join
    // therefore looks for ranges whose record no longer exists, which a delete that stopped at the
    // records would leave behind.
    EXPECT_EQ(count("SELECT count(*) FROM ranges r LEFT JOIN synced_tokenizer_records s USING (sync_record_id) "
                    "WHERE s.sync_record_id IS NULL"),
              0);

    // A missing file keeps its row but nothing is built for it.
    auto missing = std::make_shared<FileCatalogItemDto>(path("missing.txt"));
    m_files->insert(missing->path, missing);
    syncAllAndWait();
    EXPECT_TRUE(fileId(missing->path));
    EXPECT_FALSE(syncRecord(missing->path, kSearch));
}

// A catalogued file that is gone (deleted, or a folder or a link loop in its place) loses what was stored of it at its
// next sync, by the full sync of the next start or a one-file job: no search finds it and no record calls it synced.
// Its row stays, as its catalog entry does, and it is built again once it is back.
TEST_F(SyncServiceTest, AFileThatIsGoneLosesItsRangesAndBlocks) {
    // The lambdas capture nothing, so they convert to the plain function pointer of the struct.
    // They return void, as the ASSERT macros inside them require.
    const struct {
        const char* what;
        void (*replace)(const QString& path);
    } ways[] = {
        {"deleted", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }},
        {"replaced by a folder",
         [](const QString& p) {
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_TRUE(QDir().mkdir(p));
         }},
        {"replaced by a link loop",
         [](const QString& p) {
             // Two links that point at each other: p leads to p.other and p.other leads back to p.
             // The path exists as a link, but following it never ends at a file.
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_TRUE(QFile::link(p + ".other", p));
             ASSERT_TRUE(QFile::link(p, p + ".other"));
         }},
    };
    StatusBarProvider statusBar(&m_queue);
    // A bystander that stays in the catalog through all rounds. Its word and its commas_full
    // record are checked each time, so a delete that reached beyond the file that is gone would
    // show.
    auto other = addFile("other.txt", "the other file keeps otherword, and its commas\n", {"commas_full"});
    // Counts the rows of the full-text index that match a word, that is, what a search would find,
    // not just what the records claim.
    const auto hits = [&](const char* word) {
        return count(std::string("SELECT count(*) FROM indexed_search WHERE indexed_search MATCH '") + word + "'");
    };
    int round = 0;
    for (const auto& way : ways) {
        // Three ways with two kinds of job make six rounds, with files gone0.txt to gone5.txt. A
        // new name per round keeps one round's file row from being taken for the next one's.
        for (const bool oneFileJob : {false, true}) {
            SCOPED_TRACE(std::string(way.what) + (oneFileJob ? ", one-file job" : ", full sync"));
            const QString name = QString("gone%1.txt").arg(round++);
            // The closing text brings the word to search for and at least one comma, so that both
            // the search index and commas_full have something to lose.
            auto entry = addFile(name, sampleText(5000, 3) + " goneword, the end\n", {"commas_full"});
            syncAllAndWait();
            ASSERT_EQ(syncRecord(entry->path, kSearch)->state, RangeRepositoryManager::kStateSynced);
            ASSERT_FALSE(storedRanges(entry->path, "commas_full").empty());
            ASSERT_EQ(hits("goneword"), 1);
            const std::int64_t id = *fileId(entry->path);

            way.replace(entry->path);
            if (oneFileJob) {
                m_service->syncCatalogItemInBackground(entry, m_queue, std::vector<QString>{"commas_full"}, lookup());
                waitIdle();
            } else {
                syncAllAndWait();
            }
            // The same id as before: the row was kept, not deleted and inserted again.
            EXPECT_EQ(fileId(entry->path), id);
            EXPECT_EQ(hits("goneword"), 0);
            for (const char* table : {"synced_tokenizer_records", "indexed_search"})
                EXPECT_EQ(
                    count(std::string("SELECT count(*) FROM ") + table + " WHERE file_id = " + std::to_string(id)), 0)
                    << table;
            EXPECT_EQ(count("SELECT count(*) FROM ranges r LEFT JOIN synced_tokenizer_records s "
                            "USING (sync_record_id) WHERE s.sync_record_id IS NULL"),
                      0);
            EXPECT_EQ(hits("otherword"), 1);
            EXPECT_EQ(syncRecord(other->path, "commas_full")->state, RangeRepositoryManager::kStateSynced);

            // Back again: built again.
            QDir(entry->path).removeRecursively();
            // With the call above, this clears whatever the round left in the way: a folder, a
            // link or its partner. Calls that find nothing to remove do no harm, and their results
            // are ignored. The path has to be free before a regular file can be written there.
            QFile::remove(entry->path);
            QFile::remove(entry->path + ".other");
            writeFile(entry->path, "back with backword, at last\n");
            syncAllAndWait();
            EXPECT_EQ(syncRecord(entry->path, kSearch)->state, RangeRepositoryManager::kStateSynced);
            EXPECT_EQ(storedRanges(entry->path, "commas_full"), onDemandRanges(tokenizer("commas_full"), entry->path));
            EXPECT_EQ(hits("backword"), 1);
            // Takes the restored file out of the catalog and, with the sync after it, out of the
            // index. Otherwise its backword would still be found in the next round, and the count
            // there would be 2 instead of 1.
            m_files->remove(entry->path);
            syncAllAndWait();
        }
    }
    // Covers all six rounds: a file that is gone is not an error of the job.
    EXPECT_FALSE(statusBar.hasErrors()) << statusBar.lastError()->message;
}

// The unknown key stands before words_ml in the first file's list, and a second file follows. A
// sync that stopped at the key would leave words_ml without a record in one or both of them.
TEST_F(SyncServiceTest, UnknownAssociatedKeyIsSkippedAndReported) {
    StatusBarProvider statusBar(&m_queue);
    auto first = addFile("a.txt", sampleText(70000, 5), {"nope", "words_ml"});
    auto second = addFile("b.txt", sampleText(70000, 6), {"words_ml"});
    syncAllAndWait();

    for (const auto& entry : {first, second}) EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, 1);
    ASSERT_TRUE(statusBar.hasErrors());
    EXPECT_EQ(statusBar.lastError()->message, "Unknown tokenizer with key: nope");
}

// Entries that cannot be read (a folder, a FIFO, a socket, a file without read access) are the entries' own state,
// like a missing file: each is named in a warning of its own, the files around them sync, and the job does not fail
// (which would show one entry's state as the job's error at every start).
TEST_F(SyncServiceTest, EntriesThatCannotBeReadAreNamedAndTheJobGoesOn) {
    StatusBarProvider statusBar(&m_queue);
    test::LogCapture log("sync_service");
    auto first = addFile("a.txt", sampleText(70000, 9), {"words_ml"});
    std::vector<QString> unreadable;
    // Enters a path into the catalog and associates it without creating anything on disk. The
    // caller makes the special entry first, so what the sync meets there is a folder, FIFO, socket
    // or barred file rather than a missing one.
    const auto add = [&](const QString& entryPath) {
        m_files->insert(entryPath, std::make_shared<FileCatalogItemDto>(entryPath));
        associate(entryPath, {"words_ml"});
        unreadable.push_back(entryPath);
    };
    ASSERT_TRUE(QDir().mkpath(path("folder.txt")));
    add(path("folder.txt"));
    // Opening a FIFO for reading normally waits for a writer, and here none comes. A job that
    // simply opened the entry would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.txt")).constData(), 0644), 0);
    add(path("fifo.txt"));
    // Binding the socket is what creates its entry in the file system.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(path("socket.txt"));
    // sun_path is a fixed array. A path strictly shorter than it leaves at least one byte of the
    // zeroed structure behind the copy, which ends the string.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    add(path("socket.txt"));
    // A file's mode bars only a user without the right to pass over it.
    if (::geteuid() != 0) {
        writeFile(path("secret.txt"), "secret words");
        ASSERT_EQ(::chmod(QFile::encodeName(path("secret.txt")).constData(), 0), 0);
        add(path("secret.txt"));
    }
    // Added after the unreadable entries, as a.txt was added before them, so that there are
    // readable files on both sides in order of insertion.
    auto second = addFile("b.txt", sampleText(70000, 10), {"words_ml"});
    syncAllAndWait();
    ::close(socket);

    for (const auto& entry : {first, second}) {
        EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, 1);
        EXPECT_EQ(storedRanges(entry->path, "words_ml"), onDemandRanges(tokenizer("words_ml"), entry->path));
    }
    EXPECT_FALSE(statusBar.hasErrors()) << statusBar.lastError()->message;
    for (const QString& entry : unreadable) {
        SCOPED_TRACE(entry.toStdString());
        EXPECT_FALSE(syncRecord(entry, "words_ml"));
        // Exactly one warning per entry: the path is part of the prefix, so a single summary for
        // all of them, or the same entry reported once per tokenizer, would not pass.
        EXPECT_EQ(
            log.countStartingWith("WARNING: syncFileCatalogItem() file " + entry.toStdString() + " cannot be read ("),
            1u);
    }
    // A one-file sync of such an entry, as the watcher asks for one, ends the same way.
    m_service->syncCatalogItemInBackground(std::make_shared<FileCatalogItemDto>(path("fifo.txt")), m_queue,
                                           std::vector<QString>{"words_ml"}, lookup());
    // This job names the FIFO directly, with no other file to sync. It must still come to an end
    // and report no error.
    waitIdle();
    EXPECT_FALSE(statusBar.hasErrors()) << statusBar.lastError()->message;
}

// A tokenizer whose pattern is too complex for a file's text fails for that file alone: the file's other tokenizer and
// its search blocks are stored, the failed record asks for a rebuild, and the error reaches the status bar.
TEST_F(SyncServiceTest, ATokenizerThatFailsOnAFileLeavesItsOtherTokenizersStored) {
    addCustom(customTokenizer("nested_ml", "regexp_matcher", Json{{"matchPattern", "(a+)+$"}, {"isMultiline", true}}));
    StatusBarProvider statusBar(&m_queue);
    // The run of 40 letters can be divided among the repetitions of (a+)+ in 2^39 ways, and the b
    // behind it keeps each of them from reaching the end. The matcher gives up on such a text. The
    // sample text before it gives words_ml and the search index enough to store.
    auto entry =
        addFile("a.txt", sampleText(70000, 11) + "\n" + QByteArray(40, 'a') + "b\n", {"nested_ml", "words_ml"});
    syncAllAndWait();

    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateSynced);
    EXPECT_EQ(storedRanges(entry->path, "words_ml"), onDemandRanges(tokenizer("words_ml"), entry->path));
    EXPECT_EQ(syncRecord(entry->path, "_searchIndex")->state, RangeRepositoryManager::kStateSynced);
    EXPECT_GT(count("SELECT count(*) FROM indexed_search"), 0);
    EXPECT_NE(syncRecord(entry->path, "nested_ml")->state, RangeRepositoryManager::kStateSynced);
    // Without a file date the record cannot pass for up to date at the next sync, even though the
    // file has not changed since.
    EXPECT_FALSE(syncRecord(entry->path, "nested_ml")->tokenizerBasedOnFileDate);
    // The failed pass's mark is gone from the count: no tokens are stored for it.
    EXPECT_EQ(count("SELECT tokens_count FROM synced_tokenizer_records WHERE tokenizer_key = 'nested_ml'"), 0);
    ASSERT_TRUE(statusBar.hasErrors());
    EXPECT_NE(statusBar.lastError()->message.find("too complex"), std::string::npos) << statusBar.lastError()->message;
}

// The thread of a sync job that reads and tokenizes a file while the job stores logs as the job's worker does: with
// the prefix "isolate:", at info and above whatever the UI thread's level.
TEST_F(SyncServiceTest, TheReadingThreadLogsAsTheJobsWorker) {
    addCustom(customTokenizer("nested_ml", "regexp_matcher", Json{{"matchPattern", "(a+)+$"}, {"isMultiline", true}}));
    addFile("a.txt", sampleText(70000, 11) + "\n" + QByteArray(40, 'a') + "b\n", {"nested_ml"});
    const QString logFile = path("app_log.log");
    const Level before = logging::rootLevel();
    // Opens the root level completely: only then does the absence of the FINE message below mean
    // something, since at a higher level it would be dropped anyway. The level is global, so the
    // old one is put back afterwards for the tests that follow.
    logging::setRootLevel(Level::ALL);
    LogCapture log;
    {
        // A queue of its own, because the log file is given to its constructor. It lives only in
        // this block and is gone before the file is read.
        IsolateFunctionQueue queue(logFile);
        m_service->syncAll(m_files, m_catalog, queue);
        ASSERT_TRUE(waitUntil([&] { return !queue.isProcessing(); }, 60000));
    }
    logging::setRootLevel(before);
    EXPECT_EQ(log.countStartingWith("FINE: processFile(): filePath="), 0u);
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // With the multiline option ^ matches at the start of each line, so the prefix has to open the
    // line. The [^\n]* parts keep the whole match within one message.
    const QRegularExpression failure(
        QStringLiteral("^isolate:SEVERE: [^\\n]*: file_tokenization_workers: [^\\n]* failed for "),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(failure.match(text).hasMatch()) << text.toStdString();
}

// A tokenizer whose pattern does not compile is left out like one that fails while running: every file it is
// associated with still stores its other tokenizers and its search blocks, and the error is shown once.
TEST_F(SyncServiceTest, ATokenizerThatCannotBeMadeLeavesTheFilesOtherTokenizersStored) {
    // Neither the group nor the character class is closed, so the expression is invalid before any
    // text is looked at.
    addCustom(
        customTokenizer("broken_ml", "regexp_matcher", Json{{"matchPattern", "(unclosed[a-"}, {"isMultiline", true}}));
    StatusBarProvider statusBar(&m_queue);
    // The broken key comes first in one file's list and last in the other's, so the result may not
    // depend on whether words_ml is reached before or after it.
    auto first = addFile("a.txt", sampleText(70000, 21), {"broken_ml", "words_ml"});
    auto second = addFile("b.txt", sampleText(70000, 22), {"words_ml", "broken_ml"});
    syncAllAndWait();

    for (const auto& entry : {first, second}) {
        SCOPED_TRACE(entry->path.toStdString());
        EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateSynced);
        EXPECT_EQ(storedRanges(entry->path, "words_ml"), onDemandRanges(tokenizer("words_ml"), entry->path));
        EXPECT_EQ(syncRecord(entry->path, "_searchIndex")->state, RangeRepositoryManager::kStateSynced);
        EXPECT_NE(syncRecord(entry->path, "broken_ml")->state, RangeRepositoryManager::kStateSynced);
    }
    EXPECT_GT(count("SELECT count(*) FROM indexed_search"), 0);
    // One error for two files: the tokenizer is reported once, not for each file it is associated
    // with.
    ASSERT_EQ(statusBar.errors().size(), 1u);
    EXPECT_NE(statusBar.lastError()->message.find("(unclosed[a-"), std::string::npos) << statusBar.lastError()->message;
    // Its records are dirty and count no token: no pass builds them, so none left its mark in the count.
    EXPECT_EQ(count("SELECT count(*) FROM synced_tokenizer_records WHERE tokenizer_key = 'broken_ml' AND state = 2 "
                    "AND tokens_count = 0"),
              2);
}

// data.db is a cache: once a job meets a damaged file it is moved aside, created anew and refilled, with one warning;
// once per run, so a file damaged again only fails its jobs.
TEST_F(SyncServiceTest, ADamagedDatabaseIsRebuiltOncePerRun) {
    auto first = addFile("a.txt", sampleText(300000, 31), {"words_ml"});
    auto second = addFile("b.txt", sampleText(300000, 32), {"words_ml"});
    syncAllAndWait();
    int resyncs = 0;
    // Registered after the first sync, so that one runs without it. The callback both counts the
    // rebuilds and queues the full sync that fills the new file again; without that sync the
    // tables would stay empty.
    m_service->rebuildDatabaseWhenUnreadable(m_queue, *m_manager, [&] {
        ++resyncs;
        m_service->syncAll(m_files, m_catalog, m_queue);
    });
    StatusBarProvider statusBar(&m_queue);
    LogCapture log("model.core.db.database_manager");
    const auto damage = [&] {
        // Brings all pages from the write-ahead log into data.db and empties the log. Pages still
        // in the log would be read from there, and the damage to the main file could go unnoticed.
        db().exec("PRAGMA wal_checkpoint(TRUNCATE);");
        m_manager->close();
        QFile file(path("data.db"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Counts in units of 4096 bytes and zeroes the middle half. With 100 pages, writing starts
        // at 25 * 4096 = 102400 and covers 50 pages, up to offset 307200. The first quarter, with
        // the file's header, stays intact, so the damage shows only when the pages behind it are
        // used.
        const qint64 pages = file.size() / 4096;
        ASSERT_GT(pages, 40);
        file.seek(pages / 4 * 4096);
        file.write(QByteArray((pages / 2) * 4096, '\0'));
        file.close();
        // Changes both source files, so that the next sync has to replace their stored ranges and
        // blocks and so runs into the zeroed pages. Unchanged files might be skipped without
        // touching them. The dates lie ahead of the present, by 60 s the first time and 61 s after
        // one rebuild.
        for (const auto& entry : {first, second})
            writeFile(entry->path, sampleText(300000, 33), QDateTime::currentDateTime().addSecs(60 + resyncs));
    };
    damage();
    syncAllAndWait();

    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(log.countStartingWith("WARNING: Database "), 1u);
    EXPECT_TRUE(QFileInfo::exists(path("data.db.unreadable")));
    // The integrity check gives a single row "ok" for a sound database and one row per problem
    // otherwise, so a count of zero means that the new file is sound.
    EXPECT_EQ(count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
    for (const auto& entry : {first, second}) {
        SCOPED_TRACE(entry->path.toStdString());
        EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateSynced);
        EXPECT_EQ(storedRanges(entry->path, "words_ml"), onDemandRanges(tokenizer("words_ml"), entry->path));
    }
    // The job that met the damage still counts as failed, although the rebuild after it succeeded.
    ASSERT_TRUE(statusBar.hasErrors());

    damage();
    // Drops the error of the first damage, so that the last check can only be met by the second
    // one.
    statusBar.clearErrors();
    syncAllAndWait();
    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(log.countStartingWith("WARNING: Database "), 1u);
    EXPECT_TRUE(statusBar.hasErrors());
}

// A search that finds the database unreadable asks for the very rebuild a job leads to: after the job that has the
// file open, and only the first time in the run; any other error of a search asks for none.
TEST_F(SyncServiceTest, AnUnreadableDatabaseFoundByASearchIsRebuiltOnceLikeOneFoundByAJob) {
    addFile("a.txt", sampleText(300000, 41), {"words_ml"});
    int resyncs = 0;
    // Here the callback just counts: what matters is when and how often the rebuild happens, not
    // that the new file is filled again.
    m_service->rebuildDatabaseWhenUnreadable(m_queue, *m_manager, [&] { ++resyncs; });
    LogCapture log("model.core.db.database_manager");
    // SQLITE_CORRUPT_VTAB is an extended code of SQLITE_CORRUPT: 267 is 11 + 256, so the low byte
    // is the primary code. An exact comparison with SQLITE_CORRUPT would miss it, and full-text
    // tables report this code.
    const auto malformed =
        std::make_exception_ptr(SqliteError(SQLITE_CORRUPT_VTAB, "database disk image is malformed"));

    // A mistake in the query says nothing about the file. The refusal must not use up the run's
    // one rebuild either: the request further down still gets it.
    EXPECT_FALSE(m_service->rebuildUnreadableDatabase(
        std::make_exception_ptr(SqliteError(SQLITE_ERROR, "fts5: syntax error near \"\"")), "syntax"));
    m_service->syncAll(m_files, m_catalog, m_queue);
    ASSERT_TRUE(m_queue.isProcessing());
    // Returns true at once, while the full sync still has the database open. The move itself waits
    // for the queue, so the old file appears under its new name only after waitIdle().
    EXPECT_TRUE(m_service->rebuildUnreadableDatabase(malformed, "search: malformed"));
    EXPECT_FALSE(QFileInfo::exists(path("data.db.unreadable"))) << "not under the running job";
    waitIdle();
    EXPECT_TRUE(QFileInfo::exists(path("data.db.unreadable")));
    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(log.countStartingWith("WARNING: Database "), 1u);
    const auto lines = log.lines();
    // The text given by the caller is carried into the log as the reason, in exactly one line.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("unreadable (search: malformed)") != l.npos; }),
              1)
        << ::testing::PrintToString(lines);

    // The same error again in the same run: refused, with no further callback and no further
    // warning.
    EXPECT_FALSE(m_service->rebuildUnreadableDatabase(malformed, "again"));
    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(log.countStartingWith("WARNING: Database "), 1u);
}

TEST_F(SyncServiceTest, FailedPassLeavesRecordsThatAskForARebuild) {
    auto entry = addFile("a.txt", sampleText(70000, 7), {"words_ml"});
    syncAllAndWait();
    // Dated ahead of the first sync, so the pass has a changed file to build and reaches the
    // insert that the trigger stops.
    writeFile(entry->path, sampleText(75000, 8), QDateTime::currentDateTime().addSecs(30));
    const Pairs before = storedRanges(entry->path, "words_ml");

    // The trigger is part of the database's schema, so it holds for every connection to the file,
    // not just this one. Each insert into ranges fails, while reads, deletes and writes to other
    // tables go on working.
    db().exec("CREATE TRIGGER no_ranges BEFORE INSERT ON ranges BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    StatusBarProvider statusBar(&m_queue);
    m_service->syncCatalogItemInBackground(entry, m_queue, std::vector<QString>{"words_ml"}, lookup());
    waitIdle();
    ASSERT_TRUE(statusBar.hasErrors());
    // The record no longer claims its ranges (a record built before keeps its old ones until a pass replaces them);
    // the failed batch stored nothing of itself.
    EXPECT_EQ(storedRanges(entry->path, "words_ml"), before);
    EXPECT_EQ(syncRecord(entry->path, "words_ml")->state, RangeRepositoryManager::kStateDirty);
    EXPECT_FALSE(syncRecord(entry->path, "words_ml")->tokenizerBasedOnFileDate);

    db().exec("DROP TRIGGER no_ranges;");
    // No change to the file is needed for this: the dirty record alone makes the sync build the
    // ranges again once inserts work.
    syncAllAndWait();
    EXPECT_EQ(storedRanges(entry->path, "words_ml"), onDemandRanges(tokenizer("words_ml"), entry->path));
}

TEST_F(SyncServiceTest, MissingCatalogsAreRefusedInsteadOfReadAsEmpty) {
    auto entry = addFile("a.txt", sampleText(70000, 13), {"words_ml"});
    syncAllAndWait();
    const Pairs before = storedRanges(entry->path, "words_ml");
    ASSERT_FALSE(before.empty());
    const std::int64_t tokenizers = count("SELECT count(*) FROM tokenizers");

    StatusBarProvider statusBar(&m_queue);
    // Each request is a std::function because the lambdas capture the fixture and local variables,
    // which a plain function pointer could not hold.
    struct Case {
        const char* name;
        std::function<void()> request;
        const char* error;
    };
    // Read as empty, each would delete every file's rows, or every custom tokenizer with its ranges.
    for (const Case& c :
         {Case{"no file map", [&] { m_service->syncAllSourceCatalogInBackground(nullptr, m_catalog, m_queue); },
               "No catalog to sync"},
          Case{"no tokenizer catalog for the files",
               [&] { m_service->syncAllSourceCatalogInBackground(m_files, nullptr, m_queue); }, "No catalog to sync"},
          Case{"no tokenizer catalog", [&] { m_service->syncTokenizerCatalogInBackground(nullptr, m_queue); },
               "No tokenizer catalog to sync"}}) {
        SCOPED_TRACE(c.name);
        // Clears the error of the case before, so that front() below is the first error of this
        // request.
        statusBar.clearErrors();
        c.request();
        waitIdle();
        ASSERT_TRUE(statusBar.hasErrors());
        EXPECT_EQ(statusBar.errors().front().message, c.error);
        EXPECT_EQ(storedRanges(entry->path, "words_ml"), before);
        EXPECT_EQ(count("SELECT count(*) FROM tokenizers"), tokenizers);
        EXPECT_FALSE(storedBlocks(entry->path).empty());
    }
    // The job's function is also called directly, without the queue. It checks its arguments
    // itself and throws, so the rule does not depend on the service's own checks.
    EXPECT_THROW(SycnIsolateMethods::syncCatalogItemInIsolate(nullptr, nullptr, m_service->dbPath()), Error);
}

TEST_F(SyncServiceTest, OneFileRequestWhileTheFullSyncWaitsGetsItsCallbackAfterIt) {
    auto entry = addFile("a.txt", sampleText(70000, 9), {"words_ml"});
    std::vector<std::string> order;
    // Collects the id of each job the queue reports to this listener. The list at the end shows
    // which jobs there were, and in what order.
    m_queue.addListeners({}, {}, [&](const IsolateTask& task) { order.push_back(task.id); });
    m_service->syncAll(m_files, m_catalog, m_queue);
    ASSERT_TRUE(m_queue.isPending(SyncService::kAllFilesJobId));

    bool syncedAtCallback = false;
    int calls = 0;
    // The full sync that is still waiting covers this file too. The request therefore adds no job
    // of its own but leaves its callback, which must find the file's record already in place.
    m_service->syncCatalogItemInBackground(entry, m_queue, std::vector<QString>{"words_ml"}, lookup(),
                                           [&](const std::shared_ptr<FileCatalogItemDto>& e) {
                                               ++calls;
                                               EXPECT_EQ(e, entry);
                                               syncedAtCallback = syncRecord(entry->path, "words_ml").has_value();
                                           });
    waitIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(syncedAtCallback);
    // No id beginning with kOneFileJobId is in the list, and the search check comes once, after
    // the full sync.
    EXPECT_EQ(order, (std::vector<std::string>{SyncService::kTokenizerCatalogJobId, SyncService::kAllFilesJobId,
                                               SyncService::kSearchCheckJobId}));
}

// Two requests for the same file wait at the same time, with one for another file between them.
// They become one job that uses the later list of keys, and both callbacks are still called.
TEST_F(SyncServiceTest, MergedWaitingRequestUsesTheLatestTokenizers) {
    auto entry = addFile("a.txt", sampleText(70000, 10));
    std::vector<std::string> order;
    m_queue.addListeners({}, {}, [&](const IsolateTask& task) { order.push_back(task.id); });
    // Keeps the queue busy so that the file requests wait.
    m_service->syncTokenizerCatalogInBackground(m_catalog, m_queue);
    int calls = 0;
    m_service->syncCatalogItemInBackground(entry, m_queue, std::vector<QString>{"words_ml"}, lookup(),
                                           [&](const auto&) { ++calls; });
    auto other = addFile("b.txt", sampleText(100, 11));
    m_service->syncCatalogItemInBackground(other, m_queue, std::nullopt, {});
    // The later list replaces the first one instead of adding to it, so words_ml gets no record.
    // The unknown key in it does not keep commas_full from being stored.
    m_service->syncCatalogItemInBackground(entry, m_queue, std::vector<QString>{"commas_full", "nope"}, lookup(),
                                           [&](const auto&) { ++calls; });
    waitIdle();

    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(syncRecord(entry->path, "words_ml"));
    EXPECT_EQ(syncRecord(entry->path, "commas_full")->state, 1);
    const std::string oneFile = std::string(SyncService::kOneFileJobId) + ":";
    // The merged job keeps the place of the first request: a.txt still comes before b.txt,
    // although its last request was made after that of b.txt.
    EXPECT_EQ(order, (std::vector<std::string>{SyncService::kTokenizerCatalogJobId, oneFile + entry->path.toStdString(),
                                               oneFile + other->path.toStdString(), SyncService::kSearchCheckJobId}));
}

// A request with no list of keys means that the file has no tokenizers now, not that the stored
// ones stay. The record of words_ml goes, while the search index is kept.
TEST_F(SyncServiceTest, OneFileRequestWithoutTokenizersKeepsOnlyTheSearchIndex) {
    auto entry = addFile("a.txt", sampleText(70000, 12), {"words_ml"});
    syncAllAndWait();
    ASSERT_TRUE(syncRecord(entry->path, "words_ml"));
    m_service->syncCatalogItemInBackground(entry, m_queue, std::nullopt, {});
    waitIdle();
    EXPECT_FALSE(syncRecord(entry->path, "words_ml"));
    EXPECT_EQ(syncRecord(entry->path, kSearch)->state, 1);
    EXPECT_FALSE(storedBlocks(entry->path).empty());
}

}  // namespace
}  // namespace mivra::test

namespace mivra::test {
namespace {

// Batch sizes as the repositories log them.
std::vector<int> batchSizes(const LogCapture& log, const std::string& prefix) {
    // Takes the messages that begin with the prefix and reads the number after their last colon,
    // so one that ends in ": 512" gives 512. The sizes come in the order of the records. std::stoi
    // throws if no number follows, so a changed wording of the message fails the test.
    std::vector<int> sizes;
    for (const LogRecord& record : log.records()) {
        if (record.message.rfind(prefix, 0) != 0) continue;
        sizes.push_back(std::stoi(record.message.substr(record.message.rfind(':') + 1)));
    }
    return sizes;
}

TEST_F(SyncServiceTest, ExplicitWholeContentMethodAboveTheWholeFileLimitIsTokenizedInChunks) {
    // A copy: the method is set just for this test's call, and numbers_ml in the catalog keeps its
    // own.
    TokenizerRecordDto numbers = tokenizer("numbers_ml");
    numbers.method = TokenizerProcessingMethod::fullPreprocessing;
    // The rest of the test calls the helper directly, without a full sync. The tokenizers' rows
    // have to be in the database first, so the job that writes them runs here.
    m_service->syncTokenizerCatalogInBackground(m_catalog, m_queue);
    waitIdle();
    FileRepositoryManager files(db());
    SearchRepository search(db(), "indexed_search", "indexed_search_statistic");
    const TokenizerProcessorsRegistry processors;
    SyncRepositories repos{db(), files, *m_ranges, search, processors};

    struct Case {
        qsizetype size;
        bool whole;
    };
    // The limit itself still belongs to the whole-file side, and one byte more goes to the chunks;
    // 3000000 is well beyond it. Both tokenizers ask for the whole content, so the size alone
    // decides.
    for (const Case& c :
         {Case{TokenizerProcessorsRegistry::kFullPreprocessingMaxBytes, true},
          Case{TokenizerProcessorsRegistry::kFullPreprocessingMaxBytes + 1, false}, Case{3000000, false}}) {
        SCOPED_TRACE(c.size);
        auto entry = addFile(QString("w%1.txt").arg(c.size), sampleText(c.size, 20));
        const FileInfo file = files.createFileRecord(entry->path);
        auto collected =
            SyncFilesHelper::collectWorkersForTokenProcessing({tokenizer("commas_full"), numbers}, *entry, file.fileId,
                                                              SyncFilesHelper::lastModifiedOf(entry->path), repos);
        ASSERT_EQ(collected.rangeWorkers.size(), 2u);
        for (const auto& w : collected.rangeWorkers) {
            SCOPED_TRACE(w.worker->typeName().toStdString());
            // Both types are checked, so a worker that is neither of them, or the wrong one for
            // the size, fails.
            EXPECT_EQ(dynamic_cast<TokenizerFullWorker*>(w.worker.get()) != nullptr, c.whole);
            EXPECT_EQ(dynamic_cast<ChunkedContentWorker*>(w.worker.get()) != nullptr, !c.whole);
        }
    }
}

TEST_F(SyncServiceTest, OutputIsStoredInFullBatchesAndBoundedText) {
    constexpr int kBatch = int(SyncFilesHelper::kBatchSize);
    QByteArray manyTokens;
    // Two and a half batches of one-letter lines. words_ml splits at the line breaks and so gives
    // one range per line: two full batches and a half one are expected.
    for (int i = 0; i < kBatch * 5 / 2; ++i) manyTokens += "a\n";
    QByteArray longLines;
    // 600 lines of 10000 letters are about six million characters but few records. It is the limit
    // on a batch's text that has to divide them, not the limit on their number.
    for (int i = 0; i < 600; ++i) longLines += QByteArray(10000, 'x') + "\n";
    auto tokens = addFile("tokens.txt", manyTokens);
    auto lines = addFile("lines.txt", longLines);
    m_service->syncTokenizerCatalogInBackground(m_catalog, m_queue);
    waitIdle();

    // The batch sizes are read from the repositories' log messages, so the level is opened to let
    // these through. It is set to INFO again after the last sync.
    logging::setRootLevel(Level::ALL);
    LogCapture log;
    FileRepositoryManager files(db());
    SearchRepository search(db(), "indexed_search", "indexed_search_statistic");
    const TokenizerProcessorsRegistry processors;
    SyncRepositories repos{db(), files, *m_ranges, search, processors};
    SyncFilesHelper::syncFileCatalogItem({tokenizer("words_ml")}, *tokens, repos);
    EXPECT_EQ(batchSizes(log, "insertRanges() syncRecordId="), (std::vector<int>{kBatch, kBatch, kBatch / 2}));

    log.clear();
    // With no tokenizers the call writes only the search blocks, so the messages that follow are
    // about those.
    SyncFilesHelper::syncFileCatalogItem({}, *lines, repos);
    logging::setRootLevel(Level::INFO);
    const std::vector<int> blocks = batchSizes(log, "insertRecords() fileId=");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0] + blocks[1], 600);
    // A batch may pass the text limit by the block that fills it, but by no more: the 10000 added
    // here is the length of one line.
    EXPECT_LE(qsizetype(blocks[0]) * 10000, SyncFilesHelper::kMaxBatchTextUnits + 10000);
    EXPECT_EQ(storedBlocks(lines->path).size(), 600u);
}

}  // namespace
}  // namespace mivra::test
