// A read-only handle on a regular file, read by pread at any offset; every failure throws mivra::Error with the
// path and the cause.
#include "base/io/read_only_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/log/logging.h"
#include "base/utils/error.h"

namespace mivra {
namespace {

// Whether a failure of an open or a stat is the file's own state rather than the system's.
bool ofTheFile(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case EISDIR:
            return true;
        default:
            return false;
    }
}

[[noreturn]] void fail(const char* what, const QString& path, int error) {
    std::string message = std::string(what) + " \"" + logPath(path) + "\": " + std::strerror(error);
    if (ofTheFile(error)) throw FileUnavailableError(message, path.toStdString());
    throw Error(message, path.toStdString());
}

void requireRegular(const struct stat& info, const QString& path, const char* what) {
    if (S_ISDIR(info.st_mode)) fail(what, path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw FileUnavailableError(std::string(what) + " \"" + logPath(path) + "\": not a regular file",
                                   path.toStdString());
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const QString& path) : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps a FIFO from blocking the open; it is refused right after as not a regular file.
    m_fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) fail("Cannot open", path, errno);
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        const int error = errno;
        close();
        fail("Cannot read the size of", path, error);
    }
    if (!S_ISREG(info.st_mode)) {
        close();
        requireRegular(info, path, "Cannot open");
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

void ReadOnlyFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int64_t ReadOnlyFile::size() const {
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) fail("Cannot read the size of", m_path, m_fd < 0 ? EBADF : errno);
    return info.st_size;
}

int64_t ReadOnlyFile::readAt(int64_t offset, char* buffer, int64_t length) const {
    if (m_fd < 0) fail("Cannot read", m_path, EBADF);
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, buffer + done, size_t(length - done), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read", m_path, errno);
        }
        if (n == 0) break;  // end of file
        done += n;
    }
    return done;
}

int64_t ReadOnlyFile::sizeOf(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) fail("Cannot read the size of", path, errno);
    requireRegular(info, path, "Cannot read the size of");
    return info.st_size;
}

std::optional<std::string> ReadOnlyFile::whyUnreadable(const QString& path) {
    const auto reason = [](int error) -> std::optional<std::string> {
        if (!ofTheFile(error)) return std::nullopt;
        return std::string(std::strerror(error));
    };
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) return reason(errno);
    // Looked at, never opened: opening a FIFO or a device may wait or act.
    if (S_ISDIR(info.st_mode)) return reason(EISDIR);
    if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return reason(errno);
    ::close(fd);
    return std::nullopt;
}

}  // namespace mivra
