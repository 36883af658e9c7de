// A read of Fts5IndexReader split into tasks: the connections' read transactions begun together, so that all of them
// read one version of the index; a doclist's pages cut into tasks that the connections decode at once, each into a
// buffer the reader keeps; the tasks' rows joined and merged by rowid range; and a phrase's lists read side by side in
// tasks of its longest list's pages.
#include "core/db/search/fts5_parallel_read.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <numeric>
#include <stdexcept>

#include "core/db/search/fts5_phrase.h"
#include "core/db/search/fts5_read_state.h"
#include "core/db/search/huge_page_memory.h"
#include "core/db/search/parallel_runner.h"

namespace mivra {

using namespace fts5;

namespace {

// A phrase's doclists of this many pages or more, and each word's longest, are read side by side in each task;
// the shorter ones are decoded before the tasks. (Two words of one long list each beside short ones are matched the
// fastest way, the short lists' rows apart: a second long list of a word costs more than decoding one of up to about
// this many pages.)
constexpr std::int64_t kStreamedPages = 64;
// Rows of a phrase's decoded doclists past the last of its longest one, for each task of their own.
constexpr std::size_t kRowsPastDriver = 4096;
// Fewer entries of a phrase's second word's short lists than this for each task and list, and they are merged whole:
// finding each list's rows in a task's range once more, for the pass over the first word's rows that would leave most
// of them out, costs more (a prefix of thousands of rare terms).
constexpr std::size_t kShortEntriesPerPiece = 2;
// More long lists than this, and a phrase's lists are all decoded, then merged: reading each of them beside the others
// in every task would cost more. (A word and a prefix open the prefix's lists only for the rows that ask them, which
// costs little for each list more.)
constexpr std::size_t kMostStreamed = 16;
constexpr std::size_t kMostStreamedOnDemand = 64;
// Rounds of beginning the connections' read transactions again before a read gives up on writes landing between them.
constexpr int kBeginRounds = 16;
// The most entries a hit buffer is given room for ahead: short of the size that is mapped as huge pages, which a
// first touch takes whole, so that room not written costs nothing.
constexpr std::size_t kRoomAhead = (huge_pages::kHugePageFrom - 1) / sizeof(std::int64_t);
static_assert(sizeof(double) == sizeof(std::int64_t));

}  // namespace

namespace fts5 {

void decodeDocList(Statements& s, const DocList& list, Task& task, bool positions, std::int64_t rowCount,
                   const std::function<bool()>& cancelled) {
    DocListCursor rows(s, s.prepared(s.pages, pagesSql(s)), list);
    rows.open(task.from, task.to);
    Filled<Decoded> filled(*task.out);
    Decoded& out = *filled;
    // Every row takes three bytes at least of the pages, which the segment was checked to hold (so a record claiming
    // more pages cannot make this large), and no leaf is larger than FTS5 makes one; the table's row count bounds it
    // too. Reserved address space costs nothing until it is written.
    const std::size_t leaf = std::min<std::size_t>(std::size_t(rows.page().size), kLargestLeaf);
    // A list that ends on the leaf it starts on (a rare term's, most of a prefix's thousands) holds no more rows than
    // its bytes there, two at least a row (a deletion mark's step and header): room for a leaf's rows each would
    // reserve gigabytes over a hundred thousand terms. (Room is only reserved: more rows would grow it.)
    const bool oneLeaf = list.followed && task.from == list.first && task.to == list.first + 1;
    const std::size_t bytes =
        oneLeaf ? std::size_t(std::max(list.end - list.start, 0)) : std::size_t(task.to - task.from) * leaf;
    const std::size_t most =
        std::min<std::size_t>(bytes / (oneLeaf ? 2 : 3) + 1, std::size_t(std::max<std::int64_t>(rowCount, 0)) + 1);
    out.rowids.reserve(most);
    out.freqs.reserve(most);
    if (positions) {
        out.ends.reserve(most);
        out.positions.reserve(bytes);
    }
    std::size_t steps = 0;
    while (rows.nextRow()) {
        PositionCounter counter;
        const std::size_t rowStart = out.positions.size();
        // (A phrase counts its instances from the positions later; a list of any size holds one at least.)
        if (positions)
            rows.positions(
                [&](const unsigned char* p, std::size_t n) { out.positions.insert(out.positions.end(), p, p + n); });
        else
            rows.positions([&](const unsigned char* p, std::size_t n) { counter.feed(p, n); });
        const std::uint64_t header = rows.header();
        if (positions && (header >> 1)) counter.count = 1;
        if (counter.count || (header & 1)) {
            out.rowids.push_back(rows.rowid());
            out.freqs.push_back(counter.count);
            if (!counter.count) ++out.marks;
            if (positions) {
                if (out.positions.size() > UINT32_MAX) throw Unreadable{};
                out.ends.push_back(std::uint32_t(out.positions.size()));
            }
        } else if (positions) {
            out.positions.resize(rowStart);
        }
        if ((++steps & 4095) == 0 && cancelled && cancelled()) throw interrupted();
    }
}

std::vector<Task> tasksOf(const std::vector<DocList>& lists, std::size_t connections, std::size_t piecesPerConnection,
                          std::size_t* connectionsUsed) {
    std::vector<Task> tasks;
    std::int64_t pages = 0;
    for (const DocList& list : lists) pages += list.last - list.first + 1;
    std::int64_t parts = std::clamp<std::int64_t>(pages / kPagesPerPart, 1, std::int64_t(connections));
    *connectionsUsed = std::size_t(parts);
    if (parts > 1)
        parts = std::clamp<std::int64_t>(pages / kPagesPerPart, 1, parts * std::int64_t(piecesPerConnection));
    for (std::size_t l = 0; l < lists.size(); ++l) {
        const std::int64_t span = lists[l].last - lists[l].first + 1;
        const std::int64_t pieces =
            parts == 1 ? 1 : std::clamp<std::int64_t>((parts * span + pages - 1) / pages, 1, span);
        for (std::int64_t j = 0; j < pieces; ++j) {
            Task task;
            task.list = l;
            task.from = lists[l].first + span * j / pieces;
            task.to = lists[l].first + span * (j + 1) / pieces;
            tasks.push_back(std::move(task));
        }
    }
    return tasks;
}

bool joinTasks(const std::vector<Task>& tasks, std::vector<Piece>& pieces) {
    pieces.clear();
    for (const Task& task : tasks)
        if (!task.out->rowids.empty()) {
            if (!pieces.empty() && pieces.back().list == task.list &&
                task.out->rowids.front() <= pieces.back().rows->rowids.back())
                return false;
            pieces.push_back({task.list, task.out});
        }
    return true;
}

RowidRanges rangesOf(const std::vector<Piece>& pieces, std::size_t connections) {
    RowidRanges ranges;
    std::size_t entries = 0;
    for (const Piece& piece : pieces) {
        ranges.low = std::min(ranges.low, piece.rows->rowids.front());
        ranges.high = std::max(ranges.high, piece.rows->rowids.back());
        entries += piece.rows->rowids.size();
    }
    ranges.count = std::clamp<std::size_t>(entries / 16384, 1, connections);
    return ranges;
}

Fts5IndexReader::Part partFor(Fts5IndexReader::Hits& hits, std::size_t most) {
    Fts5IndexReader::Part part = hits.newPart(most);
    part.rowids.reserve(most);
    part.freqs.reserve(most);
    return part;
}

void dropEmpty(Fts5IndexReader::Hits& hits) {
    for (Fts5IndexReader::Part& part : hits.parts)
        if (part.rowids.empty() && hits.pool) hits.pool->give(std::move(part));
    std::erase_if(hits.parts, [](const Fts5IndexReader::Part& part) { return part.rowids.empty(); });
}

}  // namespace fts5

namespace {

// Rowids summed at a time by sumInBlocks: its counts and marks stay in a core's cache.
constexpr std::int64_t kSumBlock = 16384;

// Step 4 for one word in the rowid range [from, to) (from `from` on when `last`) of `entries` entries, when they are
// dense: as the merge of the lists sums them, but a block of rowids at a time, each list's entries in it added to the
// block's count of their row, without a heap. The lists go in list order (term, newest segment first), and a row's
// mark holds the last term that counted there, so a term's older entries (a deletion mark's too) add nothing once its
// newest one did, as in the merge. Counts are sums of whole numbers, exact in any order. False, with nothing done,
// when the entries are far fewer than the rowids the blocks would go over.
bool sumInBlocks(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::int64_t from, std::int64_t to,
                 bool last, std::size_t entries, Fts5IndexReader::Part& part) {
    std::vector<Cursor> cursors;
    std::int64_t low = INT64_MAX, high = INT64_MIN;
    for (const Piece& piece : flat) {
        const auto& rowids = piece.rows->rowids;
        const auto begin = std::lower_bound(rowids.begin(), rowids.end(), from);
        const auto end = last ? rowids.end() : std::lower_bound(begin, rowids.end(), to);
        if (begin == end) continue;
        if (lists[piece.list].term >= UINT32_MAX) return false;
        cursors.push_back(
            {std::size_t(begin - rowids.begin()), std::size_t(end - rowids.begin()), piece.list, piece.rows});
        low = std::min(low, *begin);
        high = std::max(high, *(end - 1));
    }
    if (cursors.size() < 2) return false;
    // (At least one entry for each four rowids: the blocks' sweeps then cost less than the entries' merge.)
    if ((std::uint64_t(high) - std::uint64_t(low)) / 4 >= entries) return false;
    std::vector<double> counts(std::size_t(kSumBlock), 0);
    std::vector<std::uint32_t> marks(std::size_t(kSumBlock), 0);  // the last term (+ 1) that counted in the row
    std::vector<std::int64_t> blockRows(static_cast<std::size_t>(kSumBlock));
    std::vector<double> blockCounts(static_cast<std::size_t>(kSumBlock));
    // Each block goes over the cursors that have entries in it only, in list order: a prefix of a hundred thousand
    // rare terms has most of its lists in a few blocks each, and a sweep of every cursor for every block cost more
    // than their entries. `due[b]` holds the cursors whose next entry is in block b.
    const std::size_t blocks = std::size_t((std::uint64_t(high) - std::uint64_t(low)) / std::uint64_t(kSumBlock)) + 1;
    const auto blockOf = [&](const Cursor& cursor) {
        return std::size_t((std::uint64_t(cursor.rows->rowids[cursor.at]) - std::uint64_t(low)) /
                           std::uint64_t(kSumBlock));
    };
    std::vector<std::vector<std::uint32_t>> due(blocks);
    if (cursors.size() > UINT32_MAX) return false;
    for (std::size_t c = 0; c < cursors.size(); ++c) due[blockOf(cursors[c])].push_back(std::uint32_t(c));
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t block = std::uint64_t(low) + std::uint64_t(b) * std::uint64_t(kSumBlock);
        const std::uint64_t width = std::min<std::uint64_t>(std::uint64_t(high) - block + 1, kSumBlock);
        std::vector<std::uint32_t>& here = due[b];
        if (here.empty()) continue;
        if (here.size() == 1) {
            // One list's entries alone (a frequent term's old segment, the rows past it a newer one's): its rows are
            // the hits as they stand, a deletion mark's none.
            Cursor& cursor = cursors[here.front()];
            const auto& rowids = cursor.rows->rowids;
            const auto& freqs = cursor.rows->freqs;
            for (; cursor.at < cursor.end && std::uint64_t(rowids[cursor.at]) - block < width; ++cursor.at)
                if (freqs[cursor.at] != 0) {
                    part.rowids.push_back(rowids[cursor.at]);
                    part.freqs.push_back(freqs[cursor.at]);
                }
            if (cursor.at < cursor.end) due[blockOf(cursor)].push_back(here.front());
            std::vector<std::uint32_t>().swap(here);
            continue;
        }
        // (Cursors come back to a later block in the order their blocks end: list order again by sorting.)
        std::sort(here.begin(), here.end());
        for (const std::uint32_t c : here) {
            Cursor& cursor = cursors[c];
            const auto& rowids = cursor.rows->rowids;
            const auto& freqs = cursor.rows->freqs;
            const std::uint32_t term = std::uint32_t(lists[cursor.list].term + 1);
            for (; cursor.at < cursor.end; ++cursor.at) {
                const std::uint64_t at = std::uint64_t(rowids[cursor.at]) - block;
                if (at >= width) break;
                if (marks[at] == term) continue;
                marks[at] = term;
                counts[at] += freqs[cursor.at];
            }
            if (cursor.at < cursor.end) due[blockOf(cursor)].push_back(c);
        }
        std::vector<std::uint32_t>().swap(here);
        // The block's rows in order, without a branch on each (about half the rowids of a frequent word's blocks hold
        // it, in no order a branch predictor learns), the counts and marks cleared on the way.
        std::size_t n = 0;
        for (std::uint64_t at = 0; at < width; ++at) {
            const double count = counts[at];
            blockRows[n] = std::int64_t(block + at);
            blockCounts[n] = count;
            n += count != 0;
            counts[at] = 0;
            marks[at] = 0;
        }
        part.rowids.insert(part.rowids.end(), blockRows.begin(), blockRows.begin() + std::ptrdiff_t(n));
        part.freqs.insert(part.freqs.end(), blockCounts.begin(), blockCounts.begin() + std::ptrdiff_t(n));
    }
    return true;
}

}  // namespace

namespace fts5 {

// Step 4 for one word: each row's count is the sum over the terms of each term's newest entry (a deletion mark hides
// the older ones). Merged by rowid range, each range on a thread of its own.
void mergeTermsIn(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::int64_t from, std::int64_t to,
                  bool last, std::size_t entries, Fts5IndexReader::Part& part) {
    // One list alone with entries in the range (a frequent term over the rows of files that hold none of the prefix's
    // other terms): its rows as they stand, a deletion mark's none, without a merge.
    const Decoded* alone = nullptr;
    std::size_t begin = 0, end = 0, holding = 0;
    for (const Piece& piece : flat) {
        const auto& rowids = piece.rows->rowids;
        const auto first = std::lower_bound(rowids.begin(), rowids.end(), from);
        const auto past = last ? rowids.end() : std::lower_bound(first, rowids.end(), to);
        if (first == past) continue;
        if (++holding > 1) break;
        alone = piece.rows;
        begin = std::size_t(first - rowids.begin());
        end = std::size_t(past - rowids.begin());
    }
    if (holding == 1) {
        const auto& rowids = alone->rowids;
        const auto& freqs = alone->freqs;
        const auto at = [](const auto& v, std::size_t i) { return v.begin() + std::ptrdiff_t(i); };
        if (std::find(at(freqs, begin), at(freqs, end), 0.0) == at(freqs, end)) {
            part.rowids.insert(part.rowids.end(), at(rowids, begin), at(rowids, end));
            part.freqs.insert(part.freqs.end(), at(freqs, begin), at(freqs, end));
            return;
        }
        for (std::size_t i = begin; i < end; ++i)
            if (freqs[i] != 0) {
                part.rowids.push_back(rowids[i]);
                part.freqs.push_back(freqs[i]);
            }
        return;
    }
    if (holding == 0) return;
    if (sumInBlocks(lists, flat, from, to, last, entries, part)) return;
    mergeLists(
        flat, from, to, last, [](std::size_t) { return true; },
        [&](std::int64_t rowid, const std::vector<Cursor>& held) {
            double count = 0;
            std::size_t term = SIZE_MAX;
            for (const Cursor& cursor : held)
                if (lists[cursor.list].term != term) {
                    term = lists[cursor.list].term;
                    count += cursor.rows->freqs[cursor.at];
                }
            if (count) {
                part.rowids.push_back(rowid);
                part.freqs.push_back(count);
            }
        });
}

void mergeTerms(const std::vector<DocList>& lists, const std::vector<Piece>& flat, std::size_t connections,
                ParallelRunner& runner, Fts5IndexReader::Hits& hits) {
    const RowidRanges ranges = rangesOf(flat, connections);
    hits.parts.resize(ranges.count);
    runner.run(ranges.count, [&](std::size_t r) {
        Filled<Fts5IndexReader::Part> filled(hits.parts[r]);
        Fts5IndexReader::Part& part = *filled;
        const auto any = [](std::size_t) { return true; };
        const std::size_t entries = entriesIn(flat, ranges.from(r), ranges.to(r), r + 1 == ranges.count, any);
        part = partFor(hits, entries);
        mergeTermsIn(lists, flat, ranges.from(r), ranges.to(r), r + 1 == ranges.count, entries, part);
    });
    dropEmpty(hits);
}

}  // namespace fts5

namespace {

// Begins a read transaction on each connection so that all of them read one version of the index. A WAL read
// transaction keeps the version of its first read, here the structure record (every write of the index changes it);
// a later first read never sees an older version, so when a write lands between two of them, the connections that
// saw less than the newest record begin again, until all agree. False when writes keep landing between them.
// `open` holds one place for each connection; `cancelled` is polled before each begin after the first.
bool beginTogether(std::vector<std::unique_ptr<Statements>>& statements,
                   std::vector<std::optional<ReadTransaction>>& open, const std::function<bool()>& cancelled) {
    const std::size_t n = statements.size();
    std::vector<std::vector<unsigned char>> seen(n);
    std::vector<unsigned char> newest;
    bool first = true;
    for (int round = 0; round < kBeginRounds; ++round) {
        for (std::size_t c = 0; c < n; ++c) {
            if (open[c] && seen[c] == newest) continue;
            if (!first && cancelled && cancelled()) throw interrupted();
            first = false;
            open[c].reset();
            open[c].emplace(*statements[c]);
            seen[c] = readRecord(*statements[c], kStructureId);
            newest = seen[c];
        }
        if (std::all_of(seen.begin(), seen.end(), [&](const auto& record) { return record == newest; })) return true;
    }
    return false;
}

// Runs fn(c, unreadable) on the first `parts` connections at once. False when one of them met an index not in a form
// read here, or memory that could not be had (FTS5 answers instead, in less memory); `unreadable` tells the others to
// stop then. Any other error is thrown once all have ended.
template <typename Fn>
bool eachConnection(ParallelRunner& runner, std::size_t parts, const Fn& fn) {
    std::atomic<bool> unreadable{false};
    std::vector<std::exception_ptr> errors(parts);
    runner.run(parts, [&](std::size_t c) {
        try {
            fn(c, unreadable);
        } catch (const Unreadable&) {
            unreadable = true;
        } catch (const std::bad_alloc&) {
            unreadable = true;
        } catch (const std::length_error&) {
            unreadable = true;
        } catch (...) {
            errors[c] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return !unreadable;
}

// True when each of the phrase's words has one doclist: one term, in one segment.
bool onePerWord(const std::vector<DocList>& lists, std::size_t words) {
    if (lists.size() != words) return false;
    for (std::size_t l = 0; l < lists.size(); ++l)
        if (lists[l].token != l) return false;
    return true;
}

// A task of one word's lists read by rowid range: its pages [from, to) of the longest list, and the first rowid they
// start (the lowest there is for the first task).
struct TermTask {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t low = 0;
};

// The tasks of each connection for a word's lists read by rowid range, one after the other.
constexpr std::size_t kTermTasksPerConnection = 8;

// One read of Fts5IndexReader::read, step by step: the lists of the phrase's terms in the snapshot the first
// connection reads, then the lists read side by side (a phrase of long lists), or decoded in tasks and merged.
class PhraseRead {
public:
    using Hits = Fts5IndexReader::Hits;
    using Part = Fts5IndexReader::Part;

    PhraseRead(std::vector<std::unique_ptr<Statements>>& statements, ParallelRunner& runner, Fts5ReadScratch& scratch,
               const std::shared_ptr<Fts5IndexReader::PartPool>& pool,
               const std::vector<Fts5IndexReader::Token>& phrase, const std::function<bool()>& cancelled)
        : m_statements(statements),
          m_runner(runner),
          m_scratch(scratch),
          m_pool(pool),
          m_phrase(phrase),
          m_cancelled(cancelled),
          m_positions(phrase.size() > 1) {}

    // The structure record the read sees (once findLists has read it).
    const std::vector<unsigned char>& structure() const { return m_snapshot.structure; }

    // Step 1 and 2, in the read transactions: the structure, and each word's lists in term order; false when the
    // index is not in a form read here or a prefix starts more than `maxTerms` terms.
    bool findLists(std::optional<Fts5IndexReader::TableForm>& form, std::size_t maxTerms) {
        Statements& main = *m_statements[0];
        m_snapshot = readStructure(main, form);
        m_onePerPlace = form->onePerPlace;
        std::vector<std::string> listTerms;
        for (std::size_t w = 0; w < m_phrase.size(); ++w)
            if (!findTerms(main, m_snapshot, m_phrase[w], w, m_phrase[w].prefix ? maxTerms : 1, m_lists, listTerms))
                return false;
        // Each list knows its term's place in term order; the lists go by word, then term, newest segment first.
        std::vector<std::string> ordered = listTerms;
        std::sort(ordered.begin(), ordered.end());
        ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
        for (std::size_t l = 0; l < m_lists.size(); ++l)
            m_lists[l].term =
                std::size_t(std::lower_bound(ordered.begin(), ordered.end(), listTerms[l]) - ordered.begin());
        std::stable_sort(m_lists.begin(), m_lists.end(), [](const DocList& a, const DocList& b) {
            return a.token < b.token || (a.token == b.token && a.term < b.term);
        });
        if (m_cancelled && m_cancelled()) throw interrupted();
        return true;
    }

    // Steps 3 and 4 of a phrase, in the read transactions, when its lists are read side by side: the hits, or
    // nothing (`streamed` false) when they are decoded and merged instead; an empty optional hits when a part met
    // what is not read here.
    std::optional<Hits> streamPhraseLists(bool* streamed) {
        *streamed = true;
        // The lists are read side by side, in parts of the longest one's pages.
        const std::size_t driver = std::size_t(
            std::max_element(m_lists.begin(), m_lists.end(),
                             [](const DocList& a, const DocList& b) { return a.last - a.first < b.last - b.first; }) -
            m_lists.begin());
        if (onePerWord(m_lists, m_phrase.size())) {
            std::size_t parts = 1;
            m_tasks = tasksOf({m_lists[driver]}, connections(), kPhraseTasksPerConnection, &parts);
            return sideBySide(
                m_tasks.size(), parts, [&](std::size_t i) { return rowsOn(m_tasks[i]); },
                [&](Statements& s, std::size_t i, Part& found) {
                    streamPhrase(s, m_lists, driver, m_tasks[i], m_cancelled, found);
                });
        }
        std::vector<std::size_t> listsOfWord(m_phrase.size(), 0);
        for (const DocList& list : m_lists) ++listsOfWord[list.token];
        if (std::find(listsOfWord.begin(), listsOfWord.end(), 0) != listsOfWord.end()) {
            return newHits();  // a word no row holds
        }
        // Each word's longest list and the other long ones are read beside the driver; the short ones are decoded
        // first, all at once.
        std::vector<std::size_t> longest(m_phrase.size(), SIZE_MAX);
        for (std::size_t l = 0; l < m_lists.size(); ++l) {
            std::size_t& word = longest[m_lists[l].token];
            if (word == SIZE_MAX || m_lists[l].last - m_lists[l].first > m_lists[word].last - m_lists[word].first)
                word = l;
        }
        longest[m_lists[driver].token] = driver;
        std::vector<std::size_t> streamedLists, decodedOf;
        std::vector<DocList> shortLists;
        for (std::size_t l = 0; l < m_lists.size(); ++l)
            if (l == longest[m_lists[l].token] || m_lists[l].last - m_lists[l].first + 1 >= kStreamedPages) {
                streamedLists.push_back(l);
            } else {
                decodedOf.push_back(l);
                shortLists.push_back(m_lists[l]);
            }
        // A phrase of a word of one term and a prefix, with one token at a place: it is matched a row at a time, the
        // prefix's most frequent terms first (see WordsMatch::matchEachSecondTerm).
        const bool wordThenPrefix = m_phrase.size() == 2 && m_onePerPlace && firstWordOneTerm();
        const std::size_t secondStreamed = std::size_t(std::count_if(
            streamedLists.begin(), streamedLists.end(), [&](std::size_t l) { return m_lists[l].token == 1; }));
        if (streamedLists.size() > (wordThenPrefix ? kMostStreamedOnDemand : kMostStreamed)) {
            *streamed = false;
            return {};
        }
        // The prefix's short lists of terms that have no list read beside the others are then decoded only for the
        // rows those lists leave places of the first word unmatched in (none, mostly, when a frequent term follows
        // the word), and its long lists other than the driver opened only once a row asks them. (Not when each word
        // has one long list: those two are matched side by side the fastest way, the short lists' rows apart.)
        const bool twoLong = streamedLists.size() == 2 && secondStreamed == 1;
        std::vector<DocList> lazyLists;
        std::vector<std::size_t> lazyOf;
        if (wordThenPrefix && !twoLong) {
            std::vector<std::size_t> streamedTerms;
            for (const std::size_t l : streamedLists)
                if (m_lists[l].token == 1) streamedTerms.push_back(m_lists[l].term);
            std::vector<DocList> eager;
            std::vector<std::size_t> eagerOf;
            for (std::size_t k = 0; k < shortLists.size(); ++k) {
                const bool lazy = shortLists[k].token == 1 && std::find(streamedTerms.begin(), streamedTerms.end(),
                                                                        shortLists[k].term) == streamedTerms.end();
                (lazy ? lazyLists : eager).push_back(shortLists[k]);
                (lazy ? lazyOf : eagerOf).push_back(decodedOf[k]);
            }
            shortLists = std::move(eager);
            decodedOf = std::move(eagerOf);
        }
        return streamWordLists(driver, streamedLists, shortLists, decodedOf, lazyLists, lazyOf,
                               wordThenPrefix && secondStreamed >= 2);
    }

    // Steps 3 and 4 of one word of several lists with a long one among them (a prefix of a frequent word's term), in
    // the read transactions: the hits, or nothing (`streamed` false) when its lists are all decoded, then merged,
    // instead; an empty optional hits when a part met what is not read here. The short lists are decoded first; then
    // each connection takes a run of the longest list's pages, a few tasks one after the other, and each task decodes
    // the long lists' rows in the rowids its pages start only and merges them with the short lists' there into the
    // connection's part. Beside the hits, the read then holds a task's share of the long lists' rows for each
    // connection, where decoding them all first held more than the hits again (a prefix of one character, most of a
    // gigabyte's rows, took 300 MB for its 110 MB of hits so).
    std::optional<Hits> streamTermLists(bool* streamed) {
        *streamed = false;
        if (m_phrase.size() != 1 || m_lists.size() < 2) return {};
        const auto pages = [&](std::size_t l) { return m_lists[l].last - m_lists[l].first + 1; };
        std::size_t driver = 0;
        std::int64_t all = 0;
        for (std::size_t l = 0; l < m_lists.size(); ++l) {
            all += pages(l);
            if (pages(l) > pages(driver)) driver = l;
        }
        // (A list of fewer pages is found again in every task for less than decoding it once.)
        if (pages(driver) < kStreamedPages || all / kPagesPerPart < std::int64_t(2 * connections())) return {};
        *streamed = true;
        std::vector<std::size_t> longLists, shortOf;
        std::vector<DocList> shortLists;
        for (std::size_t l = 0; l < m_lists.size(); ++l)
            if (l == driver || pages(l) >= kStreamedPages) {
                longLists.push_back(l);
            } else {
                shortOf.push_back(l);
                shortLists.push_back(m_lists[l]);
            }
        std::size_t parts = 1;
        std::vector<Task> shortTasks = tasksOf(shortLists, connections(), 1, &parts);
        if (!decodeTasks(shortLists, shortTasks, parts)) return {};
        std::vector<Piece> decoded;
        if (!joinTasks(shortTasks, decoded)) return {};
        for (Piece& piece : decoded) piece.list = shortOf[piece.list];
        // The tasks' rowid ranges: each from the first row its pages of the driver start (the first from the lowest
        // rowid), to the next one's. A task whose pages start no row is the one's before it.
        Statements& main = *m_statements[0];
        const std::vector<Task> cut = tasksOf({m_lists[driver]}, connections(), kTermTasksPerConnection, &parts);
        std::vector<TermTask> tasks{{cut.front().from, cut.back().to, INT64_MIN}};
        for (std::size_t i = 1; i < cut.size(); ++i) {
            const std::optional<std::int64_t> first = firstRowOf(main, m_lists[driver], cut[i].from, cut[i].to);
            if (!first) continue;
            if (*first <= tasks.back().low) throw Unreadable{};
            tasks.back().to = cut[i].from;
            tasks.push_back({cut[i].from, cut.back().to, *first});
        }
        Hits hits = newHits();
        const std::size_t groups = std::min(connections(), tasks.size());
        hits.parts.resize(groups);
        const auto any = [](std::size_t) { return true; };
        if (!eachConnection(m_runner, groups, [&](std::size_t c, const std::atomic<bool>& unreadable) {
                Statements& s = *m_statements[c];
                Filled<Part> filled(hits.parts[c]);
                Part& part = *filled;
                s.termRows.resize(longLists.size());
                const std::size_t begin = tasks.size() * c / groups, end = tasks.size() * (c + 1) / groups;
                for (std::size_t i = begin; i < end && !unreadable; ++i) {
                    const bool last = i + 1 == tasks.size();
                    const std::int64_t low = tasks[i].low;
                    const std::int64_t high = last ? INT64_MAX : tasks[i + 1].low;
                    std::vector<Piece> flat = decoded;
                    for (std::size_t k = 0; k < longLists.size(); ++k) {
                        const DocList& list = m_lists[longLists[k]];
                        Task task;
                        task.list = longLists[k];
                        task.out = &s.termRows[k];
                        if (task.list == driver) {
                            task.from = tasks[i].from;
                            task.to = tasks[i].to;
                        } else {
                            task.from = i == 0 ? list.first : pageFrom(s, list, low);
                            task.to = last ? list.last + 1 : pageFrom(s, list, high) + 1;
                        }
                        task.out->clear();
                        decodeDocList(s, list, task, false, m_snapshot.rowCount, m_cancelled);
                        if (!task.out->rowids.empty()) flat.push_back({task.list, task.out});
                    }
                    // (In list order: a term's newest entry counts.)
                    std::stable_sort(flat.begin(), flat.end(),
                                     [](const Piece& a, const Piece& b) { return a.list < b.list; });
                    const std::size_t entries = entriesIn(flat, low, high, last, any);
                    if (i == begin)
                        part = partFor(hits, entries * (end - begin) + 64);
                    else if (part.rowids.capacity() < part.rowids.size() + entries) {
                        part.rowids.reserve(part.rowids.size() + entries);
                        part.freqs.reserve(part.rowids.size() + entries);
                    }
                    mergeTermsIn(m_lists, flat, low, high, last, entries, part);
                }
            }))
            return {};
        dropEmpty(hits);
        return hits;
    }

    // Step 3 when the lists are decoded: in tasks (a phrase's smaller than a connection's share: the connections
    // that finish first take the rest); false when a part met what is not read here.
    bool decodeAll() {
        std::size_t parts = 1;
        m_tasks = tasksOf(m_lists, connections(), m_positions ? kPhraseTasksPerConnection : 1, &parts);
        return decodeTasks(m_lists, m_tasks, parts);
    }

    // Step 4 after the read transactions, for decoded lists: their rows merged into the hits; nothing when the
    // tasks' rows do not join.
    std::optional<Hits> mergeDecoded() {
        Hits hits = newHits();
        std::vector<Piece> pieces;
        if (!joinTasks(m_tasks, pieces)) return {};
        if (pieces.empty()) return hits;
        if (!m_positions && std::all_of(pieces.begin(), pieces.end(),
                                        [&](const Piece& piece) { return piece.list == pieces.front().list; })) {
            takeTasksAsParts(hits);
            return hits;
        }
        if (m_positions)
            mergePhrase(m_lists, pieces, m_phrase.size(), connections(), m_runner, m_scratch.words, hits);
        else
            mergeTerms(m_lists, pieces, connections(), m_runner, hits);
        return hits;
    }

private:
    std::size_t connections() const { return m_statements.size(); }

    Hits newHits() const {
        Hits hits;
        hits.rowCount = m_snapshot.rowCount;
        hits.tokenCount = m_snapshot.tokenCount;
        hits.pool = m_pool;
        return hits;
    }

    // The rows that can start on a task's pages of the list that drives it (three bytes a row at least).
    std::size_t rowsOn(const Task& task) const {
        return std::min<std::size_t>(std::size_t(std::max<std::int64_t>(task.to - task.from, 0)) * kUsualLeaf / 3,
                                     std::size_t(std::max<std::int64_t>(m_snapshot.rowCount, 0)) + 1);
    }

    // Decodes `tasks` of `of`'s lists (on `parts` connections) into the reader's buffers, kept from read to read;
    // false when a part met what is not read here.
    bool decodeTasks(const std::vector<DocList>& of, std::vector<Task>& tasks, std::size_t parts) {
        std::vector<Decoded>& buffers = m_scratch.decoded;
        if (buffers.size() < tasks.size()) buffers.resize(tasks.size());
        // The tasks of the most pages get the buffers of the most room (those readyMemory faulted in among them): a
        // newer segment's few pages come first in list order, and would otherwise take the room a long list's
        // rows then have to be moved out of.
        // (Those without room, most of a prefix's thousands, are only put after them.)
        const auto roomy =
            std::partition(buffers.begin(), buffers.end(), [](const Decoded& d) { return d.rowids.capacity() != 0; });
        std::sort(buffers.begin(), roomy,
                  [](const Decoded& a, const Decoded& b) { return a.rowids.capacity() > b.rowids.capacity(); });
        std::vector<std::size_t> order(tasks.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        const auto pages = [&](std::size_t i) { return tasks[i].to - tasks[i].from; };
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pages(a) > pages(b); });
        for (std::size_t k = 0; k < order.size(); ++k) {
            Decoded& buffer = buffers[k];
            buffer.clear();
            // (A read of one term hands its buffers on as its parts; they come back through the pool, for a task of
            // many pages: a few pages' rows need no part that a merge after them would then have to make anew.)
            if (buffer.rowids.capacity() == 0 && pages(order[k]) >= kPagesPerPart) {
                Part part = m_pool->take();
                buffer.rowids = std::move(part.rowids);
                buffer.freqs = std::move(part.freqs);
            }
            tasks[order[k]].out = &buffer;
        }
        if (parts == 1) {
            for (Task& task : tasks)
                decodeDocList(*m_statements[0], of[task.list], task, m_positions, m_snapshot.rowCount, m_cancelled);
            return true;
        }
        // The other connections decode beside this one, in read transactions of the same version.
        std::atomic<std::size_t> next{0};
        return eachConnection(m_runner, parts, [&](std::size_t c, const std::atomic<bool>& unreadable) {
            Statements& s = *m_statements[c];
            for (std::size_t i; (i = next++) < tasks.size() && !unreadable;)
                decodeDocList(s, of[tasks[i].list], tasks[i], m_positions, m_snapshot.rowCount, m_cancelled);
        });
    }

    // The phrase of a word with several lists: the short lists decoded first, then the driver's pages in tasks (and
    // the rows past its last in tasks of their own), every long list read beside it.
    std::optional<Hits> streamWordLists(std::size_t driver, const std::vector<std::size_t>& streamedLists,
                                        const std::vector<DocList>& shortLists,
                                        const std::vector<std::size_t>& decodedOf,
                                        const std::vector<DocList>& lazyLists, const std::vector<std::size_t>& lazyOf,
                                        bool secondsOnDemand) {
        std::size_t parts = 1;
        std::vector<Task> shortTasks = tasksOf(shortLists, connections(), kPhraseTasksPerConnection, &parts);
        if (!decodeTasks(shortLists, shortTasks, parts)) return {};
        std::vector<Piece> decoded;
        if (!joinTasks(shortTasks, decoded)) return {};
        for (Piece& piece : decoded) piece.list = decodedOf[piece.list];
        m_tasks = tasksOf({m_lists[driver]}, connections(), kPhraseTasksPerConnection, &parts);
        std::vector<WordsTask> ranges(m_tasks.size());
        for (std::size_t i = 0; i < m_tasks.size(); ++i) {
            ranges[i].pages = &m_tasks[i];
            ranges[i].first = i == 0;
            ranges[i].last = i + 1 == m_tasks.size();
        }
        const std::size_t extra = addRangesPastDriver(driver, decoded, ranges);
        std::size_t shortEntries = 0, shortPieces = 0;
        for (const Piece& piece : decoded)
            if (m_lists[piece.list].token == 1) {
                shortEntries += piece.rows->rowids.size();
                ++shortPieces;
            }
        std::vector<DeferredRows> deferred(lazyLists.empty() ? 0 : ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            ranges[i].manyShortEntries = shortEntries >= kShortEntriesPerPiece * shortPieces * ranges.size();
            ranges[i].secondsOnDemand = secondsOnDemand;
            if (!deferred.empty()) ranges[i].deferred = &deferred[i];
        }
        const std::size_t streamParts = extra ? connections() : parts;
        return sideBySide(
            ranges.size(), streamParts,
            [&](std::size_t i) { return ranges[i].pages ? rowsOn(*ranges[i].pages) : std::size_t(0); },
            [&](Statements& s, std::size_t i, Part& found) {
                streamWords(s, m_lists, m_phrase.size(), driver, streamedLists, decoded, ranges[i], m_onePerPlace,
                            m_cancelled, found);
            },
            [&] {
                return matchLazyLists(decodedOf, lazyOf, deferred, ranges,
                                      [&](Statements& s, std::size_t i, const std::vector<Piece>& all, Part& found) {
                                          streamWords(s, m_lists, m_phrase.size(), driver, streamedLists, all,
                                                      ranges[i], m_onePerPlace, m_cancelled, found);
                                      });
            });
    }

    // The rows the tasks deferred matched with the short lists left for them, decoded now, once, and the tasks that
    // deferred too many read again with them (nothing is read when no task deferred a row); false when a part met
    // what is not read here. The short lists read before are decoded again with them, into the same buffers.
    template <typename Rerun>
    bool matchLazyLists(const std::vector<std::size_t>& decodedOf, const std::vector<std::size_t>& lazyOf,
                        std::vector<DeferredRows>& deferred, std::vector<WordsTask>& ranges, const Rerun& rerun) {
        std::vector<std::size_t> again;
        bool any = false;
        for (std::size_t i = 0; i < deferred.size(); ++i) {
            if (deferred[i].overflowed) again.push_back(i);
            any = any || deferred[i].overflowed || !deferred[i].rowids.empty();
        }
        if (!any) return true;
        std::vector<std::size_t> shortOf;
        std::merge(decodedOf.begin(), decodedOf.end(), lazyOf.begin(), lazyOf.end(), std::back_inserter(shortOf));
        std::vector<DocList> shortLists;
        for (const std::size_t l : shortOf) shortLists.push_back(m_lists[l]);
        std::size_t parts = 1;
        std::vector<Task> shortTasks = tasksOf(shortLists, connections(), kPhraseTasksPerConnection, &parts);
        if (!decodeTasks(shortLists, shortTasks, parts)) return false;
        std::vector<Piece> all, lazy;
        if (!joinTasks(shortTasks, all)) return false;
        std::vector<bool> isLazy(m_lists.size(), false);
        for (const std::size_t l : lazyOf) isLazy[l] = true;
        std::size_t shortEntries = 0, shortPieces = 0;
        for (Piece& piece : all) {
            piece.list = shortOf[piece.list];
            if (isLazy[piece.list]) lazy.push_back(piece);
            if (m_lists[piece.list].token == 1) {
                shortEntries += piece.rows->rowids.size();
                ++shortPieces;
            }
        }
        m_runner.run(deferred.size(), [&](std::size_t i) {
            if (!deferred[i].overflowed) matchDeferred(m_lists, lazy, deferred[i], m_scratch.found[i]);
        });
        if (again.empty()) return true;
        for (const std::size_t i : again) {
            ranges[i].deferred = nullptr;
            ranges[i].manyShortEntries = shortEntries >= kShortEntriesPerPiece * shortPieces * ranges.size();
        }
        std::atomic<std::size_t> next{0};
        return eachConnection(m_runner, std::min(connections(), again.size()),
                              [&](std::size_t c, const std::atomic<bool>& unreadable) {
                                  for (std::size_t k; (k = next++) < again.size() && !unreadable;) {
                                      Part& found = m_scratch.found[again[k]];
                                      found.rowids.clear();
                                      found.freqs.clear();
                                      Filled<Part> filled(found);
                                      rerun(*m_statements[c], again[k], all, *filled);
                                  }
                              });
    }

    bool firstWordOneTerm() const { return fts5::firstWordOneTerm(m_lists); }

    // The rows after the driver's last (those of newer segments mostly: the rows a write adds come last) are the last
    // part's, unless the decoded lists hold enough of them for tasks of their own, which are added to `ranges`.
    // Gives how many were.
    std::size_t addRangesPastDriver(std::size_t driver, const std::vector<Piece>& decoded,
                                    std::vector<WordsTask>& ranges) {
        const std::optional<std::int64_t> last = lastRowid(*m_statements[0], m_lists[driver]);
        std::vector<std::int64_t> after;
        if (last && *last < INT64_MAX)
            for (const Piece& piece : decoded)
                after.insert(after.end(), std::upper_bound(piece.rows->rowids.begin(), piece.rows->rowids.end(), *last),
                             piece.rows->rowids.end());
        const std::size_t extra = std::min(after.size() / kRowsPastDriver, 4 * connections());
        if (!extra) return 0;
        std::sort(after.begin(), after.end());
        for (WordsTask& range : ranges) {
            range.end = *last + 1;
            range.toEnd = false;
        }
        for (std::size_t k = 0; k < extra; ++k) {
            WordsTask& past = ranges.emplace_back();
            past.begin = k ? after[after.size() * k / extra] : *last + 1;
            if (k + 1 < extra) {
                past.end = after[after.size() * (k + 1) / extra];
                past.toEnd = false;
            }
        }
        return extra;
    }

    // Runs stream(statements, i, hits) for each of `count` tasks of a phrase read side by side, on `parts`
    // connections, then `after()` (false: it met what is not read here), and gathers their hits; nothing when a task
    // met what is not read here. `rowsOf(i)` bounds task i's hits (0 when not known).
    template <typename RowsOf, typename Stream, typename After = bool (*)()>
    std::optional<Hits> sideBySide(
        std::size_t count, std::size_t parts, const RowsOf& rowsOf, const Stream& stream,
        const After& after = [] { return true; }) {
        // The tasks' hits go to buffers kept from read to read, which grow once instead of on every read
        // (readyMemory faults them in ahead). One that has no room yet starts with room for its task's bound (up to
        // kRoomAhead): it then takes its hits in place, where growing from nothing would copy them again and again
        // into memory not touched before (a fault a page).
        std::vector<Part>& found = m_scratch.found;
        if (found.size() < count) found.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            found[i].rowids.clear();
            found[i].freqs.clear();
            if (found[i].rowids.capacity() != 0) continue;
            const std::size_t room = std::min(rowsOf(i), kRoomAhead);
            found[i].rowids.reserve(room);
            found[i].freqs.reserve(room);
        }
        std::atomic<std::size_t> next{0};
        if (!eachConnection(m_runner, parts, [&](std::size_t c, const std::atomic<bool>& unreadable) {
                for (std::size_t i; (i = next++) < count && !unreadable;) {
                    Filled<Part> filled(found[i]);
                    stream(*m_statements[c], i, *filled);
                }
            }))
            return {};
        if (!after()) return {};
        return gatherFound(count);
    }

    // One part for each connection at most (the caller reads each part's sizes on a connection of its own): the
    // tasks' hits follow each other in rowid order. A part of one task's hits takes its buffers, and leaves the
    // pool's in their place; the others are joined side by side.
    Hits gatherFound(std::size_t count) {
        std::vector<Part>& found = m_scratch.found;
        Hits hits = newHits();
        const std::size_t per = (count + connections() - 1) / connections();
        std::vector<std::pair<std::size_t, std::size_t>> joined;  // the tasks [first, end) of each part
        for (std::size_t first = 0; first < count; first += per) {
            const std::size_t end = std::min(count, first + per);
            std::size_t size = 0, holding = 0, holder = first;
            for (std::size_t i = first; i < end; ++i)
                if (!found[i].rowids.empty()) {
                    size += found[i].rowids.size();
                    ++holding;
                    holder = i;
                }
            if (!size) continue;
            Part& part = hits.parts.emplace_back(hits.newPart(size));
            if (holding == 1) {
                std::swap(part, found[holder]);
                continue;
            }
            part.rowids.reserve(size);
            part.freqs.reserve(size);
            joined.emplace_back(first, end);
        }
        std::vector<Part*> joinedParts;
        for (Part& part : hits.parts)
            if (part.rowids.empty()) joinedParts.push_back(&part);
        if (!joined.empty())
            m_runner.run(joined.size(), [&](std::size_t j) {
                Part& part = *joinedParts[j];
                for (std::size_t i = joined[j].first; i < joined[j].second; ++i) {
                    part.rowids.insert(part.rowids.end(), found[i].rowids.begin(), found[i].rowids.end());
                    part.freqs.insert(part.freqs.end(), found[i].freqs.begin(), found[i].freqs.end());
                }
            });
        return hits;
    }

    // One term in one segment (an optimized index): its tasks are the parts, in rowid order. A deletion mark there
    // has nothing older to hide.
    void takeTasksAsParts(Hits& hits) {
        for (const Task& task : m_tasks) {
            Decoded& out = *task.out;
            if (out.marks) {
                std::size_t kept = 0;
                for (std::size_t i = 0; i < out.rowids.size(); ++i)
                    if (out.freqs[i] != 0) {
                        out.rowids[kept] = out.rowids[i];
                        out.freqs[kept++] = out.freqs[i];
                    }
                out.rowids.resize(kept);
                out.freqs.resize(kept);
            }
            if (!out.rowids.empty()) hits.parts.push_back({std::move(out.rowids), std::move(out.freqs)});
        }
    }

    std::vector<std::unique_ptr<Statements>>& m_statements;
    ParallelRunner& m_runner;
    Fts5ReadScratch& m_scratch;
    const std::shared_ptr<Fts5IndexReader::PartPool>& m_pool;
    const std::vector<Fts5IndexReader::Token>& m_phrase;
    const std::function<bool()>& m_cancelled;
    const bool m_positions;
    bool m_onePerPlace = false;  // the table's tokenizer puts one token at a place
    Snapshot m_snapshot;
    std::vector<DocList> m_lists;
    std::vector<Task> m_tasks;
};

}  // namespace

std::optional<Fts5IndexReader::Hits> Fts5IndexReader::read(const std::vector<Token>& phrase, std::size_t maxTerms,
                                                           const std::function<bool()>& cancelled) {
    m_lastStructure.clear();
    if (phrase.empty() || m_connections.empty()) return {};
    m_scratchTrimmed = false;
    std::vector<unsigned char> structure;
    std::optional<Hits> result = orNothing([&]() -> std::optional<Hits> {
        PhraseRead run(m_statements, m_runner, *m_scratch, m_pool, phrase, cancelled);
        {
            // Every part reads the version of the index that the first connection reads the structure of.
            std::vector<std::optional<ReadTransaction>> transactions(m_statements.size());
            if (!beginTogether(m_statements, transactions, cancelled)) return {};
            if (!run.findLists(m_form, maxTerms)) return {};
            structure = run.structure();
            if (phrase.size() > 1) {
                bool streamed = false;
                std::optional<Hits> hits = run.streamPhraseLists(&streamed);
                if (streamed) return hits;
            } else {
                bool streamed = false;
                std::optional<Hits> hits = run.streamTermLists(&streamed);
                if (streamed) return hits;
            }
            if (!run.decodeAll()) return {};
        }
        return run.mergeDecoded();
    });
    if (result) m_lastStructure = std::move(structure);
    return result;
}

}  // namespace mivra
