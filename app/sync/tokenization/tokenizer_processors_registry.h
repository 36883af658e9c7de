#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "base/config/ordered_map.h"
#include "base/config/tokenizer_catalog_dto.h"
#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "sync/tokenization/file_workers.h"
#include "sync/tokenization/generic_tokenizer.h"
#include "sync/tokenization/tokenizer_attributes.h"

namespace mivra {

class UnsupportedTokenizerMethodError : public Error {
public:
    using Error::Error;
};

// A processor's three ways of running and the description of its parameters. Creators hand the record's `params`
// to the new object; the worker creators also the sync record id (-1: on demand).
struct RegistryEntry {
    std::function<std::unique_ptr<LineTokenizer>(const TokenizerRecordDto&)> lineTokenizerCreator;
    std::function<std::unique_ptr<ChunkedContentWorker>(int64_t, const TokenizerRecordDto&)>
        chunkedTokenizerWorkerCreator;
    std::function<std::unique_ptr<TokenizerFullWorker>(int64_t, const TokenizerRecordDto&)> fullTokenizerWorker;
    QString tokenizerProcessorKey;
    std::shared_ptr<const TokenProcessorAttributes> tokenProcessorAttibutes;

    QString toString() const;
};

// The processors by key: "regexp_matcher", "string_splitter", "regexp_splitter", in this order, fixed at
// construction.
class TokenizerProcessorsRegistry {
public:
    // Files up to this size are tokenized in memory on demand (a multi-line tokenizer without explicit method).
    static constexpr int64_t kInflightMaxBytes = 4168;
    // Files up to this size are tokenized whole in the background; larger ones in chunks.
    static constexpr int64_t kFullPreprocessingMaxBytes = 66688;
    static inline const QString kFakeProcessorKey = QStringLiteral("_full_file_range_fake_processor_key");
    static inline const QString kFullFileTokenizerKey = QStringLiteral("_full_file_range_fake_key");

    TokenizerProcessorsRegistry();

    void registerTokenizerProcessor(decltype(RegistryEntry::chunkedTokenizerWorkerCreator) chunked,
                                    decltype(RegistryEntry::fullTokenizerWorker) full,
                                    decltype(RegistryEntry::lineTokenizerCreator) line,
                                    std::shared_ptr<const TokenProcessorAttributes> attributes, const QString& key);
    // Throws "Unknown tokenizer processor with key: <key>".
    const RegistryEntry& getRegistryEntryRequire(const QString& key) const;
    static bool isFakeTokenizerProcessorKey(const QString& key) { return key == kFakeProcessorKey; }
    const OrderedMap<RegistryEntry>& tokenizerRegistryEntries() const { return m_entries; }

    // The method for this file: an explicit method other than auto wins; else a tokenizer that is not multi-line
    // runs line by line; else the file's size decides. Throws when the size is needed and the file is missing.
    TokenizerProcessingMethod resolveTokenizerMethod(const RegistryEntry& entry, const QString& path,
                                                     const TokenizerRecordDto& record) const;

    // The main viewer's tokenizer for a file, or none while the background sync has not made its sync record.
    std::unique_ptr<GenericTokenizer> createTokenizer(const TokenizerRecordDto& record, const QString& path,
                                                      FileRepositoryManager& files,
                                                      RangeRepositoryManager& ranges) const;
    // The editor preview's tokenizer: never touches the database.
    std::unique_ptr<GenericTokenizer> createTokenizerInflight(const QString& path,
                                                              const std::optional<FileRange>& range,
                                                              const TokenizerRecordDto& record) const;

private:
    // The worker an in-memory reader runs: a whole-content worker, except for a file too large to hold whole.
    std::unique_ptr<FileWorker> inflightWorker(const RegistryEntry& entry, const QString& path,
                                               const std::optional<FileRange>& range,
                                               const TokenizerRecordDto& record) const;

    OrderedMap<RegistryEntry> m_entries;
};

}  // namespace mivra
