// Runner: starts the application object and the main window, opens the host's channels and runs App.
#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <iostream>

#include "engine/app_loader.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Mivra");

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(&window);
    layout->addWidget(content);

    mivra::engine::Engine engine(&window, content);
    std::vector<std::unique_ptr<mivra::engine::MethodChannel>> channels;
    for (const char* name : {"zelvo/key_event", "launch_at_startup", "mivra/window_manager"}) {
        auto channel = std::make_unique<mivra::engine::MethodChannel>(engine.messenger(), name);
        channel->setMethodCallHandler(
            [](const mivra::engine::MethodCall&, std::unique_ptr<mivra::engine::MethodResult> result) {
                result->notImplemented();
            });
        channels.push_back(std::move(channel));
    }

    auto loaded = mivra::engine::AppLoader::load(mivra::engine::AppLoader::defaultLibraryPath());
    if (!loaded.entry) {
        std::cerr << loaded.error << std::endl;
        return 1;
    }
    if (int code = loaded.entry(&engine); code != 0) return code;
    return application.exec();
}
