// One running Mivra per configuration folder: a kernel-held lock decides which start is first, a local socket lets a
// later start hand over to it.
#include "services/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstring>

#include "base/config/config_helper.h"

namespace mivra {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kLockFileName[] = "instance.lock";
constexpr char kShownAnswer[] = "shown\n";

}  // namespace

SingleInstance::SingleInstance(QString runtimeFolder, QString configFolder, QObject* parent)
    : QObject(parent), m_runtimeFolder(std::move(runtimeFolder)), m_configFolder(std::move(configFolder)) {
    // The folder itself, not the path that names it: a link to it, or another spelling, is the same folder.
    const QString canonical = QFileInfo(m_configFolder).canonicalFilePath();
    if (!canonical.isEmpty()) m_configFolder = canonical;
    // A short name of the key: socket paths are limited to about 100 bytes.
    const QByteArray digest =
        QCryptographicHash::hash(m_configFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    m_baseName = QStringLiteral("mivra-") + QString::fromLatin1(digest);
    m_lockPath = QDir(m_configFolder).filePath(QString::fromLatin1(kLockFileName));
    m_socketPath = QDir(m_runtimeFolder).filePath(m_baseName + QStringLiteral(".socket"));
}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
    if (m_lockFd >= 0) ::close(m_lockFd);
}

QString SingleInstance::defaultRuntimeFolder() {
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

namespace {

std::string text(const QString& path) {
    return path.toStdString();
}

// A folder nobody but the user can enter: theirs, mode 0700 (what Qt asks of a runtime folder).
bool isPrivateFolder(const QString& folder, bool followLink, std::string& why) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(folder);
    if ((followLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0) {
        why = text(folder) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        why = text(folder) + " is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        why = text(folder) + " belongs to another user";
        return false;
    }
    if ((info.st_mode & 0777) != 0700) {
        why = text(folder) + " is open to other users";
        return false;
    }
    return true;
}

// Ours under the temporary folder: made private when missing, used only when it is a real folder of the user's.
QString privateFolder(std::string& why) {
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("mivra-runtime-%1").arg(::geteuid()));
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        why = "cannot make " + text(folder) + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    // Our own folder, made with another umask or by an older start: only its mode is set right.
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 0777) != 0700)
        ::chmod(name.constData(), 0700);
    return isPrivateFolder(folder, false, why) ? folder : QString();
}

}  // namespace

std::optional<SingleInstance::Role> SingleInstance::lockFile(std::string& why) {
    const QByteArray name = QFile::encodeName(m_lockPath);
    // Not following a link: a link planted here must not lead the truncation below to another file.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot open " + text(m_lockPath) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // A second name of another file (a hard link) or a pipe would be written through too.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        why = text(m_lockPath) + " is not a plain file of the user's";
        ::close(fd);
        return std::nullopt;
    }
    return lock(fd, why);
}

std::optional<SingleInstance::Role> SingleInstance::lock(int fd, std::string& why) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Role::later;
        why = "cannot lock " + text(m_lockPath) + ": " + std::strerror(error);
        return std::nullopt;
    }
    m_lockFd = fd;
    return Role::first;
}

QString SingleInstance::socketFolder(std::string& passedOver) const {
    auto note = [&passedOver](const std::string& why) {
        if (!why.empty()) passedOver += (passedOver.empty() ? "" : "; ") + why;
    };
    std::string why;
    if (m_runtimeFolder.isEmpty())
        note("no runtime folder is set");
    else if (isPrivateFolder(m_runtimeFolder, true, why))
        return m_runtimeFolder;
    note(why);
    why.clear();
    const QString own = privateFolder(why);
    note(why);
    // The configuration folder is the user's anyway, but its path may be too long for a socket.
    return own.isEmpty() ? m_configFolder : own;
}

SingleInstance::Role SingleInstance::claim(std::string* failure) {
    // The lock lies in the configuration folder itself, so every start on that folder meets it, whatever path names
    // the folder and whatever runtime folder the start was given.
    std::string why;
    try {
        ConfigHelper::ensureFolderExists(m_configFolder);
    } catch (const std::exception& e) {
        if (failure) *failure = e.what();
        return Role::alone;
    }
    const QString canonical = QFileInfo(m_configFolder).canonicalFilePath();
    if (!canonical.isEmpty() && canonical != m_configFolder) {
        m_configFolder = canonical;
        m_lockPath = QDir(m_configFolder).filePath(QString::fromLatin1(kLockFileName));
    }
    std::optional<Role> role = lockFile(why);
    if (!role) {
        // Something that is not a plain file at the lock's name (left there by hand): the folder itself takes the
        // lock, which every later start then meets in the same way.
        std::string folderWhy;
        const int fd = ::open(QFile::encodeName(m_configFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            m_lockPath = m_configFolder;
            role = lock(fd, folderWhy);
        } else {
            folderWhy = "cannot open " + text(m_configFolder) + ": " + std::strerror(errno);
        }
        if (!role) {
            if (failure) *failure = why + "; " + folderWhy;
            return Role::alone;
        }
        m_passedOver = why;
    }
    if (*role == Role::later) {
        // The first one says where it listens: its runtime folder may not be this start's.
        QFile lockFile(m_lockPath);
        if (QFileInfo(m_lockPath).isFile() && lockFile.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = lockFile.read(8192).split('\n');
            if (lines.size() >= 2 && lines[1].startsWith('/')) m_socketPath = QFile::decodeName(lines[1]);
        }
        return Role::later;
    }

    std::string passedOver;
    m_socketPath = QDir(socketFolder(passedOver)).filePath(m_baseName + QStringLiteral(".socket"));
    if (!passedOver.empty()) m_passedOver += (m_passedOver.empty() ? "" : "; ") + passedOver;
    // The pid, for a person who wonders which process holds the lock, and where a later start reaches this one.
    if (m_lockPath != m_configFolder) {
        const QByteArray content =
            QByteArray::number(qint64(::getpid())) + '\n' + QFile::encodeName(m_socketPath) + '\n';
        if (::ftruncate(m_lockFd, 0) != 0 || ::write(m_lockFd, content.constData(), size_t(content.size())) < 0) {
            // Only informative: the lock itself is what counts; a later start then looks in its own runtime folder.
        }
    }

    // A socket file left by a process that died would make listen() fail; the lock says no one uses it now.
    QLocalServer::removeServer(m_socketPath);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!m_server->listen(m_socketPath)) {
        if (failure) *failure = "cannot listen on " + text(m_socketPath) + ": " + m_server->errorString().toStdString();
        m_server.reset();
    }
    return Role::first;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) return;
            if (socket->readLine() == kShowRequest && m_onShowRequest) m_onShowRequest();
            socket->write(kShownAnswer);
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

bool SingleInstance::askFirstToShow(int timeoutMs) {
    // Only a later start calls this, before it has anything else to do: waiting here blocks nothing of the user's.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(std::min<qint64>(1000, deadline.remainingTime())))) {
            socket.write(kShowRequest);
            if (socket.waitForBytesWritten(int(deadline.remainingTime()))) {
                while (!socket.canReadLine() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
                }
                if (socket.canReadLine() && socket.readLine() == kShownAnswer) return true;
            }
        }
        // The first holds the lock but is not listening yet: it is still in its first steps.
        QThread::msleep(100);
    }
    return false;
}

}  // namespace mivra
