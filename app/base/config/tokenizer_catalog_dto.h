#pragma once

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/config/json_fields.h"
#include "base/config/ordered_map.h"

namespace mivra {

// The records of the tokenizer catalog (the extension file of owner "tokenizer"). Readers throw ConfigFormatError
// on any bad value. They compare by identity.

enum class TokenizerProcessingMethod { auto_, lineInflight, chunkedPreprocesing, fullPreprocessing, fullInflight };
// The names are part of the file format, letter for letter.
inline constexpr std::array<std::string_view, 5> kTokenizerProcessingMethodNames = {
    "auto", "lineInflight", "chunkedPreprocesing", "fullPreprocessing", "fullInflight"};
// "TokenizerProcessingMethod.<name>"
std::string toString(TokenizerProcessingMethod method);

struct FileTokenAssociationDto {
    std::optional<std::vector<QString>> tkrzKeys;
    std::optional<QString> selectedTokenizerKey;

    static FileTokenAssociationDto fromJson(const Json& json);
    Json toJson() const;
    std::string toString() const;
};

struct TokenizerRecordDto {
    QString tokenKey;
    QString tokenizerProcKey;
    QString title;
    std::optional<QString> description;
    Json params = Json::object();
    std::optional<TokenizerProcessingMethod> method;
    std::optional<int64_t> iconCodePoint;

    static TokenizerRecordDto fromJson(const Json& json);
    Json toJson() const;
    std::string toString() const;
};

using TokenAssociations = OrderedMap<std::shared_ptr<FileTokenAssociationDto>>;

class TokenizerCatalogDto {
public:
    explicit TokenizerCatalogDto(std::shared_ptr<TokenAssociations> givenAssociations = nullptr,
                                 std::optional<QString> givenVersion = std::nullopt);

    // The empty catalog.
    static TokenizerCatalogDto defaultDto() { return TokenizerCatalogDto(); }
    static TokenizerCatalogDto fromJson(const Json& json);
    Json toJson() const;
    std::string toString() const;

    // Same version and outline switch with the given associations, or else this record's map itself (shared); no
    // definitions and no recent keys.
    TokenizerCatalogDto copyWith(std::shared_ptr<TokenAssociations> associations = nullptr) const;

    // The definitions in order, or none when there are none.
    std::optional<std::vector<std::shared_ptr<TokenizerRecordDto>>> customTokenizers() const;
    // Puts each definition under its key, in order, without emptying the map; a key already present keeps its
    // place. None changes nothing.
    void setCustomTokenizers(const std::optional<std::vector<std::shared_ptr<TokenizerRecordDto>>>& records);
    OrderedMap<std::shared_ptr<TokenizerRecordDto>>& customTokenizerMap() { return m_customTokenizers; }
    const OrderedMap<std::shared_ptr<TokenizerRecordDto>>& customTokenizerMap() const { return m_customTokenizers; }

    std::optional<QString> version;
    std::shared_ptr<TokenAssociations> associations;
    std::optional<std::vector<QString>> recentTokenizerKeys;
    bool outlineAllTokens = true;

private:
    OrderedMap<std::shared_ptr<TokenizerRecordDto>> m_customTokenizers;
};

}  // namespace mivra
