#include "base/config/config_helper.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <functional>

#include "base/config/app_files_helper.h"
#include "base/config/config_file.h"
#include "base/config/config_test_support.h"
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

// The same unreadable file at every start is kept aside once; a copy is added only when the file differs from the
// newest copy (even if it equals an older one).
TEST(ConfigHelperTest, RepeatedStartsWithTheSameUnreadableFileKeepOneCopy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("general.json");
    const auto start = [&] {
        return readConfigFile(
            path, Logger::get("config_test"), "", [](const Json&) {}, nullptr);
    };
    const auto copies = [&] {
        return QDir(dir.path()).entryList({"general.json.unreadable*"}, QDir::Files, QDir::Name);
    };
    writeFile(path, "[broken");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(start());
    EXPECT_EQ(copies(), QStringList{"general.json.unreadable"});

    writeFile(path, "{broken too");
    EXPECT_FALSE(start());
    EXPECT_FALSE(start());
    EXPECT_EQ(copies(), (QStringList{"general.json.unreadable", "general.json.unreadable.2"}));
    EXPECT_EQ(readFile(path + ".unreadable.2"), "{broken too");

    // Back to the first content: the newest copy differs, so the older one is not taken for it.
    writeFile(path, "[broken");
    EXPECT_EQ(ConfigHelper::keepAside(path), path + ".unreadable.3");
    EXPECT_EQ(ConfigHelper::keepAside(path), path + ".unreadable.3");
    EXPECT_EQ(copies().size(), 3);
    EXPECT_EQ(readFile(path + ".unreadable"), "[broken");
}

// A configuration file above the size limit is refused before it is read whole, as an unreadable one: kept aside,
// reported, the defaults used. Up to the limit a file is read as usual.
// The configuration folder may lie deep: its paths reach the log cut, and a file's text (a catalog names the user's
// files) never does, whatever the failure.
TEST(ConfigHelperTest, ReadFailuresLogPathsCutAndNoTextOfTheFile) {
    QTemporaryDir dir;
    QString folder = dir.path();
    for (int i = 0; i < 4; ++i) folder += "/" + QString(100, QChar(u'a' + i));
    ConfigHelper::ensureFolderExists(folder);
    const std::string whole = folder.toStdString();
    const std::string secret = "/home/someone/private-notes.txt";
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
    };
    for (const Case& c : {Case{"missing.json", std::nullopt}, Case{"bad-bytes.json", "{\"a\": \"\xc3\x28\"}"},
                          Case{"cut.json", "{\"path\": \"" + secret + std::string(2000, 'x')}}) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + c.name;
        if (c.content) writeFile(path, QByteArray::fromStdString(*c.content));
        LogCapture log;
        std::vector<std::string> shown;
        readConfigFile(
            path, Logger::get("config_test"), "not found: ", [](const Json&) {},
            [&](const std::string& message, std::optional<std::string> details) {
                shown.push_back(message + " " + details.value_or(""));
            });
        ASSERT_FALSE(log.records().empty());
        for (const LogRecord& r : log.records()) {
            const std::string all = r.message + " " + r.error.value_or("");
            EXPECT_EQ(all.find(whole), std::string::npos) << all;
            EXPECT_EQ(all.find(secret), std::string::npos) << all;
        }
        for (const std::string& text : shown) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

TEST(ConfigHelperTest, ConfigFileAboveTheSizeLimitIsRefusedAndKeptAside) {
    QTemporaryDir dir;
    const auto jsonOfSize = [](qint64 size) {
        const std::string head = "{\"a\": \"";
        const std::string tail = "\"}";
        return head + std::string(size_t(size) - head.size() - tail.size(), 'x') + tail;
    };
    const QString small = dir.filePath("small.json");
    writeFile(small, QByteArray::fromStdString(jsonOfSize(ConfigHelper::kMaxConfigFileSize)));
    bool applied = false;
    ErrorSinkRecorder errors;
    EXPECT_TRUE(readConfigFile(
        small, Logger::get("config_test"), "", [&](const Json&) { applied = true; }, errors.sink()));
    EXPECT_TRUE(applied);

    const QString big = dir.filePath("big.json");
    const std::string bigText = jsonOfSize(ConfigHelper::kMaxConfigFileSize + 1);
    writeFile(big, QByteArray::fromStdString(bigText));
    applied = false;
    LogCapture log;
    EXPECT_FALSE(readConfigFile(
        big, Logger::get("config_test"), "", [&](const Json&) { applied = true; }, errors.sink()));
    EXPECT_FALSE(applied);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].message, kConfigErrorMessage);
    EXPECT_NE(errors.entries[0].details->find("larger than 16 MB"), std::string::npos) << *errors.entries[0].details;
    // Moved aside whole, not read: a copy would read more than the limit.
    EXPECT_EQ(QFileInfo(big + ".unreadable").size(), qint64(bigText.size()));
    EXPECT_FALSE(QFileInfo::exists(big));
}

// What a killed writer leaves (`<name>.json.XXXXXX`) goes at the next start, if it is old enough; nothing else does.
TEST(ConfigHelperTest, StaleTemporaryFilesOfWritesThatNeverFinishedAreRemoved) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("extensions"));
    const auto age = [](const QString& path, int seconds) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
    };
    struct Case {
        const char* name;
        int ageSeconds;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"catalog.json.Ab12Cd", 3600, true},
        {"extensions/tokenizer.config.json.x9Y8z7", 3600, true},
        {"general.json.q1w2e3", 5, false},         // a write may still be going on
        {"general.json", 3600, false},             // the file itself
        {"general.json.unreadable", 3600, false},  // a copy kept aside
        {"general.json.unreadable.2", 3600, false},
        {"notes.txt.Ab12Cd", 3600, false},    // not one of ours
        {"catalog.json.Ab12C", 3600, false},  // five letters: not a temporary name
        {"catalog.json.Ab-2Cd", 3600, false},
    };
    for (const Case& c : cases) {
        writeFile(dir.filePath(c.name), "{}");
        age(dir.filePath(c.name), c.ageSeconds);
    }
    // A link with a temporary name leads elsewhere: neither it nor its target is removed.
    const QString target = dir.filePath("target.txt");
    writeFile(target, "kept");
    ASSERT_TRUE(QFile::link(target, dir.filePath("shortcuts.json.Zz9Zz9")));

    const QStringList removed = ConfigHelper::removeStaleTemporaryFiles(dir.path(), std::chrono::minutes(10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QFileInfo::exists(dir.filePath(c.name)), !c.removed);
        EXPECT_EQ(removed.contains(dir.filePath(c.name)), c.removed);
    }
    EXPECT_EQ(removed.size(), 2);
    EXPECT_TRUE(QFileInfo(dir.filePath("shortcuts.json.Zz9Zz9")).isSymLink());
    EXPECT_EQ(readFile(target), "kept");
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
        logged |= r.message == "Could not write Config" && r.error &&
                  r.error->find(path.toStdString()) != std::string::npos &&
                  r.error->find("No space left on device") != std::string::npos;
    EXPECT_TRUE(logged);

    // With room again the same write succeeds.
    disk.makeRoom();
    ConfigHelper::writeConfigContent(path, "new");
    EXPECT_EQ(readFile(path), "new");
}

}  // namespace
