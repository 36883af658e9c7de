// Search results state over a real data.db: batches of 50, paging to the end, selection, clearing, a newer
// search replacing an older one that is still ranking many hits on the search thread, and a damaged index.
#include <gtest/gtest.h>

#include "core/db/db_test_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_repository.h"
#include "core/db/search/search_worker.h"
#include "services/view_model/search_items_provider.h"
#include "support/damaged_search_index.h"
#include "support/test_support.h"

namespace mivra {
namespace {

class SearchItemsProviderTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        m_repository = std::make_unique<SearchRepository>(db(), "indexed_search", "indexed_search_statistic");
        m_fileId = FileRepositoryManager(db()).createFileRecord("/docs/a.txt").fileId;
    }
    void addBlocks(const QString& text, int count, std::int64_t firstOffset) {
        std::vector<FileRange> ranges;
        for (int i = 0; i < count; ++i)
            ranges.emplace_back(firstOffset + i * 10, firstOffset + i * 10 + 5, text + " " + QString::number(i));
        m_repository->insertRecords(m_fileId, ranges);
    }
    SearchItemsProvider& provider() {
        if (!m_provider) {
            m_provider = std::make_unique<SearchItemsProvider>(
                std::make_shared<SearchWorker>(m_path),
                [this](const std::exception_ptr& error, const std::string& message) {
                    m_readErrors.emplace_back(error, message);
                });
            m_provider->addListener([this](const auto&, const SearchResultsState& next) { m_states.push_back(next); });
        }
        return *m_provider;
    }
    static void await(const QFuture<void>& future) {
        ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }, 20000));
    }
    std::vector<int> publishedCounts() const {
        std::vector<int> counts;
        for (const SearchResultsState& s : m_states) counts.push_back(s.itemsCount);
        return counts;
    }

    std::unique_ptr<SearchRepository> m_repository;
    std::int64_t m_fileId = 0;
    std::unique_ptr<SearchItemsProvider> m_provider;
    std::vector<SearchResultsState> m_states;
    std::vector<std::pair<std::exception_ptr, std::string>> m_readErrors;
};

TEST_F(SearchItemsProviderTest, PagesThroughHitsFiftyAtATimeToTheEnd) {
    addBlocks("alpha", 120, 0);
    addBlocks("beta", 50, 100000);
    struct Case {
        QString term;
        std::vector<int> countsAfterEachCall;  // search, then loadMoreItems until it publishes nothing
    };
    for (const Case& c : {Case{"alpha", {50, 100, 120, 120}}, Case{"beta", {50, 50}}}) {
        SCOPED_TRACE(c.term.toStdString());
        m_states.clear();
        await(provider().search(c.term));
        const SearchResultsState first = provider().state();
        EXPECT_EQ(first.itemsCount, 50);
        for (std::size_t call = 1; call < c.countsAfterEachCall.size(); ++call) await(provider().loadMoreItems());
        EXPECT_FALSE(provider().hasOpenCursor());
        EXPECT_EQ(provider().state().itemsCount, c.countsAfterEachCall.back());
        // The empty state with the term, then one state per batch that added hits.
        std::vector<int> expected = {0};
        for (int count : c.countsAfterEachCall)
            if (count != expected.back()) expected.push_back(count);
        EXPECT_EQ(publishedCounts(), expected);
        // One list for the whole search, shared by its states: the first state sees the later hits too.
        EXPECT_EQ(first.items, provider().state().items);
        EXPECT_EQ(first.items->size(), std::size_t(c.countsAfterEachCall.back()));
        for (const SearchResultsState& s : m_states) {
            EXPECT_EQ(s.searchTerm, c.term);
            EXPECT_FALSE(s.isLoading);
        }
        // After the end a further call returns at once and publishes nothing.
        const std::size_t published = m_states.size();
        EXPECT_TRUE(provider().loadMoreItems().isFinished());
        EXPECT_EQ(m_states.size(), published);
    }
    EXPECT_EQ(provider().state().items->front().filePath, "/docs/a.txt");
}

// Once the list pages on, the search thread reads pages ahead of what is published: a batch is then published within
// the call, without a turn of the search thread, still 50 hits a call, in FTS5's order, from the search's snapshot
// (a job removing every hit meanwhile changes nothing), and the end as for a cursor stepped 50 times.
TEST_F(SearchItemsProviderTest, LaterBatchesArePublishedWithinTheCallFromPagesReadAhead) {
    constexpr int kHits = 2520;
    std::vector<FileRange> ranges;
    for (int i = 0; i < kHits; ++i) {
        QString text = "gamma";
        for (int extra = 0; extra < (i * 7) % 9; ++extra) text += " filler gamma";
        ranges.emplace_back(i * 1000, i * 1000 + 10, text + " " + QString::number(i));
    }
    m_repository->insertRecords(m_fileId, ranges);
    std::vector<std::int64_t> expected;
    {
        Stmt stmt =
            db().prepare("SELECT start_offset FROM indexed_search WHERE content MATCH '\"gamma\"*' ORDER BY rank");
        while (stmt.step()) expected.push_back(stmt.columnInt(0));
    }
    ASSERT_EQ(expected.size(), std::size_t(kHits));

    await(provider().search("gamma"));
    m_repository->deleteRecords(m_fileId);
    int calls = 0;
    int waited = 0;
    while (provider().hasOpenCursor()) {
        const int before = provider().state().itemsCount;
        const QFuture<void> more = provider().loadMoreItems();
        ++calls;
        if (!more.isFinished()) {
            ++waited;
            await(more);
        }
        ASSERT_EQ(provider().state().itemsCount, std::min(before + SearchItemsProvider::batchSize, kHits));
    }
    EXPECT_EQ(calls, (kHits - SearchItemsProvider::batchSize + 49) / 50);
    // Only a call that finds nothing read ahead waits: the first, the one before its pages ahead came, and at most one
    // for each next read ahead.
    EXPECT_LE(waited, 2 + kHits / SearchItemsProvider::kReadAhead);
    std::vector<std::int64_t> offsets;
    for (const SearchRecord& r : *provider().state().items) offsets.push_back(r.startOffset);
    EXPECT_EQ(offsets, expected);
}

TEST_F(SearchItemsProviderTest, EmptyTermClearsAndBlankTermSearches) {
    addBlocks("alpha", 3, 0);
    await(provider().search("alpha"));
    ASSERT_EQ(provider().state().itemsCount, 3);
    await(provider().search(""));
    EXPECT_FALSE(provider().state().searchTerm.has_value());
    EXPECT_EQ(provider().state().itemsCount, 0);
    EXPECT_TRUE(provider().state().items->empty());
    await(provider().search(" "));
    EXPECT_EQ(provider().state().searchTerm, QString(" "));
    EXPECT_EQ(provider().state().itemsCount, 0);

    await(provider().search("alpha"));
    provider().clearResults();
    EXPECT_FALSE(provider().state().searchTerm.has_value());
    EXPECT_FALSE(provider().hasOpenCursor());
}

// Text with a word in it searches that word whatever surrounds it; text the index's tokenizer makes no word of, which
// no query could find, says so in its state instead of showing an empty list as if nothing matched. Symbols the
// tokenizer keeps as words (newer ones it has no data for among them) are searched.
TEST_F(SearchItemsProviderTest, TermsWithoutAWordSayWhyInsteadOfFindingNothing) {
    addBlocks("alpha", 3, 0);
    addBlocks("🥰 ₿ 👍🏽", 2, 1000);
    struct Case {
        QString term;
        int hits;  // -1: says why it cannot search
    };
    const std::vector<Case> cases = {
        {"\"alpha", 3}, {"(alph", 3}, {"(alpha)", 3}, {"alpha:", 3},   {"-", -1},     {":", -1},
        {"\"", -1},     {"NEAR(", 0}, {"(", -1},      {"*", -1},       {"?!", -1},    {"\u2014", -1},
        {" \t", 0},     {"🥰", 2},  {"₿", 2},     {"👍🏽", 2}, {"(🥰)", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term.toStdString());
        const QFuture<void> future = provider().search(c.term);
        await(future);
        QString error;
        try {
            QFuture<void>(future).waitForFinished();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(provider().state().searchTerm, c.term);
        // Nothing to search for is no failure: the state says it, and the next search's state no longer does.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(provider().state().nothingToSearch, c.hits < 0);
        if (c.hits < 0) {
            EXPECT_EQ(provider().state().itemsCount, 0);
            EXPECT_FALSE(provider().hasOpenCursor());
        } else {
            EXPECT_EQ(provider().state().itemsCount, c.hits);
        }
    }
}

// The state is logged at every batch and every move of the selection: its text form must not grow with the list.
TEST(SearchResultsStateTest, TextFormListsTheFirstFiftyHitsAndCountsTheRest) {
    const auto stateOf = [](int hits) {
        SearchResultsState state;
        state.searchTerm = "alpha";
        for (int i = 0; i < hits; ++i) state.items->push_back({"alpha " + QString::number(i), i * 10, 1, "/a.txt"});
        state.itemsCount = hits;
        return state.toString();
    };
    EXPECT_EQ(stateOf(1),
              "isLoading = false, searchTerm=alpha,selectedItem=null,itemsCount=1,items = [SearchRecord(fileId=1, "
              "startOffset=0, content=alpha 0)]");
    const std::string fifty = stateOf(50);
    const std::string many = stateOf(20000);
    EXPECT_NE(fifty.find("content=alpha 49)]"), std::string::npos);
    EXPECT_NE(many.find("content=alpha 49), ... 19950 more]"), std::string::npos) << many.substr(0, 200);
    EXPECT_EQ(many.find("alpha 50)"), std::string::npos);
    EXPECT_LT(many.size(), fifty.size() + 100);
}

TEST_F(SearchItemsProviderTest, SelectionMovesWithinTheReadHits) {
    SearchItemsProvider& p = provider();
    p.selectNext();  // empty list: nothing
    EXPECT_FALSE(p.state().selectedItem.has_value());

    addBlocks("alpha", 60, 0);
    await(p.search("alpha"));
    p.selectPrevious();  // no selection: nothing
    EXPECT_FALSE(p.state().selectedItem.has_value());
    p.selectNext();
    EXPECT_EQ(p.state().selectedItem, 0);
    p.selectPrevious();  // at 0: nothing
    EXPECT_EQ(p.state().selectedItem, 0);
    p.selectSearchItem(49);
    p.selectNext();  // the last read hit: the list is not extended here
    EXPECT_EQ(p.state().selectedItem, 49);
    p.selectPrevious();
    EXPECT_EQ(p.state().selectedItem, 48);

    p.selectSearchItem(7);
    const std::size_t published = m_states.size();
    p.unselectSearchItems();
    ASSERT_EQ(m_states.size(), published + 1);
    EXPECT_EQ(p.state().selectedItem, 7);
    EXPECT_EQ(p.state().itemsCount, 50);

    await(p.search("alpha"));
    EXPECT_FALSE(p.state().selectedItem.has_value());
    EXPECT_EQ(p.state().itemsCount, 50);
    const std::size_t afterSearch = m_states.size();
    p.unselectSearchItems();  // no selection: nothing published
    EXPECT_EQ(m_states.size(), afterSearch);
}

TEST_F(SearchItemsProviderTest, NewerSearchReplacesOneStillRanking) {
    // Enough hits that ranking them takes a while on the search thread.
    for (int chunk = 0; chunk < 20; ++chunk) addBlocks("common word", 10000, chunk * 1000000);
    addBlocks("rare", 2, 500000000);
    test::LogCapture logs;
    SearchItemsProvider& p = provider();
    QFuture<void> older = p.search("common");
    QFuture<void> newer = p.search("rare");
    await(newer);
    await(older);  // ended without waiting for its hits
    EXPECT_EQ(p.state().searchTerm, QString("rare"));
    EXPECT_EQ(p.state().itemsCount, 2);
    for (const SearchRecord& r : *p.state().items) EXPECT_TRUE(r.content.startsWith("rare"));
    // No state of the older search carries hits.
    for (const SearchResultsState& s : m_states)
        if (s.searchTerm == QString("common")) {
            EXPECT_EQ(s.itemsCount, 0);
        }

    // Clearing during a ranking drops it the same way.
    QFuture<void> cleared = p.search("common");
    p.clearResults();
    await(cleared);
    test::waitUntil([] { return false; }, 300);  // a stray batch of the dropped search would arrive here
    EXPECT_EQ(p.state().itemsCount, 0);
    EXPECT_FALSE(p.state().searchTerm.has_value());

    // And the worker still serves the next search.
    await(p.search("common"));
    EXPECT_EQ(p.state().itemsCount, 50);
}

// A damaged index is an error, not an empty list: the future fails with SQLite's own error, the listener hears of
// it, and once the file is made anew under the same path the next search reads the new file.
TEST_F(SearchItemsProviderTest, ADamagedIndexFailsTheSearchAsUnreadableAndANewFileIsReadAfterIt) {
    addBlocks("alpha", 120, 0);
    test::damageSearchIndex(db());
    QFuture<void> failed = provider().search("alpha");
    await(failed);
    int code = 0;
    try {
        failed.waitForFinished();
        ADD_FAILURE() << "the search succeeded with " << provider().state().itemsCount << " hits";
    } catch (const SqliteError& e) {
        code = e.code();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not SQLite's error: " << e.what();
    }
    EXPECT_EQ(code, SQLITE_CORRUPT);
    EXPECT_EQ(provider().state().itemsCount, 0);
    ASSERT_EQ(m_readErrors.size(), 1u);
    EXPECT_TRUE(isUnreadableDatabase(m_readErrors[0].first));
    EXPECT_NE(m_readErrors[0].second.find("malformed"), std::string::npos) << m_readErrors[0].second;

    // What the rebuild does: the damaged file goes aside and a new one is filled.
    m_repository.reset();
    recreateDatabase(*m_manager, "test");
    m_repository = std::make_unique<SearchRepository>(db(), "indexed_search", "indexed_search_statistic");
    m_fileId = FileRepositoryManager(db()).createFileRecord("/docs/a.txt").fileId;
    addBlocks("alpha", 3, 0);
    await(provider().search("alpha"));
    EXPECT_EQ(provider().state().itemsCount, 3);
    EXPECT_EQ(m_readErrors.size(), 1u);
}

}  // namespace
}  // namespace mivra
