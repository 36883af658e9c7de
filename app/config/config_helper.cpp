#include "config/config_helper.h"

#include <filesystem>
#include <system_error>

#include "core/utils/error.h"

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

}  // namespace mivra
