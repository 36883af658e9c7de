#pragma once

#include <QString>

namespace mivra {

// Whole-file access to the configuration files, and the folders they live in.
class ConfigHelper {
public:
    // Creates `folderPath` and every missing parent; an existing folder is fine. Returns `folderPath`.
    // Throws mivra::Error with the file-system error when the folder cannot be created.
    static QString ensureFolderExists(const QString& folderPath);
};

}  // namespace mivra
