/*
 * Checks that the bundled sample file replaces whatever stands at its destination, both by a
 * direct call and by the copy made at start, which does its work only once the event loop runs.
 * Both tests compare the bytes on disk with those of the asset. The copy at start tells of its
 * success through a log record, so the second test waits for one before it reads the file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/config/app_files_helper.h"
#include "base/config/basic_config.h"
#include "base/log/logging.h"
#include "base/utils/error.h"
#include "providers/app_providers.h"
#include "support/test_support.h"

using namespace mivra;

namespace {
// A file that cannot be opened gives an empty array, just as an empty file does. Comparing two
// results proves something only when one is known to have content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

TEST(AppFilesHelper, CopiesTheSampleOverTheDestination) {
    const QByteArray asset = readAll(QString::fromLatin1(AppFilesHelper::kSampleAsset));
    ASSERT_FALSE(asset.isEmpty());
    QTemporaryDir dir;
    const QString destination = dir.filePath("sample.txt");
    {
        QFile old(destination);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));  // longer than the sample: nothing of it may remain
    }
    EXPECT_EQ(AppFilesHelper::copyAssetToDocuments(destination), destination);
    EXPECT_EQ(readAll(destination), asset);
    EXPECT_THROW(AppFilesHelper::copyAssetToDocuments(dir.filePath("no/such/folder/sample.txt")), Error);
}

TEST(AppFilesHelper, StartCopyRefreshesTheConfigurationFolderCopy) {
    const QString path = AppFilesHelper::tokenizerSampleFilePath(basicConfig());
    EXPECT_TRUE(path.endsWith("/mivra/text_file_tokenizer_sample.txt")) << path.toStdString();
    {
        QFile edited(path);
        ASSERT_TRUE(edited.open(QIODevice::WriteOnly));
        // A copy that spared an existing file would leave this text and fail the last comparison.
        edited.write("edited by the user");
    }
    std::vector<std::string> messages;
    const int id = logging::addRecordListener([&](const LogRecord& r) { messages.push_back(r.message); });
    bool failed = false;
    AppFilesHelper::copySampleOnStart(basicConfig(), [&](std::exception_ptr) { failed = true; });
    EXPECT_TRUE(messages.empty());  // not done before the event loop runs
    ASSERT_TRUE(test::waitUntil([&] { return !messages.empty(); }));
    // The listener refers to the local messages, so it has to go before they do.
    logging::removeRecordListener(id);
    EXPECT_FALSE(failed);
    EXPECT_EQ(messages.back(), "sample file copied to: " + path.toStdString());
    EXPECT_EQ(readAll(path), readAll(QString::fromLatin1(AppFilesHelper::kSampleAsset)));
}
