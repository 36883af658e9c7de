#include "config/config_helper.h"

#include <gtest/gtest.h>

#include "config/config_test_support.h"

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

TEST(ConfigHelperTest, KeepAsideCopiesTheFileAndReplacesAnOlderCopy) {
    QTemporaryDir dir;
    const QString path = dir.filePath("general.json");
    writeFile(path + ".unreadable", "older");
    writeFile(path, "[broken");
    EXPECT_EQ(ConfigHelper::keepAside(path), path + ".unreadable");
    EXPECT_EQ(readFile(path + ".unreadable"), "[broken");
    EXPECT_EQ(readFile(path), "[broken");
    writeFile(dir.filePath("none.json.unreadable"), "kept");
    EXPECT_THROW(ConfigHelper::keepAside(dir.filePath("none.json")), Error);
    EXPECT_EQ(readFile(dir.filePath("none.json.unreadable")), "kept");
}

}  // namespace
