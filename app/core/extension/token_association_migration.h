#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/config/config_file.h"
#include "core/extension/owner.h"

namespace mivra {

class ExtensionPersistenceService;

// Moves the tokenizer keys that older versions kept on the file entries of catalog.json (and in tokens.json) into
// the tokenizer extension's file, once: it marks catalog.json with "version" and then skips. Runs on the UI thread
// when the token extension is activated, before the tokenizer catalog is read.
class TokenAssociationMigration {
public:
    // `appVersion`: written as "version" ("0.0.0" when none). `owner`: the tokenizer extension's owner, whose file
    // receives the associations; without one nothing is migrated. `onCatalogVersioned` gets the version once
    // catalog.json carries it, so the catalog held in memory can take it too and a later save keeps it.
    TokenAssociationMigration(std::shared_ptr<ExtensionPersistenceService> persistence, QString configFolder,
                              std::optional<QString> appVersion, OwnerPtr owner,
                              std::function<void(const QString& version)> onCatalogVersioned = {});

    // Throws on files that cannot be read or written, invalid JSON and values of the wrong kind; the steps done
    // before stay done. The tokenizer file is written before catalog.json is rewritten, so a failure leaves
    // catalog.json unversioned and the next run migrates again.
    void run();
    // As run(), on catalog.json as the catalog's read found it (`catalog`) instead of a read of its own: a catalog
    // that read could not take is skipped (it was kept aside and the default catalog is in use).
    void run(const ConfigFileRead& catalog);

private:
    void migrate(const QString& catalogPath, const std::string& original);

    std::shared_ptr<ExtensionPersistenceService> m_persistence;
    QString m_configFolder;
    std::optional<QString> m_appVersion;
    OwnerPtr m_owner;
    std::function<void(const QString&)> m_onCatalogVersioned;
};

}  // namespace mivra
