// App's entry point: the start-up of the application, one small step after the other, in order.
#include <QCoreApplication>
#include <iostream>

#include "base/config/basic_config.h"
#include "base/config/gcp_endpoints.h"
#include "base/log/logging.h"
#include "base/utils/error.h"
#include "core/error_handler.h"
#include "engine/engine.h"
#include "engine/uncaught_exception.h"
#include "providers/app_providers.h"
#include "providers/exit_signals.h"
#include "providers/start_up.h"

namespace mivra {
namespace {

Logger& logger() {
    return Logger::get("main");
}

std::vector<std::string> commandLineArguments() {
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) arguments.push_back(all[i].toStdString());
    return arguments;
}

// The back end's addresses, the folder locator and the error reporter; the log file in its folder and the level
// from the command line, and the exit signals. Runs before anything else and outside the error scope: without a log
// there is nowhere to report to, so a failure ends the start-up.
void setUpLogging() {
    installErrorSinks();
    buildProcessBasics();
    BasicConfig& folders = basicConfig();
    const QString logFile = folders.getLogLocation("app_log.log");
    const Level level = logging::parseLogLevel(commandLineArguments());
    // Watched before the file is opened, so an interrupt that comes once the log file exists always exits cleanly.
    watchExitSignals();
    logging::setupLogging(logFile.toStdString(), "", level);
}

// From here on, errors that nothing else handles reach the error handler (the start-up steps below, and every
// callback wrapped with guarded()), and printed text is also logged.
void enterErrorScope() {
    ErrorHandler::installTerminateHandler();
    engine::setUncaughtExceptionHandler([](std::exception_ptr e) { ErrorHandler::handleException(e); });
    logging::routePrintsToLog();
    // The interrupt, terminate and hang-up signals end the process as "Exit App" does.
    setSignalExitHook(&prepareProcessEnd);
}

// Runner made the application object and the window before loading us; without them nothing below can work.
void ensureToolkitReady(engine::Engine& engine) {
    if (!QCoreApplication::instance() || !engine.window()) throw Error("The application object is not set up");
}

// The body of the start-up. A step that throws ends the sequence there; the error reaches the error handler.
// The stages in their order (providers/start_up.h): the toolkit, then before the window the tray icon, the strings,
// the database, the sync service, the search results and the platform; then the window, the objects its content
// reads and the root view; then, after its first frame, configuration loading, the sample copy and the updater.
void runStartUp(engine::Engine& engine) {
    ensureToolkitReady(engine);
    try {
        buildBeforeWindow(engine);
        buildWindow(engine);
    } catch (...) {
        // Nothing usable came up: the error handler logs it (it is not reported: the user's choice is not read
        // yet), and the window says so instead of staying away with only a tray icon left.
        const auto error = std::current_exception();
        ErrorHandler::handleException(error);
        showStartUpError(engine, ErrorHandler::describe(error).first);
        return;
    }
    startAfterFirstFrame();
}

}  // namespace
}  // namespace mivra

extern "C" __attribute__((visibility("default"))) int mivra_app_main(mivra::engine::Engine* engine) {
    using namespace mivra;
    try {
        setUpLogging();
    } catch (...) {
        auto [error, stack] = ErrorHandler::describe(std::current_exception());
        std::cout << "Error setting up app: " << error << "\n" << stack << std::endl;
        return 1;
    }
    logger().fine([] { return "main() currentEnvironment=" + toString(currentEnvironment).toStdString(); });
    // A second start for the same configuration folder hands over to the running one and ends here.
    if (!claimSingleInstance()) exitApp(0);
    try {
        enterErrorScope();
    } catch (const std::exception&) {
        auto [error, stack] = ErrorHandler::describe(std::current_exception());
        logger().severe("Could not set up the error scope: " + error, error, stack);
    }
    ErrorHandler::runGuarded([engine] { runStartUp(*engine); });
    return 0;
}
