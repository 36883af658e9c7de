#pragma once

// The steps of ShardedRanker that need no database, for the ranker and its tests: a row's size from its size
// record, the bm25 score as FTS5 computes it, and the merge of the shards' ranked runs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// A hit whose score a first page does not need keeps its phrase count and size in its score's place, scored only when
// the hits after the first page are asked for: a number above zero, where every score is zero or below. Exact for the
// whole counts and sizes BestHits leaves unscored (below 64 and 65,536: the form is a whole number below 2^53).
constexpr double kSizeSpan = 65536;
inline double unscored(double freq, double size) {
    return 1.0 + size + kSizeSpan * freq;
}
// The score of a hit as BestHits left it: its score, or the score of the count and size kept in its place.
inline double scoreOf(const Bm25& bm25, double value) {
    if (!(value > 0)) return value;
    const double whole = value - 1.0;
    const auto freq = static_cast<double>(static_cast<std::int64_t>(whole / kSizeSpan));
    return bm25Score(bm25, freq, whole - kSizeSpan * freq);
}

// The best `count` hits of a shard by (score, rowid), scored as they come. pass() scores hits in rowid order (`freqs`:
// their phrase counts; `sizeOf(at)`: the size of hit `at`, below zero when the row has none) and puts each hit's score
// in its count's place: not a number for a hit without a size, as bm25Score gives it otherwise, or, for a hit that
// cannot be among the best, the form `unscored` keeps its count and size in (read with scoreOf). With `unknown`, a hit
// whose size sizeOf does not know (below zero) is noted there instead and keeps its count, for add() to score once its
// size is read.
//
// Which hits cannot be among the best. bm25Score, bit for bit as computed, does not fall (get better) as the size D
// grows, nor as the count f falls, for whole counts f <= 2^20 (avgdl > 0, idf > 0):
// - in D: D / avgdl, b * that, (1 - b) + that and k1 * that are each a correctly rounded operation of a non-negative
//   number with positive constants, so each is non-decreasing in D; the denominator f + that grows with it, the
//   quotient of the fixed numerator by it shrinks, and idf times it shrinks: -value grows.
// - in f (whole numbers 0 <= f < f + 1 <= 2^20, the same term c >= k1 * (1 - b) = 0.3 beside f): the exact quotient
//   r(f) = (k1 + 1) f / (f + c) grows by the factor 1 + c / (f (f + 1 + c)) >= 1 + 0.3 / (2^20 (2^20 + 1.3)), about
//   1 + 2.7e-13, from f to f + 1 (from 0 it is 0, exactly so computed); the three roundings of the computed quotient
//   move it by a factor within 1 +- 3.4e-16, so the computed quotient grows too, and -idf times it does not.
// So once a hit (f, D) did not enter the best `count` kept so far, or is the worst of them, no later hit of a count
// f' <= f and a size D' >= D can enter: it scores at least as high, every kept hit came before it in rowid order (a
// tie does not let it in), and the worst kept only gets better as the pass goes on. `least[f']` holds the least such
// D met for each small count; a later hit of a size at least that is left unscored, and the kept hits are exactly the
// best `count` by (score, rowid), as scoring and selecting them all would give.
// Hits added after the pass (those of unknown sizes) are each scored and offered to the best kept, none left
// unscored: whatever their order, the best kept only get better, and a hit the pass left unscored stays behind the
// worst kept when it was left, so behind the final worst too.
class BestHits {
public:
    BestHits(const Bm25& bm25, std::size_t count)
        : m_bm25(bm25),
          m_count(count),
          m_bounded(bm25.avgdl > 0 && std::isfinite(bm25.avgdl) && bm25.idf > 0 && std::isfinite(bm25.idf)) {
        std::fill(m_least, m_least + kCounts, kSizeSpan);
    }

    // `kWholeSizes`: every size sizeOf gives is a whole number below kSizeSpan (or below zero), as the size cache
    // keeps them.
    template <bool kWholeSizes = false, class SizeOf>
    void pass(const std::int64_t* rowids, double* freqs, std::size_t n, SizeOf&& sizeOf,
              std::vector<std::size_t>* unknown = nullptr) {
        m_heap.reserve(std::min(m_count, n));
        for (std::size_t at = 0; at < n; ++at) {
            const double D = sizeOf(at);
            if (!(D >= 0)) {
                if (unknown) {
                    unknown->push_back(at);
                } else {
                    freqs[at] = std::numeric_limits<double>::quiet_NaN();
                }
                continue;
            }
            ++m_sized;
            const double f = freqs[at];
            // (Whole numbers in range, told by casts once the compares hold.)
            if (f < double(kCounts) && f >= 0) {
                const auto whole = static_cast<std::size_t>(f);
                if (D >= m_least[whole] && double(whole) == f &&
                    (kWholeSizes || (D < kSizeSpan && double(static_cast<std::int64_t>(D)) == D))) {
                    freqs[at] = unscored(f, D);
                    continue;
                }
            }
            offer(rowids[at], freqs[at], f, D, true);
        }
    }
    // Hit `at` of size D (below zero: none), after the pass.
    void add(const std::int64_t* rowids, double* freqs, std::size_t at, double D) {
        if (!(D >= 0)) {
            freqs[at] = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        ++m_sized;
        offer(rowids[at], freqs[at], freqs[at], D, false);
    }
    // The hits with a size so far.
    std::size_t sized() const { return m_sized; }
    // The best kept, in order.
    void take(std::vector<RankedHit>& out) {
        const auto worse = [](const Kept& a, const Kept& b) { return before(a.hit, b.hit); };
        std::sort(m_heap.begin(), m_heap.end(), worse);
        out.clear();
        out.reserve(m_heap.size());
        for (const Kept& kept : m_heap) out.push_back(kept.hit);
        m_heap.clear();
    }

private:
    struct Kept {
        RankedHit hit;
        double freq;
        double size;
    };
    static constexpr std::size_t kCounts = 64;

    void offer(std::int64_t rowid, double& slot, double f, double D, bool inOrder) {
        const double score = bm25Score(m_bm25, f, D);
        slot = score;
        if (m_count == 0 || std::isnan(score)) return;
        const auto worse = [](const Kept& a, const Kept& b) { return before(a.hit, b.hit); };
        const Kept hit{{score, rowid}, f, D};
        if (m_heap.size() < m_count) {
            m_heap.push_back(hit);
            if (m_heap.size() == m_count) {
                std::make_heap(m_heap.begin(), m_heap.end(), worse);
                ruledOut(m_heap.front().freq, m_heap.front().size, inOrder);
            }
        } else if (before(hit.hit, m_heap.front().hit)) {
            std::pop_heap(m_heap.begin(), m_heap.end(), worse);
            m_heap.back() = hit;
            std::push_heap(m_heap.begin(), m_heap.end(), worse);
            ruledOut(m_heap.front().freq, m_heap.front().size, inOrder);
        } else {
            ruledOut(f, D, inOrder);
        }
    }
    // No later hit of a count up to f and a size of at least D can enter (only while the hits come in rowid order).
    void ruledOut(double f, double D, bool inOrder) {
        if (!inOrder || !m_bounded || !(f >= 0 && f < double(kCounts))) return;
        const auto whole = static_cast<std::size_t>(f);
        if (double(whole) != f) return;
        for (std::size_t g = whole + 1; g-- > 0 && m_least[g] > D;) m_least[g] = D;
    }

    Bm25 m_bm25;
    std::size_t m_count;
    bool m_bounded;
    std::vector<Kept> m_heap;  // (ordered by `before`: its front is the worst of the best so far)
    // By count, for counts below kCounts: the least size of a hit that cannot enter; never below it for a larger count
    // (a hit that cannot enter rules out the smaller counts too).
    double m_least[kCounts];
    std::size_t m_sized = 0;
};

// Scores `n` hits in rowid order and puts the best `count` of them in order into `out`, as BestHits does; returns the
// hits with a size.
template <bool kWholeSizes = false, class SizeOf>
std::size_t scoreBest(const Bm25& bm25, const std::int64_t* rowids, double* freqs, std::size_t n, SizeOf&& sizeOf,
                      std::size_t count, std::vector<RankedHit>& out) {
    BestHits best(bm25, count);
    best.pass<kWholeSizes>(rowids, freqs, n, sizeOf);
    best.take(out);
    return best.sized();
}

}  // namespace mivra::ranking
