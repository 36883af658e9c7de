#pragma once

#include <QString>
#include <cstdint>

namespace mivra {

// An open read-only handle on a regular file, read by positional reads (pread), so that reads at any offset cost the
// same and need no seek. Closed by the destructor. Every failure throws mivra::Error naming the path and the cause.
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

private:
    QString m_path;
    int m_fd = -1;
};

}  // namespace mivra
