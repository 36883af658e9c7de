#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <string>

#include "base/utils/error.h"

namespace mivra {

// A configuration file that does not exist: callers tell it apart from every other read failure.
class ConfigNotFoundError : public Error {
public:
    using Error::Error;
};

// Whole-file access to the configuration files, and the folders they live in.
class ConfigHelper {
public:
    // Creates `folderPath` and every missing parent, for the user alone (0700); an existing folder is fine, and a
    // wider mode of it is narrowed to the user. Returns `folderPath`. Throws mivra::Error with the file-system error
    // when the folder cannot be created.
    static QString ensureFolderExists(const QString& folderPath);

    // The largest configuration file read: the application's own files stay far below it, and reading and parsing
    // a file of hundreds of megabytes would hold the start for many seconds.
    static constexpr qint64 kMaxConfigFileSize = 16 * 1024 * 1024;

    // The whole file as UTF-8 text (returned as its UTF-8 bytes). Opened without waiting, and read only when it is a
    // regular file: a FIFO or a device at the path fails at once instead of holding the caller. A missing file
    // throws ConfigNotFoundError; anything but a regular file, a file larger than kMaxConfigFileSize, bytes that are
    // not valid UTF-8 and any other failure throw mivra::Error.
    static std::string readConfigContent(const QString& path);

    // Replaces the whole file with `text` (UTF-8). The text goes to a temporary file in the same folder that is then
    // renamed over the file, so the file always holds either the old or the new content, never a torn mix. The
    // folder must exist. Throws mivra::Error on failure.
    static void writeConfigContent(const QString& path, const std::string& text);

    // Keeps a copy of a file that cannot be read as `<path>.unreadable` (or `<path>.unreadable.<n>`, the number after
    // the newest copy: an older copy is never replaced), so that the user's data survives the defaults written over
    // it later. A file that is the same as its newest copy (the same unreadable file at every start) gets no second
    // copy: that copy's path is returned. Only a regular file up to kMaxConfigFileSize is copied (never more than
    // that is read); anything else (a larger file, a FIFO, a device or a link to one) is renamed instead, as is a
    // file that cannot be copied. Returns the path kept aside. Throws mivra::Error when neither works.
    static QString keepAside(const QString& path);

    // Removes the temporary files of writes that never finished (`<name>.json.XXXXXX`, left by a process that was
    // killed while writing) in `folder` and the folders under it: only regular files of the user's, last changed at
    // least `minimumAge` ago, so a write still going on is never touched. For the start of the process, once it
    // holds the one-instance lock. Returns the paths removed.
    static QStringList removeStaleTemporaryFiles(const QString& folder, std::chrono::seconds minimumAge);
};

}  // namespace mivra
