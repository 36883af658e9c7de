#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace mivra {

// What the About dialog shows about the installed program: the compiled-in name, version and build number, and the
// time the executable was installed.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;
    std::optional<QDateTime> installTime;
};

// Reads the information again on every call. The install time is the executable's creation time, else its last
// change; none when the file cannot be read.
PackageInfo readPackageInfo();

// Day/month/year without leading zeros (5/3/2025); "Unknown" without a time.
QString formatInstallTime(const std::optional<QDateTime>& time);

}  // namespace mivra
