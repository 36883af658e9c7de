// Owner-only modes for the application's own folders and files: lstat and chmod on what the user owns, never
// through a link.
#include "base/io/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <cerrno>

namespace mivra {

bool restrictToOwner(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return errno == ENOENT;
    if (S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return true;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return true;
    const mode_t wanted = info.st_mode & 07700;
    if ((info.st_mode & 07777) == wanted) return true;
    return ::chmod(native.constData(), wanted) == 0;
}

bool createOwnerOnlyFile(const QString& path) {
    // O_EXCL: a file that is there already is never opened. Closing a descriptor drops every POSIX lock the process
    // holds on the file, SQLite's too: another process would then find the database unlocked, take it for its own
    // alone and check the write-ahead log into it under the snapshots this process still reads.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kOwnerOnlyFileMode);
    if (fd < 0) return errno == EEXIST;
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
