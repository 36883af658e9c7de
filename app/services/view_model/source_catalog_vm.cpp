// The catalog in memory: every change publishes a new state and is saved serially, the newest tree winning; a
// refused change leaves memory and disk as they were.
#include "services/view_model/source_catalog_vm.h"

#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QTimer>

#include "base/config/latest_text_writer.h"
#include "base/log/logging.h"
#include "core/background/isolate_function_queue.h"
#include "core/error_handler.h"
#include "core/extension/extension_points.h"
#include "services/view_model/catalog_tree.h"
#include "services/view_model/search_items_provider.h"
#include "sync/sync_service/sync_service.h"

namespace mivra {

// Holds the live catalog tree and an index of its files by path, and carries out the edits and
// selections made on them. Reading builds both from the config file, or from a default tree, and
// has to come before rootVm() can answer. An edit of the tree checks its preconditions, changes
// the shared tree in place, brings the path index into line where files are involved, pulses the
// structure flag for listeners and queues a save. Selection and the naming placeholder live only
// in the published state and are not saved. Adding or removing files also starts background sync
// when a sync service and queue are given.
Logger& sourceCatalogLog() {
    return Logger::get("vm_source_catalog");
}

namespace {

Logger& log() {
    return sourceCatalogLog();
}

std::string text(const std::shared_ptr<CatalogItemDto>& entry) {
    return catalogItemLogText(entry);
}

// Compares by equals(), not by address, so two objects for one entry can match. A null matches
// only another null.
bool sameEntry(const std::shared_ptr<CatalogItemDto>& a, const std::shared_ptr<CatalogItemDto>& b) {
    if (!a || !b) return a == b;
    return a->equals(*b);
}

std::string mapText(const CatalogFilesMap& files) {
    std::string out = "{";
    bool first = true;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        out += (first ? "" : ", ") + it.key().toStdString();
        first = false;
    }
    return out + "}";
}

// An entry whose child list is absent prints as [], the same as one whose list is empty.
std::string childrenText(const CatalogItemDto& entry) {
    std::string out = "[";
    if (entry.children)
        for (std::size_t i = 0; i < entry.children->size(); ++i) out += (i ? ", " : "") + text((*entry.children)[i]);
    return out + "]";
}

}  // namespace

namespace {

// The holder starts out as loading, so when the constructor does not read, listeners see isLoading
// true until read() has run.
SourceCatalogState loadingState() {
    SourceCatalogState state;
    state.isLoading = true;
    return state;
}

}  // namespace

// ---- holder ----

SourceCatalogVm::SourceCatalogVm(Dependencies dependencies)
    : StateNotifier(loadingState()), m_deps(std::move(dependencies)), m_family(*this) {
    // A failed save is logged and reported through the callback; the tree in memory stays as it
    // is.
    m_writer = std::make_unique<LatestTextWriter>(m_deps.catalogPath,
                                                  [this](const std::string& error, const std::string& stack) {
                                                      log().severe("Could not write Config", error, stack);
                                                      if (m_deps.errors)
                                                          m_deps.errors(kConfigErrorMessage, std::nullopt);
                                                  });
    // The future has to be in place before read() is called: a default-constructed QFuture already
    // counts as finished, and read() would return at once.
    m_readPromise.start();
    m_ready = m_readPromise.future();
    if (m_deps.readInConstructor) read();
}

// Defined here because the unique_ptr to LatestTextWriter needs the complete type to delete it.
SourceCatalogVm::~SourceCatalogVm() = default;

// Runs at most one read to its end. A failure reaches both those waiting on the future and the
// caller, and it finishes the future, so a later call returns without trying again.
void SourceCatalogVm::read() {
    if (m_read || m_ready.isFinished()) return;
    try {
        readFromFile();
    } catch (...) {
        m_readPromise.setException(std::current_exception());
        m_readPromise.finish();
        throw;
    }
    // The result is given only after readFromFile() has published the tree, so whoever waits on
    // the future finds it in the state too.
    m_readPromise.addResult(state().srcCatalogDto);
    m_readPromise.finish();
}

void SourceCatalogVm::readFromFile() {
    setState(state().copyWith({.isLoading = true}));
    // Ends the loading state on every way out, an exception included. On success it runs last, so
    // the tree is first published with isLoading still true, then once more with false.
    const auto finish = qScopeGuard([this] { setState(state().copyWith({.isLoading = false})); });
    std::shared_ptr<SourceCatalogDto> tree;
    const bool read = readConfigFile(
        m_deps.catalogPath, log(), "readFromFile() sorce catalog file nor present. default config will be used: ",
        [&](const Json& json) { tree = std::make_shared<SourceCatalogDto>(SourceCatalogDto::fromJson(json)); },
        m_deps.errors, &m_fileAsRead);
    // The default stands in when the file was not read, gave no tree, or gave a tree without a
    // root; the code below relies on a root.
    if (!read || !tree || !tree->rootCatalogItem) tree = defaultCatalogTree();
    const bool lifted = liftChildrenOfNonLabels(tree->rootCatalogItem, [](const CatalogItemDto& entry) {
        log().warning("readFromFile() " + catalogItemLogText(entry) + " holds entries; they move up beside it");
    });
    // The index is filled aside and moved into the shared map in one step, after the lifting above
    // has settled where entries stand.
    CatalogFilesMap files;
    traverseAllChildren(tree->rootCatalogItem, [&](const std::shared_ptr<CatalogItemDto>& entry) {
        if (entry->type == CatalogItemTypeDto::file) {
            auto file = std::static_pointer_cast<FileCatalogItemDto>(entry);
            files.insert(file->path, file);
        }
    });
    *m_files = std::move(files);
    // Read from here on, for the listeners of the states below too.
    m_read = true;
    log().fine([&] {
        return "readFromFile() fileset: " + mapText(*m_files) +
               " srcCatalogDto.children=" + childrenText(*tree->rootCatalogItem);
    });
    // Parents come before publishing: removing and moving find an entry's label through its parent
    // link, and an entry without one is taken for the root. Publishing in turn comes before the
    // save, since writeConfig() takes the tree from the state.
    setParentsInCatalogItems(tree->rootCatalogItem);
    setState(state().copyWith({.srcCatalogDto = tree}));
    // The file then agrees with the tree shown.
    if (lifted) writeConfig();
    log().fine("readFromFile() loaded");
}

void SourceCatalogVm::writeConfig() {
    const std::shared_ptr<SourceCatalogDto>& tree = state().srcCatalogDto;
    if (!tree) {
        log().info("writeConfig() fileCatalogDto is null. nothing to write. return");
        return;
    }
    // Encoded now, so the save holds the tree of this moment; the writer keeps only the newest waiting text.
    m_writer->write(encodeConfigJson(tree->toJson()));
    // Set once the text is handed to the writer, which does not mean it has reached the disk.
    m_savedSinceRead = true;
}

// Gives other code read access to the path index without owning the holder. The functions may
// outlive it: through the QPointer they then answer with no paths, false or null, and subscribing
// does nothing.
CatalogFilesView SourceCatalogVm::catalogFilesView() {
    CatalogFilesView view;
    QPointer<SourceCatalogVm> self(this);
    view.filePaths = [self] {
        QStringList paths;
        if (self) paths = self->m_files->keys();
        return paths;
    };
    view.contains = [self](const QString& path) { return self && self->m_files->contains(path); };
    view.entry = [self](const QString& path) -> std::shared_ptr<const FileCatalogItemDto> {
        return self ? self->getFileCatalogItemDto(path) : nullptr;
    };
    view.subscribe = [self](std::function<void()> onChange) {
        if (!self) return;
        // The filter starts from the tree and flag of this moment, so later states are judged
        // against them. It is shared because the listener is stored as a copyable function, and
        // its copies must go on with the same filter.
        auto filter = std::make_shared<CatalogChangeFilter>(self->state().srcCatalogDto.get(),
                                                            self->state().isTreeStructureChanging);
        self->addListener(
            [filter, onChange = std::move(onChange)](const SourceCatalogState&, const SourceCatalogState& next) {
                if (filter->changed(next.srcCatalogDto.get(), next.isTreeStructureChanging)) onChange();
            });
    };
    return view;
}

void SourceCatalogVm::waitUntilWritten() {
    m_writer->waitUntilWritten();
}

bool SourceCatalogVm::waitUntilWritten(std::chrono::milliseconds timeout) {
    return m_writer->waitUntilWritten(timeout);
}

// Call it after the tree has been changed, since listeners run during these calls and read the
// shared tree as it is then.
void SourceCatalogVm::setStructureChanging() {
    setState(state().copyWith({.isTreeStructureChanging = true}));
    setState(state().copyWith({.isTreeStructureChanging = false}));
}

std::shared_ptr<FileCatalogItemDto> SourceCatalogVm::getFileCatalogItemDto(const QString& path) const {
    return m_files->value(path);
}

// Throws until a tree has been published, so callers wait for the read first.
std::shared_ptr<CatalogItemVm> SourceCatalogVm::rootVm() {
    if (!state().srcCatalogDto) throw Error("The catalog is not loaded yet");
    return m_family.read(state().srcCatalogDto->rootCatalogItem);
}

// Puts a new file under the parent. A path already in the catalog is refused before anything
// changes, since the index holds one entry for a path.
void SourceCatalogVm::addChild(CatalogItemVm& parentVm, const std::shared_ptr<FileCatalogItemDto>& entry) {
    log().fine("LabelCatalogItemVm.addResourceItem() " + text(entry));
    if (m_files->contains(entry->path)) throw FileAlreadyExistsException(entry->path);
    const std::shared_ptr<CatalogItemDto> parent = parentVm.catalogItemDto();
    appendChild(parent, entry);
    writeConfig();
    addFileToCache(entry);
    // Keeps the parent's view model alive while the sync runs. Without a sync the link ends with
    // this method.
    std::shared_ptr<void> link = m_family.keepAlive(parent);
    if (m_deps.syncService && m_deps.queue) {
        QPointer<QObject> guard(this);
        // The tree, the queued save and the index already hold the entry here, so the sync works
        // on a file that is fully part of the catalog.
        m_deps.syncService->syncCatalogItemInBackground(
            entry, *m_deps.queue, std::nullopt, {},
            [this, guard, link](const std::shared_ptr<FileCatalogItemDto>& synced) mutable {
                // The callback can run after the holder is gone, and m_family goes with it, so the
                // guard is checked before either is touched.
                if (guard) {
                    auto member = m_family.read(synced);
                    if (member->hasListeners()) member->notifyListeners();
                }
                // Lets go of the parent as soon as the sync reports, not when the stored callback
                // is destroyed.
                link.reset();
            });
    }
    if (m_deps.catalogExtensionPoint) m_deps.catalogExtensionPoint->notifyCatalogItemAdded();
    // Comes after the index is updated, so a listener that asks for the files finds the new path.
    setStructureChanging();
}

void SourceCatalogVm::addFileToCache(const std::shared_ptr<FileCatalogItemDto>& entry) {
    m_files->insert(entry->path, entry);
}

void SourceCatalogVm::removeFileFromCache(const QString& path) {
    m_files->remove(path);
    // The index is not part of the state, so an otherwise unchanged copy is published to tell
    // listeners. Removing a label with three files publishes three of these before the structure
    // pulse.
    setState(state().copyWith({}));
}

// Removes an entry with all below it. The root has no parent and is refused with a logic_error,
// which reaches the caller; other standard exceptions met during the change are logged and not
// passed on, so a normal return does not prove that each step ran.
void SourceCatalogVm::remove(const std::shared_ptr<CatalogItemDto>& entry) {
    const std::shared_ptr<CatalogItemDto> parent = entry->parent.lock();
    if (!parent) throw std::logic_error("Cannot remove: No parent in catalog item " + text(entry));

    // Gathered while the subtree is still whole; the index, the sync and the extension point all
    // need this list after the entry is detached.
    std::vector<std::shared_ptr<FileCatalogItemDto>> removed;
    traverseAllChildren(entry, [&](const std::shared_ptr<CatalogItemDto>& e) {
        if (e->type == CatalogItemTypeDto::file) removed.push_back(std::static_pointer_cast<FileCatalogItemDto>(e));
    });
    // Every precondition before the first change, so that a refusal leaves memory and disk as they were.
    std::shared_ptr<const TokenizerCatalogDto> tokenizers;
    // Only the sync of files needs the tokenizers, so a label without files can be removed before
    // their catalog is loaded.
    if (!removed.empty()) {
        tokenizers = m_deps.tokenizerCatalog ? m_deps.tokenizerCatalog() : nullptr;
        if (!tokenizers)
            throw std::logic_error("Cannot remove " + text(entry) + ": the tokenizer catalog is not loaded yet");
    }

    // Tells the handlers below whether there is a change to save. If clearing the search results
    // throws, the tree is untouched and the file is left alone.
    bool treeChanged = false;
    try {
        if (m_deps.searchResults)
            if (SearchItemsProvider* results = m_deps.searchResults()) results->clearResults();
        detachFromParent(parent, entry.get());
        treeChanged = true;
        // The paths leave the index before the sync starts, because the sync is given that same
        // index and must no longer find them there.
        for (const auto& file : removed) removeFileFromCache(file->path);
        if (!removed.empty() && m_deps.syncService && m_deps.queue)
            m_deps.syncService->syncAllSourceCatalogInBackground(m_files, tokenizers, *m_deps.queue);
        setStructureChanging();
        if (m_deps.catalogExtensionPoint) {
            // Files are announced first, then the label that held them; a file removed by itself
            // is announced once, through the list.
            for (const auto& file : removed) m_deps.catalogExtensionPoint->notifyCatalogItemRemoved(file);
            if (entry->type == CatalogItemTypeDto::label) m_deps.catalogExtensionPoint->notifyCatalogItemRemoved(entry);
        }
        // Drops the whole selection, also entries that were not removed.
        unselectAll();
        writeConfig();
    } catch (const std::logic_error&) {
        if (treeChanged) writeConfig();
        throw;
    } catch (const std::exception& e) {
        // The tree already changed in memory: the file follows it, so the two never disagree.
        if (treeChanged) writeConfig();
        log().severe(std::string("Error removing file from catalog: ") + e.what());
    }
}

// Moves an entry into a label, or right behind a target that is no label. The checks all come
// before the first change, so a false return means the tree is as it was and nothing was published
// or saved.
bool SourceCatalogVm::moveCatalogItem(const std::shared_ptr<CatalogItemDto>& entry,
                                      const std::shared_ptr<CatalogItemDto>& target) {
    if (!entry || !target) return false;
    const std::shared_ptr<CatalogItemDto> oldParent = entry->parent.lock();
    if (!oldParent) {
        log().warning("moveCatalogItem() refused: the root cannot be moved");
        return false;
    }
    // Only labels hold entries: onto any other entry, the moved one goes right after it, under the same label.
    const bool beside = !target->takesChildren();
    const std::shared_ptr<CatalogItemDto> newParent = beside ? target->parent.lock() : target;
    // A target that holds no entries and has no parent offers no place, and an entry cannot go
    // behind itself.
    if (!newParent || (beside && target.get() == entry.get())) {
        log().warning("moveCatalogItem() refused: no place beside the target: movingCatalogItemDto=" + text(entry) +
                      " targetParentDto=" + text(target));
        return false;
    }
    // Dropping onto the label it is already in changes nothing. Dropping onto a sibling file is
    // not caught here: that reorders the entries within the label.
    if (!beside && target.get() == oldParent.get()) {
        log().fine("return. tried to move to the same parent: movingCatalogItemDto=" + text(entry) +
                   " targetParentDto=" + text(target));
        return false;
    }
    // A place inside the entry's own subtree would cut the subtree off the tree and make it a cycle.
    for (std::shared_ptr<CatalogItemDto> at = newParent; at; at = at->parent.lock()) {
        // The walk begins at the new parent itself, so a label dropped onto itself is refused too.
        // With label L holding label M holding file f, moving L onto f gives M as the new parent;
        // the next step up is L, and the move is refused.
        if (at.get() == entry.get()) {
            log().warning("moveCatalogItem() refused: the target is inside the moved entry: movingCatalogItemDto=" +
                          text(entry) + " targetParentDto=" + text(target));
            return false;
        }
    }
    // Detached before the target is looked up, because taking the entry out can shift its
    // siblings. With A, B, C under one label, moving A onto B leaves B, C; B is found first, and A
    // goes in behind it: B, A, C.
    detachFromParent(oldParent, entry.get());
    if (!newParent->children) newParent->children.emplace();
    auto& siblings = *newParent->children;
    // The end is the place for a move into a label, and also the fallback if the target is not
    // found among the siblings.
    auto at = siblings.end();
    if (beside) {
        at = std::find_if(siblings.begin(), siblings.end(),
                          [&](const std::shared_ptr<CatalogItemDto>& c) { return c.get() == target.get(); });
        if (at != siblings.end()) ++at;
    }
    siblings.insert(at, entry);
    // Set before the pulse, so listeners that walk up from the entry already reach its new label.
    entry->parent = newParent;
    setStructureChanging();
    writeConfig();
    return true;
}

// Makes the entry the whole selection. If it already is, nothing is published and nobody is
// notified.
void SourceCatalogVm::setSelectedOnly(const std::shared_ptr<CatalogItemDto>& entry) {
    log().finer("setSelectedOnly() catalogItem=" + text(entry));
    const SourceCatalogState& s = state();
    if (s.selectedCatalogDtos.size() == 1 && sameEntry(s.selectedCatalogDtos.front(), entry)) {
        log().finer("setSelectedOnly() already selected. modifycatalogItem=" + text(entry));
        return;
    }
    std::shared_ptr<FileCatalogItemDto> file;
    if (entry->type == CatalogItemTypeDto::file) {
        file = std::static_pointer_cast<FileCatalogItemDto>(entry);
        // The selected search hit is dropped only when another file is chosen; choosing the same
        // file again, say out of a larger selection, keeps it.
        if (!sameEntry(s.selectedFileCatalogDto, entry)) {
            if (m_deps.searchResults)
                if (SearchItemsProvider* results = m_deps.searchResults()) results->unselectSearchItems();
        }
        if (m_deps.catalogExtensionPoint) m_deps.catalogExtensionPoint->notifyCatalogItemAdded();
    }
    // For an entry that is not a file, the file pointer is null, which copyWith() takes as absent:
    // the file selected before stays in selectedFileCatalogDto while the other two fields move to
    // the entry.
    setState(state().copyWith({.selectedCatalogDtos = std::vector<std::shared_ptr<CatalogItemDto>>{entry},
                               .selectedFileCatalogDto = file,
                               .selectedCatalogDto = entry}));
}

void SourceCatalogVm::unselectAll() {
    log().fine("unselectAll()");
    // Taken before the state is cleared, since the log line at the end tells what was selected.
    const std::size_t count = state().selectedCatalogDtos.size();
    const std::string file = text(state().selectedFileCatalogDto);
    setState(state().copyWith({.clearSelectedCatalogDtos = true}));
    log().info("unselectAll() selectedCatalogDtos=" + std::to_string(count) + " selectedFileCatalogDto=" + file);
}

// The placeholder arrives in the same state that raises the structure flag, so a listener reacting
// to the flag already sees it.
void SourceCatalogVm::setModifyingElement(CreatingCatalogItem placeholder) {
    setState(state().copyWith({.creatingCatalogItem = std::move(placeholder), .isTreeStructureChanging = true}));
    setState(state().copyWith({.isTreeStructureChanging = false}));
}

void SourceCatalogVm::cancelCreatingElementIfExists() {
    log().finer([&] {
        return "SourceCatalogVm.cancelCreatingElementIfExists creatingOrEditingCatalogItem=" +
               (state().creatingCatalogItem ? text(state().creatingCatalogItem->catalogItemDto) : std::string("null"));
    });
    // Publishes nothing when no label is being named, so it can be called freely.
    if (state().creatingCatalogItem) setState(state().copyWith({.resetCreatingCatalogItem = true}));
}

// Puts a named label at the end of its parent's entries. The caller must have set the label's
// parent; without one it throws before anything changes.
void SourceCatalogVm::createNewElement(const std::shared_ptr<LabelCatalogItemDto>& label) {
    log().fine(" createNewElement() newCatalogItem=" + text(label));
    const std::shared_ptr<CatalogItemDto> parent = label->parent.lock();
    if (!parent) throw std::logic_error("createNewElement(): the new label has no parent");
    if (!parent->children) parent->children.emplace();
    parent->children->push_back(label);
    // The placeholder goes in the same state that announces the label, so listeners are not shown
    // both at once.
    setState(state().copyWith({.isTreeStructureChanging = true, .resetCreatingCatalogItem = true}));
    setState(state().copyWith({.isTreeStructureChanging = false}));
    writeConfig();
}

}  // namespace mivra
