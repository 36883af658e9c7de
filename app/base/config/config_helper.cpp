// Whole-file reads and writes of the configuration files: writes are serial, so the last one issued stays, and an
// older copy that may hold the last good settings is never replaced.
#include "base/config/config_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/io/atomic_file.h"
#include "base/io/owner_only.h"
#include "base/utils/logging.h"
#include "base/utils/utf8_decoder.h"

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

std::string ConfigHelper::readConfigContent(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).exists()) throw ConfigNotFoundError("Cannot open file, path = '" + logPath(path) + "'");
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot read file, path = '" + logPath(path) + "': " + file.errorString().toStdString());
    if (file.size() > kMaxConfigFileSize)
        throw Error("Cannot read file, path = '" + logPath(path) + "': it is larger than " +
                    std::to_string(kMaxConfigFileSize / (1024 * 1024)) + " MB (" + std::to_string(file.size()) +
                    " bytes)");
    // Never more than the limit, even from a file that grows while it is read.
    QByteArray bytes = file.read(kMaxConfigFileSize + 1);
    if (bytes.size() > kMaxConfigFileSize)
        throw Error("Cannot read file, path = '" + logPath(path) + "': it is larger than " +
                    std::to_string(kMaxConfigFileSize / (1024 * 1024)) + " MB");
    if (file.error() != QFileDevice::NoError)
        throw Error("Cannot read file, path = '" + logPath(path) + "': " + file.errorString().toStdString());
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

// Whether two files hold the same bytes, read a block at a time (a file kept aside may be as large as the limit).
bool sameContent(const QString& a, const QString& b) {
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    constexpr qint64 kBlock = 1 << 20;
    for (;;) {
        const QByteArray x = first.read(kBlock);
        const QByteArray y = second.read(kBlock);
        if (x != y || first.error() != QFileDevice::NoError || second.error() != QFileDevice::NoError) return false;
        if (x.isEmpty()) return true;
    }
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
    QFile source(path);
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = source.readAll();
        if (source.error() == QFileDevice::NoError) {
            try {
                writeFileAtomically(aside, bytes);
                return aside;
            } catch (const Error&) {
                // falls back to moving the file itself
            }
        }
    }
    // It cannot be copied: move the file itself aside.
    if (QFileInfo::exists(path) && QFile::rename(path, aside)) return aside;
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
