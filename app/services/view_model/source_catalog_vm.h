#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/config/config_file.h"
#include "base/log/logging.h"
#include "base/utils/error.h"
#include "services/file_system_monitoring_service.h"
#include "services/view_model/catalog_item_vm.h"
#include "services/view_model/source_catalog_state.h"
#include "services/view_model/state_notifier.h"
#include "sync/sync_service/sync_job_args.h"

namespace mivra {

class IsolateFunctionQueue;
class LatestTextWriter;
class SearchItemsProvider;
class SourceCatalogExtensionPoints;
class SourceCatalogVm;
class SyncService;

// A path that is already in the catalog.
class FileAlreadyExistsException : public Error {
public:
    explicit FileAlreadyExistsException(QString existing)
        : Error("File already exists in catalog: " + existing.toStdString()), path(std::move(existing)) {}
    QString path;
};

// The logger of the catalog and its entries' view models.
Logger& sourceCatalogLog();

// The catalog in memory: reads catalog.json once (in its constructor, or later through read()), publishes a new
// state after every change, keeps the live path map of all file entries, saves the tree after every change (serially,
// the newest tree winning), queues the sync jobs and tells the catalog listeners. UI thread only.
class SourceCatalogVm : public StateNotifier<SourceCatalogState> {
public:
    struct Dependencies {
        QString catalogPath;
        const SourceCatalogExtensionPoints* catalogExtensionPoint = nullptr;
        SyncService* syncService = nullptr;
        IsolateFunctionQueue* queue = nullptr;
        // Read and write failures for the status bar.
        ConfigErrorSink errors;
        // The search results, when they exist already.
        std::function<SearchItemsProvider*()> searchResults;
        // The tokenizer catalog the all-files job syncs against; none before it is loaded.
        std::function<std::shared_ptr<const TokenizerCatalogDto>()> tokenizerCatalog;
        // False: the constructor reads nothing and read() does it later (the application reads the file after the
        // window's first frame); until then the state is loading, allFilesMap() is null and ready() unfinished.
        bool readInConstructor = true;
    };

    explicit SourceCatalogVm(Dependencies dependencies);
    ~SourceCatalogVm() override;

    // Reads catalog.json, once; a later call does nothing. Throws what the read threw (ready() then holds it too).
    void read();
    bool isRead() const { return m_read; }
    // What the read found in catalog.json, handed over once (the text is not kept after): the association
    // migration works on the text read here rather than read the file again, which may have changed since or
    // be one that no read can take (a FIFO, a device).
    ConfigFileRead takeFileAsRead() { return std::exchange(m_fileAsRead, ConfigFileRead{m_fileAsRead.outcome, {}}); }
    // Whether this run has saved the catalog since its read (the read found none, the user added an entry).
    bool savedSinceRead() const { return m_savedSinceRead; }
    // Ends with the tree once the first load has ended (the file's tree or the default one).
    QFuture<std::shared_ptr<SourceCatalogDto>> ready() const { return m_ready; }
    // Saves the tree as it is now; not waited for.
    void writeConfig();
    void setSelectedOnly(const std::shared_ptr<CatalogItemDto>& entry);
    void unselectAll();
    std::shared_ptr<FileCatalogItemDto> getFileCatalogItemDto(const QString& path) const;
    // Every catalogued file by path: the one live map, changed in place on this thread as files come and go (not
    // part of the published state). A job handed it copies it on this thread when it starts, so a waiting
    // all-files job also covers the files added meanwhile. Null until the file is read: an unread catalog is not an
    // empty one, and a sync handed an empty map would remove every file's rows from the index.
    std::shared_ptr<const CatalogFilesMap> allFilesMap() const { return m_read ? m_files : nullptr; }
    // Throws a state error before the tree is loaded.
    std::shared_ptr<CatalogItemVm> rootVm();
    const std::optional<CreatingCatalogItem>& creatingOrEditingCatalogItem() const {
        return state().creatingCatalogItem;
    }
    void setModifyingElement(CreatingCatalogItem placeholder);
    void cancelCreatingElementIfExists();
    // Adds `label` under its parent (set by the caller to the placeholder's parent).
    void createNewElement(const std::shared_ptr<LabelCatalogItemDto>& label);
    // Makes `entry` the last child of `target`. Refused (false, nothing changed) for the root, for a target inside
    // the entry's own subtree and for the entry's own parent.
    bool moveCatalogItem(const std::shared_ptr<CatalogItemDto>& entry, const std::shared_ptr<CatalogItemDto>& target);

    CatalogItemsFamily& catalogItemsFamily() { return m_family; }
    // What the catalog file watcher follows: this holder's path map, and every new tree or structure pulse.
    CatalogFilesView catalogFilesView();
    // Blocks until the saves handed in so far are on disk (tests, benchmarks, the end of the process).
    void waitUntilWritten();
    // Bounded, for the end of the process; false when a write was still pending.
    bool waitUntilWritten(std::chrono::milliseconds timeout);

private:
    friend class CatalogItemVm;

    void readFromFile();
    void setStructureChanging();
    void addChild(CatalogItemVm& parentVm, const std::shared_ptr<FileCatalogItemDto>& entry);
    void remove(const std::shared_ptr<CatalogItemDto>& entry);
    void removeFileFromCache(const QString& path);
    void addFileToCache(const std::shared_ptr<FileCatalogItemDto>& entry);

    Dependencies m_deps;
    CatalogItemsFamily m_family;
    std::shared_ptr<CatalogFilesMap> m_files = std::make_shared<CatalogFilesMap>();
    std::unique_ptr<LatestTextWriter> m_writer;
    QPromise<std::shared_ptr<SourceCatalogDto>> m_readPromise;
    QFuture<std::shared_ptr<SourceCatalogDto>> m_ready;
    bool m_read = false;
    ConfigFileRead m_fileAsRead;
    bool m_savedSinceRead = false;
};

}  // namespace mivra
