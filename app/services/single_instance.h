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
// second could not grab the hot key. The first start holds an advisory lock (flock) on a file in the user's runtime
// folder and listens on a local socket beside it; a later start finds the lock held, asks the first over the socket
// to bring its window up, and ends. The kernel drops the lock of a process that died, so a lock or socket file left
// behind by a crash is taken over by the next start.
//
// The lock's folder is the first usable of: the runtime folder, when it is the user's own with mode 0700; a folder
// of our own under the temporary folder, made with mode 0700; the configuration folder itself. The lock file is
// opened without following a link and used only when it is a regular file of the user's with no second name, so
// nothing planted at its path is ever written.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,  // this process holds the lock
        later,  // another running process holds it
        alone,  // no lock could be made in any of the folders, not even the configuration folder
    };

    // `runtimeFolder`: the user's runtime folder (may be empty or unusable); `configFolder`: what tells instances
    // apart, and the last place for the lock.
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

    // In the runtime folder until claim() has chosen the folder.
    const QString& lockPath() const { return m_lockPath; }
    const QString& socketPath() const { return m_socketPath; }
    // After claim(): why the lock is not in the runtime folder (empty when it is).
    const std::string& passedOver() const { return m_passedOver; }

private:
    void onConnection();
    // Opens and locks the lock file in `folder`; the role, or nothing when that folder cannot hold the lock (why
    // goes to `why`).
    std::optional<Role> lockIn(const QString& folder, std::string& why);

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
