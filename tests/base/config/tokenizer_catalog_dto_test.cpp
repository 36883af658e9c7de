/*
 * Reads tokenizer catalogs from JSON text into TokenizerCatalogDto and checks what is written
 * back. Input passes through Json::parse, fromJson and toJson, and the result is compared as a
 * string, so key order, omitted keys and explicit nulls all count. Input that the reader must
 * refuse is expected to end in ConfigFormatError. The last test works on the object itself: what
 * copyWith shares, keeps or drops, and how setCustomTokenizers merges by tokenKey.
 */
#include "base/config/tokenizer_catalog_dto.h"

#include <gtest/gtest.h>

#include "base/config/config_file.h"

using namespace mivra;

namespace {

// Compared byte for byte with the encoder's output, so the two-space indent, the key order and the
// missing final newline are part of the expectation. The spelling `chunkedPreprocesing` must stay:
// the reader accepts this form, and ReadTable expects `chunkedPreprocessing` to be refused.
const char* kCatalogFile = R"({
  "version": "1.0.0",
  "associations": {
    "/home/u/a.txt": {
      "tkrzKeys": [
        "string_splitter_1a2b3c4d",
        "words"
      ],
      "selectedTokenizerKey": "words"
    },
    "/home/u/b.txt": {
      "tkrzKeys": [],
      "selectedTokenizerKey": null
    }
  },
  "recentTokenizerKeys": [
    "words"
  ],
  "outlineAllTokens": false,
  "customTokenizers": [
    {
      "tokenKey": "string_splitter_1a2b3c4d",
      "tokenizerProcKey": "string_splitter",
      "title": "Commas",
      "description": "Splits at commas",
      "params": {
        "splitters": [
          ","
        ],
        "caseSensitive": true
      },
      "method": "chunkedPreprocesing",
      "iconCodePoint": 57942
    },
    {
      "tokenKey": "regexp_matcher_00000000",
      "tokenizerProcKey": "regexp_matcher",
      "title": "Numbers",
      "description": null,
      "params": {},
      "method": null,
      "iconCodePoint": null
    }
  ]
})";

std::string compactRoundTrip(const char* text) {
    return TokenizerCatalogDto::fromJson(Json::parse(text)).toJson().dump();
}

TEST(TokenizerCatalogDtoTest, WholeFileRoundTripsAndTheDefaultIsEmpty) {
    EXPECT_EQ(encodeConfigJson(TokenizerCatalogDto::fromJson(Json::parse(kCatalogFile)).toJson()), kCatalogFile);
    // Without a version or recent keys the writer leaves those two keys out, while missing custom
    // tokenizers are still written as null.
    EXPECT_EQ(encodeConfigJson(TokenizerCatalogDto::defaultDto().toJson()), R"({
  "associations": {},
  "outlineAllTokens": true,
  "customTokenizers": null
})");
}

TEST(TokenizerCatalogDtoTest, ReadTable) {
    struct Case {
        const char* name;
        const char* input;
        const char* written;  // null: the read fails
    };
    // Top-level nulls read like absent keys, and the unknown key `other` is not written back.
    // Inside a definition or an association, an absent optional value is written as null. With the
    // keys a, b, a the output holds a, then b, and a carries the title A2 from its second entry.
    const std::vector<Case> cases = {
        {"empty object", "{}", R"({"associations":{},"outlineAllTokens":true,"customTokenizers":null})"},
        {"nulls are absent", R"({"version": null, "associations": null, "recentTokenizerKeys": null,
           "outlineAllTokens": null, "customTokenizers": null, "other": 1})",
         R"({"associations":{},"outlineAllTokens":true,"customTokenizers":null})"},
        {"repeated keys keep the first place with the second content",
         R"({"customTokenizers": [
            {"tokenKey": "a", "tokenizerProcKey": "p", "title": "A1", "params": {}},
            {"tokenKey": "b", "tokenizerProcKey": "p", "title": "B", "params": {}},
            {"tokenKey": "a", "tokenizerProcKey": "p", "title": "A2", "params": {}}]})",
         R"({"associations":{},"outlineAllTokens":true,"customTokenizers":[{"tokenKey":"a","tokenizerProcKey":"p","title":"A2","description":null,"params":{},"method":null,"iconCodePoint":null},{"tokenKey":"b","tokenizerProcKey":"p","title":"B","description":null,"params":{},"method":null,"iconCodePoint":null}]})"},
        {"icon code point truncates",
         R"({"customTokenizers": [{"tokenKey": "a", "tokenizerProcKey": "p", "title": "A", "params": {},
            "iconCodePoint": 57942.0}]})",
         R"({"associations":{},"outlineAllTokens":true,"customTokenizers":[{"tokenKey":"a","tokenizerProcKey":"p","title":"A","description":null,"params":{},"method":null,"iconCodePoint":57942}]})"},
        {"association with nulls", R"({"associations": {"/x": {"tkrzKeys": null}}})",
         R"({"associations":{"/x":{"tkrzKeys":null,"selectedTokenizerKey":null}},"outlineAllTokens":true,"customTokenizers":null})"},
        {"definition without params",
         R"({"customTokenizers": [{"tokenKey": "a", "tokenizerProcKey": "p", "title": "A"}]})", nullptr},
        {"params not an object",
         R"({"customTokenizers": [{"tokenKey": "a", "tokenizerProcKey": "p", "title": "A", "params": []}]})", nullptr},
        {"definition without title",
         R"({"customTokenizers": [{"tokenKey": "a", "tokenizerProcKey": "p", "params": {}}]})", nullptr},
        {"method outside the list",
         R"({"customTokenizers": [{"tokenKey": "a", "tokenizerProcKey": "p", "title": "A", "params": {},
            "method": "chunkedPreprocessing"}]})",
         nullptr},
        {"association not an object", R"({"associations": {"/x": []}})", nullptr},
        {"associations not an object", R"({"associations": []})", nullptr},
        {"key list with a number", R"({"associations": {"/x": {"tkrzKeys": [1]}}})", nullptr},
        {"version not text", R"({"version": 1})", nullptr},
        {"outline switch not a bool", R"({"outlineAllTokens": "yes"})", nullptr},
        {"definitions not a list", R"({"customTokenizers": {}})", nullptr},
        {"definition not an object", R"({"customTokenizers": [1]})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null `written` selects the failure check. The inputs are all well-formed JSON, so the
        // expected ConfigFormatError comes from reading the fields and not from the parser.
        if (c.written)
            EXPECT_EQ(compactRoundTrip(c.input), c.written);
        else
            EXPECT_THROW(TokenizerCatalogDto::fromJson(Json::parse(c.input)), ConfigFormatError);
    }
}

TEST(TokenizerCatalogDtoTest, MethodErrorNamesTheSupportedValues) {
    try {
        TokenizerRecordDto::fromJson(
            Json::parse(R"({"tokenKey": "a", "tokenizerProcKey": "p", "title": "A", "params": {}, "method": "x"})"));
        // Reached only when the read did not throw; without it a reader that accepts `x` would
        // pass this test.
        FAIL();
    } catch (const ConfigFormatError& e) {
        EXPECT_STREQ(e.what(),
                     "`x` is not one of the supported values: auto, lineInflight, chunkedPreprocesing, "
                     "fullPreprocessing, fullInflight");
    }
    EXPECT_EQ(toString(TokenizerProcessingMethod::auto_), "TokenizerProcessingMethod.auto");
}

TEST(TokenizerCatalogDtoTest, CopyWithSharesTheAssociationsAndDropsDefinitions) {
    TokenizerCatalogDto catalog = TokenizerCatalogDto::fromJson(Json::parse(kCatalogFile));
    TokenizerCatalogDto copy = catalog.copyWith();
    // Both sides are shared pointers, so equality means the same object: a change made through the
    // copy's associations shows in the original.
    EXPECT_EQ(copy.associations, catalog.associations);
    EXPECT_FALSE(copy.customTokenizers());
    EXPECT_FALSE(copy.recentTokenizerKeys);
    EXPECT_EQ(copy.version, catalog.version);
    // False comes from the file while the default is true, so this shows that the value was
    // carried over.
    EXPECT_FALSE(copy.outlineAllTokens);
    auto other = std::make_shared<TokenAssociations>();
    EXPECT_EQ(catalog.copyWith(other).associations, other);

    // The setter adds without emptying and keeps the place of a known key.
    auto record = std::make_shared<TokenizerRecordDto>();
    record->tokenKey = "string_splitter_1a2b3c4d";
    record->title = "New";
    // The catalog already holds two definitions. The record's key matches the first, so its
    // content is replaced at index 0 and the size stays 2; nullopt then changes nothing instead of
    // clearing the list.
    catalog.setCustomTokenizers(std::vector{record});
    catalog.setCustomTokenizers(std::nullopt);
    ASSERT_EQ(catalog.customTokenizers()->size(), 2u);
    EXPECT_EQ((*catalog.customTokenizers())[0]->title, "New");
}

}  // namespace
