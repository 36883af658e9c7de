// Reading a configuration file by the convention general.json, catalog.json and shortcuts.json share: a file that
// cannot be read or built gives the defaults and a status-bar error, never a half-built record.
#include "base/config/config_file.h"

#include "base/config/config_helper.h"
#include "base/log/logging.h"
#include "base/utils/error.h"

namespace mivra {

// Moves configuration records between JSON in memory and files on disk, turning exceptions into a
// bool, log entries and a call to the error sink. A read goes from raw text through the parser to
// the caller's callback, and only when all three succeed does it count as read. A write encodes
// the record first and then replaces the file, in the same layout that callers get from the
// encoder directly.
std::string encodeConfigJson(const Json& json) {
    return json.dump(2);
}

bool readConfigFile(const QString& path, Logger& logger, const std::string& notFoundMessage,
                    const std::function<void(const Json&)>& apply, const ConfigErrorSink& errors,
                    ConfigFileRead* asRead) {
    // Cleared first, so a reused record carries nothing over and a file that is not found keeps
    // the outcome `missing`.
    if (asRead) *asRead = ConfigFileRead{};
    try {
        std::string content = ConfigHelper::readConfigContent(path);
        const Json json = parseJson(content);
        if (!json.is_object()) throw ConfigFormatError("The top-level value of the file is not a JSON object");
        // Nothing here undoes what `apply` did before throwing, so a callback should assign its
        // result last.
        apply(json);
        if (asRead) *asRead = ConfigFileRead{ConfigFileRead::Outcome::read, std::move(content)};
        return true;
    } catch (const ConfigNotFoundError& e) {
        logger.info(notFoundMessage + e.what());
        return false;
    } catch (...) {
        if (asRead) asRead->outcome = ConfigFileRead::Outcome::unreadable;
        const auto [message, stack] = describeError(std::current_exception());
        logger.severe("Could not read Config", message, stack);
        // A failure to keep the file aside is only logged, so the original read error still
        // reaches `errors` below.
        try {
            const QString aside = ConfigHelper::keepAside(path);
            logger.info([&] { return "The unreadable file is kept as " + logPath(aside); });
        } catch (const std::exception& e) {
            logger.severe("Could not keep the unreadable file aside", std::string(e.what()));
        }
        if (errors) errors(kConfigErrorMessage, message + "\n" + stack);
        return false;
    }
}

bool writeConfigFile(const QString& path, const Json& json, Logger& logger, const ConfigErrorSink& errors,
                     const std::string& failureMessage) {
    try {
        // Encoding throws on text that is not valid UTF-8; this happens before the write starts,
        // so the old file stays.
        ConfigHelper::writeConfigContent(path, encodeConfigJson(json));
        return true;
    } catch (...) {
        const auto [message, stack] = describeError(std::current_exception());
        logger.severe(failureMessage, message, stack);
        if (errors) errors(kConfigErrorMessage, std::nullopt);
        return false;
    }
}

}  // namespace mivra
