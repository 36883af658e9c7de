// The real Runner, started headless with a catalog, fills data.db with token ranges and search blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include "core/db/sqlite_db.h"
#include "support/test_support.h"

namespace mivra {
namespace {

void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

std::int64_t countIn(const QString& dbPath, const char* sql) {
    if (!QFileInfo::exists(dbPath)) return -1;
    try {
        Db db;
        db.open(dbPath, SQLITE_OPEN_READONLY);
        Stmt stmt = db.prepare(sql);
        return stmt.step() ? stmt.columnInt(0) : -1;
    } catch (const std::exception&) {
        return -1;  // not made yet, or busy
    }
}

// The number of ranges stored for `key`, and whether any search block is stored.
bool filledWith(const QString& db, const char* key, std::int64_t ranges) {
    const std::string sql = std::string("SELECT count(*) FROM ranges r JOIN synced_tokenizer_records s ") +
                            "USING (sync_record_id) WHERE s.state = 1 AND s.tokenizer_key = '" + key + "'";
    return countIn(db, sql.c_str()) == ranges && countIn(db, "SELECT count(*) FROM indexed_search") > 0;
}

// notes.txt of 400 paragraphs, the only file of the catalog in `home`; its path.
QString writeCataloguedNotes(const QTemporaryDir& home) {
    const QString text = home.filePath("notes.txt");
    QByteArray content;
    for (int i = 0; i < 400; ++i) content += "paragraph " + QByteArray::number(i) + " with some words in it\n\n";
    writeText(text, content);
    writeText(home.filePath(".config/mivra/catalog.json"),
              R"({"rootCatalogItem":{"children":[{"path":")" + text.toUtf8() +
                  R"(","type":"file"}],"title":"root","type":"label"},"version":"1.0.0"})");
    return text;
}

// Runner, headless, with `home` as its HOME.
void startRunner(QProcess& runner, const QString& home) {
    QProcessEnvironment environment = test::runnerEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "MIVRA_BACKEND_URL"})
        environment.remove(name);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home);
    runner.setProcessEnvironment(environment);
    runner.start(test::buildDir() + "/bin/Runner", {});
    ASSERT_TRUE(runner.waitForStarted(10000));
}

TEST(SyncStartupTest, RunnerWithACatalogFillsTheDatabase) {
    struct Case {
        const char* name;
        // The tokenizer extension's file; %1 stands for the catalogued file's path.
        const char* tokenizerFile;
        std::int64_t ranges;
    };
    const std::vector<Case> cases = {
        {"associated tokenizer", R"({"associations":{"%1":{"tkrzKeys":["_dbl_prg_sep"]}}})", 400},
        // Kept aside and read as none: configuration loading goes on to the full sync with no associations.
        {"tokenizer file that is not a JSON object", "[]", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString text = writeCataloguedNotes(home);
        const QString tokenizerFile = home.filePath(".config/mivra/extensions/tokenizer.config.json");
        writeText(tokenizerFile, QString::fromUtf8(c.tokenizerFile).arg(text).toUtf8());

        QProcess runner;
        startRunner(runner, home.path());

        const QString db = home.filePath(".cache/mivra/data.db");
        const bool filled = test::waitUntil([&] { return filledWith(db, "_dbl_prg_sep", c.ranges); }, 30000);
        QFile log(home.filePath(".local/state/mivra/app_log.log"));
        log.open(QIODevice::ReadOnly);
        EXPECT_TRUE(filled) << log.readAll().toStdString();
        if (c.ranges == 0) {
            QFile aside(tokenizerFile + ".unreadable");
            ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
            EXPECT_EQ(aside.readAll(), QByteArray(c.tokenizerFile));
        }

        ::kill(pid_t(runner.processId()), SIGINT);
        EXPECT_TRUE(runner.waitForFinished(10000));
    }
}

// The catalog watcher of the running program sees a catalogued file change and syncs it again.
TEST(SyncStartupTest, AChangedCataloguedFileIsSyncedAgain) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString text = writeCataloguedNotes(home);
    writeText(home.filePath(".config/mivra/extensions/tokenizer.config.json"),
              R"({"associations":{")" + text.toUtf8() + R"(":{"tkrzKeys":["_dbl_prg_sep"]}}})");
    QProcess runner;
    startRunner(runner, home.path());
    auto log = [&] {
        QFile file(home.filePath(".local/state/mivra/app_log.log"));
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    };

    const QString db = home.filePath(".cache/mivra/data.db");
    ASSERT_TRUE(test::waitUntil([&] { return filledWith(db, "_dbl_prg_sep", 400); }, 30000)) << log();
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("one paragraph more\n\n");
    }
    EXPECT_TRUE(test::waitUntil([&] { return filledWith(db, "_dbl_prg_sep", 401); }, 30000)) << log();

    ::kill(pid_t(runner.processId()), SIGINT);
    EXPECT_TRUE(runner.waitForFinished(10000));
}

// How many of the databases in `cache` find `word` in a block of the file `path`.
int databasesFinding(const QString& cache, const QString& word, const QString& path) {
    int found = 0;
    for (const QString& name : QDir(cache).entryList({"*.db"}, QDir::Files)) {
        const std::string sql =
            "SELECT count(*) FROM indexed_search s JOIN files f USING (file_id) WHERE "
            "indexed_search MATCH '" +
            word.toStdString() + "' AND f.file_path = '" + path.toStdString() + "'";
        if (countIn(cache + "/" + name, sql.c_str()) > 0) ++found;
    }
    return found;
}

// Two configuration folders that share one cache folder keep an index each: the full sync of one, which removes
// every file that is not in its catalog, leaves the other's alone.
TEST(SyncStartupTest, ConfigurationFoldersSharingACacheFolderKeepTheirOwnIndex) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString cache = home.filePath("shared-cache");
    const QStringList names = {"first", "second"};
    const auto pathOf = [&](const QString& name) { return home.filePath(name + "-notes.txt"); };
    const auto wordOf = [](const QString& name) { return "only" + name + "word"; };
    for (const QString& name : names) {
        writeText(pathOf(name), "some words and " + wordOf(name).toUtf8() + " in a line of its own\n");
        writeText(home.filePath(name + "/mivra/catalog.json"),
                  R"({"rootCatalogItem":{"children":[{"path":")" + pathOf(name).toUtf8() +
                      R"(","type":"file"}],"title":"root","type":"label"},"version":"1.0.0"})");
        QProcess runner;
        QProcessEnvironment environment = test::runnerEnvironment();
        for (const char* variable : {"XDG_STATE_HOME", "MIVRA_BACKEND_URL"}) environment.remove(variable);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath(name));
        environment.insert("XDG_CACHE_HOME", cache);
        runner.setProcessEnvironment(environment);
        runner.start(test::buildDir() + "/bin/Runner", {});
        ASSERT_TRUE(runner.waitForStarted(10000));
        const bool synced =
            test::waitUntil([&] { return databasesFinding(cache + "/mivra", wordOf(name), pathOf(name)) > 0; }, 30000);
        ::kill(pid_t(runner.processId()), SIGINT);
        EXPECT_TRUE(runner.waitForFinished(10000));
        ASSERT_TRUE(synced) << name.toStdString();
    }
    for (const QString& name : names)
        EXPECT_EQ(databasesFinding(cache + "/mivra", wordOf(name), pathOf(name)), 1) << name.toStdString();
}

// Hands `home` and everything in it to `uid`, not following links.
void chownTree(const QString& home, uid_t uid, gid_t gid) {
    ASSERT_EQ(::lchown(QFile::encodeName(home).constData(), uid, gid), 0);
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), uid, gid), 0);
}

// A catalogued file that could not be read when it changed is synced once its mode lets it be read again. A mode
// bars no one from root, so as root (the CI) Runner runs as the user "nobody" and the file is nobody's.
TEST(SyncStartupTest, AFileThatBecomesReadableAgainIsSyncedAgain) {
    const bool asRoot = ::geteuid() == 0;
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    if (asRoot && setpriv.isEmpty()) GTEST_SKIP() << "running as root without setpriv to run Runner as another user";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString text = writeCataloguedNotes(home);
    writeText(home.filePath(".config/mivra/extensions/tokenizer.config.json"),
              R"({"associations":{")" + text.toUtf8() + R"(":{"tkrzKeys":["_dbl_prg_sep"]}}})");
    constexpr uid_t kNobody = 65534;
    if (asRoot) chownTree(home.path(), kNobody, kNobody);
    QProcess runner;
    {
        QProcessEnvironment environment = test::runnerEnvironment();
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "MIVRA_BACKEND_URL"})
            environment.remove(name);
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", home.path());
        runner.setProcessEnvironment(environment);
        const QString program = test::buildDir() + "/bin/Runner";
        if (asRoot)
            runner.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program});
        else
            runner.start(program, {});
        ASSERT_TRUE(runner.waitForStarted(10000));
    }
    auto log = [&] {
        QFile file(home.filePath(".local/state/mivra/app_log.log"));
        file.open(QIODevice::ReadOnly);
        return file.readAll().toStdString();
    };
    // While Runner runs, its progress is read from its log: the database is opened only after it ended, so that
    // no file beside data.db is made by the test (as root, Runner's user could no longer write it).
    const auto synced = [&](int ranges) {
        return log().find("sync for file complete with results: ") != std::string::npos &&
               log().find("tokenCount=" + std::to_string(ranges) + ")") != std::string::npos;
    };
    ASSERT_TRUE(test::waitUntil([&] { return synced(400); }, 30000))
        << log() << runner.readAllStandardError().toStdString();

    // Its owner can no longer read it (root, writing here, still can), and it changes meanwhile.
    const QByteArray native = QFile::encodeName(text);
    ASSERT_EQ(::chmod(native.constData(), asRoot ? 0 : 0200), 0);
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("readable again\n\n");
    }
    ASSERT_TRUE(test::waitUntil([&] { return log().find("Permission denied") != std::string::npos; }, 20000))
        << "no sync tried to read it: " << log();

    ASSERT_EQ(::chmod(native.constData(), 0644), 0);
    EXPECT_TRUE(test::waitUntil([&] { return synced(401); }, 30000)) << log();
    ::kill(pid_t(runner.processId()), SIGINT);
    EXPECT_TRUE(runner.waitForFinished(10000));
    EXPECT_EQ(runner.exitCode(), 0);
    const QString db = home.filePath(".cache/mivra/data.db");
    EXPECT_TRUE(filledWith(db, "_dbl_prg_sep", 401));
    EXPECT_GT(countIn(db, "SELECT count(*) FROM indexed_search WHERE indexed_search MATCH 'readable'"), 0);
}

}  // namespace
}  // namespace mivra
