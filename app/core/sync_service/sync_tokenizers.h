#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "config/tokenizer_catalog_dto.h"
#include "extensions/tokenizer/tokenization/file_workers.h"

namespace mivra::sync {

// What the sync jobs need of the tokenizer definitions and processors: the definitions by key (built-ins first, then
// the catalog's own), the processing method a definition gets for a file, and the worker that stores its ranges.

// The Full File definition's pseudo-processor, which no processor registry holds.
inline const QString kFullFileProcessorKey = QStringLiteral("_full_file_range_fake_processor_key");
bool isFakeTokenizerProcessorKey(const QString& processorKey);

// Files up to this size are tokenized in memory on demand; up to kWholeFileMaxBytes whole, above in chunks.
inline constexpr int64_t kInMemoryMaxBytes = 4168;
inline constexpr int64_t kWholeFileMaxBytes = 66688;

// The built-ins in registration order, then the catalog's definitions in map order.
std::vector<TokenizerRecordDto> allTokenizers(const TokenizerCatalogDto& catalog);
// Built-ins first: a custom definition with a built-in's key is never found. Null when the key names nothing.
std::shared_ptr<const TokenizerRecordDto> findTokenizer(const TokenizerCatalogDto& catalog, const QString& key);
// Throws mivra::Error "Unknown tokenizer with key: <key>".
TokenizerRecordDto getTokenizerRequire(const TokenizerCatalogDto& catalog, const QString& key);

// An explicit method other than auto wins; a definition that is not multi-line runs line by line; otherwise the
// file's size decides. Throws when the file's size is needed and the file cannot be read.
TokenizerProcessingMethod resolveTokenizerMethod(const TokenizerRecordDto& record, const QString& filePath);

// The worker that stores the ranges of a preprocessing method. Throws "Unknown tokenizer processor with key: <key>"
// for a processor nobody registered, and "Worker for method <method> is not supported" for an on-demand method.
std::unique_ptr<FileWorker> createPreprocessingWorker(const TokenizerRecordDto& record,
                                                      TokenizerProcessingMethod method, int64_t syncRecordId);
// Throws "Unknown tokenizer processor with key: <key>" unless a processor of that key is registered.
void requireProcessor(const QString& processorKey);

}  // namespace mivra::sync
