/*
 * The migration under test takes the token keys out of catalog.json, merges them with tokens.json
 * into the tokenizer extension's own file, and writes a version into both results. That version in
 * the catalog marks the work as done, so it may only appear once the tokenizer file has been
 * written. The tests build an old set of files in a temporary folder, run the migration, and
 * compare contents, backups and the version handed to the callback. Failed or skipped runs must
 * leave the old files as they were, so that a later run can still do the work.
 */
#include "core/extension/token_association_migration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/config/config_test_support.h"
#include "base/config/source_catalog_dto.h"
#include "core/extension/extension_persistence_service.h"

using namespace mivra;
using namespace mivra::test;

namespace {

// The older format: keys on file entries, at any depth, some odd.
const char* kLegacyCatalog = R"({
  "rootCatalogItem": {
    "type": "label",
    "title": "root",
    "children": [
      {"type": "file", "path": "/a", "tkrzKeys": ["k1", "k2"]},
      {"type": "label", "title": "Work", "children": [
        {"type": "file", "path": "/b", "tkrzKeys": [], "selectedTokenizerKey": "k3",
         "children": [{"type": "file", "path": "/c", "tkrzKeys": [7, "k4"], "selectedTokenizerKey": "k4"}]},
        {"type": "file", "path": "/d", "tkrzKeys": []},
        {"type": "file", "tkrzKeys": ["lost"]}
      ]},
      {"type": "file", "path": "/shared", "selectedTokenizerKey": "fromCatalog"}
    ]
  }
})";

// The keys are gone at every depth, everything else keeps its order, and "version" is added at the
// end. The file entry without a path loses its keys too: there is no path to store them under, so
// "lost" turns up in neither result.
const char* kMigratedCatalog = R"({
  "rootCatalogItem": {
    "type": "label",
    "title": "root",
    "children": [
      {
        "type": "file",
        "path": "/a"
      },
      {
        "type": "label",
        "title": "Work",
        "children": [
          {
            "type": "file",
            "path": "/b",
            "children": [
              {
                "type": "file",
                "path": "/c"
              }
            ]
          },
          {
            "type": "file",
            "path": "/d"
          },
          {
            "type": "file"
          }
        ]
      },
      {
        "type": "file",
        "path": "/shared"
      }
    ]
  },
  "version": "2.1.0"
})";

// "/shared" is also in the catalog, which lets the test see which source wins. "extra" is a key
// the catalog knows nothing of and has to survive the merge.
const char* kLegacyTokens = R"({"outlineAllTokens": false, "associations": {"/legacyOnly": {"tkrzKeys": ["x"]},
  "/shared": {"tkrzKeys": ["old"], "selectedTokenizerKey": "old"}}, "extra": {"kept": true}})";

// For "/shared" the catalog's record replaces the old one as a whole, so its "tkrzKeys" is null
// and not ["old"]. An empty list becomes null, as for "/b", and the number 7 of "/c" becomes the
// text "7". "/d" had an empty list and no selected key, so it gets no record.
const char* kTokenizerFile = R"({
  "outlineAllTokens": false,
  "associations": {
    "/legacyOnly": {
      "tkrzKeys": [
        "x"
      ]
    },
    "/shared": {
      "tkrzKeys": null,
      "selectedTokenizerKey": "fromCatalog"
    },
    "/a": {
      "tkrzKeys": [
        "k1",
        "k2"
      ],
      "selectedTokenizerKey": null
    },
    "/b": {
      "tkrzKeys": null,
      "selectedTokenizerKey": "k3"
    },
    "/c": {
      "tkrzKeys": [
        "7",
        "k4"
      ],
      "selectedTokenizerKey": "k4"
    }
  },
  "extra": {
    "kept": true
  },
  "version": "2.1.0"
})";

class TokenAssociationMigrationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The paths are built from one another in the order of declaration, so dir and folder have to
    // stay in front.
    QString folder = dir.path();
    QString catalogPath = folder + "/catalog.json";
    QString tokensPath = folder + "/tokens.json";
    QString tokenizerPath = folder + "/extensions/tokenizer.config.json";
    OwnerPtr owner = std::make_shared<const Owner>(Owner{"tokenizer", "Tokenizer"});
    std::shared_ptr<ExtensionPersistenceService> service = std::make_shared<ExtensionPersistenceService>(folder);
    // The versions the migration announced, one entry for each run that migrated; a skipped or
    // failed run must add none.
    std::vector<QString> versioned;

    // A null owner stands for the fixture's own here, so a run without an owner cannot be made
    // through this helper and has to build the migration itself.
    void run(std::optional<QString> version = QString("2.1.0"), OwnerPtr o = nullptr) {
        TokenAssociationMigration(service, folder, version, o ? o : owner, [this](const QString& v) {
            versioned.push_back(v);
        }).run();
    }
    // Hands over the outcome and text of an earlier read, where the other overload leaves reading
    // catalog.json to the migration.
    void run(const ConfigFileRead& catalog) {
        TokenAssociationMigration(service, folder, QString("2.1.0"), owner, [this](const QString& v) {
            versioned.push_back(v);
        }).run(catalog);
    }
    // Folders are included, so an "extensions" folder made too early would show. Without
    // QDir::System, special files such as a FIFO are not listed.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }
};

TEST_F(TokenAssociationMigrationTest, CatalogsThatAreMissingBlankOrNotObjectsAreLeftAlone) {
    AllLevelsCapture log("config.token_association_migration");
    run();
    // Not even the "extensions" folder may be created when there is nothing to migrate.
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(
        log.has("FINE File: '" + catalogPath.toStdString() + "' is not present, skipping token association migration"));
    // A blank file and valid JSON of the wrong kind are skipped without an exception. Text that is
    // not JSON at all makes the run fail, as a later test shows.
    for (const char* content : {" \n\t", "[1, 2]"}) {
        writeFile(catalogPath, content);
        run();
        EXPECT_EQ(files(), QStringList{"catalog.json"});
        EXPECT_EQ(readFile(catalogPath), QByteArray(content));
    }
    EXPECT_TRUE(log.has("WARNING File: '" + catalogPath.toStdString() + "' has unexpected format, skipping migration"));
    EXPECT_TRUE(versioned.empty());
}

TEST_F(TokenAssociationMigrationTest, MovesTheKeysMergesTokensJsonAndBacksBothUp) {
    writeFile(catalogPath, kLegacyCatalog);
    writeFile(tokensPath, kLegacyTokens);
    run();
    EXPECT_EQ(readFile(catalogPath).toStdString(), kMigratedCatalog);
    // The backup holds the original bytes, with the old spacing, and not a newly formatted copy.
    EXPECT_EQ(readFile(catalogPath + "_back"), QByteArray(kLegacyCatalog));
    EXPECT_EQ(readFile(tokenizerPath).toStdString(), kTokenizerFile);
    // tokens.json is moved, not copied: its content now lives in the tokenizer file and only the
    // backup remains.
    EXPECT_FALSE(QFile::exists(tokensPath));
    EXPECT_EQ(readFile(tokensPath + "_back"), QByteArray(kLegacyTokens));
    EXPECT_EQ(versioned, std::vector<QString>{"2.1.0"});

    // The second run finds "version" and changes nothing.
    const QByteArray tokenizerBefore = readFile(tokenizerPath);
    AllLevelsCapture log("config.token_association_migration");
    // A different version is passed on purpose: if anything were written again, "3.0.0" would
    // appear in the files or in the callback's list.
    run(QString("3.0.0"));
    EXPECT_TRUE(log.has("FINE File: '" + catalogPath.toStdString() + "' already versioned, skipping migration"));
    EXPECT_EQ(readFile(catalogPath).toStdString(), kMigratedCatalog);
    EXPECT_EQ(readFile(catalogPath + "_back"), QByteArray(kLegacyCatalog));
    EXPECT_EQ(readFile(tokenizerPath), tokenizerBefore);
    EXPECT_EQ(versioned.size(), 1u);
}

TEST_F(TokenAssociationMigrationTest, WithoutTokensJsonAndNothingCollectedTheFileHoldsOnlyTheVersion) {
    writeFile(catalogPath, R"({"rootCatalogItem": {"type": "label", "title": "root"}})");
    // Without a known version, "0.0.0" is written. The key has to be there in any case, because
    // its presence is what stops the next run.
    run(std::nullopt);
    EXPECT_EQ(readFile(tokenizerPath).toStdString(), "{\n  \"version\": \"0.0.0\"\n}");
    EXPECT_EQ(readFile(catalogPath).toStdString(), R"({
  "rootCatalogItem": {
    "type": "label",
    "title": "root"
  },
  "version": "0.0.0"
})");
    EXPECT_FALSE(QFile::exists(tokensPath + "_back"));
}

TEST_F(TokenAssociationMigrationTest, AnExistingTokenizerFileKeepsWhatItHolds) {
    // A fresh installation wrote catalog.json without "version" and already has a tokenizer catalog.
    writeFile(catalogPath, R"({"rootCatalogItem": {"type": "label", "title": "root", "children": [
      {"type": "file", "path": "/new", "tkrzKeys": ["fromCatalog"]}, {"type": "file", "path": "/mine",
      "tkrzKeys": ["stale"]}]}})");
    writeFile(tokensPath, R"({"customTokenizers": [{"tokenKey": "legacyDef"}, {"tokenKey": "mine", "title": "old"}]})");
    QDir().mkpath(folder + "/extensions");
    writeFile(tokenizerPath, R"({"associations": {"/mine": {"tkrzKeys": ["current"], "selectedTokenizerKey": null}},
      "recentTokenizerKeys": ["mine"], "outlineAllTokens": true,
      "customTokenizers": [{"tokenKey": "mine", "title": "current"}]})");
    // Three sources meet here, and the current tokenizer file outranks both older ones. "/mine"
    // keeps ["current"] over the catalog's ["stale"], and the tokenizer "mine" keeps its current
    // title over "old". Only what was missing is added: "/new" from the catalog and "legacyDef"
    // from tokens.json.
    run();
    // Parsing and dumping again removes the indentation from the comparison, but the order of the
    // keys still counts.
    EXPECT_EQ(Json::parse(readFile(tokenizerPath).toStdString()).dump(),
              R"({"customTokenizers":[{"tokenKey":"mine","title":"current"},{"tokenKey":"legacyDef"}],)"
              R"("recentTokenizerKeys":["mine"],"outlineAllTokens":true,)"
              R"("associations":{"/new":{"tkrzKeys":["fromCatalog"],"selectedTokenizerKey":null},)"
              R"("/mine":{"tkrzKeys":["current"],"selectedTokenizerKey":null}},"version":"2.1.0"})");
}

TEST_F(TokenAssociationMigrationTest, AFailedTokenizerWriteLeavesTheCatalogToMigrateAgain) {
    writeFile(catalogPath, kLegacyCatalog);
    writeFile(tokensPath, kLegacyTokens);
    // A plain file with the folder's name makes creating the folder fail, and this works for root
    // too, where taking away permissions would not.
    writeFile(folder + "/extensions", "a file where the folder should be");
    EXPECT_ANY_THROW(run());
    // Nothing of the old state may be lost: the catalog has no version and still holds its keys,
    // and tokens.json has not been moved.
    EXPECT_EQ(readFile(catalogPath), QByteArray(kLegacyCatalog));
    EXPECT_TRUE(QFile::exists(tokensPath));
    EXPECT_TRUE(versioned.empty());

    QFile::remove(folder + "/extensions");
    run();
    // With the obstacle gone, the second attempt gives the same files as an undisturbed first run,
    // so the failed one left nothing behind that changes the result.
    EXPECT_EQ(readFile(tokenizerPath).toStdString(), kTokenizerFile);
    EXPECT_EQ(readFile(catalogPath).toStdString(), kMigratedCatalog);
}

TEST_F(TokenAssociationMigrationTest, WithoutTheTokenizerOwnerNothingIsMovedAndALaterRunMigrates) {
    writeFile(catalogPath, kLegacyCatalog);
    writeFile(tokensPath, kLegacyTokens);
    {
        AllLevelsCapture log("config.token_association_migration");
        // Built directly, because run() would put the fixture's owner in place of the null one.
        TokenAssociationMigration(service, folder, QString("2.1.0"), nullptr, [this](const QString& v) {
            versioned.push_back(v);
        }).run();
        EXPECT_TRUE(log.has("INFO Storage access key not found for tokenizer plugin"));
    }
    // The keys stay where they are, so marking the catalog as migrated would lose them.
    EXPECT_EQ(readFile(catalogPath), QByteArray(kLegacyCatalog));
    EXPECT_TRUE(QFile::exists(tokensPath));
    EXPECT_FALSE(QFile::exists(tokenizerPath));
    EXPECT_TRUE(versioned.empty());

    // Once the owner is there, the same files are migrated in full, and the callback is called for
    // the first time.
    run();
    EXPECT_EQ(readFile(tokenizerPath).toStdString(), kTokenizerFile);
    EXPECT_EQ(readFile(catalogPath).toStdString(), kMigratedCatalog);
    EXPECT_EQ(readFile(catalogPath + "_back"), QByteArray(kLegacyCatalog));
    EXPECT_EQ(versioned, std::vector<QString>{"2.1.0"});
}

TEST_F(TokenAssociationMigrationTest, TheMigratedVersionReachesTheCatalogInMemory) {
    const char* legacy = R"({"rootCatalogItem": {"type": "label", "title": "root", "children": [
      {"type": "file", "path": "/a", "tkrzKeys": ["k1"]}]}})";
    writeFile(catalogPath, legacy);
    // The catalog's holder read catalog.json before the migration ran.
    SourceCatalogDto inMemory = SourceCatalogDto::fromJson(Json::parse(legacy));
    // The callback is how the version gets into a catalog that was loaded earlier. Without it, the
    // next save would write the object without "version" over the migrated file.
    TokenAssociationMigration(service, folder, QString("2.1.0"), owner, [&](const QString& v) {
        inMemory.version = v;
    }).run();
    // Its next save keeps "version", so the migration does not run again.
    writeConfigFile(catalogPath, inMemory.toJson(), Logger::get("test"), {});
    const QByteArray saved = readFile(catalogPath);
    EXPECT_NE(saved.indexOf("\"version\": \"2.1.0\""), -1);
    // The saved file carries the version, so this run must skip it and leave the bytes alone.
    run(QString("3.0.0"));
    EXPECT_EQ(readFile(catalogPath), saved);
}

TEST_F(TokenAssociationMigrationTest, BadInputFailsTheRun) {
    // Broken JSON, a path that is a number, and a key list that is a plain string. A number inside
    // the list is accepted and turned into text, but a value of the wrong kind in place of the
    // list or the path ends the run.
    for (const char* catalog : {"{not json", R"({"rootCatalogItem": {"children": [{"type": "file", "path": 3}]}})",
                                R"({"rootCatalogItem": {"children": [{"type": "file", "tkrzKeys": "k"}]}})"}) {
        writeFile(catalogPath, catalog);
        EXPECT_ANY_THROW(run()) << catalog;
        // The exception comes before catalog.json is written, so the file can still be repaired by
        // hand.
        EXPECT_EQ(readFile(catalogPath), QByteArray(catalog));
    }
}

// On what the catalog's read found: a catalog that read could not take is skipped without touching the file again
// (it may be a FIFO, a device, or text that fails a second time), and a read one is migrated from the text read.
TEST_F(TokenAssociationMigrationTest, RunsOnWhatTheCatalogsReadFound) {
    AllLevelsCapture log("config.token_association_migration");
    // Opening a FIFO for reading blocks until someone opens it for writing, so a run that touched
    // the file again would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(catalogPath).constData(), 0600), 0);
    run(ConfigFileRead{ConfigFileRead::Outcome::unreadable, {}});
    EXPECT_TRUE(log.has("FINE File: '" + catalogPath.toStdString() +
                        "' could not be read, skipping token association migration"));
    // The outcome that was passed in decides, even though something does exist at the path.
    run(ConfigFileRead{ConfigFileRead::Outcome::missing, {}});
    // Nothing made beside the FIFO, which stays as it was.
    EXPECT_TRUE(files().isEmpty());
    // Still not a regular file, so no catalog was written in the FIFO's place. The listing above
    // cannot show this, as it leaves special files out.
    EXPECT_FALSE(QFileInfo(catalogPath).isFile());
    EXPECT_TRUE(versioned.empty());

    QFile::remove(catalogPath);
    writeFile(tokensPath, kLegacyTokens);
    // There is no catalog.json on disk at this point, only the text handed over. The migrated
    // catalog and its backup must therefore both be written from that text, not from the file.
    run(ConfigFileRead{ConfigFileRead::Outcome::read, kLegacyCatalog});
    EXPECT_EQ(readFile(tokenizerPath).toStdString(), kTokenizerFile);
    EXPECT_EQ(readFile(catalogPath).toStdString(), kMigratedCatalog);
    EXPECT_EQ(readFile(catalogPath + "_back"), QByteArray(kLegacyCatalog));
}

}  // namespace
