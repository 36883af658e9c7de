#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/config/tokenizer_catalog_dto.h"
#include "base/utils/change_notifier.h"
#include "core/extension/owner.h"
#include "sync/sync_service/sync_service.h"

namespace mivra {

class ExtensionPersistenceService;
class IsolateFunctionQueue;
class RangeRepositoryManager;
class TokenizerRegistry;

// The published state of the tokenizer catalog holder.
struct TokenizerCatalogState {
    // A copy of the live record with its version, associations (the live map itself) and outline switch, without
    // definitions or recent keys.
    std::shared_ptr<const TokenizerCatalogDto> tokenizerCatalogDto;
    bool isLoading = false;
    // The built-ins in registration order, and the catalog's own definitions in map order.
    std::vector<std::shared_ptr<const TokenizerRecordDto>> defaultTokenizers;
    std::vector<std::shared_ptr<const TokenizerRecordDto>> customTokenizers;

    // Equal when the records are the same object and the lists hold the same definitions in order.
    friend bool operator==(const TokenizerCatalogState& a, const TokenizerCatalogState& b);
    std::string toString() const;
};

// What the holder needs of the main viewer's token controller to show a change at once.
class TokenOutlineTarget {
public:
    virtual ~TokenOutlineTarget() = default;
    // The file the main viewer shows, if any.
    virtual std::optional<QString> shownFilePath() const = 0;
    // The key of the tokenizer the controller shows, if any.
    virtual std::optional<QString> currentTokenizerKey() const = 0;
    // Shows `record` (none: no tokenizer); not awaited.
    virtual void configure(std::shared_ptr<const TokenizerRecordDto> record) = 0;
};

// The UI thread's holder of the tokenizer catalog: one live record that every change alters in place, written whole
// to the tokenizer owner's extension file after each change, a new state published after each change, and the
// background jobs queued that bring the database in line.
//
// Writes of the file are synchronous and so one at a time, the last change always the one that stays. Saving a
// tokenizer is all or nothing: when marking its stored ranges stale or writing the file fails, the record goes back
// to its previous definition, nothing is queued or published, and the error is thrown.
class TokenizerCatalogPersistence : public ChangeNotifier {
    Q_OBJECT
public:
    struct Dependencies {
        std::function<std::shared_ptr<ExtensionPersistenceService>()> persistence;
        SyncService* syncService = nullptr;
        IsolateFunctionQueue* queue = nullptr;
        // The UI thread's range repository, for stale marks.
        RangeRepositoryManager* ranges = nullptr;
        // The catalog holder's live map of catalogued files.
        std::function<std::shared_ptr<const CatalogFilesMap>()> catalogFiles;
        // Where failed writes go (the global error handler): error text, stack.
        std::function<void(const std::string&, const std::string&)> reportError;
    };

    explicit TokenizerCatalogPersistence(Dependencies dependencies, QObject* parent = nullptr);

    const TokenizerCatalogState& state() const { return m_state; }
    // The live record; none before read.
    const std::shared_ptr<TokenizerCatalogDto>& tokenizerCatalogDto() const { return m_live; }
    bool isRead() const { return bool(m_live); }

    // The definition of a key: built-ins first, then the catalog's own; none when the key names none.
    std::shared_ptr<const TokenizerRecordDto> getTokenizer(const QString& key) const;
    SyncService::TokenizerLookup registry() const;
    // The registry over the live record; none before read.
    const std::shared_ptr<TokenizerRegistry>& tokenizerRegistry() const { return m_registry; }

    // Reads the owner's extension file (defaults when missing or blank); once. Throws on a second call.
    std::shared_ptr<TokenizerCatalogDto> read(OwnerPtr owner);

    std::vector<QString> getAssociatedTokenizerKeysForFile(const QString& path) const;
    std::optional<QString> getSelectedTokenizerKeyForFile(const QString& path) const;

    void selectOrAndAddTokenizerAssociationForFile(const QString& path, const QString& key);
    void saveCustomTokenizer(const TokenizerRecordDto& record);
    void removeCustomTokenizer(const TokenizerRecordDto& record);
    void removeTokenizerAssociationForFile(const QString& path, const QString& key);
    void unselectTokenizerAssociationForFile(const QString& path);
    void removeFileTokenizerAssociation(const QString& path);
    void toggleOutlineAllTokens();

    static bool isTokenRangesImpacted(const TokenizerRecordDto& previous, const TokenizerRecordDto& next);

    void setMainTokenController(std::weak_ptr<TokenOutlineTarget> controller) { m_controller = std::move(controller); }

private:
    void requireRead(const char* operation) const;
    std::shared_ptr<FileTokenAssociationDto> association(const QString& path) const;
    std::shared_ptr<FileCatalogItemDto> catalogEntry(const QString& path) const;
    void addToRecentTokenizers(const QString& key);
    void cleanupAssociationIfEmpty(const QString& path);
    void syncCustomTokenAssociationsWithFiles();
    // Throws on failure.
    void write();
    // Reports a failure instead of throwing: the change stays in memory and goes out with the next write.
    void writeReported();
    void publish(std::optional<bool> isLoading = std::nullopt);
    void saveAndPublish();
    void refreshTokenOutliningAfterBgCompletion(const std::optional<QString>& path, const QString& key);

    Dependencies m_deps;
    OwnerPtr m_owner;
    std::shared_ptr<TokenizerCatalogDto> m_live;
    // Over the live record, made by read; the views look definitions up in it.
    std::shared_ptr<TokenizerRegistry> m_registry;
    TokenizerCatalogState m_state;
    std::weak_ptr<TokenOutlineTarget> m_controller;
};

// The owner of the tokenizer extension's file ("tokenizer", "Tokenizer"): a constant identity, one object for the
// process.
const OwnerPtr& tokenizerOwner();

}  // namespace mivra
