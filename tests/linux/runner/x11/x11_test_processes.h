// The programs the X11 tests drive beside the code under test: another application (x11_test_window) and the real
// Runner with a home of its own. Include before x11_test_display.h (Xlib's macros clash with Qt's headers).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <optional>

#include "support/test_support.h"

#include "linux/runner/x11/x11_test_display.h"

#include <X11/Xutil.h>

namespace mivra::test {

// Another application: the x11_test_window program, which reports its window id, its key events and what it pasted.
class TestWindow {
public:
    explicit TestWindow(const QString& name, const QStringList& options = {}) {
        m_process.setProgram(buildDir() + "/tests/x11_test_window");
        m_process.setArguments(QStringList{name} + options);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        });
        m_process.start();
    }
    ~TestWindow() { close(); }
    void close() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }

    unsigned long id() {
        waitUntil([&] { return !m_lines.isEmpty(); });
        return m_lines.isEmpty() ? 0 : m_lines.first().section(' ', 1).toULong();
    }
    bool waitFor(const QString& line) {
        return waitUntil([&] { return m_lines.contains(line); });
    }
    qsizetype count(const QString& line) const { return m_lines.count(line); }
    QStringList keyPresses() const { return m_lines.filter(QRegularExpression("^press ")); }
    // What Ctrl+V or Shift+Insert brought in, oldest first, each with its arrival time (CLOCK_MONOTONIC, microseconds).
    struct Paste {
        long long atUs = 0;
        QString text;
    };
    std::vector<Paste> pastes() const {
        std::vector<Paste> all;
        for (const QString& line : m_lines) {
            if (!line.startsWith("pasted ")) continue;
            QString text = line.section(' ', 2);
            text.replace("\\n", "\n").replace("\\\\", "\\");
            all.push_back({line.section(' ', 1, 1).toLongLong(), text});
        }
        return all;
    }
    void clear() { m_lines = m_lines.mid(0, 1); }

private:
    QProcess m_process;
    QStringList m_lines;
};

// A real terminal: xterm running the test window's raw reader, which writes every byte the terminal passes on
// (what was typed or pasted into it) to a file.
class Xterm {
public:
    // `geometry` as xterm takes it: columns x rows + x + y.
    explicit Xterm(const QString& folder, const QString& geometry = "60x8+640+80")
        : m_received(folder + "/xterm_received") {
        m_process.setProgram("xterm");
        m_process.setArguments({"-class", "MivraTestXterm", "-geometry", geometry, "-e",
                                buildDir() + "/tests/x11_test_window", "--terminal-reader", m_received});
        m_process.start();
    }
    ~Xterm() {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Its top-level window once its reader is ready; 0 before.
    unsigned long window(TestDisplay& x) {
        if (!lines().contains("ready")) return 0;
        for (unsigned long window : x.clientList()) {
            const auto pid = x.property(window, "_NET_WM_PID");
            if (!pid.empty() && pid.front() == static_cast<unsigned long>(m_process.processId())) return window;
        }
        return 0;
    }
    struct Received {
        long long atUs = 0;
        QString text;
    };
    // What reached the program in the terminal, one entry per read, oldest first.
    std::vector<Received> received() const {
        std::vector<Received> all;
        for (const QString& line : lines()) {
            if (!line.startsWith("received ")) continue;
            QString text = line.section(' ', 2);
            text.replace("\\n", "\n").replace("\\\\", "\\");
            all.push_back({line.section(' ', 1, 1).toLongLong(), text});
        }
        return all;
    }
    QString receivedText() const {
        QString text;
        for (const Received& piece : received()) text += piece.text;
        return text;
    }

private:
    QStringList lines() const {
        QFile file(m_received);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QString m_received;
    QProcess m_process;
};

// The real Runner on the test's X server, with a temporary home and XDG folders of its own.
class RunnerProcess {
public:
    RunnerProcess() { QDir().mkpath(configFolder()); }
    ~RunnerProcess() { stop(); }

    bool start(const QStringList& arguments = {"--logLevel=fine"}) {
        if (!m_home.isValid()) return false;
        QProcessEnvironment environment = test::runnerEnvironment();
        environment.remove("MIVRA_BACKEND_URL");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("HOME", m_home.path());
        environment.insert("XDG_RUNTIME_DIR", m_home.path());  // private to this user, as it must be
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            environment.insert(name, m_home.filePath(QString(name).toLower()));
        if (m_runAs) {
            // Its own copy of the X server's cookie: the test's is for the test's user alone.
            const QString cookie = m_home.filePath(".Xauthority");
            QFile::remove(cookie);
            if (!qEnvironmentVariable("XAUTHORITY").isEmpty() &&
                !QFile::copy(qEnvironmentVariable("XAUTHORITY"), cookie))
                return false;
            environment.insert("XAUTHORITY", cookie);
            QDirIterator it(m_home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            QStringList all{m_home.path()};
            while (it.hasNext()) all << it.next();
            for (const QString& path : all)
                if (::lchown(QFile::encodeName(path).constData(), *m_runAs, *m_runAs) != 0) return false;
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (m_runAs) {
            const QString id = QString::number(*m_runAs);
            m_process.start(
                QStandardPaths::findExecutable("setpriv"),
                QStringList{"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", buildDir() + "/bin/Runner"} +
                    arguments);
        } else {
            m_process.start(buildDir() + "/bin/Runner", arguments);
        }
        return m_process.waitForStarted(10000);
    }
    // The next start runs Runner as the user `uid` (with the group of the same number), owner of the home and all
    // in it: a file's mode bars no one from root. Needs setpriv.
    void runAs(uid_t uid) { m_runAs = uid; }
    // SIGINT, as a terminal's Ctrl+C; the exit code, or -1 when Runner had to be killed.
    int stop() {
        if (m_process.state() == QProcess::NotRunning) return m_process.exitCode();
        ::kill(pid_t(m_process.processId()), SIGINT);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }

    QString home() const { return m_home.path(); }
    QString configFolder() const { return m_home.filePath("xdg_config_home/mivra"); }
    QString cacheFolder() const { return m_home.filePath("xdg_cache_home/mivra"); }
    QString log() const {
        QFile file(m_home.filePath("xdg_state_home/mivra/app_log.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool writeFile(const QString& path, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Runner's top-level window among those the window manager manages; 0 while there is none.
    unsigned long managedWindow(TestDisplay& x) const {
        for (unsigned long window : x.clientList()) {
            const auto pid = x.property(window, "_NET_WM_PID");
            if (!pid.empty() && pid.front() == static_cast<unsigned long>(m_process.processId())) return window;
        }
        return 0;
    }
    // Presses the default Show/Hide hot key, Ctrl+Alt+V, until Runner logs that it received it: before its grab is
    // in place a press goes elsewhere and changes nothing.
    bool pressHotKey(TestDisplay& x) {
        const auto received = [this] { return log().count(": onKeyDown+HotKey("); };
        const qsizetype before = received();
        for (int attempt = 0; attempt < 20 && running(); ++attempt) {
            for (KeySym key : {XK_Control_L, XK_Alt_L, XK_v}) x.fakeKey(x.keyCode(key), true);
            for (KeySym key : {XK_v, XK_Alt_L, XK_Control_L}) x.fakeKey(x.keyCode(key), false);
            if (waitUntil([&] { return received() > before; }, 1000)) return true;
        }
        return false;
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    std::optional<uid_t> m_runAs;
};

// Presses and releases `key` with the modifiers held, as a user would.
inline void pressKey(TestDisplay& x, KeySym key, std::initializer_list<KeySym> modifiers = {}) {
    for (KeySym modifier : modifiers) x.fakeKey(x.keyCode(modifier), true);
    x.fakeKey(x.keyCode(key), true);
    x.fakeKey(x.keyCode(key), false);
    for (KeySym modifier : modifiers) x.fakeKey(x.keyCode(modifier), false);
}

// Types plain lower-case ASCII letters, digits and spaces.
inline void typeText(TestDisplay& x, const char* text) {
    for (const char* c = text; *c; ++c) {
        const char name[2] = {*c, 0};
        pressKey(x, *c == ' ' ? XK_space : XStringToKeysym(name));
    }
}

// Types a search into Runner's search box (emptied first) and opens the first hit with Down, as a user does, waiting
// for the search, the hit's file and its tokens.
inline void openFirstHit(TestDisplay& x, RunnerProcess& runner, const char* word) {
    const qsizetype searches = runner.log().count(word);
    pressKey(x, XK_f, {XK_Control_L});
    pressKey(x, XK_a, {XK_Control_L});
    typeText(x, word);
    ASSERT_TRUE(waitUntil([&] { return runner.log().count(word) > searches; }, 5000)) << "no search ran for " << word;
    QTest::qWait(800);  // the debounce, the search and the painted list
    const qsizetype opened = runner.log().count(" onSearchItemSelection: ");
    pressKey(x, XK_Down);
    ASSERT_TRUE(waitUntil([&] { return runner.log().count(" onSearchItemSelection: ") > opened; }, 5000))
        << "Down opened no hit of " << word;
    QTest::qWait(800);  // the file loads, its tokens load and the hit's token is selected
}

// The viewer's last reported view of its file (Runner logs it at FINE on every change).
inline QString visibleLines(RunnerProcess& runner) {
    const QStringList lines = runner.log().split('\n').filter("visibleLines ");
    return lines.isEmpty() ? QString() : lines.back();
}

// A window's outer rectangle on the screen (its frame not included).
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};
inline ScreenRect screenRect(TestDisplay& x, unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.get(), window, &attributes)) return {};
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(x.get(), window, DefaultRootWindow(x.get()), 0, 0, &rootX, &rootY, &child);
    return {rootX, rootY, attributes.width, attributes.height};
}

// The pointer, as a user moves it and presses its primary button.
inline void movePointer(TestDisplay& x, int screenX, int screenY) {
    XTestFakeMotionEvent(x.get(), -1, screenX, screenY, CurrentTime);
    XSync(x.get(), False);
}
inline void primaryButton(TestDisplay& x, bool down) {
    XTestFakeButtonEvent(x.get(), 1, down, CurrentTime);
    XSync(x.get(), False);
}
inline void click(TestDisplay& x, int screenX, int screenY) {
    movePointer(x, screenX, screenY);
    primaryButton(x, true);
    primaryButton(x, false);
}

// The text a selection (CLIPBOARD, PRIMARY) holds now, asked of its owner as a pasting program would; none when
// it has no owner or no text.
inline std::optional<QString> selectionText(TestDisplay& x, const char* selection) {
    Display* display = x.get();
    const Window requestor = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "MIVRA_TEST_SELECTION", False);
    XSelectInput(display, requestor, PropertyChangeMask);
    XConvertSelection(display, XInternAtom(display, selection, False), XInternAtom(display, "UTF8_STRING", False),
                      property, requestor, CurrentTime);
    XFlush(display);
    std::optional<QString> text;
    bool answered = false;
    waitUntil(
        [&] {
            XEvent event;
            while (XCheckTypedWindowEvent(display, requestor, SelectionNotify, &event)) {
                answered = true;
                if (event.xselection.property == 0) return true;
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                       &count, &after, &data) == Success &&
                    data) {
                    text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
                    XFree(data);
                }
            }
            return answered;
        },
        3000);
    XDestroyWindow(display, requestor);
    XSync(display, False);
    return text;
}

// Saves what the X server shows on its root window (the whole screen) as a PNG file.
inline bool saveScreen(TestDisplay& x, const QString& path) {
    Display* display = x.get();
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image =
        XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return false;
    QImage png(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y)
        for (int px = 0; px < attributes.width; ++px) png.setPixel(px, y, QRgb(XGetPixel(image, px, y)) | 0xFF000000u);
    XDestroyImage(image);
    QDir().mkpath(QFileInfo(path).path());
    return png.save(path);
}

// Runner's window shown (and the window manager's active one, when `active`) within `ms`; 0 when it is not.
inline unsigned long waitShown(TestDisplay& x, const RunnerProcess& runner, bool active = false, int ms = 10000) {
    unsigned long window = 0;
    const bool shown = waitUntil(
        [&] {
            window = runner.managedWindow(x);
            return window && x.isViewable(window) && (!active || x.activeWindow() == window);
        },
        ms);
    return shown ? window : 0;
}
// Runner's window gone from the window manager's list within `ms`.
inline bool waitHidden(TestDisplay& x, const RunnerProcess& runner, int ms = 10000) {
    return waitUntil([&] { return runner.managedWindow(x) == 0; }, ms);
}
// A window's inside on the screen.
inline QRect windowInside(TestDisplay& x, unsigned long window) {
    const ScreenRect r = screenRect(x, window);
    return QRect(r.x, r.y, r.width, r.height);
}

// What a test of the real Runner starts from: an X server with an EWMH window manager (scripts/test runs these tests
// under Xvfb and openbox), and the screenshots of its steps under the build folder's tests/<folder>/.
class RunnerX11Test : public ::testing::Test {
protected:
    explicit RunnerX11Test(const QString& screenshotFolder)
        : m_screenshots(buildDir() + "/tests/" + screenshotFolder + "/") {}
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
    }
    void screenshot(const std::string& step) {
        EXPECT_TRUE(saveScreen(m_x, m_screenshots + QString::fromStdString(step) + ".png")) << step;
    }

    TestDisplay m_x;

private:
    QString m_screenshots;
};

}  // namespace mivra::test

namespace mivra::test {

// An X server of the test's own (Xvfb, 1280 x 1024) with a window manager on it, or none when `windowManager` is
// empty. While it lives, the test process and the programs it starts use it (DISPLAY names it). The window manager
// runs with a home of its own, where it may write its configuration.
class PrivateDesktop {
public:
    explicit PrivateDesktop(const QString& windowManager) {
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted() || !waitUntil([&] { return m_server.canReadLine(); }, 10000)) {
            m_failure = "Xvfb did not start";
            return;
        }
        m_display = ":" + m_server.readLine().trimmed();
        m_previous = qgetenv("DISPLAY");
        qputenv("DISPLAY", m_display);
        if (windowManager.isEmpty()) return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_home.path());
        environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.setStandardErrorFile(QProcess::nullDevice());
        m_windowManager.start(windowManager, {});
        if (!m_windowManager.waitForStarted()) {
            m_failure = windowManager + " did not start";
            return;
        }
        TestDisplay x;
        if (!x.get() || !x.waitForWindowManager()) {
            m_failure = windowManager + " did not announce itself";
            return;
        }
        // A manager announces itself before its start is over, and openbox may then leave what it read meanwhile
        // (a window's map request) unhandled until the server sends it something new. Another application's
        // window, once managed, shows it serving; until then a property of the root window is touched now and
        // then, which every manager hears of.
        TestWindow probe("Probe");
        const unsigned long window = probe.id();
        Display* display = x.get();
        const Atom nudge = XInternAtom(display, "_MIVRA_TEST_NUDGE", False);
        int looks = 0;
        const bool serving = window && waitUntil(
                                           [&] {
                                               const auto clients = x.clientList();
                                               if (std::find(clients.begin(), clients.end(), window) != clients.end())
                                                   return true;
                                               if (++looks % 50 == 0) {
                                                   XChangeProperty(display, DefaultRootWindow(display), nudge,
                                                                   XA_STRING, 8, PropModeReplace, nullptr, 0);
                                                   XSync(display, False);
                                               }
                                               return false;
                                           },
                                           10000);
        if (!serving) m_failure = windowManager + " does not manage windows";
    }
    ~PrivateDesktop() {
        for (QProcess* process : {&m_windowManager, &m_server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished();
        }
        if (!m_display.isEmpty()) qputenv("DISPLAY", m_previous);
    }
    // Empty once the server and its window manager are up; otherwise what failed.
    const QString& failure() const { return m_failure; }

private:
    QTemporaryDir m_home;
    QProcess m_server, m_windowManager;
    QByteArray m_display, m_previous;
    QString m_failure;
};

}  // namespace mivra::test
