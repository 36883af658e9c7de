// Whole-file reads and writes of the configuration files: writes are serial, so the last one issued stays, and an
// older copy that may hold the last good settings is never replaced.
#include "base/config/config_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/io/atomic_file.h"
#include "base/io/owner_only.h"
#include "base/log/logging.h"
#include "base/text/utf8_decoder.h"

namespace mivra {

QString ConfigHelper::ensureFolderExists(const QString& folderPath) {
    std::error_code error;
    const std::filesystem::path path(folderPath.toStdString());
    // Made one level at a time with the owner-only mode: create_directories would make them 0755 (by the umask).
    std::filesystem::path made;
    for (const auto& part : path) {
        made /= part;
        if (::mkdir(made.c_str(), kOwnerOnlyFolderMode) != 0 && errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            break;
        }
    }
    // An existing folder is fine, but a file in the way must fail.
    if (!error && !std::filesystem::is_directory(path, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) throw Error("Could not create folder " + logPath(folderPath) + ": " + error.message());
    // A folder made by an older version, or by hand, with a wider mode.
    restrictToOwner(folderPath);
    return folderPath;
}

namespace {

// A file descriptor closed when it goes out of scope.
struct OpenFile {
    int fd = -1;
    struct stat info {};
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens `path` for reading without waiting: opening a FIFO waits for a writer, which would hold the start for good.
// False with errno set when it cannot be opened or measured.
bool openForReading(const QString& path, OpenFile& file) {
    file.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return false;
    return ::fstat(file.fd, &file.info) == 0;
}

// At most `limit` + 1 bytes of an open file, so that a caller sees when the file holds more than `limit`. Throws
// mivra::Error with `what` on a read failure.
QByteArray readAtMost(const OpenFile& file, qint64 limit, const std::string& what) {
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(file.info.st_size, limit) + 1));
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit) break;
            bytes.resize(qsizetype(std::min<qint64>(qint64(filled) * 2, limit + 1)));
        }
        const ssize_t n = ::read(file.fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(what + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        filled += n;
    }
    bytes.truncate(filled);
    return bytes;
}

}  // namespace

std::string ConfigHelper::readConfigContent(const QString& path) {
    const std::string cannotRead = "Cannot read file, path = '" + logPath(path) + "'";
    OpenFile file;
    if (!openForReading(path, file)) {
        // A missing file, or one below a file where a folder should be: the defaults are used, without an error.
        if (errno == ENOENT || errno == ENOTDIR)
            throw ConfigNotFoundError("Cannot open file, path = '" + logPath(path) + "'");
        throw Error(cannotRead + ": " + std::strerror(errno));
    }
    // A FIFO, a device (a link to /dev/zero reads for ever), a folder: none of them holds a configuration.
    if (!S_ISREG(file.info.st_mode)) throw Error(cannotRead + ": it is not a regular file");
    const std::string tooLarge =
        cannotRead + ": it is larger than " + std::to_string(kMaxConfigFileSize / (1024 * 1024)) + " MB";
    if (file.info.st_size > kMaxConfigFileSize)
        throw Error(tooLarge + " (" + std::to_string(file.info.st_size) + " bytes)");
    // Never more than the limit, even from a file that grows while it is read.
    const QByteArray bytes = readAtMost(file, kMaxConfigFileSize, cannotRead);
    if (bytes.size() > kMaxConfigFileSize) throw Error(tooLarge);
    utf8::decodeStrict(bytes);  // throws on malformed bytes
    return bytes.toStdString();
}

void ConfigHelper::writeConfigContent(const QString& path, const std::string& text) {
    // One write at a time, so the last write issued is the one that stays.
    static std::mutex writeMutex;
    std::lock_guard lock(writeMutex);
    writeFileAtomically(path, QByteArrayView(text.data(), qsizetype(text.size())));
}

namespace {

// Whether two regular files hold the same bytes, read a block at a time (a file kept aside may be as large as the
// limit). Anything but two regular files is never the same: a FIFO or a device is not read at all.
bool sameContent(const QString& a, const QString& b) {
    OpenFile first;
    OpenFile second;
    if (!openForReading(a, first) || !openForReading(b, second) || !S_ISREG(first.info.st_mode) ||
        !S_ISREG(second.info.st_mode) || first.info.st_size != second.info.st_size)
        return false;
    constexpr qint64 kBlock = 1 << 20;
    std::vector<char> x(kBlock);
    std::vector<char> y(kBlock);
    for (qint64 done = 0; done < first.info.st_size;) {
        const ssize_t n = ::pread(first.fd, x.data(), size_t(kBlock), done);
        if (n <= 0 || ::pread(second.fd, y.data(), size_t(n), done) != n || std::memcmp(x.data(), y.data(), size_t(n)))
            return false;
        done += n;
    }
    return true;
}

// Where mkstemp's six letters and digits end a name.
bool endsInTemporarySuffix(const QString& name) {
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0 || name.size() - dot - 1 != 6 || !name.left(dot).endsWith(QLatin1String(".json"))) return false;
    for (qsizetype i = dot + 1; i < name.size(); ++i) {
        const QChar c = name[i];
        if (!(c.isDigit() || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

}  // namespace

QString ConfigHelper::keepAside(const QString& path) {
    // An older copy may hold the last good settings: it is never replaced. The copies are numbered in the order they
    // were made: `.unreadable` is the first, then `.unreadable.2`, ...
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QString first = info.fileName() + ".unreadable";
    int newest = 0;
    const auto entries = folder.entryList({first, first + ".*"}, QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QString& name : entries) {
        bool number = name == first;
        int n = 1;
        if (!number) n = name.mid(first.size() + 1).toInt(&number);
        if (number && n > newest) newest = n;
    }
    const auto copyPath = [&](int n) { return folder.filePath(n == 1 ? first : first + "." + QString::number(n)); };
    if (newest > 0 && sameContent(path, copyPath(newest))) return copyPath(newest);
    const QString aside = copyPath(newest + 1);
    // A regular file up to the limit is copied, so the file stays where the user put it. Anything else is moved
    // aside whole, unread: a FIFO or a device (a link to /dev/zero or /dev/urandom) would never end, and a larger
    // file would be read for nothing.
    OpenFile source;
    if (openForReading(path, source) && S_ISREG(source.info.st_mode) && source.info.st_size <= kMaxConfigFileSize) {
        try {
            const QByteArray bytes = readAtMost(source, kMaxConfigFileSize, "Cannot read " + logPath(path));
            if (bytes.size() <= kMaxConfigFileSize) {
                writeFileAtomically(aside, bytes);
                return aside;
            }
        } catch (const Error&) {
            // falls back to moving the file itself
        }
    }
    // A link moves itself, not its target: the name in the configuration folder is what goes aside.
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) return aside;
    throw Error("Could not keep " + logPath(path) + " aside as " + logPath(aside));
}

QStringList ConfigHelper::removeStaleTemporaryFiles(const QString& folder, std::chrono::seconds minimumAge) {
    QStringList removed;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-qint64(minimumAge.count()));
    // Links are not followed: only what lies in the configuration folder itself is ours to remove.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo file = it.fileInfo();
        if (!endsInTemporarySuffix(file.fileName()) || file.isSymLink() || !file.isFile()) continue;
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        if (file.lastModified().toUTC() > before) continue;
        if (QFile::remove(path)) removed << path;
    }
    return removed;
}

}  // namespace mivra
