#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "base/config/json_fields.h"
#include "core/extension/owner.h"

namespace mivra {

// The per-owner JSON store of extensions: one file per owner, `extensions/<owner id>.config.json` in the
// configuration folder. UI thread only.
class ExtensionPersistenceService {
public:
    // Where an extension file that cannot be used is reported (error text, stack trace).
    using ErrorReporter = std::function<void(const std::string& error, const std::string& stackTrace)>;

    explicit ExtensionPersistenceService(QString configFolder, ErrorReporter reporter = {});

    const QString& configFolder() const { return m_configFolder; }
    QString filePath(const Owner& owner) const;

    // The owner's JSON object; none when the file is missing or blank. A file that cannot be read or is not a JSON
    // object (no permission, invalid UTF-8 or JSON, another kind of value) is reported, kept aside as
    // "<name>.unreadable" and read as none, so the extension starts with its defaults instead of failing.
    std::optional<Json> readJson(const Owner& owner);

    // readJson converted with `convert`; a conversion that throws is handled like a file that is not an object.
    template <typename T, typename F>
    std::optional<T> readTyped(const Owner& owner, F&& convert) {
        std::optional<Json> json = readJson(owner);
        if (!json) return std::nullopt;
        try {
            return convert(*json);
        } catch (...) {
            setAsideUnusable(owner, std::current_exception());
            return std::nullopt;
        }
    }

    // Replaces the owner's file with `json` (two-space indentation), creating the folder. The new content is
    // written to a temporary file, flushed and renamed over the old one, so overlapping writes never interleave and
    // the last write stays. Returns the file's path; throws on failure, and for a value that is not a JSON object
    // (a default-constructed Json is null), leaving the file as it was.
    QString writeJson(const Owner& owner, const Json& json);

private:
    void setAsideUnusable(const Owner& owner, std::exception_ptr error);

    QString m_configFolder;
    ErrorReporter m_reporter;
};

}  // namespace mivra
