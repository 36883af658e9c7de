// Starting at log-in as an XDG autostart entry: written, removed and read back in the user's autostart folder.
#include "linux/runner/launch_at_startup.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>

namespace mivra {

namespace {

// The escapes of a desktop entry's string values, applied after the Exec quoting.
QString escapeStringValue(const QString& text) {
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (QChar c : text) {
        switch (c.unicode()) {
            case '\\':
                escaped += QLatin1String("\\\\");
                break;
            case '\n':
                escaped += QLatin1String("\\n");
                break;
            case '\t':
                escaped += QLatin1String("\\t");
                break;
            case '\r':
                escaped += QLatin1String("\\r");
                break;
            default:
                escaped += c;
        }
    }
    if (escaped.startsWith(' ')) escaped.replace(0, 1, QLatin1String("\\s"));
    return escaped;
}

// Makes `folder` and its missing parents; the ones made here are for the user alone (0700) whatever the umask, and
// one that exists already is left as it is. False when one cannot be made.
bool makeOwnerOnlyFolders(const QString& folder) {
    const QFileInfo info(folder);
    if (info.isDir()) return true;
    if (info.exists() || info.isSymLink()) return false;
    const QString parent = info.absolutePath();
    if (parent == info.absoluteFilePath() || !makeOwnerOnlyFolders(parent)) return false;
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    if (::mkdir(name.constData(), 0700) != 0) return errno == EEXIST && QFileInfo(folder).isDir();
    return ::chmod(name.constData(), 0700) == 0;
}

bool isFalse(const QString& value) {
    return value.trimmed().compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}
bool isTrue(const QString& value) {
    return value.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

}  // namespace

LaunchAtStartup::LaunchAtStartup(QString applicationName, QString executable)
    : m_applicationName(std::move(applicationName)), m_executable(std::move(executable)) {}

std::optional<QString> LaunchAtStartup::entryPath() {
    // Relative paths in XDG variables are invalid and ignored.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) return std::nullopt;
        config = home + QLatin1String("/.config");
    }
    return config + QLatin1String("/autostart/mivra.desktop");
}

QString LaunchAtStartup::execValue(const QString& executable) {
    QString quoted = QLatin1String("\"");
    for (QChar c : executable) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // A lone % would start a field code.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return escapeStringValue(quoted);
}

bool LaunchAtStartup::isEnabled() const {
    const auto path = entryPath();
    if (!path) return false;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    bool inMainGroup = false;
    bool isApplication = false;
    bool switchedOff = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Type"))
            isApplication = value == QLatin1String("Application");
        else if (key == QLatin1String("Hidden") && isTrue(value))
            switchedOff = true;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled") && isFalse(value))
            switchedOff = true;
    }
    return isApplication && !switchedOff;
}

std::optional<QString> LaunchAtStartup::setEnabled(bool enabled) const {
    const auto path = entryPath();
    if (!path) return QStringLiteral("HOME environment variable not set");
    if (!enabled) {
        QFile file(*path);
        if (!file.exists() && !QFileInfo(*path).isSymLink()) return std::nullopt;
        if (!file.remove()) return QStringLiteral("Could not remove %1: %2").arg(*path, file.errorString());
        return std::nullopt;
    }
    const QString folder = QFileInfo(*path).absolutePath();
    if (!makeOwnerOnlyFolders(folder)) return QStringLiteral("Could not create the folder %1").arg(folder);
    // Written to a temporary file and renamed, so a session that starts meanwhile never reads half an entry.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not write %1: %2").arg(*path, file.errorString());
    // Whoever may change the entry chooses what runs at the user's next log-in: for the user alone, whatever the
    // umask (the temporary file gets 0666 less the umask, and the rename keeps it).
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return QStringLiteral("Could not restrict %1 to its owner").arg(*path);
    const QString entry = QLatin1String("[Desktop Entry]\nType=Application\nName=") +
                          escapeStringValue(m_applicationName) + QLatin1String("\nExec=") + execValue(m_executable) +
                          QLatin1String("\nX-GNOME-Autostart-enabled=true\n");
    file.write(entry.toUtf8());
    if (!file.commit()) return QStringLiteral("Could not write %1: %2").arg(*path, file.errorString());
    return std::nullopt;
}

}  // namespace mivra
