/*
 * Supplies tokenizer definitions and decides how a definition runs on a file. Built-in records sit
 * in one static table that is searched ahead of the catalog's custom map, so a key leads to one
 * record. That record goes through resolveTokenizerMethod, which weighs its explicit method, its
 * isMultiline parameter and the file size. If the outcome is one of the two preprocessing methods,
 * createPreprocessingWorker turns record and method into a FileWorker; it throws for the other
 * methods.
 */
#include "core/sync_service/sync_tokenizers.h"

#include <QFileInfo>

#include "core/utils/error.h"
#include "extensions/tokenizer/tokenization/string_splitter_tokenizer.h"

#if __has_include("extensions/tokenizer/tokenization/regexp_matcher_tokenizer.h")
#include "extensions/tokenizer/tokenization/regexp_matcher_tokenizer.h"
#include "extensions/tokenizer/tokenization/regexp_splitter_tokenizer.h"
// Guards both isRegistered and createPreprocessingWorker, so a build without the regexp headers
// rejects those processor keys instead of naming missing classes.
#define MIVRA_HAS_REGEXP_WORKERS 1
#endif

namespace mivra::sync {

namespace {

TokenizerRecordDto builtIn(const char* key, const char* processorKey, const char* title, Json params) {
    TokenizerRecordDto record;
    record.tokenKey = QString::fromUtf8(key);
    record.tokenizerProcKey = QString::fromUtf8(processorKey);
    record.title = QString::fromUtf8(title);
    record.params = std::move(params);
    return record;
}

// Apart from the plain space these are raw literals: R"(\t)" is a backslash followed by "t", not a
// tab. Turning them into characters is left to whoever reads the params.
Json whitespaceSplitters() {
    return Json::array({" ",         R"(\t)",     R"(\n)",     R"(\r)",     R"(\u00A0)", R"(\u1680)", R"(\u2000)",
                        R"(\u2001)", R"(\u2002)", R"(\u2003)", R"(\u2004)", R"(\u2005)", R"(\u2006)", R"(\u2007)",
                        R"(\u2008)", R"(\u2009)", R"(\u200A)", R"(\u2028)", R"(\u2029)", R"(\u202F)", R"(\u205F)",
                        R"(\u3000)", R"(\u200B)", R"(\u200C)", R"(\u200D)", R"(\u2060)"});
}

// isMultiline is written only when true; resolveTokenizerMethod reads a missing key as false.
Json splitterParams(Json splitters, bool multiline = false) {
    Json params = Json::object();
    params["Extended"] = true;
    if (multiline) params["isMultiline"] = true;
    params["splitters"] = std::move(splitters);
    return params;
}

// Built once, on the first call, and shared read-only afterwards. The order here is the order
// allTokenizers lists.
const std::vector<TokenizerRecordDto>& builtIns() {
    static const std::vector<TokenizerRecordDto> records = [] {
        Json punctuated = whitespaceSplitters();
        // Extends the 26 whitespace entries with 12 punctuation marks, giving 38 splitters.
        for (const char* p : {",", ".", ";", ":", "!", "?", "(", ")", "[", "]", "{", "}"}) punctuated.push_back(p);
        std::vector<TokenizerRecordDto> r;
        r.push_back(
            builtIn("_btw_wht", "string_splitter", "Between whitespaces", splitterParams(whitespaceSplitters())));
        r.push_back(builtIn("_btw_wht_punct", "string_splitter", "Between whitespaces and punctuation",
                            splitterParams(punctuated)));
        r.push_back(builtIn("_eng_ltr_dgt_udscr", "regexp_matcher", "English letters, digits, underscore",
                            Json{{"matchPattern", R"(\w+)"}}));
        r.push_back(builtIn("_comma_sep", "string_splitter", "Comma separated",
                            splitterParams(Json::array({",", R"(\n)", R"(\r)"}))));
        r.push_back(builtIn("_semicolon_sep", "string_splitter", "Semicolon separated",
                            splitterParams(Json::array({";", R"(\n)", R"(\r)"}))));
        r.push_back(
            builtIn("_lines", "string_splitter", "Paragraphs", splitterParams(Json::array({R"(\n)", R"(\r)"}))));
        // These separators span line ends, so a line-by-line run could not see them whole; the
        // multiline flag lets the file size pick the method instead.
        r.push_back(builtIn("_dbl_prg_sep", "string_splitter", "Double paragraph separated text blocks",
                            splitterParams(Json::array({R"(\n\n)", R"(\r\n\r\n)"}), true)));
        // A run of line ends is one separator: "a\n\n\nb" is split once, while a single "\n" does
        // not split.
        r.push_back(builtIn("_mlt_prg_sep", "regexp_splitter", "2+ paragraph separated text blocks",
                            Json{{"isMultiline", true}, {"splitPattern", R"((\r\n|\n){2,})"}}));
        // The optional tail takes the whitespace after the dashes into the separator, so in
        // "a---\n\nb" the next block starts at "b".
        r.push_back(builtIn("_mlt_dash_sep", "regexp_splitter", "3+ dash separated",
                            Json{{"isMultiline", true}, {"splitPattern", R"(-{3,}((\s|\r|\n)+)?)"}}));
        // Takes "-12.5e-3" as one number. The exponent accepts no plus sign, so "1e+5" yields "1"
        // and "5".
        r.push_back(
            builtIn("_num_match", "regexp_matcher", "Numbers", Json{{"matchPattern", R"(-?\d+(\.\d+)?([eE]-?\d+)?)"}}));
        // The processor key must stay equal to kFullFileProcessorKey. isRegistered does not know
        // it, so requireProcessor throws for this record; test it with isFakeTokenizerProcessorKey
        // first.
        r.push_back(
            builtIn("_full_file_range_fake_key", "_full_file_range_fake_processor_key", "Full File", Json::object()));
        return r;
    }();
    return records;
}

// A key accepted here also needs its own branch in createPreprocessingWorker.
bool isRegistered(const QString& processorKey) {
    if (processorKey == QLatin1String("string_splitter")) return true;
#ifdef MIVRA_HAS_REGEXP_WORKERS
    if (processorKey == QLatin1String("regexp_matcher") || processorKey == QLatin1String("regexp_splitter"))
        return true;
#endif
    return false;
}

}  // namespace

bool isFakeTokenizerProcessorKey(const QString& processorKey) {
    return processorKey == kFullFileProcessorKey;
}

std::vector<TokenizerRecordDto> allTokenizers(const TokenizerCatalogDto& catalog) {
    std::vector<TokenizerRecordDto> all = builtIns();
    // Null map entries are skipped. A custom record that reuses a built-in's key is still listed,
    // although findTokenizer returns the built-in for that key.
    for (const auto& [key, record] : catalog.customTokenizerMap())
        if (record) all.push_back(*record);
    return all;
}

std::shared_ptr<const TokenizerRecordDto> findTokenizer(const TokenizerCatalogDto& catalog, const QString& key) {
    // A built-in is copied into a new shared object on each call, whereas a custom record is
    // returned through the catalog's own pointer.
    for (const TokenizerRecordDto& record : builtIns())
        if (record.tokenKey == key) return std::make_shared<const TokenizerRecordDto>(record);
    if (const auto* custom = catalog.customTokenizerMap().find(key); custom && *custom) return *custom;
    return nullptr;
}

TokenizerRecordDto getTokenizerRequire(const TokenizerCatalogDto& catalog, const QString& key) {
    auto record = findTokenizer(catalog, key);
    if (!record) throw Error("Unknown tokenizer with key: " + key.toStdString());
    return *record;
}

TokenizerProcessingMethod resolveTokenizerMethod(const TokenizerRecordDto& record, const QString& filePath) {
    if (record.method && *record.method != TokenizerProcessingMethod::auto_) return *record.method;
    const auto multiline = record.params.find("isMultiline");
    // A missing, non-boolean or false value all mean line by line. The type is tested before
    // get<bool>(), which throws on another type.
    if (multiline == record.params.end() || !multiline->is_boolean() || !multiline->get<bool>())
        return TokenizerProcessingMethod::lineInflight;
    // The file is first touched here, so the earlier returns also work for a path that does not
    // exist.
    QFileInfo info(filePath);
    if (!info.exists()) throw Error("File not found: " + filePath.toStdString());
    const int64_t size = info.size();
    // Both limits are inclusive: 4168 bytes gives fullInflight, 4169 to 66688 fullPreprocessing,
    // and 66689 chunkedPreprocesing.
    if (size <= kInMemoryMaxBytes) return TokenizerProcessingMethod::fullInflight;
    if (size > kWholeFileMaxBytes) return TokenizerProcessingMethod::chunkedPreprocesing;
    return TokenizerProcessingMethod::fullPreprocessing;
}

void requireProcessor(const QString& processorKey) {
    if (!isRegistered(processorKey)) throw Error("Unknown tokenizer processor with key: " + processorKey.toStdString());
}

std::unique_ptr<FileWorker> createPreprocessingWorker(const TokenizerRecordDto& record,
                                                      TokenizerProcessingMethod method, int64_t syncRecordId) {
    // Checked before the method, so an unknown processor is reported first when both are
    // unsuitable.
    requireProcessor(record.tokenizerProcKey);
    const bool chunked = method == TokenizerProcessingMethod::chunkedPreprocesing;
    if (!chunked && method != TokenizerProcessingMethod::fullPreprocessing)
        throw Error("Worker for method " + toString(method) + " is not supported");
    const QString& key = record.tokenizerProcKey;
    if (key == QLatin1String("string_splitter")) {
        if (chunked) return std::make_unique<StringSplitterTokenizerWorkerChunked>(syncRecordId, record.params);
        return std::make_unique<StringSplitterTokenizerWorkerFull>(syncRecordId, record.params);
    }
#ifdef MIVRA_HAS_REGEXP_WORKERS
    if (key == QLatin1String("regexp_splitter")) {
        if (chunked) return std::make_unique<RegexpSplitterTokenizerWorkerChunked>(syncRecordId, record.params);
        return std::make_unique<RegexpSplitterTokenizerWorkerFull>(syncRecordId, record.params);
    }
    // Only regexp_matcher can get this far: requireProcessor has rejected unknown keys and the
    // branches above have returned for the other two.
    if (chunked) return std::make_unique<RegexpMatchTokenizerWorkerChunked>(syncRecordId, record.params);
    return std::make_unique<RegexpMatchTokenizerWorkerFull>(syncRecordId, record.params);
#else
    throw Error("Unknown tokenizer processor with key: " + key.toStdString());
#endif
}

}  // namespace mivra::sync
