// Phrase matching on bytes in memory: the places where a phrase's words follow each other in a row, from their position
// lists, the galloping search over a word's rows, and the rows every word of a phrase holds once its lists are decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/db/search/fts5_phrase.h"
#include "core/db/search/fts5_test_support.h"
#include "core/db/search/parallel_runner.h"

namespace mivra::fts5 {
namespace {

using test::at;
using test::Bytes;
using test::hitsOf;
using test::listOf;
using test::positionList;
using test::Rows;

TEST(Fts5Phrase, APhraseCountsEachStartWhereItsWordsFollowInOneColumn) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::int64_t>> words;
        std::size_t instances;
    };
    const std::vector<Case> cases = {
        {"adjacent once", {{at(0, 0)}, {at(0, 1)}}, 1},
        {"a word between", {{at(0, 0)}, {at(0, 2)}}, 0},
        {"the wrong order", {{at(0, 1)}, {at(0, 0)}}, 0},
        {"across the end of a column", {{at(0, 5)}, {at(1, 6)}}, 0},
        {"in two columns", {{at(0, 5), at(3, 0)}, {at(0, 6), at(3, 1)}}, 2},
        {"a repeated word, overlapping", {{at(0, 0), at(0, 1), at(0, 2)}, {at(0, 0), at(0, 1), at(0, 2)}}, 2},
        {"three words, once whole", {{at(0, 0), at(0, 10)}, {at(0, 1), at(0, 11)}, {at(0, 12)}}, 1},
        {"the last word runs out first", {{at(0, 0), at(0, 4)}, {at(0, 1), at(0, 5)}, {at(0, 2)}}, 1},
        {"one word", {{at(0, 0), at(1, 3)}}, 2},
        {"steps of two bytes", {{at(0, 130)}, {at(0, 131)}}, 1},
        {"a step of two bytes between", {{at(0, 3)}, {at(0, 140)}}, 0},
        {"a repeated first word, each step a byte", {{at(0, 2), at(0, 7), at(0, 9)}, {at(0, 3), at(0, 10)}}, 2},
        {"a repeated second word", {{at(0, 4)}, {at(0, 1), at(0, 5), at(0, 6)}}, 1},
    };
    // (The places are kept from case to case, as from row to row.)
    std::vector<std::size_t> places;
    for (const Case& c : cases) {
        EXPECT_EQ(phraseInstances(c.words, places), c.instances) << c.what;
        // The same count from the lists' bytes, each read only as far as the match needs.
        std::vector<Bytes> lists;
        for (const auto& word : c.words) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
            for (const std::int64_t position : word) pairs.emplace_back(position >> 32, position & 0xFFFFFFFF);
            lists.push_back(positionList(pairs));
        }
        std::vector<PositionReader> readers;
        for (const Bytes& list : lists) readers.push_back(PositionReader{{list.data(), list.data() + list.size()}});
        EXPECT_EQ(phraseInstances(readers), c.instances) << c.what << ", read as it goes";
        // Two words of one-byte steps in the first column are counted straight from the bytes; any other lists are
        // left to the readers.
        if (c.words.size() != 2) continue;
        bool plain = true;
        for (const auto& word : c.words)
            for (std::size_t i = 0; i < word.size(); ++i)
                plain = plain && (word[i] >> 32) == 0 && word[i] - (i ? word[i - 1] : 0) < 126;
        std::size_t count = 99;
        EXPECT_EQ(adjacentInstances(lists[0].data(), lists[0].size(), lists[1].data(), lists[1].size(), &count), plain)
            << c.what;
        if (plain) {
            EXPECT_EQ(count, c.instances) << c.what << ", counted from the bytes";
        }
    }
}

TEST(Fts5Phrase, APrefixWordCountsEachStartThatAPlaceOfAnyOfItsTermsFollows) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> first;
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> terms;
        std::size_t instances;
    };
    const std::vector<Case> cases = {
        {"one term follows", {{0, 3}}, {{{0, 4}}, {{0, 9}}}, 1},
        {"each term follows another start", {{0, 0}, {0, 5}}, {{{0, 6}}, {{0, 1}}}, 2},
        {"two terms follow one start", {{0, 2}}, {{{0, 3}}, {{0, 3}}}, 1},
        {"none follows", {{0, 2}}, {{{0, 2}}, {{0, 4}, {0, 8}}}, 0},
        {"across the end of a column", {{0, 7}}, {{{1, 8}}, {{1, 0}}}, 0},
        {"in another column, with long steps", {{2, 200}}, {{{0, 201}}, {{2, 150}, {2, 201}}}, 1},
        {"a later term's places past the last start", {{0, 1}}, {{{0, 2}}, {{0, 40}, {0, 41}}}, 1},
    };
    std::vector<std::int64_t> starts;
    std::vector<unsigned char> matched;
    for (const Case& c : cases) {
        struct List {
            Bytes bytes;
            const unsigned char* positions = nullptr;
            std::size_t size = 0;
        };
        std::vector<List> terms(c.terms.size());
        for (std::size_t t = 0; t < c.terms.size(); ++t) {
            terms[t].bytes = positionList(c.terms[t]);
            terms[t].positions = terms[t].bytes.data();
            terms[t].size = terms[t].bytes.size();
        }
        const Bytes first = positionList(c.first);
        EXPECT_EQ(pairInstancesOfAny(first.data(), first.size(), terms, starts, matched), c.instances) << c.what;
    }
    // A list FTS5 does not write (a step below 2) is not read.
    const Bytes first = positionList({{0, 1}});
    const Bytes broken = {0};
    const struct {
        const unsigned char* positions;
        std::size_t size;
    } term[] = {{broken.data(), broken.size()}};
    EXPECT_THROW(pairInstancesOfAny(first.data(), first.size(), term, starts, matched), Unreadable);
}

TEST(Fts5Phrase, GallopFindsTheFirstRowidNotBelowFromAnyStart) {
    const std::vector<std::int64_t> none;
    EXPECT_EQ(gallop(none, 0, 0, 5), 0u);
    std::vector<std::int64_t> rowids;
    for (std::int64_t r = 0; r < 37; ++r) rowids.push_back(r * 3 + 2);  // 2, 5, ... 110
    for (std::size_t end : {rowids.size(), std::size_t(20)})
        for (std::size_t start = 0; start <= end; ++start)
            for (std::int64_t rowid = 0; rowid <= 113; ++rowid) {
                const auto expected = std::lower_bound(rowids.begin() + long(start), rowids.begin() + long(end), rowid);
                ASSERT_EQ(gallop(rowids, start, end, rowid), std::size_t(expected - rowids.begin()))
                    << "from " << start << " to " << end << " for " << rowid;
            }
}

TEST(Fts5Phrase, APhraseHoldsTheRowsWhereItsWordsAreAdjacent) {
    // "a b": row 1 once, row 3 twice; row 2 has b only after a word between (its older entry, where b followed a, is
    // replaced), row 4 has no b, row 6's b is deleted.
    Rows aFirst, aSecond, bNewest, bOlder, bAlone, bOneTerm, bOtherTerm;
    aFirst.at(1, {0}).at(2, {0});  // a's doclist decoded in two tasks
    aSecond.at(3, {0, 4}).at(4, {0}).at(6, {0});
    bNewest.at(2, {2}).at(3, {1, 5}).at(6, {});
    bOlder.at(1, {1}).at(2, {1}).at(6, {1});
    bAlone.at(1, {1}).at(2, {2}).at(3, {1, 5});
    bOneTerm.at(1, {1}).at(3, {5});  // b a prefix: row 3 has one term after the first a, the other after the second
    bOtherTerm.at(2, {2}).at(3, {1});
    const std::vector<std::pair<std::int64_t, double>> expected = {{1, 1}, {3, 2}};
    ParallelRunner runner(0);
    struct Case {
        const char* what;
        std::vector<DocList> lists;
        std::vector<Piece> pieces;
    };
    const std::vector<Case> cases = {
        {"b in two segments",
         {listOf(0, 0), listOf(1, 1), listOf(1, 1)},
         {{0, &aFirst.decoded}, {0, &aSecond.decoded}, {1, &bNewest.decoded}, {2, &bOlder.decoded}}},
        {"b in one segment",
         {listOf(0, 0), listOf(1, 1)},
         {{0, &aFirst.decoded}, {0, &aSecond.decoded}, {1, &bAlone.decoded}}},
        {"b a prefix of two terms",
         {listOf(0, 0), listOf(1, 1), listOf(1, 2)},
         {{0, &aFirst.decoded}, {0, &aSecond.decoded}, {1, &bOneTerm.decoded}, {2, &bOtherTerm.decoded}}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<WordRows>> scratch;
        Fts5IndexReader::Hits hits;
        mergePhrase(c.lists, c.pieces, 2, 1, runner, scratch, hits);
        EXPECT_EQ(hitsOf(hits), expected) << c.what;
    }
    // A position list FTS5 does not write makes the index unreadable here.
    Rows broken;
    broken.row(3, 1, Bytes{0x02, 0x00});
    std::vector<std::vector<WordRows>> scratch;
    Fts5IndexReader::Hits hits;
    EXPECT_THROW(mergePhrase({listOf(0, 0), listOf(1, 1)}, {{0, &aSecond.decoded}, {1, &broken.decoded}}, 2, 1, runner,
                             scratch, hits),
                 Unreadable);
}

}  // namespace
}  // namespace mivra::fts5
