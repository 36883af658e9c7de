#pragma once

#include <functional>

namespace mivra {

// From now on the interrupt, terminate and hang-up signals end the process with exit code 0: the UI thread runs the
// signal exit hook, closes the log and ends the process. A second signal while the UI thread is busy (or before
// there is an event loop) ends the process from the handler itself, the log closed, and so does the first when the
// UI thread has not taken it up within two seconds. A hang-up that was left ignored (nohup) stays ignored. Called
// once by the entry point on the UI thread, before the log file is opened; later calls do nothing.
void watchExitSignals();

// Runs on the UI thread when an exit signal or exitApp ends the process, before the log is closed: the entry point
// ends pending writes there. Set once.
void setSignalExitHook(std::function<void()> hook);

// Runs the signal exit hook, closes the log and ends the process at once with `exitCode` (no static destructors:
// worker threads may still run). UI thread only.
[[noreturn]] void endProcess(int exitCode);

}  // namespace mivra
