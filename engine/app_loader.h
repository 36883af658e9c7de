#pragma once

#include <string>

#include "engine/engine.h"

namespace mivra::engine {

// Loads libApp.so and finds its entry point. The library stays loaded for the life of the process.
class AppLoader {
public:
    struct Loaded {
        MivraAppMainFn entry = nullptr;
        std::string error;  // set when entry is null
    };

    // The library next to the running executable, or the file named by MIVRA_APP_LIBRARY.
    static std::string defaultLibraryPath();
    // The same for an executable in `applicationDir`; needs no application object.
    static std::string defaultLibraryPath(const std::string& applicationDir);
    // Safe on any thread; the library's static constructors run on the calling one.
    static Loaded load(const std::string& libraryPath);
};

}  // namespace mivra::engine
