// Non-recursive folder watches on one inotify descriptor, read on the UI thread; unlike QFileSystemWatcher it sees
// in-place writes.
#include "services/inotify_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/error_handler.h"

namespace mivra {

namespace {
constexpr uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
}

std::string FolderEvent::toString() const {
    static const char* names[] = {
        "", "FileSystemCreateEvent", "FileSystemModifyEvent", "", "FileSystemDeleteEvent", "", "",
        "", "FileSystemMoveEvent"};
    std::string text =
        std::string(names[kind]) + "('" + logPath(path) + "', isDirectory=" + (isDirectory ? "true" : "false");
    if (kind == modify) text += std::string(", contentChanged=true");
    return text + ")";
}

InotifyWatcher::InotifyWatcher(QObject* parent) : QObject(parent) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return;  // every watch() then fails with the reason
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, guarded([this] { readEvents(); }));
}

InotifyWatcher::~InotifyWatcher() {
    m_notifier.reset();
    if (m_fd >= 0) ::close(m_fd);
}

int InotifyWatcher::watch(const QString& folder, EventHandler onEvent, ErrorHandler onError) {
    if (m_fd < 0) throw Error("inotify is not available: " + std::string(std::strerror(errno)));
    const QByteArray native = folder.toLocal8Bit();
    const int wd = inotify_add_watch(m_fd, native.constData(), kMask | IN_ONLYDIR);
    if (wd < 0) throw Error("Could not watch " + folder.toStdString() + ": " + std::strerror(errno));
    const int id = m_nextId++;
    m_watches[id] = {folder, wd, std::move(onEvent), std::move(onError)};
    return id;
}

bool InotifyWatcher::sharesDescriptor(int wd) const {
    for (const auto& [id, watch] : m_watches)
        if (watch.wd == wd && !watch.ended) return true;
    return false;
}

void InotifyWatcher::cancel(int id) {
    auto it = m_watches.find(id);
    if (it == m_watches.end()) return;
    const int wd = it->second.wd;
    const bool ended = it->second.ended;
    m_watches.erase(it);
    // The descriptor stays while another name of the same folder still uses it; an ended one is gone already.
    if (!ended && !sharesDescriptor(wd) && m_fd >= 0) inotify_rm_watch(m_fd, wd);
}

void InotifyWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) return;  // EAGAIN: drained
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            // The kernel dropped events of every watch (wd -1): say so, as nothing tells which files changed.
            const bool overflow = event->mask & IN_Q_OVERFLOW;
            std::vector<int> ids;
            for (const auto& [id, watch] : m_watches)
                if ((overflow || watch.wd == event->wd) && !watch.ended) ids.push_back(id);
            const bool folderGone = event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
            // A moved folder is still watched under its new name, where its events would carry the old paths.
            if ((event->mask & IN_MOVE_SELF) && !ids.empty()) inotify_rm_watch(m_fd, event->wd);
            for (int id : ids) {
                // Handlers may cancel watches: look each one up again and work on a copy.
                auto it = m_watches.find(id);
                if (it == m_watches.end()) continue;
                if (overflow) {
                    const ErrorHandler onError = it->second.onError;
                    if (onError) onError("too many events at once, some changes were missed");
                    continue;
                }
                if (folderGone) {
                    it->second.ended = true;
                    const ErrorHandler onError = it->second.onError;
                    if (onError) onError("the folder was removed or moved");
                    continue;
                }
                const Watch watch = it->second;
                FolderEvent out{FolderEvent::modify, watch.folder, bool(event->mask & IN_ISDIR), false};
                if (event->len > 0) out.path = watch.folder + "/" + QString::fromLocal8Bit(event->name);
                if (event->mask & IN_MODIFY) {
                    out.kind = FolderEvent::modify;
                    out.changesContent = true;
                } else if (event->mask & IN_ATTRIB) {
                    // A mode change may make a file readable again, whose earlier changes could not be read: what
                    // reading it gives may change, as after a write.
                    out.kind = FolderEvent::modify;
                    out.changesContent = true;
                } else if (event->mask & IN_MOVED_TO) {
                    out.kind = FolderEvent::move;
                    out.changesContent = true;
                } else if (event->mask & IN_MOVED_FROM) {
                    out.kind = FolderEvent::move;
                } else if (event->mask & IN_CREATE) {
                    out.kind = FolderEvent::create;
                } else if (event->mask & IN_DELETE) {
                    out.kind = FolderEvent::remove;
                } else {
                    continue;  // closes: the writes were reported already
                }
                if (watch.onEvent) watch.onEvent(out);
            }
        }
    }
}

}  // namespace mivra
