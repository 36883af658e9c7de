// Raw bytes of a file window with the offsets they were read from.
#include "base/io/byte_chunk.h"

#include "base/text/string_utils.h"
#include "base/text/utf8_decoder.h"

namespace mivra {

QString ByteChunk::toString() const {
    return QStringLiteral("Chunk[%1-%2]:").arg(start).arg(end) +
           Stringutils::replaceBreakers(utf8::decodeLenient(bytes));
}

}  // namespace mivra
