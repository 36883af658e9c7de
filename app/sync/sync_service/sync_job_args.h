#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "base/config/source_catalog_dto.h"
#include "base/config/tokenizer_catalog_dto.h"
#include "core/background/isolate_function_queue.h"

namespace mivra {

// The catalog's files by full path: the map the catalog holder keeps live and changes in place.
using CatalogFilesMap = QHash<QString, std::shared_ptr<FileCatalogItemDto>>;
// The definitions a one-file job applies; none means the caller gave no registry.
using TokenizerRecordList = std::optional<std::vector<TokenizerRecordDto>>;

// Deep copies of the sync jobs' arguments, made on the UI thread when a job starts: the records hold shared parts
// (association entries, definitions, a file entry's link to its parent) that must not reach the worker thread.

template <>
struct WorkerCopy<FileCatalogItemDto> {
    static FileCatalogItemDto copy(const FileCatalogItemDto& entry) {
        FileCatalogItemDto copied(entry.path);
        copied.exp = entry.exp;
        return copied;
    }
};

// Texts are implicitly shared with atomic counts, so copying them across threads is safe; the JSON params are deep.
template <>
struct WorkerCopy<TokenizerCatalogDto> {
    static TokenizerCatalogDto copy(const TokenizerCatalogDto& catalog) {
        auto associations = std::make_shared<TokenAssociations>();
        if (catalog.associations)
            for (const auto& [path, association] : *catalog.associations)
                if (association)
                    associations->insertOrAssign(path, std::make_shared<FileTokenAssociationDto>(*association));
        TokenizerCatalogDto copied(std::move(associations), catalog.version);
        for (const auto& [key, record] : catalog.customTokenizerMap())
            if (record) copied.customTokenizerMap().insertOrAssign(key, std::make_shared<TokenizerRecordDto>(*record));
        copied.recentTokenizerKeys = catalog.recentTokenizerKeys;
        copied.outlineAllTokens = catalog.outlineAllTokens;
        return copied;
    }
};

template <>
struct WorkerCopy<CatalogFilesMap> {
    static CatalogFilesMap copy(const CatalogFilesMap& files) {
        CatalogFilesMap copied;
        copied.reserve(files.size());
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            if (!it.value()) continue;
            copied.insert(it.key(),
                          std::make_shared<FileCatalogItemDto>(WorkerCopy<FileCatalogItemDto>::copy(*it.value())));
        }
        return copied;
    }
};

template <>
struct WorkerCopy<TokenizerRecordList> {
    static TokenizerRecordList copy(const TokenizerRecordList& records) {
        if (!records) return std::nullopt;
        return WorkerCopy<std::vector<TokenizerRecordDto>>::copy(*records);
    }
};

}  // namespace mivra
