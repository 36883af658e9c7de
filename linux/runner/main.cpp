// Runner: starts the application object and the main window, opens the host's channels and runs App.
#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <future>
#include <iostream>
#include <thread>

#include "engine/app_loader.h"
#include "engine/engine.h"
#include "engine/engine_application.h"
#include "linux/runner/app_delegate.h"
#include "linux/runner/app_keyboard_service.h"
#include "linux/runner/launch_at_startup.h"
#include "linux/runner/main_window.h"
#include "linux/runner/platform_services.h"

int main(int argc, char** argv) {
    // Loading App maps it and its libraries and binds them to Qt's (some 12 ms of CPU): it runs on a thread of its
    // own beside the check for a display and the application object's start, which mostly wait for the X server.
    // App's entry point is still called here, on the main thread, once the window exists. The executable's folder
    // comes from the kernel, as the application object would read it.
    const std::string appDir =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath().toStdString();
    std::future<mivra::engine::AppLoader::Loaded> app = std::async(std::launch::async, [appDir] {
        return mivra::engine::AppLoader::load(mivra::engine::AppLoader::defaultLibraryPath(appDir));
    });
    // A desktop start before the session's display is there, or a shell without one: say so in one line, not with
    // Qt's abort and core dump.
    mivra::OpenedDisplay display(nullptr, nullptr);
    if (auto missing = mivra::missingDisplay(&display)) {
        std::cerr << "Mivra is not started: " << *missing << " (QT_QPA_PLATFORM=offscreen runs it without a window)"
                  << std::endl;
        return 1;
    }
    // Exceptions escaping event handlers end at its notify(), never in the event loop.
    mivra::engine::EngineApplication application(argc, argv);
    QApplication::setApplicationName("Mivra");
    // The window's first show makes Qt's accessibility bridge connect to the session bus, and the main thread waits
    // there for the bus (or, without one, for the start of a bus launcher that fails). Connected here beside the
    // start's work, the bridge finds the connection made; it is the same shared connection either way.
    std::jthread sessionBus([] { QDBusConnection::sessionBus(); });
    // The first text laid out reads the font configuration and lists the fonts (fontconfig's files and caches,
    // some 7 ms) while the main page is built. Qt's font database is shared by all threads behind one lock: filled
    // here, beside the loading of App and its set-up, the main page finds it ready (or waits for the rest of it).
    std::jthread fonts([] { QFontDatabase::families(); });

    // Without X11 these are stand-ins that answer every request with an error, so Runner starts all the same.
    mivra::PlatformServices platform = mivra::createPlatformServices(std::move(display));
    mivra::AppDelegate delegate(std::move(platform.windows));
    delegate.awakeFromNib();
    mivra::AppKeyboardService keyboard(std::move(platform.keyPoster));
    mivra::LaunchAtStartup launchAtStartup(QApplication::applicationName(), QApplication::applicationFilePath());

    mivra::MainWindow window({&delegate, &keyboard, &launchAtStartup, platform.registerPlugins});
    window.awakeFromNib();

    const mivra::engine::AppLoader::Loaded loaded = app.get();
    if (!loaded.entry) {
        std::cerr << loaded.error << std::endl;
        return 1;
    }
    if (int code = loaded.entry(window.engine()); code != 0) return code;
    return application.exec();
}
