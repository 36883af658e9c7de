// The real Runner on a real X server and window manager: the Show/Hide hot key, pressed through XTest, maps its
// window and unmaps it again, as the X server reports (never as Qt's flags say).
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/test_support.h"

#include "linux/runner/x11/x11_test_display.h"

namespace mivra {
namespace {

class RunnerShowHideX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
        ASSERT_TRUE(m_home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("MIVRA_BACKEND_URL");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("HOME", m_home.path());
        environment.insert("XDG_RUNTIME_DIR", m_home.path());  // private to this user, as it must be
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            environment.insert(name, m_home.filePath(QString(name).toLower()));
        m_runner.setProcessEnvironment(environment);
        m_runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_runner.start(test::buildDir() + "/bin/Runner", {"--logLevel=fine"});
        ASSERT_TRUE(m_runner.waitForStarted(10000));
    }
    void TearDown() override {
        if (m_runner.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_runner.processId()), SIGINT);
        if (!m_runner.waitForFinished(10000)) m_runner.kill();
        m_runner.waitForFinished();
    }

    int keyDownsLogged() const {
        QFile log(m_home.filePath("xdg_state_home/mivra/app_log.log"));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count(": onKeyDown+HotKey(")) : 0;
    }
    // Presses the default Show/Hide hot key, Ctrl+Alt+V, until Runner reports it received it: before its grab is in
    // place a press goes elsewhere and changes nothing.
    bool pressHotKey() {
        const int before = keyDownsLogged();
        for (int attempt = 0; attempt < 20 && m_runner.state() == QProcess::Running; ++attempt) {
            for (KeySym key : {XK_Control_L, XK_Alt_L, XK_v}) m_x.fakeKey(m_x.keyCode(key), true);
            for (KeySym key : {XK_v, XK_Alt_L, XK_Control_L}) m_x.fakeKey(m_x.keyCode(key), false);
            if (test::waitUntil([&] { return keyDownsLogged() > before; }, 1000)) return true;
        }
        return false;
    }
    // Runner's top-level window among those the window manager manages; 0 while there is none.
    unsigned long managedRunnerWindow() {
        for (unsigned long window : m_x.clientList()) {
            const auto pid = m_x.property(window, "_NET_WM_PID");
            if (!pid.empty() && pid.front() == static_cast<unsigned long>(m_runner.processId())) return window;
        }
        return 0;
    }

    test::TestDisplay m_x;
    QTemporaryDir m_home;
    QProcess m_runner;
};

TEST_F(RunnerShowHideX11, TheHotKeyMapsTheWindowAndThenUnmapsIt) {
    // Nothing is shown at start: the window waits for the hot key.
    ASSERT_TRUE(pressHotKey()) << "Runner never received the hot key";
    unsigned long window = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (window = managedRunnerWindow()) != 0 && m_x.isViewable(window); }, 10000))
        << "the window never reached the screen";

    ASSERT_TRUE(pressHotKey());
    EXPECT_TRUE(test::waitUntil([&] { return !m_x.isViewable(window) && managedRunnerWindow() == 0; }, 10000))
        << "the window is still on the screen";
    EXPECT_EQ(m_runner.state(), QProcess::Running);
}

}  // namespace
}  // namespace mivra
