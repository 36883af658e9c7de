// The search panel's results: the ranking runs on the search worker's thread, the UI thread appends and publishes
// the batches, 50 hits at a time, and a newer search or a clear drops every batch of the older one.
#include "services/view_model/search_items_provider.h"

#include <QPromise>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/background/work_pool.h"
#include "core/db/search/search_worker.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("search_item_provider");
}

std::string optionalText(const std::optional<QString>& text) {
    return text ? text->toStdString() : std::string("null");
}

}  // namespace

SearchResultsState::Items SearchResultsState::newItems() {
    return Items(new std::deque<SearchRecord>(), [](std::deque<SearchRecord>* items) {
        if (items->size() < kFreedOffThread) {
            delete items;
            return;
        }
        // (Once the pool is shutting down the process is ending: the list is left to it.)
        WorkPool::start([items] { delete items; });
    });
}

SearchResultsState SearchResultsState::copyWith(Changes changes) const {
    SearchResultsState next = *this;
    next.isLoading = false;
    if (changes.items) next.items = std::move(changes.items);
    if (changes.itemsCount) next.itemsCount = *changes.itemsCount;
    if (changes.selectedItem) next.selectedItem = changes.selectedItem;
    return next;
}

std::string SearchResultsState::toString() const {
    // The first hits only: the state is logged at every batch and every move of the selection, and a list of
    // hundreds of thousands of hits written out each time would make paging through it quadratic.
    constexpr std::size_t kListed = 50;
    std::string list = "[";
    for (std::size_t i = 0; i < std::min(items->size(), kListed); ++i) {
        if (i) list += ", ";
        list += (*items)[i].toString().toStdString();
    }
    if (items->size() > kListed) list += ", ... " + std::to_string(items->size() - kListed) + " more";
    list += "]";
    return "isLoading = " + std::string(isLoading ? "true" : "false") + ", searchTerm=" + optionalText(searchTerm) +
           ",selectedItem=" + (selectedItem ? std::to_string(*selectedItem) : std::string("null")) +
           ",itemsCount=" + std::to_string(itemsCount) + ",items = " + list;
}

SearchItemsProvider::SearchItemsProvider(std::shared_ptr<SearchWorker> worker, ReadErrorListener onReadError,
                                         QObject* parent)
    : StateNotifier(SearchResultsState{}, parent), m_worker(std::move(worker)), m_onReadError(std::move(onReadError)) {
    log().fine("creating SearchItemsProvider");
}

SearchItemsProvider::~SearchItemsProvider() {
    if (m_pending) m_pending->finish();
}

QFuture<void> SearchItemsProvider::search(const QString& term) {
    log().fine([&] { return "search() searchTerm=" + term.toStdString(); });
    if (term.isEmpty()) {
        clearResults();
        return QtFuture::makeReadyFuture();
    }
    ++m_generation;
    m_cursorOpen = true;
    dropAhead();
    SearchResultsState next;
    next.searchTerm = term;
    setState(std::move(next));
    // A superseded search's caller is not left waiting: its future ends now, without its hits.
    if (m_pending) m_pending->finish();
    m_pending = std::make_shared<QPromise<void>>();
    m_pending->start();
    m_pendingGeneration = m_generation;
    QFuture<void> future = m_pending->future();
    request(term, true);
    return future;
}

QFuture<void> SearchItemsProvider::loadMoreItems() {
    log().fine("loadMoreItems batchSize=50");
    if (m_pending && m_pendingGeneration == m_generation) return m_pending->future();
    if (!m_cursorOpen) return QtFuture::makeReadyFuture();
    if (!m_ahead.empty() || m_aheadEnd || m_aheadError) {
        QPromise<void> promise;
        QFuture<void> future = promise.future();
        promise.start();
        publishAhead(promise);
        refill();
        return future;
    }
    if (m_pending) m_pending->finish();
    m_pending = std::make_shared<QPromise<void>>();
    m_pending->start();
    m_pendingGeneration = m_generation;
    QFuture<void> future = m_pending->future();
    // (Pages being read ahead already bring this batch.)
    if (!m_reading) request(std::nullopt, true);
    return future;
}

void SearchItemsProvider::request(const std::optional<QString>& term, bool waiting) {
    m_reading = true;
    auto reply = [this](SearchBatch batch) { onBatch(std::move(batch)); };
    if (term)
        m_worker->search(m_generation, *term, batchSize, reply);
    else if (waiting)
        m_worker->loadMore(m_generation, batchSize, reply, kReadAhead);
    else
        m_worker->loadMore(m_generation, kReadAhead, reply);
}

void SearchItemsProvider::refill() {
    if (m_cursorOpen && !m_reading && !m_aheadEnd && !m_aheadError && m_ahead.size() < std::size_t(kRefillBelow))
        request(std::nullopt, false);
}

void SearchItemsProvider::onBatch(SearchBatch batch) {
    if (batch.generation != m_generation) return;
    if (!batch.more) m_reading = false;
    for (SearchRecord& record : batch.records) m_ahead.push_back(std::move(record));
    if (batch.exhausted) m_aheadEnd = true;
    if (batch.error) {
        // The reading error itself, so that its kind (an unreadable database) is not lost on the way.
        m_aheadError = batch.exception ? batch.exception : std::make_exception_ptr(Error(*batch.error));
        m_aheadErrorMessage = *batch.error;
    }
    if (!m_pending || m_pendingGeneration != m_generation) return;
    std::shared_ptr<QPromise<void>> promise = std::exchange(m_pending, nullptr);
    if (batch.nothingToSearch) {
        // Text the index's tokenizer keeps no word of (punctuation only): the search says so instead of showing an
        // empty list as if nothing matched.
        m_cursorOpen = false;
        dropAhead();
        SearchResultsState next = state();
        next.isLoading = false;
        next.nothingToSearch = true;
        setState(std::move(next));
        promise->finish();
        return;
    }
    // (A first part of a reply without a hit: the rest comes in a reply of its own.)
    if (batch.more && m_ahead.empty() && !m_aheadEnd && !m_aheadError) {
        m_pending = std::move(promise);
        return;
    }
    publishAhead(*promise);
}

void SearchItemsProvider::publishAhead(QPromise<void>& promise) {
    const SearchResultsState::Items items = state().items;
    int taken = 0;
    for (; taken < batchSize && !m_ahead.empty(); ++taken) {
        items->push_back(std::move(m_ahead.front()));
        m_ahead.pop_front();
    }
    if (taken < batchSize && m_aheadError) {
        // The hits read before the failure stay in the list, unpublished; the cursor stays, and the next batch asks
        // the worker again.
        const std::exception_ptr error = std::exchange(m_aheadError, nullptr);
        const std::string message = std::exchange(m_aheadErrorMessage, std::string());
        mutableState().isLoading = false;
        if (m_onReadError) m_onReadError(error, message);
        promise.setException(error);
        promise.finish();
        return;
    }
    // A batch cut short by the cursor's end drops the cursor; a whole one keeps it, as a cursor stepped 50 times would.
    if (taken < batchSize && m_aheadEnd) {
        m_cursorOpen = false;
        m_aheadEnd = false;
    }
    if (static_cast<int>(items->size()) > state().itemsCount)
        setState(state().copyWith({.items = items, .itemsCount = static_cast<int>(items->size())}));
    log().fine([&] { return "loaded state set " + state().toString(); });
    mutableState().isLoading = false;
    promise.finish();
}

void SearchItemsProvider::dropAhead() {
    m_ahead.clear();
    m_aheadEnd = false;
    m_aheadError = nullptr;
    m_aheadErrorMessage.clear();
    m_reading = false;
}

void SearchItemsProvider::expectSearch() {
    m_worker->expectSearch();
}

void SearchItemsProvider::clearResults() {
    log().fine("clearResults()");
    ++m_generation;
    m_cursorOpen = false;
    dropAhead();
    m_worker->cancel(m_generation);
    if (m_pending) std::exchange(m_pending, nullptr)->finish();
    setState(SearchResultsState{});
}

void SearchItemsProvider::selectNext() {
    const SearchResultsState& s = state();
    if (!s.items->empty()) {
        if (!s.selectedItem)
            setState(s.copyWith({.selectedItem = 0}));
        else if (*s.selectedItem + 1 < static_cast<int>(s.items->size()))
            setState(s.copyWith({.selectedItem = *s.selectedItem + 1}));
    }
    log().fine([&] { return "selectNext() state = " + state().toString(); });
}

void SearchItemsProvider::selectPrevious() {
    log().fine("selectPrevious()");
    const SearchResultsState& s = state();
    if (s.selectedItem && *s.selectedItem > 0) setState(s.copyWith({.selectedItem = *s.selectedItem - 1}));
}

void SearchItemsProvider::selectSearchItem(int index) {
    log().fine([&] { return "selectSearchItem index=" + std::to_string(index); });
    setState(state().copyWith({.selectedItem = index}));
}

void SearchItemsProvider::unselectSearchItems() {
    log().fine("unselectSearchItems()");
    if (state().selectedItem) setState(state().copyWith({}));
}

}  // namespace mivra
