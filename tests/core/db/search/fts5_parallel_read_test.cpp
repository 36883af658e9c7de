// The merge of a read's decoded doclists into hits, by rowid range.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/db/search/fts5_parallel_read.h"
#include "core/db/search/fts5_test_support.h"
#include "core/db/search/parallel_runner.h"

namespace mivra::fts5 {
namespace {

using test::hitsOf;
using test::listOf;
using test::Rows;

TEST(Fts5ParallelRead, AWordsCountIsEachTermsNewestEntryAndADeletionMarkHidesOlderOnes) {
    // A prefix of two terms; the first term in two segments, the newest first.
    Rows newest, older, second;
    newest.row(2, 0).row(5, 3).row(9, 0);
    older.row(1, 1).row(2, 4).row(5, 2).row(9, 2);
    second.row(2, 1).row(7, 1);
    const std::vector<DocList> lists = {listOf(0, 0), listOf(0, 0), listOf(0, 1)};
    const std::vector<Piece> pieces = {{0, &newest.decoded}, {1, &older.decoded}, {2, &second.decoded}};
    ParallelRunner runner(0);
    Fts5IndexReader::Hits hits;
    mergeTerms(lists, pieces, 1, runner, hits);
    EXPECT_EQ(hitsOf(hits), (std::vector<std::pair<std::int64_t, double>>{{1, 1}, {2, 1}, {5, 3}, {7, 1}}));
}

}  // namespace
}  // namespace mivra::fts5
