// The catalog in memory and its entries' view models: every change publishes a new immutable state and is saved
// serially, the newest tree winning; a refused change leaves memory and disk as they were.
#include "view_model/source_catalog_vm.h"

#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QTimer>
#include <sstream>

#include "config/latest_text_writer.h"
#include "core/background/isolate_function_queue.h"
#include "core/error_handler.h"
#include "core/extension/extension_points.h"
#include "core/sync_service/sync_service.h"
#include "core/utils/logging.h"
#include "view_model/search_items_provider.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("vm_source_catalog");
}

std::string text(const std::shared_ptr<CatalogItemDto>& entry) {
    return entry ? entry->toString() : std::string("null");
}

// The names serve log lines and the exception text of createCatalogItemVm. A type value outside
// the three cases falls through to the general name.
std::string className(const CatalogItemDto& entry) {
    switch (entry.type) {
        case CatalogItemTypeDto::label:
            return "LabelCatalogItemDto";
        case CatalogItemTypeDto::file:
            return "FileCatalogItemDto";
        case CatalogItemTypeDto::folder:
            return "FolderCatalogItemDto";
    }
    return "CatalogItemDto";
}

// Null matches only null. Two separate objects count as the same entry when `equals` says so,
// unlike detachFromParent, which goes by address.
bool sameEntry(const std::shared_ptr<CatalogItemDto>& a, const std::shared_ptr<CatalogItemDto>& b) {
    if (!a || !b) return a == b;
    return a->equals(*b);
}

// The root, then each child followed by its descendants, in list order.
void traverseAllChildren(const std::shared_ptr<CatalogItemDto>& entry,
                         const std::function<void(const std::shared_ptr<CatalogItemDto>&)>& visit) {
    // The entry is visited before its children, and the loop runs over the live list, so `visit`
    // must not add or remove children of the entries being walked.
    visit(entry);
    if (!entry->children) return;
    for (const auto& child : *entry->children)
        if (child) traverseAllChildren(child, visit);
}

// The parent link is weak (users call `lock()` on it), so parent and child do not keep each other
// alive. The root passed in gets no parent here, and its missing parent is how remove() and
// moveCatalogItem() recognise it.
void setParentsInCatalogItems(const std::shared_ptr<CatalogItemDto>& entry) {
    if (!entry->children) return;
    for (const auto& child : *entry->children) {
        if (!child) continue;
        child->parent = entry;
        setParentsInCatalogItems(child);
    }
}

// Entries that hold no others (files, folders) give theirs to their own parent, right after themselves, so a
// catalog.json written by hand or by an older version still shows every file. Whether anything moved.
bool liftChildrenOfNonLabels(const std::shared_ptr<CatalogItemDto>& entry) {
    if (!entry->children) return false;
    bool lifted = false;
    auto& children = *entry->children;
    for (std::size_t i = 0; i < children.size(); ++i) {
        // A copy of the pointer, not a reference: the insert below may reallocate the list and
        // would leave a reference dangling.
        const std::shared_ptr<CatalogItemDto> child = children[i];
        if (!child) continue;
        // Deepest first, so a child's own list is already flat when it moves up. With the root
        // holding [F1, L], F1 holding F2 and F2 holding F3, the call on F1 turns its list into
        // [F2, F3], and the root then becomes [F1, F2, F3, L].
        lifted |= liftChildrenOfNonLabels(child);
        if (child->type == CatalogItemTypeDto::label || !child->children || child->children->empty()) continue;
        log().warning("readFromFile() " + text(child) + " holds entries; they move up beside it");
        std::vector<std::shared_ptr<CatalogItemDto>> moved = std::move(*child->children);
        // Moving out of the vector leaves the optional engaged, so it is reset to make the entry
        // hold no list at all.
        child->children.reset();
        children.insert(children.begin() + std::ptrdiff_t(i) + 1, moved.begin(), moved.end());
        // Steps over the entries just inserted, whose subtrees the recursive call has already
        // handled. In the example above, i goes from 0 to 2 and the loop continues at L, index 3.
        i += moved.size();
        lifted = true;
    }
    return lifted;
}

// Links both directions, creating the list for a parent that had none. It looks for no duplicate,
// so the caller checks first, as addChild does by path.
void appendChild(const std::shared_ptr<CatalogItemDto>& parent, const std::shared_ptr<CatalogItemDto>& child) {
    if (!parent->children) parent->children.emplace();
    parent->children->push_back(child);
    child->parent = parent;
}

// Removal goes by address, so an equal but separate entry stays in the list. The erased slot gives
// up its ownership and the child's parent link is left as it was; a caller that goes on using the
// child must hold it through a pointer other than the list's own slot.
void detachFromParent(const std::shared_ptr<CatalogItemDto>& parent, const CatalogItemDto* child) {
    if (!parent || !parent->children) return;
    std::erase_if(*parent->children, [&](const std::shared_ptr<CatalogItemDto>& c) { return c.get() == child; });
}

// A fresh default tree: the holder changes its tree in place, so it never takes the process-wide default record.
std::shared_ptr<SourceCatalogDto> defaultTree() {
    return std::make_shared<SourceCatalogDto>(SourceCatalogDto::fromJson(SourceCatalogDto::defaultConfig()->toJson()));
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

// Lists the direct children only, not the whole subtree.
std::string childrenText(const CatalogItemDto& entry) {
    std::string out = "[";
    if (entry.children)
        for (std::size_t i = 0; i < entry.children->size(); ++i) out += (i ? ", " : "") + text((*entry.children)[i]);
    return out + "]";
}

}  // namespace

// ---- state ----

namespace {

SourceCatalogState loadingState() {
    SourceCatalogState state;
    state.isLoading = true;
    return state;
}

}  // namespace

// An unset or null field means "keep the current value", so a pointer cannot be cleared by passing
// null; the two clearing flags exist for that. `allFilesMap` is not among the changes: the copy
// carries the same pointer, so successive states share one map that is edited in place.
SourceCatalogState SourceCatalogState::copyWith(Changes changes) const {
    SourceCatalogState next = *this;
    if (changes.srcCatalogDto) next.srcCatalogDto = std::move(changes.srcCatalogDto);
    if (changes.isLoading) next.isLoading = *changes.isLoading;
    if (changes.selectedCatalogDtos) next.selectedCatalogDtos = std::move(*changes.selectedCatalogDtos);
    if (changes.selectedFileCatalogDto) next.selectedFileCatalogDto = std::move(changes.selectedFileCatalogDto);
    if (changes.selectedCatalogDto) next.selectedCatalogDto = std::move(changes.selectedCatalogDto);
    if (changes.creatingCatalogItem) next.creatingCatalogItem = std::move(changes.creatingCatalogItem);
    if (changes.isTreeStructureChanging) next.isTreeStructureChanging = *changes.isTreeStructureChanging;
    // Runs after the assignments, so clearing wins over a selection passed in the same call.
    if (changes.clearSelectedCatalogDtos) {
        next.selectedCatalogDtos.clear();
        next.selectedFileCatalogDto.reset();
        next.selectedCatalogDto.reset();
    }
    if (changes.resetCreatingCatalogItem) next.creatingCatalogItem.reset();
    return next;
}

// ---- family ----

CatalogItemsFamily::~CatalogItemsFamily() {
    *m_alive = false;
    // Callers may still hold members through shared pointers after the family is gone. Marking
    // them disposed turns their later notifications into a log line, and stops removeListener from
    // reaching back into the family.
    for (auto& [key, member] : m_members) member->dispose();
}

// Files are keyed by path, so two objects for one path share a view model, for instance under
// "f:/tmp/a.log". Other entries are keyed by address; the member holds its entry, so that address
// cannot be reused while the key is in the map. The prefixes keep the two kinds of key apart.
std::string CatalogItemsFamily::keyOf(const CatalogItemDto& entry) {
    if (entry.type == CatalogItemTypeDto::file)
        return "f:" + static_cast<const FileCatalogItemDto&>(entry).path.toStdString();
    std::ostringstream out;
    out << "i:" << static_cast<const void*>(&entry);
    return out.str();
}

std::shared_ptr<CatalogItemVm> CatalogItemsFamily::read(const std::shared_ptr<CatalogItemDto>& entry) {
    const std::string key = keyOf(*entry);
    auto it = m_members.find(key);
    if (it != m_members.end()) return it->second;
    log().finer("returning new createCatalogItemVm");
    // Throws for an unsupported type before anything is stored, so the map holds no half-made
    // member.
    auto member = CatalogItemVm::createCatalogItemVm(entry, m_holder);
    m_members.emplace(key, member);
    // A new member has neither listeners nor links. The caller has until the event loop's next
    // turn to add one, or the family drops the member and a later read() creates another.
    scheduleDisposalCheck(key);
    return member;
}

// Returns a token that keeps the member in the family until its last copy is released. Several
// tokens may be out for one entry, and each counts as one link.
std::shared_ptr<void> CatalogItemsFamily::keepAlive(const std::shared_ptr<CatalogItemDto>& entry) {
    std::shared_ptr<CatalogItemVm> member = read(entry);
    ++member->links();
    std::weak_ptr<bool> alive = m_alive;
    const std::string key = keyOf(*entry);
    // A shared pointer to null still runs its deleter once the last copy goes, so this serves as a
    // pure release hook. It captures the member, so the count can be lowered even after the family
    // is destroyed; `alive` decides whether the family may still be called.
    return std::shared_ptr<void>(nullptr, [this, alive, member, key](void*) {
        --member->links();
        if (alive.lock()) scheduleDisposalCheck(key);
    });
}

bool CatalogItemsFamily::contains(const std::shared_ptr<CatalogItemDto>& entry) const {
    return m_members.count(keyOf(*entry)) > 0;
}

// The check is put off to the event loop, so a listener removed and another added within the same
// turn do not cost the entry its view model. The weak flag covers a family destroyed before the
// timer fires.
void CatalogItemsFamily::scheduleDisposalCheck(const std::string& key) {
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(0, [this, alive, key] {
        if (alive.lock()) disposeIfUnused(key);
    });
}

void CatalogItemsFamily::disposeIfUnused(const std::string& key) {
    auto it = m_members.find(key);
    if (it == m_members.end()) return;
    CatalogItemVm& member = *it->second;
    // Asked again at the time of the check, since a listener or a link may have arrived after it
    // was scheduled.
    if (member.hasListeners() || member.links() > 0) return;
    log().fine([&] {
        return "Disposing CatalogItemVm for id: " + std::to_string(member.hash()) + ", " +
               className(*member.catalogItemDto());
    });
    // Erasing may drop the last reference, so this one keeps the member alive until dispose() has
    // run. It leaves the map first, so read() can no longer hand out a member that is being
    // disposed.
    std::shared_ptr<CatalogItemVm> keep = it->second;
    m_members.erase(it);
    keep->dispose();
}

// ---- entry view models ----

CatalogItemVm::CatalogItemVm(std::shared_ptr<CatalogItemDto> entry, SourceCatalogVm& holder)
    : m_holder(holder), m_entry(std::move(entry)) {}

std::shared_ptr<CatalogItemVm> CatalogItemVm::createCatalogItemVm(const std::shared_ptr<CatalogItemDto>& entry,
                                                                  SourceCatalogVm& holder) {
    switch (entry->type) {
        case CatalogItemTypeDto::label:
            return std::make_shared<LabelCatalogItemVm>(entry, holder);
        case CatalogItemTypeDto::file:
            return std::make_shared<FileCatalogItemVm>(entry, holder);
        // Folder entries end here too: only labels and files have view models.
        default:
            throw std::invalid_argument("Unsupported Catalog Item " + className(*entry));
    }
}

void CatalogItemVm::addChild(const std::shared_ptr<FileCatalogItemDto>& entry) {
    m_holder.addChild(*this, entry);
}

void CatalogItemVm::remove() {
    m_holder.remove(m_entry);
}

void CatalogItemVm::modify() {
    log().fine("modify()");
    // The title of an entry of an unknown kind is not its own: it is never written.
    if (dynamic_cast<const UnknownCatalogItemDto*>(m_entry.get())) return;
    m_isEditing = true;
    notifyListeners();
}

void CatalogItemVm::save() {
    // The tree is encoded inside this call, so the edited values must already be in the entry when
    // save() is called.
    m_holder.writeConfig();
    m_isEditing = false;
    notifyListeners();
}

void CatalogItemVm::cancelEditingOrCreation() {
    log().finer("cancelEditingOrCreation()");
    // An entry that is not being edited leaves the holder's pending placeholder alone, as it may
    // belong to another entry.
    if (!m_isEditing) return;
    m_isEditing = false;
    m_holder.cancelCreatingElementIfExists();
    notifyListeners();
}

// The flag is changed in the entry itself and no new catalog state is published, so only this
// entry's listeners hear of it.
void CatalogItemVm::setExpanded(bool expanded) {
    m_entry->exp = expanded;
    notifyListeners();
    m_holder.writeConfig();
}

void CatalogItemVm::notifyListeners() {
    if (m_listeners.empty()) {
        log().fine([&] { return " CatalogItemVm.notifyListeners() " + std::to_string(hash()) + " has no listeners"; });
        return;
    }
    if (m_isDisposed) {
        log().fine([&] { return " CatalogItemVm.notifyListeners() " + text(m_entry) + " is already disposed() "; });
        return;
    }
    log().finer([&] { return " CatalogItemVm.notifyListeners() " + text(m_entry); });
    // Iterates over a copy, because a listener may add or remove listeners while it runs. One
    // removed during this pass is still called once more from the copy.
    const auto listeners = m_listeners;
    for (const auto& [id, listener] : listeners) listener();
}

void CatalogItemVm::dispose() {
    m_isDisposed = true;
}

// Ids only grow and are not handed out twice, so a late removeListener with an old id cannot
// remove a newer listener.
int CatalogItemVm::addListener(std::function<void()> listener) {
    m_listeners.emplace(++m_lastListenerId, std::move(listener));
    return m_lastListenerId;
}

void CatalogItemVm::removeListener(int id) {
    m_listeners.erase(id);
    // The last listener leaving is what starts the disposal check. A disposed member skips it,
    // because the family has already let go of it or is itself being destroyed.
    if (m_listeners.empty() && !m_isDisposed)
        m_holder.catalogItemsFamily().scheduleDisposalCheck(CatalogItemsFamily::keyOf(*m_entry));
}

const QString& FileCatalogItemVm::fileName() {
    // Worked out on the first call and then kept, so the name relies on the entry's path staying
    // the same. The family's key for the entry rests on that as well.
    if (!m_fileName) m_fileName = QFileInfo(static_cast<const FileCatalogItemDto&>(*catalogItemDto()).path).fileName();
    return *m_fileName;
}

void FileCatalogItemVm::notify() {
    if (isDisposed()) {
        log().fine([&] {
            return "FileCatalogItemVm.notify() " + std::to_string(hash()) + " isDisposed. notifyingListeners skipped";
        });
        return;
    }
    notifyListeners();
}

void FileCatalogItemVm::setLoadingTokens(bool isLoading, bool skipNotify) {
    log().fine([&] {
        return std::string("setLoadingTokens() isLoading=") + (isLoading ? "true" : "false") +
               " skipNotify=" + (skipNotify ? "true" : "false");
    });
    if (!skipNotify) notify();
}

// ---- holder ----

SourceCatalogVm::SourceCatalogVm(Dependencies dependencies)
    : StateNotifier(loadingState()), m_deps(std::move(dependencies)), m_family(*this) {
    // The writer has to exist before readFromFile(), which already saves when it had to lift
    // entries. A failed write is logged and, if an error callback was given, reported through it.
    m_writer = std::make_unique<LatestTextWriter>(m_deps.catalogPath,
                                                  [this](const std::string& error, const std::string& stack) {
                                                      log().severe("Could not write Config", error, stack);
                                                      if (m_deps.errors)
                                                          m_deps.errors(kConfigErrorMessage, std::nullopt);
                                                  });
    QPromise<std::shared_ptr<SourceCatalogDto>> promise;
    promise.start();
    m_ready = promise.future();
    try {
        readFromFile();
    } catch (...) {
        promise.setException(std::current_exception());
        promise.finish();
        throw;
    }
    // Reading is synchronous, so the future is already finished when the constructor returns, with
    // the tree that readFromFile() published.
    promise.addResult(state().srcCatalogDto);
    promise.finish();
}

SourceCatalogVm::~SourceCatalogVm() = default;

void SourceCatalogVm::readFromFile() {
    setState(state().copyWith({.isLoading = true}));
    // Lowers the loading flag on every way out, exceptions included. It runs last, so listeners
    // first see the new tree with loading still on, and then loading off.
    const auto finish = qScopeGuard([this] { setState(state().copyWith({.isLoading = false})); });
    std::shared_ptr<SourceCatalogDto> tree;
    const bool read = readConfigFile(
        m_deps.catalogPath, log(), "readFromFile() sorce catalog file nor present. default config will be used: ",
        [&](const Json& json) { tree = std::make_shared<SourceCatalogDto>(SourceCatalogDto::fromJson(json)); },
        m_deps.errors);
    // Anything short of a tree with a root is replaced by a default tree, so the code below can
    // use the root without checking it.
    if (!read || !tree || !tree->rootCatalogItem) tree = defaultTree();
    const bool lifted = liftChildrenOfNonLabels(tree->rootCatalogItem);
    CatalogFilesMap& files = *state().allFilesMap;
    traverseAllChildren(tree->rootCatalogItem, [&](const std::shared_ptr<CatalogItemDto>& entry) {
        if (entry->type == CatalogItemTypeDto::file) {
            auto file = std::static_pointer_cast<FileCatalogItemDto>(entry);
            // If two file entries share a path, the later one in traversal order is the one the
            // map keeps.
            files.insert(file->path, file);
        }
    });
    log().fine([&] {
        return "readFromFile() fileset: " + mapText(files) +
               " srcCatalogDto.children=" + childrenText(*tree->rootCatalogItem);
    });
    // Comes after the lifting, so that lifted entries point to the parent they ended up under.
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
}

// The callbacks hold a guarded pointer, so the view may outlive the holder. It then answers with
// no paths, false or null, and subscribing does nothing.
CatalogFilesView SourceCatalogVm::catalogFilesView() {
    CatalogFilesView view;
    QPointer<SourceCatalogVm> self(this);
    view.filePaths = [self] {
        QStringList paths;
        if (self) paths = self->allFilesMap()->keys();
        return paths;
    };
    view.contains = [self](const QString& path) { return self && self->allFilesMap()->contains(path); };
    view.entry = [self](const QString& path) -> std::shared_ptr<const FileCatalogItemDto> {
        return self ? self->getFileCatalogItemDto(path) : nullptr;
    };
    view.subscribe = [self](std::function<void()> onChange) {
        if (!self) return;
        // Shared by all copies of the listener, so they compare against one remembered state. It
        // starts from the tree and flag at the time of subscribing, which makes later changes, not
        // the present state, what counts.
        auto filter = std::make_shared<CatalogChangeFilter>(self->state().srcCatalogDto.get(),
                                                            self->state().isTreeStructureChanging);
        // The view offers no way to unsubscribe, so `onChange` must stay callable for as long as
        // the holder lives.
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

// A pulse of two published states. The tree is edited in place and its pointer stays the same, so
// the flag going up and down is what tells listeners that the structure changed.
void SourceCatalogVm::setStructureChanging() {
    setState(state().copyWith({.isTreeStructureChanging = true}));
    setState(state().copyWith({.isTreeStructureChanging = false}));
}

// Null for a path that is not in the catalog.
std::shared_ptr<FileCatalogItemDto> SourceCatalogVm::getFileCatalogItemDto(const QString& path) const {
    return state().allFilesMap->value(path);
}

std::shared_ptr<CatalogItemVm> SourceCatalogVm::rootVm() {
    if (!state().srcCatalogDto) throw Error("The catalog is not loaded yet");
    return m_family.read(state().srcCatalogDto->rootCatalogItem);
}

void SourceCatalogVm::addChild(CatalogItemVm& parentVm, const std::shared_ptr<FileCatalogItemDto>& entry) {
    log().fine("LabelCatalogItemVm.addResourceItem() " + text(entry));
    // A path may occur once in the whole catalog, not just once per label. The check comes before
    // the first change, so a refused file leaves everything as it was.
    if (state().allFilesMap->contains(entry->path)) throw FileAlreadyExistsException(entry->path);
    const std::shared_ptr<CatalogItemDto> parent = parentVm.catalogItemDto();
    appendChild(parent, entry);
    writeConfig();
    state().allFilesMap->insert(entry->path, entry);
    // Keeps the parent's view model in the family until the background sync reports back. Without
    // a sync service or a queue, the link ends with this function.
    std::shared_ptr<void> link = m_family.keepAlive(parent);
    if (m_deps.syncService && m_deps.queue) {
        QPointer<QObject> guard(this);
        m_deps.syncService->syncCatalogItemInBackground(
            entry, *m_deps.queue, std::nullopt, {},
            [this, guard, link](const std::shared_ptr<FileCatalogItemDto>& synced) mutable {
                // The sync may finish after the holder is gone, so the guard is tested before any
                // member is used. read() may create a view model here; with no listeners it is not
                // notified, and its own check disposes of it later.
                if (guard) {
                    auto member = m_family.read(synced);
                    if (member->hasListeners()) member->notifyListeners();
                }
                // Let go as soon as the callback has done its work, not whenever the service
                // destroys the callback.
                link.reset();
            });
    }
    if (m_deps.catalogExtensionPoint) m_deps.catalogExtensionPoint->notifyCatalogItemAdded();
    setStructureChanging();
}

void SourceCatalogVm::removeFileFromCache(const QString& path) {
    state().allFilesMap->remove(path);
    // The map is edited in place and shared between states, so an otherwise unchanged copy is
    // published to let listeners look at it again.
    setState(state().copyWith({}));
}

void SourceCatalogVm::remove(const std::shared_ptr<CatalogItemDto>& entry) {
    const std::shared_ptr<CatalogItemDto> parent = entry->parent.lock();
    // The root has no parent, so it is refused here.
    if (!parent) throw std::logic_error("Cannot remove: No parent in catalog item " + text(entry));

    std::vector<std::shared_ptr<FileCatalogItemDto>> removed;
    // Collected while the subtree is still whole. The walk includes the entry itself, so removing
    // a single file gives a list of one, and a label without files gives an empty list that needs
    // no tokenizers below.
    traverseAllChildren(entry, [&](const std::shared_ptr<CatalogItemDto>& e) {
        if (e->type == CatalogItemTypeDto::file) removed.push_back(std::static_pointer_cast<FileCatalogItemDto>(e));
    });
    // Every precondition before the first change, so that a refusal leaves memory and disk as they were.
    std::shared_ptr<const TokenizerCatalogDto> tokenizers;
    if (!removed.empty()) {
        tokenizers = m_deps.tokenizerCatalog ? m_deps.tokenizerCatalog() : nullptr;
        if (!tokenizers)
            throw std::logic_error("Cannot remove " + text(entry) + ": the tokenizer catalog is not loaded yet");
    }

    // Tells the handlers whether there is anything to save: a failure while clearing the search
    // results happens before the tree is touched, and then the file is not written.
    bool treeChanged = false;
    try {
        if (m_deps.searchResults)
            if (SearchItemsProvider* results = m_deps.searchResults()) results->clearResults();
        detachFromParent(parent, entry.get());
        treeChanged = true;
        for (const auto& file : removed) removeFileFromCache(file->path);
        // Started after the files have left the map, so the sync is given the catalog without
        // them.
        if (!removed.empty() && m_deps.syncService && m_deps.queue)
            m_deps.syncService->syncAllSourceCatalogInBackground(state().allFilesMap, tokenizers, *m_deps.queue);
        setStructureChanging();
        if (m_deps.catalogExtensionPoint) {
            for (const auto& file : removed) m_deps.catalogExtensionPoint->notifyCatalogItemRemoved(file);
            // The files are announced first, then the removed label itself. Labels nested inside
            // it are not announced one by one.
            if (entry->type == CatalogItemTypeDto::label) m_deps.catalogExtensionPoint->notifyCatalogItemRemoved(entry);
        }
        // Drops the whole selection, even when the removed entry was not part of it.
        unselectAll();
        writeConfig();
    } catch (const std::logic_error&) {
        // A logic error goes on to the caller, while other standard exceptions are logged and end
        // here. Both save the tree if it had already changed.
        if (treeChanged) writeConfig();
        throw;
    } catch (const std::exception& e) {
        // The tree already changed in memory: the file follows it, so the two never disagree.
        if (treeChanged) writeConfig();
        log().severe(std::string("Error removing file from catalog: ") + e.what());
    }
}

// True only when the tree changed. Each refusal returns before the first edit, so nothing is
// published or written for it.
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
    // Stops a target that has no parent to share, and an entry dropped on itself when it takes no
    // children.
    if (!newParent || (beside && target.get() == entry.get())) {
        log().warning("moveCatalogItem() refused: no place beside the target: movingCatalogItemDto=" + text(entry) +
                      " targetParentDto=" + text(target));
        return false;
    }
    // Dropping an entry onto the label that already holds it changes nothing. Dropping it onto a
    // sibling that takes no children is allowed and reorders the list.
    if (!beside && target.get() == oldParent.get()) {
        log().fine("return. tried to move to the same parent: movingCatalogItemDto=" + text(entry) +
                   " targetParentDto=" + text(target));
        return false;
    }
    // A place inside the entry's own subtree would cut the subtree off the tree and make it a cycle.
    for (std::shared_ptr<CatalogItemDto> at = newParent; at; at = at->parent.lock()) {
        if (at.get() == entry.get()) {
            log().warning("moveCatalogItem() refused: the target is inside the moved entry: movingCatalogItemDto=" +
                          text(entry) + " targetParentDto=" + text(target));
            return false;
        }
    }
    // Detached before the position is looked up, because both may concern the same list. Moving a
    // onto c in [a, b, c] first leaves [b, c], then inserts after c for [b, c, a]; a position
    // taken earlier would no longer be valid.
    detachFromParent(oldParent, entry.get());
    if (!newParent->children) newParent->children.emplace();
    auto& siblings = *newParent->children;
    auto at = siblings.end();
    if (beside) {
        at = std::find_if(siblings.begin(), siblings.end(),
                          [&](const std::shared_ptr<CatalogItemDto>& c) { return c.get() == target.get(); });
        // One step past the target, to land right after it. If the target is not found, the
        // position stays at the end and the entry is appended.
        if (at != siblings.end()) ++at;
    }
    siblings.insert(at, entry);
    entry->parent = newParent;
    setStructureChanging();
    writeConfig();
    return true;
}

void SourceCatalogVm::setSelectedOnly(const std::shared_ptr<CatalogItemDto>& entry) {
    log().finer("setSelectedOnly() catalogItem=" + text(entry));
    const SourceCatalogState& s = state();
    // Selecting the sole selected entry again does nothing: no state is published and the search
    // selection stays.
    if (s.selectedCatalogDtos.size() == 1 && sameEntry(s.selectedCatalogDtos.front(), entry)) {
        log().finer("setSelectedOnly() already selected. modifycatalogItem=" + text(entry));
        return;
    }
    std::shared_ptr<FileCatalogItemDto> file;
    if (entry->type == CatalogItemTypeDto::file) {
        file = std::static_pointer_cast<FileCatalogItemDto>(entry);
        // The selected search hit is dropped only when the file really changes. Going from a label
        // back to the file that is still selected keeps it.
        if (!sameEntry(s.selectedFileCatalogDto, entry)) {
            if (m_deps.searchResults)
                if (SearchItemsProvider* results = m_deps.searchResults()) results->unselectSearchItems();
        }
        if (m_deps.catalogExtensionPoint) m_deps.catalogExtensionPoint->notifyCatalogItemAdded();
    }
    // For a label `file` is null, which copyWith takes as "no change". The file selected before
    // therefore remains the selected file, while the selection itself moves to the label.
    setState(state().copyWith({.selectedCatalogDtos = std::vector<std::shared_ptr<CatalogItemDto>>{entry},
                               .selectedFileCatalogDto = file,
                               .selectedCatalogDto = entry}));
}

void SourceCatalogVm::unselectAll() {
    log().fine("unselectAll()");
    // Count and file are read before the state is cleared, so the log line can still name what was
    // selected.
    const std::size_t count = state().selectedCatalogDtos.size();
    const std::string file = text(state().selectedFileCatalogDto);
    setState(state().copyWith({.clearSelectedCatalogDtos = true}));
    log().info("unselectAll() selectedCatalogDtos=" + std::to_string(count) + " selectedFileCatalogDto=" + file);
}

void SourceCatalogVm::setModifyingElement(CreatingCatalogItem placeholder) {
    // The placeholder and the raised flag go out in one state, so a listener reacting to the flag
    // already finds the placeholder.
    setState(state().copyWith({.creatingCatalogItem = std::move(placeholder), .isTreeStructureChanging = true}));
    setState(state().copyWith({.isTreeStructureChanging = false}));
}

void SourceCatalogVm::cancelCreatingElementIfExists() {
    log().finer([&] {
        return "SourceCatalogVm.cancelCreatingElementIfExists creatingOrEditingCatalogItem=" +
               (state().creatingCatalogItem ? text(state().creatingCatalogItem->catalogItemDto) : std::string("null"));
    });
    // Publishes only when a placeholder is pending, so cancelling an ordinary edit does not stir
    // the catalog's listeners.
    if (state().creatingCatalogItem) setState(state().copyWith({.resetCreatingCatalogItem = true}));
}

// The label must arrive with its parent already set, since only the parent's list is filled in
// here. A label without a parent is refused before anything changes. The file map stays as it is,
// because it holds files only.
void SourceCatalogVm::createNewElement(const std::shared_ptr<LabelCatalogItemDto>& label) {
    log().fine(" createNewElement() newCatalogItem=" + text(label));
    const std::shared_ptr<CatalogItemDto> parent = label->parent.lock();
    if (!parent) throw std::logic_error("createNewElement(): the new label has no parent");
    if (!parent->children) parent->children.emplace();
    parent->children->push_back(label);
    // The placeholder goes in the same state that raises the flag, so a rebuild set off by the
    // flag shows the new label without its placeholder beside it.
    setState(state().copyWith({.isTreeStructureChanging = true, .resetCreatingCatalogItem = true}));
    setState(state().copyWith({.isTreeStructureChanging = false}));
    writeConfig();
}

}  // namespace mivra
