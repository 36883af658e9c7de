/*
 * Checks the catalog's way from JSON text to a tree of label, file, folder and unknown entries and
 * back. Most tests parse a literal, build the records with fromJson and compare what toJson
 * writes, so they pin down which keys are kept, dropped, reordered or refused. Others look at the
 * tree itself: equality, hashing and which entries take children. The last two go through
 * readConfigFile with a real file in a temporary folder, where a refused catalog must leave no
 * record, one reported error and a copy of the file.
 */
#include "base/config/source_catalog_dto.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "base/config/config_test_support.h"

using namespace mivra;
using namespace mivra::test;

namespace {

// Compared as text after a round trip, so key order, the two-space indent and the missing final
// newline all matter. Where "children" and "exp" are present they come before "type", on a file
// entry too, and an empty list or false is written out instead of being treated as absent.
const char* kCatalogFile = R"({
  "rootCatalogItem": {
    "children": [
      {
        "children": [
          {
            "type": "file",
            "path": "/home/u/notes.txt"
          }
        ],
        "exp": true,
        "type": "label",
        "title": "Work"
      },
      {
        "children": [],
        "exp": false,
        "type": "file",
        "path": "/home/u/a.log"
      },
      {
        "type": "folder",
        "path": "/home/u/src",
        "filesMaskForInclude": [
          "*.txt"
        ],
        "filesMaskForExclude": [
          "*.bak"
        ],
        "isRecursive": true
      }
    ],
    "type": "label",
    "title": "root"
  },
  "version": "1.0.0"
})";

// Goes through the records and not just the JSON library, so a key that fromJson does not take
// over is missing from the result.
std::string roundTrip(const std::string& text) {
    return encodeConfigJson(SourceCatalogDto::fromJson(Json::parse(text)).toJson());
}

// The first check compares pointers, not contents: both calls must return the same object, so a
// change made through one of them would be seen by the other. The default has no version, children
// or exp, and the written text therefore has no such keys.
TEST(SourceCatalogDtoTest, DefaultCatalogIsOneSharedRecord) {
    EXPECT_EQ(SourceCatalogDto::defaultConfig(), SourceCatalogDto::defaultConfig());
    EXPECT_EQ(encodeConfigJson(SourceCatalogDto::defaultConfig()->toJson()), R"({
  "rootCatalogItem": {
    "type": "label",
    "title": "root"
  }
})");
}

TEST(SourceCatalogDtoTest, WholeFileRoundTrips) {
    EXPECT_EQ(roundTrip(kCatalogFile), kCatalogFile);
}

TEST(SourceCatalogDtoTest, ReadTable) {
    struct Case {
        const char* name;
        const char* input;
        const char* written;  // compact; null: the read fails
    };
    // An absent key and a null one read alike for "children", "exp" and "version", and neither is
    // written. The exclude masks differ: when absent they are written as null. Unknown kinds are
    // decided by "type" alone, so {"type": 5} and an entry with no type are kept, while a known
    // kind with a missing or wrongly typed key, or a child that is not an object, fails the whole
    // read.
    const std::vector<Case> cases = {
        {"no version is not written", R"({"rootCatalogItem": {"type": "label", "title": "r"}})",
         R"({"rootCatalogItem":{"type":"label","title":"r"}})"},
        {"null children and exp are absent", R"({"rootCatalogItem": {"children": null, "exp": null, "type": "label",
           "title": "r"}, "version": null})",
         R"({"rootCatalogItem":{"type":"label","title":"r"}})"},
        {"a root of type file is still a label and keeps its type",
         R"({"rootCatalogItem": {"type": "file", "title": "r", "path": "/x"}})",
         R"({"rootCatalogItem":{"type":"file","title":"r"}})"},
        {"entries of unknown kinds are written back as they were read",
         R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [{"type": "smart", "q": 1, "children":
           [{"type": "file", "path": "/kept"}]}, {"title": "no type"}, {"type": 5}]}})",
         R"({"rootCatalogItem":{"children":[{"type":"smart","q":1,"children":[{"type":"file","path":"/kept"}]},{"title":"no type"},{"type":5}],"type":"label","title":"r"}})"},
        {"folder without exclude masks writes null",
         R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [{"type": "folder", "path": "/p",
           "filesMaskForInclude": [], "isRecursive": false}]}})",
         R"({"rootCatalogItem":{"children":[{"type":"folder","path":"/p","filesMaskForInclude":[],"filesMaskForExclude":null,"isRecursive":false}],"type":"label","title":"r"}})"},
        {"missing root", R"({"version": "1"})", nullptr},
        {"root not an object", R"({"rootCatalogItem": []})", nullptr},
        {"root without type", R"({"rootCatalogItem": {"title": "r"}})", nullptr},
        {"root with another type", R"({"rootCatalogItem": {"type": "x", "title": "r"}})", nullptr},
        {"root without title", R"({"rootCatalogItem": {"type": "label"}})", nullptr},
        {"version not text", R"({"rootCatalogItem": {"type": "label", "title": "r"}, "version": 1})", nullptr},
        {"file without path", R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [{"type": "file"}]}})",
         nullptr},
        {"file with a number as path",
         R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [{"type": "file", "path": 3}]}})", nullptr},
        {"child that is not an object", R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [1]}})",
         nullptr},
        {"children not a list", R"({"rootCatalogItem": {"type": "label", "title": "r", "children": {}}})", nullptr},
        {"exp not a bool", R"({"rootCatalogItem": {"type": "label", "title": "r", "exp": "yes"}})", nullptr},
        {"folder without isRecursive",
         R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [{"type": "folder", "path": "/p",
           "filesMaskForInclude": []}]}})",
         nullptr},
        {"folder masks not texts",
         R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [{"type": "folder", "path": "/p",
           "filesMaskForInclude": [1], "isRecursive": true}]}})",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.written) {
            EXPECT_EQ(SourceCatalogDto::fromJson(Json::parse(c.input)).toJson().dump(), c.written);
        } else {
            // The inputs here are all well-formed JSON, so the error has to come from fromJson. It
            // must be ConfigFormatError; an exception of the JSON library's own for a wrong type
            // would fail the case.
            EXPECT_THROW(SourceCatalogDto::fromJson(Json::parse(c.input)), ConfigFormatError);
        }
    }
}

TEST(SourceCatalogDtoTest, FileEntriesAreEqualByPathWhereverTheyAre) {
    auto catalog = SourceCatalogDto::fromJson(Json::parse(R"({"rootCatalogItem": {"type": "label", "title": "r",
        "children": [{"type": "file", "path": "/a"}, {"type": "label", "title": "l", "children": [{"type": "file",
        "path": "/a"}]}]}})"));
    // These references point into the tree that catalog owns, so catalog has to outlive them.
    const auto& first = *(*catalog.rootCatalogItem->children)[0];
    const auto& label = *(*catalog.rootCatalogItem->children)[1];
    const auto& second = *(*label.children)[0];
    EXPECT_TRUE(first.equals(second));
    EXPECT_EQ(first.hash(), second.hash());
    EXPECT_FALSE(first.equals(label));
    // A label is not matched by its title: a new label also called "l" is unequal, while the same
    // object equals itself. File entries differ in this, being equal as soon as their paths are,
    // at whatever depth they sit.
    EXPECT_FALSE(label.equals(LabelCatalogItemDto("l")));
    EXPECT_TRUE(label.equals(label));
    EXPECT_EQ(toString(CatalogItemTypeDto::folder), "CatalogItemTypeDto.folder");
    EXPECT_EQ(FolderCatalogItemDto("/p", {}, std::nullopt, true).toString(), "folder");
    EXPECT_EQ(first.toString(), R"({"type":"file","path":"/a"})");
}

// An entry of a kind this version does not know is a label "Unknown type" that takes no new entries; its own keys
// are written back as read, its children and "exp" as they are now.
TEST(SourceCatalogDtoTest, AnUnknownKindKeepsItsOwnKeysAndOnlyLabelsTakeChildren) {
    auto catalog = SourceCatalogDto::fromJson(Json::parse(R"({"rootCatalogItem": {"type": "label", "title": "r",
        "children": [{"type": "smart", "query": {"any": ["a", 2]}, "exp": null, "children": [{"type": "file",
        "path": "/a"}, {"type": "file", "path": "/b"}]}, {"type": "file", "path": "/c"}, {"type": "folder", "path":
        "/p", "filesMaskForInclude": [], "isRecursive": false}]}})"));
    const auto& children = *catalog.rootCatalogItem->children;
    // The cast is what tells an unknown entry from a real label, since its type field says label
    // as well.
    auto unknown = std::dynamic_pointer_cast<UnknownCatalogItemDto>(children[0]);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->type, CatalogItemTypeDto::label);
    EXPECT_EQ(unknown->title, "Unknown type");
    ASSERT_TRUE(unknown->children);
    EXPECT_EQ(unknown->children->size(), 2u);
    EXPECT_FALSE(unknown->exp);

    // Holds plain pointers into the tree, the last one to the first child of the unknown entry.
    // The loop has to run before the erase below drops that child.
    const std::vector<std::pair<const CatalogItemDto*, bool>> takes = {{catalog.rootCatalogItem.get(), true},
                                                                       {unknown.get(), false},
                                                                       {children[1].get(), false},
                                                                       {children[2].get(), false},
                                                                       {(*unknown->children)[0].get(), false}};
    for (const auto& [entry, expected] : takes) EXPECT_EQ(entry->takesChildren(), expected) << entry->toString();

    // Each edit tests one rule of writing back. "exp" was null and becomes true in its old place
    // between "query" and "children"; the list loses /a and keeps /b; the new title is not
    // written, because the entry had no "title" key when read.
    unknown->children->erase(unknown->children->begin());
    unknown->exp = true;
    unknown->title = "renamed";
    EXPECT_EQ(unknown->toJson().dump(),
              R"({"type":"smart","query":{"any":["a",2]},"exp":true,"children":[{"type":"file","path":"/b"}]})");
}

TEST(SourceCatalogDtoTest, UnreadableCatalogFileIsKeptAsideAndGivesNoRecord) {
    QTemporaryDir dir;
    const QString path = dir.filePath("catalog.json");
    const QByteArray bad = R"({"rootCatalogItem": {"type": "label", "title": "r", "children": [{"type": "file"}]}})";
    writeFile(path, bad);
    ErrorSinkRecorder errors;
    std::optional<SourceCatalogDto> read;
    // The file entry has no path, so fromJson throws inside the callback before read is assigned.
    // readConfigFile turns that into a false result and one report to the sink, and the original
    // stays in place beside its copy.
    EXPECT_FALSE(readConfigFile(
        path, Logger::get("test.catalog"),
        "not present: ", [&](const Json& json) { read = SourceCatalogDto::fromJson(json); }, errors.sink()));
    EXPECT_FALSE(read);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(readFile(path), bad);
    EXPECT_EQ(readFile(path + ".unreadable"), bad);
}

// Labels nested `depth` deep, the innermost holding one file.
QByteArray nestedCatalog(int depth) {
    // Each label adds two levels of nesting, its object and its "children" list; the outer object
    // and the file entry add one each. The depth is therefore 2 * depth + 2, for example 4 for a
    // single label.
    QByteArray text = R"({"rootCatalogItem": )";
    for (int i = 0; i < depth; ++i) text += R"({"type": "label", "title": "l", "children": [)";
    text += R"({"type": "file", "path": "/deep.txt"})";
    for (int i = 0; i < depth; ++i) text += "]}";
    return text + "}";
}

// A catalog nested far deeper than any user would make it is refused like a broken one, before a reader, writer or
// destructor recurses through it: kept aside, one error, no record; the start goes on with the defaults.
TEST(SourceCatalogDtoTest, ADeeplyNestedCatalogIsRefusedAndAShallowerOneRoundTrips) {
    QTemporaryDir dir;
    const QString path = dir.filePath("catalog.json");
    // 50000 labels make 100002 levels. The text is built by loops, so preparing it needs no
    // recursion.
    const QByteArray deep = nestedCatalog(50000);
    writeFile(path, deep);
    ErrorSinkRecorder errors;
    std::optional<SourceCatalogDto> read;
    // Both reads share read and errors, so read must still be empty after the refused file for the
    // later check on it to prove anything.
    const auto readCatalog = [&] {
        return readConfigFile(
            path, Logger::get("test.catalog"),
            "not present: ", [&](const Json& json) { read = SourceCatalogDto::fromJson(json); }, errors.sink());
    };
    EXPECT_FALSE(readCatalog());
    EXPECT_FALSE(read);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(readFile(path + ".unreadable"), deep);

    // Within the limit the whole tree is read and written back as it was.
    const QByteArray shallow = nestedCatalog((kMaxJsonDepth - 2) / 2);
    writeFile(path, shallow);
    EXPECT_TRUE(readCatalog());
    ASSERT_TRUE(read);
    const Json written = read->toJson();
    // Looks for the innermost path first: the comparison after it sets one written form against
    // another, and would also hold if both had lost the deepest entry.
    EXPECT_EQ(written.dump().find("/deep.txt") != std::string::npos, true);
    EXPECT_EQ(SourceCatalogDto::fromJson(parseJson(written.dump(2))).toJson(), written);
}

}  // namespace
