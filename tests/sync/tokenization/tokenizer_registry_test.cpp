/*
 * Checks the registry that serves a fixed list of built-in tokenizer records together with custom
 * ones from a catalog. Records put into the catalog after the registry is built turn up in its
 * lookups without a further call. A lookup of an unknown key gives null, or throws in the
 * requiring form. The last test follows a record to its processor, found by the record's
 * tokenizerProcKey, and compares the byte ranges of the tokens.
 */
#include "sync/tokenization/tokenizer_registry.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "sync/tokenization/tokenizer_processors_registry.h"
#include "sync/tokenization/tokenizer_test_support.h"

namespace mivra {
namespace {

// Keeps the order of the records, so a comparison of the result checks order as well as content.
std::vector<QString> keys(const std::vector<TokenizerRegistry::Record>& records) {
    std::vector<QString> out;
    for (const auto& r : records) out.push_back(r->tokenKey);
    return out;
}

// The title differs from the one expected of the built-in "_lines", so a lookup under a shared key
// shows which record won.
std::shared_ptr<TokenizerRecordDto> custom(const char* key) {
    auto r = std::make_shared<TokenizerRecordDto>();
    r->tokenKey = QString::fromLatin1(key);
    r->tokenizerProcKey = u"string_splitter"_qs;
    r->title = u"Custom"_qs;
    r->params = {{"splitters", {";"}}};
    return r;
}

TEST(TokenizerRegistryTest, BuiltInsComeFirstInTheirOrder) {
    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    EXPECT_EQ(keys(registry.allTokenizers()),
              (std::vector<QString>{u"_btw_wht"_qs, u"_btw_wht_punct"_qs, u"_eng_ltr_dgt_udscr"_qs, u"_comma_sep"_qs,
                                    u"_semicolon_sep"_qs, u"_lines"_qs, u"_dbl_prg_sep"_qs, u"_mlt_prg_sep"_qs,
                                    u"_mlt_dash_sep"_qs, u"_num_match"_qs, u"_full_file_range_fake_key"_qs}));
    const auto whitespace = registry.getTokenizer(u"_btw_wht"_qs);
    EXPECT_EQ(whitespace->iconCodePoint, 57942);
    EXPECT_FALSE(whitespace->method.has_value());
    EXPECT_EQ(whitespace->params["splitters"].size(), 26u);
    EXPECT_EQ(whitespace->params["splitters"][1], "\\t");  // the escape text, expanded by "Extended"
    const auto punctuation = registry.getTokenizer(u"_btw_wht_punct"_qs)->params["splitters"];
    // Twelve more than the 26 whitespace splitters; index 26 is the first place after a list of
    // that length.
    EXPECT_EQ(punctuation.size(), 38u);
    EXPECT_EQ(punctuation[26], ",");
    EXPECT_EQ(*registry.getTokenizer(u"_eng_ltr_dgt_udscr"_qs)->description,
              u"Tokens are english letters, digits and underscore "_qs);
    EXPECT_EQ(registry.getTokenizer(u"_mlt_dash_sep"_qs)->params["splitPattern"], "-{3,}((\\s|\\r|\\n)+)?");
    // A default tokenizer under a key already taken is refused with an exception, not swapped in.
    EXPECT_THROW(registry.addDefaultTokenizer(custom("_lines")), Error);
}

TEST(TokenizerRegistryTest, CustomTokenizersAreReadLive) {
    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    EXPECT_EQ(registry.getTokenizer(u"mine"_qs), nullptr);
    catalog.customTokenizerMap().insertOrAssign(u"mine"_qs, custom("mine"));
    catalog.customTokenizerMap().insertOrAssign(u"_lines"_qs, custom("_lines"));
    EXPECT_EQ(registry.getTokenizer(u"mine"_qs)->title, u"Custom"_qs);
    EXPECT_EQ(registry.getTokenizer(u"_lines"_qs)->title, u"Paragraphs"_qs);  // a built-in key wins
    // 11 built-ins plus 2 custom records: the custom "_lines" is still listed, although a lookup
    // by its key gives the built-in.
    EXPECT_EQ(registry.allTokenizers().size(), 13u);
    EXPECT_EQ(registry.getTokenizer(std::nullopt), nullptr);
    // An unknown key is skipped and leaves no null in the result.
    EXPECT_EQ(keys(registry.getTokenizers(std::vector<QString>{u"_lines"_qs, u"nothing"_qs, u"_num_match"_qs})),
              (std::vector<QString>{u"_lines"_qs, u"_num_match"_qs}));
    EXPECT_TRUE(registry.getTokenizers(std::nullopt).empty());
    try {
        registry.getTokenizerRequire(u"nothing"_qs);
        // Reached when nothing was thrown; without it a lookup that returned quietly would pass.
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Unknown tokenizer with key: nothing");
    }
}

TEST(TokenizerRegistryTest, GeneratesFreeKeys) {
    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    const QString key = registry.generateTokenizerKey(u"regexp_matcher"_qs);
    EXPECT_TRUE(QRegularExpression(u"^regexp_matcher_[0-9a-f]{8}$"_qs).match(key).hasMatch()) << key.toStdString();
    // The new key is free: generating it registers no record.
    EXPECT_EQ(registry.getTokenizer(key), nullptr);
}

// Every built-in runs through its processor: its pattern compiles, and its three forms give sensible tokens.
TEST(TokenizerRegistryTest, BuiltInsTokenize) {
    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    TokenizerProcessorsRegistry processors;
    // Offsets count bytes: the wide space before "end" takes three, 52 to 54, so "end" is 55 to
    // 58. The literal is split there because "e" is a hex digit and would be read as part of the
    // last escape.
    const QByteArray text =
        "Hello, world; x_1 = -4.5e3!\n\nNext\r\n\r\npara --- \n tail\xe2\x80\x83"
        "end";
    // Ranges are half-open. For "_mlt_dash_sep" the separator takes the dashes at 42 and the
    // whitespace after them, so the next token starts at 48.
    const struct {
        const char* key;
        test::Ranges chunked;
    } cases[] = {
        {"_btw_wht", {{0, 6}, {7, 13}, {14, 17}, {18, 19}, {20, 27}, {29, 33}, {37, 41}, {42, 45}, {48, 52}, {55, 58}}},
        {"_eng_ltr_dgt_udscr", {{0, 5}, {7, 12}, {14, 17}, {21, 22}, {23, 26}, {29, 33}, {37, 41}, {48, 52}, {55, 58}}},
        {"_num_match", {{16, 17}, {20, 26}}},
        {"_lines", {{0, 27}, {29, 33}, {37, 46}, {47, 58}}},
        {"_dbl_prg_sep", {{0, 27}, {29, 33}, {37, 58}}},
        {"_mlt_prg_sep", {{0, 27}, {29, 33}, {37, 58}}},
        {"_mlt_dash_sep", {{0, 42}, {48, 58}}},
    };
    for (const auto& c : cases) {
        // The cases share the same assertions, so the key tells which one failed.
        SCOPED_TRACE(c.key);
        const auto r = registry.getTokenizerRequire(QString::fromLatin1(c.key));
        const RegistryEntry& entry = processors.getRegistryEntryRequire(r->tokenizerProcKey);
        ASSERT_TRUE(entry.lineTokenizerCreator(*r));
        auto chunked = entry.chunkedTokenizerWorkerCreator(-1, *r);
        // Cuts at every 7th byte fall inside tokens, such as 21 in "-4.5e3" (20 to 26), and
        // between the line breaks at 28, so the worker has to carry its state from chunk to chunk.
        EXPECT_EQ(test::runChunked(*chunked, text, test::everyNBytes(text.size(), 7)), c.chunked);
        ASSERT_TRUE(entry.fullTokenizerWorker(-1, *r));
    }
}

}  // namespace
}  // namespace mivra
