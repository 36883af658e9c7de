/*
 * Reads a file, or one byte range of it, block by block, decodes it and feeds the chunks to a set
 * of tokenizer workers in turn. Full workers only take in chunks during the read and do their
 * processing afterwards, while chunked workers process and flush at every chunk. Once the file is
 * released, each worker is finished and closed, its result is filled in, and a last flush delivers
 * what closing produced. An exception ends the run for all workers, and no results are returned.
 */
#include "extensions/tokenizer/tokenization/file_processing_engine.h"

#include <QByteArray>
#include <algorithm>

#include "core/io/position_tracking_utf8_decoder.h"
#include "core/io/read_only_file.h"
#include "core/utils/logging.h"

namespace mivra {

namespace {
Logger& log() {
    static Logger& logger = Logger::get("file_tokenization_workers");
    return logger;
}
}  // namespace

// The workers are kept as raw pointers, and the results refer to the same objects, so they must
// outlive both.
FileProcessingEngine::FileProcessingEngine(QString filePath, std::vector<FileWorker*> workers,
                                           std::optional<FileRange> rangeToProcess)
    : m_filePath(std::move(filePath)), m_workers(std::move(workers)), m_rangeToProcess(std::move(rangeToProcess)) {
    log().finer([&] {
        return "creating FileProcessingEngine " + m_filePath.toStdString() + " " + std::to_string(m_workers.size()) +
               " rangeToProcess=" +
               (m_rangeToProcess ? m_rangeToProcess->toString().toStdString() : std::string("null"));
    });
}

FileProcessingEngine::Results FileProcessingEngine::processFile() {
    log().fine([&] { return "processFile(): filePath=" + m_filePath.toStdString(); });

    Results results;
    results.reserve(m_workers.size());
    for (FileWorker* worker : m_workers) {
        WorkerResult result;
        result.filePath = m_filePath;
        result.syncRecordId = worker->syncRecordId();
        results.emplace_back(worker, std::move(result));
        worker->setDeferredDelivery(true);
    }
    // Whatever happens, workers go back to immediate delivery; ranges already made reach their listeners.
    struct Restore {
        std::vector<FileWorker*>& workers;
        ~Restore() {
            for (FileWorker* worker : workers) worker->setDeferredDelivery(false);
        }
    } restore{m_workers};

    const int64_t first = m_rangeToProcess ? m_rangeToProcess->start : 0;
    // Starts at the first byte read, so that chunk positions count from the start of the file and
    // not of the range.
    PositionTrackingUtf8Decoder decoder(first);
    int64_t chunkCount = 0;

    // A worker of neither kind receives no chunks here, but is still closed and given a result at
    // the end.
    auto dispatch = [&](const Chunk& chunk) {
        for (auto& [worker, result] : results) {
            if (auto* full = dynamic_cast<TokenizerFullWorker*>(worker)) {
                log().finer([&] {
                    return "send chunk  to " + worker->toString().toStdString() +
                           ", chunk: " + chunk.toString().toStdString();
                });
                try {
                    StopwatchScope timing(result.durationTokenization);
                    full->appendChunk(chunk);
                } catch (const std::exception& e) {
                    // An Error brings its own stack trace; for other exceptions the stack of this
                    // handler is logged instead.
                    const Error* error = dynamic_cast<const Error*>(&e);
                    log().severe("Failed to process chunk=" + chunk.toString().toStdString() + " of file " +
                                     m_filePath.toStdString(),
                                 e.what(), error ? error->stackTrace() : currentStackTrace());
                    throw;
                }
            } else if (auto* chunked = dynamic_cast<ChunkedContentWorker*>(worker)) {
                log().finer([&] {
                    return "send chunk to " + worker->toString().toStdString() +
                           ", chunk: " + chunk.toString().toStdString();
                });
                {
                    // The inner block ends the timing before the flush, which keeps delivery out
                    // of the tokenization time.
                    StopwatchScope timing(result.durationTokenization);
                    chunked->processChunk(chunk);
                }
                worker->flush();
            }
        }
        ++chunkCount;
    };

    {
        ReadOnlyFile file(m_filePath);
        const int64_t last = m_rangeToProcess ? m_rangeToProcess->end : INT64_MAX;
        QByteArray buffer(kReadBlockSize, Qt::Uninitialized);
        int64_t offset = first;
        while (offset < last) {
            // Capped so that nothing past the range is read: for 100..5000 and a block of 4096,
            // the reads are 4096 bytes at 100 and 804 at 4196. A short read is made up by the next
            // pass, which resumes at the advanced offset.
            const int64_t want = std::min<int64_t>(kReadBlockSize, last - offset);
            const int64_t got = file.readAt(offset, buffer.data(), want);
            if (got <= 0) break;
            offset += got;
            dispatch(decoder.feed(QByteArrayView(buffer.constData(), qsizetype(got))));
        }
        // The decoder may still hold input after the last block; it goes to the workers like any
        // other chunk.
        if (std::optional<Chunk> tail = decoder.finish()) dispatch(*tail);
    }  // the file is released before the workers finish
    log().fine([&] { return "processFile in " + std::to_string(chunkCount) + " chunks finised."; });

    for (auto& [worker, result] : results) {
        if (auto* full = dynamic_cast<TokenizerFullWorker*>(worker)) {
            log().fine([&] { return "complete worker " + worker->toString().toStdString(); });
            StopwatchScope timing(result.durationTokenization);
            full->processCollected();
            // The qualified name bypasses virtual dispatch, so an override of close in the worker
            // is not run.
            full->FileWorker::close();
        } else {
            log().fine([&] { return "closing worker " + worker->toString().toStdString(); });
            StopwatchScope timing(result.durationTokenization);
            worker->close();
        }
        result.completedWhen = QDateTime::currentDateTime();
        // Taken after closing, because a worker may hold back a range until then.
        result.tokenCount = worker->tokenCount();
    }
    log().fine([&] { return "Waiting for all workers to complete: " + std::to_string(results.size()) + " futures"; });
    // Delivery is still deferred here, so ranges made while finishing are pushed out before the
    // results are returned.
    for (auto& [worker, result] : results) worker->flush();
    log().fine("All workers completed");
    return results;
}

}  // namespace mivra
