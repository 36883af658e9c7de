#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "base/config/json_fields.h"

namespace mivra {

class Logger;

// The status-bar text of every configuration read or write failure.
inline constexpr const char* kConfigErrorMessage = "Error while reading config file";

// Where user-visible configuration errors go (the status bar): a message and optional details.
using ConfigErrorSink = std::function<void(const std::string& message, std::optional<std::string> details)>;

// What a read of a configuration file found: no file, a file that could not be read or built, or the text of a file
// that was read and built.
struct ConfigFileRead {
    enum class Outcome { missing, unreadable, read };
    Outcome outcome = Outcome::missing;
    std::string text;  // read: the file's text as it was on disk
};

// Reads a configuration file by the convention shared by general.json, catalog.json and shortcuts.json.
// `apply` gets the file's top-level JSON object and builds the record from it (throwing on any bad value).
// A missing file logs `notFoundMessage` + the error at info and returns false. Any other failure logs "Could not
// read Config" at severe, keeps the file aside as "<name>.unreadable" (so the defaults written over it later lose
// nothing), sends one error with details to `errors`, and returns false. True when `apply` succeeded. `asRead`, when
// given, receives what the read found.
bool readConfigFile(const QString& path, Logger& logger, const std::string& notFoundMessage,
                    const std::function<void(const Json&)>& apply, const ConfigErrorSink& errors,
                    ConfigFileRead* asRead = nullptr);

// Encodes `json` with two-space indentation and replaces the file with it. On failure logs `failureMessage` at severe
// and sends the error without details to `errors`; returns whether it was written.
bool writeConfigFile(const QString& path, const Json& json, Logger& logger, const ConfigErrorSink& errors,
                     const std::string& failureMessage = "Could not write Config");

// The record as configuration files hold it: two-space indentation, no final line feed.
std::string encodeConfigJson(const Json& json);

}  // namespace mivra
