// Keeps a tokenizer's stored ranges of a file that only grew, up to a start that the new text cannot change, and
// records what they were built from.
#include "sync/sync_service/range_append_pass.h"

#include <algorithm>

#include "base/io/read_only_file.h"
#include "base/log/logging.h"

namespace mivra {

RangeAppendPass::RangeAppendPass(Db& conn, RangeRepositoryManager& ranges, std::int64_t syncRecordId,
                                 const QDateTime& fileDate)
    : m_conn(conn), m_ranges(ranges), m_syncRecordId(syncRecordId), m_fileDateMs(fileDate.toMSecsSinceEpoch()) {}

void RangeAppendPass::beginInTransaction() {
    m_prefix = indexed_prefix::takeInTransaction(m_conn, m_syncRecordId);
}

namespace {

// The first byte of a character at or before `offset` (the file's start when the bytes before it are all
// continuation bytes): the text decodes from there as from the start of the file.
std::int64_t characterStartAtOrBefore(const QString& path, std::int64_t offset) {
    constexpr std::int64_t kMaxContinuation = 3;
    if (offset <= 0) return 0;
    char bytes[kMaxContinuation + 1];
    const std::int64_t from = std::max<std::int64_t>(0, offset - kMaxContinuation);
    try {
        const std::int64_t got = ReadOnlyFile(path).readAt(from, bytes, offset - from + 1);
        for (std::int64_t at = offset; at >= from; --at)
            if (at - from < got && (bytes[at - from] & 0xC0) != 0x80) return at;
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace

std::int64_t RangeAppendPass::startFor(indexed_prefix::PrefixDigests& file, FileWorker& worker, bool keepsRanges) {
    const std::optional<std::int64_t> undecided = worker.undecidedTailBytes();
    const bool restarts = !undecided && worker.learnsRestartPoint();
    if (!undecided && !restarts) return 0;
    m_records = true;
    if (!m_prefix || !keepsRanges) return 0;
    std::optional<std::int64_t> from;
    if (restarts) {
        if (m_prefix->lastBlockStart > 0 && m_prefix->lastBlockStart <= m_prefix->bytes)
            from = m_prefix->lastBlockStart;
    } else {
        // The first range starts the text without a separator before it: carrying on from there is a rebuild.
        const std::int64_t limit = m_prefix->bytes - *undecided;
        if (limit >= 1) from = m_ranges.highestStartBetween(m_syncRecordId, 1, limit);
    }
    if (!from) return 0;
    IndexedPrefix atRange = *m_prefix;
    atRange.lastBlockStart = *from;
    const std::optional<ByteDigest> head = indexed_prefix::headBeforeLastBlock(file, atRange);
    if (!head) return 0;
    const std::int64_t before = m_prefix->recordTokens - m_ranges.countRangesFrom(m_syncRecordId, *from);
    if (before < 0) return 0;  // the count does not fit the ranges: rebuilt
    m_rangesBefore = before;
    m_keptBefore = *from;
    m_reading = PrefixReading(*head, atRange);
    worker.resumeAt(*from);
    const std::int64_t readFrom =
        restarts ? characterStartAtOrBefore(file.path(), *from - worker.lookbehindBytes()) : *from;
    Logger::get("sync_service").fine([&] {
        return "RangeAppendPass " + std::to_string(m_syncRecordId) + " carries on from " + std::to_string(*from) +
               " of " + file.path().toStdString() + " after " + std::to_string(before) + " ranges, reading from " +
               std::to_string(readFrom);
    });
    return readFrom;
}

void RangeAppendPass::endInTransaction(const FileWorker& worker) {
    if (!m_records) return;
    // A pass that saw the file change under it records nothing: the next one tokenizes the whole file. So does one
    // whose worker learnt no restart point where it needs one.
    const std::optional<std::pair<std::int64_t, std::uint64_t>> read = m_reading.read();
    if (!read) return;
    std::int64_t restart = 0;
    if (!worker.undecidedTailBytes()) {
        const std::optional<std::int64_t> learnt = worker.restartPoint();
        if (!learnt || *learnt <= 0 || *learnt > read->first) return;
        restart = *learnt;
    }
    indexed_prefix::storeForRangesInTransaction(m_conn, m_syncRecordId, m_fileDateMs, read->first, read->second,
                                                restart);
}

}  // namespace mivra
