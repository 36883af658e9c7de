// The UI thread's holder of the tokenizer catalog: one live record, written whole after each change, which also
// queues the jobs that bring the database in line; saving a tokenizer is all or nothing.
#include "sync/catalog/tokenizer_catalog_persistence.h"

#include <QPointer>
#include <algorithm>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/background/isolate_function_queue.h"
#include "core/db/range_repository.h"
#include "core/error_handler.h"
#include "core/extension/extension_persistence_service.h"
#include "sync/tokenization/tokenizer_registry.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("tokenizer_persistance_delegate");
}

std::string str(const QString& text) {
    return text.toStdString();
}

}  // namespace

// The record and the list elements are compared by pointer, not by content. publish() makes a new
// record object each time once the catalog is read, so two states published after that differ even
// if nothing in them changed.
bool operator==(const TokenizerCatalogState& a, const TokenizerCatalogState& b) {
    return a.tokenizerCatalogDto == b.tokenizerCatalogDto && a.isLoading == b.isLoading &&
           a.defaultTokenizers == b.defaultTokenizers && a.customTokenizers == b.customTokenizers;
}

std::string TokenizerCatalogState::toString() const {
    auto list = [](const std::vector<std::shared_ptr<const TokenizerRecordDto>>& records) {
        std::string text = "[";
        for (size_t i = 0; i < records.size(); ++i) text += (i ? ", " : "") + records[i]->toString();
        return text + "]";
    };
    return "TokenizerCatalogState(tokenizerCatalogDto: " +
           (tokenizerCatalogDto ? tokenizerCatalogDto->toString() : std::string("null")) +
           ", isLoading: " + (isLoading ? "true" : "false") + ", defaultTokenizers: " + list(defaultTokenizers) +
           ", customTokenizers: " + list(customTokenizers) + ")";
}

TokenizerCatalogPersistence::TokenizerCatalogPersistence(Dependencies dependencies, QObject* parent)
    : ChangeNotifier(parent), m_deps(std::move(dependencies)) {
    log().fine("TokenizerCatalogPersistence.build()");
    // The state shows the default catalog from the start, while m_live stays null until read()
    // sets it.
    m_state.tokenizerCatalogDto = std::make_shared<const TokenizerCatalogDto>(TokenizerCatalogDto::defaultDto());
}

// m_live is the mark of a finished read. The methods that change the record call this first,
// because they dereference m_live and its associations without a further test.
void TokenizerCatalogPersistence::requireRead(const char* operation) const {
    if (!m_live) throw Error(std::string(operation) + "() called before the tokenizer catalog was read");
}

std::shared_ptr<const TokenizerRecordDto> TokenizerCatalogPersistence::getTokenizer(const QString& key) const {
    if (!m_registry) return nullptr;
    return m_registry->getTokenizer(key);
}

SyncService::TokenizerLookup TokenizerCatalogPersistence::registry() const {
    // The registry reads the live record, which the lookup keeps alive with it.
    return [live = m_live, registry = m_registry](const QString& key) -> std::shared_ptr<const TokenizerRecordDto> {
        return registry ? registry->getTokenizer(key) : nullptr;
    };
}

std::shared_ptr<TokenizerCatalogDto> TokenizerCatalogPersistence::read(OwnerPtr owner) {
    // A read that fails before m_live is set leaves it null, so read() may then be called again.
    if (m_live) throw Error("TokenizerCatalogPersistence.read() may run only once");
    // m_live is still null, so this changes the loading flag alone.
    publish(true);
    log().fine("TokenizerCatalogPersistence.init()");
    try {
        if (!owner) throw Error("No owner for the tokenizer catalog");
        auto persistence = m_deps.persistence ? m_deps.persistence() : nullptr;
        if (!persistence) throw Error("No extension persistence service");
        std::optional<TokenizerCatalogDto> stored = persistence->readTyped<TokenizerCatalogDto>(
            *owner, [](const Json& json) { return TokenizerCatalogDto::fromJson(json); });
        m_owner = std::move(owner);
        // With nothing stored, the defaults become the live record; they reach the disk with the
        // first later write.
        m_live = std::make_shared<TokenizerCatalogDto>(stored ? std::move(*stored) : TokenizerCatalogDto::defaultDto());
        // The other methods rely on this and use associations without a null test.
        if (!m_live->associations) m_live->associations = std::make_shared<TokenAssociations>();
        // The registry is built on this very object, so later changes are made in place; putting
        // another record in m_live would leave the registry on the old one.
        m_registry = std::make_shared<TokenizerRegistry>(*m_live);
        log().fine([&] { return "TokenizerCatalogPersistence.init() tokenizerCatalogDto=" + m_live->toString(); });
    } catch (...) {
        // Ends the loading state for the listeners before the error goes on to the caller.
        publish(false);
        throw;
    }
    // Published twice: first the record that was read, still marked as loading, then the same
    // content with loading ended. Listeners hear both.
    publish(true);
    publish(false);
    return m_live;
}

// Returns the live entry, not a copy: callers that change it change the record to be saved. Null
// before the read, for an unknown path and for an empty slot.
std::shared_ptr<FileTokenAssociationDto> TokenizerCatalogPersistence::association(const QString& path) const {
    if (!m_live || !m_live->associations) return nullptr;
    const auto* found = m_live->associations->find(path);
    return found ? *found : nullptr;
}

// Null both when there is no file map yet and when the path has no entry in it.
std::shared_ptr<FileCatalogItemDto> TokenizerCatalogPersistence::catalogEntry(const QString& path) const {
    auto files = m_deps.catalogFiles ? m_deps.catalogFiles() : nullptr;
    return files ? files->value(path) : nullptr;
}

std::vector<QString> TokenizerCatalogPersistence::getAssociatedTokenizerKeysForFile(const QString& path) const {
    auto entry = association(path);
    return entry && entry->tkrzKeys ? *entry->tkrzKeys : std::vector<QString>{};
}

std::optional<QString> TokenizerCatalogPersistence::getSelectedTokenizerKeyForFile(const QString& path) const {
    auto entry = association(path);
    return entry ? entry->selectedTokenizerKey : std::nullopt;
}

void TokenizerCatalogPersistence::selectOrAndAddTokenizerAssociationForFile(const QString& path, const QString& key) {
    requireRead("selectOrAndAddTokenizerAssociationForFile");
    auto entry = association(path);
    if (!entry) {
        entry = std::make_shared<FileTokenAssociationDto>();
        m_live->associations->insertOrAssign(path, entry);
    }
    if (!entry->tkrzKeys) entry->tkrzKeys.emplace();
    auto& keys = *entry->tkrzKeys;
    // A key the file already has queues no sync job; just the selection, the recent list and the
    // saved file change.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        log().fine(
            [&] { return " selectOrAndAddTokenizerAssociationForFile () key " + str(key) + " already associated"; });
    } else {
        keys.push_back(key);
        auto file = catalogEntry(path);
        if (!file) {
            log().fine(" selectOrAndAddTokenizerAssociationForFile () fileCatalogItemDto not found for filePath=" +
                       str(path));
            return;
        }
        // The callback runs when the job completes, by which time this holder may be gone; the
        // QPointer is then null.
        QPointer<TokenizerCatalogPersistence> self(this);
        // The callback names path and key, not the view: the refresh goes ahead only if that file
        // is shown and the key is still its selected one when the job ends.
        m_deps.syncService->syncCatalogItemInBackground(file, *m_deps.queue, keys, registry(),
                                                        [self, path, key](const auto&) {
                                                            if (self)
                                                                self->refreshTokenOutliningAfterBgCompletion(path, key);
                                                        });
    }
    entry->selectedTokenizerKey = key;
    addToRecentTokenizers(key);
    saveAndPublish();
}

void TokenizerCatalogPersistence::addToRecentTokenizers(const QString& key) {
    auto& recent = m_live->recentTokenizerKeys;
    if (!recent) recent.emplace();
    // Removed before it is put in front, so a key is not listed twice. With [a, b, c], using c
    // again gives [c, a, b], while a new d gives [d, a, b, c], cut to [d, a, b] below.
    recent->erase(std::remove(recent->begin(), recent->end(), key), recent->end());
    recent->insert(recent->begin(), key);
    if (recent->size() > 3) recent->resize(3);
}

// Decides whether ranges built with the old definition are stale, by comparing tokenizerProcKey,
// method and params. A difference elsewhere returns false, and saveCustomTokenizer() then marks
// nothing and queues no all-files job. Params go through nlohmann::json, which sorts object keys,
// so {"a":1,"b":2} equals {"b":2,"a":1}; the order within arrays still counts.
bool TokenizerCatalogPersistence::isTokenRangesImpacted(const TokenizerRecordDto& previous,
                                                        const TokenizerRecordDto& next) {
    log().fine([&] {
        return "  isTokenRangesImpacted () previous=" + previous.toString() + " new=" + next.toString() +
               " same=" + (&previous == &next ? "true" : "false");
    });
    if (previous.tokenizerProcKey != next.tokenizerProcKey) {
        log().fine("  isTokenRangesImpacted () tokenizerProcKey changed");
        return true;
    }
    if (previous.method != next.method) {
        log().fine("  isTokenRangesImpacted () method changed");
        return true;
    }
    // Maps compare by keys and values whatever their order.
    if (nlohmann::json::parse(previous.params.dump()) != nlohmann::json::parse(next.params.dump())) {
        log().fine("  isTokenRangesImpacted () params changed");
        return true;
    }
    return false;
}

void TokenizerCatalogPersistence::saveCustomTokenizer(const TokenizerRecordDto& record) {
    requireRead("saveCustomTokenizer");
    auto& customs = m_live->customTokenizerMap();
    // Null for a new tokenizer. The shared pointer keeps the old definition alive after its slot
    // is replaced, both for the comparison and for the way back.
    const std::shared_ptr<TokenizerRecordDto> previous =
        customs.find(record.tokenKey) ? *customs.find(record.tokenKey) : nullptr;
    log().fine([&] { return "  saveCustomTokenizer () newTokenizerRecord =" + record.toString(); });
    const bool impacted = previous && isTokenRangesImpacted(*previous, record);

    // Goes in before write(), which saves the live record as it stands. It is a copy, so later
    // changes to the caller's object do not reach the catalog.
    customs.insertOrAssign(record.tokenKey, std::make_shared<TokenizerRecordDto>(record));
    try {
        // Stale marks before the file: should the write fail, the marks only cost a rebuild with the old
        // definition, while a file holding the new definition over unmarked ranges would show wrong tokens.
        if (impacted) m_deps.ranges->markSyncRecordDirtyForTokenizerKey(record.tokenKey);
        write();
    } catch (...) {
        // Undoes the change in memory: the old definition returns, or a new key disappears again.
        // The rethrow skips the jobs and publish(), so listeners are told nothing of the attempt.
        if (previous)
            customs.insertOrAssign(record.tokenKey, previous);
        else
            customs.erase(record.tokenKey);
        const auto [error, stack] = ErrorHandler::describe(std::current_exception());
        log().severe("  saveCustomTokenizer () failed, the previous definition stays: " + error, error, stack);
        throw;
    }

    // Reached only once the file is written, so a failed save queues no job.
    m_deps.syncService->syncTokenizerCatalogInBackground(m_live, *m_deps.queue);
    if (impacted) {
        QPointer<TokenizerCatalogPersistence> self(this);
        const QString key = record.tokenKey;
        // A changed definition concerns every file that uses the key, so this job covers the whole
        // catalog and its callback passes no path: the view is refreshed if it currently uses the
        // key.
        m_deps.syncService->syncAllSourceCatalogInBackground(
            m_deps.catalogFiles ? m_deps.catalogFiles() : nullptr, m_live, *m_deps.queue, [self, key] {
                if (self) self->refreshTokenOutliningAfterBgCompletion(std::nullopt, key);
            });
    }
    publish();
}

void TokenizerCatalogPersistence::removeCustomTokenizer(const TokenizerRecordDto& record) {
    requireRead("removeCustomTokenizer");
    const QString key = record.tokenKey;
    // Must come before the associations are checked: that step drops the keys getTokenizer() no
    // longer finds.
    m_live->customTokenizerMap().erase(key);
    if (auto& recent = m_live->recentTokenizerKeys)
        recent->erase(std::remove(recent->begin(), recent->end(), key), recent->end());
    m_deps.syncService->syncTokenizerCatalogInBackground(m_live, *m_deps.queue);
    syncCustomTokenAssociationsWithFiles();
    // Unlike in saveCustomTokenizer(), a failed write is reported and the removal stays in memory.
    writeReported();
    // The view is given whatever getTokenizer() now finds for the key, which is null when nothing
    // is left under it.
    refreshTokenOutliningAfterBgCompletion(std::nullopt, key);
    publish();
}

// Drops every key the registry does not know, not just the one removed last. When x is gone, keys
// [x, y] with x selected become [y] with no selection, and the entry stays; keys [x] leave
// nothing, and the path is dropped.
void TokenizerCatalogPersistence::syncCustomTokenAssociationsWithFiles() {
    auto& associations = *m_live->associations;
    if (associations.empty()) {
        log().fine("_syncTokenAssociationsWithFiles() no associations to validate");
        return;
    }
    // Paths are collected here and erased after the loop, because erasing from the map during the
    // walk could invalidate it.
    std::vector<QString> empty;
    for (const auto& [path, entry] : associations) {
        if (!entry) {
            empty.push_back(path);
            continue;
        }
        if (entry->tkrzKeys && !entry->tkrzKeys->empty()) {
            auto& keys = *entry->tkrzKeys;
            // The iterator moves on only past a key that is kept; after a removal, erase() already
            // returns the next one.
            for (auto it = keys.begin(); it != keys.end();) {
                if (getTokenizer(*it)) {
                    ++it;
                    continue;
                }
                log().finer("_syncTokenAssociationsWithFiles() removing key " + str(*it) + " for " + str(path));
                // Compared before the erase, after which `it` no longer refers to this key.
                if (entry->selectedTokenizerKey == *it) entry->selectedTokenizerKey.reset();
                it = keys.erase(it);
            }
            if (keys.empty()) entry->tkrzKeys.reset();
        }
        // An entry without keys is still kept while it has a selection.
        if (!entry->tkrzKeys && !entry->selectedTokenizerKey) empty.push_back(path);
    }
    for (const QString& path : empty) associations.erase(path);
}

// An empty key list counts as none here. The caller's own pointer keeps the entry object alive
// after the erase.
void TokenizerCatalogPersistence::cleanupAssociationIfEmpty(const QString& path) {
    auto entry = association(path);
    if (entry && (!entry->tkrzKeys || entry->tkrzKeys->empty()) && !entry->selectedTokenizerKey)
        m_live->associations->erase(path);
}

void TokenizerCatalogPersistence::removeTokenizerAssociationForFile(const QString& path, const QString& key) {
    requireRead("removeTokenizerAssociationForFile");
    // Looked up before anything changes, so for a path outside the catalog the association stays
    // as it was.
    auto file = catalogEntry(path);
    if (!file) {
        log().fine(" removeTokenizerAssociationForFile () fileCatalogItemDto not found for filePath=" + str(path));
        return;
    }
    auto entry = association(path);
    if (!entry) return;
    if (entry->tkrzKeys) {
        auto& keys = *entry->tkrzKeys;
        keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
        if (keys.empty()) entry->tkrzKeys.reset();
    }
    if (entry->selectedTokenizerKey == key) entry->selectedTokenizerKey.reset();
    // A copy of the keys that are left, for the sync job; it is an empty list when the last key
    // was removed.
    const std::vector<QString> remaining = entry->tkrzKeys.value_or(std::vector<QString>{});
    cleanupAssociationIfEmpty(path);
    writeReported();
    m_deps.syncService->syncCatalogItemInBackground(file, *m_deps.queue, remaining, registry());
    publish();
}

// Clears the selection and leaves the keys associated, which is why no sync job is queued. An
// entry that had nothing but the selection goes away.
void TokenizerCatalogPersistence::unselectTokenizerAssociationForFile(const QString& path) {
    requireRead("unselectTokenizerAssociationForFile");
    auto entry = association(path);
    if (!entry) return;
    entry->selectedTokenizerKey.reset();
    cleanupAssociationIfEmpty(path);
    saveAndPublish();
}

// Drops the whole association and asks for no catalog entry, so it also works for a path that is
// no longer in the catalog. The tokenizer catalog job is queued, not one for the file.
void TokenizerCatalogPersistence::removeFileTokenizerAssociation(const QString& path) {
    requireRead("removeFileTokenizerAssociation");
    if (!association(path)) return;
    m_live->associations->erase(path);
    writeReported();
    m_deps.syncService->syncTokenizerCatalogInBackground(m_live, *m_deps.queue);
    publish();
}

void TokenizerCatalogPersistence::toggleOutlineAllTokens() {
    requireRead("toggleOutlineAllTokens");
    m_live->outlineAllTokens = !m_live->outlineAllTokens;
    saveAndPublish();
}

// Saves the whole live record and throws on failure. The owner is set by read(), so it must not
// run earlier.
void TokenizerCatalogPersistence::write() {
    auto persistence = m_deps.persistence ? m_deps.persistence() : nullptr;
    if (!persistence) throw Error("No extension persistence service");
    persistence->writeJson(*m_owner, m_live->toJson());
}

// For changes that are kept even if they cannot be saved: the error is logged and reported, not
// thrown. As the record is written whole, the next successful write includes them.
void TokenizerCatalogPersistence::writeReported() {
    try {
        write();
    } catch (...) {
        const auto [error, stack] = ErrorHandler::describe(std::current_exception());
        log().severe("Could not write the tokenizer catalog: " + error, error, stack);
        if (m_deps.reportError) m_deps.reportError(error, stack);
    }
}

// Builds the next state from the live record. Before the read, the record and lists already in the
// state are kept. Without an argument the loading flag stays as it is.
void TokenizerCatalogPersistence::publish(std::optional<bool> isLoading) {
    TokenizerCatalogState next = m_state;
    if (m_live) {
        next.tokenizerCatalogDto = std::make_shared<const TokenizerCatalogDto>(m_live->copyWith());
        next.defaultTokenizers.clear();
        for (const auto& [key, record] : m_registry->defaultTokenizers()) next.defaultTokenizers.push_back(record);
        next.customTokenizers.clear();
        for (const auto& [key, record] : m_live->customTokenizerMap())
            if (record) next.customTokenizers.push_back(record);
    }
    if (isLoading) next.isLoading = *isLoading;
    // Replaced before the listeners are told, so what they read is the new state.
    m_state = std::move(next);
    notifyListeners();
}

void TokenizerCatalogPersistence::saveAndPublish() {
    // Does not throw on a failed write, so the change is published in that case too.
    writeReported();
    publish();
}

void TokenizerCatalogPersistence::refreshTokenOutliningAfterBgCompletion(const std::optional<QString>& path,
                                                                         const QString& key) {
    // Held weakly: the controller may be gone when a job ends, and there is then nothing to
    // refresh.
    auto controller = m_controller.lock();
    if (!controller) return;
    if (path) {
        // Checked when the job has ended, since the user may have opened another file or selected
        // another tokenizer meanwhile; configuring then would put the wrong tokenizer on the view.
        if (controller->shownFilePath() == *path && getSelectedTokenizerKeyForFile(*path) == key)
            controller->configure(getTokenizer(key));
        return;
    }
    if (controller->currentTokenizerKey() == key) controller->configure(getTokenizer(key));
}

const OwnerPtr& tokenizerOwner() {
    // A static, so each call returns the same object; owners are compared by identity, and a
    // second one with equal texts would count as another owner.
    static const OwnerPtr owner = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});
    return owner;
}

}  // namespace mivra
