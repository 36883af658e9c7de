#pragma once

// The steps of ShardedRanker that need no database, for the ranker and its tests: a row's size from its size
// record, the bm25 score as FTS5 computes it, and the merge of the shards' ranked runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/db/search/sharded_ranker.h"
#include "core/db/search/sqlite_varint.h"

namespace mivra::ranking {

// A row's size in tokens from its size record: one SQLite varint per column, summed.
inline bool sizeOfRecord(const unsigned char* p, int n, double* size) {
    std::int64_t total = 0;
    for (const unsigned char* at = p; at < p + n;) {
        std::uint64_t value = 0;
        const int used = getSqliteVarint(at, p + n, &value);
        if (!used) return false;
        at += used;
        total += static_cast<std::int64_t>(value);
    }
    *size = static_cast<double>(static_cast<int>(total));
    return true;
}

// The statistics bm25 scores with, as FTS5's bm25 derives them, in the same expressions.
struct Bm25 {
    double idf = 0;
    double avgdl = 0;
};
// From the table's row and token counts and the rows the phrase hits.
Bm25 bm25Of(std::int64_t rowCount, std::int64_t tokenCount, std::size_t nHit);

// A hit's score, as FTS5's bm25 gives it for one phrase of weight 1 (lower is better): `freq` instances in a row of
// `size` tokens.
inline double bm25Score(const Bm25& bm25, double freq, double size) {
    const double k1 = 1.2;
    const double b = 0.75;
    double value = 0.0;
    value += bm25.idf * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * size / bm25.avgdl)));
    return -1.0 * value;
}

// The ranking's order: by score, then by rowid.
inline bool before(const RankedHit& a, const RankedHit& b) {
    return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
}

// A sorted run of hits still to merge: [first, second).
using Run = std::pair<const RankedHit*, const RankedHit*>;

// Appends the next `limit` hits of sorted runs (fewer at their end) to `out`, in order, moving each run's start past
// what it took. With at most a few runs a scan of their heads is cheap, and each hit is written once instead of once
// per round of a pairwise merge.
void mergeRuns(std::vector<Run>& heads, std::size_t limit, std::vector<RankedHit>& out);

// The best `count` of `n` scored hits in order (all of them when there are no more), into `out`; a score that is not a
// number is no hit. The hits stay where they are: a bounded heap of the best so far, which few hits enter when
// there are many more of them than `count`.
void bestHits(const double* scores, const std::int64_t* rowids, std::size_t n, std::size_t count,
              std::vector<RankedHit>& out);

}  // namespace mivra::ranking
