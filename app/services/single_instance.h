#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace mivra {

// One running Mivra per configuration folder: two processes would write the same files, database and log, and the
// second could not grab the hot key. The first start holds an advisory lock (flock) on a file in the user's runtime
// folder and listens on a local socket beside it; a later start finds the lock held, asks the first over the socket
// to bring its window up, and ends. The kernel drops the lock of a process that died, so a lock or socket file left
// behind by a crash is taken over by the next start.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,  // this process holds the lock
        later,  // another running process holds it
        alone,  // no lock could be made (no usable runtime folder): runs unguarded
    };

    // `runtimeFolder`: private to the user; `key`: what tells instances apart (the configuration folder's path).
    SingleInstance(QString runtimeFolder, const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR when set, else Qt's per-user fallback.
    static QString defaultRuntimeFolder();

    // Takes the lock when it is free; as the first, listens for later starts. Why a role is `alone` (or why the
    // first cannot listen) goes to `failure`.
    Role claim(std::string* failure = nullptr);
    // For a later start: asks the first to show its window, waiting for its answer at most `timeoutMs` (the first may
    // still be starting). False when no answer came.
    bool askFirstToShow(int timeoutMs);
    // For the first: called on the UI thread for each later start's request.
    void setShowRequestHandler(std::function<void()> handler) { m_onShowRequest = std::move(handler); }

    const QString& lockPath() const { return m_lockPath; }
    const QString& socketPath() const { return m_socketPath; }

private:
    void onConnection();

    QString m_lockPath;
    QString m_socketPath;
    int m_lockFd = -1;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onShowRequest;
};

}  // namespace mivra
