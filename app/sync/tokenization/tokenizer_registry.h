#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "base/config/ordered_map.h"
#include "base/config/tokenizer_catalog_dto.h"

namespace mivra {

// Which tokenizer definition a key names: the eleven built-ins, fixed in the program, then the custom definitions,
// read live from the catalog record on every lookup (never copied), so additions and removals are seen at once.
class TokenizerRegistry {
public:
    using Record = std::shared_ptr<TokenizerRecordDto>;

    // The catalog must outlive the registry.
    explicit TokenizerRegistry(TokenizerCatalogDto& catalog);

    // Throws "Tokenizer <key> already registered".
    void addDefaultTokenizer(Record record);

    // Null for a null key; a built-in first, then a custom one; a custom tokenizer with a built-in's key is never
    // found.
    Record getTokenizer(const std::optional<QString>& key) const;
    // Throws "Unknown tokenizer with key: <key>".
    Record getTokenizerRequire(const QString& key) const;
    // The records of the keys that name a tokenizer, in list order; none for null.
    std::vector<Record> getTokenizers(const std::optional<std::vector<QString>>& keys) const;
    // Built-ins in registration order, then custom tokenizers in the record's order.
    std::vector<Record> allTokenizers() const;
    const OrderedMap<Record>& defaultTokenizers() const { return m_defaults; }

    // prefix + "_" + the first eight characters of a random v4 UUID, drawn again until no tokenizer has the key.
    QString generateTokenizerKey(const QString& prefix) const;

private:
    void registerDefaultTokenizers();

    TokenizerCatalogDto& m_catalog;
    OrderedMap<Record> m_defaults;
};

}  // namespace mivra
