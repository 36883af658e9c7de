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
// in every task would cost more.
constexpr std::size_t kMostStreamed = 16;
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
    const std::size_t most = std::min<std::size_t>(std::size_t(task.to - task.from) * leaf / 3,
                                                   std::size_t(std::max<std::int64_t>(rowCount, 0)) + 1);
    out.rowids.reserve(most);
    out.freqs.reserve(most);
    if (positions) {
        out.ends.reserve(most);
        out.positions.reserve(std::size_t(task.to - task.from) * leaf);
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
    for (std::int64_t block = low;;) {
        const std::uint64_t width = std::min<std::uint64_t>(std::uint64_t(high) - std::uint64_t(block) + 1, kSumBlock);
        for (Cursor& cursor : cursors) {
            const auto& rowids = cursor.rows->rowids;
            const auto& freqs = cursor.rows->freqs;
            const std::uint32_t term = std::uint32_t(lists[cursor.list].term + 1);
            for (; cursor.at < cursor.end; ++cursor.at) {
                const std::uint64_t at = std::uint64_t(rowids[cursor.at]) - std::uint64_t(block);
                if (at >= width) break;
                if (marks[at] == term) continue;
                marks[at] = term;
                counts[at] += freqs[cursor.at];
            }
        }
        for (std::uint64_t at = 0; at < width; ++at)
            if (counts[at] != 0) {
                part.rowids.push_back(std::int64_t(std::uint64_t(block) + at));
                part.freqs.push_back(counts[at]);
            }
        std::fill(counts.begin(), counts.begin() + std::ptrdiff_t(width), 0.0);
        std::fill(marks.begin(), marks.begin() + std::ptrdiff_t(width), 0);
        if (width < std::uint64_t(kSumBlock) || std::uint64_t(high) - std::uint64_t(block) + 1 == width) break;
        block = std::int64_t(std::uint64_t(block) + width);
    }
    return true;
}

}  // namespace

namespace fts5 {

// Step 4 for one word: each row's count is the sum over the terms of each term's newest entry (a deletion mark hides
// the older ones). Merged by rowid range, each range on a thread of its own.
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
        if (sumInBlocks(lists, flat, ranges.from(r), ranges.to(r), r + 1 == ranges.count, entries, part)) return;
        mergeLists(flat, ranges.from(r), ranges.to(r), r + 1 == ranges.count, any,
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
        if (streamedLists.size() > kMostStreamed) {
            *streamed = false;
            return {};
        }
        return streamWordLists(driver, streamedLists, shortLists, decodedOf);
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
        std::sort(buffers.begin(), buffers.end(),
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
                                        const std::vector<std::size_t>& decodedOf) {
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
        for (WordsTask& range : ranges)
            range.manyShortEntries = shortEntries >= kShortEntriesPerPiece * shortPieces * ranges.size();
        return sideBySide(
            ranges.size(), extra ? connections() : parts,
            [&](std::size_t i) { return ranges[i].pages ? rowsOn(*ranges[i].pages) : std::size_t(0); },
            [&](Statements& s, std::size_t i, Part& found) {
                streamWords(s, m_lists, m_phrase.size(), driver, streamedLists, decoded, ranges[i], m_onePerPlace,
                            m_cancelled, found);
            });
    }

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
    // connections, and gathers their hits; nothing when a task met what is not read here. `rowsOf(i)` bounds
    // task i's hits (0 when not known).
    template <typename RowsOf, typename Stream>
    std::optional<Hits> sideBySide(std::size_t count, std::size_t parts, const RowsOf& rowsOf, const Stream& stream) {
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
            }
            if (!run.decodeAll()) return {};
        }
        return run.mergeDecoded();
    });
    if (result) m_lastStructure = std::move(structure);
    return result;
}

}  // namespace mivra
