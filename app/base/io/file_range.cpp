// Byte ranges of a file and UTF-16 ranges of a string; a file range compares and hashes by its bounds only.
#include "base/io/file_range.h"

#include "base/text/string_utils.h"

namespace mivra {

QString FileRange::toString() const {
    QString out = QStringLiteral("FileRange[%1-%2]:").arg(start).arg(end);
    if (text) out += Stringutils::replaceBreakers(Stringutils::getShortenStingForDebug(*text, 100));
    return out;
}

QString Range::toString() const {
    return QStringLiteral("Range(%1:%2)").arg(start).arg(end);
}

}  // namespace mivra
