#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace mivra {

// Raw bytes of a file window: `bytes` were read from [start, end), end = start + bytes.size().
struct ByteChunk {
    QByteArray bytes;
    int64_t start = 0;
    int64_t end = 0;

    // "Chunk[<start>-<end>]:" and the bytes decoded leniently with line breaks escaped.
    QString toString() const;
};

}  // namespace mivra
