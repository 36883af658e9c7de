#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "base/io/chunk.h"
#include "base/io/file_range.h"
#include "base/text/utf8_decoder.h"
#include "core/db/range_repository.h"
#include "sync/tokenization/tokenizer_params.h"

namespace mivra {

// The sync record of ranges that are never stored: a worker that runs on demand.
inline constexpr int64_t kOnDemandSyncRecordId = -1;

// Keeps two values that were just read from memory in registers, so the compiler does not fuse their loads (or the
// copies made of them) into one wide access to memory the caller has just written field by field.
inline void keepInRegisters([[maybe_unused]] int64_t& a, [[maybe_unused]] int64_t& b) {
#if defined(__GNUC__)
    asm("" : "+r"(a), "+r"(b));
#endif
}

class RangeRepositoryWorker {
public:
    explicit RangeRepositoryWorker(int64_t syncRecordId) : m_syncRecordId(syncRecordId) {}
    virtual ~RangeRepositoryWorker() = default;
    int64_t syncRecordId() const { return m_syncRecordId; }
    virtual QString toString() const = 0;

private:
    int64_t m_syncRecordId;
};

// The single listener of a worker's output.
struct FileRangeListener {
    std::function<void(const FileRange&)> onRange;
    std::function<void()> onDone;
};

// Turns decoded file text into byte ranges on its own output, which admits one listener.
//
// Ranges are buffered and handed to the listener when the worker is flushed. Outside an engine pass every range is
// delivered at once; during a pass the engine flushes after each step, so the listener's work (a database write)
// is not counted as tokenization time.
class FileWorker : public RangeRepositoryWorker {
public:
    FileWorker(int64_t syncRecordId, TokenizerConfig config);

    const TokenizerConfig& config() const { return m_config; }
    int64_t tokenCount() const { return m_tokenCount; }

    // Throws when the output already has a listener.
    void listen(FileRangeListener listener);
    bool hasListener() const { return bool(m_listener.onRange) || bool(m_listener.onDone); }

    // Sends a range when start < end and counts it; otherwise logs it and drops it.
    virtual void addFileRange(const FileRange& range);
    // Ends the output. Subclasses send their last ranges first.
    virtual void close();
    bool isClosed() const { return m_closed; }

    // "<Type>(syncRecordId=<id>, config=<map>)".
    QString toString() const override;
    virtual QString typeName() const = 0;

    // Carrying on over text appended to a file whose ranges a pass of this kind stored. The ranges that start at or
    // before `undecidedTailBytes()` bytes before the old end of the file no longer depend on what follows; none
    // when no such bound exists (a regular expression may look arbitrarily far ahead), and then the worker cannot
    // carry on. Before its first chunk, `resumeAt(start)` makes the worker take the text from `start` (one of the
    // stored ranges' starts, other than the first range's) as a pass from the start of the file would: the ranges
    // from there on are the ones such a pass gives.
    virtual std::optional<int64_t> undecidedTailBytes() const { return std::nullopt; }
    virtual void resumeAt(int64_t rangeStart);

    // A worker without such a bound (a regular expression) may instead learn, while its pass reads the end of the
    // file, a restart point: a file offset before which every range it gave stays what it is whatever text is
    // appended, and from which a pass told `resumeAt(restart)` gives the ranges a pass from the start would. Such a
    // pass is given the text from `lookbehindBytes()` bytes before the restart point on (moved back to a
    // character's first byte), which it only looks back at.
    virtual bool learnsRestartPoint() const { return false; }
    virtual int64_t lookbehindBytes() const { return 0; }
    // After the pass: the restart point it learnt; none when it learnt none.
    virtual std::optional<int64_t> restartPoint() const { return std::nullopt; }

    // Delivery control used by the engine.
    void setDeferredDelivery(bool deferred) { m_deferred = deferred; }
    void flush();

private:
    void traceRange(const FileRange& range) const;
    void discardRange(const FileRange& range) const;

    TokenizerConfig m_config;
    int64_t m_tokenCount = 0;
    FileRangeListener m_listener;
    bool m_listened = false;
    std::vector<FileRange> m_pending;
    bool m_deferred = false;
    bool m_closed = false;
    bool m_doneDelivered = false;
    // Whether each range is logged; read once per flush, since a level lookup per range is costly.
    bool m_traceRanges = false;
};

// Receives the content chunk by chunk, in file order without gaps.
class ChunkedContentWorker : public FileWorker {
public:
    using FileWorker::FileWorker;
    virtual void processChunk(const Chunk& chunk) = 0;
};

// Collects the whole content and tokenizes it at once.
class TokenizerFullWorker : public FileWorker {
public:
    using FileWorker::FileWorker;

    void appendChunk(const Chunk& chunk);
    // Tokenizes the collected text: called once, after the last chunk. `replacements` lists the U+FFFD of the
    // content that stand for malformed bytes, so byte offsets stay exact.
    virtual void processContent(const QString& content, int64_t startPos, int64_t endPos,
                                const utf8::Replacements& replacements = {}) = 0;
    // processContent over the collected text, with startPos 0 when no chunk came.
    void processCollected();

    std::optional<int64_t> startPos() const { return m_startPos; }
    int64_t endPos() const { return m_endPos; }

private:
    QString m_content;
    utf8::Replacements m_replacements;
    std::optional<int64_t> m_startPos;
    int64_t m_endPos = 0;
};

// A request on a sync record, not fed with content.
class ProcessSyncRecordWorker : public RangeRepositoryWorker {
public:
    using RangeRepositoryWorker::RangeRepositoryWorker;
    QString toString() const override;
};

// Deletes the sync record (its ranges go with it).
class RemoveSyncRecordWorker : public ProcessSyncRecordWorker {
public:
    using ProcessSyncRecordWorker::ProcessSyncRecordWorker;
};

// Elapsed time summed over the intervals it ran.
class Stopwatch {
public:
    void start();
    void stop();
    bool isRunning() const { return m_running; }
    std::chrono::microseconds elapsed() const;
    // "H:MM:SS.ffffff".
    static QString format(std::chrono::microseconds duration);

private:
    std::chrono::steady_clock::duration m_total{};
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_running = false;
};

// Runs a stopwatch for one scope.
class StopwatchScope {
public:
    explicit StopwatchScope(Stopwatch& stopwatch) : m_stopwatch(stopwatch) { m_stopwatch.start(); }
    ~StopwatchScope() { m_stopwatch.stop(); }
    StopwatchScope(const StopwatchScope&) = delete;
    StopwatchScope& operator=(const StopwatchScope&) = delete;

private:
    Stopwatch& m_stopwatch;
};

struct WorkerResult {
    QString filePath;
    int64_t syncRecordId = kOnDemandSyncRecordId;
    std::optional<QDateTime> completedWhen;
    int64_t tokenCount = 0;
    Stopwatch durationTokenization;
    // Run by the caller around the writes of this worker's output; the engine never runs it.
    Stopwatch durationDbWrite;
    // Why the worker was left out of the pass, when it was.
    std::exception_ptr failure;

    QString toString() const;
};

// Applies the sync-record requests among a list of workers.
class SyncRecordProcessing {
public:
    using DeleteSyncRecord = std::function<void(int64_t syncRecordId)>;
    explicit SyncRecordProcessing(DeleteSyncRecord deleteSyncRecord) : m_delete(std::move(deleteSyncRecord)) {}
    // Deletes through the range repository, each in its own transaction.
    explicit SyncRecordProcessing(RangeRepositoryManager& ranges)
        : m_delete([&ranges](int64_t id) { ranges.deleteSyncRecord(id); }) {}

    // Deletes the sync record of every ProcessSyncRecordWorker, in order; a failure is logged and the next one is
    // still processed.
    void process(const std::vector<const RangeRepositoryWorker*>& workers);

private:
    DeleteSyncRecord m_delete;
};

}  // namespace mivra
