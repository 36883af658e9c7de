#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/config/source_catalog_dto.h"
#include "services/inotify_watcher.h"

namespace mivra {

// What the watcher reads of the catalog state.
struct CatalogFilesView {
    // The keys of the current path map (full paths of all catalogued files).
    std::function<QStringList()> filePaths;
    // Whether `path` is a key of the current path map, and its entry (which may be missing).
    std::function<bool(const QString&)> contains;
    std::function<std::shared_ptr<const FileCatalogItemDto>(const QString&)> entry;
    // Calls `onChange` whenever the catalog record becomes another object or the tree-structure flag flips; never
    // for the state current when it subscribes.
    std::function<void(std::function<void()> onChange)> subscribe;
};

// Decides, state after state, whether the catalog changed in a way that moves the watches.
class CatalogChangeFilter {
public:
    CatalogChangeFilter(const void* record, bool isTreeStructureChanging)
        : m_record(record), m_changing(isTreeStructureChanging) {}
    bool changed(const void* record, bool isTreeStructureChanging) {
        const bool result = record != m_record || isTreeStructureChanging != m_changing;
        m_record = record;
        m_changing = isTreeStructureChanging;
        return result;
    }

private:
    const void* m_record;
    bool m_changing;
};

// Watches the folders of all catalogued files and reports each change of a catalogued file's content.
class FileSystemMonitoringService {
public:
    using Listener = std::function<void(const FileCatalogItemDto&)>;

    explicit FileSystemMonitoringService(CatalogFilesView catalog);

    // Replaces every earlier listener.
    void addSingleListener(Listener listener);
    // Follows the catalog from now on; a second call does nothing.
    void startMonitoring();
    // The catalog state to follow, for a state made after the watcher; followed at once when already started.
    void setCatalog(CatalogFilesView catalog);

    // The folders watched now (tests and diagnostics).
    QStringList watchedFolders() const;
    // Recomputes the watches from the current catalog.
    void recompute();

private:
    void onEvent(const FolderEvent& event);

    CatalogFilesView m_catalog;
    InotifyWatcher m_watcher;
    std::map<QString, int> m_watches;  // folder -> watch id
    std::vector<Listener> m_listeners;
    bool m_started = false;
};

}  // namespace mivra
