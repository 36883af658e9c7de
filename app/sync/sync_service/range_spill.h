#pragma once

#include <QString>
#include <QTemporaryFile>
#include <cstdint>
#include <vector>

#include "base/io/file_range.h"

namespace mivra {

// Holds a stream of ranges in a temporary file, in the order they came, and gives them back in that order. A range
// takes a few bytes (the distance from the previous start and its length, as variable-length numbers), so even a
// tokenizer's whole output over a large file stays small on disk, and memory holds only one buffer. Text attached to
// a range is not kept. The file is removed when the spill goes; where the file system allows, it never has a name,
// so a crash leaves nothing behind either.
//
// Not thread-safe: one thread writes it, then one thread reads it back (the handover needs its own barrier).
class RangeSpill {
public:
    // The file is made in `directory` on the first append.
    explicit RangeSpill(QString directory);

    // Throws Error when the file cannot be made or written.
    void append(const std::vector<FileRange>& ranges);
    // Ranges appended so far.
    std::size_t size() const { return m_count; }

    // Reads the next `count` ranges (fewer at the end) into `out`, replacing what it held; the first call starts at
    // the beginning. False when nothing is left. Throws Error when the file cannot be read back.
    bool readBatch(std::vector<FileRange>& out, std::size_t count);

private:
    static constexpr std::size_t kBufferBytes = 1 << 20;

    void flush();
    void refill();

    QString m_directory;
    QTemporaryFile m_file;
    std::vector<unsigned char> m_buffer;
    std::size_t m_count = 0;
    std::size_t m_read = 0;
    bool m_reading = false;
    std::size_t m_at = 0;  // next byte of m_buffer to decode while reading
    std::int64_t m_lastStart = 0;
};

}  // namespace mivra
