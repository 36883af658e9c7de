#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "core/background/work_pool.h"
#include "core/db/range_repository.h"
#include "sync/tokenization/file_workers.h"
#include "sync/tokenization/generic_tokenizer.h"

namespace mivra {

// Runs its worker over the file once, in memory, and answers every request from the ranges of that one run.
//
// The run happens on the work pool and its answer comes back through the event loop, so even a tokenizer
// that names an in-memory method for a large file never blocks the UI thread. The ranges kept are capped at
// kMaxRanges: a run that would keep more fails with a clear error instead of exhausting memory. Requests that
// arrive while the run is going wait for it.
class InFlightWorkerReader : public TokenizerReader {
public:
    static constexpr size_t kMaxRanges = 4'000'000;

    InFlightWorkerReader(std::unique_ptr<FileWorker> worker, QString filePath,
                         std::optional<FileRange> fileRangeToProcess = std::nullopt, size_t maxRanges = kMaxRanges);
    ~InFlightWorkerReader() override;

    QString typeName() const override { return QStringLiteral("InFlightWorkerReader"); }
    // The cached ranges that overlap the request (ranges that only touch it are left out).
    QFuture<std::vector<FileRange>> readTokenRanges(const FileRange& requested) override;

    bool isRead() const { return m_isRead; }
    const FileWorker* worker() const;
    const std::optional<FileRange>& fileRangeToProcess() const { return m_fileRangeToProcess; }

    // One engine pass of `worker` over the file, collecting its output, on the calling thread. `cancelled` stops
    // the pass between two ranges.
    static std::vector<FileRange> readRanges(FileWorker& worker, const QString& filePath,
                                             const std::optional<FileRange>& range,
                                             const std::atomic<bool>* cancelled = nullptr,
                                             size_t maxRanges = kMaxRanges);

private:
    struct State;
    void startRead();

    std::unique_ptr<FileWorker> m_worker;  // until the run takes it
    const FileWorker* m_workerView = nullptr;
    QString m_filePath;
    std::optional<FileRange> m_fileRangeToProcess;
    size_t m_maxRanges;
    bool m_isRead = false;
    std::shared_ptr<State> m_state;
    WorkPool::Source m_runs;
};

// The "Full File" tokenizer: one range over the whole file, as long as the file is now.
class FullFileRangeCalculateReader : public TokenizerReader {
public:
    FullFileRangeCalculateReader(TokenizerConfig config, QString filePath)
        : TokenizerReader(std::move(config)), m_filePath(std::move(filePath)) {}
    QString typeName() const override { return QStringLiteral("FullFileRangeCalculateReader"); }
    QFuture<std::vector<FileRange>> readTokenRanges(const FileRange& requested) override;
    int64_t getFileSize() const;

private:
    QString m_filePath;
};

// Answers from the ranges that the background sync stored for one sync record (ranges that touch the request
// included), as the database holds them at the time of the read. Reads run off the UI thread on a connection of
// their own; an answer that lands after the reader is gone is dropped (its future is cancelled).
class PreprocessedTokenizerReader : public TokenizerReader {
public:
    PreprocessedTokenizerReader(int64_t syncRecordId, RangeRepositoryManager& rangeRepository);
    ~PreprocessedTokenizerReader() override;
    QString typeName() const override { return QStringLiteral("PreprocessedTokenizerReader"); }
    QFuture<std::vector<FileRange>> readTokenRanges(const FileRange& requested) override;
    int64_t syncRecordId() const { return m_syncRecordId; }

private:
    struct Longest;

    int64_t m_syncRecordId;
    QString m_databasePath;
    QString m_rangesTable;
    QString m_syncRecordsTable;
    // The record's longest range length, kept while its sync record is unchanged: each read then seeks by start.
    std::shared_ptr<Longest> m_longest;
    WorkPool::Source m_reads;
};

}  // namespace mivra
