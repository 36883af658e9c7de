// The UI's searches on a thread with read connections of its own, so ranking never blocks the UI thread; only the
// newest search runs: a new one drops the waiting requests of older ones and interrupts the one being ranked.
#include "core/db/search/search_worker.h"

#include <malloc.h>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <algorithm>
#include <chrono>

#include "base/log/logging.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/schema.h"
#include "core/db/search/fts5_index_reader.h"
#include "core/db/search/kept_mapping_vfs.h"
#include "core/db/search/sharded_ranker.h"
#include "core/error_handler.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("model.core.db.search_worker");
}

// Marks `batch` failed with the exception being handled.
void recordFailure(SearchBatch& batch) {
    auto [error, stack] = ErrorHandler::describe(std::current_exception());
    batch.error = error;
    batch.stackTrace = stack;
    batch.exception = std::current_exception();
}

// The batch of a search whose reading failed with the exception being handled.
SearchBatch failedBatch(std::uint64_t generation) {
    SearchBatch batch;
    batch.generation = generation;
    recordFailure(batch);
    return batch;
}

}  // namespace

SearchWorker::SearchWorker(QString dbPath, int shards, QObject* parent, Start start,
                           std::shared_ptr<const KeptMappingVfs> mapping)
    : QObject(parent), m_dbPath(std::move(dbPath)), m_shards(shards), m_mapping(std::move(mapping)) {
    if (start == Start::now) this->start();
}

void SearchWorker::start() {
    std::lock_guard lock(m_mutex);
    if (m_started || m_stop) return;
    m_started = true;
    m_thread = std::thread([this] { run(); });
}

SearchWorker::~SearchWorker() {
    stop();
}

void SearchWorker::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_stopping = true;
        m_requests.clear();
        if (m_busy && m_handle) sqlite3_interrupt(m_handle);
        if (m_busy && m_ranker) m_ranker->interrupt();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void SearchWorker::search(std::uint64_t generation, const QString& term, int batchSize, Reply reply) {
    m_latest.store(generation);
    post({generation, term, batchSize, 0, std::move(reply)});
}

void SearchWorker::loadMore(std::uint64_t generation, int batchSize, Reply reply, int ahead) {
    if (superseded(generation)) return;
    post({generation, std::nullopt, batchSize, std::max(ahead, 0), std::move(reply)});
}

void SearchWorker::cancel(std::uint64_t generation) {
    m_latest.store(generation);
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
        std::erase_if(m_requests, [&](const Request& r) { return r.generation < generation; });
        interruptOlderThan(generation);
        // The dropped search's cursor goes too, and with it the snapshot it holds.
        if (m_started) {
            Request drop;
            drop.generation = generation;
            drop.drop = true;
            m_requests.push_back(std::move(drop));
        }
    }
    m_wake.notify_one();
}

void SearchWorker::post(Request request) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
        std::erase_if(m_requests, [&](const Request& r) { return r.generation < request.generation; });
        interruptOlderThan(request.generation);
        m_requests.push_back(std::move(request));
        m_requested = true;
    }
    // A worker not started yet starts with the request waiting: it serves it before any warm-up.
    start();
    m_wake.notify_one();
}

void SearchWorker::expectSearch() {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
        m_expected = true;
    }
    start();
    m_wake.notify_one();
}

void SearchWorker::databaseReplaced() {
    {
        std::lock_guard lock(m_mutex);
        m_replaced = true;
    }
    m_wake.notify_one();
}

void SearchWorker::databaseChanged() {
    {
        std::lock_guard lock(m_mutex);
        m_changed = true;
    }
    m_wake.notify_one();
}

void SearchWorker::interruptOlderThan(std::uint64_t generation) {
    // Under m_mutex: the worker sets m_running before it steps a statement of that search, so a newer search's
    // statement is never interrupted by mistake; an interrupt while no statement runs is a no-op in SQLite.
    if (!m_busy || m_running >= generation) return;
    // (Not the worker's own connection during a preparation, which reads on the ranker's: an interrupt lasts until
    // none of the connection's statements runs, and an open search's held snapshot is one that runs.)
    if (m_handle && m_running != 0) sqlite3_interrupt(m_handle);
    if (m_ranker) m_ranker->interrupt();
}

int SearchWorker::defaultShards() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

// What the worker's thread holds from request to request: its connections, the open search, and when it makes ready
// for the next one.
struct SearchWorker::Session {
    explicit Session(const QString& dbPath) : manager(dbPath) {}
    DatabaseManager manager;
    std::optional<ShardedRanker> ranker;
    std::optional<SearchRepository> repository;
    std::optional<SearchRecordIterator> cursor;
    std::uint64_t cursorGeneration = 0;
    // Between searches the worker makes ready what the next search would otherwise make first: at start, and once
    // the database has stayed unchanged for a while after it was told of a change (databaseChanged: a job's end),
    // so that a job committing all the time does not have the sizes read again and again. Idle, it waits for
    // nothing but a request or such a word. Any request stops it.
    // A preparation that read the sizes is not repeated before ten times its length has passed, so that the
    // worker takes at most about a tenth of the time while a long job commits now and then.
    std::chrono::steady_clock::time_point notBefore{};
    // After an unreadable file the worker keeps off the path until the next search: the file is being moved aside
    // and made anew there, and a connection opened meanwhile would read the old file's journal beside the new one.
    bool keepOff = false;
    // What the warm-up met, when it found the file damaged.
    std::optional<SearchBatch> damaged;
    // A request stopped the last preparation: it goes on once the requests are served.
    bool cut = false;
    // When the next preparation runs: at once at start, then only after a change.
    std::optional<std::chrono::steady_clock::time_point> prepareAt = std::chrono::steady_clock::now();
    // When the open cursor lets its snapshot go, if no page is asked for before.
    std::optional<std::chrono::steady_clock::time_point> snapshotUntil;
    // When the memory made ready for a search goes back, if no search or word of one comes before; none while it is
    // not ready.
    std::optional<std::chrono::steady_clock::time_point> readyUntil;
    // A search is expected before the sizes it would be made ready for were read: the preparation makes it ready
    // once it has read them.
    bool wantReady = false;
};

void SearchWorker::run() {
    Session session(m_dbPath);
    for (;;) {
        bool replaced = false;
        {
            std::lock_guard lock(m_mutex);
            replaced = std::exchange(m_replaced, false);
        }
        // The file was made anew under its path: the connections to the old one go, the next use opens the new one.
        if (replaced) closeConnections(session);
        Request request;
        const Next next = nextRequest(session, request);
        if (next == Next::stop) break;
        if (next == Next::request) {
            const bool listChanged = request.term.has_value() || request.drop;
            const bool dropped = request.drop;
            answer(session, std::move(request));
            releaseMemory(session, listChanged);
            // A list let go with no search after it (the box cleared) needs no memory ready either.
            if (session.readyUntil && dropped)
                releaseReady(session);
            else if (session.readyUntil)
                session.readyUntil = std::chrono::steady_clock::now() + kReadyHold;
        }
    }
    closeConnections(session);
}

void SearchWorker::releaseMemory(Session& session, bool listChanged) {
    const std::size_t freed = session.ranker ? session.ranker->trimMemory() : 0;
#ifdef __GLIBC__
    // What the ranking and SQLite freed stays in the allocator's arenas otherwise (those of the pool's threads too),
    // and the process's resident memory with it, search after search.
    if (listChanged || freed > 0) malloc_trim(0);
#else
    (void)listChanged;
    (void)freed;
#endif
}

bool SearchWorker::readyForSearch(Session& session) {
    if (session.keepOff || !session.ranker) return false;
    const bool already = session.readyUntil.has_value();
    const auto start = std::chrono::steady_clock::now();
    try {
        if (!session.ranker->readyMemory()) return false;
    } catch (const std::bad_alloc&) {
        // The search makes its room as it reads, as without it.
        return true;
    }
    session.readyUntil = std::chrono::steady_clock::now() + kReadyHold;
    if (!already)
        log().fine([&] {
            return "made the memory of a search ready in " +
                   std::to_string(
                       std::chrono::duration<double, std::milli>(*session.readyUntil - kReadyHold - start).count()) +
                   " ms";
        });
    return true;
}

void SearchWorker::releaseReady(Session& session) {
    session.readyUntil.reset();
    if (session.ranker) session.ranker->releaseReadyMemory();
    log().fine("gave back the memory of a search");
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void SearchWorker::openOwn(Session& session) {
    Db& db = session.manager.open();
    {
        std::lock_guard lock(m_mutex);
        m_handle = db.handle();
    }
    SearchRepository& repository = session.repository.emplace(db, schema::kSearchTable, schema::kSearchStatisticTable);
    // (The connection only reads: a search's read transaction may stay open from its ranking to its last page.)
    repository.holdSnapshotAcrossPages();
    // Its statements, prepared now and taken over by the first search (which meets any error again).
    try {
        (void)repository.searchByContains(QString());
    } catch (const std::exception&) {
    }
}

void SearchWorker::openRepository(Session& session) {
    if (session.repository) return;
    if (m_shards <= 0) {
        openOwn(session);
        return;
    }
    ShardedRanker& ranker = session.ranker
                                ? *session.ranker
                                : session.ranker.emplace(m_dbPath, schema::kSearchTable, schema::kSearchStatisticTable,
                                                         m_shards, m_mapping ? m_mapping->name() : nullptr);
    {
        std::lock_guard lock(m_mutex);
        m_ranker = &ranker;
    }
    // The ranker's connections open on the pool's threads while this one opens the worker's own.
    try {
        ranker.open([&] { openOwn(session); });
    } catch (...) {
        if (!session.repository) throw;
        // Only the ranker's connections failed: its first query opens them again and meets the error, if it stays.
    }
}

void SearchWorker::prepare(Session& session) {
    if (session.keepOff || m_shards <= 0 || !QFileInfo::exists(m_dbPath)) return;
    try {
        openRepository(session);
        ShardedRanker& ranker = *session.ranker;
        const auto start = std::chrono::steady_clock::now();
        // A word of a coming search stops it too while its memory is not ready: that comes first. When the sizes
        // are not read yet, the memory is made ready as soon as they are.
        // (Asked from the pool's threads too: what it reads of the session is an atomic copy.)
        std::atomic<bool> memoryReady{session.readyUntil.has_value()};
        const auto stopped = [&] {
            return m_requested.load() || m_stopping.load() || (m_expected.load() && !memoryReady.load());
        };
        const auto memoryWanted = [&] {
            if (!std::exchange(session.wantReady, false)) return false;
            session.readyUntil = std::chrono::steady_clock::now() + kReadyHold;
            memoryReady = true;
            return true;
        };
        const bool read = ranker.prepare(stopped, memoryWanted);
        session.wantReady = false;
        session.cut = m_requested.load() || m_expected.load();
#ifdef __GLIBC__
        // What opening and reading ahead allocated for a while only stays in the allocator's arenas otherwise.
        malloc_trim(0);
#endif
        if (read) {
            const auto took = std::chrono::steady_clock::now() - start;
            session.notBefore = start + 11 * took;
            log().fine([&] {
                return "prepared the search in " +
                       std::to_string(std::chrono::duration<double, std::milli>(took).count()) + " ms";
            });
        }
    } catch (const std::exception&) {
        // A damaged file is rebuilt at once, as when a search meets it; the next search meets any other error, if
        // it stays, and reports it.
        if (isUnreadableDatabase(std::current_exception())) {
            session.damaged = failedBatch(0);
            session.keepOff = true;
        }
    }
}

void SearchWorker::closeConnections(Session& session) {
    session.cursor.reset();
    session.repository.reset();
    session.readyUntil.reset();
    {
        std::lock_guard lock(m_mutex);
        m_handle = nullptr;
        m_ranker = nullptr;
    }
    session.ranker.reset();
    session.manager.close();
}

void SearchWorker::reportDamage(const std::exception_ptr& error) {
    if (!m_onDamage) return;
    const std::string message = ErrorHandler::describe(error).first;
    QPointer<SearchWorker> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, error, message] {
            if (self && self->m_onDamage) self->m_onDamage(error, message);
        },
        Qt::QueuedConnection);
}

SearchWorker::Next SearchWorker::nextRequest(Session& session, Request& request) {
    std::unique_lock lock(m_mutex);
    m_busy = false;
    const auto woken = [&] { return m_stop || !m_requests.empty() || m_changed || m_replaced || m_expected; };
    if (session.cut && !session.prepareAt && m_requests.empty()) {
        session.cut = false;
        session.prepareAt = std::chrono::steady_clock::now() + kSettle;
    }
    while (!m_stop && m_requests.empty() && !m_replaced) {
        if (m_changed) {
            m_changed = false;
            session.prepareAt = std::max(std::chrono::steady_clock::now() + kSettle, session.notBefore);
        }
        const auto now = std::chrono::steady_clock::now();
        if (session.snapshotUntil && now >= *session.snapshotUntil) {
            session.snapshotUntil.reset();
            if (session.cursor) session.cursor->releaseSnapshot();
            continue;
        }
        if (!session.prepareAt || now < *session.prepareAt) {
            // A word of a coming search readies its memory; the memory goes back once it has not been needed for
            // kReadyHold. (Neither is interrupted: a search waits the few milliseconds they take.)
            const bool expected = m_expected.exchange(false);
            const bool release = !expected && session.readyUntil && now >= *session.readyUntil;
            if (expected || release) {
                lock.unlock();
                if (expected) {
                    // Without the sizes yet (a preparation stopped or due), the preparation reads them now and makes
                    // the memory ready then; a preparation this word stopped goes on after it in any case.
                    const bool pending = session.prepareAt || session.cut;
                    if (!readyForSearch(session) && pending && m_shards > 0 && !session.keepOff) {
                        session.wantReady = true;
                        session.prepareAt = now;
                    } else if (session.cut && !session.prepareAt) {
                        session.prepareAt = now + kSettle;
                    }
                    session.cut = false;
                } else {
                    releaseReady(session);
                }
                lock.lock();
                continue;
            }
            std::optional<std::chrono::steady_clock::time_point> wake = session.prepareAt;
            if (session.snapshotUntil && (!wake || *session.snapshotUntil < *wake)) wake = session.snapshotUntil;
            if (session.readyUntil && (!wake || *session.readyUntil < *wake)) wake = session.readyUntil;
            if (wake)
                m_wake.wait_until(lock, *wake, woken);
            else
                m_wake.wait(lock, woken);
            continue;
        }
        session.prepareAt.reset();
        // Idle: the preparation runs unlocked and is busy like a search, so a new search interrupts it.
        m_running = 0;
        m_busy = true;
        lock.unlock();
        prepare(session);
        if (session.damaged) {
            closeConnections(session);
            reportDamage(std::exchange(session.damaged, std::nullopt)->exception);
        }
        lock.lock();
        m_busy = false;
    }
    if (m_stop) return Next::stop;
    if (m_replaced) return Next::replaced;
    request = std::move(m_requests.front());
    m_requests.pop_front();
    m_requested = !m_requests.empty();
    m_running = request.generation;
    m_runningGeneration = request.generation;
    m_busy = true;
    return Next::request;
}

void SearchWorker::answer(Session& session, Request request) {
    session.snapshotUntil.reset();
    if (request.drop) {
        session.cursor.reset();
        return;
    }
    std::optional<SearchBatch> batch = attempt(session, request.generation, [&](SearchBatch& into) {
        session.keepOff = false;
        openRepository(session);
        serve(request, session, into);
    });
    // The hits after the batch, read while the caller takes it in: its next batches need no request of their own.
    const bool ahead = batch && request.ahead > 0 && session.cursor && !batch->error && !batch->exhausted &&
                       !superseded(request.generation);
    if (batch) {
        batch->more = ahead;
        deliver(request.reply, std::move(*batch));
    }
    if (ahead) {
        batch = attempt(session, request.generation,
                        [&](SearchBatch& into) { readHits(session, request.generation, request.ahead, into); });
        if (batch) deliver(request.reply, std::move(*batch));
    }
    if (session.cursor) session.snapshotUntil = std::chrono::steady_clock::now() + kSnapshotHold;
}

std::optional<SearchBatch> SearchWorker::attempt(Session& session, std::uint64_t generation,
                                                 const std::function<void(SearchBatch&)>& read) {
    SearchBatch batch;
    batch.generation = generation;
    try {
        read(batch);
    } catch (const SqliteError& e) {
        if (e.code() == SQLITE_INTERRUPT && superseded(generation)) {
            log().fine([&] { return "search generation=" + std::to_string(generation) + " interrupted"; });
            return std::nullopt;
        }
        recordFailure(batch);
    } catch (...) {
        recordFailure(batch);
    }
    // An unreadable file is moved aside and made anew under its path: the next search opens the path again.
    if (isUnreadableDatabase(batch.exception)) {
        closeConnections(session);
        session.keepOff = true;
    }
    return batch;
}

void SearchWorker::deliver(const Reply& reply, SearchBatch batch) {
    if (superseded(batch.generation)) return;  // nobody waits for an older search's batch
    QPointer<SearchWorker> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, reply, batch = std::move(batch)]() mutable {
            if (self && reply) reply(std::move(batch));
        },
        Qt::QueuedConnection);
}

void SearchWorker::rankOnShards(Session& session) {
    SearchRecordIterator& cursor = *session.cursor;
    ShardedRanker& ranker = *session.ranker;
    const auto idsOf = [](const std::vector<RankedHit>& hits) {
        std::vector<std::int64_t> ids;
        ids.reserve(hits.size());
        for (const RankedHit& hit : hits) ids.push_back(hit.rowid);
        return ids;
    };
    for (int attempt = 0; attempt < kRankAttempts; ++attempt) {
        // The ranker reads on connections of its own: its ranking is of the held snapshot when no other connection
        // committed from before the snapshot began to after the ranking, or when it is exactly of the index version
        // the held snapshot sees (the snapshot is taken right before the ranking begins, so a job committing all the
        // time lands between the two far less often than during the whole ranking).
        const long long before = cursor.holdsSnapshot() ? ranker.dataVersion() : -1;
        cursor.holdSnapshot();
        ShardedRanker::Ranking ranking;
        try {
            // The first page at once; the order of the other hits when a later page is read.
            ranking = ranker.rankFirst(cursor.query(), SearchRecordIterator::kPageSize,
                                       [this] { return superseded(m_runningGeneration.load()); });
        } catch (const ShardedRanker::Unsupported&) {
            return;  // FTS5 ranks it on the held snapshot
        }
        const auto sameIndex = [&] {
            const std::vector<unsigned char>& read = ranker.lastStructure();
            if (read.empty()) return false;
            const std::optional<std::vector<unsigned char>> held =
                Fts5IndexReader::structureOn(session.manager.db().handle(), schema::kSearchTable.toStdString());
            return held && *held == read;
        };
        if (before >= 0 && ranker.dataVersion() != before && !sameIndex()) continue;
        RankedIds ids{idsOf(ranking.first), {}};
        if (ranking.more)
            ids.more = [idsOf, more = std::move(ranking.more)](std::size_t limit) { return idsOf(more(limit)); };
        cursor.useRanking(std::move(ids));
        return;
    }
}

void SearchWorker::serve(const Request& request, Session& session, SearchBatch& batch) {
    SearchRepository& repository = *session.repository;
    std::optional<SearchRecordIterator>& cursor = session.cursor;
    std::uint64_t& cursorGeneration = session.cursorGeneration;
    if (request.term) {
        log().fine([&] { return "search generation=" + std::to_string(request.generation); });
        cursor.reset();
        // (The repository's own records are read by the ranking's readers too, which pass over a damaged one; the
        // search tells of it, so that the file is built again.)
        repository.checkOwnRecords();
        if (!request.term->trimmed().isEmpty() && repository.queryOf(*request.term).words.empty()) {
            batch.nothingToSearch = true;
            batch.exhausted = true;
            return;
        }
        cursor.emplace(repository.searchByContains(*request.term).iterator());
        cursorGeneration = request.generation;
    } else if (!cursor || cursorGeneration != request.generation) {
        batch.exhausted = true;
        return;
    }
    // (Again for a next batch when the ranking failed before: the cursor stays, so that it tries again.)
    if (session.ranker && !cursor->ranked()) rankOnShards(session);
    readHits(session, request.generation, request.batchSize, batch);
}

void SearchWorker::readHits(Session& session, std::uint64_t generation, int count, SearchBatch& batch) {
    std::optional<SearchRecordIterator>& cursor = session.cursor;
    batch.records.reserve(batch.records.size() + std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        if (superseded(generation)) return;
        if (!cursor->moveNext()) {
            cursor.reset();
            batch.exhausted = true;
            return;
        }
        batch.records.push_back(cursor->takeCurrent());
    }
}

}  // namespace mivra
