#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/db/search/search_repository.h"
#include "services/view_model/state_notifier.h"

namespace mivra {

class SearchWorker;
struct SearchBatch;

// The state of the full-text search. `items` is one list per search, appended in place by every batch and shared by
// every state of that search; `itemsCount` is how many hits it held when the state was made.
struct SearchResultsState {
    // (A deque: appending a batch never moves the hits before it, where a vector's growth would copy the whole list
    // on the UI thread, tens of ms at a few hundred thousand hits.)
    using Items = std::shared_ptr<std::deque<SearchRecord>>;
    // A new, empty list. One that grew long is freed on the work pool when its last state goes: freeing a few hundred
    // thousand hits (a new search after the list was read to its end) takes tens of ms.
    static Items newItems();
    static constexpr std::size_t kFreedOffThread = 10000;

    bool isLoading = false;
    Items items = newItems();
    std::optional<QString> searchTerm;
    std::optional<int> selectedItem;
    int itemsCount = 0;
    // The term holds no word the index keeps (punctuation only): no query was made, and the list is empty for that
    // reason, not because nothing matched.
    bool nothingToSearch = false;

    struct Changes {
        Items items{};
        std::optional<int> itemsCount{};
        std::optional<int> selectedItem{};
    };
    // An absent value keeps the field, so the selection cannot be cleared here; the term is kept, isLoading false.
    SearchResultsState copyWith(Changes changes) const;
    // For the log: the flags, the term, the selection, the count and the first 50 hits.
    std::string toString() const;
};

// Runs the searches of the search panel and pages through their hits, 50 at a time. The ranking runs on the search
// worker's own thread and connection; the UI thread only appends and publishes the batches it is given. Once the list
// pages on, the worker reads some pages ahead of what is published, so that most batches are published from them at
// once instead of each waiting for a turn of the search thread. A newer search (or clearing) drops the older one: its
// batches are never published.
class SearchItemsProvider : public StateNotifier<SearchResultsState> {
public:
    static constexpr int batchSize = 50;
    // The hits the worker reads ahead at a time, and the fewest kept ahead before it is asked for more.
    static constexpr int kReadAhead = 20 * batchSize;
    static constexpr int kRefillBelow = kReadAhead / 2;
    // Why a term the index's tokenizer makes no word of is not searched (what the panel shows for such a state).
    static constexpr const char* kNoWordsMessage = "Nothing to search for: the text holds no word the index keeps";

    // Told of every reading error of a search (an unreadable database is rebuilt from there).
    using ReadErrorListener = std::function<void(const std::exception_ptr& error, const std::string& message)>;

    explicit SearchItemsProvider(std::shared_ptr<SearchWorker> worker, ReadErrorListener onReadError = {},
                                 QObject* parent = nullptr);
    ~SearchItemsProvider() override;

    // An empty term clears; any other (blanks too) opens a new query. Ends when its first batch is published, or
    // at once when a newer search or a clear replaced it; fails with the reading error. A term the index's tokenizer
    // makes no word of (punctuation only), which no query could find, is no failure: its state, without hits, says
    // `nothingToSearch`.
    QFuture<void> search(const QString& term);
    // Reads and publishes the next batch; while a batch is being read, that batch's future.
    QFuture<void> loadMoreItems();
    void clearResults();
    // The user is typing a search that runs once the typing pauses: the worker makes ready for it meanwhile.
    void expectSearch();
    void selectNext();
    void selectPrevious();
    // No bounds check: the callers pass the index of a shown row.
    void selectSearchItem(int index);
    // Republishes the state with the selection kept; nothing without a selection.
    void unselectSearchItems();

    // Whether a query is open (its last hit not yet read).
    bool hasOpenCursor() const { return m_cursorOpen; }

private:
    // Asks the worker for the first batch of a new search (`term`), or for the next batch, which a caller waits for
    // (`waiting`, with the pages after it read ahead), or for pages ahead only.
    void request(const std::optional<QString>& term, bool waiting);
    // Asks for pages ahead when few are left and none are being read.
    void refill();
    void onBatch(SearchBatch batch);
    // Publishes the next batch from the hits read ahead; fails `promise` at a reading error met before the batch is
    // whole.
    void publishAhead(QPromise<void>& promise);
    void dropAhead();

    std::shared_ptr<SearchWorker> m_worker;
    ReadErrorListener m_onReadError;
    std::uint64_t m_generation = 0;
    bool m_cursorOpen = false;
    // The batch being read, if any, and the promise its callers wait on.
    std::shared_ptr<QPromise<void>> m_pending;
    std::uint64_t m_pendingGeneration = 0;
    // The hits of the current search read but not yet published, in rank order; then the cursor's end, or the
    // reading error met after them.
    std::deque<SearchRecord> m_ahead;
    bool m_aheadEnd = false;
    std::exception_ptr m_aheadError;
    std::string m_aheadErrorMessage;
    // A request of the current search is being read.
    bool m_reading = false;
};

}  // namespace mivra
