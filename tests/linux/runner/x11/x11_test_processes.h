// The programs the X11 tests drive beside the code under test: another application (x11_test_window) and the real
// Runner with a home of its own. Include before x11_test_display.h (Xlib's macros clash with Qt's headers).
#pragma once

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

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
    // What Ctrl+V brought in, oldest first, each with its arrival time (CLOCK_MONOTONIC, microseconds).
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

// The real Runner on the test's X server, with a temporary home and XDG folders of its own.
class RunnerProcess {
public:
    RunnerProcess() {
        QDir().mkpath(configFolder());
    }
    ~RunnerProcess() { stop(); }

    bool start(const QStringList& arguments = {"--logLevel=fine"}) {
        if (!m_home.isValid()) return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("MIVRA_BACKEND_URL");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("HOME", m_home.path());
        environment.insert("XDG_RUNTIME_DIR", m_home.path());  // private to this user, as it must be
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"})
            environment.insert(name, m_home.filePath(QString(name).toLower()));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(buildDir() + "/bin/Runner", arguments);
        return m_process.waitForStarted(10000);
    }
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

// Saves what the X server shows on its root window (the whole screen) as a PNG file.
inline bool saveScreen(TestDisplay& x, const QString& path) {
    Display* display = x.get();
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                              ZPixmap);
    if (!image) return false;
    QImage png(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y)
        for (int px = 0; px < attributes.width; ++px) png.setPixel(px, y, QRgb(XGetPixel(image, px, y)) | 0xFF000000u);
    XDestroyImage(image);
    QDir().mkpath(QFileInfo(path).path());
    return png.save(path);
}

}  // namespace mivra::test
