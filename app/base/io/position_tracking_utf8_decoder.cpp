// Decodes the byte blocks of one read stream into chunks that know their file bytes; a UTF-8 sequence is never
// split between chunks.
#include "base/io/position_tracking_utf8_decoder.h"

namespace mivra {

qsizetype PositionTrackingUtf8Decoder::_findLastValidUtf8Boundary(QByteArrayView bytes) {
    // A tail is held back only while it can still become a character. A tail that is already malformed decodes the
    // same whatever follows, and a block made of nothing but the start of a character keeps waiting: cutting it
    // there would turn one character into replacement characters.
    return utf8::decodablePrefixLength(bytes);
}

Chunk PositionTrackingUtf8Decoder::decode(QByteArrayView bytes, qsizetype cut) {
    Chunk chunk;
    chunk.start = m_offset;
    chunk.text = utf8::decodeLenient(bytes.first(cut), &chunk.replacements);
    m_offset += cut;
    chunk.end = m_offset;
    return chunk;
}

Chunk PositionTrackingUtf8Decoder::feed(QByteArrayView block) {
    if (m_pending.isEmpty()) {
        const qsizetype cut = _findLastValidUtf8Boundary(block);
        Chunk chunk = decode(block, cut);
        m_pending = block.sliced(cut).toByteArray();
        return chunk;
    }
    // At most three bytes wait; joining them to the block costs one copy of the block.
    QByteArray joined = m_pending;
    joined.append(block);
    const qsizetype cut = _findLastValidUtf8Boundary(joined);
    Chunk chunk = decode(joined, cut);
    m_pending = joined.sliced(cut);
    return chunk;
}

std::optional<Chunk> PositionTrackingUtf8Decoder::finish() {
    if (m_pending.isEmpty()) return std::nullopt;
    const QByteArray rest = std::exchange(m_pending, QByteArray());
    return decode(rest, rest.size());
}

}  // namespace mivra
