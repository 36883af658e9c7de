#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>

#include "base/io/chunk.h"

namespace mivra {

// Turns the byte blocks of one read stream into Chunks that know the file bytes they came from. A UTF-8 sequence is
// never split between chunks: the incomplete tail of a block waits for the next one. One instance serves one stream.
class PositionTrackingUtf8Decoder {
public:
    // `start`: file offset of the first byte that will be fed.
    explicit PositionTrackingUtf8Decoder(int64_t start = 0) : m_offset(start) {}

    // Exactly one chunk per block; an empty block (or one holding only the start of a character) gives an empty
    // chunk with start == end.
    Chunk feed(QByteArrayView block);
    // At the end of the input: the bytes still waiting (the input ended inside a sequence) as one last chunk, each
    // incomplete sequence as one U+FFFD; none when nothing waits.
    std::optional<Chunk> finish();

    // File offset of the next byte to decode.
    int64_t currentOffset() const { return m_offset; }

    // How many leading bytes of `bytes` can be decoded now.
    static qsizetype _findLastValidUtf8Boundary(QByteArrayView bytes);

private:
    Chunk decode(QByteArrayView bytes, qsizetype cut);

    int64_t m_offset;
    QByteArray m_pending;
};

}  // namespace mivra
