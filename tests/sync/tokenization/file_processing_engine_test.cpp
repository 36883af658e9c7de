/*
 * Drives FileProcessingEngine over temporary files and checks what its workers receive, what it
 * reports back and how it treats failures. The workers are handed to the engine as pointers; a
 * test::Collector attached to a worker before the pass gathers the ranges it delivers and notes
 * its end. processFile returns pairs of worker and WorkerResult in the order the workers were
 * given, so the tests find a worker's result by index. The last two tests cover
 * SyncRecordProcessing and the text form of WorkerResult without reading a file.
 */
#include "sync/tokenization/file_processing_engine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "base/log/logging.h"
#include "support/log_capture.h"
#include "sync/tokenization/search_index_tokenizer_worker.h"
#include "sync/tokenization/string_splitter_tokenizer.h"
#include "sync/tokenization/tokenizer_test_support.h"

namespace mivra {
namespace {

// Records every chunk it is given; optionally sends one empty range.
class RecordingWorker : public ChunkedContentWorker {
public:
    explicit RecordingWorker(bool sendEmpty = false) : ChunkedContentWorker(-1, {}), m_sendEmpty(sendEmpty) {}
    QString typeName() const override { return QStringLiteral("RecordingWorker"); }
    void processChunk(const Chunk& chunk) override {
        // Kept in arrival order and as tuples, so that two workers' lists compare with == and the
        // check for adjoining offsets can walk them.
        chunks.emplace_back(chunk.text, chunk.start, chunk.end);
        // Start and end are both the chunk's start, so the first chunk of a file gives the range
        // 0-0 that the test of dropped ranges looks for in the log.
        if (m_sendEmpty) addFileRange(FileRange(chunk.start, chunk.start));
    }
    std::vector<std::tuple<QString, int64_t, int64_t>> chunks;

private:
    bool m_sendEmpty;
};

// Keeps the arguments of each processContent call, which lets a test tell one call with empty
// content from no call at all.
class RecordingFullWorker : public TokenizerFullWorker {
public:
    RecordingFullWorker() : TokenizerFullWorker(7, {}) {}
    QString typeName() const override { return QStringLiteral("RecordingFullWorker"); }
    void processContent(const QString& content, int64_t startPos, int64_t endPos, const utf8::Replacements&) override {
        calls.emplace_back(content, startPos, endPos);
    }
    std::vector<std::tuple<QString, int64_t, int64_t>> calls;
};

class FileProcessingEngineTest : public ::testing::Test {
protected:
    // The running number keeps files of one test apart. The QFile goes out of scope at the return,
    // which closes and flushes it before the caller hands the path to an engine. EXPECT is used
    // because gtest's ASSERT needs a function that returns void.
    QString writeFile(const QByteArray& bytes) {
        const QString path = m_dir.filePath(QStringLiteral("f%1.txt").arg(m_count++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Deletes the directory with the fixture. gtest builds a new fixture per test, so the
    // numbering starts at f0.txt again.
    QTemporaryDir m_dir;
    int m_count = 0;
};

TEST_F(FileProcessingEngineTest, OnePassFeedsEveryWorkerTheSameChunks) {
    // Several read blocks, multi-byte characters cut by the block size, and a few malformed bytes.
    QByteArray bytes;
    // Entries grow with the digits of i: 7 bytes for i = 0, 11 from i = 10000 on. The loop stops
    // after i = 28282 with 300003 bytes, and as 28282 % 7 is 2, the text ends in a space, not a
    // line break.
    for (int i = 0; bytes.size() < 300000; ++i) bytes += "w\xc3\xa9rd" + QByteArray::number(i) + (i % 7 ? " " : "\n");
    // 0xFF cannot occur in UTF-8. It lands between the digits of entry 10100 and its separator,
    // and shifts the rest by one byte, so offsets counted in characters or in re-encoded text
    // would go wrong from here.
    bytes.insert(100000, "\xff");
    const QString path = writeFile(bytes);

    // The raw string keeps both backslashes, so JSON yields a splitter of two characters, a
    // backslash and an n, not a line break.
    StringSplitterTokenizerWorkerChunked splitter(3, test::config(R"({"splitters": [" ", "\\n"], "Extended": true})"));
    SearchIndexTokenizerWorkerChunked search(4, {});
    RecordingWorker first;
    RecordingWorker second;
    test::Collector splitterOut(splitter);
    test::Collector searchOut(search);
    test::Collector firstOut(first);
    test::Collector secondOut(second);

    // The two recording workers stand between and after the real ones, which would show if a
    // worker changed the chunk that the next one gets.
    FileProcessingEngine engine(path, {&splitter, &first, &search, &second});
    const auto results = engine.processFile();

    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].first, &splitter);
    EXPECT_EQ(results[1].first, &first);
    EXPECT_EQ(results[2].first, &search);
    EXPECT_EQ(results[3].first, &second);
    EXPECT_EQ(results[0].second.syncRecordId, 3);
    // The count has to match what was delivered to the collector, not merely what the worker
    // found.
    EXPECT_EQ(results[0].second.tokenCount, int64_t(splitterOut.ranges.size()));
    EXPECT_EQ(results[2].second.tokenCount, int64_t(searchOut.ranges.size()));
    EXPECT_TRUE(results[0].second.completedWhen.has_value());
    EXPECT_TRUE(splitterOut.done && searchOut.done && firstOut.done && secondOut.done);

    EXPECT_EQ(first.chunks, second.chunks);
    ASSERT_GT(first.chunks.size(), 3u);
    int64_t expectedStart = 0;
    // Chunks must adjoin without gap or overlap: each starts where the one before it ended.
    for (const auto& [text, start, end] : first.chunks) {
        EXPECT_EQ(start, expectedStart);
        expectedStart = end;
    }
    // Offsets count bytes of the file. The decoded text is shorter, as é takes two bytes but one
    // QString position, so a sum of text lengths would fall short here.
    EXPECT_EQ(expectedStart, bytes.size());

    // The same tokens as one whole-content pass over the same bytes.
    StringSplitterTokenizerWorkerFull full(-1, test::config(R"({"splitters": [" ", "\\n"], "Extended": true})"));
    EXPECT_EQ(test::bounds(splitterOut.ranges), test::runFull(full, bytes));
    // Search blocks tile the file apart from the line breaks that end them.
    EXPECT_EQ(searchOut.ranges.front().start, 0);
    // Holds because the text ends in a space; a closing line break would be left out of the last
    // block.
    EXPECT_EQ(searchOut.ranges.back().end, bytes.size());
    // Decoding the bytes between a block's bounds must give the block's own text, which ties text
    // and offsets together even around the malformed byte.
    for (const FileRange& block : searchOut.ranges)
        ASSERT_EQ(*block.text, utf8::decodeLenient(bytes.mid(block.start, block.end - block.start)));
}

TEST_F(FileProcessingEngineTest, RangeToProcessLimitsTheRead) {
    const QString path = writeFile(QByteArray(20000, 'a'));
    RecordingWorker worker;
    test::Collector out(worker);
    // The range is half-open: bytes 0 to 8191 are read and the other 11808 stay unread. The engine
    // is a temporary, but the worker belongs to the test and keeps its chunks.
    FileProcessingEngine(path, {&worker}, FileRange(0, 8192)).processFile();
    ASSERT_FALSE(worker.chunks.empty());
    EXPECT_EQ(std::get<1>(worker.chunks.front()), 0);
    EXPECT_EQ(std::get<2>(worker.chunks.back()), 8192);
}

TEST_F(FileProcessingEngineTest, EmptyFileGivesFullWorkersAnEmptyContent) {
    const QString path = writeFile({});
    RecordingFullWorker full;
    RecordingWorker chunked;
    test::Collector fullOut(full);
    test::Collector chunkedOut(chunked);
    FileProcessingEngine(path, {&full, &chunked}).processFile();
    EXPECT_TRUE(chunked.chunks.empty());
    ASSERT_EQ(full.calls.size(), 1u);
    // A full worker is called once even without content, while a chunked one gets no chunk. Both
    // still reach their end.
    EXPECT_EQ(full.calls[0], std::make_tuple(QString(), int64_t(0), int64_t(0)));
    EXPECT_TRUE(fullOut.done && chunkedOut.done);
}

TEST_F(FileProcessingEngineTest, EmptyRangesAreDroppedAndNotCounted) {
    const QString path = writeFile("abc");
    RecordingWorker worker(/*sendEmpty=*/true);
    test::Collector out(worker);
    std::vector<std::string> infos;
    // The listener captures infos by reference, so it has to be removed before infos goes out of
    // scope.
    const int id = logging::addRecordListener([&](const LogRecord& r) {
        if (r.loggerName == "file_tokenization_workers" && r.level == Level::INFO) infos.push_back(r.message);
    });
    const auto results = FileProcessingEngine(path, {&worker}).processFile();
    logging::removeRecordListener(id);
    EXPECT_TRUE(out.ranges.empty());
    EXPECT_EQ(results[0].second.tokenCount, 0);
    ASSERT_FALSE(infos.empty());
    // rfind with position 0 can match only at the start, so this is a starts-with test that leaves
    // the rest of the message open.
    EXPECT_EQ(infos[0].rfind("discarding invalid range FileRange[0-0]", 0), 0u) << infos[0];
}

TEST_F(FileProcessingEngineTest, MissingFileFails) {
    RecordingWorker worker;
    test::Collector out(worker);
    // writeFile names its files f0.txt, f1.txt and so on, so this name does not exist in the
    // directory.
    EXPECT_THROW(FileProcessingEngine(m_dir.filePath(u"missing"_qs), {&worker}).processFile(), Error);
}

// A worker that fails on its second chunk, or when its content is complete.
class FailingWorker : public ChunkedContentWorker {
public:
    FailingWorker() : ChunkedContentWorker(9, {}) {}
    QString typeName() const override { return QStringLiteral("FailingWorker"); }
    void processChunk(const Chunk& chunk) override {
        // The range is added before the throw on purpose: the second chunk's range exists when the
        // worker fails, and the test can check that it is not delivered.
        addFileRange(FileRange(chunk.start, chunk.start + 1));
        if (++m_chunks == 2) throw Error("too complex");
    }

private:
    int m_chunks = 0;
};

class FailingFullWorker : public TokenizerFullWorker {
public:
    FailingFullWorker() : TokenizerFullWorker(10, {}) {}
    QString typeName() const override { return QStringLiteral("FailingFullWorker"); }
    void processContent(const QString&, int64_t, int64_t, const utf8::Replacements&) override {
        throw Error("too complex");
    }
};

// A failing worker ends the pass by default; asked to, the engine leaves only that worker out and the others get the
// whole file and their end.
TEST_F(FileProcessingEngineTest, AFailingWorkerEndsThePassOrOnlyItself) {
    // Three full blocks and 5 bytes make four chunks. The failing worker stops at the second,
    // which leaves two more to show that the healthy worker goes on.
    const QString path = writeFile(QByteArray(3 * FileProcessingEngine::kReadBlockSize + 5, 'x'));
    for (const auto policy :
         {FileProcessingEngine::WorkerFailure::endsThePass, FileProcessingEngine::WorkerFailure::endsTheWorker}) {
        const bool isolated = policy == FileProcessingEngine::WorkerFailure::endsTheWorker;
        SCOPED_TRACE(isolated ? "ends the worker" : "ends the pass");
        // Built anew for each policy, since m_chunks and the recorded chunks would carry over from
        // the previous round.
        FailingWorker failing;
        FailingFullWorker failingFull;
        RecordingWorker healthy;
        test::Collector failingOut(failing);
        test::Collector failingFullOut(failingFull);
        test::Collector healthyOut(healthy);
        // This order puts the failures at result indexes 0 and 2, with the healthy worker between
        // them at 1.
        FileProcessingEngine engine(path, {&failing, &healthy, &failingFull});
        test::LogCapture log;
        // The failures are logged, but never with the file's text, which is the user's.
        const auto noFileText = [&] {
            for (const std::string& line : log.lines()) EXPECT_EQ(line.find("xxxx"), std::string::npos) << line;
            // Without this, the loop above would pass on an empty log.
            EXPECT_FALSE(log.lines().empty());
        };
        if (!isolated) {
            // The exception leaves processFile, so there are no results to look at and the round
            // ends here.
            EXPECT_THROW(engine.processFile(policy), Error);
            noFileText();
            continue;
        }
        const auto results = engine.processFile(policy);
        noFileText();
        EXPECT_EQ(healthy.chunks.size(), 4u);
        EXPECT_TRUE(healthyOut.done);
        EXPECT_FALSE(results[1].second.failure);
        for (const size_t failed : {size_t(0), size_t(2)}) {
            // ASSERT stops the test on a null pointer, which must not be passed to
            // std::rethrow_exception.
            ASSERT_TRUE(results[failed].second.failure);
            EXPECT_THROW(std::rethrow_exception(results[failed].second.failure), Error);
        }
        // The failed worker's ranges of the chunks before the failing one were delivered; nothing after, nor its end.
        EXPECT_EQ(failingOut.ranges.size(), 1u);
        EXPECT_FALSE(failingOut.done);
        EXPECT_FALSE(failingFullOut.done);
    }
}

// The callback throws for id 1, yet process goes on to id 2. The RecordingWorker between them is
// no removal request and must not lead to a callback.
TEST(SyncRecordProcessingTest, AFailureDoesNotStopTheNextRemoval) {
    std::vector<int64_t> deleted;
    SyncRecordProcessing processing([&](int64_t id) {
        if (id == 1) throw Error("locked");
        deleted.push_back(id);
    });
    RemoveSyncRecordWorker a(1), b(2);
    RecordingWorker notARequest;
    processing.process({&a, &notARequest, &b});
    EXPECT_EQ(deleted, std::vector<int64_t>{2});
    EXPECT_EQ(a.toString(), u"ProcessSyncRecordWorker(syncRecordId=1)"_qs);
}

TEST(WorkerResultTest, TextForm) {
    WorkerResult result;
    result.filePath = u"/f"_qs;
    result.syncRecordId = 9;
    result.tokenCount = 3;
    EXPECT_EQ(result.toString(),
              u"WorkerResult(syncRecordId=9 completedWhen:null, filePath:/f, syncRecordId:9 "
              u"durationTokenization=0:00:00.000000 durationDbWrite=0:00:00.000000 tokenCount=3)"_qs);
    // 3723.25 seconds are one hour (3600), two minutes (120) and 3.25 seconds; minutes and seconds
    // are padded to two digits and the fraction to six.
    EXPECT_EQ(Stopwatch::format(std::chrono::microseconds(3'723'250'000)), u"1:02:03.250000"_qs);
    // It goes into an INFO line after every sync: a path of any length is cut there.
    result.filePath = u"/home/"_qs + QString(100'000, u'd') + u"/notes.txt"_qs;
    const QString text = result.toString();
    // The path alone has over 100000 characters. Its head and its tail both survive, so the cut is
    // made in the middle and the file name stays readable.
    EXPECT_LT(text.size(), 400) << text.size();
    EXPECT_TRUE(text.contains(u"filePath:/home/ddd"_qs) && text.contains(u"ddd/notes.txt, "_qs)) << text.toStdString();
}

}  // namespace
}  // namespace mivra
