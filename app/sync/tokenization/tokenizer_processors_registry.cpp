// The processors by key, in their fixed order, each with its ways of running and the description of its parameters.
#include "sync/tokenization/tokenizer_processors_registry.h"

#include "base/io/read_only_file.h"
#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "sync/tokenization/regexp_matcher_tokenizer.h"
#include "sync/tokenization/regexp_splitter_tokenizer.h"
#include "sync/tokenization/string_splitter_tokenizer.h"
#include "sync/tokenization/token_readers.h"

namespace mivra {

namespace {

Logger& log() {
    static Logger& logger = Logger::get("core.tokenization.tokenizer_processor_registry");
    return logger;
}

// Wraps three classes into the creators of one processor. The template order is Line, Chunked,
// Full, but the registration call takes chunked, full, line. The lambdas capture nothing and get
// the record at each call, so one entry serves all records that name this key.
template <typename Line, typename Chunked, typename Full>
void registerKind(TokenizerProcessorsRegistry& registry, std::shared_ptr<const TokenProcessorAttributes> attributes,
                  const char* key) {
    registry.registerTokenizerProcessor(
        [](int64_t id, const TokenizerRecordDto& r) { return std::make_unique<Chunked>(id, r.params); },
        [](int64_t id, const TokenizerRecordDto& r) { return std::make_unique<Full>(id, r.params); },
        [](const TokenizerRecordDto& r) { return std::make_unique<Line>(r.params); }, std::move(attributes),
        QString::fromLatin1(key));
}

}  // namespace

// Serves the log line written at registration. A std::function has no printable content, so each
// creator appears as a fixed word.
QString RegistryEntry::toString() const {
    return QStringLiteral("tokenizerProcessorKey=") + tokenizerProcessorKey +
           QStringLiteral(
               " , lineTokenizerCreator=Closure chunkedTokenizerWorkerCreator=Closure "
               "fullTokenizerWorker=Closure) tokenProcessorAttibutes=") +
           (tokenProcessorAttibutes ? tokenProcessorAttibutes->typeName() : QStringLiteral("null"));
}

// Each key must equal the tokenizerProcKey that records carry: the built-in tokenizers refer to
// these three, and an unregistered key makes getRegistryEntryRequire throw.
TokenizerProcessorsRegistry::TokenizerProcessorsRegistry() {
    registerKind<RegexpMatcherTokenizerLine, RegexpMatchTokenizerWorkerChunked, RegexpMatchTokenizerWorkerFull>(
        *this, std::make_shared<RegexpMatcherProcessorAttributes>(), "regexp_matcher");
    registerKind<StringSplitterTokenizerLine, StringSplitterTokenizerWorkerChunked, StringSplitterTokenizerWorkerFull>(
        *this, std::make_shared<StringSplitterProcessorAttributes>(), "string_splitter");
    registerKind<RegexpSplitterTokenizerLine, RegexpSplitterTokenizerWorkerChunked, RegexpSplitterTokenizerWorkerFull>(
        *this, std::make_shared<RegexpSplitterProcessorAttributes>(), "regexp_splitter");
}

void TokenizerProcessorsRegistry::registerTokenizerProcessor(
    decltype(RegistryEntry::chunkedTokenizerWorkerCreator) chunked, decltype(RegistryEntry::fullTokenizerWorker) full,
    decltype(RegistryEntry::lineTokenizerCreator) line, std::shared_ptr<const TokenProcessorAttributes> attributes,
    const QString& key) {
    // Aggregate initialization follows the field order of RegistryEntry, line first, and not the
    // parameter order above.
    RegistryEntry entry{std::move(line), std::move(chunked), std::move(full), key, std::move(attributes)};
    // Logged before the entry is moved into the map, since a moved-from entry may have lost its
    // key and attributes.
    log().fine([&] { return "registerTokenizerProcessor " + entry.toString().toStdString(); });
    m_entries.insertOrAssign(key, std::move(entry));
}

// The reference leads into m_entries, so it must not be kept beyond the registry's life or across
// a new registration.
const RegistryEntry& TokenizerProcessorsRegistry::getRegistryEntryRequire(const QString& key) const {
    const RegistryEntry* entry = m_entries.find(key);
    if (!entry) throw Error("Unknown tokenizer processor with key: " + key.toStdString());
    return *entry;
}

TokenizerProcessingMethod TokenizerProcessorsRegistry::resolveTokenizerMethod(const RegistryEntry&, const QString& path,
                                                                              const TokenizerRecordDto& record) const {
    // Returns before the file's size is read, so an explicit method is resolved even for a missing
    // file. An absent method and auto_ are treated alike.
    if (record.method && *record.method != TokenizerProcessingMethod::auto_) return *record.method;
    // isSet does not throw on a wrong type, so an isMultiline that is not a bool leads to the line
    // method here.
    if (!params::isSet(record.params, "isMultiline")) return TokenizerProcessingMethod::lineInflight;
    const int64_t size = ReadOnlyFile::sizeOf(path);
    // Both limits are inclusive. With a multi-line tokenizer, 4168 bytes gives fullInflight, 4169
    // and 66688 give fullPreprocessing, and 66689 gives chunkedPreprocesing.
    if (size <= kInflightMaxBytes) return TokenizerProcessingMethod::fullInflight;
    if (size > kFullPreprocessingMaxBytes) return TokenizerProcessingMethod::chunkedPreprocesing;
    return TokenizerProcessingMethod::fullPreprocessing;
}

std::unique_ptr<FileWorker> TokenizerProcessorsRegistry::inflightWorker(const RegistryEntry& entry, const QString& path,
                                                                        const std::optional<FileRange>& range,
                                                                        const TokenizerRecordDto& record) const {
    // An explicit in-memory method on a large file: the whole text would be held in memory, so the chunked worker,
    // which the background sync would use for such a file, runs instead.
    const int64_t bytes = range ? range->end - range->start : ReadOnlyFile::sizeOf(path);
    // With a range, its own length counts and not the file's: 1000 to 5000 is 4000 bytes, so the
    // full worker runs however large the file is.
    if (bytes > kFullPreprocessingMaxBytes) {
        log().info([&] {
            return "createTokenizer() " + logPath(path) + " is larger than " +
                   std::to_string(kFullPreprocessingMaxBytes) + " bytes: tokenizing it in chunks for " +
                   record.tokenKey.toStdString();
        });
        return entry.chunkedTokenizerWorkerCreator(kOnDemandSyncRecordId, record);
    }
    return entry.fullTokenizerWorker(kOnDemandSyncRecordId, record);
}

// The line and in-memory methods yield a tokenizer that does the work itself, while the two
// preprocessing methods only read back what was stored for this file and token key. Callers have
// to expect nullptr from the latter.
std::unique_ptr<GenericTokenizer> TokenizerProcessorsRegistry::createTokenizer(const TokenizerRecordDto& record,
                                                                               const QString& path,
                                                                               FileRepositoryManager& files,
                                                                               RangeRepositoryManager& ranges) const {
    // Must come before the lookup: the full-file record names a processor key that the constructor
    // does not register, so getRegistryEntryRequire would throw.
    if (record.tokenKey == kFullFileTokenizerKey)
        return std::make_unique<FullFileRangeCalculateReader>(record.params, path);
    const RegistryEntry& entry = getRegistryEntryRequire(record.tokenizerProcKey);
    const TokenizerProcessingMethod method = resolveTokenizerMethod(entry, path, record);
    switch (method) {
        case TokenizerProcessingMethod::lineInflight:
            return entry.lineTokenizerCreator(record);
        case TokenizerProcessingMethod::fullInflight:
            // A fullInflight chosen by size is at most 4168 bytes, so the switch to chunks inside
            // inflightWorker is there for an explicit method.
            return std::make_unique<InFlightWorkerReader>(inflightWorker(entry, path, std::nullopt, record), path);
        case TokenizerProcessingMethod::chunkedPreprocesing:
        case TokenizerProcessingMethod::fullPreprocessing: {
            // Sync records are found by file id and token key, so the path has to be turned into
            // an id first. A file without an id is an error, whereas a file without a sync record
            // gives nullptr.
            const std::optional<FileInfo> file = files.readFileByPath(path);
            if (!file) throw Error("File is not registered in repository: " + path.toStdString() + " ");
            const std::optional<SyncInfoRecord> sync = ranges.getSyncInfoRecord(file->fileId, record.tokenKey);
            if (!sync) {
                log().fine([&] {
                    return "createTokenizer() No sync record in index table: " + path.toStdString() +
                           ", fileid: " + std::to_string(file->fileId) +
                           ", tokenizerKey=" + record.tokenKey.toStdString();
                });
                return nullptr;
            }
            // How the ranges were produced makes no difference here: full and chunked results are
            // both read by sync record id.
            return std::make_unique<PreprocessedTokenizerReader>(sync->syncRecordId, ranges);
        }
        // auto_ does not get this far, because resolveTokenizerMethod replaces it; an explicit
        // method without a case above does.
        default:
            throw UnsupportedTokenizerMethodError("Tokenizer method " + toString(method) + " is not supported");
    }
}

// Resolves the method as createTokenizer does, from the size of the whole file even when a range
// is given, but gives the preprocessing methods an on-demand worker instead of stored results. A
// multi-line tokenizer on a 100000-byte file thus gets the chunked worker even for a range of 4000
// bytes.
std::unique_ptr<GenericTokenizer> TokenizerProcessorsRegistry::createTokenizerInflight(
    const QString& path, const std::optional<FileRange>& range, const TokenizerRecordDto& record) const {
    if (record.tokenKey == kFullFileTokenizerKey)
        return std::make_unique<FullFileRangeCalculateReader>(record.params, path);
    const RegistryEntry& entry = getRegistryEntryRequire(record.tokenizerProcKey);
    const TokenizerProcessingMethod method = resolveTokenizerMethod(entry, path, record);
    switch (method) {
        case TokenizerProcessingMethod::lineInflight:
            return entry.lineTokenizerCreator(record);
        case TokenizerProcessingMethod::chunkedPreprocesing:
            return std::make_unique<InFlightWorkerReader>(
                entry.chunkedTokenizerWorkerCreator(kOnDemandSyncRecordId, record), path, range);
        // With nothing stored to read back, fullPreprocessing is handled like fullInflight: a
        // multi-line tokenizer on a 5000-byte file gets the full worker over the requested range.
        case TokenizerProcessingMethod::fullPreprocessing:
        case TokenizerProcessingMethod::fullInflight:
            return std::make_unique<InFlightWorkerReader>(inflightWorker(entry, path, range, record), path, range);
        default:
            throw ArgumentError(QString(), QStringLiteral("Tokenizing processor ") + entry.tokenizerProcessorKey +
                                               QStringLiteral(" doesn't support requested method ") +
                                               QString::fromStdString(toString(method)) + u' ');
    }
}

}  // namespace mivra
