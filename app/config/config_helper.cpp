// Whole-file reads and writes of the configuration files: writes are serial, so the last one issued stays, and an
// older copy that may hold the last good settings is never replaced.
#include "config/config_helper.h"

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/io/atomic_file.h"
#include "core/utils/utf8_decoder.h"

namespace mivra {

QString ConfigHelper::ensureFolderExists(const QString& folderPath) {
    std::error_code error;
    const std::filesystem::path path(folderPath.toStdString());
    std::filesystem::create_directories(path, error);
    // create_directories reports no error for an existing folder, but a file in the way must fail.
    if (!error && !std::filesystem::is_directory(path, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) throw Error("Could not create folder " + folderPath.toStdString() + ": " + error.message());
    return folderPath;
}

std::string ConfigHelper::readConfigContent(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).exists()) throw ConfigNotFoundError("Cannot open file, path = '" + path.toStdString() + "'");
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot read file, path = '" + path.toStdString() + "': " + file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Error("Cannot read file, path = '" + path.toStdString() + "': " + file.errorString().toStdString());
    utf8::decodeStrict(bytes);  // throws on malformed bytes
    return bytes.toStdString();
}

void ConfigHelper::writeConfigContent(const QString& path, const std::string& text) {
    // One write at a time, so the last write issued is the one that stays.
    static std::mutex writeMutex;
    std::lock_guard lock(writeMutex);
    writeFileAtomically(path, QByteArrayView(text.data(), qsizetype(text.size())));
}

QString ConfigHelper::keepAside(const QString& path) {
    // An older copy may hold the last good settings: it is never replaced, the new copy takes the next free number.
    QString aside = path + ".unreadable";
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + ".unreadable." + QString::number(n);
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
    throw Error("Could not keep " + path.toStdString() + " aside as " + aside.toStdString());
}

}  // namespace mivra
