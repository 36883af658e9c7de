#pragma once

#include <memory>

#include "config/config_file.h"

namespace mivra {

class ExtensionPersistenceService;
class ExtensionRegistry;
class GeneralConfigVm;
class IsolateFunctionQueue;
class StatusBarProvider;

// The process-wide holders and services, each made on the UI thread on first use and kept for the process.

// The serial background job queue; its failures reach the global error handler.
IsolateFunctionQueue& functionsQueue();
// The status-bar state, following functionsQueue from its first job on.
StatusBarProvider& statusBarState();
// Configuration failures as status-bar errors.
ConfigErrorSink configErrorSink();
// The general settings (general.json), loaded when first read.
GeneralConfigVm& configGeneral();
// The extension registry over the process-wide extension points.
ExtensionRegistry& extensionRegistry();
// The per-owner extension store over the configuration folder; a file it cannot use is shown in the status bar and
// passed to the global error handler.
std::shared_ptr<ExtensionPersistenceService> extensionPersistenceService();
// A new store over the configuration folder, reporting the same way.
std::shared_ptr<ExtensionPersistenceService> makeExtensionPersistenceService();

}  // namespace mivra
