#pragma once

#include <QString>
#include <cstdint>

#include "base/text/utf8_decoder.h"

namespace mivra {

// One line of a file as the viewer shows it: the bytes [start, end) including the terminator ("\n", "\r" or
// "\r\n"), decoded leniently. `replacements` lists the U+FFFD that stand for malformed bytes, for exact
// byte <-> UTF-16 conversion (utf8::ByteCursor). isStart: the line begins at byte 0; isEnd: it ends where the file
// ends. The viewer may change both flags on the first and last line of a limited range.
struct Line {
    int64_t start = 0;
    int64_t end = 0;
    QString text;
    bool isStart = false;
    bool isEnd = false;
    utf8::Replacements replacements;

    // "Line[<s>-<e>" + " ,isStart=true" when set + " " + " ,isEnd=true" when set + "] text=<escaped text>".
    QString toString() const;
};

}  // namespace mivra
