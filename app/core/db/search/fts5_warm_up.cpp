// What the index reader makes ready ahead of a search and gives back after it: the memory its reads write to, faulted
// in once, and the pages of the index's longest doclists, read into the process's mapping of the file; the memory
// its reads grew beyond that, given back once a search is over. And the change checks: the structure record as it is
// now, and the rows that the writes since an earlier one may have inserted, deleted or changed, told from the records
// alone.
#include "core/db/search/fts5_index_reader.h"

#include <sqlite3.h>
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <type_traits>

#include "core/db/search/fts5_format.h"
#include "core/db/search/fts5_parallel_read.h"
#include "core/db/search/fts5_read_state.h"
#include "core/db/search/huge_page_memory.h"
#include "core/db/search/parallel_runner.h"

namespace mivra {

using namespace fts5;

namespace {

// readyMemory makes room for a word (or a phrase) in at most this many rows: some 64 MB with eight connections.
constexpr std::size_t kReadyRowsMost = std::size_t(800) * 1000;

// The leaves from one that a term starts on to the next such one (or to its segment's last): they hold (mostly) the
// doclist of the last term starting on the first, so the longest runs are the longest lists.
struct LeafRun {
    std::int64_t pages = 0;
    std::int64_t from = 0;  // ids of _data
    std::int64_t to = 0;
};

// The runs of the snapshot's segments, read on `main` (whose read transaction sees it).
std::vector<LeafRun> leafRuns(Statements& main, const Snapshot& snapshot) {
    std::vector<LeafRun> runs;
    sqlite3_stmt* stmt =
        main.prepared(main.leafStarts, "SELECT pgno FROM " + main.table + "_idx WHERE segid = ?1 ORDER BY term");
    for (const Segment& segment : snapshot.segments) {
        Reset reset{stmt};
        sqlite3_bind_int64(stmt, 1, segment.segid);
        std::int64_t last = -1;
        const auto runTo = [&](std::int64_t to) {
            if (last >= 0 && to > last)
                runs.push_back({to - last + 1, pageId(segment.segid, last), pageId(segment.segid, to)});
        };
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            const std::int64_t page = std::min<std::int64_t>(sqlite3_column_int64(stmt, 0) >> 1, segment.last);
            runTo(page);
            last = page;
        }
        if (rc != SQLITE_DONE) main.fail("reading the search index");
        runTo(segment.last);
    }
    return runs;
}

// True when every write of a row's terms shows in the structure record's count of leaves written: FTS5 adds each
// flush's leaves to it when it merges as it writes (automerge, 4 unless configured), and a table that keeps its own
// content (no `content=` option) has no command that changes rows without writing them ('rebuild' writes the rows it
// has, 'delete-all' and 'delete' are refused).
bool onlyWritesCountLeaves(Statements& main) {
    sqlite3_stmt* stmt = nullptr;
    const std::string config = "SELECT v FROM " + main.table + "_config WHERE k = 'automerge'";
    if (sqlite3_prepare_v2(main.db, config.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        main.fail("reading the search index");
    const int rc = sqlite3_step(stmt);
    const bool automerge = rc == SQLITE_DONE || (rc == SQLITE_ROW && sqlite3_column_int(stmt, 0) > 0);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) main.fail("reading the search index");
    if (!automerge) return false;
    const QByteArray sql = tableSql(main);
    return !sql.isEmpty() && !QString::fromLatin1(sql).contains(QRegularExpression(QStringLiteral("content\\s*=")));
}

}  // namespace

void Fts5IndexReader::readyMemory(std::size_t rows) {
    if (m_memoryReady || m_connections.empty()) return;
    m_memoryReady = true;
    const std::size_t connections = m_connections.size();
    rows = std::min(rows, kReadyRowsMost);
    const auto touched = [](auto& rowids, auto& freqs, std::size_t room, std::size_t reserved) {
        rowids.reserve(reserved);
        freqs.reserve(reserved);
        rowids.resize(room);
        freqs.resize(room);
        rowids.clear();
        freqs.clear();
    };
    const std::size_t tasks = kPhraseTasksPerConnection * connections;
    // A phrase's task reads a share of its driver's pages: at least kPagesPerPart of them (fewer than two parts'
    // pages hold a long list's share), or its share of the tasks of a list in every row; with room over for rowid
    // ranges that do not come out quite even.
    const std::size_t taskRoom =
        std::min(rows + 1, std::max(rows / tasks + rows / tasks / 8, 2 * kPagesPerPart * kUsualLeaf / 3) + 64);
    // A part gathers the hits of up to a quarter of the tasks (a word's: its share of the rows).
    const std::size_t partRoom = std::min(rows + 1, rows / 4 + rows / 32 + 64);
    // A word's decoded rows: its share of the rows, within room for every row its pages may hold, so that decoding
    // them never moves the rows.
    const std::size_t decodedRoom = rows / connections + rows / connections / 8 + 64;
    std::vector<Part>& found = m_scratch->found;
    if (found.size() < tasks) found.resize(tasks);
    std::vector<Decoded>& decoded = m_scratch->decoded;
    if (decoded.size() < connections) decoded.resize(connections);
    std::vector<Part> parts(connections);
    m_runner.run(tasks + 2 * connections, [&](std::size_t i) {
        if (i < tasks) {
            touched(found[i].rowids, found[i].freqs, taskRoom, taskRoom);
        } else if (i < tasks + connections) {
            Decoded& out = decoded[i - tasks];
            touched(out.rowids, out.freqs, std::min(decodedRoom, rows + 1), rows + 1);
        } else {
            Part& part = parts[i - tasks - connections];
            touched(part.rowids, part.freqs, partRoom, partRoom);
        }
    });
    for (Part& part : parts) m_pool->give(std::move(part));
    m_readyPoolRoom = m_pool->room();
    m_readyFound.assign(found.size(), 0);
    for (std::size_t i = 0; i < tasks; ++i) m_readyFound[i] = taskRoom;
    m_readyDecoded.assign(decoded.size(), 0);
    for (std::size_t i = 0; i < connections; ++i) m_readyDecoded[i] = std::min(decodedRoom, rows + 1);
}

std::size_t Fts5IndexReader::trim() {
    std::size_t freed = m_pool->trim(m_readyPoolRoom);
    // (The buffers are as the last trim left them until a read uses them again: a list's later pages read nothing.)
    if (m_scratchTrimmed) return freed;
    m_scratchTrimmed = true;
    // A buffer of rows keeps the pages readyMemory faulted in; those past them go back. What the buffers hold is a
    // read's that is over: its hits have parts of their own.
    const auto giveBack = [&](auto& vector, std::size_t ready) {
        using V = std::remove_reference_t<decltype(vector)>;
        using T = typename V::value_type;
        vector.clear();
        const std::size_t bytes = vector.capacity() * sizeof(T);
        if (!huge_pages::mapped(bytes)) return;
        // Room made ready on the heap is had anew there (whole huge pages of a block are given back, and one that
        // grew past it would keep a huge page for it).
        if (!huge_pages::mapped(ready * sizeof(T))) {
            freed += huge_pages::roomFor(bytes);
            V().swap(vector);
            vector.reserve(ready);
            return;
        }
        freed += huge_pages::giveBack(vector.data(), bytes, ready * sizeof(T));
    };
    // A buffer of the heap past kKeptScratchBytes goes whole.
    const auto drop = [&](auto& vector) {
        using V = std::remove_reference_t<decltype(vector)>;
        const std::size_t bytes = vector.capacity() * sizeof(typename V::value_type);
        if (bytes <= kKeptScratchBytes) return;
        freed += bytes;
        V().swap(vector);
    };
    // The buffers past those made ready (a prefix of many terms decodes each term's list into one of its own) go.
    std::vector<Part>& found = m_scratch->found;
    std::vector<Decoded>& decoded = m_scratch->decoded;
    const auto shorten = [&](auto& buffers, std::size_t ready) {
        if (buffers.size() <= ready) return;
        freed += (buffers.size() - ready) * sizeof(buffers[0]);
        buffers.resize(ready);
        buffers.shrink_to_fit();
    };
    shorten(found, m_readyFound.size());
    shorten(decoded, m_readyDecoded.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::size_t ready = i < m_readyFound.size() ? m_readyFound[i] : 0;
        giveBack(found[i].rowids, ready);
        giveBack(found[i].freqs, ready);
    }
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // (decodeTasks sorts the buffers by their room: the most room first, as readyMemory made them.)
        const std::size_t ready = i < m_readyDecoded.size() ? m_readyDecoded[i] : 0;
        decoded[i].clear();
        giveBack(decoded[i].rowids, ready);
        giveBack(decoded[i].freqs, ready);
        drop(decoded[i].positions);
        drop(decoded[i].ends);
    }
    // The merged rows of a phrase's words were never made ready: they go whole.
    std::vector<std::vector<WordRows>>().swap(m_scratch->words);
    for (const auto& s : m_statements) {
        std::vector<MergedRows>().swap(s->merged);
        // (One for each long list of a word: a prefix of thousands of terms leaves hundreds, most on the heap.)
        for (const Decoded& rows : s->termRows)
            freed += (rows.rowids.capacity() + rows.freqs.capacity()) * sizeof(std::int64_t);
        std::vector<Decoded>().swap(s->termRows);
        giveBack(s->specialHits.rowids, 0);
        giveBack(s->specialHits.freqs, 0);
        drop(s->starts);
        drop(s->matched);
        drop(s->firstRows);
        drop(s->firstBits);
        drop(s->firstRowEntries);
    }
    return freed;
}

std::size_t Fts5IndexReader::releaseReadyMemory() {
    if (!m_memoryReady) return 0;
    m_memoryReady = false;
    m_readyPoolRoom = 0;
    // (With no buffer made ready, trim() lets every buffer of a task's hits and of a word's rows go, the heap's too.)
    m_readyFound.clear();
    m_readyDecoded.clear();
    m_scratchTrimmed = false;
    return trim();
}

std::size_t Fts5IndexReader::roomKept() {
    std::size_t bytes = m_pool->room();
    const auto of = [](const auto& vector) { return vector.capacity() * sizeof(vector[0]); };
    for (const Decoded& d : m_scratch->decoded) bytes += of(d.rowids) + of(d.freqs) + of(d.positions) + of(d.ends);
    for (const Part& part : m_scratch->found) bytes += bytesOf(part);
    for (const std::vector<WordRows>& range : m_scratch->words)
        for (const WordRows& w : range) bytes += of(w.rowids) + of(w.begin) + of(w.entries);
    for (const auto& s : m_statements) {
        for (const MergedRows& m : s->merged) bytes += of(m.rowids) + of(m.begin) + of(m.entries);
        for (const Decoded& d : s->termRows) bytes += of(d.rowids) + of(d.freqs);
        bytes += bytesOf(s->specialHits) + of(s->starts) + of(s->matched) + of(s->firstRows) + of(s->firstBits) +
                 of(s->firstRowEntries);
    }
    return bytes;
}

void Fts5IndexReader::warmLongestLists(std::int64_t bytes, const std::function<bool()>& cancelled,
                                       const std::function<bool()>& worthReading) {
    if (m_connections.empty() || bytes <= 0) return;
    std::vector<LeafRun> runs;
    std::array<std::int64_t, 3> largest{};
    Statements& main = *m_statements[0];
    try {
        const bool listed = orNothing([&]() -> std::optional<bool> {
                                ReadTransaction transaction(main);
                                const Snapshot snapshot = readStructure(main, m_form);
                                // (The longest lists lie in the largest segment, which a commit of a few rows leaves
                                // as it is.)
                                for (const Segment& segment : snapshot.segments)
                                    if (segment.last - segment.first > largest[2] - largest[1])
                                        largest = {segment.segid, segment.first, segment.last};
                                if (largest == m_warmedLargest) return {};
                                if (worthReading && !worthReading()) {
                                    m_warmedLargest = largest;
                                    return {};
                                }
                                runs = leafRuns(main, snapshot);
                                return true;
                            }).value_or(false);
        if (!listed) return;
    } catch (const std::exception&) {
        return;  // (the next call reads again)
    }
    if (cancelled && cancelled()) return;
    // The longest runs, in parts of some pages for the connections to share; a run that does not fit whole is read
    // in part, its first pages (a search of its word then faults in less).
    std::sort(runs.begin(), runs.end(), [](const LeafRun& a, const LeafRun& b) { return a.pages > b.pages; });
    constexpr std::int64_t kPartPages = 256;
    const std::int64_t most = bytes / std::int64_t(kUsualLeaf);
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;
    std::int64_t taken = 0;
    for (const LeafRun& run : runs) {
        if (run.pages < 2 || taken >= most) break;
        const std::int64_t to = run.from + std::min(run.pages, most - taken) - 1;
        taken += to - run.from + 1;
        for (std::int64_t from = run.from; from <= to; from += kPartPages)
            parts.emplace_back(from, std::min(to, from + kPartPages - 1));
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    m_runner.run(m_connections.size(), [&](std::size_t c) {
        Statements& s = *m_statements[c];
        try {
            sqlite3_stmt* stmt = s.prepared(
                s.readPages, "SELECT sum(length(block)) FROM " + m_table + "_data WHERE id BETWEEN ?1 AND ?2");
            for (std::size_t i; (i = next++) < parts.size() && !failed;) {
                if (cancelled && cancelled()) {
                    failed = true;
                    return;
                }
                Reset reset{stmt};
                sqlite3_bind_int64(stmt, 1, parts[i].first);
                sqlite3_bind_int64(stmt, 2, parts[i].second);
                if (sqlite3_step(stmt) != SQLITE_ROW) failed = true;
            }
        } catch (const std::exception&) {
            failed = true;
        } catch (const Unreadable&) {
            failed = true;
        }
    });
    if (!failed) m_warmedLargest = largest;
}

std::optional<std::vector<unsigned char>> Fts5IndexReader::structureOn(sqlite3* db, const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT block FROM " + table + "_data WHERE id = " + std::to_string(kStructureId);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return {};
    }
    std::optional<std::vector<unsigned char>> record;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
        record.emplace(bytes, bytes + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return record;
}

std::optional<std::vector<unsigned char>> Fts5IndexReader::structure() {
    if (m_connections.empty()) return {};
    Statements& main = *m_statements[0];
    return orNothing([&]() -> std::optional<std::vector<unsigned char>> {
        ReadTransaction transaction(main);
        return readStructure(main, m_form).structure;
    });
}

std::optional<Fts5IndexReader::Changes> Fts5IndexReader::changedSince(const std::vector<unsigned char>& since,
                                                                      std::int64_t maxPages) {
    if (m_connections.empty()) return {};
    Statements& main = *m_statements[0];
    return orNothing([&]() -> std::optional<Changes> {
        ReadTransaction transaction(main);
        Snapshot now = readStructure(main, m_form);
        std::uint64_t writesThen = 0;
        const std::vector<Segment> then = parseStructure(since.data(), int(since.size()), &writesThen);
        const std::uint64_t writesNow = now.writes;
        // No leaf written since, under the same configuration: segments were only merged (or the table rebuilt from
        // its own rows), and every row keeps its entries and its size.
        if (writesNow == writesThen && std::equal(since.begin(), since.begin() + 4, now.structure.begin()) &&
            onlyWritesCountLeaves(main))
            return Changes{{}, std::move(now.structure)};
        // Every segment of then is still there, unchanged (none was merged, or cut by a merge under way); the others
        // are level 0's new ones, each written whole by one write, and the writes' leaves are exactly theirs (a
        // segment written and merged away since, or one that took the id and pages of an old one, would leave them
        // short).
        for (const Segment& old : then)
            if (std::find(now.segments.begin(), now.segments.end(), old) == now.segments.end()) return {};
        Snapshot added = now;
        added.segments.clear();
        std::uint64_t leaves = 0;
        for (const Segment& segment : now.segments) {
            if (std::find(then.begin(), then.end(), segment) != then.end()) continue;
            if (segment.level != 0 || segment.first != 1) return {};
            leaves += std::uint64_t(segment.last);
            added.segments.push_back(segment);
        }
        if (writesNow < writesThen || leaves != writesNow - writesThen || std::int64_t(leaves) > maxPages) return {};
        Changes changes;
        changes.structure = std::move(now.structure);
        // Every entry of every term in the new segments, deletion marks included.
        std::vector<DocList> lists;
        std::vector<std::string> terms;
        if (!findTerms(main, added, Token{std::string(), true}, 0, SIZE_MAX, lists, terms)) return {};
        std::size_t parts = 1;
        std::vector<Task> tasks = tasksOf(lists, 1, 1, &parts);
        std::vector<Decoded> decoded(tasks.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].out = &decoded[i];
            decodeDocList(main, lists[tasks[i].list], tasks[i], false, now.rowCount, {});
            changes.rowids.insert(changes.rowids.end(), decoded[i].rowids.begin(), decoded[i].rowids.end());
        }
        std::sort(changes.rowids.begin(), changes.rowids.end());
        changes.rowids.erase(std::unique(changes.rowids.begin(), changes.rowids.end()), changes.rowids.end());
        return changes;
    });
}

}  // namespace mivra
