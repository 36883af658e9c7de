#include "config/config_helper.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <filesystem>
#include <mutex>
#include <system_error>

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
    QSaveFile file(path);
    // Never fall back to writing in place: an interrupted write must not leave a torn file.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw Error("Cannot write file, path = '" + path.toStdString() + "': " + file.errorString().toStdString());
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        throw Error("Cannot write file, path = '" + path.toStdString() + "': " + file.errorString().toStdString());
}

QString ConfigHelper::keepAside(const QString& path) {
    const QString aside = path + ".unreadable";
    QFile source(path);
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = source.readAll();
        if (source.error() == QFileDevice::NoError) {
            QSaveFile copy(aside);
            copy.setDirectWriteFallback(false);
            if (copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size() && copy.commit()) return aside;
        }
    }
    if (QFileInfo::exists(path)) {
        // It cannot be copied: move the file itself aside, in place of an older copy.
        QFile::remove(aside);
        if (QFile::rename(path, aside)) return aside;
    }
    throw Error("Could not keep " + path.toStdString() + " aside as " + aside.toStdString());
}

}  // namespace mivra
