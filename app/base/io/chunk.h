#pragma once

#include <QString>
#include <cstdint>

#include "base/text/utf8_decoder.h"

namespace mivra {

// A piece of decoded text and the bytes [start, end) of the file it came from. Malformed bytes appear as U+FFFD,
// each listed in `replacements` with the number of bytes it stands for, so utf8::ByteCursor turns any position in
// the text into an exact file offset (start + cursor offset).
struct Chunk {
    QString text;
    int64_t start = 0;
    int64_t end = 0;
    utf8::Replacements replacements;

    // "Chunk([<start>, <end>]: <text shortened to 50 at each end, breaks escaped>)".
    QString toString() const;
};

}  // namespace mivra
