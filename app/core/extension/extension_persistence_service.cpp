// The per-owner JSON store of the extensions, one file per owner in the configuration folder; a file that is not
// an object is set aside rather than overwritten, so no owner loses its data.
#include "core/extension/extension_persistence_service.h"

#include <QDir>
#include <QFileInfo>

#include "base/config/config_file.h"
#include "base/config/config_helper.h"
#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "core/error_handler.h"

namespace mivra {

namespace {
Logger& log() {
    return Logger::get("extension_persistence_service");
}
}  // namespace

ExtensionPersistenceService::ExtensionPersistenceService(QString configFolder, ErrorReporter reporter)
    : m_configFolder(std::move(configFolder)), m_reporter(std::move(reporter)) {}

QString ExtensionPersistenceService::filePath(const Owner& owner) const {
    return m_configFolder + "/extensions/" + QString::fromStdString(owner.id) + "." +
           Stringutils::sanitizeStringForFileName("config") + ".json";
}

std::optional<Json> ExtensionPersistenceService::readJson(const Owner& owner) {
    const QString path = filePath(owner);
    std::string content;
    try {
        content = ConfigHelper::readConfigContent(path);
    } catch (const ConfigNotFoundError&) {
        log().fine([&] { return "ExtensionPersistenceService.readJson() file not found: " + path.toStdString(); });
        return std::nullopt;
    } catch (const Error&) {
        // A file that exists but cannot be read (invalid UTF-8, no permission) is moved out of the way like a bad
        // one: failing here would stop the extension's activation, and with it the configuration loading.
        setAsideUnusable(owner, std::current_exception());
        return std::nullopt;
    }
    if (QString::fromStdString(content).trimmed().isEmpty()) return std::nullopt;
    try {
        Json json = parseJson(content);
        if (!json.is_object()) throw ConfigFormatError("Expected JSON object for extension " + owner.id);
        return json;
    } catch (...) {
        setAsideUnusable(owner, std::current_exception());
        return std::nullopt;
    }
}

void ExtensionPersistenceService::setAsideUnusable(const Owner& owner, std::exception_ptr error) {
    const QString path = filePath(owner);
    auto [text, stack] = ErrorHandler::describe(error);
    log().severe("Could not read the file of extension " + owner.id, text, stack);
    try {
        const QString aside = ConfigHelper::keepAside(path);
        log().info([&] { return "The unusable file is kept as " + logPath(aside); });
    } catch (const std::exception& e) {
        log().severe("Could not keep the unusable file aside", std::string(e.what()));
    }
    if (m_reporter) m_reporter(text, stack);
}

QString ExtensionPersistenceService::writeJson(const Owner& owner, const Json& json) {
    // readJson sets aside anything but an object: writing one would cost the owner its data at the next start.
    if (!json.is_object()) throw ConfigFormatError("Expected JSON object for extension " + owner.id);
    const QString path = filePath(owner);
    ConfigHelper::ensureFolderExists(QFileInfo(path).absolutePath());
    ConfigHelper::writeConfigContent(path, encodeConfigJson(json));
    return path;
}

}  // namespace mivra
