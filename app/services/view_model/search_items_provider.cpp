// The search panel's results: the ranking runs on the search worker's thread, the UI thread appends and publishes
// the batches, 50 hits at a time, and a newer search or a clear drops every batch of the older one.
#include "services/view_model/search_items_provider.h"

#include <QPromise>

#include "base/utils/error.h"
#include "base/utils/logging.h"
#include "core/db/search_worker.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("search_item_provider");
}

std::string optionalText(const std::optional<QString>& text) {
    return text ? text->toStdString() : std::string("null");
}

}  // namespace

SearchResultsState SearchResultsState::copyWith(Changes changes) const {
    SearchResultsState next = *this;
    next.isLoading = false;
    if (changes.items) next.items = std::move(changes.items);
    if (changes.itemsCount) next.itemsCount = *changes.itemsCount;
    if (changes.selectedItem) next.selectedItem = changes.selectedItem;
    return next;
}

std::string SearchResultsState::toString() const {
    std::string list = "[";
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (i) list += ", ";
        list += (*items)[i].toString().toStdString();
    }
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
    SearchResultsState next;
    next.searchTerm = term;
    setState(std::move(next));
    return requestBatch(true, term);
}

QFuture<void> SearchItemsProvider::loadMoreItems() {
    log().fine("loadMoreItems batchSize=50");
    if (m_pending && m_pendingGeneration == m_generation) return m_pending->future();
    if (!m_cursorOpen) return QtFuture::makeReadyFuture();
    return requestBatch(false, QString());
}

QFuture<void> SearchItemsProvider::requestBatch(bool newSearch, const QString& term) {
    // A superseded search's caller is not left waiting: its future ends now, without its hits.
    if (m_pending) m_pending->finish();
    m_pending = std::make_shared<QPromise<void>>();
    m_pending->start();
    m_pendingGeneration = m_generation;
    QFuture<void> future = m_pending->future();
    auto reply = [this](SearchBatch batch) { onBatch(std::move(batch)); };
    if (newSearch)
        m_worker->search(m_generation, term, batchSize, reply);
    else
        m_worker->loadMore(m_generation, batchSize, reply);
    return future;
}

void SearchItemsProvider::onBatch(SearchBatch batch) {
    if (batch.generation != m_generation || !m_pending || m_pendingGeneration != m_generation) return;
    std::shared_ptr<QPromise<void>> promise = std::exchange(m_pending, nullptr);
    const SearchResultsState::Items items = state().items;
    for (SearchRecord& record : batch.records) items->push_back(std::move(record));
    if (batch.error) {
        // The hits read before the failure stay in the list, unpublished; the cursor stays.
        mutableState().isLoading = false;
        // The reading error itself, so that its kind (an unreadable database) is not lost on the way.
        const std::exception_ptr error =
            batch.exception ? batch.exception : std::make_exception_ptr(Error(*batch.error));
        if (m_onReadError) m_onReadError(error, *batch.error);
        promise->setException(error);
        promise->finish();
        return;
    }
    if (batch.exhausted) m_cursorOpen = false;
    if (batch.nothingToSearch) {
        // Text the index's tokenizer keeps no word of (punctuation only): the search says so instead of showing an
        // empty list as if nothing matched.
        mutableState().isLoading = false;
        promise->setException(std::make_exception_ptr(Error(kNoWordsMessage)));
        promise->finish();
        return;
    }
    if (static_cast<int>(items->size()) > state().itemsCount)
        setState(state().copyWith({.items = items, .itemsCount = static_cast<int>(items->size())}));
    log().fine([&] { return "loaded state set " + state().toString(); });
    mutableState().isLoading = false;
    promise->finish();
}

void SearchItemsProvider::clearResults() {
    log().fine("clearResults()");
    ++m_generation;
    m_cursorOpen = false;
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
