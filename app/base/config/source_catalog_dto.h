#pragma once

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/config/json_fields.h"

namespace mivra {

// The records of catalog.json: a tree of labels, files and folders.

enum class CatalogItemTypeDto { label, file, folder };
inline constexpr std::array<std::string_view, 3> kCatalogItemTypeNames = {"label", "file", "folder"};
// "CatalogItemTypeDto.<name>"
std::string toString(CatalogItemTypeDto type);

class CatalogItemDto : public std::enable_shared_from_this<CatalogItemDto> {
public:
    virtual ~CatalogItemDto() = default;

    // The entry holding this one; set by the catalog's holder, never read from or written to the file.
    std::weak_ptr<CatalogItemDto> parent;
    // Absent and empty differ: absent is not written, empty is written as [].
    std::optional<std::vector<std::shared_ptr<CatalogItemDto>>> children;
    std::optional<bool> exp;
    CatalogItemTypeDto type;

    // One entry of any kind, chosen by "type"; an unknown type gives an `UnknownCatalogItemDto`.
    static std::shared_ptr<CatalogItemDto> fromJson(const Json& json);
    virtual Json toJson() const = 0;
    // The text form for log lines.
    virtual std::string toString() const;

    // File entries are equal by path; labels and folders only to themselves.
    virtual bool equals(const CatalogItemDto& other) const { return this == &other; }
    virtual size_t hash() const { return std::hash<const void*>()(this); }
    // Whether other entries may be put below this one: labels only.
    virtual bool takesChildren() const { return false; }

protected:
    explicit CatalogItemDto(CatalogItemTypeDto t) : type(t) {}
    // Reads "children" and "exp" into this entry.
    void readCommon(const Json& json);
    // "children" and "exp" when present, then "type".
    Json commonJson() const;
};

class LabelCatalogItemDto : public CatalogItemDto {
public:
    explicit LabelCatalogItemDto(QString label) : CatalogItemDto(CatalogItemTypeDto::label), title(std::move(label)) {}
    QString title;

    // Reads a label; `type` is the type the object named (the root keeps its own).
    static std::shared_ptr<LabelCatalogItemDto> fromJson(const Json& json);
    Json toJson() const override;
    bool takesChildren() const override { return true; }
};

// An entry of a kind this version does not know: shown as a label "Unknown type" that takes no new children, and
// written back as it was read. Its children are read as entries (so its files stay in the catalog); the file gets
// them and "exp" as they are now, every other key as read.
class UnknownCatalogItemDto : public LabelCatalogItemDto {
public:
    explicit UnknownCatalogItemDto(Json read);
    // The object as read.
    const Json& read() const { return m_read; }
    Json toJson() const override;
    bool takesChildren() const override { return false; }

private:
    Json m_read;
};

class FileCatalogItemDto : public CatalogItemDto {
public:
    explicit FileCatalogItemDto(QString file) : CatalogItemDto(CatalogItemTypeDto::file), path(std::move(file)) {}
    QString path;

    static std::shared_ptr<FileCatalogItemDto> fromJson(const Json& json);
    Json toJson() const override;
    bool equals(const CatalogItemDto& other) const override;
    size_t hash() const override;
    friend bool operator==(const FileCatalogItemDto& a, const FileCatalogItemDto& b) { return a.path == b.path; }
};

class FolderCatalogItemDto : public CatalogItemDto {
public:
    FolderCatalogItemDto(QString folder, std::vector<QString> include, std::optional<std::vector<QString>> exclude,
                         bool recursive)
        : CatalogItemDto(CatalogItemTypeDto::folder),
          path(std::move(folder)),
          filesMaskForInclude(std::move(include)),
          filesMaskForExclude(std::move(exclude)),
          isRecursive(recursive) {}
    QString path;
    std::vector<QString> filesMaskForInclude;
    std::optional<std::vector<QString>> filesMaskForExclude;
    bool isRecursive;

    static std::shared_ptr<FolderCatalogItemDto> fromJson(const Json& json);
    Json toJson() const override;
    std::string toString() const override { return "folder"; }
};

// The root of catalog.json.
struct SourceCatalogDto {
    std::shared_ptr<LabelCatalogItemDto> rootCatalogItem;
    // Set by the one-time association migration; written only when present.
    std::optional<QString> version;

    // One record for the whole process: a root label "root", no children, no version.
    static const std::shared_ptr<SourceCatalogDto>& defaultConfig();
    static SourceCatalogDto fromJson(const Json& json);
    Json toJson() const;
};

}  // namespace mivra
