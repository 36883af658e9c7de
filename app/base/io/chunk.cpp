// Decoded text with the file bytes it came from; every U+FFFD is listed with the bytes it stands for, so any text
// position maps back to an exact file offset.
#include "base/io/chunk.h"

#include "base/text/string_utils.h"

namespace mivra {

QString Chunk::toString() const {
    return QStringLiteral("Chunk([%1, %2]: %3)")
        .arg(start)
        .arg(end)
        .arg(Stringutils::replaceBreakers(Stringutils::getShortenStingForDebug(text, 50)));
}

}  // namespace mivra
