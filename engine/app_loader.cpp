// Loads libApp.so and finds its entry point; the library stays loaded for the life of the process.
#include "engine/app_loader.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace mivra::engine {

// Picks a library file and turns it into a callable entry point. The path comes from the
// environment override or from candidates relative to the executable, and load then opens it and
// looks up the symbol. Failures come back as text in Loaded::error with entry left null.
std::string AppLoader::defaultLibraryPath() {
    return defaultLibraryPath(QCoreApplication::applicationDirPath().toStdString());
}

std::string AppLoader::defaultLibraryPath(const std::string& applicationDir) {
    QByteArray overridePath = qgetenv("MIVRA_APP_LIBRARY");
    // Returned without an existence check, so a wrong override fails in load instead of falling
    // back.
    if (!overridePath.isEmpty()) return overridePath.toStdString();
    const QString dir = QString::fromStdString(applicationDir);
    for (const QString& candidate : {dir + "/libApp.so", dir + "/../lib/mivra/libApp.so"}) {
        if (QFileInfo::exists(candidate)) return QDir::cleanPath(candidate).toStdString();
    }
    return (dir + "/libApp.so").toStdString();
}

AppLoader::Loaded AppLoader::load(const std::string& libraryPath) {
    Loaded loaded;
    if (!QFileInfo::exists(QString::fromStdString(libraryPath))) {
        loaded.error = "App library not found: " + libraryPath;
        return loaded;
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call.
    void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        loaded.error = "Could not load App library " + libraryPath + ": " + (why ? why : "unknown error");
        return loaded;
    }
    void* symbol = dlsym(handle, MIVRA_APP_ENTRY_SYMBOL);
    if (!symbol) {
        loaded.error = std::string("App library ") + libraryPath + " has no entry point " + MIVRA_APP_ENTRY_SYMBOL;
        dlclose(handle);
        return loaded;
    }
    // The handle is not kept: without a dlclose the entry pointer stays valid.
    loaded.entry = reinterpret_cast<MivraAppMainFn>(symbol);
    return loaded;
}

}  // namespace mivra::engine
