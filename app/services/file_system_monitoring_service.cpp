// Watches the folders of all catalogued files and reports each change of a catalogued file's content; the watches
// move only when the catalog changes in a way that moves them.
#include "services/file_system_monitoring_service.h"

#include <QFileInfo>
#include <set>

#include "base/log/logging.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("file_system_monitoring_service");
}

std::string setText(const QStringList& items) {
    return QString("{%1}").arg(items.join(", ")).toStdString();
}

QString withoutTrailingSeparators(QString folder) {
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    return folder;
}

}  // namespace

FileSystemMonitoringService::FileSystemMonitoringService(CatalogFilesView catalog) : m_catalog(std::move(catalog)) {}

void FileSystemMonitoringService::addSingleListener(Listener listener) {
    m_listeners.clear();
    m_listeners.push_back(std::move(listener));
}

void FileSystemMonitoringService::startMonitoring() {
    if (m_started) return;
    if (m_catalog.subscribe) m_catalog.subscribe([this] { recompute(); });
    m_started = true;
}

void FileSystemMonitoringService::setCatalog(CatalogFilesView catalog) {
    m_catalog = std::move(catalog);
    if (m_started && m_catalog.subscribe) m_catalog.subscribe([this] { recompute(); });
}

QStringList FileSystemMonitoringService::watchedFolders() const {
    QStringList folders;
    for (const auto& [folder, id] : m_watches) folders << folder;
    return folders;
}

void FileSystemMonitoringService::recompute() {
    const QStringList files = m_catalog.filePaths ? m_catalog.filePaths() : QStringList();
    std::set<QString> wanted;
    QStringList folderList;
    for (const QString& file : files) {
        const QString folder = withoutTrailingSeparators(QFileInfo(file).path());
        if (wanted.insert(folder).second) folderList << folder;
    }
    log().fine([&] {
        return "Catalog changed: Watching file system monitoring service directories=" + setText(folderList) +
               " \n     and files=" + setText(files);
    });
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        m_watcher.cancel(it->second);
        it = m_watches.erase(it);
    }
    for (const QString& folder : folderList) {
        if (m_watches.count(folder)) continue;
        try {
            const int id = m_watcher.watch(
                folder, [this](const FolderEvent& event) { onEvent(event); },
                [folder](const QString& error) {
                    // The watch stays remembered: a folder removed or moved away is watched again only after it left
                    // the catalog once.
                    log().severe("Error watching directory " + logPath(folder) + ": " + error.toStdString());
                });
            m_watches[folder] = id;
        } catch (const std::exception&) {
            // Not remembered, so the next recomputation tries again.
        }
    }
}

void FileSystemMonitoringService::onEvent(const FolderEvent& event) {
    log().fine([&] {
        return "Event " + event.toString() + " type = " + std::to_string(int(event.kind)) + " for path " +
               event.path.toStdString();
    });
    // Writes in place and files renamed over a catalogued path (editors that save through a temporary file).
    if (!event.changesContent || event.isDirectory) return;
    if (!m_catalog.contains || !m_catalog.contains(event.path)) return;
    log().fine([&] {
        return "FileSystemModifyEvent " + event.toString() + " type = " + std::to_string(int(event.kind)) +
               " for path " + event.path.toStdString();
    });
    auto entry = m_catalog.entry ? m_catalog.entry(event.path) : nullptr;
    if (!entry) {
        log().warning("fileCatalogItem not found in catalog after event: " + event.toString());
        return;
    }
    const auto listeners = m_listeners;
    for (const auto& listener : listeners) listener(*entry);
}

}  // namespace mivra
