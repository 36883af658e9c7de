#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "config/config_file.h"
#include "core/sync_service/sync_job_args.h"
#include "core/utils/error.h"
#include "services/file_system_monitoring_service.h"
#include "view_model/state_notifier.h"

namespace mivra {

class CatalogItemVm;
class IsolateFunctionQueue;
class LatestTextWriter;
class SearchItemsProvider;
class SourceCatalogExtensionPoints;
class SourceCatalogVm;
class SyncService;

// A path that is already in the catalog.
class FileAlreadyExistsException : public Error {
public:
    explicit FileAlreadyExistsException(QString path)
        : Error("File already exists in catalog: " + path.toStdString()), path(std::move(path)) {}
    QString path;
};

// The placeholder of a label being named: its parent is the entry the new label goes under. Never in the tree.
struct CreatingCatalogItem {
    std::shared_ptr<LabelCatalogItemDto> catalogItemDto;
    QString widgetKey;
};

// One immutable state of the catalog. `allFilesMap` is one map for the life of the holder, shared by every copy
// and changed in place; every copy holds its own selection list.
struct SourceCatalogState {
    std::shared_ptr<SourceCatalogDto> srcCatalogDto;
    bool isLoading = false;
    std::shared_ptr<CatalogFilesMap> allFilesMap = std::make_shared<CatalogFilesMap>();
    // Insertion-ordered, one member per entry (files by path).
    std::vector<std::shared_ptr<CatalogItemDto>> selectedCatalogDtos;
    std::shared_ptr<FileCatalogItemDto> selectedFileCatalogDto;
    std::shared_ptr<CatalogItemDto> selectedCatalogDto;
    std::optional<CreatingCatalogItem> creatingCatalogItem;
    bool isTreeStructureChanging = false;

    // A value given replaces the field, an absent one keeps it; only the two flags clear.
    struct Changes {
        std::shared_ptr<SourceCatalogDto> srcCatalogDto{};
        std::optional<bool> isLoading{};
        std::optional<std::vector<std::shared_ptr<CatalogItemDto>>> selectedCatalogDtos{};
        std::shared_ptr<FileCatalogItemDto> selectedFileCatalogDto{};
        std::shared_ptr<CatalogItemDto> selectedCatalogDto{};
        std::optional<CreatingCatalogItem> creatingCatalogItem{};
        std::optional<bool> isTreeStructureChanging{};
        // An empty selection, no selected file and no selected entry (values given for them are ignored).
        bool clearSelectedCatalogDtos = false;
        bool resetCreatingCatalogItem = false;
    };
    SourceCatalogState copyWith(Changes changes) const;
};

// The view models of the shown entries, one per entry (a file by its path, a label by identity). A member lives
// while it has a listener or a keep-alive link; one read with neither is disposed again at the next turn of the
// event loop.
class CatalogItemsFamily {
public:
    explicit CatalogItemsFamily(SourceCatalogVm& holder) : m_holder(holder) {}
    ~CatalogItemsFamily();

    std::shared_ptr<CatalogItemVm> read(const std::shared_ptr<CatalogItemDto>& entry);
    // Keeps the entry's member alive while the returned link is held.
    std::shared_ptr<void> keepAlive(const std::shared_ptr<CatalogItemDto>& entry);
    bool contains(const std::shared_ptr<CatalogItemDto>& entry) const;
    // Called by a member whose last listener or link went.
    void scheduleDisposalCheck(const std::string& key);

    static std::string keyOf(const CatalogItemDto& entry);

private:
    void disposeIfUnused(const std::string& key);

    SourceCatalogVm& m_holder;
    std::map<std::string, std::shared_ptr<CatalogItemVm>> m_members;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The view model of one catalog entry. Equal to another whose entry is equal; notifies only while it has
// listeners and is not disposed.
class CatalogItemVm {
public:
    CatalogItemVm(std::shared_ptr<CatalogItemDto> entry, SourceCatalogVm& holder);
    virtual ~CatalogItemVm() = default;

    // A label's or a file entry's view model; any other entry is an invalid argument "Unsupported Catalog Item ..".
    static std::shared_ptr<CatalogItemVm> createCatalogItemVm(const std::shared_ptr<CatalogItemDto>& entry,
                                                              SourceCatalogVm& holder);

    const std::shared_ptr<CatalogItemDto>& catalogItemDto() const { return m_entry; }
    bool isEditing() const { return m_isEditing; }
    bool isDisposed() const { return m_isDisposed; }
    bool operator==(const CatalogItemVm& other) const { return m_entry->equals(*other.m_entry); }
    size_t hash() const { return m_entry->hash(); }

    // Adds a file entry under this entry; FileAlreadyExistsException for a catalogued path, with nothing changed.
    void addChild(const std::shared_ptr<FileCatalogItemDto>& entry);
    // Removes this entry (and its subtree) from the catalog.
    void remove();
    void modify();
    void save();
    void cancelEditingOrCreation();
    void setExpanded(bool expanded);
    void notifyListeners();
    void dispose();

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    bool hasListeners() const { return !m_listeners.empty(); }
    // Keep-alive links taken on this member (by the family).
    int& links() { return m_links; }

protected:
    SourceCatalogVm& m_holder;

private:
    std::shared_ptr<CatalogItemDto> m_entry;
    bool m_isDisposed = false;
    bool m_isEditing = false;
    std::map<int, std::function<void()>> m_listeners;
    int m_lastListenerId = 0;
    int m_links = 0;
};

class FileCatalogItemVm : public CatalogItemVm {
public:
    using CatalogItemVm::CatalogItemVm;
    // The base name of the path, computed once.
    const QString& fileName();
    void notify();
    void setLoadingTokens(bool isLoading, bool skipNotify = false);

private:
    std::optional<QString> m_fileName;
};

class LabelCatalogItemVm : public CatalogItemVm {
public:
    using CatalogItemVm::CatalogItemVm;
};

// The catalog in memory: loads catalog.json once, publishes an immutable state after every change, keeps the
// path map of all file entries, saves the tree after every change (serially, the newest tree winning), queues the
// sync jobs and tells the catalog listeners. UI thread only.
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
    };

    explicit SourceCatalogVm(Dependencies dependencies);
    ~SourceCatalogVm() override;

    // Ends with the tree once the first load has ended (the file's tree or the default one).
    QFuture<std::shared_ptr<SourceCatalogDto>> ready() const { return m_ready; }
    // Saves the tree as it is now; not waited for.
    void writeConfig();
    void setSelectedOnly(const std::shared_ptr<CatalogItemDto>& entry);
    void unselectAll();
    std::shared_ptr<FileCatalogItemDto> getFileCatalogItemDto(const QString& path) const;
    const std::shared_ptr<CatalogFilesMap>& allFilesMap() const { return state().allFilesMap; }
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

private:
    friend class CatalogItemVm;

    void readFromFile();
    void setStructureChanging();
    void addChild(CatalogItemVm& parentVm, const std::shared_ptr<FileCatalogItemDto>& entry);
    void remove(const std::shared_ptr<CatalogItemDto>& entry);
    void removeFileFromCache(const QString& path);

    Dependencies m_deps;
    CatalogItemsFamily m_family;
    std::unique_ptr<LatestTextWriter> m_writer;
    QFuture<std::shared_ptr<SourceCatalogDto>> m_ready;
};

}  // namespace mivra
