// Owner-only modes for the application's own folders and files: lstat and chmod on what the user owns, never
// through a link.
#include "core/io/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <cerrno>

namespace mivra {

// A path that does not exist counts as success.
bool restrictToOwner(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return errno == ENOENT;
    if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return true;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return true;
    // Group and other bits are masked off and nothing is added: 0644 becomes 0600 and 0755 becomes
    // 0700, while 0400 already equals its masked value and needs no chmod.
    const mode_t wanted = info.st_mode & 07700;
    if ((info.st_mode & 07777) == wanted) return true;
    return ::chmod(native.constData(), wanted) == 0;
}

bool createOwnerOnlyFile(const QString& path) {
    // Without O_TRUNC an existing file keeps its content, and the mode applies only when this call
    // creates the file. O_NONBLOCK makes a FIFO that has no reader fail at once instead of
    // blocking the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          kOwnerOnlyFileMode);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void restrictTreeToOwner(const QString& folder) {
    restrictToOwner(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) restrictToOwner(it.next());
}

}  // namespace mivra
