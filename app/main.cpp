// App's entry point: the start-up of the application, in order.
#include <QCoreApplication>
#include <iostream>

#include "core/utils/error.h"
#include "core/utils/logging.h"
#include "engine/engine.h"

namespace {

std::vector<std::string> commandLineArguments() {
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
    return arguments;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int mivra_app_main(mivra::engine::Engine* engine) {
    (void)engine;
    try {
        mivra::Level level = mivra::logging::parseLogLevel(commandLineArguments());
        (void)level;
    } catch (const mivra::Error& e) {
        std::cerr << "Error setting up app: " << e.what() << "\n" << e.stackTrace() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "Error setting up app: " << e.what() << "\n" << mivra::currentStackTrace() << std::endl;
        return 1;
    }
    return 0;
}
