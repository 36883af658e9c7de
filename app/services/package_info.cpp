// Name, version and build number compiled in, and the install time read from the executable itself (creation time,
// else last change); an unknown time is shown as "Unknown", never as a made-up date.

#include "services/package_info.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace mivra {

PackageInfo readPackageInfo() {
    PackageInfo info{QStringLiteral(MIVRA_APP_NAME), QStringLiteral(MIVRA_APP_NAME).toLower(),
                     QStringLiteral(MIVRA_VERSION), QStringLiteral(MIVRA_BUILD_NUMBER), std::nullopt};
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    if (executable.exists()) {
        QDateTime time = executable.birthTime();
        if (!time.isValid()) time = executable.lastModified();
        if (time.isValid()) info.installTime = time;
    }
    return info;
}

QString formatInstallTime(const std::optional<QDateTime>& time) {
    if (!time || !time->isValid()) return QStringLiteral("Unknown");
    return time->toLocalTime().toString(QStringLiteral("d/M/yyyy"));
}

}  // namespace mivra
