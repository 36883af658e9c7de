// The login-item switch as an XDG autostart entry, in temporary configuration folders.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "linux/runner/launch_at_startup.h"

using mivra::LaunchAtStartup;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

class LaunchAtStartupEntry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_config = m_root.path() + "/config \"dir\" $x";
        qputenv("XDG_CONFIG_HOME", m_config.toUtf8());
    }
    void TearDown() override { qunsetenv("XDG_CONFIG_HOME"); }
    QString entry() const { return m_config + "/autostart/mivra.desktop"; }

    QTemporaryDir m_root{QDir::tempPath() + "/mivra autostart 'test'-XXXXXX"};
    QString m_config;
};

}  // namespace

TEST_F(LaunchAtStartupEntry, WritesAQuotedEntryAndRemovesIt) {
    const QString executable = "/opt/My Apps/\"Mivra\" $HOME`id`\\50%/Runner";
    LaunchAtStartup launch("Mivra", executable);
    ASSERT_EQ(LaunchAtStartup::entryPath().value_or(""), entry());
    EXPECT_FALSE(launch.isEnabled());

    EXPECT_EQ(launch.setEnabled(true), std::nullopt);
    EXPECT_TRUE(launch.isEnabled());
    // Quoting first (\" \` \$ \\ and %%), then the string escapes of the file format double every backslash.
    EXPECT_EQ(readAll(entry()).toStdString(),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Mivra\n"
              "Exec=\"/opt/My Apps/\\\\\"Mivra\\\\\" \\\\$HOME\\\\`id\\\\`\\\\\\\\50%%/Runner\"\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Written by rename: nothing else is left in the folder.
    EXPECT_EQ(QDir(m_config + "/autostart").entryList(QDir::Files | QDir::Hidden), QStringList{"mivra.desktop"});

    // Enabling again replaces an entry someone else changed, whole.
    writeFile(entry(), "[Desktop Entry]\nType=Application\nExec=old\nHidden=true\n" + QByteArray(5000, '#'));
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_EQ(launch.setEnabled(true), std::nullopt);
    EXPECT_TRUE(launch.isEnabled());
    EXPECT_FALSE(readAll(entry()).contains("old"));

    EXPECT_EQ(launch.setEnabled(false), std::nullopt);
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_FALSE(launch.isEnabled());
    EXPECT_EQ(launch.setEnabled(false), std::nullopt);
}

TEST_F(LaunchAtStartupEntry, CountsOnlyAnApplicationEntryThatIsNotSwitchedOff) {
    LaunchAtStartup launch("Mivra", "/opt/mivra/Runner");
    struct Case {
        QByteArray content;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"# comment\n[Desktop Entry]\nName=Mivra\nType = Application\nExec=x\n[Desktop Action new]\nType=Link\n", true},
        {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nType=Link\nURL=x\n", false},
        {"[Other]\nType=Application\n", false},
        {"not a desktop entry", false},
        {"", false},
    };
    for (const Case& c : cases) {
        writeFile(entry(), c.content);
        EXPECT_EQ(launch.isEnabled(), c.enabled) << c.content.toStdString();
    }
}

TEST(LaunchAtStartupFolder, FollowsXdgConfigHomeElseHome) {
    const QByteArray home = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(LaunchAtStartup::entryPath().value_or(""), QString(home) + "/.config/autostart/mivra.desktop");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(LaunchAtStartup::entryPath().value_or(""), QString(home) + "/.config/autostart/mivra.desktop");

    LaunchAtStartup launch("Mivra", "/opt/mivra/Runner");
    EXPECT_EQ(launch.setEnabled(true), std::nullopt);
    EXPECT_TRUE(QFile::exists(QString(home) + "/.config/autostart/mivra.desktop"));
    EXPECT_EQ(launch.setEnabled(false), std::nullopt);

    qunsetenv("HOME");
    EXPECT_EQ(LaunchAtStartup::entryPath(), std::nullopt);
    EXPECT_EQ(launch.setEnabled(true).value_or(""), "HOME environment variable not set");
    EXPECT_FALSE(launch.isEnabled());
    qputenv("HOME", home);
}

// Under any umask the entry is the user's alone, and so is the autostart folder when it is made for it: otherwise
// another local user could change what runs at the next log-in. A folder that exists already keeps its mode.
TEST_F(LaunchAtStartupEntry, TheEntryAndTheFolderMadeForItAreTheUsersAloneWhateverTheUmask) {
    const mode_t previous = ::umask(0);
    LaunchAtStartup launch("Mivra", "/usr/bin/mivra");
    EXPECT_EQ(launch.setEnabled(true), std::nullopt);
    const auto mode = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 07777u;
    };
    EXPECT_EQ(mode(entry()), 0600u);
    EXPECT_EQ(mode(m_config + "/autostart"), 0700u);
    EXPECT_EQ(mode(m_config), 0700u);
    // Written again over an entry someone made wider.
    ::chmod(QFile::encodeName(entry()).constData(), 0666);
    EXPECT_EQ(launch.setEnabled(true), std::nullopt);
    EXPECT_EQ(mode(entry()), 0600u);
    // A folder of the user's own is not changed.
    EXPECT_EQ(launch.setEnabled(false), std::nullopt);
    ::chmod(QFile::encodeName(m_config + "/autostart").constData(), 0755);
    EXPECT_EQ(launch.setEnabled(true), std::nullopt);
    EXPECT_EQ(mode(m_config + "/autostart"), 0755u);
    EXPECT_EQ(mode(entry()), 0600u);
    ::umask(previous);
}
