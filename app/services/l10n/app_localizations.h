#pragma once

#include <QString>
#include <memory>

namespace mivra {

// The application's own strings. English is the only language; views read them from the one loaded at start.
class AppLocalizations {
public:
    virtual ~AppLocalizations() = default;
    virtual QString localeName() const = 0;
    // The status-bar message when a configuration file cannot be read or written.
    virtual QString errorReadingConfigFile() const = 0;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("en"); }
    QString errorReadingConfigFile() const override { return QStringLiteral("Error while reading config file"); }
};

// Whether the strings exist for this language code (a deprecated code is first mapped to its current one).
bool isSupportedLocale(const QString& languageCode);
// The strings of the language; any language but English is refused with an Error.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& languageCode);

}  // namespace mivra
