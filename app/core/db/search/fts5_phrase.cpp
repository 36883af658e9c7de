// Phrase matching over the rows of a phrase's words: a page of a list's rows at a time (RowBatch) as the lists are
// read side by side, the rows of a word of several lists (a prefix's terms, a term in several segments) found among
// them and its decoded short lists, and the rows of lists decoded before merged by rowid range.
#include "core/db/search/fts5_phrase.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <memory>

#include "core/db/search/fts5_read_state.h"
#include "core/db/search/parallel_runner.h"

namespace mivra {

using namespace fts5;

namespace {

// A phrase task leaves the rows its second word's short lists are needed in for later (as long as they are fewer than
// one in this many of its rows, once there are this few of them): see DeferredRows.
constexpr std::size_t kDeferredShare = 8;
constexpr std::size_t kDeferredFew = 64;

// One word's rows read ahead from its cursor, as many as lie on the page read last (at most kRows): the rowids and
// where their position lists lie, so that matching the words goes over plain arrays. A position list that runs on over
// later pages is copied, and comes alone.
class RowBatch {
public:
    static constexpr std::size_t kRows = 512;

    // Takes the cursor, which stands on its first row (its position list not taken).
    explicit RowBatch(DocListCursor& cursor) : m_cursor(cursor) {}

    bool empty() const { return m_at == m_n; }
    std::int64_t rowid() const { return m_rowids[m_at]; }
    const unsigned char* positions() const { return m_positions[m_at]; }
    std::size_t size() const { return m_sizes[m_at]; }
    void next() { ++m_at; }
    // The rows read, for a loop that steps over them itself and then stands the batch on a row of them (moveTo).
    std::size_t at() const { return m_at; }
    std::size_t count() const { return m_n; }
    const std::int64_t* rowids() const { return m_rowids; }
    const unsigned char* positionsAt(std::size_t i) const { return m_positions[i]; }
    std::size_t sizeAt(std::size_t i) const { return m_sizes[i]; }
    void moveTo(std::size_t at) { m_at = at; }
    // Moves to the first row not below `rowid`, reading on as needed; false when there is none.
    bool seek(std::int64_t rowid) {
        for (;;) {
            // (In a local: a store to the index could otherwise alias the rowids, and be made on every step.)
            std::size_t at = m_at;
            while (at < m_n && m_rowids[at] < rowid) ++at;
            m_at = at;
            if (at < m_n) return true;
            if (!fill()) return false;
        }
    }
    // The next rows; false at the end of the cursor's rows. (The rows read before are then gone: their position lists
    // may lie on a page no longer read.)
    bool fill() {
        m_at = m_n = 0;
        if (m_advance && !m_cursor.nextRow()) return false;
        m_advance = true;
        for (;;) {
            const unsigned char* p = nullptr;
            std::size_t n = 0;
            if (!m_cursor.positionsOnPage(&p, &n)) {
                if (m_n) {
                    m_advance = false;  // the next fill starts with this row
                    return true;
                }
                m_spill.clear();
                m_cursor.positions([&](const unsigned char* bytes, std::size_t size) {
                    m_spill.insert(m_spill.end(), bytes, bytes + size);
                });
                add(m_spill.data(), m_spill.size());
                return true;
            }
            add(p, n);
            m_n += m_cursor.runOnPage(kRows - m_n, m_rowids + m_n, m_positions + m_n, m_sizes + m_n);
            if (m_n == kRows || !m_cursor.nextOnPage()) return true;
        }
    }

private:
    void add(const unsigned char* p, std::size_t n) {
        m_rowids[m_n] = m_cursor.rowid();
        m_positions[m_n] = p;
        m_sizes[m_n++] = n;
    }

    DocListCursor& m_cursor;
    bool m_advance = false;  // the cursor's current row is in the batch already
    std::size_t m_at = 0;
    std::size_t m_n = 0;
    std::int64_t m_rowids[kRows];
    const unsigned char* m_positions[kRows];
    std::size_t m_sizes[kRows];
    std::vector<unsigned char> m_spill;
};

// The hits of a two-word phrase from the words' rows side by side: the `lead`'s rows (the first word's when
// `leadFirst`), matched with the other word's of the same rowid. Both batches' rowids are stepped over side by side,
// the lower one (or both, when equal) a row on, and the places of the rows both hold are noted, all without a branch
// on the rowids (which of them is lower, and whether they are equal, follows no pattern a branch predictor learns);
// the noted rows are matched after. The rows of `skip` (ascending) are left out: before either batch reads on,
// `before(rowid)` is called with the last rowid it holds, up to which the rows of both batches are then all known.
template <typename Before>
void matchPair(RowBatch& lead, RowBatch& other, bool leadFirst, const std::vector<std::int64_t>& skip,
               const Before& before, std::vector<PositionReader>& readers, const std::function<bool()>& cancelled,
               Fts5IndexReader::Part& out) {
    const RowBatch& one = leadFirst ? lead : other;
    const RowBatch& two = leadFirst ? other : lead;
    auto skipped = skip.begin();
    // (Each row both hold moves both batches on: no more of them than a batch holds rows.)
    std::uint32_t leadAt[RowBatch::kRows];
    std::uint32_t otherAt[RowBatch::kRows];
    std::int64_t hitRows[RowBatch::kRows];
    double hitCounts[RowBatch::kRows];
    for (;;) {
        const std::int64_t* const leadRows = lead.rowids();
        const std::int64_t* const otherRows = other.rowids();
        const std::size_t leadCount = lead.count();
        const std::size_t otherCount = other.count();
        std::size_t i = lead.at();
        std::size_t j = other.at();
        std::size_t both = 0;
        while (i < leadCount && j < otherCount) {
            const std::int64_t a = leadRows[i];
            const std::int64_t b = otherRows[j];
            leadAt[both] = std::uint32_t(i);
            otherAt[both] = std::uint32_t(j);
            both += a == b;
            i += a <= b;
            j += b <= a;
        }
        std::size_t found = 0;
        for (std::size_t k = 0; k < both; ++k) {
            const std::int64_t rowid = leadRows[leadAt[k]];
            if (skipped != skip.end()) {
                while (skipped != skip.end() && *skipped < rowid) ++skipped;
                if (skipped != skip.end() && *skipped == rowid) continue;
            }
            // (Most rows of two words in a block take the first way. A deletion mark has no positions, and no
            // instances.)
            const std::size_t first = leadFirst ? leadAt[k] : otherAt[k];
            const std::size_t second = leadFirst ? otherAt[k] : leadAt[k];
            std::size_t instances = 0;
            if (!adjacentInstances(one.positionsAt(first), one.sizeAt(first), two.positionsAt(second),
                                   two.sizeAt(second), &instances)) {
                readers[0] = PositionReader{{one.positionsAt(first), one.positionsAt(first) + one.sizeAt(first)}};
                readers[1] = PositionReader{{two.positionsAt(second), two.positionsAt(second) + two.sizeAt(second)}};
                instances = phraseInstances(readers);
            }
            // (Gathered here and appended to the part at once: a push a hit cost a call and a check each.)
            hitRows[found] = rowid;
            hitCounts[found] = double(instances);
            found += instances != 0;
        }
        out.rowids.insert(out.rowids.end(), hitRows, hitRows + found);
        out.freqs.insert(out.freqs.end(), hitCounts, hitCounts + found);
        lead.moveTo(i);
        other.moveTo(j);
        // (When both ran out, their last rows were the same.)
        if (other.empty() || lead.empty()) before(other.empty() ? otherRows[otherCount - 1] : leadRows[leadCount - 1]);
        if (other.empty() && !other.fill()) return;  // no later row of the lead holds the other word
        if (lead.empty()) {
            if (cancelled && cancelled()) throw interrupted();
            if (!lead.fill()) return;
        }
    }
}

}  // namespace

namespace fts5 {

bool firstWordOneTerm(const std::vector<DocList>& lists) {
    std::size_t term = SIZE_MAX;
    for (const DocList& list : lists) {
        if (list.token != 0) continue;
        if (term != SIZE_MAX && list.term != term) return false;
        term = list.term;
    }
    return term != SIZE_MAX;
}

void streamPhrase(Statements& s, const std::vector<DocList>& lists, std::size_t driver, const Task& task,
                  const std::function<bool()>& cancelled, Fts5IndexReader::Part& out) {
    const std::size_t words = lists.size();
    s.wordPages.resize(std::max(s.wordPages.size(), words), nullptr);
    std::vector<std::unique_ptr<DocListCursor>> cursors(words);
    for (std::size_t w = 0; w < words; ++w)
        cursors[w] = std::make_unique<DocListCursor>(s, s.prepared(s.wordPages[w], pagesSql(s)), lists[w]);
    DocListCursor& first = *cursors[driver];
    first.open(task.from, task.to);
    if (!first.nextRow()) return;
    for (std::size_t w = 0; w < words; ++w) {
        if (w == driver) continue;
        cursors[w]->open(pageOfRowid(s, lists[w], first.rowid()), lists[w].last + 1);
        if (!cursors[w]->nextRow()) return;
    }
    std::vector<std::unique_ptr<RowBatch>> batches(words);
    for (std::size_t w = 0; w < words; ++w) {
        batches[w] = std::make_unique<RowBatch>(*cursors[w]);
        if (!batches[w]->fill()) return;
    }
    RowBatch& lead = *batches[driver];
    std::vector<PositionReader> positions(words, PositionReader{{nullptr, nullptr}});
    const auto instancesOfRow = [&] {
        for (std::size_t w = 0; w < words; ++w)
            positions[w] = PositionReader{{batches[w]->positions(), batches[w]->positions() + batches[w]->size()}};
        return phraseInstances(positions);
    };
    if (words == 2) {
        matchPair(
            lead, *batches[1 - driver], driver == 0, {}, [](std::int64_t) {}, positions, cancelled, out);
        return;
    }
    do {
        for (; !lead.empty(); lead.next()) {
            const std::int64_t rowid = lead.rowid();
            bool all = true;
            for (std::size_t w = 0; w < words && all; ++w) {
                if (w == driver) continue;
                RowBatch& word = *batches[w];
                if (!word.seek(rowid)) return;  // no later row of the lead holds this word
                all = word.rowid() == rowid;
            }
            if (!all) continue;
            if (const std::size_t instances = instancesOfRow()) {
                out.rowids.push_back(rowid);
                out.freqs.push_back(double(instances));
            }
        }
        if (cancelled && cancelled()) throw interrupted();
    } while (lead.fill());
}

}  // namespace fts5

namespace {

// The rows of one word within a rowid range, in order: straight from the pieces of its one doclist, or from the
// rows its doclists were merged into (a prefix of several terms, or several segments).
class WordCursor {
public:
    void overPieces(const std::vector<Piece>& pieces, std::size_t list, std::int64_t from, std::int64_t to, bool last) {
        m_merged = nullptr;
        m_spans.clear();
        m_span = 0;
        for (const Piece& piece : pieces) {
            if (piece.list != list) continue;
            const auto& rowids = piece.rows->rowids;
            const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
            const auto end = last ? rowids.end() : std::lower_bound(begin, rowids.end(), to);
            if (begin != end)
                m_spans.push_back({piece.rows, std::size_t(begin - rowids.begin()), std::size_t(end - rowids.begin())});
        }
    }
    void overMerged(const WordRows& rows) {
        m_merged = &rows;
        m_at = 0;
    }
    bool done() const { return m_merged ? m_at >= m_merged->rowids.size() : m_span >= m_spans.size(); }
    std::int64_t rowid() const {
        if (m_merged) return m_merged->rowids[m_at];
        const Span& span = m_spans[m_span];
        return span.rows->rowids[span.at];
    }
    // Moves to the first row at or after `rowid`, in steps that double, then by halves.
    void seek(std::int64_t rowid) {
        if (m_merged) {
            m_at = gallop(m_merged->rowids, m_at, m_merged->rowids.size(), rowid);
            return;
        }
        while (m_span < m_spans.size()) {
            Span& span = m_spans[m_span];
            span.at = gallop(span.rows->rowids, span.at, span.end, rowid);
            if (span.at < span.end) return;
            ++m_span;
        }
    }
    void next() {
        if (m_merged) {
            ++m_at;
            return;
        }
        if (++m_spans[m_span].at == m_spans[m_span].end) ++m_span;
    }
    // Calls fn(rows, i) for each entry that holds the current row's positions.
    template <typename Fn>
    void forEachEntry(const Fn& fn) const {
        if (!m_merged) {
            fn(*m_spans[m_span].rows, m_spans[m_span].at);
            return;
        }
        for (std::uint32_t e = m_merged->begin[m_at]; e < m_merged->begin[m_at + 1]; ++e)
            fn(*m_merged->entries[e].first, m_merged->entries[e].second);
    }
    std::size_t entries() const { return m_merged ? m_merged->begin[m_at + 1] - m_merged->begin[m_at] : 1; }

private:
    struct Span {
        const Decoded* rows;
        std::size_t at;
        std::size_t end;
    };
    std::vector<Span> m_spans;
    std::size_t m_span = 0;
    const WordRows* m_merged = nullptr;
    std::size_t m_at = 0;
};

}  // namespace

namespace fts5 {
namespace {

// Moves each word's cursor to the first row from `rowid` on that every word holds, `rowid` then that row's; false when
// a word has no such row.
bool alignCursors(std::vector<WordCursor>& cursors, std::int64_t& rowid) {
    bool agreed = false;
    while (!agreed) {
        agreed = true;
        for (WordCursor& cursor : cursors) {
            cursor.seek(rowid);
            if (cursor.done()) return false;
            if (cursor.rowid() != rowid) {
                rowid = cursor.rowid();
                agreed = false;
            }
        }
    }
    return true;
}

}  // namespace

// Step 4 for a phrase: the rows every word holds, each with the places where the words follow each other, from the
// words' positions (a prefix word's terms together). Merged by rowid range, each range on a thread of its own.
void mergePhrase(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t words,
                 std::size_t connections, ParallelRunner& runner, std::vector<std::vector<WordRows>>& scratch,
                 Fts5IndexReader::Hits& hits) {
    const RowidRanges ranges = rangesOf(flat, connections);
    hits.parts.resize(ranges.count);
    scratch.resize(std::max(scratch.size(), ranges.count));
    // The one doclist of each word that has one, or none.
    std::vector<std::size_t> only(words, SIZE_MAX), count(words, 0);
    for (std::size_t l = 0; l < lists.size(); ++l) {
        only[lists[l].token] = l;
        ++count[lists[l].token];
    }
    for (std::size_t w = 0; w < words; ++w)
        if (count[w] == 0)
            return;  // a word no row holds
        else if (count[w] > 1)
            only[w] = SIZE_MAX;
    std::atomic<bool> unreadable{false};
    runner.run(ranges.count, [&](std::size_t r) {
        const std::int64_t from = ranges.from(r), to = ranges.to(r);
        const bool last = r + 1 == ranges.count;
        std::vector<WordRows>& rows = scratch[r];
        rows.resize(std::max(rows.size(), words));
        std::vector<WordCursor> cursors(words);
        for (std::size_t w = 0; w < words; ++w) {
            if (only[w] != SIZE_MAX) {
                cursors[w].overPieces(flat, only[w], from, to, last);
                continue;
            }
            WordRows& word = rows[w];
            word.clear();
            mergeLists(
                flat, from, to, last, [&](std::size_t l) { return lists[l].token == w; },
                [&](std::int64_t rowid, const std::vector<Cursor>& held) {
                    const std::size_t before = word.entries.size();
                    std::size_t term = SIZE_MAX;
                    for (const Cursor& cursor : held)
                        if (lists[cursor.list].term != term) {
                            term = lists[cursor.list].term;
                            if (cursor.rows->freqs[cursor.at] != 0)
                                word.entries.emplace_back(cursor.rows, std::uint32_t(cursor.at));
                        }
                    if (word.entries.size() == before) return;
                    word.rowids.push_back(rowid);
                    word.begin.push_back(std::uint32_t(word.entries.size()));
                });
            cursors[w].overMerged(word);
        }
        // (No more rows than the word of the fewest entries holds.)
        std::size_t most = SIZE_MAX;
        for (std::size_t w = 0; w < words; ++w)
            most = std::min(most, entriesIn(flat, from, to, last, [&](std::size_t l) { return lists[l].token == w; }));
        Filled<Fts5IndexReader::Part> filled(hits.parts[r]);
        Fts5IndexReader::Part& part = *filled;
        part = partFor(hits, most);
        std::vector<std::vector<std::int64_t>> positions(words);
        std::vector<std::size_t> at;
        while (!cursors[0].done()) {
            // The rows all words hold: each cursor in turn moves to the highest rowid met, until they agree.
            std::int64_t rowid = cursors[0].rowid();
            if (!alignCursors(cursors, rowid)) return;
            for (std::size_t w = 0; w < words; ++w) {
                positions[w].clear();
                cursors[w].forEachEntry([&](const Decoded& entryRows, std::size_t i) {
                    const auto [bytes, size] = entryRows.positionsOf(i);
                    if (!decodePositions(bytes, size, positions[w])) unreadable = true;
                });
                if (unreadable) return;
                // A prefix word's terms each gave their own ascending list.
                if (cursors[w].entries() > 1) std::sort(positions[w].begin(), positions[w].end());
            }
            // (A deletion mark has no positions, and no instances.)
            if (const std::size_t instances = phraseInstances(positions, at)) {
                part.rowids.push_back(rowid);
                part.freqs.push_back(double(instances));
            }
            cursors[0].next();
        }
    });
    if (unreadable) throw Unreadable{};
    dropEmpty(hits);
}

}  // namespace fts5

namespace {

// Keeps of a word's entries of one row those that make its positions: each term's newest (in list order: term,
// newest segment first), when it is not a deletion mark. False when none is left.
bool keepNewest(const std::vector<DocList>& lists, std::vector<Entry>& entries) {
    if (entries.size() == 1) return entries[0].size != 0;
    const auto byList = [](const Entry& a, const Entry& b) { return a.list < b.list; };
    // (Mostly in list order already: the streamed list's entry, then the decoded ones in list order.)
    if (!std::is_sorted(entries.begin(), entries.end(), byList)) std::sort(entries.begin(), entries.end(), byList);
    std::size_t kept = 0;
    std::size_t term = SIZE_MAX;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const std::size_t of = lists[entries[e].list].term;
        if (of == term) continue;  // an older entry of the term
        term = of;
        if (entries[e].size) entries[kept++] = entries[e];
    }
    entries.resize(kept);
    return kept != 0;
}

// One word's rows within a task's rowid range, from all its doclists: the long ones read a page of rows at a time
// (RowBatch) as the task goes on, the others decoded before and merged for the range. The word holds a row when an
// entry with positions is left once each term keeps its newest entry only (in list order: term, newest segment
// first), a deletion mark hiding the older ones.
class WordStream {
public:
    explicit WordStream(const std::vector<DocList>& lists) : m_lists(&lists) {}
    // A list read beside the others, its batch standing on its first row.
    void stream(std::size_t list, RowBatch& batch) { m_sources.push_back({list, &batch, false}); }
    void merged(const MergedRows& rows) { m_merged = &rows; }
    // Rows from `high` on belong to another task (none do when `toEnd`).
    void bound(std::int64_t high, bool toEnd) {
        m_high = high;
        m_toEnd = toEnd;
    }

    // Moves to the first row not below `rowid` that the word holds; false when the range has none.
    bool seek(std::int64_t rowid) {
        if (m_held && m_rowid >= rowid) return true;
        m_held = false;
        m_gathered = false;
        if (m_sources.size() == 1 && (!m_merged || m_merged->rowids.empty())) {
            // (Most words: one list, read beside the others.)
            RowBatch& batch = *m_sources[0].batch;
            for (;;) {
                if (!batch.seek(rowid) || (!m_toEnd && batch.rowid() >= m_high)) return false;
                if (batch.size()) break;
                if (batch.rowid() == INT64_MAX) return false;
                rowid = batch.rowid() + 1;  // a deletion mark: nothing older to hide
            }
            m_rowid = batch.rowid();
            m_held = true;
            return true;
        }
        for (;;) {
            std::size_t heads = 0;
            const Source* head = nullptr;
            std::int64_t next = INT64_MAX;
            for (Source& source : m_sources) {
                if (source.done) continue;
                RowBatch& batch = *source.batch;
                if (!batch.seek(rowid) || (!m_toEnd && batch.rowid() >= m_high)) {
                    source.done = true;
                    continue;
                }
                if (!heads || batch.rowid() < next) {
                    next = batch.rowid();
                    head = &source;
                    heads = 1;
                } else if (batch.rowid() == next) {
                    ++heads;
                }
            }
            bool mergedHead = false;
            if (m_merged) {
                m_at = gallop(m_merged->rowids, m_at, m_merged->rowids.size(), rowid);
                if (m_at < m_merged->rowids.size() && (!heads || m_merged->rowids[m_at] <= next)) {
                    mergedHead = true;
                    if (!heads || m_merged->rowids[m_at] < next) heads = 0;
                    next = m_merged->rowids[m_at];
                }
            }
            if (!heads && !mergedHead) return false;
            m_rowid = next;
            m_gathered = false;
            // One list's entry alone there (most rows): the word holds the row when it has positions.
            if (heads == 1 && !mergedHead ? head->batch->size() != 0 : gather()) {
                m_held = true;
                return true;
            }
            if (next == INT64_MAX) return false;
            rowid = next + 1;
        }
    }
    // The word's one list read beside the others, when it has one and no other: its batch and its list.
    std::pair<RowBatch*, std::size_t> onlyStreamed() const {
        if (m_sources.size() != 1) return {nullptr, 0};
        return {m_sources[0].batch, m_sources[0].list};
    }
    std::int64_t rowid() const { return m_rowid; }
    // The current row's entries with positions, one for each of its terms, in term order.
    const std::vector<Entry>& entries() {
        if (!m_gathered) gather();
        return m_entries;
    }

private:
    struct Source {
        std::size_t list;
        RowBatch* batch;
        bool done;
    };
    // The entries of the current row that make its positions; false when none is left.
    bool gather() {
        m_gathered = true;
        m_entries.clear();
        for (const Source& source : m_sources)
            if (!source.done && source.batch->rowid() == m_rowid)
                m_entries.push_back({source.list, source.batch->positions(), source.batch->size()});
        if (m_merged && m_at < m_merged->rowids.size() && m_merged->rowids[m_at] == m_rowid)
            m_entries.insert(m_entries.end(), m_merged->entries.begin() + m_merged->begin[m_at],
                             m_merged->entries.begin() + m_merged->begin[m_at + 1]);
        return keepNewest(*m_lists, m_entries);
    }

    const std::vector<DocList>* m_lists;
    std::vector<Source> m_sources;
    const MergedRows* m_merged = nullptr;
    std::size_t m_at = 0;
    std::int64_t m_high = INT64_MAX;
    bool m_toEnd = true;
    bool m_held = false;
    bool m_gathered = false;  // m_entries are the current row's
    std::int64_t m_rowid = 0;
    std::vector<Entry> m_entries;
};

// The places where the first word's positions (`a`) are followed by the second's (`b`) in one row.
std::size_t pairCount(const unsigned char* a, std::size_t an, const unsigned char* b, std::size_t bn,
                      std::vector<PositionReader>& readers) {
    std::size_t count = 0;
    if (adjacentInstances(a, an, b, bn, &count)) return count;
    readers[0] = PositionReader{{a, a + an}};
    readers[1] = PositionReader{{b, b + bn}};
    return phraseInstances(readers);
}

// `more`'s hits into `out`'s: both in rowid order, and no row in both. Merged in the task's own part, from the back: a
// part of their own would be fresh memory on every read (a fault a page), where the task's part is kept.
void mergeInto(Fts5IndexReader::Part& out, const Fts5IndexReader::Part& more) {
    std::size_t a = out.rowids.size(), b = more.rowids.size(), to = a + b;
    out.rowids.resize(to);
    out.freqs.resize(to);
    while (b > 0) {
        --to;
        if (a > 0 && out.rowids[a - 1] >= more.rowids[b - 1]) {
            --a;
            out.rowids[to] = out.rowids[a];
            out.freqs[to] = out.freqs[a];
        } else {
            --b;
            out.rowids[to] = more.rowids[b];
            out.freqs[to] = more.freqs[b];
        }
    }
}

// The state of one streamWords task, step by step: its rowid range, each word's short lists merged over it, the long
// lists read beside each other, and the rows every word holds matched.
class WordsMatch {
public:
    WordsMatch(Statements& s, const std::vector<DocList>& lists, std::size_t words, std::size_t driver,
               const std::function<bool()>& cancelled)
        : m_s(s),
          m_lists(lists),
          m_words(words),
          m_driver(driver),
          m_cancelled(cancelled),
          m_stream(words, WordStream(lists)),
          m_readers(words, PositionReader{{nullptr, nullptr}}),
          m_positions(words) {}

    // The rows of the task: from the first row starting on its first page (the lowest rowid for the first task) to
    // the first starting on the page after its last; false when it has none.
    bool range(const WordsTask& task) {
        const DocList& lead = m_lists[m_driver];
        m_high = task.end;
        m_toEnd = task.toEnd;
        if (!task.pages) {
            m_low = task.begin;
        } else if (!task.first) {
            const auto first = firstRowFrom(m_s, lead, task.pages->from, lead.last);
            if (!first) return false;  // the list ended on an earlier page: the task before reads on to its end
            m_low = first->first;
        }
        if (task.pages && !task.last) {
            if (const auto after = firstRowFrom(m_s, lead, task.pages->to, lead.last)) {
                m_high = after->first;
                m_toEnd = false;
            }
        }
        if (!m_toEnd && m_high < m_low) throw Unreadable{};  // a doclist's rowids ascend
        return m_toEnd || m_high != m_low;                   // (equal: no row starts on the task's pages)
    }

    // Each word's decoded lists merged over the range: a row's entries, each term's newest. With `firstRowsOnly` (the
    // rows are matched by matchEachSecondTerm, which looks the second word's entries up only in the rows the first
    // word holds) the second word's are kept in those rows only, once the streams are open.
    void mergeShort(const std::vector<Piece>& decoded, bool firstRowsOnly, const WordsTask& task) {
        std::vector<MergedRows>& merged = m_s.merged;
        if (merged.size() < m_words) merged.resize(m_words);
        for (std::size_t w = 0; w < m_words; ++w) {
            MergedRows& rows = merged[w];
            rows.clear();
            if (!(firstRowsOnly && w == 1 && mergeInFirstRows(decoded, task, rows)))
                mergeLists(
                    decoded, m_low, m_high, m_toEnd, [&](std::size_t l) { return m_lists[l].token == w; },
                    [&](std::int64_t rowid, const std::vector<Cursor>& held) {
                        std::size_t term = SIZE_MAX;
                        for (const Cursor& cursor : held)
                            if (m_lists[cursor.list].term != term) {
                                term = m_lists[cursor.list].term;
                                const auto [bytes, size] = cursor.rows->positionsOf(cursor.at);
                                rows.entries.push_back({cursor.list, bytes, size});
                            }
                        rows.rowids.push_back(rowid);
                        rows.begin.push_back(std::uint32_t(rows.entries.size()));
                    });
            if (rows.entries.size() > UINT32_MAX) throw Unreadable{};
            m_stream[w].merged(rows);
            m_stream[w].bound(m_high, m_toEnd);
        }
    }

    // The `streamed` lists read a page of rows at a time from the page of the range's first rowid (the driver's from
    // the task's first page).
    void openStreams(const std::vector<std::size_t>& streamed, const WordsTask& task) {
        const bool fromStart = task.pages && task.first;
        m_s.wordPages.resize(std::max(m_s.wordPages.size(), streamed.size()), nullptr);
        for (std::size_t k = 0; k < streamed.size(); ++k) {
            const std::size_t l = streamed[k];
            const DocList& list = m_lists[l];
            if (task.secondsOnDemand && list.token == 1 && l != m_driver) {
                m_pending.emplace_back(l, k);
                continue;
            }
            DocListCursor& cursor = *m_cursors.emplace_back(
                std::make_unique<DocListCursor>(m_s, m_s.prepared(m_s.wordPages[k], pagesSql(m_s)), list));
            if (l == m_driver) {
                if (!task.pages) continue;  // past its rows
                cursor.open(task.pages->from, task.pages->to);
            } else {
                const std::int64_t from = fromStart ? list.first : pageOfRowid(m_s, list, m_low);
                if (list.token == 0) m_firstFrom.emplace_back(l, from);
                cursor.open(from, list.last + 1);
            }
            if (!cursor.nextRow()) continue;
            RowBatch& batch = *m_batches.emplace_back(std::make_unique<RowBatch>(cursor));
            m_batchLists.push_back(l);
            if (batch.fill()) m_stream[list.token].stream(l, batch);
        }
    }

    // The rows whose places of the first word are left unmatched by the lists read here go to `rows` (see WordsTask).
    void defer(DeferredRows* rows) { m_deferred = rows; }

    // The hits of the range into `out`; `onePerPlace`: the table's tokenizer puts one token at a place.
    void match(bool onePerPlace, Fts5IndexReader::Part& out) {
        if (m_deferred || !m_pending.empty()) {
            matchEachSecondTerm(out);
            return;
        }
        const auto [firstBatch, firstList] = m_stream[0].onlyStreamed();
        const auto [secondBatch, secondList] =
            m_words == 2 ? m_stream[1].onlyStreamed() : std::pair<RowBatch*, std::size_t>{};
        if (firstBatch && secondBatch && (firstList == m_driver || secondList == m_driver))
            matchTwoLongLists({firstBatch, secondBatch}, {firstList, secondList}, out);
        else if (onePerPlace && firstWordOneTerm())
            matchEachSecondTerm(out);
        else
            matchAllWords(out);
    }
    // True when match gives the rows to matchEachSecondTerm (once the streams are open).
    bool eachSecondTerm(bool onePerPlace) const {
        if (m_deferred || !m_pending.empty()) return true;
        const RowBatch* firstBatch = m_stream[0].onlyStreamed().first;
        const auto [secondBatch, secondList] =
            m_words == 2 ? m_stream[1].onlyStreamed() : std::pair<RowBatch*, std::size_t>{};
        const bool twoLong =
            firstBatch && secondBatch && (m_stream[0].onlyStreamed().second == m_driver || secondList == m_driver);
        return !twoLong && onePerPlace && firstWordOneTerm();
    }

private:
    // The rows of the range the first word may hold: those of its lists read beside the others (a pass over their
    // rowids alone, from the pages their streams start at) and of its short lists merged for the range. A bit for each
    // rowid from the lowest of them; false, with nothing set, when they are more than `most` or too sparse for that (a
    // bit map of far more bits than rows).
    bool firstWordRows(const WordsTask& task, std::size_t most) {
        std::vector<std::int64_t>& rowids = m_s.firstRows;
        rowids.clear();
        const std::int64_t below = m_toEnd ? INT64_MAX : m_high;
        // (From the pages the streams were opened at.)
        std::vector<std::pair<std::size_t, std::int64_t>> from = m_firstFrom;
        if (task.pages && m_lists[m_driver].token == 0) from.emplace_back(m_driver, task.pages->from);
        for (const auto& [l, page] : from) {
            const DocList& list = m_lists[l];
            DocListCursor cursor(m_s, m_s.prepared(m_s.rowPages, pagesSql(m_s)), list);
            cursor.open(page, l == m_driver ? task.pages->to : list.last + 1);
            for (std::size_t steps = 1; cursor.nextRow() && cursor.rowid() < below; ++steps) {
                if (cursor.rowid() < m_low) continue;
                if (rowids.size() == most) return false;
                rowids.push_back(cursor.rowid());
                if ((steps & 16383) == 0 && m_cancelled && m_cancelled()) throw interrupted();
            }
        }
        const MergedRows& shorts = m_s.merged[0];
        if (shorts.rowids.size() > most - rowids.size()) return false;
        rowids.insert(rowids.end(), shorts.rowids.begin(), shorts.rowids.end());
        m_firstLow = 0;
        m_firstHigh = -1;
        if (rowids.empty()) return true;
        const auto [lowest, highest] = std::minmax_element(rowids.begin(), rowids.end());
        const std::uint64_t span = std::uint64_t(*highest) - std::uint64_t(*lowest);
        if (span / 64 > rowids.size() + 1024) return false;
        m_firstLow = *lowest;
        m_firstHigh = *highest;
        std::vector<std::uint64_t>& bits = m_s.firstBits;
        bits.assign(std::size_t(span / 64 + 1), 0);
        for (const std::int64_t rowid : rowids) {
            const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(m_firstLow);
            bits[at / 64] |= std::uint64_t(1) << (at % 64);
        }
        return true;
    }

    // The second word's decoded lists merged over the rows of the range the first word may hold (firstWordRows),
    // as mergeLists merges them: a row's entries in list order, each term's newest. Rows the first word does not hold
    // are never looked up (matchEachSecondTerm goes over the first word's rows), so leaving them out changes no
    // count, and the cost follows the rows of both words instead of every row of the prefix's many short lists.
    // False, with nothing merged, when the first word's rows are too sparse for their bit map.
    bool mergeInFirstRows(const std::vector<Piece>& decoded, const WordsTask& task, MergedRows& rows) {
        const auto second = [&](std::size_t l) { return m_lists[l].token == 1; };
        const std::size_t entries = entriesIn(decoded, m_low, m_high, m_toEnd, second);
        if (entries == 0) return true;  // nothing to merge
        // Reading a row of the first word costs a small fraction of merging an entry: with more of its rows than the
        // entries, the short lists are merged whole, the rows read for nothing a small part of that merge.
        if (decoded.size() > UINT32_MAX || !firstWordRows(task, entries)) return false;
        if (m_firstHigh < m_firstLow) return true;  // the first word holds no row of the range
        const std::vector<std::uint64_t>& bits = m_s.firstBits;
        std::vector<FirstRowEntry>& kept = m_s.firstRowEntries;
        kept.clear();
        const std::int64_t from = std::max(m_low, m_firstLow);
        for (std::size_t p = 0; p < decoded.size(); ++p) {
            if (m_lists[decoded[p].list].token != 1) continue;
            const auto& rowids = decoded[p].rows->rowids;
            const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
            const auto end = std::upper_bound(begin, rowids.end(), m_firstHigh);
            for (auto it = begin; it != end; ++it) {
                const std::int64_t rowid = *it;
                if (!m_toEnd && rowid >= m_high) break;
                const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(m_firstLow);
                if (bits[at / 64] >> (at % 64) & 1)
                    kept.push_back({rowid, std::uint32_t(p), std::uint32_t(it - rowids.begin())});
            }
        }
        // (Equal rowids in piece order, as mergeLists gives them: pieces go by list.)
        std::sort(kept.begin(), kept.end(), [](const FirstRowEntry& a, const FirstRowEntry& b) {
            return a.rowid < b.rowid || (a.rowid == b.rowid && a.piece < b.piece);
        });
        for (std::size_t i = 0; i < kept.size();) {
            const std::int64_t rowid = kept[i].rowid;
            std::size_t term = SIZE_MAX;
            for (; i < kept.size() && kept[i].rowid == rowid; ++i) {
                const Piece& piece = decoded[kept[i].piece];
                if (m_lists[piece.list].term == term) continue;
                term = m_lists[piece.list].term;
                const auto [bytes, size] = piece.rows->positionsOf(kept[i].at);
                rows.entries.push_back({piece.list, bytes, size});
            }
            rows.rowids.push_back(rowid);
            rows.begin.push_back(std::uint32_t(rows.entries.size()));
        }
        return true;
    }

    // A phrase of two words whose first is one term (in one segment or several).
    bool firstWordOneTerm() const { return m_words == 2 && fts5::firstWordOneTerm(m_lists); }

    // The rows the first word holds, each matched with every term of the second word that holds it: with one token
    // at a place, the places the first word is followed by any of the terms are the sum of those it is followed by
    // each (what FTS5 counts for the prefix, whose terms' positions it merges), so each term's newest entry in the row
    // is counted against the first word's positions as the lists are read, without gathering the row's terms. A
    // term's entry is hidden by a newer one of the same term (a deletion mark among them), from a list read beside
    // the others or from the short lists merged for the range.
    void matchEachSecondTerm(Fts5IndexReader::Part& out) {
        const auto [firstBatch, firstList] = m_stream[0].onlyStreamed();
        const bool firstAlone = firstBatch && m_s.merged[0].rowids.empty();
        // The terms of the most pages first, each term's lists together in list order (newest segment first): one
        // token at a place, a place of the first word is followed by one term at most, so once the terms read have
        // matched every place of the row no other term can add an instance, and the lists of the rarer terms are not
        // read on for that row (nor at all, when no row asks them).
        std::vector<std::pair<RowBatch*, std::size_t>> seconds;  // (its batch, null until it is opened; its list)
        for (std::size_t k = 0; k < m_batchLists.size(); ++k)
            if (m_lists[m_batchLists[k]].token == 1) seconds.emplace_back(m_batches[k].get(), m_batchLists[k]);
        for (const auto& [list, k] : m_pending) seconds.emplace_back(nullptr, list);
        // A pending list's batch from the page of `from` on; null when it has no row there.
        const auto open = [&](std::size_t list, std::int64_t from) -> RowBatch* {
            const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                         [&](const auto& pending) { return pending.first == list; });
            const DocList& doclist = m_lists[list];
            DocListCursor& cursor = *m_cursors.emplace_back(
                std::make_unique<DocListCursor>(m_s, m_s.prepared(m_s.wordPages[it->second], pagesSql(m_s)), doclist));
            cursor.open(pageOfRowid(m_s, doclist, from), doclist.last + 1);
            if (!cursor.nextRow()) return nullptr;
            RowBatch& batch = *m_batches.emplace_back(std::make_unique<RowBatch>(cursor));
            batch.fill();
            return &batch;
        };
        std::vector<std::pair<std::size_t, std::int64_t>> termPages;  // (term, pages of its lists read here)
        for (const auto& [batch, list] : seconds) {
            const std::size_t term = m_lists[list].term;
            const auto it = std::find_if(termPages.begin(), termPages.end(),
                                         [&](const auto& entry) { return entry.first == term; });
            const std::int64_t pages = m_lists[list].last - m_lists[list].first + 1;
            if (it == termPages.end())
                termPages.emplace_back(term, pages);
            else
                it->second += pages;
        }
        const auto pagesOf = [&](std::size_t list) {
            const std::size_t term = m_lists[list].term;
            return std::find_if(termPages.begin(), termPages.end(),
                                [&](const auto& entry) { return entry.first == term; })
                ->second;
        };
        std::sort(seconds.begin(), seconds.end(), [&](const auto& a, const auto& b) {
            const std::int64_t pa = pagesOf(a.second), pb = pagesOf(b.second);
            const std::size_t ta = m_lists[a.second].term, tb = m_lists[b.second].term;
            return pa > pb || (pa == pb && (ta < tb || (ta == tb && a.second < b.second)));
        });
        std::vector<std::pair<std::size_t, std::size_t>> seen;  // (term, list) of the row's entries among them
        const MergedRows& shorts = m_s.merged[1];
        std::size_t shortAt = 0;
        // The first word's next row from `from` on (its one list's rows straight from its batch, as the stream would
        // give them: a deletion mark has nothing older to hide).
        const auto seekFirst = [&](std::int64_t from) {
            if (!firstAlone) return m_stream[0].seek(from);
            for (;;) {
                if (!firstBatch->seek(from) || (!m_toEnd && firstBatch->rowid() >= m_high)) return false;
                if (firstBatch->size()) return true;
                if (firstBatch->rowid() == INT64_MAX) return false;
                from = firstBatch->rowid() + 1;
            }
        };
        // (Gathered and appended to the part a batch at a time: a push a hit cost a call and a check each.)
        constexpr std::size_t kHitBatch = 256;
        std::int64_t hitRows[kHitBatch];
        double hitCounts[kHitBatch];
        std::size_t hits = 0;
        const auto flush = [&] {
            out.rowids.insert(out.rowids.end(), hitRows, hitRows + hits);
            out.freqs.insert(out.freqs.end(), hitCounts, hitCounts + hits);
            hits = 0;
        };
        std::int64_t rowid = m_low;
        for (std::size_t steps = 1; seekFirst(rowid); ++steps) {
            rowid = firstAlone ? firstBatch->rowid() : m_stream[0].rowid();
            const unsigned char* positions = nullptr;
            std::size_t size = 0;
            if (firstAlone) {
                positions = firstBatch->positions();
                size = firstBatch->size();
            } else {
                const Entry& newest = m_stream[0].entries().front();
                positions = newest.positions;
                size = newest.size;
            }
            PositionCounter places;
            places.feed(positions, size);
            if (!shorts.rowids.empty()) shortAt = gallop(shorts.rowids, shortAt, shorts.rowids.size(), rowid);
            const bool inShorts = shortAt < shorts.rowids.size() && shorts.rowids[shortAt] == rowid;
            const Entry* shortBegin = inShorts ? shorts.entries.data() + shorts.begin[shortAt] : nullptr;
            const Entry* shortEnd = inShorts ? shorts.entries.data() + shorts.begin[shortAt + 1] : nullptr;
            const auto newerIn = [&](const Entry* from, const Entry* to, std::size_t term, std::size_t list) {
                for (const Entry* e = from; e != to; ++e)
                    if (m_lists[e->list].term == term && e->list < list) return true;
                return false;
            };
            std::size_t instances = 0;
            std::size_t lastTerm = SIZE_MAX;
            seen.clear();
            for (std::size_t k = 0; k < seconds.size() && instances < places.count; ++k) {
                if (!seconds[k].first) seconds[k].first = open(seconds[k].second, rowid);
                if (!seconds[k].first || !seconds[k].first->seek(rowid)) {
                    seconds.erase(seconds.begin() + std::ptrdiff_t(k--));  // no later row holds it
                    continue;
                }
                RowBatch& second = *seconds[k].first;
                if (second.rowid() != rowid) continue;
                const std::size_t list = seconds[k].second;
                const std::size_t term = m_lists[list].term;
                if (term == lastTerm) continue;  // an older entry of a term a newer list gave
                lastTerm = term;
                if (inShorts) seen.emplace_back(term, list);
                if (inShorts && newerIn(shortBegin, shortEnd, term, list)) continue;
                if (second.size())
                    instances += pairCount(positions, size, second.positions(), second.size(), m_readers);
            }
            for (const Entry* e = shortBegin; e != shortEnd && instances < places.count; ++e) {
                const std::size_t term = m_lists[e->list].term;
                const bool hidden = std::any_of(seen.begin(), seen.end(), [&](const auto& entry) {
                    return entry.first == term && entry.second < e->list;
                });
                if (!hidden && e->size) instances += pairCount(positions, size, e->positions, e->size, m_readers);
            }
            if (m_deferred && instances < places.count) {
                m_deferred->add(rowid, instances, positions, size);
                if (m_deferred->rowids.size() >= kDeferredFew && m_deferred->rowids.size() * kDeferredShare > steps) {
                    *m_deferred = DeferredRows{};
                    m_deferred->overflowed = true;
                    return;
                }
            } else if (instances) {
                hitRows[hits] = rowid;
                hitCounts[hits] = double(instances);
                if (++hits == kHitBatch) flush();
            }
            if (rowid == INT64_MAX) break;
            ++rowid;
            if ((steps & 1023) == 0 && m_cancelled && m_cancelled()) throw interrupted();
        }
        flush();
    }

    // The instances in a row of each word's entries there.
    template <typename EntriesOf>
    std::size_t instancesOf(const EntriesOf& entriesOf) {
        bool single = true;
        for (std::size_t w = 0; w < m_words; ++w) single = single && entriesOf(w).size() == 1;
        std::size_t instances = 0;
        if (single) {
            // (Most rows: each word one term there, in one list.)
            const auto entry = [&](std::size_t w) { return entriesOf(w).front(); };
            if (m_words != 2 ||
                !adjacentInstances(entry(0).positions, entry(0).size, entry(1).positions, entry(1).size, &instances)) {
                for (std::size_t w = 0; w < m_words; ++w)
                    m_readers[w] = PositionReader{{entry(w).positions, entry(w).positions + entry(w).size}};
                instances = phraseInstances(m_readers);
            }
            return instances;
        }
        // A prefix word's terms in one row: their positions together, in order (for two words, the first one's
        // places followed by a place of any of the second's terms).
        if (m_words == 2 && entriesOf(0).size() == 1)
            return pairInstancesOfAny(entriesOf(0).front().positions, entriesOf(0).front().size, entriesOf(1),
                                      m_s.starts, m_s.matched);
        for (std::size_t w = 0; w < m_words; ++w) {
            m_positions[w].clear();
            for (const Entry& entry : entriesOf(w))
                if (!decodePositions(entry.positions, entry.size, m_positions[w])) throw Unreadable{};
            if (entriesOf(w).size() > 1) std::sort(m_positions[w].begin(), m_positions[w].end());
        }
        return phraseInstances(m_positions, m_at);
    }

    // Two words of one long list each (beside short ones: a prefix's rare terms, the newest segments): the long
    // lists are matched as a phrase of one list a word is, all but the rows the short lists hold, which are
    // matched from the entries of all the lists once both batches have passed them.
    void matchTwoLongLists(std::array<RowBatch*, 2> batchOf, std::array<std::size_t, 2> listOf,
                           Fts5IndexReader::Part& out) {
        const std::vector<MergedRows>& merged = m_s.merged;
        m_special.clear();
        std::set_union(merged[0].rowids.begin(), merged[0].rowids.end(), merged[1].rowids.begin(),
                       merged[1].rowids.end(), std::back_inserter(m_special));
        m_batchOf = batchOf;
        m_listOf = listOf;
        Fts5IndexReader::Part& specialHits = m_s.specialHits;
        specialHits.rowids.clear();
        specialHits.freqs.clear();
        const bool leadFirst = listOf[0] == m_driver;
        RowBatch& lead = leadFirst ? *batchOf[0] : *batchOf[1];
        RowBatch& other = leadFirst ? *batchOf[1] : *batchOf[0];
        matchPair(
            lead, other, leadFirst, m_special, [&](std::int64_t last) { matchSpecial(last, false); }, m_readers,
            m_cancelled, out);
        matchSpecial(INT64_MAX, true);
        if (!specialHits.rowids.empty()) mergeInto(out, specialHits);
    }

    // The special rows up to `last`; reading on (once the batches are matched) when `readOn`.
    void matchSpecial(std::int64_t last, bool readOn) {
        const std::vector<MergedRows>& merged = m_s.merged;
        Fts5IndexReader::Part& specialHits = m_s.specialHits;
        for (; m_next < m_special.size() && m_special[m_next] <= last; ++m_next) {
            const std::int64_t rowid = m_special[m_next];
            bool all = true;
            for (std::size_t w = 0; w < 2; ++w) {
                m_entries[w].clear();
                RowBatch& batch = *m_batchOf[w];
                if (!m_ended[w] && (!batch.count() || batch.rowids()[batch.count() - 1] < rowid)) {
                    if (!readOn) throw Unreadable{};  // (the batches hold every row up to `last`)
                    m_ended[w] = !batch.seek(rowid);
                }
                if (!m_ended[w]) {
                    const std::int64_t* rows = batch.rowids();
                    const std::size_t i = std::size_t(std::lower_bound(rows, rows + batch.count(), rowid) - rows);
                    if (i < batch.count() && rows[i] == rowid && (m_toEnd || rowid < m_high))
                        m_entries[w].push_back({m_listOf[w], batch.positionsAt(i), batch.sizeAt(i)});
                }
                const MergedRows& rows = merged[w];
                m_mergedAt[w] = gallop(rows.rowids, m_mergedAt[w], rows.rowids.size(), rowid);
                if (m_mergedAt[w] < rows.rowids.size() && rows.rowids[m_mergedAt[w]] == rowid)
                    m_entries[w].insert(m_entries[w].end(), rows.entries.begin() + rows.begin[m_mergedAt[w]],
                                        rows.entries.begin() + rows.begin[m_mergedAt[w] + 1]);
                all = all && keepNewest(m_lists, m_entries[w]);
            }
            if (!all) continue;
            if (const std::size_t instances =
                    instancesOf([&](std::size_t w) -> const std::vector<Entry>& { return m_entries[w]; })) {
                specialHits.rowids.push_back(rowid);
                specialHits.freqs.push_back(double(instances));
            }
        }
    }

    // The rows all words hold, each word in turn moving to the highest rowid met until they agree, the word of the
    // fewest pages first.
    void matchAllWords(Fts5IndexReader::Part& out) {
        std::vector<std::int64_t> pages(m_words, 0);
        for (const DocList& list : m_lists) pages[list.token] += list.last - list.first + 1;
        std::vector<std::size_t> order(m_words);
        for (std::size_t w = 0; w < m_words; ++w) order[w] = w;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pages[a] < pages[b]; });
        std::int64_t rowid = m_low;
        for (std::size_t steps = 1;; ++steps) {
            for (bool agreed = false; !agreed;) {
                agreed = true;
                for (const std::size_t w : order) {
                    if (!m_stream[w].seek(rowid)) return;
                    if (m_stream[w].rowid() != rowid) {
                        rowid = m_stream[w].rowid();
                        agreed = false;
                    }
                }
            }
            if (const std::size_t instances =
                    instancesOf([&](std::size_t w) -> const std::vector<Entry>& { return m_stream[w].entries(); })) {
                out.rowids.push_back(rowid);
                out.freqs.push_back(double(instances));
            }
            if (rowid == INT64_MAX) return;
            ++rowid;
            if ((steps & 1023) == 0 && m_cancelled && m_cancelled()) throw interrupted();
        }
    }

    Statements& m_s;
    const std::vector<DocList>& m_lists;
    const std::size_t m_words;
    const std::size_t m_driver;
    const std::function<bool()>& m_cancelled;
    std::int64_t m_low = INT64_MIN;
    std::int64_t m_high = 0;
    bool m_toEnd = true;
    std::vector<std::pair<std::size_t, std::int64_t>> m_firstFrom;  // the first word's streams: list, first page
    DeferredRows* m_deferred = nullptr;
    std::int64_t m_firstLow = 0;  // the first word's lowest and highest row of the range (firstWordRows)
    std::int64_t m_firstHigh = -1;
    std::vector<WordStream> m_stream;
    // (The batches read through the cursors: they go first.)
    std::vector<std::unique_ptr<DocListCursor>> m_cursors;
    std::vector<std::unique_ptr<RowBatch>> m_batches;
    std::vector<std::size_t> m_batchLists;  // the list of each batch
    // The second word's lists read beside the others once a row asks them (WordsTask::secondsOnDemand): each list and
    // its statement's place.
    std::vector<std::pair<std::size_t, std::size_t>> m_pending;
    std::vector<PositionReader> m_readers;
    std::vector<std::vector<std::int64_t>> m_positions;
    std::vector<std::size_t> m_at;
    // The rows of the short lists when two long lists are matched, and how far they are.
    std::vector<std::int64_t> m_special;
    std::array<RowBatch*, 2> m_batchOf{};
    std::array<std::size_t, 2> m_listOf{};
    std::size_t m_next = 0;
    std::size_t m_mergedAt[2] = {0, 0};
    bool m_ended[2] = {false, false};
    std::vector<Entry> m_entries[2];
};

}  // namespace

namespace fts5 {

void streamWords(Statements& s, const std::vector<DocList>& lists, std::size_t words, std::size_t driver,
                 const std::vector<std::size_t>& streamed, const std::vector<Piece>& decoded, const WordsTask& task,
                 bool onePerPlace, const std::function<bool()>& cancelled, Fts5IndexReader::Part& out) {
    WordsMatch match(s, lists, words, driver, cancelled);
    if (!match.range(task)) return;
    match.openStreams(streamed, task);
    match.defer(task.deferred);
    match.mergeShort(decoded, task.manyShortEntries && match.eachSecondTerm(onePerPlace), task);
    match.match(onePerPlace, out);
}

void matchDeferred(const std::vector<DocList>& lists, const std::vector<Piece>& lazy, const DeferredRows& rows,
                   Fts5IndexReader::Part& out) {
    if (rows.rowids.empty()) return;
    const std::int64_t low = rows.rowids.front(), high = rows.rowids.back();
    const std::uint64_t span = std::uint64_t(high) - std::uint64_t(low);
    std::vector<std::uint64_t> bits;
    if (span / 64 <= rows.rowids.size() + 1024) {
        bits.assign(std::size_t(span / 64 + 1), 0);
        for (const std::int64_t rowid : rows.rowids) {
            const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(low);
            bits[at / 64] |= std::uint64_t(1) << (at % 64);
        }
    }
    const auto deferred = [&](std::int64_t rowid) {
        if (bits.empty()) return std::binary_search(rows.rowids.begin(), rows.rowids.end(), rowid);
        const std::uint64_t at = std::uint64_t(rowid) - std::uint64_t(low);
        return (bits[at / 64] >> (at % 64) & 1) != 0;
    };
    if (lazy.size() > UINT32_MAX) throw Unreadable{};
    std::vector<FirstRowEntry> kept;
    for (std::size_t p = 0; p < lazy.size(); ++p) {
        const auto& rowids = lazy[p].rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), low);
        const auto end = std::upper_bound(begin, rowids.end(), high);
        for (auto it = begin; it != end; ++it)
            if (deferred(*it)) kept.push_back({*it, std::uint32_t(p), std::uint32_t(it - rowids.begin())});
    }
    // (Equal rowids in piece order, which is list order.)
    std::sort(kept.begin(), kept.end(), [](const FirstRowEntry& a, const FirstRowEntry& b) {
        return a.rowid < b.rowid || (a.rowid == b.rowid && a.piece < b.piece);
    });
    std::vector<std::size_t> counts(rows.counts.begin(), rows.counts.end());
    std::vector<PositionReader> readers(2, PositionReader{{nullptr, nullptr}});
    std::size_t row = 0;
    for (std::size_t i = 0; i < kept.size();) {
        const std::int64_t rowid = kept[i].rowid;
        while (rows.rowids[row] < rowid) ++row;
        const auto [first, firstSize] = rows.positionsOf(row);
        std::size_t term = SIZE_MAX;
        for (; i < kept.size() && kept[i].rowid == rowid; ++i) {
            const Piece& piece = lazy[kept[i].piece];
            if (lists[piece.list].term == term) continue;  // an older entry of the term
            term = lists[piece.list].term;
            const auto [bytes, size] = piece.rows->positionsOf(kept[i].at);
            if (size) counts[row] += pairCount(first, firstSize, bytes, size, readers);
        }
    }
    Fts5IndexReader::Part more;
    for (std::size_t r = 0; r < counts.size(); ++r)
        if (counts[r]) {
            more.rowids.push_back(rows.rowids[r]);
            more.freqs.push_back(double(counts[r]));
        }
    if (!more.rowids.empty()) mergeInto(out, more);
}

}  // namespace fts5

}  // namespace mivra
