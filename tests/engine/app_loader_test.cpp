#include "engine/app_loader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/test_support.h"

namespace mivra::engine {
namespace {

// Runner starts App only through the loader, so each way of failing must say what is wrong and with which file.
TEST(AppLoaderTest, MissingLibraryBadFileAndMissingEntryPointFailWithAClearError) {
    QTemporaryDir dir;
    const std::string missing = dir.filePath("libApp.so").toStdString();
    const std::string notALibrary = dir.filePath("text.so").toStdString();
    QFile text(QString::fromStdString(notALibrary));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a shared library");
    text.close();
    // A real library that is not App: it has no entry point.
    const std::string engineLibrary = (test::buildDir() + "/bin/libmivra_engine.so").toStdString();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(engineLibrary))) << engineLibrary;

    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {missing, "App library not found: " + missing},
        {notALibrary, "Could not load App library " + notALibrary + ": "},
        {engineLibrary, "App library " + engineLibrary + " has no entry point mivra_app_main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const AppLoader::Loaded loaded = AppLoader::load(c.path);
        EXPECT_EQ(loaded.entry, nullptr);
        EXPECT_EQ(loaded.error.rfind(c.error, 0), 0u) << loaded.error;
    }
}

TEST(AppLoaderTest, TheOverrideNamesTheLibrary) {
    qputenv("MIVRA_APP_LIBRARY", "/opt/elsewhere/libApp.so");
    EXPECT_EQ(AppLoader::defaultLibraryPath(), "/opt/elsewhere/libApp.so");
    qunsetenv("MIVRA_APP_LIBRARY");
    EXPECT_NE(AppLoader::defaultLibraryPath().find("libApp.so"), std::string::npos);
}

}  // namespace
}  // namespace mivra::engine
