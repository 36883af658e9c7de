#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/search_repository.h"
#include "services/view_model/state_notifier.h"

namespace mivra {

class SearchWorker;
struct SearchBatch;

// The state of the full-text search. `items` is one list per search, appended in place by every batch and shared by
// every state of that search; `itemsCount` is how many hits it held when the state was made.
struct SearchResultsState {
    using Items = std::shared_ptr<std::vector<SearchRecord>>;

    bool isLoading = false;
    Items items = std::make_shared<std::vector<SearchRecord>>();
    std::optional<QString> searchTerm;
    std::optional<int> selectedItem;
    int itemsCount = 0;

    struct Changes {
        Items items{};
        std::optional<int> itemsCount{};
        std::optional<int> selectedItem{};
    };
    // An absent value keeps the field, so the selection cannot be cleared here; the term is kept, isLoading false.
    SearchResultsState copyWith(Changes changes) const;
    std::string toString() const;
};

// Runs the searches of the search panel and pages through their hits, 50 at a time. The ranking runs on the search
// worker's own thread and connection; the UI thread only appends and publishes the batches it is given. A newer
// search (or clearing) drops the older one: its batches are never published.
class SearchItemsProvider : public StateNotifier<SearchResultsState> {
public:
    static constexpr int batchSize = 50;
    // Why a term the index's tokenizer makes no word of is not searched.
    static constexpr const char* kNoWordsMessage = "Nothing to search for: the text holds no word the index keeps";

    // Told of every reading error of a search (an unreadable database is rebuilt from there).
    using ReadErrorListener = std::function<void(const std::exception_ptr& error, const std::string& message)>;

    explicit SearchItemsProvider(std::shared_ptr<SearchWorker> worker, ReadErrorListener onReadError = {},
                                 QObject* parent = nullptr);
    ~SearchItemsProvider() override;

    // An empty term clears; any other (blanks too) opens a new query. Ends when its first batch is published, or
    // at once when a newer search or a clear replaced it; fails with the reading error, or with kNoWordsMessage (and
    // no hits) for a term the index's tokenizer makes no word of (punctuation only), which no query could find.
    QFuture<void> search(const QString& term);
    // Reads and publishes the next batch; while a batch is being read, that batch's future.
    QFuture<void> loadMoreItems();
    void clearResults();
    void selectNext();
    void selectPrevious();
    // No bounds check: the callers pass the index of a shown row.
    void selectSearchItem(int index);
    // Republishes the state with the selection kept; nothing without a selection.
    void unselectSearchItems();

    // Whether a query is open (its last hit not yet read).
    bool hasOpenCursor() const { return m_cursorOpen; }

private:
    QFuture<void> requestBatch(bool newSearch, const QString& term);
    void onBatch(SearchBatch batch);

    std::shared_ptr<SearchWorker> m_worker;
    ReadErrorListener m_onReadError;
    std::uint64_t m_generation = 0;
    bool m_cursorOpen = false;
    // The batch being read, if any, and the promise its callers wait on.
    std::shared_ptr<QPromise<void>> m_pending;
    std::uint64_t m_pendingGeneration = 0;
};

}  // namespace mivra
