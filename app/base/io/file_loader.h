#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/io/byte_chunk.h"
#include "base/io/line.h"
#include "base/io/read_only_file.h"

namespace mivra {

// Random access to one file of any size for the viewer: byte windows read by positional reads on one open handle,
// split into Lines that keep their file offsets. The size is measured once and then fixed for the loader's life: a
// reload makes a new loader. Calls come from one thread, one at a time. File-system failures throw mivra::Error.
class FileLoader {
public:
    explicit FileLoader(QString path);

    const QString& path() const { return m_path; }

    // The file's length, measured on the first call and cached.
    int64_t getFileSize();

    // The bytes [start, end) (a negative start counts as 0), or none when start is at or past the end of the file.
    // Never reads past the measured size. When the file turns out shorter than measured, the loader takes the point
    // where it ended as the new end of the file.
    std::optional<ByteChunk> loadChunkOfRange(int64_t start, int64_t end);

    // The lines of a chunk this loader read. Lines end after LF, CR or CR+LF, or once they hold lineLengthLimit
    // bytes, at the next byte after which a character is complete (never inside a UTF-8 sequence). When
    // isChunkStartingFromNewLine is false the first line is dropped as possibly partial. The bytes after the last line
    // end become a line only in the chunk that reaches the end of the file. Throws when no chunk was loaded yet.
    QList<Line> getLinesFromChunk(const ByteChunk& chunk, int64_t lineLengthLimit,
                                  bool isChunkStartingFromNewLine) const;

    // Closes the read handle when one is open.
    void dispose();

private:
    bool isLineFeedAt(int64_t offset) const;

    QString m_path;
    std::optional<int64_t> m_fileSize;
    std::unique_ptr<ReadOnlyFile> m_file;
};

}  // namespace mivra
