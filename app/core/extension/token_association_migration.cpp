// Moves the tokenizer keys of older catalog.json and tokens.json files into the tokenizer extension's file, once:
// catalog.json is then marked with "version" and the move is skipped from there on.
#include "core/extension/token_association_migration.h"

#include <QFile>
#include <QFileInfo>

#include "base/config/config_file.h"
#include "base/config/config_helper.h"
#include "base/config/json_fields.h"
#include "base/log/logging.h"
#include "core/extension/extension_persistence_service.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("config.token_association_migration");
}

// Whitespace counts as blank, so a file holding just line breaks is treated as empty and never
// reaches the parser.
bool isBlank(const std::string& text) {
    return QString::fromStdString(text).trimmed().isEmpty();
}

// Associations in document order; a path met again replaces the earlier one in its place.
using Collected = Json;  // a JSON object: path -> {"tkrzKeys": list or null, "selectedTokenizerKey": text or null}

// Walks the catalog tree depth first, copying the tokenizer keys of "file" entries to `out` and
// removing them from the tree itself. The caller later writes that same tree back as the new
// catalog.json. A value of the wrong kind throws, while a null counts as absent.
void collect(Json& entry, Collected& out) {
    if (!entry.is_object()) return;
    auto type = entry.find("type");
    if (type != entry.end() && *type == "file") {
        std::optional<std::string> path;
        if (auto p = entry.find("path"); p != entry.end() && !p->is_null()) {
            if (!p->is_string()) throw ConfigFormatError("Invalid value for \"path\": expected a text");
            path = p->get<std::string>();
        }
        Json keys = Json::array();
        if (auto k = entry.find("tkrzKeys"); k != entry.end() && !k->is_null()) {
            if (!k->is_array()) throw ConfigFormatError("Invalid value for \"tkrzKeys\": expected a list");
            // Keys that are not texts are kept in their JSON form: ["a", 7] becomes ["a", "7"].
            for (const auto& key : *k) keys.push_back(key.is_string() ? key.get<std::string>() : key.dump());
        }
        std::optional<std::string> selected;
        if (auto s = entry.find("selectedTokenizerKey"); s != entry.end() && !s->is_null()) {
            if (!s->is_string()) throw ConfigFormatError("Invalid value for \"selectedTokenizerKey\": expected a text");
            selected = s->get<std::string>();
        }
        // Both values were copied out above, so the erases cannot lose them; they apply even to an
        // entry that ends up recording nothing.
        entry.erase("tkrzKeys");
        entry.erase("selectedTokenizerKey");
        // An entry is recorded if it has a path and at least one of the two values. With
        // "tkrzKeys" [] and a selected key "a", it is stored as a null list and "a".
        if (path && (!keys.empty() || selected)) {
            out[*path] = Json{{"tkrzKeys", keys.empty() ? Json() : keys},
                              {"selectedTokenizerKey", selected ? Json(*selected) : Json()}};
        }
    }
    // Looked up after the erases, which may invalidate iterators into the entry. Children are
    // followed whatever the type of their parent.
    if (auto children = entry.find("children"); children != entry.end() && children->is_array())
        for (auto& child : *children) collect(child, out);
}

// `from`'s entries over `into`, each replacing an entry of the same key in its place.
void overlay(Json& into, const Json& from) {
    for (const auto& [key, value] : from.items()) into[key] = value;
}

// The tokenizer file's definitions first, then the legacy ones it does not have.
Json mergeDefinitions(const Json& current, const Json& legacy) {
    // With current keys a, b and legacy keys b, c the result is a, b, c, where b is the current
    // definition.
    Json merged = current;
    for (const auto& definition : legacy) {
        // A legacy definition without a token key can match nothing, so it is appended as it is.
        const Json* key = definition.is_object() ? json_fields::given(definition, "tokenKey") : nullptr;
        bool known = false;
        for (const auto& existing : current)
            if (key && existing.is_object() && json_fields::given(existing, "tokenKey") && existing["tokenKey"] == *key)
                known = true;
        if (!known) merged.push_back(definition);
    }
    return merged;
}

}  // namespace

TokenAssociationMigration::TokenAssociationMigration(std::shared_ptr<ExtensionPersistenceService> persistence,
                                                     QString configFolder, std::optional<QString> appVersion,
                                                     OwnerPtr owner,
                                                     std::function<void(const QString&)> onCatalogVersioned)
    : m_persistence(std::move(persistence)),
      m_configFolder(std::move(configFolder)),
      m_appVersion(std::move(appVersion)),
      m_owner(std::move(owner)),
      m_onCatalogVersioned(std::move(onCatalogVersioned)) {}

// Reads catalog.json itself; a read failure is thrown to the caller, whereas the other overload
// logs an unreadable catalog and returns.
void TokenAssociationMigration::run() {
    log().fine("running token association migration");
    const QString catalogPath = m_configFolder + "/catalog.json";
    if (!QFileInfo::exists(catalogPath)) {
        log().fine("File: '" + logPath(catalogPath) + "' is not present, skipping token association migration");
        return;
    }
    migrate(catalogPath, ConfigHelper::readConfigContent(catalogPath));
}

// Uses the outcome and text of a read already done. The text must be the present content of
// catalog.json, because both the backup and the rewritten file are made from it.
void TokenAssociationMigration::run(const ConfigFileRead& catalog) {
    log().fine("running token association migration");
    const QString catalogPath = m_configFolder + "/catalog.json";
    const std::string catalogFile = "File: '" + logPath(catalogPath) + "'";
    switch (catalog.outcome) {
        case ConfigFileRead::Outcome::missing:
            log().fine(catalogFile + " is not present, skipping token association migration");
            return;
        case ConfigFileRead::Outcome::unreadable:
            log().fine(catalogFile + " could not be read, skipping token association migration");
            return;
        case ConfigFileRead::Outcome::read:
            migrate(catalogPath, catalog.text);
            return;
    }
}

// Collects and merges in memory, then writes in a fixed order: catalog backup, tokenizer file,
// catalog.json, and last the renaming of tokens.json. The "version" in catalog.json marks the move
// as done, so a failure before that write leaves the next run to start over.
void TokenAssociationMigration::migrate(const QString& catalogPath, const std::string& original) {
    const std::string catalogFile = "File: '" + logPath(catalogPath) + "'";
    if (isBlank(original)) {
        log().fine(catalogFile + " is empty, skipping token association migration");
        return;
    }
    Json catalog = parseJson(original);
    if (!catalog.is_object()) {
        log().warning(catalogFile + " has unexpected format, skipping migration");
        return;
    }
    // Presence alone decides; the value is not compared with the application's version.
    if (catalog.contains("version")) {
        log().fine(catalogFile + " already versioned, skipping migration");
        return;
    }

    // Done before anything is written, so a malformed entry that throws here leaves the files
    // untouched.
    Collected collected = Json::object();
    if (auto root = catalog.find("rootCatalogItem"); root != catalog.end()) collect(*root, collected);
    const std::string version = m_appVersion ? m_appVersion->toStdString() : "0.0.0";
    catalog["version"] = version;

    // Holds the original text, with the tokenizer keys still in it. An existing backup is kept, so
    // a repeated run does not replace the first one.
    const QString backup = catalogPath + "_back";
    if (QFileInfo::exists(backup)) {
        log().info("Legacy file already exists at " + logPath(backup));
    } else {
        ConfigHelper::writeConfigContent(backup, original);
        log().info("Legacy file backed up to " + logPath(backup));
    }

    // The tokenizer file first: should it fail, catalog.json keeps its keys and no "version", and the next start
    // migrates again instead of leaving the associations only in the backup.
    if (!m_owner) {
        // Without an owner there is no tokenizer file to write to. The stripped catalog is dropped
        // here too, so catalog.json keeps its keys and stays unversioned.
        log().info("Storage access key not found for tokenizer plugin");
        return;
    }
    const QString tokensPath = m_configFolder + "/tokens.json";
    // The contents of tokens.json are the base of the new file; if it is missing, blank or not an
    // object, the base is empty.
    Json result = Json::object();
    if (QFileInfo::exists(tokensPath)) {
        const std::string legacyText = ConfigHelper::readConfigContent(tokensPath);
        if (!isBlank(legacyText)) {
            Json legacy = parseJson(legacyText);
            if (legacy.is_object()) result = std::move(legacy);
        }
    }
    // What a fresh installation already stored survives: its values win over the legacy ones, and its
    // associations over both older sources.
    const std::optional<Json> current = m_persistence->readJson(*m_owner);
    // Later overlays win. If tokens.json maps path p to A, the catalog maps p to B and q to C, and
    // the current file maps p to D, the result is p to D and q to C.
    Json associations = Json::object();
    if (auto a = result.find("associations"); a != result.end() && a->is_object()) overlay(associations, *a);
    overlay(associations, collected);
    if (current) {
        for (const auto& [key, value] : current->items()) {
            // Merged path by path below; copying it here would replace the whole map.
            if (key == "associations") continue;
            if (key == "customTokenizers" && value.is_array() && result.contains(key) && result[key].is_array())
                result[key] = mergeDefinitions(value, result[key]);
            else
                result[key] = value;
        }
        if (auto a = current->find("associations"); a != current->end() && a->is_object()) overlay(associations, *a);
    }
    const size_t associationCount = associations.size();
    // With nothing to store the key is left out, which also drops an "associations" value from
    // tokens.json that was not an object.
    if (associations.empty())
        result.erase("associations");
    else
        result["associations"] = std::move(associations);
    // Set after the merge, so it replaces a "version" taken over from either older tokenizer file.
    result["version"] = version;
    const QString written = m_persistence->writeJson(*m_owner, result);
    log().info("New file written with " + std::to_string(associationCount) + " associations at " + logPath(written));

    ConfigHelper::writeConfigContent(catalogPath, encodeConfigJson(catalog));
    log().info("catalog.json migrated and versioned at " + logPath(catalogPath));
    // Called once the versioned catalog is on disk, with the version text just written, so the
    // receiver can bring its own copy in line.
    if (m_onCatalogVersioned) m_onCatalogVersioned(QString::fromStdString(version));

    // By now the move counts as done: if the rename fails this throws, but the next run stops at
    // the version check and tokens.json stays where it is.
    if (QFileInfo::exists(tokensPath)) {
        const QString tokensBackup = tokensPath + "_back";
        if (QFileInfo::exists(tokensBackup)) {
            log().info("Legacy tokenizer backup already exists at " + logPath(tokensBackup));
        } else {
            if (!QFile::rename(tokensPath, tokensBackup))
                throw Error("Could not rename " + logPath(tokensPath) + " to " + logPath(tokensBackup));
            log().info("Legacy tokenizer.json backed up to " + logPath(tokensBackup));
        }
    }
}

}  // namespace mivra
