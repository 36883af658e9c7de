/*
 * Runs the configuration part of the start-up on real files and checks what it leaves on disk, in
 * the process-wide objects and in the logs. A test writes its configuration files first, calls
 * initializeConfigs() and then waits for the returned future, because the later checks read state
 * that the start builds. The first test does this in the test process itself. The death tests do
 * it in a child process, which prints its observations to stderr and folds them into its exit
 * code.
 */
#include "providers/initialize_configs.h"

#include <gtest/gtest.h>

#include <iostream>

#include "base/config/basic_config.h"
#include "base/config/config_test_support.h"
#include "core/error_handler.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/status_bar_provider.h"
#include "providers/app_providers.h"
#include "services/view_model/general_config_vm.h"
#include "support/full_file_system.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "sync/catalog/tokenizer_catalog_persistence.h"

using namespace mivra;
using namespace mivra::test;

namespace {

TEST(InitializeConfigsTest, SavesTheSettingsWithTheFirstRunFlagClearedAndReadsTheAutoReportFlagOnce) {
    const QString path = basicConfig().getConfigsLocation("general.json");
    // The key "old" is no setting, so its absence from the saved file shows that the file is
    // written from the settings object and not from the text that was read.
    writeFile(path, R"({"isFirstRun": true, "errorReportingDto": {"allowAutoReporting": false}, "old": 1})");
    // Set to the opposite of the file's value, so the false checked below can only have come from
    // the file.
    setAutoReportErrors(true);
    // The capture has to exist before the start, or the line logged during it would be missed.
    AllLevelsCapture log("main");

    QFuture<void> done = initializeConfigs();
    // An assertion and not an expectation: without a finished start the checks below would read
    // half-built state.
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));

    EXPECT_FALSE(autoReportErrors());
    EXPECT_TRUE(log.has("INFO initializeConfigs() autoReportErrors=false"));
    EXPECT_FALSE(configGeneral().requireValue()->isFirstRun);
    const std::string saved = readFile(path).toStdString();
    // Searching backwards from position 0 can match only at position 0, so this is a prefix test:
    // the saved text has to open with an indented object whose first key is the cleared flag.
    EXPECT_EQ(saved.rfind("{\n  \"isFirstRun\": false,\n", 0), 0u) << saved;
    EXPECT_EQ(saved.find("\"old\""), std::string::npos);
    EXPECT_NE(saved.find("\"allowAutoReporting\": false"), std::string::npos);
    EXPECT_TRUE(extensionPoints().persistence());
    EXPECT_TRUE(extensionPoints().statistic.store());
    EXPECT_FALSE(statusBarState().hasErrors());

    // An extension file that is not a JSON object reaches the status bar and the error handler, and reads as none.
    const Owner tokenizer{"tokenizer", "Tokenizer"};
    const QString extensionFile = extensionPersistenceService()->filePath(tokenizer);
    QDir().mkpath(QFileInfo(extensionFile).absolutePath());
    // An empty array is valid JSON, so the parser accepts it and the check for an object is what
    // turns it down.
    writeFile(extensionFile, "[]");
    AllLevelsCapture handler("error_handler");
    EXPECT_FALSE(extensionPersistenceService()->readJson(tokenizer));
    ASSERT_TRUE(statusBarState().lastError());
    EXPECT_EQ(statusBarState().lastError()->message, "Error while reading config file");
    // Only the first line of the details is compared; what follows the line break is left open.
    EXPECT_EQ(statusBarState().lastError()->details->rfind("Expected JSON object for extension tokenizer\n", 0), 0u);
    EXPECT_TRUE(handler.has("SEVERE Exception: Expected JSON object for extension tokenizer"));
    // The rejected content is kept beside the original under an added suffix, so a user's data is
    // not lost by the failed read.
    EXPECT_EQ(readFile(extensionFile + ".unreadable"), "[]");
}

// A catalog.json that its read cannot take (kept aside, the default catalog used) stops nothing else of the start:
// the association migration does not read it again, and the tokenizer catalog, the custom shortcuts with the hot
// key and the full sync all follow. Each case in a fresh process: the start's objects are made once per process.
TEST(InitializeConfigsDeathTest, AnUnreadableCatalogStopsNothingElse) {
    // In this style the child starts the test binary anew and runs this test up to the death
    // statement, instead of going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The byte order mark of little-endian UTF-16. The length is given because these bytes are
    // data and not text.
    QByteArray utf16("\xff\xfe", 2);
    const QString text = R"({"rootCatalogItem": {"type": "label", "title": "root", "children": []}})";
    // size() counts 16-bit units, so the byte count is twice that: a text of 10 units adds 20
    // bytes.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // Three different ways to be unreadable: an encoding other than UTF-8, arrays nested 600 deep
    // inside an object, and a number beyond the range of a double, which ends near 1.8e308.
    const QByteArray cases[] = {utf16, "{\"a\": " + QByteArray(600, '[') + QByteArray(600, ']') + "}",
                                R"({"rootCatalogItem": {"type": "label", "title": "root", "children": [1e400]}})"};
    for (const QByteArray& catalog : cases) {
        SCOPED_TRACE(catalog.left(20).toStdString());
        // The child does everything from writing the files to the verdict, and the parent sees
        // only its exit status. std::_Exit ends the child without running static destructors, so
        // tearing down the start's objects cannot change the result.
        EXPECT_EXIT(
            {
                writeFile(basicConfig().getConfigsLocation("catalog.json"), catalog);
                // Not the first start: launch at login, which this host does not answer, is not asked about.
                writeFile(basicConfig().getConfigsLocation("general.json"), R"({"isFirstRun": false})");
                AllLevelsCapture log("shortcuts");
                LogCapture handler("error_handler");
                LogCapture sync("sync_service");
                QFuture<void> done = initializeConfigs();
                const bool finished = waitUntil([&] { return done.isFinished(); });
                bool failed = false;
                for (const LogRecord& r : handler.records())
                    if (r.level == Level::SEVERE) {
                        // One SEVERE record in the error handler's log fails the case; its message
                        // is printed so that the child's output tells which step broke.
                        failed = true;
                        std::cerr << r.message << std::endl;
                    }
                bool synced = false;
                for (const LogRecord& r : sync.records()) synced = synced || r.message == "syncAll()";
                const bool shortcutsRead = log.has("INFO _readCustomShortcuts()");
                std::cerr << "finished=" << finished << " failed=" << failed
                          << " tokenizers=" << tokenizerCatalogPersistence().isRead() << " shortcuts=" << shortcutsRead
                          << " synced=" << synced << std::endl;
                std::_Exit(
                    finished && !failed && tokenizerCatalogPersistence().isRead() && shortcutsRead && synced ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// An older catalog.json whose association migration cannot be written (a full configuration file system): the
// failure reaches the error handler, and the rest of the start goes on as above; catalog.json stays unversioned, so
// a later start migrates it.
TEST(InitializeConfigsDeathTest, AMigrationThatCannotBeWrittenStopsNothingElse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order inside matters. The environment variable is set before the configuration path is
    // asked for, so that the path lies on the small disk. Both files are written before the disk
    // is filled, as there would be no room for them later. The catalog carries an association but
    // no version, so the start tries to migrate it, and that write is the one that meets the full
    // disk.
    EXPECT_EXIT(
        {
            FullFileSystem disk("256k");
            if (!disk.mounted()) {
                std::cerr << disk.skipReason() << std::endl;
                // Where the small file system cannot be mounted the child ends with 0, so the case
                // counts as passed and the printed reason is the only trace of it.
                std::_Exit(0);
            }
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.path()));
            const QString catalog = basicConfig().getConfigsLocation("catalog.json");
            QDir().mkpath(QFileInfo(catalog).absolutePath());
            writeFile(catalog, R"({"rootCatalogItem": {"type": "label", "title": "root", "children": [)"
                               R"({"type": "file", "path": "/none/a.txt", "tkrzKeys": ["k1"]}]}})");
            writeFile(basicConfig().getConfigsLocation("general.json"), R"({"isFirstRun": false})");
            disk.fill();
            AllLevelsCapture log("shortcuts");
            LogCapture handler("error_handler");
            LogCapture sync("sync_service");
            QFuture<void> done = initializeConfigs();
            const bool finished = waitUntil([&] { return done.isFinished(); });
            bool reported = false;
            for (const LogRecord& r : handler.records())
                reported =
                    reported || (r.level == Level::SEVERE && r.message.find("No space left") != std::string::npos);
            bool synced = false;
            for (const LogRecord& r : sync.records()) synced = synced || r.message == "syncAll()";
            const bool unversioned = !readFile(catalog).contains("\"version\"");
            std::cerr << "finished=" << finished << " reported=" << reported
                      << " tokenizers=" << tokenizerCatalogPersistence().isRead()
                      << " shortcuts=" << log.has("INFO _readCustomShortcuts()") << " synced=" << synced
                      << " unversioned=" << unversioned << std::endl;
            std::_Exit(finished && reported && tokenizerCatalogPersistence().isRead() &&
                               log.has("INFO _readCustomShortcuts()") && synced && unversioned
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
