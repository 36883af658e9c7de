// Resolves a tokenizer key: the built-ins first, then the custom definitions read live from the catalog record, so
// additions and removals are seen at once.
#include "sync/tokenization/tokenizer_registry.h"

#include <QUuid>

#include "base/log/logging.h"

namespace mivra {

namespace {

Logger& log() {
    static Logger& logger = Logger::get("core.tokenization.tokenizer_registry");
    return logger;
}

// Splitters are stored as the escape texts the user would type; "Extended" expands them.
const std::vector<std::string> kWhitespaceSplitters = {
    " ",         R"(\t)",     R"(\n)",     R"(\r)",     R"(\u00A0)", R"(\u1680)", R"(\u2000)", R"(\u2001)", R"(\u2002)",
    R"(\u2003)", R"(\u2004)", R"(\u2005)", R"(\u2006)", R"(\u2007)", R"(\u2008)", R"(\u2009)", R"(\u200A)", R"(\u2028)",
    R"(\u2029)", R"(\u202F)", R"(\u205F)", R"(\u3000)", R"(\u200B)", R"(\u200C)", R"(\u200D)", R"(\u2060)"};
// Plain characters without escapes. They are appended to the whitespace list for "_btw_wht_punct",
// so a change in either list changes that tokenizer too.
const std::vector<std::string> kPunctuationSplitters = {",", ".", ";", ":", "!", "?", "(", ")", "[", "]", "{", "}"};

// Texts are read as UTF-8. The method is not set here, so how a built-in runs depends on
// isMultiline in its params and on the file's size, unless the record's own default says
// otherwise.
TokenizerRegistry::Record builtIn(const char* key, const char* procKey, const char* title, const char* description,
                                  Json params, int64_t icon) {
    auto record = std::make_shared<TokenizerRecordDto>();
    record->tokenKey = QString::fromUtf8(key);
    record->tokenizerProcKey = QString::fromUtf8(procKey);
    record->title = QString::fromUtf8(title);
    record->description = QString::fromUtf8(description);
    record->params = std::move(params);
    record->iconCodePoint = icon;
    return record;
}

// Gives "{}" for an empty map and otherwise "{key: record, key: record}". A null record is printed
// as "null" instead of being dereferenced.
std::string customMapText(const TokenizerCatalogDto& catalog) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, record] : catalog.customTokenizerMap()) {
        if (!first) text += ", ";
        first = false;
        text += key.toStdString() + ": " + (record ? record->toString() : std::string("null"));
    }
    return text + "}";
}

}  // namespace

// Custom records are not copied here; later lookups go through m_catalog, so the catalog has to
// outlive this registry.
TokenizerRegistry::TokenizerRegistry(TokenizerCatalogDto& catalog) : m_catalog(catalog) {
    registerDefaultTokenizers();
    log().fine([&] { return "customTokenizersMap: " + customMapText(m_catalog); });
}

// Refuses a duplicate key before inserting, as insertOrAssign alone would not report it. The
// record must not be null, since its key is read at once.
void TokenizerRegistry::addDefaultTokenizer(Record record) {
    if (m_defaults.contains(record->tokenKey))
        throw Error("Tokenizer " + record->tokenKey.toStdString() + " already registered");
    // Copied first because the order in which call arguments are evaluated is not fixed: record
    // could already be moved from when its tokenKey is read.
    const QString key = record->tokenKey;
    m_defaults.insertOrAssign(key, std::move(record));
}

void TokenizerRegistry::registerDefaultTokenizers() {
    // Works on a copy, so the shared whitespace list stays as it is for "_btw_wht".
    std::vector<std::string> whitespaceAndPunctuation = kWhitespaceSplitters;
    whitespaceAndPunctuation.insert(whitespaceAndPunctuation.end(), kPunctuationSplitters.begin(),
                                    kPunctuationSplitters.end());
    addDefaultTokenizer(builtIn("_btw_wht", "string_splitter", "Between whitespaces",
                                "Tokens are anything between whitespace characters like space, paragraph, tab ...",
                                {{"Extended", true}, {"splitters", kWhitespaceSplitters}}, 57942));
    addDefaultTokenizer(builtIn("_btw_wht_punct", "string_splitter", "Between whitespaces and punctuation",
                                "Tokens are anything between whitespace and punctuation characters like space, "
                                "paragraph, tab, comma, colon, dot and so on",
                                {{"Extended", true}, {"splitters", whitespaceAndPunctuation}}, 57954));
    // The unicode flag is left unset, which keeps \w to ASCII letters, digits and the underscore,
    // as the title says.
    addDefaultTokenizer(builtIn("_eng_ltr_dgt_udscr", "regexp_matcher", "English letters, digits, underscore",
                                "Tokens are english letters, digits and underscore ", {{"matchPattern", R"(\w+)"}},
                                60308));
    // The JSON library turns a brace list into an object only if each element is itself a pair
    // starting with a text. The outer list therefore becomes an object, and the inner list of
    // three texts an array.
    addDefaultTokenizer(builtIn("_comma_sep", "string_splitter", "Comma separated",
                                "Tokens are anything between comma in a paragraph",
                                {{"Extended", true}, {"splitters", {",", R"(\n)", R"(\r)"}}}, 59087));
    addDefaultTokenizer(builtIn("_semicolon_sep", "string_splitter", "Semicolon separated",
                                "Tokens are anything between semicolon in a paragraph",
                                {{"Extended", true}, {"splitters", {";", R"(\n)", R"(\r)"}}}, 59087));
    // Both line break characters are listed, so files with \n, \r or \r\n endings are covered.
    addDefaultTokenizer(builtIn("_lines", "string_splitter", "Paragraphs",
                                "Tokens are paragraphs excluding line breakers",
                                {{"Extended", true}, {"splitters", {R"(\n)", R"(\r)"}}}, 57964));
    // isMultiline is needed because the separator itself contains line breaks, which a search
    // within a single line could not find. Listing both forms covers \n and \r\n files.
    addDefaultTokenizer(builtIn("_dbl_prg_sep", "string_splitter", "Double paragraph separated text blocks",
                                "Tokens are text blocks between double paragraph as separator",
                                {{"Extended", true}, {"isMultiline", true}, {"splitters", {R"(\n\n)", R"(\r\n\r\n)"}}},
                                59625));
    // {2,} takes a whole run of breaks as one separator: in "a\n\n\nb" the pattern matches all
    // three, and a single break does not match. \r\n and \n may be mixed within a run.
    addDefaultTokenizer(builtIn("_mlt_prg_sep", "regexp_splitter", "2+ paragraph separated text blocks",
                                "Tokens are text blocks between at least 2 paragraphs as separator",
                                {{"isMultiline", true}, {"splitPattern", R"((\r\n|\n){2,})"}}, 59634));
    // The optional tail takes the whitespace after the dashes into the separator: in "a--- \nb"
    // the match is "--- \n", so the next block starts at b. Two dashes do not match.
    addDefaultTokenizer(builtIn("_mlt_dash_sep", "regexp_splitter", "3+ dash separated",
                                "Tokens are text blocks between at least 3 dashes (\"---\", possibly followed by "
                                "spaces or newlines).",
                                {{"isMultiline", true}, {"splitPattern", R"(-{3,}((\s|\r|\n)+)?)"}}, 61704));
    // Sign, fraction and exponent are optional, so "7", "-1.5" and "2.5e-3" each match as a whole.
    addDefaultTokenizer(builtIn("_num_match", "regexp_matcher", "Numbers",
                                "Tokens are numbers - both integers and floating points",
                                {{"matchPattern", R"(-?\d+(\.\d+)?([eE]-?\d+)?)"}}, 59887));
    // Both keys must equal kFullFileTokenizerKey and kFakeProcessorKey in
    // TokenizerProcessorsRegistry, which recognises this record by its token key and needs no
    // params for choosing the reader.
    addDefaultTokenizer(builtIn("_full_file_range_fake_key", "_full_file_range_fake_processor_key", "Full File",
                                "Single token covering the entire file content", Json::object(), 59507));
}

// No key and an unknown key both give nullptr; callers that cannot go on without a record use
// getTokenizerRequire.
TokenizerRegistry::Record TokenizerRegistry::getTokenizer(const std::optional<QString>& key) const {
    if (!key) return nullptr;
    // Built-ins are searched first, so a custom definition under the same key cannot replace one.
    if (const Record* record = m_defaults.find(*key)) return *record;
    if (const Record* record = m_catalog.customTokenizerMap().find(*key)) return *record;
    return nullptr;
}

TokenizerRegistry::Record TokenizerRegistry::getTokenizerRequire(const QString& key) const {
    Record record = getTokenizer(key);
    if (!record) throw Error("Unknown tokenizer with key: " + key.toStdString());
    return record;
}

// Keeps the order of keys and silently drops unknown ones, so the result can be shorter than the
// input and positions need not match. A key given twice yields its record twice.
std::vector<TokenizerRegistry::Record> TokenizerRegistry::getTokenizers(
    const std::optional<std::vector<QString>>& keys) const {
    std::vector<Record> records;
    if (!keys) return records;
    for (const QString& key : *keys)
        if (Record record = getTokenizer(key)) records.push_back(std::move(record));
    return records;
}

// Built-ins come first, then the custom records, each group in the order of its map. The vector is
// a snapshot and does not follow later catalog changes.
std::vector<TokenizerRegistry::Record> TokenizerRegistry::allTokenizers() const {
    std::vector<Record> records;
    for (const auto& [key, record] : m_defaults) records.push_back(record);
    for (const auto& [key, record] : m_catalog.customTokenizerMap()) records.push_back(record);
    return records;
}

// The key is only unused at this moment, not reserved: the caller has to store a record under it
// before it counts as taken.
QString TokenizerRegistry::generateTokenizerKey(const QString& prefix) const {
    int attempts = 0;
    QString key;
    do {
        ++attempts;
        // The first eight characters of a UUID are hex digits before its first hyphen, so a prefix
        // "my" gives a key like "my_1a2b3c4d". Shortening makes clashes possible, which is why the
        // loop checks both maps.
        key = prefix + u'_' + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    } while (m_defaults.contains(key) || m_catalog.customTokenizerMap().contains(key));
    log().fine(
        [&] { return "Generated key " + key.toStdString() + " with " + std::to_string(attempts) + " attempts"; });
    return key;
}

}  // namespace mivra
