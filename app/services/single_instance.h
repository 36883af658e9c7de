#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;

namespace mivra {

// One running Mivra per configuration folder: two processes would write the same files, database and log, and the
// second could not grab the hot key. The first start holds an advisory lock (flock) on `instance.lock` in the
// configuration folder itself, so every start on that folder meets it, through whatever path (a link to the folder)
// and with whatever runtime folder; it listens on a local socket and writes the socket's path into the lock file.
// A later start finds the lock held, asks the first over that socket to bring its window up, and ends. The kernel
// drops the lock of a process that died, so a lock or socket file left behind by a crash is taken over by the next
// start.
//
// The lock file is opened without following a link and used only when it is a regular file of the user's with no
// second name, so nothing planted at its path is ever written; when it is not, the folder itself is locked. The
// socket's folder (named by a digest of the folder's canonical path) is the first usable of: the runtime folder,
// when it is the user's own with mode 0700; a folder of our own under the temporary folder, made with mode 0700; the
// configuration folder itself.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,  // this process holds the lock
        later,  // another running process holds it
        alone,  // no lock could be made in the configuration folder
    };

    // `runtimeFolder`: the user's runtime folder (may be empty or unusable), for the socket; `configFolder`: what
    // tells instances apart, and where the lock is (made, for the user alone, when missing).
    SingleInstance(QString runtimeFolder, QString configFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR; empty when it is not set.
    static QString defaultRuntimeFolder();

    // Takes the lock when it is free; as the first, listens for later starts. Why a role is `alone` (or why the
    // first cannot listen) goes to `failure`.
    Role claim(std::string* failure = nullptr);
    // For a later start: asks the first to show its window, waiting for its answer at most `timeoutMs` (the first may
    // still be starting). False when no answer came.
    bool askFirstToShow(int timeoutMs);
    // For the first: called on the UI thread for each later start's request.
    void setShowRequestHandler(std::function<void()> handler) { m_onShowRequest = std::move(handler); }

    // The lock file in the configuration folder (the folder itself when that file cannot be used).
    const QString& lockPath() const { return m_lockPath; }
    // In the runtime folder until claim() has chosen the folder; for a later start, where the first listens.
    const QString& socketPath() const { return m_socketPath; }
    // After claim(): why the lock is not the lock file, or the socket not in the runtime folder (empty otherwise).
    const std::string& passedOver() const { return m_passedOver; }

private:
    void onConnection();
    // Opens and locks the lock file; the role, or nothing when it cannot hold the lock (why goes to `why`).
    std::optional<Role> lockFile(std::string& why);
    // Locks the open `fd` (closed unless it holds the lock).
    std::optional<Role> lock(int fd, std::string& why);
    // Where the first listens; why the runtime folder is not used goes to `passedOver`.
    QString socketFolder(std::string& passedOver) const;

    QString m_runtimeFolder;
    QString m_configFolder;
    QString m_baseName;
    QString m_lockPath;
    QString m_socketPath;
    std::string m_passedOver;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onShowRequest;
};

}  // namespace mivra
