// One running Mivra per configuration folder: a kernel-held lock decides which start is first, a local socket lets a
// later start hand over to it.
#include "services/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <cstring>

namespace mivra {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";

}  // namespace

SingleInstance::SingleInstance(QString runtimeFolder, const QString& key, QObject* parent) : QObject(parent) {
    // A short name of the key: socket paths are limited to about 100 bytes.
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString base = QDir(runtimeFolder).filePath(QStringLiteral("mivra-") + QString::fromLatin1(digest));
    m_lockPath = base + QStringLiteral(".lock");
    m_socketPath = base + QStringLiteral(".socket");
}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
    if (m_lockFd >= 0) ::close(m_lockFd);
}

QString SingleInstance::defaultRuntimeFolder() {
    const QString fromEnvironment = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::Role SingleInstance::claim(std::string* failure) {
    auto fail = [failure](const std::string& why) {
        if (failure) *failure = why;
    };
    if (m_lockPath.isEmpty() || !QDir().mkpath(QFileInfo(m_lockPath).path())) {
        fail("no runtime folder for the lock: " + m_lockPath.toStdString());
        return Role::alone;
    }
    const QByteArray lockPath = QFile::encodeName(m_lockPath);
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        fail("cannot open " + m_lockPath.toStdString() + ": " + std::strerror(errno));
        return Role::alone;
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(m_lockFd);
        m_lockFd = -1;
        if (error == EWOULDBLOCK) return Role::later;
        fail("cannot lock " + m_lockPath.toStdString() + ": " + std::strerror(error));
        return Role::alone;
    }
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
        fail("cannot listen on " + m_socketPath.toStdString() + ": " + m_server->errorString().toStdString());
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
