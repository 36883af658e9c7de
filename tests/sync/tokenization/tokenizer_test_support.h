/*
 * Drives tokenizer workers from plain bytes: the input is cut and decoded into chunks, pushed
 * through a worker, and the ranges it sends are gathered for comparison. The run helpers subscribe
 * before the first chunk and read the result after close, so ranges sent on closing count too.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/config/tokenizer_catalog_dto.h"
#include "base/io/position_tracking_utf8_decoder.h"
#include "support/tokenizer_record.h"
#include "sync/tokenization/file_workers.h"

namespace mivra::test {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

inline Ranges bounds(const std::vector<FileRange>& ranges) {
    Ranges out;
    for (const FileRange& r : ranges) out.emplace_back(r.start, r.end);
    return out;
}

// Subscribes to a worker's output and collects what it sends.
struct Collector {
    std::vector<FileRange> ranges;
    bool done = false;
    explicit Collector(FileWorker& worker) {
        // The callbacks hold this object's address, so it must stay in place and alive while the
        // worker can still send.
        worker.listen({[this](const FileRange& r) { ranges.push_back(r); }, [this] { done = true; }});
    }
};

// Decodes `bytes` cut at `cuts` (ascending byte positions) into chunks, as the engine's decoder would.
inline std::vector<Chunk> chunksOf(const QByteArray& bytes, const std::vector<qsizetype>& cuts) {
    // One decoder serves all chunks, so a character split by a cut can be completed by the next
    // bytes.
    PositionTrackingUtf8Decoder decoder;
    std::vector<Chunk> chunks;
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        chunks.push_back(decoder.feed(bytes.mid(from, cut - from)));
        from = cut;
    }
    // The rest after the last cut; without cuts this is the whole input.
    chunks.push_back(decoder.feed(bytes.mid(from)));
    if (auto tail = decoder.finish()) chunks.push_back(*tail);
    return chunks;
}

inline std::vector<qsizetype> everyNBytes(qsizetype size, qsizetype n) {
    std::vector<qsizetype> cuts;
    // The size itself is no cut, which keeps the last piece from being empty: 58 bytes by 7 give
    // cuts 7 to 56 and nine pieces. A step of zero would never end.
    for (qsizetype c = n; c < size; c += n) cuts.push_back(c);
    return cuts;
}

// Feeds a chunked worker the bytes cut at `cuts` and closes it.
inline std::vector<FileRange> runChunkedRanges(ChunkedContentWorker& worker, const QByteArray& bytes,
                                               const std::vector<qsizetype>& cuts) {
    Collector collector(worker);
    for (const Chunk& chunk : chunksOf(bytes, cuts)) worker.processChunk(chunk);
    worker.close();
    return collector.ranges;
}

inline Ranges runChunked(ChunkedContentWorker& worker, const QByteArray& bytes, const std::vector<qsizetype>& cuts) {
    return bounds(runChunkedRanges(worker, bytes, cuts));
}

inline Ranges runFull(TokenizerFullWorker& worker, const QByteArray& bytes) {
    Collector collector(worker);
    for (const Chunk& chunk : chunksOf(bytes, {})) worker.appendChunk(chunk);
    // The full worker gets its text first and tokenizes it in this call, so it must follow the
    // last append.
    worker.processCollected();
    worker.close();
    return bounds(collector.ranges);
}

inline TokenizerConfig config(const char* json) {
    return TokenizerConfig::parse(json);
}

}  // namespace mivra::test
