// Replaces a file whole through a synced temporary file and a rename: the file holds its old or its new content,
// never a mix, and every failure leaves the old one byte for byte.
#include "base/io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "base/io/owner_only.h"
#include "base/utils/error.h"

namespace mivra {

void writeFileAtomically(const QString& path, QByteArrayView bytes) {
    const QByteArray target = QFile::encodeName(path);
    const auto fail = [&](const char* step) {
        throw Error("Cannot write file, path = '" + path.toStdString() + "': " + step + ": " + std::strerror(errno));
    };
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) fail("could not create a temporary file beside it");
    bool done = false;
    struct Cleanup {
        int fd;
        const QByteArray& temporary;
        const bool& done;
        ~Cleanup() {
            if (done) return;
            const int saved = errno;
            if (fd >= 0) ::close(fd);
            ::unlink(temporary.constData());
            errno = saved;
        }
    } cleanup{fd, temporary, done};

    struct stat existing {};
    // The user's alone: a replaced file keeps its owner's bits only.
    const mode_t mode = ::stat(target.constData(), &existing) == 0 ? (existing.st_mode & 0700) : kOwnerOnlyFileMode;
    if (::fchmod(fd, mode) != 0) fail("could not set the mode of the temporary file");
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write failed");
        }
        p += n;
        left -= n;
    }
    // Some file systems report a full disk only when the data reaches it.
    if (::fsync(fd) != 0) fail("sync failed");
    cleanup.fd = -1;
    if (::close(fd) != 0) fail("close failed");
    if (::rename(temporary.constData(), target.constData()) != 0) fail("rename failed");
    done = true;
}

}  // namespace mivra
