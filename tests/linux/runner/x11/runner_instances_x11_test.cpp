// The real Runner on a real X server and window manager, started more than once for one configuration folder, and
// started into a failure: what the user sees is judged by what the X server reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "support/test_support.h"

#include "linux/runner/x11/x11_test_display.h"

namespace mivra {
namespace {

class RunnerInstancesX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
        ASSERT_TRUE(m_home.isValid());
    }
    void TearDown() override {
        for (auto& runner : m_runners) {
            if (runner->state() == QProcess::NotRunning) continue;
            ::kill(pid_t(runner->processId()), SIGINT);
            if (!runner->waitForFinished(10000)) runner->kill();
            runner->waitForFinished();
        }
    }

    // `runtime`: the runtime folder's name in the home folder; `configHome`: XDG_CONFIG_HOME (none: ~/.config).
    QProcess& start(const QString& runtime = "runtime", const QString& configHome = {}) {
        QProcessEnvironment environment = test::runnerEnvironment();
        environment.remove("MIVRA_BACKEND_URL");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("HOME", m_home.path());
        environment.insert("XDG_RUNTIME_DIR", m_home.filePath(runtime));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            environment.remove(name);
        if (!configHome.isEmpty()) environment.insert("XDG_CONFIG_HOME", configHome);
        QDir().mkpath(m_home.filePath(runtime));
        QFile::setPermissions(m_home.filePath(runtime),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto& runner = *m_runners.emplace_back(std::make_unique<QProcess>());
        runner.setProcessEnvironment(environment);
        runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        runner.start(test::buildDir() + "/bin/Runner", {"--logLevel=fine"});
        EXPECT_TRUE(runner.waitForStarted(10000));
        return runner;
    }
    QString logText() const {
        QFile log(m_home.filePath(".local/state/mivra/app_log.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
    // The runner's top-level window among those the window manager manages; 0 while there is none.
    unsigned long managedWindowOf(const QProcess& runner) {
        for (unsigned long window : m_x.clientList()) {
            const auto pid = m_x.property(window, "_NET_WM_PID");
            if (!pid.empty() && pid.front() == static_cast<unsigned long>(runner.processId())) return window;
        }
        return 0;
    }
    unsigned long shownWindowOf(const QProcess& runner) {
        unsigned long window = 0;
        test::waitUntil([&] { return (window = managedWindowOf(runner)) != 0 && m_x.isViewable(window); }, 15000);
        return window && m_x.isViewable(window) ? window : 0;
    }
    QString windowName(unsigned long window) {
        char* name = nullptr;
        QString result;
        XFetchName(m_x.get(), window, &name);
        if (name) result = QString::fromLocal8Bit(name);
        if (name) XFree(name);
        return result;
    }
    // The window manager's close button: WM_DELETE_WINDOW to the client.
    void pressCloseButton(unsigned long window) {
        Display* display = m_x.get();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    test::TestDisplay m_x;
    QTemporaryDir m_home;
    std::vector<std::unique_ptr<QProcess>> m_runners;
};

// A second start for the same configuration folder brings the hidden window of the first up again and ends with 0,
// without a window of its own.
TEST_F(RunnerInstancesX11, ASecondStartShowsTheFirstOnesWindowAndEnds) {
    QProcess& first = start();
    const unsigned long window = shownWindowOf(first);
    ASSERT_NE(window, 0u) << "the window is not shown at start";
    // The first must be past its own claim before the second starts: wait for its configuration loading.
    ASSERT_TRUE(test::waitUntil([&] { return logText().contains("initializeConfigs() autoReportErrors="); }, 20000));
    pressCloseButton(window);
    ASSERT_TRUE(test::waitUntil([&] { return !m_x.isViewable(window); }, 10000)) << "the close button did not hide it";

    QProcess& second = start();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(test::waitUntil([&] { return managedWindowOf(first) != 0 && m_x.isViewable(window); }, 10000))
        << "the first one's window did not come up";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(logText().contains("Mivra is already running for this configuration folder: its window is brought up"))
        << logText().toStdString();
    // Only the first opened the database and made its tables.
    EXPECT_EQ(logText().count("SearchRepository setup() complete"), 1) << logText().toStdString();
}

// Later starts on the same configuration folder through a link to it, or with another runtime folder, hand over to
// the first one and end: one process per folder, however the folder is named.
TEST_F(RunnerInstancesX11, ALaterStartThroughALinkOrAnotherRuntimeFolderHandsOver) {
    QProcess& first = start();
    const unsigned long window = shownWindowOf(first);
    ASSERT_NE(window, 0u) << "the window is not shown at start";
    ASSERT_TRUE(test::waitUntil([&] { return logText().contains("initializeConfigs() autoReportErrors="); }, 20000));
    ASSERT_TRUE(QFile::link(m_home.filePath(".config"), m_home.filePath("linked-config")));
    struct Case {
        const char* name;
        QString runtime;
        QString configHome;
    };
    for (const Case& c : {Case{"another runtime folder", "other-runtime", {}},
                          Case{"a link to the configuration home", "runtime", m_home.filePath("linked-config")}}) {
        SCOPED_TRACE(c.name);
        pressCloseButton(window);
        ASSERT_TRUE(test::waitUntil([&] { return !m_x.isViewable(window); }, 10000));
        QProcess& later = start(c.runtime, c.configHome);
        ASSERT_TRUE(later.waitForFinished(20000));
        EXPECT_EQ(later.exitCode(), 0);
        EXPECT_TRUE(test::waitUntil([&] { return m_x.isViewable(window); }, 10000))
            << "the first one's window did not come up";
        EXPECT_EQ(first.state(), QProcess::Running);
    }
    EXPECT_EQ(logText().count("SearchRepository setup() complete"), 1) << logText().toStdString();
}

// A first one killed outright leaves its lock and socket files behind; the next start takes them over, and a start
// after that hands over to it.
TEST_F(RunnerInstancesX11, TheFilesOfAKilledFirstOneAreTakenOver) {
    QProcess& killed = start();
    ASSERT_NE(shownWindowOf(killed), 0u);
    ASSERT_TRUE(test::waitUntil([&] { return logText().contains("initializeConfigs() autoReportErrors="); }, 20000));
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(10000));
    const QStringList left = QDir(m_home.filePath("runtime")).entryList({"mivra-*"}, QDir::Files | QDir::System);
    EXPECT_EQ(left.size(), 1) << left.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo::exists(m_home.filePath(".config/mivra/instance.lock")));

    QProcess& next = start();
    const unsigned long window = shownWindowOf(next);
    ASSERT_NE(window, 0u) << "the next start did not come up (running: " << (next.state() == QProcess::Running)
                          << "); the log:\n"
                          << logText().toStdString();
    EXPECT_EQ(next.state(), QProcess::Running);

    QProcess& third = start();
    ASSERT_TRUE(third.waitForFinished(20000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(next.state(), QProcess::Running);
}

// The database cannot be opened (a file where the cache folder belongs): the window shows the error instead of the
// application, and its close button ends the process with 0.
TEST_F(RunnerInstancesX11, AFailedStartShowsTheErrorInTheWindow) {
    ASSERT_TRUE(QDir(m_home.path()).mkpath(".cache"));
    QFile blocker(m_home.filePath(".cache/mivra"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QProcess& runner = start();
    const unsigned long window = shownWindowOf(runner);
    ASSERT_NE(window, 0u) << "no window shows the error";
    EXPECT_EQ(windowName(window), "Mivra could not start");
    pressCloseButton(window);
    ASSERT_TRUE(runner.waitForFinished(10000));
    EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(runner.exitCode(), 0);
}

}  // namespace
}  // namespace mivra
