#include "config/config_helper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include "config/config_file.h"
#include "config/config_test_support.h"
#include "core/utils/app_files_helper.h"
#include "support/full_file_system.h"
#include "support/log_capture.h"

using namespace mivra;
using namespace mivra::test;

namespace {

TEST(ConfigHelperTest, MissingFilesFailWithTheirOwnErrorAndBadBytesWithAnother) {
    QTemporaryDir dir;
    EXPECT_THROW(ConfigHelper::readConfigContent(dir.filePath("none.json")), ConfigNotFoundError);
    writeFile(dir.filePath("bad.json"), "{\"a\": \"\xc3\x28\"}");
    try {
        ConfigHelper::readConfigContent(dir.filePath("bad.json"));
        FAIL();
    } catch (const ConfigNotFoundError&) {
        FAIL() << "invalid UTF-8 is not a missing file";
    } catch (const Error&) {
    }
    EXPECT_THROW(ConfigHelper::readConfigContent(dir.path()), Error);  // a folder
    writeFile(dir.filePath("ok.json"), "{\"é\": 1}");
    EXPECT_EQ(ConfigHelper::readConfigContent(dir.filePath("ok.json")), "{\"é\": 1}");
}

TEST(ConfigHelperTest, AWriteReplacesTheFileWholeOrNotAtAll) {
    QTemporaryDir dir;
    const QString path = dir.filePath("catalog.json");
    writeFile(path, "old content");
    // A reader that opened the file before the write still sees the old content whole: the new text went to a
    // new file that was renamed over the old one, never into the old file.
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    ConfigHelper::writeConfigContent(path, "new");
    EXPECT_EQ(before.readAll(), "old content");
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"catalog.json"});

    // Failures leave the file as it was.
    EXPECT_THROW(ConfigHelper::writeConfigContent(dir.filePath("missing/catalog.json"), "x"), Error);
    QDir().mkpath(dir.filePath("folder.json"));
    EXPECT_THROW(ConfigHelper::writeConfigContent(dir.filePath("folder.json"), "x"), Error);
    EXPECT_EQ(readFile(path), "new");
}

TEST(ConfigHelperTest, KeepAsideCopiesTheFileAndNeverReplacesAnOlderCopy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("general.json");
    writeFile(path + ".unreadable", "older");
    writeFile(path, "[broken");
    EXPECT_EQ(ConfigHelper::keepAside(path), path + ".unreadable.2");
    EXPECT_EQ(readFile(path + ".unreadable"), "older");
    EXPECT_EQ(readFile(path + ".unreadable.2"), "[broken");
    EXPECT_EQ(readFile(path), "[broken");
    writeFile(path, "");
    EXPECT_EQ(ConfigHelper::keepAside(path), path + ".unreadable.3");
    EXPECT_EQ(readFile(path + ".unreadable.2"), "[broken");
    writeFile(dir.filePath("none.json.unreadable"), "kept");
    EXPECT_THROW(ConfigHelper::keepAside(dir.filePath("none.json")), Error);
    EXPECT_EQ(readFile(dir.filePath("none.json.unreadable")), "kept");
}

// On a full disk every writer of the user's files fails loudly and leaves the old file byte for byte: a save that
// truncated general.json would replace the user's settings by the defaults at the next start.
TEST(ConfigHelperTest, WritesOnAFullDiskLeaveTheOldFileAndSaySo) {
    FullFileSystem disk;
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    const QString path = disk.filePath("general.json");
    const QByteArray old = "{\n  \"theme\": \"dark\"\n}";
    struct Case {
        const char* name;
        std::function<void()> write;  // throws or returns false on failure
    };
    LogCapture log;
    for (const Case& c : {
             Case{"writeConfigContent", [&] { ConfigHelper::writeConfigContent(path, std::string(2000, 'x')); }},
             Case{"writeConfigFile",
                  [&] {
                      if (!writeConfigFile(path, Json{{"text", std::string(2000, 'x')}}, Logger::get("config_test"),
                                           nullptr))
                          throw Error("not written");
                  }},
             Case{"sample copy", [&] { AppFilesHelper::copyAssetToDocuments(path); }},
         }) {
        SCOPED_TRACE(c.name);
        disk.makeRoom();
        writeFile(path, old);
        disk.fill();
        EXPECT_THROW(c.write(), Error);
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files), QStringList{"general.json"}) << "no temporary file left";
    }
    // The failed save is logged with the path and the error.
    bool logged = false;
    for (const LogRecord& r : log.records())
        logged |= r.message == "Could not write Config" && r.error && r.error->find(path.toStdString()) != std::string::npos &&
                  r.error->find("No space left on device") != std::string::npos;
    EXPECT_TRUE(logged);

    // With room again the same write succeeds.
    disk.makeRoom();
    ConfigHelper::writeConfigContent(path, "new");
    EXPECT_EQ(readFile(path), "new");
}

}  // namespace
