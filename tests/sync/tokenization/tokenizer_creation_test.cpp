/*
 * Checks how TokenizerProcessorsRegistry picks a tokenizer for a file and how the readers it
 * creates answer requests for a window of bytes. A record's method, its multi-line setting and the
 * file's size decide between a line tokenizer, a reader that tokenizes in memory and a reader of
 * ranges stored in the database. The readers answer through a QFuture that is completed later, so
 * the tests wait with await before they read a result. The fixture gives each test its own
 * directory, database and repositories. The later tests build readers directly to check windows,
 * limits and failures.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "core/db/database_setup.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "support/test_support.h"
#include "sync/tokenization/regexp_matcher_tokenizer.h"
#include "sync/tokenization/token_readers.h"
#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_test_support.h"

namespace mivra {
namespace {

using test::Ranges;

// Multi-line, so that the choice of method depends on the file's size. Extended turns the escaped
// text into two real line feeds, which makes paragraphs the tokens.
const TokenizerRecordDto kMultiLineSplitter = test::tokenizerRecord(
    "blocks", "string_splitter", {{"splitters", {"\\n\\n"}}, {"Extended", true}, {"isMultiline", true}});

// Waits until the answer is there, then returns it. result() throws again an exception stored in
// the future, which the tests of failures rely on. If the wait times out, the failure is recorded
// and result() goes on to block.
std::vector<FileRange> await(QFuture<std::vector<FileRange>> future) {
    EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
    return future.result();
}

class TokenizerCreationTest : public ::testing::Test {
protected:
    // The order matters: the database is set up before the two repositories are built on the
    // manager, which they need for their whole life.
    void SetUp() override {
        m_manager = std::make_unique<DatabaseManager>(m_dir.filePath(u"data.db"_qs));
        setUpDatabase(*m_manager);
        m_files = std::make_unique<FileRepositoryManager>(m_manager->db());
        m_ranges = std::make_unique<RangeRepositoryManager>(*m_manager, u"ranges"_qs, u"synced_tokenizer_records"_qs);
    }
    // Makes a file of an exact size under a new name, so one test can hold several. Up to 1 MiB it
    // is filled with one letter and so has no line break; above that it is only resized, since
    // size is what matters there. The file is closed when the function returns, which puts
    // buffered bytes on disk before the path is used.
    QString fileOfSize(int64_t size, char fill = 'a') {
        const QString path = m_dir.filePath(QStringLiteral("f%1.txt").arg(m_count++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        if (size <= 1 << 20)
            file.write(QByteArray(size, fill));
        else
            file.resize(size);  // sparse
        return path;
    }
    // Members are destroyed in reverse order: the repositories go before the manager they use, and
    // the directory is removed last, once the database in it is closed.
    QTemporaryDir m_dir;
    int m_count = 0;
    std::unique_ptr<DatabaseManager> m_manager;
    std::unique_ptr<FileRepositoryManager> m_files;
    std::unique_ptr<RangeRepositoryManager> m_ranges;
    TokenizerProcessorsRegistry m_registry;
};

// The order is not alphabetical, so a container sorted by key would fail here. The key for the
// full-file range is known to the registry as a fake one but has no entry, so asking for its entry
// throws.
TEST_F(TokenizerCreationTest, RegistryHoldsTheThreeProcessorsInOrder) {
    std::vector<QString> keys;
    for (const auto& [key, entry] : m_registry.tokenizerRegistryEntries()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<QString>{u"regexp_matcher"_qs, u"string_splitter"_qs, u"regexp_splitter"_qs}));
    try {
        m_registry.getRegistryEntryRequire(u"_full_file_range_fake_processor_key"_qs);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Unknown tokenizer processor with key: _full_file_range_fake_processor_key");
    }
    EXPECT_TRUE(TokenizerProcessorsRegistry::isFakeTokenizerProcessorKey(u"_full_file_range_fake_processor_key"_qs));
    EXPECT_TRUE(m_registry.getRegistryEntryRequire(u"string_splitter"_qs)
                    .toString()
                    .startsWith(u"tokenizerProcessorKey=string_splitter , lineTokenizerCreator="_qs));
}

// The sizes lie on both sides of each limit: 4168 bytes is the last size tokenized in memory and
// 66688 the last one preprocessed as a whole, and one byte more moves to the next method.
TEST_F(TokenizerCreationTest, MethodFollowsTheFileSizeUnlessNamed) {
    const RegistryEntry& entry = m_registry.getRegistryEntryRequire(u"string_splitter"_qs);
    const struct {
        int64_t size;
        TokenizerProcessingMethod expected;
    } bySize[] = {
        {0, TokenizerProcessingMethod::fullInflight},
        {4168, TokenizerProcessingMethod::fullInflight},
        {4169, TokenizerProcessingMethod::fullPreprocessing},
        {66688, TokenizerProcessingMethod::fullPreprocessing},
        {66689, TokenizerProcessingMethod::chunkedPreprocesing},
    };
    for (const auto& c : bySize) {
        SCOPED_TRACE(c.size);
        const QString path = fileOfSize(c.size);
        EXPECT_EQ(m_registry.resolveTokenizerMethod(entry, path, kMultiLineSplitter), c.expected);
        // Not multi-line: line by line at any size.
        EXPECT_EQ(m_registry.resolveTokenizerMethod(
                      entry, path, test::tokenizerRecord("w", "string_splitter", {{"splitters", {" "}}})),
                  TokenizerProcessingMethod::lineInflight);
    }
    const QString big = fileOfSize(10'000'000);
    // A named method wins over the size, even in memory for a file of ten million bytes. This is
    // the method resolved; the worker behind it may still be chosen by size, as a later test
    // shows.
    for (TokenizerProcessingMethod named :
         {TokenizerProcessingMethod::fullInflight, TokenizerProcessingMethod::lineInflight,
          TokenizerProcessingMethod::fullPreprocessing}) {
        TokenizerRecordDto r = kMultiLineSplitter;
        r.method = named;
        EXPECT_EQ(m_registry.resolveTokenizerMethod(entry, big, r), named);
    }
    // auto_ has the same effect as a record that names no method.
    TokenizerRecordDto autoMethod = kMultiLineSplitter;
    autoMethod.method = TokenizerProcessingMethod::auto_;
    EXPECT_EQ(m_registry.resolveTokenizerMethod(entry, big, autoMethod),
              TokenizerProcessingMethod::chunkedPreprocesing);
    // Choosing by size needs the file, so for this multi-line record a missing one is an error and
    // does not count as size 0.
    EXPECT_THROW(m_registry.resolveTokenizerMethod(entry, m_dir.filePath(u"missing"_qs), kMultiLineSplitter), Error);
}

// The three sizes fall into the three ranges of the size rule: in memory, stored as a whole,
// stored in chunks.
TEST_F(TokenizerCreationTest, CreatesTheTokenizerOfTheChosenMethod) {
    const QString small = fileOfSize(4168);
    const QString medium = fileOfSize(4169);
    const QString large = fileOfSize(66689);

    auto created = m_registry.createTokenizer(kMultiLineSplitter, small, *m_files, *m_ranges);
    // Works although the file has no row in the database, since a tokenizer working in memory does
    // not look for one.
    ASSERT_TRUE(dynamic_cast<InFlightWorkerReader*>(created.get()));

    // The record does not ask for multi-line matching, so a line tokenizer is created although the
    // file is large.
    auto line = m_registry.createTokenizer(test::tokenizerRecord("w", "regexp_matcher", {{"matchPattern", "\\w+"}}),
                                           large, *m_files, *m_ranges);
    EXPECT_TRUE(dynamic_cast<RegexpMatcherTokenizerLine*>(line.get()));

    // Stored methods need the file's row, then its sync record.
    try {
        // The expected message ends with a space, which is part of the text.
        m_registry.createTokenizer(kMultiLineSplitter, medium, *m_files, *m_ranges);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "File is not registered in repository: " + medium.toStdString() + " ");
    }
    const int64_t fileId = m_files->createFileRecord(medium).fileId;
    // The file is known but has not been synced with this tokenizer. That is an expected state, so
    // the answer is a null pointer and not an exception, and callers must check for it.
    EXPECT_EQ(m_registry.createTokenizer(kMultiLineSplitter, medium, *m_files, *m_ranges), nullptr);

    // The tokenizer's key must equal the one in the record, "blocks", or createTokenizer would not
    // find the sync record made here.
    m_ranges->insertTokenizerInTrx(u"blocks"_qs);
    const int64_t syncId = m_ranges->getOrCreateSyncRecord(fileId, u"blocks"_qs).syncRecordId;
    m_ranges->insertRangesInTrx(syncId, {FileRange(5, 10), FileRange(20, 25), FileRange(30, 40)});
    auto stored = m_registry.createTokenizer(kMultiLineSplitter, medium, *m_files, *m_ranges);
    ASSERT_TRUE(dynamic_cast<PreprocessedTokenizerReader*>(stored.get()));
    // Touching ranges are included by the stored reader.
    EXPECT_EQ(test::bounds(await(static_cast<TokenizerReader*>(stored.get())->readTokenRanges(FileRange(10, 20)))),
              (Ranges{{5, 10}, {20, 25}}));

    // The preview never needs the database, and uses the worker the sync would use.
    auto preview = m_registry.createTokenizerInflight(fileOfSize(4169), FileRange(0, 4169), kMultiLineSplitter);
    auto* previewReader = dynamic_cast<InFlightWorkerReader*>(preview.get());
    ASSERT_TRUE(previewReader);
    EXPECT_EQ(previewReader->worker()->typeName(), u"StringSplitterTokenizerWorkerFull"_qs);
    auto bigPreview = m_registry.createTokenizerInflight(large, std::nullopt, kMultiLineSplitter);
    EXPECT_EQ(dynamic_cast<InFlightWorkerReader*>(bigPreview.get())->worker()->typeName(),
              u"StringSplitterTokenizerWorkerChunked"_qs);
}

// The reader looks up the size at each request, so it follows a file that grows or shrinks after
// the reader was made. The window has no effect on the answer, and an empty file gives one empty
// range, 0-0, and not an empty list.
TEST_F(TokenizerCreationTest, FullFileTokenizerFollowsTheFileSize) {
    const QString path = fileOfSize(1000);
    TokenizerRecordDto fullFile =
        test::tokenizerRecord("_full_file_range_fake_key", "_full_file_range_fake_processor_key", Json::object());
    // This processor key has no registry entry, so createTokenizer has to handle it before it
    // looks for one.
    auto tokenizer = m_registry.createTokenizer(fullFile, path, *m_files, *m_ranges);
    auto* reader = dynamic_cast<FullFileRangeCalculateReader*>(tokenizer.get());
    ASSERT_TRUE(reader);
    EXPECT_EQ(test::bounds(await(reader->readTokenRanges(FileRange(10, 20)))), (Ranges{{0, 1000}}));
    QFile(path).resize(1200);
    EXPECT_EQ(test::bounds(await(reader->readTokenRanges(FileRange(0, 5)))), (Ranges{{0, 1200}}));
    QFile(path).resize(0);
    EXPECT_EQ(test::bounds(await(reader->readTokenRanges(FileRange(0, 5)))), (Ranges{{0, 0}}));
    EXPECT_TRUE(m_registry.createTokenizerInflight(path, FileRange(0, 9), fullFile));
}

// An explicit in-memory method on a large file: tokenized in chunks, off the UI thread.
TEST_F(TokenizerCreationTest, ExplicitInMemoryMethodOnALargeFileStaysBounded) {
    QByteArray bytes;
    // Each of the first ten paragraphs takes 8 bytes, 6 of text and 2 line feeds, so they start at
    // 0, 8, 16 and 24. The total is far above 66688 bytes, where chunks are used.
    for (int i = 0; bytes.size() < 300000; ++i) bytes += "para " + QByteArray::number(i) + "\n\n";
    const QString path = m_dir.filePath(u"big.txt"_qs);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing writes out what is still buffered, so the registry sees the full size and the reader
    // the full content.
    file.close();
    TokenizerRecordDto r = kMultiLineSplitter;
    r.method = TokenizerProcessingMethod::fullInflight;
    auto tokenizer = m_registry.createTokenizer(r, path, *m_files, *m_ranges);
    auto* reader = dynamic_cast<InFlightWorkerReader*>(tokenizer.get());
    ASSERT_TRUE(reader);
    // The named method decides that the tokens stay in memory, but not that the whole text is
    // loaded at once.
    EXPECT_EQ(reader->worker()->typeName(), u"StringSplitterTokenizerWorkerChunked"_qs);
    QFuture<std::vector<FileRange>> future = reader->readTokenRanges(FileRange(0, 30));
    // The test cannot fail by chance if the worker is quick, because nothing between the request
    // and this check runs the event loop.
    EXPECT_FALSE(future.isFinished());  // answered later, through the event loop
    EXPECT_EQ(test::bounds(await(future)), (Ranges{{0, 6}, {8, 14}, {16, 22}, {24, 30}}));
}

// Stored ranges are read off the UI thread, seeking from the record's longest range before the window: a range
// that begins long before the window is found, also one that a pass stored after the first read, once that pass
// ended. A reader gone before its answer leaves a cancelled future.
TEST_F(TokenizerCreationTest, StoredReaderFindsRangesThatBeganLongBeforeTheWindow) {
    const QString path = fileOfSize(5000);
    const int64_t fileId = m_files->createFileRecord(path).fileId;
    m_ranges->insertTokenizerInTrx(u"stored"_qs);
    const int64_t syncId = m_ranges->getOrCreateSyncRecord(fileId, u"stored"_qs).syncRecordId;
    // The longest range is 300 bytes. For a window starting at 250 the search must begin at or
    // before 0 to find the range 0-300.
    m_ranges->insertRangesInTrx(syncId, {FileRange(0, 300), FileRange(400, 410), FileRange(1000, 1010)});
    PreprocessedTokenizerReader reader(syncId, *m_ranges);
    QFuture<std::vector<FileRange>> first = reader.readTokenRanges(FileRange(250, 405));
    EXPECT_FALSE(first.isFinished());  // answered later, through the event loop
    EXPECT_EQ(test::bounds(await(first)), (Ranges{{0, 300}, {400, 410}}));

    // This range is 1990 bytes long and starts at 10. With the old longest length of 300, a search
    // for the window at 1500 would begin at 1200 and miss it.
    m_ranges->insertRangesInTrx(syncId, {FileRange(10, 2000)});
    const QDateTime now = QDateTime::currentDateTime();
    // Ends the pass. It has to come after the insert and before the next request, since that is
    // when the same reader takes the new longest length into account.
    m_ranges->updateSyncInfo(syncId, 1, 1, now, now, 4);
    EXPECT_EQ(test::bounds(await(reader.readTokenRanges(FileRange(1500, 1600)))), (Ranges{{10, 2000}}));

    // Declared outside the block, so that the future outlives the reader that made it.
    QFuture<std::vector<FileRange>> orphan;
    {
        PreprocessedTokenizerReader gone(syncId, *m_ranges);
        orphan = gone.readTokenRanges(FileRange(0, 10));
    }
    // A cancelled future counts as finished too, so this wait ends. await is not used, because it
    // would go on to read a result that a cancelled future does not have.
    EXPECT_TRUE(test::waitUntil([&] { return orphan.isFinished(); }));
    EXPECT_TRUE(orphan.isCanceled());
}

// Stands in for a real tokenizer: it ignores the text, reports 0-5, 10-15 and 20-25, and counts
// how often it was run. The counter belongs to the test, because the worker itself is moved into
// the reader. It is atomic so that a pass on another thread can be counted, and it must be
// declared before the reader so that it outlives the worker.
class CountingWorker : public TokenizerFullWorker {
public:
    CountingWorker(std::atomic<int>& passes) : TokenizerFullWorker(-1, {}), m_passes(passes) {}
    QString typeName() const override { return QStringLiteral("CountingWorker"); }
    void processContent(const QString&, int64_t, int64_t, const utf8::Replacements&) override {
        ++m_passes;
        for (int64_t s : {0, 10, 20}) addFileRange(FileRange(s, s + 5));
    }

private:
    std::atomic<int>& m_passes;
};

// One pass over the file serves all three requests, the last of which is made after the pass has
// ended. The counter at the end shows that the ranges were kept and not computed again.
TEST_F(TokenizerCreationTest, InFlightReaderReadsOnceAndAnswersOverlaps) {
    const QString path = fileOfSize(100);
    std::atomic<int> passes = 0;
    InFlightWorkerReader reader(std::make_unique<CountingWorker>(passes), path);
    EXPECT_FALSE(reader.isRead());
    // Both requests are made before the read ends; both wait for it.
    auto first = reader.readTokenRanges(FileRange(0, 12));
    auto second = reader.readTokenRanges(FileRange(15, 20));
    // True as soon as the first request is made, though the result is not there yet: it says that
    // the read was started, which keeps the second request from starting another.
    EXPECT_TRUE(reader.isRead());
    EXPECT_EQ(test::bounds(await(first)), (Ranges{{0, 5}, {10, 15}}));
    EXPECT_EQ(test::bounds(await(second)), Ranges{});  // [10,15) and [20,25) only touch it
    // The window cuts into both ranges: 10-15 ends after 12, and 20-25 begins before 21.
    EXPECT_EQ(test::bounds(await(reader.readTokenRanges(FileRange(12, 21)))), (Ranges{{10, 15}, {20, 25}}));
    EXPECT_EQ(passes.load(), 1);
}

// The worker reports three ranges, one more than allowed, so the read fails instead of giving a
// shortened list.
TEST_F(TokenizerCreationTest, InFlightReaderRefusesToKeepTooManyRanges) {
    const QString path = fileOfSize(100);
    std::atomic<int> passes = 0;
    InFlightWorkerReader reader(std::make_unique<CountingWorker>(passes), path, std::nullopt, /*maxRanges=*/2);
    try {
        await(reader.readTokenRanges(FileRange(0, 100)));
        FAIL();
    } catch (const Error& e) {
        // Only the start of the message is compared, up to the point where the limit has been
        // named.
        EXPECT_EQ(std::string(e.what()).rfind("Too many tokens to keep in memory: more than 2 in ", 0), 0u);
    }
    // The failure goes to the request that started the read. A later one gets an empty list
    // without an error, so an empty answer does not prove that the file has no tokens.
    EXPECT_TRUE(await(reader.readTokenRanges(FileRange(0, 100))).empty());
}

// A file that cannot be read is treated like too many ranges: one exception, then empty answers.
// The reader counts as read even after the failure, so the next request does not throw again.
TEST_F(TokenizerCreationTest, InFlightReaderOfAMissingFileFailsOnce) {
    std::atomic<int> passes = 0;
    InFlightWorkerReader reader(std::make_unique<CountingWorker>(passes), m_dir.filePath(u"missing"_qs));
    EXPECT_THROW(await(reader.readTokenRanges(FileRange(0, 10))), Error);
    EXPECT_TRUE(reader.isRead());
    EXPECT_EQ(await(reader.readTokenRanges(FileRange(0, 10))).size(), 0u);
}

}  // namespace
}  // namespace mivra
