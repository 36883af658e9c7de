#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "base/utils/error.h"

namespace mivra {

// A file that cannot be read for reasons of the file itself (ReadOnlyFile::whyUnreadable): deleted, barred by its
// mode, no regular file. An expected state of a user's file, told apart from failures of the system.
class FileUnavailableError : public Error {
public:
    using Error::Error;
};

// An open read-only handle on a regular file, read by positional reads (pread), so that reads at any offset cost the
// same and need no seek. Closed by the destructor. Every failure throws mivra::Error naming the path and the cause,
// FileUnavailableError for a file that is missing, barred by its mode or no regular file.
class ReadOnlyFile {
public:
    // Throws when the path is missing, unreadable or not a regular file (a folder, a device).
    explicit ReadOnlyFile(const QString& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The file's current length in bytes.
    int64_t size() const;
    // Reads up to `length` bytes at `offset` into `buffer`; returns how many were read (fewer only at the end of the
    // file).
    int64_t readAt(int64_t offset, char* buffer, int64_t length) const;
    void close();
    bool isOpen() const { return m_fd >= 0; }

    // The length of the file at `path` without opening it; throws like the constructor.
    static int64_t sizeOf(const QString& path);

    // Why the file at `path` cannot be read at all for reasons of the file itself, which only a change of it can
    // mend: it is missing, its mode (or a folder's) bars the user, or it is no regular file (a folder, a FIFO, a
    // socket, a device). None when it can be opened, and for failures of the system (no descriptor or memory left,
    // an I/O error), which are failures of whoever reads it.
    static std::optional<std::string> whyUnreadable(const QString& path);

private:
    QString m_path;
    int m_fd = -1;
};

}  // namespace mivra
