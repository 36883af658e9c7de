// Stores a pass's search blocks against those already stored, from the first difference on, and records the bytes
// they were built from, so the next pass over a file that only grew starts at its last block.
#include "sync/sync_service/search_index_pass.h"

namespace mivra {

SearchIndexPass::SearchIndexPass(Db& conn, SearchRepository& search, std::int64_t fileId, std::int64_t syncRecordId,
                                 bool fresh, const QDateTime& fileDate)
    : m_conn(conn),
      m_search(search),
      m_fileId(fileId),
      m_syncRecordId(syncRecordId),
      m_fresh(fresh),
      m_fileDateMs(fileDate.toMSecsSinceEpoch()) {}

void SearchIndexPass::beginInTransaction() {
    // The pass looks its file's blocks up by file at its end. An index made only then, after a large file's blocks
    // went in, would sort them all in memory; made before its first block, it grows row by row with the inserts.
    m_search.ensureFileIndex();
    // Taken from a fresh record too: whatever a pass starts on holds no row that an earlier pass left.
    m_prefix = indexed_prefix::takeInTransaction(m_conn, m_syncRecordId);
    if (m_fresh) m_prefix.reset();
}

std::int64_t SearchIndexPass::readFrom(indexed_prefix::PrefixDigests& file) {
    if (!m_prefix) return 0;
    const std::optional<ByteDigest> head = indexed_prefix::headBeforeLastBlock(file, *m_prefix);
    if (!head) return 0;
    m_resumes = true;
    m_reading = PrefixReading(*head, *m_prefix);
    return m_prefix->lastBlockStart;
}

void SearchIndexPass::loadStored() {
    if (m_stored) return;
    if (!m_resumes)
        m_stored = m_search.storedBlocksOfFile(m_fileId);
    else if (m_prefix->lastBlockRowid)
        m_stored = m_search.storedBlocksOfFile(m_fileId, *m_prefix->lastBlockRowid);
    else
        m_stored.emplace();  // the file had no blocks
}

void SearchIndexPass::dropUnmatched() {
    std::vector<std::int64_t> rowids;
    for (std::size_t i = m_matched; i < m_stored->size(); ++i) rowids.push_back((*m_stored)[i].rowid);
    m_search.deleteRowsInTransaction(rowids);
    m_matched = m_stored->size();
}

void SearchIndexPass::storeInTransaction(const std::vector<FileRange>& batch) {
    m_given += std::int64_t(batch.size());
    if (m_fresh) {
        m_search.insertRecordsInTransaction(m_fileId, batch);
        return;
    }
    loadStored();
    std::size_t at = 0;
    if (!m_replacing) {
        const std::vector<SearchRepository::StoredBlock>& stored = *m_stored;
        while (at < batch.size() && m_matched < stored.size() && stored[m_matched].start == batch[at].start &&
               stored[m_matched].digest == SearchRepository::blockDigest(batch[at].text)) {
            ++at;
            ++m_matched;
        }
        if (at == batch.size()) return;
        dropUnmatched();
        m_replacing = true;
    }
    m_search.insertRecordsInTransaction(
        m_fileId, at == 0 ? batch : std::vector<FileRange>(batch.begin() + std::ptrdiff_t(at), batch.end()));
}

void SearchIndexPass::endInTransaction() {
    if (!m_fresh) {
        loadStored();
        if (!m_replacing) dropUnmatched();  // the file ends before its old blocks did
    }
    // A pass that saw the file change under it records nothing: the next one compares the whole file.
    if (const auto read = m_reading.read())
        indexed_prefix::storeInTransaction(m_conn, m_search, m_syncRecordId, m_fileId, m_fileDateMs, read->first,
                                           read->second, blockCount());
}

std::int64_t SearchIndexPass::blockCount() const {
    return (m_resumes ? m_prefix->blocksBeforeLast : 0) + m_given;
}

}  // namespace mivra
