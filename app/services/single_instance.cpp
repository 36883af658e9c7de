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

namespace mivra {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";

}  // namespace

SingleInstance::SingleInstance(QString runtimeFolder, QString configFolder, QObject* parent)
    : QObject(parent), m_runtimeFolder(std::move(runtimeFolder)), m_configFolder(std::move(configFolder)) {
    // A short name of the key: socket paths are limited to about 100 bytes.
    const QByteArray digest =
        QCryptographicHash::hash(m_configFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    m_baseName = QStringLiteral("mivra-") + QString::fromLatin1(digest);
    const QString base = QDir(m_runtimeFolder).filePath(m_baseName);
    m_lockPath = base + QStringLiteral(".lock");
    m_socketPath = base + QStringLiteral(".socket");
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

std::optional<SingleInstance::Role> SingleInstance::lockIn(const QString& folder, std::string& why) {
    const QString lockPath = QDir(folder).filePath(m_baseName + QStringLiteral(".lock"));
    const QByteArray name = QFile::encodeName(lockPath);
    // Not following a link: a link planted here must not lead the truncation below to another file.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot open " + text(lockPath) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    // A second name of another file (a hard link) or a pipe would be written through too.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        why = text(lockPath) + " is not a plain file of the user's";
        ::close(fd);
        return std::nullopt;
    }
    m_lockPath = lockPath;
    m_socketPath = QDir(folder).filePath(m_baseName + QStringLiteral(".socket"));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Role::later;
        why = "cannot lock " + text(lockPath) + ": " + std::strerror(error);
        return std::nullopt;
    }
    m_lockFd = fd;
    return Role::first;
}

SingleInstance::Role SingleInstance::claim(std::string* failure) {
    std::string passedOver;
    auto note = [&passedOver](const std::string& why) {
        if (!why.empty()) passedOver += (passedOver.empty() ? "" : "; ") + why;
    };
    std::optional<Role> role;
    std::string why;
    if (m_runtimeFolder.isEmpty())
        note("no runtime folder is set");
    else if (isPrivateFolder(m_runtimeFolder, true, why))
        role = lockIn(m_runtimeFolder, why);
    note(why);
    if (!role) {
        why.clear();
        const QString own = privateFolder(why);
        if (!own.isEmpty()) role = lockIn(own, why);
        note(why);
    }
    if (!role) {
        // The configuration folder is the user's anyway: two starts for it always find the same lock there.
        why.clear();
        if (!QDir().mkpath(m_configFolder))
            why = "cannot make " + text(m_configFolder);
        else
            role = lockIn(m_configFolder, why);
        note(why);
    }
    m_passedOver = role && !passedOver.empty() ? passedOver : std::string();
    if (!role) {
        if (failure) *failure = passedOver;
        return Role::alone;
    }
    if (*role == Role::later) return Role::later;

    // The pid, for a person who wonders which process holds the lock.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_lockFd, 0) != 0 || ::write(m_lockFd, pid.constData(), size_t(pid.size())) < 0) {
        // Only informative: the lock itself is what counts.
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
