// The real Runner, started headless with a catalog, fills data.db with token ranges and search blocks.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "core/db/sqlite_db.h"
#include "support/test_support.h"

namespace mivra {
namespace {

void writeText(const QString& path, const QByteArray& text) {
    // QFile does not create parent folders, and the .config tree does not exist yet in a fresh
    // home.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Gives the first column of the first row, or -1 for a missing file, no row or a database error.
// -1 is neither equal to 400 nor above 0, so the poll below takes it as not ready and tries again.
std::int64_t countIn(const QString& dbPath, const char* sql) {
    if (!QFileInfo::exists(dbPath)) return -1;
    try {
        Db db;
        // Opened read-only so that polling cannot create the file or write to it while the Runner
        // fills it.
        db.open(dbPath, SQLITE_OPEN_READONLY);
        Stmt stmt = db.prepare(sql);
        return stmt.step() ? stmt.columnInt(0) : -1;
    } catch (const std::exception&) {
        return -1;  // not made yet, or busy
    }
}

TEST(SyncStartupTest, RunnerWithACatalogFillsTheDatabase) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString text = home.filePath("notes.txt");
    QByteArray content;
    // Each of the 400 paragraphs ends with a blank line; the query below expects one range per
    // paragraph.
    for (int i = 0; i < 400; ++i) content += "paragraph " + QByteArray::number(i) + " with some words in it\n\n";
    writeText(text, content);
    writeText(home.filePath(".config/mivra/catalog.json"),
              R"({"rootCatalogItem":{"children":[{"path":")" + text.toUtf8() +
                  R"(","type":"file"}],"title":"root","type":"label"},"version":"1.0.0"})");
    writeText(home.filePath(".config/mivra/extensions/tokenizer.config.json"),
              R"({"associations":{")" + text.toUtf8() + R"(":{"tkrzKeys":["_dbl_prg_sep"]}}})");

    QProcess runner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inherited XDG folders would take precedence over HOME and lead the Runner away from the
    // files written above.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "MIVRA_BACKEND_URL"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home.path());
    runner.setProcessEnvironment(environment);
    runner.start(test::buildDir() + "/bin/Runner", {});
    ASSERT_TRUE(runner.waitForStarted(10000));

    const QString db = home.filePath(".cache/mivra/data.db");
    const bool filled = test::waitUntil(
        [&] {
            return countIn(db,
                           "SELECT count(*) FROM ranges r JOIN synced_tokenizer_records s USING (sync_record_id) "
                           "WHERE s.tokenizer_key = '_dbl_prg_sep' AND s.state = 1") == 400 &&
                   countIn(db, "SELECT count(*) FROM indexed_search") > 0;
        },
        30000);
    // The log is opened in either case, but its text is read only when the expectation fails.
    QFile log(home.filePath(".local/state/mivra/app_log.log"));
    log.open(QIODevice::ReadOnly);
    EXPECT_TRUE(filled) << log.readAll().toStdString();

    ::kill(pid_t(runner.processId()), SIGINT);
    // The Runner has ten seconds to end after SIGINT.
    EXPECT_TRUE(runner.waitForFinished(10000));
}

}  // namespace
}  // namespace mivra
