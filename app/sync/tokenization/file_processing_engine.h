#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/io/file_range.h"
#include "sync/tokenization/file_workers.h"

namespace mivra {

// One pass over a file (or a byte range of it): the bytes are read once, decoded into chunks that keep their byte
// positions, and every chunk is handed to every worker in order. Memory stays bounded by the read block and the
// workers' own carries, whatever the file size.
class FileProcessingEngine {
public:
    using Results = std::vector<std::pair<FileWorker*, WorkerResult>>;

    // The workers are not owned; each must outlive the pass and have its listener attached before processFile.
    FileProcessingEngine(QString filePath, std::vector<FileWorker*> workers,
                         std::optional<FileRange> rangeToProcess = std::nullopt);

    // What a failing worker (its tokenizer, or its listener) does to the pass.
    enum class WorkerFailure {
        endsThePass,    // the failure is thrown at once
        endsTheWorker,  // the worker is left out from there on and its result holds the failure; the others go on
    };

    // Sees every piece of the file as it is read, before it is decoded (on the thread of the pass).
    using ByteObserver = std::function<void(int64_t offset, const char* data, int64_t size)>;
    void observeBytes(ByteObserver observer) { m_byteObserver = std::move(observer); }

    // The worker is given the text from `offset` on only, as if the pass began there, while the others may be given
    // text from further back: one read serves workers that carry on from different points of a file that grew.
    // `offset` must lie where the text decodes the same from the start of the file (a character's first byte) and
    // not before the range to process.
    void startWorkerAt(FileWorker* worker, int64_t offset) { m_workerStarts[worker] = offset; }

    // Runs the pass on the calling thread. Throws when the file cannot be read, and when a worker fails unless
    // `onWorkerFailure` is endsTheWorker. Every listener of a worker that did not fail has received the end of its
    // worker's output when this returns.
    Results processFile(WorkerFailure onWorkerFailure = WorkerFailure::endsThePass);

    // Size of the blocks read from the file; each ends at a multiple of it.
    static constexpr qsizetype kReadBlockSize = 64 * 1024;

private:
    QString m_filePath;
    std::vector<FileWorker*> m_workers;
    std::optional<FileRange> m_rangeToProcess;
    ByteObserver m_byteObserver;
    std::unordered_map<const FileWorker*, int64_t> m_workerStarts;
};

}  // namespace mivra
