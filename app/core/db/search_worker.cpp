/*
 * Runs searches on a background thread that opens the database at its first request and keeps one
 * cursor open between batches. Callers queue requests under a mutex; the thread takes one at a
 * time, fills a batch and posts it back to the thread the object lives in. A generation number
 * ties this together: a higher one drops queued requests, interrupts the running statement and
 * lets finished batches be discarded. A search must precede requests for more of its rows, since
 * it opens the cursor they read.
 */
#include "core/db/search_worker.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "core/db/database_manager.h"
#include "core/error_handler.h"
#include "core/utils/logging.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("model.core.db.search_worker");
}

}  // namespace

SearchWorker::SearchWorker(QString dbPath, QObject* parent) : QObject(parent), m_dbPath(std::move(dbPath)) {
    // Started in the body, once the members are initialised, because run() uses the mutex and the
    // queue at once.
    m_thread = std::thread([this] { run(); });
}

// Queued requests are dropped without a reply, and a running statement is interrupted so that the
// join need not wait for the whole query.
SearchWorker::~SearchWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_requests.clear();
        if (m_busy && m_handle) sqlite3_interrupt(m_handle);
    }
    m_wake.notify_all();
    // Joined outside the lock: the worker needs m_mutex to see m_stop and to clear m_handle.
    m_thread.join();
}

void SearchWorker::search(std::uint64_t generation, const QString& term, int batchSize, Reply reply) {
    // Stored before the request is queued, so a batch being filled for an older search can stop at
    // its next row.
    m_latest.store(generation);
    post({generation, term, batchSize, std::move(reply)});
}

void SearchWorker::loadMore(std::uint64_t generation, int batchSize, Reply reply) {
    if (superseded(generation)) return;
    post({generation, std::nullopt, batchSize, std::move(reply)});
}

void SearchWorker::cancel(std::uint64_t generation) {
    m_latest.store(generation);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_requests, [&](const Request& r) { return r.generation < generation; });
    interruptOlderThan(generation);
}

void SearchWorker::post(Request request) {
    {
        std::lock_guard lock(m_mutex);
        // Strictly older ones only: a new 5 removes a waiting 4, while a request for more rows of
        // 5 queues behind the search of 5.
        std::erase_if(m_requests, [&](const Request& r) { return r.generation < request.generation; });
        interruptOlderThan(request.generation);
        m_requests.push_back(std::move(request));
    }
    m_wake.notify_one();
}

void SearchWorker::interruptOlderThan(std::uint64_t generation) {
    // Under m_mutex: the worker sets m_running before it steps a statement of that search, so a newer search's
    // statement is never interrupted by mistake; an interrupt while no statement runs is a no-op in SQLite.
    if (m_busy && m_handle && m_running < generation) sqlite3_interrupt(m_handle);
}

void SearchWorker::run() {
    DatabaseManager manager(m_dbPath);
    std::optional<SearchRepository> repository;
    std::optional<SearchRecordIterator> cursor;
    std::uint64_t cursorGeneration = 0;
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_wake.wait(lock, [&] { return m_stop || !m_requests.empty(); });
            if (m_stop) break;
            request = std::move(m_requests.front());
            m_requests.pop_front();
            // Set together with m_busy under the lock, so an interrupt sees either no work or the
            // right generation.
            m_running = request.generation;
            m_busy = true;
        }
        SearchBatch batch;
        try {
            // If opening fails, the repository stays empty: this request gets an error batch and
            // the next one tries again.
            if (!repository) {
                Db& db = manager.open();
                {
                    std::lock_guard lock(m_mutex);
                    m_handle = db.handle();
                }
                repository.emplace(db, QStringLiteral("indexed_search"), QStringLiteral("indexed_search_statistic"));
            }
            batch = serve(request, *repository, cursor, cursorGeneration);
        } catch (const SqliteError& e) {
            // An interrupt counts as a cancellation only when a newer generation exists; otherwise
            // it is reported like other errors.
            if (e.code() == SQLITE_INTERRUPT && superseded(request.generation)) {
                log().fine([&] { return "search generation=" + std::to_string(request.generation) + " interrupted"; });
                continue;
            }
            auto [error, stack] = ErrorHandler::describe(std::current_exception());
            batch.generation = request.generation;
            batch.error = error;
            batch.stackTrace = stack;
        } catch (...) {
            auto [error, stack] = ErrorHandler::describe(std::current_exception());
            batch.generation = request.generation;
            batch.error = error;
            batch.stackTrace = stack;
        }
        if (superseded(request.generation)) continue;  // nobody waits for an older search's batch
        QPointer<SearchWorker> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, reply = std::move(request.reply), batch = std::move(batch)]() mutable {
                if (self && reply) reply(std::move(batch));
            },
            Qt::QueuedConnection);
    }
    // The cursor goes before the repository it came from, and the handle is cleared under the lock
    // before the close, so no interrupt reaches a closed connection.
    cursor.reset();
    repository.reset();
    {
        std::lock_guard lock(m_mutex);
        m_handle = nullptr;
    }
    manager.close();
}

SearchBatch SearchWorker::serve(const Request& request, SearchRepository& repository,
                                std::optional<SearchRecordIterator>& cursor, std::uint64_t& cursorGeneration) {
    SearchBatch batch;
    batch.generation = request.generation;
    if (request.term) {
        log().fine([&] { return "search generation=" + std::to_string(request.generation); });
        cursor.reset();
        cursor.emplace(repository.searchByContains(*request.term).iterator());
        cursorGeneration = request.generation;
    } else if (!cursor || cursorGeneration != request.generation) {
        // No cursor is open for this generation, so the caller gets an empty batch marked as the
        // end.
        batch.exhausted = true;
        return batch;
    }
    for (int i = 0; i < request.batchSize; ++i) {
        if (superseded(request.generation)) return batch;
        // The end shows only when a step fails: 100 hits in batches of 50 give two full batches,
        // then an empty one with exhausted set.
        if (!cursor->moveNext()) {
            cursor.reset();
            batch.exhausted = true;
            break;
        }
        batch.records.push_back(cursor->current());
    }
    return batch;
}

}  // namespace mivra
