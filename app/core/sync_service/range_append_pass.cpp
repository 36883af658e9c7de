// Keeps a tokenizer's stored ranges of a file that only grew, up to a start that the new text cannot change, and
// records what they were built from.
#include "core/sync_service/range_append_pass.h"

#include "core/utils/logging.h"

namespace mivra {

RangeAppendPass::RangeAppendPass(Db& conn, RangeRepositoryManager& ranges, std::int64_t syncRecordId,
                                 const QDateTime& fileDate)
    : m_conn(conn), m_ranges(ranges), m_syncRecordId(syncRecordId), m_fileDateMs(fileDate.toMSecsSinceEpoch()) {}

void RangeAppendPass::beginInTransaction() {
    m_prefix = indexed_prefix::takeInTransaction(m_conn, m_syncRecordId);
}

std::int64_t RangeAppendPass::startFor(indexed_prefix::PrefixDigests& file, FileWorker& worker, bool keepsRanges) {
    const std::optional<std::int64_t> undecided = worker.undecidedTailBytes();
    if (!undecided) return 0;
    m_records = true;
    if (!m_prefix || !keepsRanges) return 0;
    // The first range starts the text without a separator before it: carrying on from there is a rebuild.
    const std::int64_t limit = m_prefix->bytes - *undecided;
    if (limit < 1) return 0;
    const std::optional<std::int64_t> from = m_ranges.highestStartBetween(m_syncRecordId, 1, limit);
    if (!from) return 0;
    IndexedPrefix atRange = *m_prefix;
    atRange.lastBlockStart = *from;
    const std::optional<ByteDigest> head = indexed_prefix::headBeforeLastBlock(file, atRange);
    if (!head) return 0;
    const std::int64_t before = m_prefix->recordTokens - m_ranges.countRangesFrom(m_syncRecordId, *from);
    if (before < 0) return 0;  // the count does not fit the ranges: rebuilt
    m_rangesBefore = before;
    m_reading = PrefixReading(*head, atRange);
    worker.resumeAt(*from);
    Logger::get("sync_service").fine([&] {
        return "RangeAppendPass " + std::to_string(m_syncRecordId) + " carries on from " + std::to_string(*from) +
               " of " + file.path().toStdString() + " after " + std::to_string(before) + " ranges";
    });
    return *from;
}

void RangeAppendPass::endInTransaction() {
    if (!m_records) return;
    // A pass that saw the file change under it records nothing: the next one tokenizes the whole file.
    if (const auto read = m_reading.read())
        indexed_prefix::storeForRangesInTransaction(m_conn, m_syncRecordId, m_fileDateMs, read->first, read->second);
}

}  // namespace mivra
