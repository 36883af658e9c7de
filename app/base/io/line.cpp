// One line of a file as the viewer shows it, terminator included, decoded leniently with an exact byte <-> UTF-16
// mapping.
#include "base/io/line.h"

#include "base/text/string_utils.h"

namespace mivra {

QString Line::toString() const {
    return QStringLiteral("Line[%1-%2").arg(start).arg(end) + (isStart ? QStringLiteral(" ,isStart=true") : QString()) +
           QStringLiteral(" ") + (isEnd ? QStringLiteral(" ,isEnd=true") : QString()) + QStringLiteral("] text=") +
           Stringutils::replaceBreakers(text);
}

}  // namespace mivra
