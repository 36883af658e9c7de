// The records of the tokenizer catalog; readers throw ConfigFormatError on any bad value, and the names written
// are the file format, letter for letter.
#include "base/config/tokenizer_catalog_dto.h"

#include <cmath>

namespace mivra {

using namespace json_fields;

namespace {

// Keeps an absent list apart from an empty one: no value gives `nullopt`, anything else must pass
// as a list of strings.
std::optional<std::vector<QString>> optionalTextList(const Json& object, std::string_view key) {
    const Json* value = given(object, key);
    if (!value) return std::nullopt;
    return readStringList(*value, key);
}

}  // namespace

// The text comes from the name table, not from the enumerator, so `auto_` gives
// "TokenizerProcessingMethod.auto".
std::string toString(TokenizerProcessingMethod method) {
    return "TokenizerProcessingMethod." + std::string(kTokenizerProcessingMethodNames[size_t(method)]);
}

// The braces fill the fields in the order they are declared. Neither key is required, so an empty
// object is a valid association.
FileTokenAssociationDto FileTokenAssociationDto::fromJson(const Json& json) {
    return {optionalTextList(json, "tkrzKeys"), readOptionalString(json, "selectedTokenizerKey")};
}

Json FileTokenAssociationDto::toJson() const {
    Json json = Json::object();
    json["tkrzKeys"] = tkrzKeys ? textList(*tkrzKeys) : Json();
    json["selectedTokenizerKey"] = optionalText(selectedTokenizerKey);
    return json;
}

std::string FileTokenAssociationDto::toString() const {
    return compactText(toJson());
}

// Values are taken key by key into a local record, so a throw part way leaves nothing half read
// for the caller.
TokenizerRecordDto TokenizerRecordDto::fromJson(const Json& json) {
    TokenizerRecordDto dto;
    dto.tokenKey = readRequiredString(json, "tokenKey");
    dto.tokenizerProcKey = readRequiredString(json, "tokenizerProcKey");
    dto.title = readRequiredString(json, "title");
    dto.description = readOptionalString(json, "description");
    auto params = json.find("params");
    // Unlike the optional fields, "params" has no fallback: a missing key, a null and a list all
    // end in the same error. What is inside the object is kept without being checked.
    if (params == json.end() || !params->is_object())
        throw ConfigFormatError("Invalid value for \"params\": expected a JSON object");
    dto.params = *params;
    if (const Json* method = given(json, "method"))
        dto.method = TokenizerProcessingMethod(enumIndex(method, kTokenizerProcessingMethodNames));
    dto.iconCodePoint = readOptionalInt(json, "iconCodePoint");
    return dto;
}

// All seven keys are written each time; an unset method or icon becomes null and is not left out.
Json TokenizerRecordDto::toJson() const {
    Json json = Json::object();
    json["tokenKey"] = text(tokenKey);
    json["tokenizerProcKey"] = text(tokenizerProcKey);
    json["title"] = text(title);
    json["description"] = optionalText(description);
    json["params"] = params;
    json["method"] = method ? Json(std::string(kTokenizerProcessingMethodNames[size_t(*method)])) : Json();
    json["iconCodePoint"] = iconCodePoint ? Json(*iconCodePoint) : Json();
    return json;
}

std::string TokenizerRecordDto::toString() const {
    return compactText(toJson());
}

// Swaps a null map for a new empty one, because `fromJson` and `toJson` dereference `associations`
// without a check.
TokenizerCatalogDto::TokenizerCatalogDto(std::shared_ptr<TokenAssociations> givenAssociations,
                                         std::optional<QString> givenVersion)
    : version(std::move(givenVersion)),
      associations(givenAssociations ? std::move(givenAssociations) : std::make_shared<TokenAssociations>()) {}

TokenizerCatalogDto TokenizerCatalogDto::fromJson(const Json& json) {
    TokenizerCatalogDto dto;
    dto.version = readOptionalString(json, "version");
    if (const Json* associations = given(json, "associations")) {
        for (const auto& [path, value] : requireObject(*associations, "associations").items())
            dto.associations->insertOrAssign(QString::fromStdString(path),
                                             std::make_shared<FileTokenAssociationDto>(
                                                 FileTokenAssociationDto::fromJson(requireObject(value, path))));
    }
    dto.recentTokenizerKeys = optionalTextList(json, "recentTokenizerKeys");
    // The fallback matches the field's own initial value, so a file without the key reads like a
    // new catalog.
    dto.outlineAllTokens = readBool(json, "outlineAllTokens", true);
    if (const Json* list = given(json, "customTokenizers")) {
        if (!list->is_array()) throw ConfigFormatError("Invalid value for \"customTokenizers\": expected a list");
        std::vector<std::shared_ptr<TokenizerRecordDto>> records;
        for (const auto& element : *list)
            records.push_back(std::make_shared<TokenizerRecordDto>(
                TokenizerRecordDto::fromJson(requireObject(element, "customTokenizers"))));
        // Goes through the setter so that the records are keyed by `tokenKey`; a key that occurs
        // twice in the list leaves one record.
        dto.setCustomTokenizers(records);
    }
    return dto;
}

Json TokenizerCatalogDto::toJson() const {
    Json json = Json::object();
    if (version) json["version"] = text(*version);
    // Has to be an object before the cast below: `get_ptr` gives null when the value holds another
    // type.
    Json map = Json::object();
    // The keys are unique already: appending skips the ordered object's linear search for each key, which makes
    // large catalogs quadratic.
    auto& entries = static_cast<std::vector<std::pair<const std::string, Json>>&>(*map.get_ptr<Json::object_t*>());
    // The keys are const and cannot be moved, so without the reserve each growth of the vector
    // would copy every key string added so far.
    entries.reserve(associations->size());
    for (const auto& [path, association] : *associations) entries.emplace_back(text(path), association->toJson());
    // `entries` refers to storage owned by `map`, so it must not be used after this move.
    json["associations"] = std::move(map);
    if (recentTokenizerKeys) json["recentTokenizerKeys"] = textList(*recentTokenizerKeys);
    json["outlineAllTokens"] = outlineAllTokens;
    // An empty map is written as null, so a file that held an empty "customTokenizers" list gets
    // null on the next save.
    if (m_customTokenizers.empty()) {
        json["customTokenizers"] = nullptr;
    } else {
        Json list = Json::array();
        for (const auto& [key, record] : m_customTokenizers) list.push_back(record->toJson());
        json["customTokenizers"] = std::move(list);
    }
    return json;
}

std::string TokenizerCatalogDto::toString() const {
    return compactText(toJson());
}

// Only what is passed or assigned here reaches the copy; a field added to the class starts at its
// default unless it is added here too. With no argument, an association inserted through either
// record shows in both.
TokenizerCatalogDto TokenizerCatalogDto::copyWith(std::shared_ptr<TokenAssociations> newAssociations) const {
    TokenizerCatalogDto copy(newAssociations ? std::move(newAssociations) : associations, version);
    copy.outlineAllTokens = outlineAllTokens;
    return copy;
}

// The vector is new but the records are shared, so editing one changes this catalog. Handing the
// result of an empty catalog to `setCustomTokenizers` of another leaves that one as it was.
std::optional<std::vector<std::shared_ptr<TokenizerRecordDto>>> TokenizerCatalogDto::customTokenizers() const {
    if (m_customTokenizers.empty()) return std::nullopt;
    std::vector<std::shared_ptr<TokenizerRecordDto>> list;
    list.reserve(m_customTokenizers.size());
    for (const auto& [key, record] : m_customTokenizers) list.push_back(record);
    return list;
}

void TokenizerCatalogDto::setCustomTokenizers(
    const std::optional<std::vector<std::shared_ptr<TokenizerRecordDto>>>& records) {
    if (!records) return;
    // Each pointer must be non-null, as its key is read from it. Given keys a, b, a, the map ends
    // as a, b, with a holding the third record.
    for (const auto& record : *records) m_customTokenizers.insertOrAssign(record->tokenKey, record);
}

}  // namespace mivra
