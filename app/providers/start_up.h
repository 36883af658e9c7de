#pragma once

#include <string>

namespace mivra {

namespace engine {
class Engine;
}

// The start-up: the one place that builds the process-wide objects, in the order below, each from the ones built
// before it, which its maker passes to its constructor. The entry point (main.cpp) runs the stages in this order;
// the accessors (app_providers.h and the *_values.h headers) then only read what was built. In the application an
// accessor whose object is not built yet stops the process with a log line naming it: a wrong order shows on the
// first start. After a stage failed, whatever is still reached is made when first read.

// Before the log: the back end's addresses, the folders (the log file lies in them) and the error reporter, which
// the error sinks report to from the first error on.
void buildProcessBasics();

// Before the window: the tray icon (shown), the strings, data.db (opened, its tables set up), the sync service, the
// search thread and its results, and the platform connected to the host (window channel, window shell, clipboard
// side of the hot key, launch at login). A step that throws ends the stage there.
void buildBeforeWindow(engine::Engine& engine);

// The window: the host's window set up, then every object its content reads (the job queue and the status bar, the
// settings loaded from general.json, the theme and the overlays, the catalog loaded from catalog.json, shortcuts,
// hints, updates, the extension registry and store, statistics, the watcher, the tokenizer catalog, the paste
// flows, the repositories, the main viewer's model and the token layer, the pages' values), then the root view with
// the main page. A step that throws ends the stage there.
void buildWindow(engine::Engine& engine);

// After the window's first frame, each in a turn of its own: configuration loading (initializeConfigs: the
// extensions activated, the watcher and statistics started, the full sync), the sample copy and the updater.
void startAfterFirstFrame();

// A start-up stage failed: the host's window shows the error and where the log is, instead of a process with a
// tray icon and nothing else. Closing that window ends the process (exitApp).
void showStartUpError(engine::Engine& engine, const std::string& error);

// Tests build only what they use: from here on an accessor makes an object that no stage has built.
void makeUnbuiltObjectsOnFirstUse();

}  // namespace mivra
