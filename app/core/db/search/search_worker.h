#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/db/search/search_repository.h"

struct sqlite3;

namespace mivra {

class KeptMappingVfs;
class ShardedRanker;

// One batch of hits read by the worker for one search.
struct SearchBatch {
    std::uint64_t generation = 0;
    std::vector<SearchRecord> records;
    // The search has no further hit: the worker dropped its cursor.
    bool exhausted = false;
    // The term holds no word the index's tokenizer keeps (punctuation, blanks between): no query could find anything.
    bool nothingToSearch = false;
    // Another reply to the same request follows (the hits read ahead after this batch).
    bool more = false;
    // Set when reading failed, after the hits read before the failure; the cursor stays, so a next batch tries
    // again from the first hit not given.
    std::optional<std::string> error;
    std::optional<std::string> stackTrace;
    // What reading threw, for callers that act on its kind (an unreadable database).
    std::exception_ptr exception;
};

// Runs the searches of the UI on a thread and read connections of its own, so that ranking a frequent word never
// blocks the UI thread; WAL lets it read while a job writes. The ranking is spread over several connections
// (ShardedRanker) and gives FTS5's rank order. Only the newest search matters: starting one drops
// every waiting request of older searches and interrupts the one being ranked (sqlite3_interrupt). Batches are
// answered on the thread that made the worker, through its event loop, and only while the worker lives.
//
// The thread, its connections and the warm-up (the index reader and the kept sizes read ahead) start with the worker
// or, made with `Start::later`, at start() or the first request, whichever comes first: the application starts it
// after the window's first frame, and a search typed before that opens what it needs itself.
class SearchWorker : public QObject {
public:
    using Reply = std::function<void(SearchBatch)>;
    enum class Start { now, later };

    // `shards`: read connections the ranking is spread over; 0 leaves it to FTS5's ORDER BY rank on one. `mapping`:
    // the VFS the ranking's connections read the file through (SQLite's own when none).
    explicit SearchWorker(QString dbPath, int shards = defaultShards(), QObject* parent = nullptr,
                          Start start = Start::now, std::shared_ptr<const KeptMappingVfs> mapping = nullptr);
    // One per core, at most 8.
    static int defaultShards();
    ~SearchWorker() override;
    // Starts the thread, which opens the connections and warms them up while no request waits; again, or after
    // stop(), it does nothing.
    void start();
    // Ends the thread and closes its connections (a running search is interrupted); requests after it are dropped.
    // The end of the process calls it; the destructor too.
    void stop();

    // Opens a new query for `term` (generation must grow from search to search) and reads its first batch.
    void search(std::uint64_t generation, const QString& term, int batchSize, Reply reply);
    // Reads the next batch of the search of `generation`; ignored once a newer search started. With `ahead`, the
    // batch is answered at once and up to `ahead` hits after it follow in a second reply, read meanwhile.
    void loadMore(std::uint64_t generation, int batchSize, Reply reply, int ahead = 0);
    // Drops the current search: waiting requests go, a running one is interrupted.
    void cancel(std::uint64_t generation);

    // A search is on its way (the user is typing one): the memory a search of many hits writes to is faulted in now,
    // while the search box waits for the pause after the last key, and held until the worker has had neither a
    // search nor such a word for kReadyHold, or the list is dropped (cancel()) with no search after it. Idle for
    // longer, the worker holds only what a rest needs. Starts the thread, as a request does. From any thread.
    void expectSearch();

    // Another connection committed (a job ended): the worker makes ready for the database as it is now, once it has
    // stayed unchanged for a moment. Idle, the worker does nothing without it. From any thread.
    void databaseChanged();
    // The database file was moved aside and made anew under its path (a rebuild): the worker's connections to the
    // old file close before its next search. From any thread.
    void databaseReplaced();

    // Told, on the thread that made the worker, when the warm-up between searches finds the database damaged (a
    // search's own batch carries its error instead). Set before start().
    using DamageListener = std::function<void(const std::exception_ptr& error, const std::string& message)>;
    void setDamageListener(DamageListener listener) { m_onDamage = std::move(listener); }

private:
    struct Request {
        std::uint64_t generation = 0;
        std::optional<QString> term;  // set: a new search
        int batchSize = 0;
        int ahead = 0;
        Reply reply;
        bool drop = false;  // drops the cursor, answers nothing
    };

    struct Session;

    void post(Request request);
    void interruptOlderThan(std::uint64_t generation);
    // The thread: each request answered in turn, the preparations between them.
    void run();
    // The worker's own connection with its repository; with the ranker's connections beside it.
    void openOwn(Session& session);
    void openRepository(Session& session);
    // Makes ready for the next search (the ranker's warm-up) while no request waits.
    void prepare(Session& session);
    void closeConnections(Session& session);
    void reportDamage(const std::exception_ptr& error);
    // Waits for the next request (into `request`), preparing and letting an idle snapshot go meanwhile, until the
    // worker stops or the file was replaced (whose old connections the thread closes first).
    enum class Next { request, replaced, stop };
    Next nextRequest(Session& session, Request& request);
    // Serves a request and posts its batch (and the hits it asked to have read ahead) to the thread that made the
    // worker.
    void answer(Session& session, Request request);
    // Makes the memory of a search of many hits ready, and keeps it for kReadyHold from now; false when the ranker
    // cannot yet (its connections or the sizes not read).
    bool readyForSearch(Session& session);
    // Gives back what readyForSearch made ready.
    void releaseReady(Session& session);
    // After an answer: the memory the ranking grew beyond what it keeps for the next searches goes back to the system,
    // and what the list let go of when it changed (a new search, or none).
    void releaseMemory(Session& session, bool listChanged);
    // Fills `batch` with the request's hits; a failure leaves those read before it there.
    void serve(const Request& request, Session& session, SearchBatch& batch);
    // Up to `count` hits of the open cursor into `batch`; at its end the cursor goes.
    void readHits(Session& session, std::uint64_t generation, int count, SearchBatch& batch);
    // Runs `read` into a batch of `generation`, a failure recorded in it; nothing when a newer search interrupted it.
    std::optional<SearchBatch> attempt(Session& session, std::uint64_t generation,
                                       const std::function<void(SearchBatch&)>& read);
    void deliver(const Reply& reply, SearchBatch batch);
    // Ranks the open search on the ranker's connections and hands the cursor the ranking when it is of the cursor's
    // snapshot; otherwise the cursor's first page ranks with FTS5 on that snapshot.
    void rankOnShards(Session& session);
    bool superseded(std::uint64_t generation) const { return generation < m_latest.load(); }

    // How long the database stays unchanged after a word of a change before the worker prepares for it.
    static constexpr std::chrono::milliseconds kSettle{150};
    // Rankings that saw the database change while they ran before FTS5 ranks on the held snapshot itself.
    static constexpr int kRankAttempts = 2;
    // How long an open search keeps its snapshot while no page is asked for.
    static constexpr std::chrono::seconds kSnapshotHold{60};
    // How long the memory made ready for a search stays after the last search or word of one.
    static constexpr std::chrono::seconds kReadyHold{10};

    QString m_dbPath;
    int m_shards;
    DamageListener m_onDamage;
    std::shared_ptr<const KeptMappingVfs> m_mapping;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    bool m_stop = false;
    // The thread was started; guarded by m_mutex, like m_thread's start.
    bool m_started = false;
    // databaseChanged() was called since the worker last looked; guarded by m_mutex.
    bool m_changed = false;
    // databaseReplaced() was called since the worker last looked; guarded by m_mutex.
    bool m_replaced = false;
    // expectSearch() was called since the worker last looked (set under m_mutex, so that a waiting worker wakes).
    std::atomic<bool> m_expected{false};
    // The connection of the worker and the generation it is serving; guarded by m_mutex.
    sqlite3* m_handle = nullptr;
    ShardedRanker* m_ranker = nullptr;
    std::uint64_t m_running = 0;
    bool m_busy = false;
    std::atomic<std::uint64_t> m_latest{0};
    // m_running, readable without the lock by the ranking's cancel check.
    std::atomic<std::uint64_t> m_runningGeneration{0};
    // A request waits (stops a preparation); the worker is stopping.
    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

}  // namespace mivra
