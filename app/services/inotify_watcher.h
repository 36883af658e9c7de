#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace mivra {

// One file-system event of a watched folder. Kind numbers: create 1, modify 2, delete 4, move 8.
struct FolderEvent {
    enum Kind { create = 1, modify = 2, remove = 4, move = 8 };
    Kind kind;
    QString path;  // folder + "/" + name; the folder itself for its own events
    bool isDirectory = false;
    // Written in place, replaced by a file renamed over this path (an editor's save through a temporary file), or its
    // mode or dates changed (a file that becomes readable again).
    bool changesContent = false;
    std::string toString() const;
};

// Non-recursive folder watches on one inotify descriptor, read on the UI thread through a QSocketNotifier
// (QFileSystemWatcher misses in-place writes in watched folders).
class InotifyWatcher : public QObject {
public:
    using EventHandler = std::function<void(const FolderEvent&)>;
    using ErrorHandler = std::function<void(const QString& error)>;

    explicit InotifyWatcher(QObject* parent = nullptr);
    ~InotifyWatcher() override;

    // Returns a watch id. Throws mivra::Error (for instance for a folder that does not exist). A folder that is
    // removed or moved away reports one error and then nothing more; lost events are reported to every watch.
    int watch(const QString& folder, EventHandler onEvent, ErrorHandler onError);
    void cancel(int id);

private:
    void readEvents();
    bool sharesDescriptor(int wd) const;

    struct Watch {
        QString folder;
        int wd;
        EventHandler onEvent;
        ErrorHandler onError;
        bool ended = false;
    };
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // By our own ids: inotify gives one descriptor per folder inode, so two names of one folder share it.
    std::map<int, Watch> m_watches;
    int m_nextId = 1;
};

}  // namespace mivra
