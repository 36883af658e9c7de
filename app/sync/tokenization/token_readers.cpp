// Answers a file's range requests from one in-memory run of its worker, or from the stored ranges, read off the UI
// thread on the work pool, so neither a slow tokenizer nor a large record blocks the UI thread.
#include "sync/tokenization/token_readers.h"

#include <mutex>

#include "base/io/read_only_file.h"
#include "base/log/logging.h"
#include "core/db/database_manager.h"
#include "sync/tokenization/file_processing_engine.h"

namespace mivra {

namespace {

// Provides three readers that answer, through a future, which token ranges belong to a requested
// part of a file. One runs its worker once on the pool, keeps the result and lets requests wait
// for it; one measures the file at each request; one queries stored ranges. Pool tasks hold copies
// or shared state instead of the reader, so it can be destroyed while they run. The in-memory
// reader's bookkeeping has no lock, so its readTokenRanges() belongs on the UI thread.
Logger& log() {
    static Logger& logger = Logger::get("core.tokenization");
    return logger;
}

std::string rangesText(const std::vector<FileRange>& ranges) {
    std::string text = "[";
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i) text += ", ";
        text += ranges[i].toString().toStdString();
    }
    return text + "]";
}

std::vector<FileRange> overlapping(const std::vector<FileRange>& ranges, const FileRange& requested) {
    std::vector<FileRange> out;
    for (const FileRange& r : ranges)
        if (r.intersect(requested.start, requested.end)) out.push_back(r);
    return out;
}

template <typename F>
QFuture<std::vector<FileRange>> answerNow(F&& compute) {
    QPromise<std::vector<FileRange>> promise;
    QFuture<std::vector<FileRange>> future = promise.future();
    promise.start();
    try {
        promise.addResult(compute());
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
    return future;
}

// Unwinds an engine pass from inside its range listener once the reader is gone; the task catches
// it like other failures.
class ReadCancelled : public Error {
public:
    ReadCancelled() : Error("cancelled") {}
};

}  // namespace

// Shared between the reader (UI thread) and its run; the run's answer is applied on the UI thread only.
struct InFlightWorkerReader::State {
    // The one member the pool thread reads; the others are touched on the UI thread only and need
    // no lock.
    std::atomic<bool> cancelled{false};
    bool done = false;
    std::vector<FileRange> cache;
    struct Waiting {
        FileRange requested;
        std::shared_ptr<QPromise<std::vector<FileRange>>> promise;
    };
    std::vector<Waiting> waiting;

    void finish(std::vector<FileRange> ranges, std::exception_ptr failure) {
        // Set before the promises are finished: code attached to one of them may ask again at
        // once, and must then be answered from the cache instead of adding to `waiting` during the
        // loop.
        done = true;
        if (!failure) cache = std::move(ranges);
        for (Waiting& w : waiting) {
            if (failure)
                w.promise->setException(failure);
            else
                w.promise->addResult(overlapping(cache, w.requested));
            w.promise->finish();
        }
        waiting.clear();
    }
};

// The base reads worker->config() before m_worker takes the pointer, and m_workerView relies on
// m_worker being declared ahead of it.
InFlightWorkerReader::InFlightWorkerReader(std::unique_ptr<FileWorker> worker, QString filePath,
                                           std::optional<FileRange> fileRangeToProcess, size_t maxRanges)
    : TokenizerReader(worker->config()),
      m_worker(std::move(worker)),
      m_workerView(m_worker.get()),
      m_filePath(std::move(filePath)),
      m_fileRangeToProcess(std::move(fileRangeToProcess)),
      m_maxRanges(maxRanges),
      m_state(std::make_shared<State>()) {}

InFlightWorkerReader::~InFlightWorkerReader() {
    // The run holds its own share of the state, so the flag can still be read after this object is
    // gone.
    m_state->cancelled = true;
}

const FileWorker* InFlightWorkerReader::worker() const {
    return m_workerView;
}

std::vector<FileRange> InFlightWorkerReader::readRanges(FileWorker& worker, const QString& filePath,
                                                        const std::optional<FileRange>& range,
                                                        const std::atomic<bool>* cancelled, size_t maxRanges) {
    FileProcessingEngine engine(filePath, {&worker}, range);
    log().fine([&] {
        return "readTokenRanges() fileRangeToProcess=" +
               (range ? range->toString().toStdString() : std::string("null"));
    });
    std::vector<FileRange> ranges;
    // The listener refers to locals of this call, so the worker must not report ranges after it
    // returns.
    worker.listen({[&](const FileRange& r) {
                       if (cancelled && cancelled->load()) throw ReadCancelled();
                       // Checked before storing: with maxRanges 3 the fourth range throws, and
                       // three are the most ever held.
                       if (ranges.size() >= maxRanges)
                           throw Error("Too many tokens to keep in memory: more than " + std::to_string(maxRanges) +
                                       " in " + filePath.toStdString() +
                                       "; let the tokenizer choose its method so that its ranges are stored");
                       ranges.push_back(r);
                   },
                   {}});
    engine.processFile();
    return ranges;
}

void InFlightWorkerReader::startRead() {
    // A reader runs once, because the run takes m_worker away; the flag makes later requests skip
    // this.
    m_isRead = true;
    std::weak_ptr<State> weak = m_state;
    std::shared_ptr<State> state = m_state;
    // The range travels as plain bounds (an optional with a text member confuses GCC's uninitialized analysis).
    const bool hasRange = m_fileRangeToProcess.has_value();
    const int64_t rangeStart = hasRange ? m_fileRangeToProcess->start : 0;
    const int64_t rangeEnd = hasRange ? m_fileRangeToProcess->end : 0;
    struct Answer {
        std::vector<FileRange> ranges;
        std::exception_ptr failure;
    };
    auto answer = std::make_shared<Answer>();
    // The worker is shared only so that the task stays copyable; the run alone uses it.
    std::shared_ptr<FileWorker> worker(std::move(m_worker));
    auto run = [worker, path = m_filePath, hasRange, rangeStart, rangeEnd, state, answer,
                maxRanges = m_maxRanges]() mutable {
        try {
            const std::optional<FileRange> range =
                hasRange ? std::optional<FileRange>(FileRange(rangeStart, rangeEnd)) : std::nullopt;
            answer->ranges = readRanges(*worker, path, range, &state->cancelled, maxRanges);
        } catch (...) {
            answer->failure = std::current_exception();
        }
        worker.reset();
        state.reset();  // the reader alone keeps the state alive; a gone reader drops the answer
    };
    // Answers of a gone reader are dropped: its source goes with it.
    WorkPool::startThen(WorkPool::tokenOf(m_runs), std::move(run), [weak, answer] {
        if (auto live = weak.lock()) live->finish(std::move(answer->ranges), answer->failure);
    });
}

QFuture<std::vector<FileRange>> InFlightWorkerReader::readTokenRanges(const FileRange& requested) {
    log().fine([&] {
        return "readTokenRanges() requestedDiapason=" + requested.toString().toStdString() +
               " ranges=" + rangesText(m_state->cache) + " isRead=" + (m_isRead ? "true" : "false") + " read " +
               std::to_string(m_state->cache.size());
    });
    if (!m_isRead) startRead();
    // The result arrives through the event loop, so the request that started the run is not
    // answered here but waits below.
    if (m_state->done) return answerNow([&] { return overlapping(m_state->cache, requested); });
    auto promise = std::make_shared<QPromise<std::vector<FileRange>>>();
    promise->start();
    m_state->waiting.push_back({requested, promise});
    return promise->future();
}

int64_t FullFileRangeCalculateReader::getFileSize() const {
    return ReadOnlyFile::sizeOf(m_filePath);
}

// The request is ignored and the size is asked anew: after growth from 10 to 25 bytes the answer
// changes from [0,10) to [0,25). An error in getFileSize() goes into the future.
QFuture<std::vector<FileRange>> FullFileRangeCalculateReader::readTokenRanges(const FileRange&) {
    return answerNow([&] { return std::vector<FileRange>{FileRange(0, getFileSize())}; });
}

// Held by shared pointer, as reads may overlap in time and outlast the reader.
struct PreprocessedTokenizerReader::Longest {
    std::mutex mutex;
    std::optional<RangeRepositoryManager::SyncRecordStamp> stamp;
    int64_t length = 0;
};

// Copies only the path and table names; the repository itself is not kept, since each read opens a
// connection of its own.
PreprocessedTokenizerReader::PreprocessedTokenizerReader(int64_t syncRecordId, RangeRepositoryManager& rangeRepository)
    : TokenizerReader(TokenizerConfig()),
      m_syncRecordId(syncRecordId),
      m_databasePath(rangeRepository.databasePath()),
      m_rangesTable(rangeRepository.rangesTable()),
      m_syncRecordsTable(rangeRepository.syncRecordsTable()),
      m_longest(std::make_shared<Longest>()) {}

PreprocessedTokenizerReader::~PreprocessedTokenizerReader() = default;

QFuture<std::vector<FileRange>> PreprocessedTokenizerReader::readTokenRanges(const FileRange& requested) {
    // Answers of a gone reader are dropped: its source goes with it.
    return onPool<std::vector<FileRange>>(
        WorkPool::tokenOf(m_reads),
        [longest = m_longest, path = m_databasePath, rangesTable = m_rangesTable, recordsTable = m_syncRecordsTable,
         id = m_syncRecordId, from = requested.start, to = requested.end] {
            DatabaseManager manager(path);
            RangeRepositoryManager repository(manager, rangesTable, recordsTable);
            int64_t length = 0;
            {
                // Learnt once per state of the record: a pass that stores other ranges ends by changing it.
                std::lock_guard lock(longest->mutex);
                // The stamp is read before the length. If the record changes in between, the new
                // length is filed under the old stamp, and the next read sees a mismatch and asks
                // again.
                const auto stamp = repository.getSyncRecordStamp(id);
                // A record without a stamp is measured on every read.
                if (!stamp || !longest->stamp || !(*stamp == *longest->stamp)) {
                    longest->length = repository.longestRangeLength(id);
                    longest->stamp = stamp;
                }
                // Copied so that the range query runs outside the lock.
                length = longest->length;
            }
            // With a longest length of 50, a range reaching offset 200 cannot start before 150,
            // which bounds the search by start.
            return repository.getRangesInRange(id, from, to, length);
        });
}

}  // namespace mivra
