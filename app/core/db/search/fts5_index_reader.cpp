// Reads the rows of some terms or of a phrase, with their instance counts, from an FTS5 table's index records.
//
// The index is a set of segments (newest first: level 0, and within a level the last segment); a segment's leaves
// are pages of `_data` holding terms, each followed by its doclist (rowids, each with the size of its position list
// and the list). `_idx` names the first term of every leaf, so the pages of one term's doclist are known before any
// is read, and they are split between the connections by page: every page says where its first rowid starts. A phrase
// reads its words' doclists side by side, in parts of the longest one's pages, and matches only the rows every word
// holds; each other list is read over the rowids of the part's pages, the short ones decoded before (or, for a prefix
// after a word, only once some rows are left with places its long lists did not match). (With too many long lists,
// all are decoded with their position lists first, and merged row by row.) One word of several lists with long ones
// among them is read likewise, a rowid range of the longest one's pages at a time, its counts summed there.
//
// The reader's work by file: fts5_format (the index's records and how they are read; the format is written out at the
// head of fts5_format.h), fts5_parallel_read (a read split into tasks on the connections, and their rows merged),
// fts5_phrase (phrase matching), fts5_warm_up (what is made ready ahead of a search and given back after it, and what
// writes changed since a structure record), fts5_read_state.h (what the reader keeps for each connection and from
// read to read); here the reader's connections and the pool of its parts.
#include "core/db/search/fts5_index_reader.h"

#include <algorithm>
#include <mutex>

#include "core/db/search/fts5_read_state.h"

namespace mivra {

using namespace fts5;

// The pool keeps this many parts at most: the parts of a few rankings.
constexpr std::size_t kMostPooled = 48;
// It lets a part go whose room is more than kPooledSlack times the largest of the last kRecentParts parts given back
// held (and more than kPooledFloor entries).
constexpr std::size_t kPooledSlack = 8;
constexpr std::size_t kRecentParts = 16;
constexpr std::size_t kPooledFloor = std::size_t(1) << 16;

Fts5IndexReader::Part Fts5IndexReader::PartPool::take(std::size_t wanted) {
    Part part;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty()) return part;
        std::size_t best = 0;
        for (std::size_t i = 1; i < m_free.size(); ++i) {
            const std::size_t room = m_free[i].rowids.capacity(), bestRoom = m_free[best].rowids.capacity();
            const bool fits = room >= wanted, bestFits = bestRoom >= wanted;
            if (fits != bestFits ? fits : (fits ? room < bestRoom : room > bestRoom)) best = i;
        }
        part = std::move(m_free[best]);
        m_free[best] = std::move(m_free.back());
        m_free.pop_back();
    }
    return part;
}

void Fts5IndexReader::PartPool::give(Part part) {
    if (part.rowids.capacity() == 0 && part.freqs.capacity() == 0) return;
    part.rowids.clear();
    const std::size_t held = part.freqs.size();
    part.freqs.clear();
    std::vector<Part> dropped;  // freed once the lock is let go
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recent.size() < kRecentParts)
        m_recent.push_back(held);
    else
        m_recent[m_next++ % kRecentParts] = held;
    const std::size_t most = kPooledSlack * std::max(kPooledFloor, *std::max_element(m_recent.begin(), m_recent.end()));
    // (The parts kept from a read of many more rows than the reads since go too.)
    for (std::size_t i = 0; i < m_free.size();)
        if (roomOf(m_free[i]) > most) {
            dropped.push_back(std::move(m_free[i]));
            m_free[i] = std::move(m_free.back());
            m_free.pop_back();
        } else {
            ++i;
        }
    if (m_free.size() < kMostPooled && roomOf(part) <= most) m_free.push_back(std::move(part));
}

std::size_t Fts5IndexReader::PartPool::kept() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}

std::size_t Fts5IndexReader::PartPool::room() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t bytes = 0;
    for (const Part& part : m_free) bytes += bytesOf(part);
    return bytes;
}

std::size_t Fts5IndexReader::PartPool::trim(std::size_t bytes) {
    std::vector<Part> dropped;  // freed once the lock is let go
    std::size_t freed = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::sort(m_free.begin(), m_free.end(), [](const Part& a, const Part& b) { return bytesOf(a) < bytesOf(b); });
        std::size_t kept = 0;
        std::size_t i = 0;
        for (; i < m_free.size() && kept + bytesOf(m_free[i]) <= bytes; ++i) kept += bytesOf(m_free[i]);
        for (std::size_t j = i; j < m_free.size(); ++j) {
            freed += bytesOf(m_free[j]);
            dropped.push_back(std::move(m_free[j]));
        }
        m_free.resize(i);
        // (The sizes of the parts let go no longer keep parts of their size.)
        if (freed) {
            m_recent.clear();
            m_next = 0;
        }
    }
    return freed;
}

Fts5IndexReader::Hits& Fts5IndexReader::Hits::operator=(Hits&& other) noexcept {
    if (this == &other) return *this;
    if (pool)
        for (Part& part : parts) pool->give(std::move(part));
    parts = std::move(other.parts);
    other.parts.clear();
    rowCount = other.rowCount;
    tokenCount = other.tokenCount;
    pool = std::move(other.pool);
    return *this;
}

Fts5IndexReader::Hits::~Hits() {
    if (pool)
        for (Part& part : parts) pool->give(std::move(part));
}

std::size_t Fts5IndexReader::Hits::total() const {
    std::size_t n = 0;
    for (const Part& part : parts) n += part.rowids.size();
    return n;
}

Fts5IndexReader::Fts5IndexReader(std::vector<sqlite3*> connections, std::string table, ParallelRunner& runner)
    : m_connections(std::move(connections)),
      m_table(std::move(table)),
      m_runner(runner),
      m_scratch(std::make_unique<Fts5ReadScratch>()) {
    for (sqlite3* db : m_connections) {
        m_statements.push_back(std::make_unique<Statements>());
        m_statements.back()->db = db;
        m_statements.back()->table = m_table;
    }
}

Fts5IndexReader::~Fts5IndexReader() = default;

}  // namespace mivra
