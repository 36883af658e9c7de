/*
 * Tests where the configuration, database and log folders lie on Linux and macOS, when they are
 * created, and which access rights they and their files get. The fixture points HOME at a
 * temporary folder and collects the log lines, so a test steers the code through environment
 * variables set before a config object is first asked for a folder. From then on the object keeps
 * that folder, which is why a changed environment mostly goes with a new object. The
 * ConfigHelperTest cases need no fixture: they pass paths directly and read the resulting modes
 * back with modeOf().
 */
#include "base/config/basic_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>

#include "base/config/config_helper.h"
#include "base/io/atomic_file.h"
#include "base/log/logging.h"
#include "base/utils/error.h"

// gtest finds PrintTo through the namespace of its argument, so it must stand in the one QString
// lives in. These macros open that namespace when Qt was built inside one and expand to nothing
// otherwise. With it a failed comparison shows the path as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace mivra {
namespace {

// A fresh HOME with no XDG variables for every test; the process environment is put back afterwards.
class BasicConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything is changed, in the order of kVariables: TearDown pairs value and
        // name by index.
        for (const char* name : kVariables) m_saved.push_back(qEnvironmentVariable(name));
        ASSERT_TRUE(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        for (const char* name : kVariables)
            if (std::string(name) != "HOME") qunsetenv(name);
        // Keeps only the records of this one logger, as level and text ("INFO: ..."), so that
        // tests can count lines without counting those of other code.
        m_listener = logging::addRecordListener([this](const LogRecord& record) {
            if (record.loggerName == "basic_config")
                m_lines.push_back(record.level.name.data() + (": " + record.message));
        });
    }
    void TearDown() override {
        // The listener captured this fixture, so it must not outlive it.
        logging::removeRecordListener(m_listener);
        for (size_t i = 0; i < std::size(kVariables); ++i) qputenv(kVariables[i], m_saved[i].toUtf8());
    }
    // Taken from the temporary folder and not from the environment, so it stays right while a test
    // has HOME unset, empty or pointing elsewhere.
    QString home() const { return m_home.path(); }
    // False for a missing path and for a plain file alike.
    static bool isFolder(const QString& path) { return QFileInfo(path).isDir(); }

    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};
    QTemporaryDir m_home;
    std::vector<QString> m_saved;
    std::vector<std::string> m_lines;
    int m_listener = 0;
};

TEST_F(BasicConfigTest, LinuxDefaultsCreateOnlyTheFolderAskedFor) {
    struct Case {
        const char* operation;
        QString (*call)(BasicConfig&);
        const char* folder;
        const char* file;
    };
    const Case cases[] = {
        {"getConfigsLocation", [](BasicConfig& c) { return c.getConfigsLocation("general.json"); }, ".config/mivra",
         "general.json"},
        {"getDatabaseLocation", [](BasicConfig& c) { return c.getDatabaseLocation("data.db"); }, ".cache/mivra",
         "data.db"},
        {"getLogLocation", [](BasicConfig& c) { return c.getLogLocation("app_log.log"); }, ".local/state/mivra",
         "app_log.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each row gets a HOME of its own because the listing below must show this row's folder
        // alone. In a shared one the second row would also find the .config of the first.
        QTemporaryDir caseHome;
        qputenv("HOME", caseHome.path().toUtf8());
        m_lines.clear();
        auto config = BasicConfig::getPlatformSpecificConfig();
        const QString expected = caseHome.path() + "/" + c.folder + "/" + c.file;
        EXPECT_EQ(c.call(*config), expected);
        EXPECT_TRUE(isFolder(caseHome.path() + "/" + c.folder));
        EXPECT_FALSE(QFileInfo::exists(expected)) << "the file itself is never created";
        // Nothing but the asked folder exists under HOME.
        const QStringList made =
            QDir(caseHome.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Only the first part of the relative path lies directly under HOME: for
        // ".local/state/mivra" that is ".local", whose own content is checked next.
        EXPECT_EQ(made, QStringList{QString(c.folder).section('/', 0, 0)});
        if (std::string(c.folder).rfind(".local", 0) == 0) {
            EXPECT_EQ(
                QDir(caseHome.path() + "/.local").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{"state"});
        }
        // The lines were cleared at the start of the row, so this one belongs to the single call
        // above.
        ASSERT_EQ(m_lines.size(), 1u);
        EXPECT_EQ(m_lines[0], std::string("INFO: ") + c.operation + "() result=" + expected.toStdString());
    }
}

TEST_F(BasicConfigTest, XdgVariablesAreFollowedAndRelativeOnesIgnored) {
    QTemporaryDir xdg;
    // Ends in a slash on purpose: the path expected below has a single one between "conf" and
    // "mivra".
    qputenv("XDG_CONFIG_HOME", (xdg.path() + "/conf/").toUtf8());
    qputenv("XDG_CACHE_HOME", xdg.path().toUtf8() + "/cache");
    // A relative value counts as unset, so the log falls back to the default under HOME, and no
    // such folder may appear in the working directory.
    qputenv("XDG_STATE_HOME", "relative/state");
    auto config = BasicConfig::getPlatformSpecificConfig();
    EXPECT_EQ(config->getConfigsLocation(), xdg.path() + "/conf/mivra");
    EXPECT_EQ(config->getDatabaseLocation("data.db"), xdg.path() + "/cache/mivra/data.db");
    EXPECT_EQ(config->getLogLocation("app_log.log"), home() + "/.local/state/mivra/app_log.log");
    EXPECT_TRUE(isFolder(xdg.path() + "/conf/mivra"));
    EXPECT_TRUE(isFolder(xdg.path() + "/cache/mivra"));
    EXPECT_FALSE(QFileInfo::exists("relative"));
}

// One database per configuration folder: the default one keeps data.db, any other a name of its own, the same for
// every path that reaches it.
TEST_F(BasicConfigTest, EachConfigurationFolderHasADatabaseOfItsOwn) {
    QTemporaryDir other;
    ASSERT_TRUE(QDir().mkpath(home() + "/.config"));
    ASSERT_TRUE(QDir().mkpath(other.path() + "/a"));
    // Needed by the row that goes through "b/../a": the file system can only step back out of a
    // folder that exists.
    ASSERT_TRUE(QDir().mkpath(other.path() + "/b"));
    ASSERT_TRUE(QFile::link(home() + "/.config", other.path() + "/link-to-default"));
    ASSERT_TRUE(QFile::link(other.path() + "/a", other.path() + "/link-to-a"));
    const struct {
        const char* what;
        std::optional<QString> xdgConfigHome;  // none: unset
        const char* sameAs;                    // the case whose name it has, or none for a name of its own
    } cases[] = {
        {"default", std::nullopt, "default"},
        {"the default folder named", home() + "/.config", "default"},
        {"the default folder through a link and a trailing slash", other.path() + "/link-to-default/", "default"},
        {"a relative value, ignored", QString("relative"), "default"},
        {"folder a", other.path() + "/a", nullptr},
        {"folder a through a link", other.path() + "/link-to-a", "folder a"},
        {"folder a by a longer way", other.path() + "/b/../a", "folder a"},
        {"folder b", other.path() + "/b", nullptr},
    };
    // Holds the name each row got, by its description. A row can only refer to one above it, or to
    // itself as "default" does, because its own name is stored before the lookup.
    std::map<std::string, QString> names;
    std::set<QString> ownNames;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.xdgConfigHome)
            qputenv("XDG_CONFIG_HOME", c.xdgConfigHome->toUtf8());
        else
            qunsetenv("XDG_CONFIG_HOME");
        // A new object for each row, as it must see the variable just set.
        BasicConfigLinux config;
        const QString name = config.databaseFileName();
        names[c.what] = name;
        if (c.sameAs) {
            EXPECT_EQ(name, names.at(c.sameAs));
        } else {
            // Sixteen lowercase hexadecimal digits between the prefix and the suffix, as in
            // data-0123456789abcdef.db.
            EXPECT_TRUE(QRegularExpression("^data-[0-9a-f]{16}\\.db$").match(name).hasMatch()) << name.toStdString();
            // The insertion fails on a name already in the set, which is how folders a and b are
            // shown to differ.
            EXPECT_TRUE(ownNames.insert(name).second) << "shared with another folder";
        }
    }
    // The other default rows were only compared with this name, so this check fixes the value for
    // all of them.
    EXPECT_EQ(names.at("default"), "data.db");
    EXPECT_FALSE(ownNames.count("data.db"));
}

TEST_F(BasicConfigTest, ConfigsLocationWithoutNameIsTheFolderItself) {
    BasicConfigLinux config;
    EXPECT_EQ(config.getConfigsLocation(), home() + "/.config/mivra");
    EXPECT_TRUE(isFolder(home() + "/.config/mivra"));
}

TEST_F(BasicConfigTest, FolderIsRememberedAndEveryCallLogs) {
    BasicConfigLinux config;
    const QString first = config.getConfigsLocation("general.json");
    ASSERT_TRUE(QDir(home() + "/.config/mivra").removeRecursively());
    // Once known, the folder is neither looked up again nor re-created, even when HOME changes.
    qputenv("HOME", "/nonexistent-home");
    EXPECT_EQ(config.getConfigsLocation("general.json"), first);
    EXPECT_FALSE(isFolder(home() + "/.config/mivra"));
    // The second answer comes from memory, yet it is logged like the first: two calls, two lines.
    EXPECT_EQ(m_lines.size(), 2u);
}

TEST_F(BasicConfigTest, MissingOrEmptyHomeFailsAndIsRetried) {
    struct Case {
        const char* name;
        std::unique_ptr<BasicConfig> (*make)();
        const char* message;
        const char* folder;
    };
    const Case cases[] = {
        {"linux", [] { return std::unique_ptr<BasicConfig>(new BasicConfigLinux); },
         "HOME environment variable not set on Linux.", "/.local/state/mivra"},
        {"mac", [] { return std::unique_ptr<BasicConfig>(new BasicConfigMac); },
         "HOME environment variable not set on macOS.", "/Library/Logs/mivra"},
    };
    for (const auto& c : cases) {
        // Unset and empty are different states of the environment but must give the same error.
        for (bool unset : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unset ? " unset" : " empty"));
            auto config = c.make();
            if (unset)
                qunsetenv("HOME");
            else
                qputenv("HOME", "");
            try {
                config->getLogLocation("app_log.log");
                ADD_FAILURE() << "no exception";
            } catch (const Error& e) {
                // Caught by hand because the text matters too: it names the platform whose class
                // was asked.
                EXPECT_STREQ(e.what(), c.message);
            }
            // No field was set, so the next call tries again.
            qputenv("HOME", home().toUtf8());
            // Asks the same object again, so a failure that had been remembered would show here.
            EXPECT_EQ(config->getLogLocation("app_log.log"), home() + c.folder + "/app_log.log");
        }
    }
    // Two platforms times two states of HOME make four successful calls with a line each. The four
    // failed calls add none.
    EXPECT_TRUE(m_lines.size() == 4u);
}

// The macOS class is driven by HOME like the Linux one, so its layout can be checked in the same
// run. The file names differ per getter, and each getter creates its own folder.
TEST_F(BasicConfigTest, MacLayout) {
    BasicConfigMac config;
    EXPECT_EQ(config.getConfigsLocation("catalog.json"), home() + "/Library/Application Support/mivra/catalog.json");
    EXPECT_EQ(config.getDatabaseLocation("data.db"), home() + "/Library/Caches/mivra/data.db");
    EXPECT_EQ(config.getLogLocation("app_log.log"), home() + "/Library/Logs/mivra/app_log.log");
    EXPECT_TRUE(isFolder(home() + "/Library/Application Support/mivra"));
    EXPECT_TRUE(isFolder(home() + "/Library/Caches/mivra"));
    EXPECT_TRUE(isFolder(home() + "/Library/Logs/mivra"));
}

// A plain file where the folder should be must raise an error and not be replaced. Once it is gone
// the same object succeeds, so the failure left nothing behind in it.
TEST_F(BasicConfigTest, FileInTheWayFailsUntilRemoved) {
    QDir(home()).mkpath(".config");
    QFile blocker(home() + "/.config/mivra");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BasicConfigLinux config;
    EXPECT_THROW(config.getConfigsLocation("general.json"), Error);
    ASSERT_TRUE(blocker.remove());
    EXPECT_EQ(config.getConfigsLocation("general.json"), home() + "/.config/mivra/general.json");
}

// The mode bits of a path, without following a link.
unsigned modeOf(const QString& path) {
    struct stat info {};
    // A path that cannot be examined gives a value no test expects, so a missing file fails the
    // comparison and cannot pass for one with the right mode.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 07777;
    // Drops the file type and keeps the permission bits: 0100600 for a plain file becomes 0600.
    return info.st_mode & 07777;
}

void makeWithMode(const QString& path, unsigned mode, bool folder) {
    if (folder) {
        ASSERT_TRUE(QDir().mkpath(path));
    } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    // Set explicitly because the umask cuts the mode at creation: with 022 a file asked for as
    // 0664 would start as 0644.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The folders hold the index and the log, which carry the text of the user's files: new ones are made for the user
// alone, and a tree an older version left readable by everyone (0755 folders, 0644 files) is narrowed at the first
// use of its folder, down to its deepest file.
TEST_F(BasicConfigTest, TheFoldersAndTheirFilesAreTheUsersAlone) {
    // First half: nothing exists under HOME yet, so these modes are those of newly made folders.
    // The database and log getters return file paths, hence the step up to the folder.
    BasicConfigLinux fresh;
    for (const QString& folder : {fresh.getConfigsLocation(), QFileInfo(fresh.getDatabaseLocation("data.db")).path(),
                                  QFileInfo(fresh.getLogLocation("app_log.log")).path()})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();

    // Second half: a tree that already exists, outside HOME, with modes that are too wide. Folders
    // are made before the files in them, and one file lies a level deeper to show that the
    // narrowing descends.
    QTemporaryDir other;
    qputenv("XDG_CONFIG_HOME", (other.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (other.path() + "/cache").toUtf8());
    qputenv("XDG_STATE_HOME", (other.path() + "/state").toUtf8());
    const QString configs = other.path() + "/config/mivra";
    makeWithMode(configs, 0755, true);
    makeWithMode(configs + "/extensions", 0755, true);
    makeWithMode(configs + "/general.json", 0644, false);
    makeWithMode(configs + "/extensions/tokenizer.config.json", 0664, false);
    makeWithMode(other.path() + "/cache/mivra", 0755, true);
    makeWithMode(other.path() + "/cache/mivra/data.db", 0644, false);
    makeWithMode(other.path() + "/state/mivra", 0775, true);
    makeWithMode(other.path() + "/state/mivra/app_log.log", 0644, false);
    // Not the application's: what lies behind a link stays as it is.
    makeWithMode(other.path() + "/shared.txt", 0644, false);
    // chmod follows links, so narrowing this entry like a plain file would change shared.txt
    // outside the folder.
    ASSERT_TRUE(QFile::link(other.path() + "/shared.txt", configs + "/link.txt"));

    // Built after the variables were changed; the first object has already settled on its folders
    // under HOME. The getters are called for their effect on the modes, one for each of the three
    // trees.
    BasicConfigLinux config;
    config.getConfigsLocation();
    config.getDatabaseLocation("data.db");
    config.getLogLocation("app_log.log");
    for (const char* folder : {"/config/mivra", "/config/mivra/extensions", "/cache/mivra", "/state/mivra"})
        EXPECT_EQ(modeOf(other.path() + folder), 0700u) << folder;
    for (const char* file : {"/config/mivra/general.json", "/config/mivra/extensions/tokenizer.config.json",
                             "/cache/mivra/data.db", "/state/mivra/app_log.log"})
        EXPECT_EQ(modeOf(other.path() + file), 0600u) << file;
    // Read at the target itself, since modeOf() on the link would report the link's own mode.
    EXPECT_EQ(modeOf(other.path() + "/shared.txt"), 0644u);
}

// A configuration file written anew is the user's alone, and one replaced keeps no access for others.
TEST(ConfigHelperTest, FilesWrittenWholeAreTheUsersAlone) {
    QTemporaryDir root;
    const QString made = root.filePath("new.json");
    writeFileAtomically(made, "{}");
    EXPECT_EQ(modeOf(made), 0600u);
    const QString replaced = root.filePath("old.json");
    // Starts out readable by everyone, so a write that carried the old mode over would be noticed.
    makeWithMode(replaced, 0644, false);
    ConfigHelper::writeConfigContent(replaced, "{}");
    EXPECT_EQ(modeOf(replaced), 0600u);
}

TEST(ConfigHelperTest, EnsureFolderExistsMakesParentsAndAcceptsExisting) {
    QTemporaryDir root;
    const QString path = root.path() + "/a/b/c";
    EXPECT_EQ(ConfigHelper::ensureFolderExists(path), path);
    EXPECT_TRUE(QFileInfo(path).isDir());
    // The parents made on the way get the narrow mode too, not just the last folder.
    for (const QString& made : {root.path() + "/a", root.path() + "/a/b", path}) EXPECT_EQ(modeOf(made), 0700u);
    // Widens the existing folder again: the second call must return the same path and also bring
    // 0755 back to 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0755), 0);
    EXPECT_EQ(ConfigHelper::ensureFolderExists(path), path);
    EXPECT_EQ(modeOf(path), 0700u);
}

}  // namespace
}  // namespace mivra
