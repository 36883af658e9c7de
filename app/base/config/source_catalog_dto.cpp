// The records of catalog.json (labels, files, folders). An entry of an unknown kind is written back as it was read,
// so a save never drops what a newer version stored.
#include "base/config/source_catalog_dto.h"

#include <QHash>

namespace mivra {

using namespace json_fields;

namespace {

// The index found in the name table is cast straight to the enum, so both must keep the same
// order: "file" sits at 1 in the table and is the enumerator with value 1.
CatalogItemTypeDto readType(const Json& json) {
    return CatalogItemTypeDto(enumIndex(given(json, "type"), kCatalogItemTypeNames));
}

}  // namespace

std::string toString(CatalogItemTypeDto type) {
    return "CatalogItemTypeDto." + std::string(kCatalogItemTypeNames[size_t(type)]);
}

// A missing "type", or one that is not a string, ends in an unknown entry just as an unfamiliar
// name does. A known name commits to its reader: a folder without "filesMaskForInclude" throws and
// is not kept as unknown.
std::shared_ptr<CatalogItemDto> CatalogItemDto::fromJson(const Json& json) {
    auto type = json.find("type");
    if (type != json.end() && type->is_string()) {
        const auto& name = type->get_ref<const std::string&>();
        if (name == "label") return LabelCatalogItemDto::fromJson(json);
        if (name == "file") return FileCatalogItemDto::fromJson(json);
        if (name == "folder") return FolderCatalogItemDto::fromJson(json);
    }
    return std::make_shared<UnknownCatalogItemDto>(json);
}

// Recurses through the whole subtree: each child goes back to `CatalogItemDto::fromJson`, whose
// readers call this again. `parent` stays unset in the entries built here.
void CatalogItemDto::readCommon(const Json& json) {
    if (const Json* list = given(json, "children")) {
        if (!list->is_array()) throw ConfigFormatError("Invalid value for \"children\": expected a list");
        // Engaged before the loop, so a "children" list with no elements gives an empty vector and
        // not an absent one.
        children.emplace();
        children->reserve(list->size());
        for (const auto& element : *list)
            children->push_back(CatalogItemDto::fromJson(requireObject(element, "children")));
    }
    exp = readOptionalBool(json, "exp");
}

// Json keeps insertion order, so these keys come before the ones a derived `toJson` adds: an
// expanded folder without children starts with "exp", "type", "path".
Json CatalogItemDto::commonJson() const {
    Json json = Json::object();
    if (children) {
        Json list = Json::array();
        for (const auto& child : *children) list.push_back(child->toJson());
        json["children"] = std::move(list);
    }
    if (exp) json["exp"] = *exp;
    json["type"] = std::string(kCatalogItemTypeNames[size_t(type)]);
    return json;
}

std::string CatalogItemDto::toString() const {
    return compactText(toJson());
}

std::shared_ptr<LabelCatalogItemDto> LabelCatalogItemDto::fromJson(const Json& json) {
    auto label = std::make_shared<LabelCatalogItemDto>(readRequiredString(json, "title"));
    // Replaces the `label` set by the constructor. The root is read here directly, so a root whose
    // "type" is "folder" is a label object with `type` folder, and is written back so; `type`
    // alone does not prove the C++ class.
    label->type = readType(json);
    label->readCommon(json);
    return label;
}

Json LabelCatalogItemDto::toJson() const {
    Json json = commonJson();
    json["title"] = text(title);
    return json;
}

// The constructor parameter is moved from by the time the body runs, hence `m_read` there. In
// memory `type` is `label`; the name that was read lives only in `m_read`, which is why `toJson`
// does not go through `commonJson`.
UnknownCatalogItemDto::UnknownCatalogItemDto(Json read) : LabelCatalogItemDto("Unknown type"), m_read(std::move(read)) {
    readCommon(m_read);
}

Json UnknownCatalogItemDto::toJson() const {
    // Only what this version can change goes over the object read; a null or missing key it never set stays so.
    Json json = m_read;
    // Assigning to a key already in the object keeps its position, so the key order of the entry
    // survives a save.
    if (children) {
        Json list = Json::array();
        for (const auto& child : *children) list.push_back(child->toJson());
        json["children"] = std::move(list);
    }
    if (exp) json["exp"] = *exp;
    return json;
}

std::shared_ptr<FileCatalogItemDto> FileCatalogItemDto::fromJson(const Json& json) {
    auto file = std::make_shared<FileCatalogItemDto>(readRequiredString(json, "path"));
    file->readCommon(json);
    return file;
}

Json FileCatalogItemDto::toJson() const {
    Json json = commonJson();
    json["path"] = text(path);
    return json;
}

// `exp` and `children` play no part: two entries for one path are equal even when their contents
// differ.
bool FileCatalogItemDto::equals(const CatalogItemDto& other) const {
    auto file = dynamic_cast<const FileCatalogItemDto*>(&other);
    return file && file->path == path;
}

// Must use the same field as `equals`, since equal entries need equal hashes; the base version
// hashes the address.
size_t FileCatalogItemDto::hash() const {
    return size_t(qHash(path));
}

std::shared_ptr<FolderCatalogItemDto> FolderCatalogItemDto::fromJson(const Json& json) {
    const Json* include = given(json, "filesMaskForInclude");
    if (!include) throw ConfigFormatError("Missing required key \"filesMaskForInclude\"");
    std::optional<std::vector<QString>> exclude;
    if (const Json* e = given(json, "filesMaskForExclude")) exclude = readStringList(*e, "filesMaskForExclude");
    auto folder = std::make_shared<FolderCatalogItemDto>(readRequiredString(json, "path"),
                                                         readStringList(*include, "filesMaskForInclude"),
                                                         std::move(exclude), readRequiredBool(json, "isRecursive"));
    folder->readCommon(json);
    return folder;
}

Json FolderCatalogItemDto::toJson() const {
    Json json = commonJson();
    json["path"] = text(path);
    json["filesMaskForInclude"] = textList(filesMaskForInclude);
    // Written as null when there is no mask, so the key is in every folder, unlike "children" and
    // "exp", which are left out.
    json["filesMaskForExclude"] = filesMaskForExclude ? textList(*filesMaskForExclude) : Json();
    json["isRecursive"] = isRecursive;
    return json;
}

// Built on the first call and shared from then on. The pointer is const but the record is not, so
// a change made through it shows for every later caller.
const std::shared_ptr<SourceCatalogDto>& SourceCatalogDto::defaultConfig() {
    static const auto instance =
        std::make_shared<SourceCatalogDto>(SourceCatalogDto{std::make_shared<LabelCatalogItemDto>("root"), {}});
    return instance;
}

SourceCatalogDto SourceCatalogDto::fromJson(const Json& json) {
    auto root = json.find("rootCatalogItem");
    if (root == json.end()) throw ConfigFormatError("Missing required key \"rootCatalogItem\"");
    SourceCatalogDto dto;
    dto.rootCatalogItem = LabelCatalogItemDto::fromJson(requireObject(*root, "rootCatalogItem"));
    dto.version = readOptionalString(json, "version");
    return dto;
}

// Needs `rootCatalogItem` to be set: a default-constructed record holds a null pointer, which is
// dereferenced here.
Json SourceCatalogDto::toJson() const {
    Json json = Json::object();
    json["rootCatalogItem"] = rootCatalogItem->toJson();
    if (version) json["version"] = text(*version);
    return json;
}

}  // namespace mivra
