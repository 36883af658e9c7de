// The application's texts by language. English is the only language built in; any other code is refused, so a
// missing translation can never show an empty text.

#include "services/l10n/app_localizations.h"

#include <QLocale>

#include "base/utils/error.h"

namespace mivra {
namespace {

// QLocale maps the deprecated ISO codes (e.g. "iw", "in") to their current languages.
QString currentLanguageCode(const QString& languageCode) {
    const QLocale locale(languageCode);
    if (locale.language() == QLocale::C) return languageCode.toLower();
    return QLocale::languageToCode(locale.language());
}

}  // namespace

bool isSupportedLocale(const QString& languageCode) {
    return currentLanguageCode(languageCode) == QLatin1String("en");
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& languageCode) {
    if (currentLanguageCode(languageCode) == QLatin1String("en")) return std::make_unique<AppLocalizationsEn>();
    throw Error("Unsupported locale: " + languageCode.toStdString());
}

}  // namespace mivra
