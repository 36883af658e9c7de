// Runs one read of a file through all its workers in order, in memory bounded by the read block; a failing worker
// is logged and left out (or ends the pass), and the ranges made so far still reach their listeners.

#include "sync/tokenization/file_processing_engine.h"

#include <QByteArray>
#include <algorithm>

#include "base/io/position_tracking_utf8_decoder.h"
#include "base/io/read_only_file.h"
#include "base/log/logging.h"
#include "base/text/utf8_decoder.h"
#include "core/error_handler.h"
#include "sync/tokenization/splitter_scanner.h"

namespace mivra {

namespace {
Logger& log() {
    static Logger& logger = Logger::get("file_tokenization_workers");
    return logger;
}
}  // namespace

FileProcessingEngine::FileProcessingEngine(QString filePath, std::vector<FileWorker*> workers,
                                           std::optional<FileRange> rangeToProcess)
    : m_filePath(std::move(filePath)), m_workers(std::move(workers)), m_rangeToProcess(std::move(rangeToProcess)) {
    log().finer([&] {
        return "creating FileProcessingEngine " + m_filePath.toStdString() + " " + std::to_string(m_workers.size()) +
               " rangeToProcess=" +
               (m_rangeToProcess ? m_rangeToProcess->toString().toStdString() : std::string("null"));
    });
}

FileProcessingEngine::Results FileProcessingEngine::processFile(WorkerFailure onWorkerFailure) {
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
    PositionTrackingUtf8Decoder decoder(first);
    int64_t chunkCount = 0;

    // Runs one step of a worker that has not failed. A failure is logged and, unless it ends the pass, leaves that
    // worker out from then on: one tokenizer that cannot handle the file costs the others nothing.
    auto step = [&](FileWorker* worker, WorkerResult& result, auto&& what, auto&& body) {
        if (result.failure) return;
        try {
            body();
        } catch (const std::exception&) {
            const auto [error, stack] = ErrorHandler::describe(std::current_exception());
            log().severe(what() + " of file " + logPath(m_filePath) + " failed for " + worker->toString().toStdString(),
                         error, stack);
            if (onWorkerFailure == WorkerFailure::endsThePass) throw;
            result.failure = std::current_exception();
        }
    };

    const auto label = [](const char* text) { return [text] { return std::string(text); }; };
    auto dispatch = [&](const Chunk& whole) {
        // The chunk's place only: its text is the user's.
        const auto processing = [&] {
            return "Processing chunk [" + std::to_string(whole.start) + ", " + std::to_string(whole.end) + "]";
        };
        for (auto& [worker, result] : results) {
            // A worker that starts later than the pass sees nothing before its start.
            const auto startAt = m_workerStarts.find(worker);
            const int64_t from = startAt == m_workerStarts.end() ? first : startAt->second;
            if (whole.end <= from && from > first) continue;
            std::optional<Chunk> part;
            if (whole.start < from) {
                step(worker, result, processing, [&] { part = chunkFrom(whole, from); });
                if (!part) continue;
            }
            const Chunk& chunk = part ? *part : whole;
            if (auto* full = dynamic_cast<TokenizerFullWorker*>(worker)) {
                log().finer([&] {
                    return "send chunk  to " + worker->toString().toStdString() +
                           ", chunk: " + chunk.toString().toStdString();
                });
                step(worker, result, processing, [&] {
                    StopwatchScope timing(result.durationTokenization);
                    full->appendChunk(chunk);
                });
            } else if (auto* chunked = dynamic_cast<ChunkedContentWorker*>(worker)) {
                log().finer([&] {
                    return "send chunk to " + worker->toString().toStdString() +
                           ", chunk: " + chunk.toString().toStdString();
                });
                step(worker, result, processing, [&] {
                    {
                        StopwatchScope timing(result.durationTokenization);
                        chunked->processChunk(chunk);
                    }
                    worker->flush();
                });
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
            // Blocks end at multiples of their size wherever the pass begins, so a pass that carries on from the
            // middle of a file cuts its text into chunks where a pass from the start would: a worker whose output
            // depends on where chunks end (a match too long for a regular expression's carry) gives the same ranges.
            const int64_t want = std::min<int64_t>(kReadBlockSize - offset % kReadBlockSize, last - offset);
            const int64_t got = file.readAt(offset, buffer.data(), want);
            if (got <= 0) break;
            if (!results.empty() &&
                std::all_of(results.begin(), results.end(), [](const auto& r) { return bool(r.second.failure); }))
                break;  // nobody is left to read for
            if (m_byteObserver) m_byteObserver(offset, buffer.constData(), got);
            offset += got;
            dispatch(decoder.feed(QByteArrayView(buffer.constData(), qsizetype(got))));
        }
        if (std::optional<Chunk> tail = decoder.finish()) dispatch(*tail);
    }  // the file is released before the workers finish
    log().fine([&] { return "processFile in " + std::to_string(chunkCount) + " chunks finised."; });

    for (auto& [worker, result] : results) {
        if (auto* full = dynamic_cast<TokenizerFullWorker*>(worker)) {
            log().fine([&] { return "complete worker " + worker->toString().toStdString(); });
            step(worker, result, label("Completing the content"), [&] {
                StopwatchScope timing(result.durationTokenization);
                full->processCollected();
                full->FileWorker::close();
            });
        } else {
            log().fine([&] { return "closing worker " + worker->toString().toStdString(); });
            step(worker, result, label("Closing the content"), [&] {
                StopwatchScope timing(result.durationTokenization);
                worker->close();
            });
        }
        result.completedWhen = QDateTime::currentDateTime();
        result.tokenCount = worker->tokenCount();
    }
    log().fine([&] { return "Waiting for all workers to complete: " + std::to_string(results.size()) + " futures"; });
    for (auto& [worker, result] : results)
        step(worker, result, label("Delivering the ranges"), [&] { worker->flush(); });
    log().fine("All workers completed");
    return results;
}

}  // namespace mivra
