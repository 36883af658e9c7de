// Shared main of every test binary: a private HOME and XDG folders, a QApplication, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "providers/app_providers.h"
#include "providers/start_up.h"

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/mivra-test-home-XXXXXX");
    if (!home.isValid()) return 2;
    const QByteArray root = home.path().toUtf8();
    setenv("HOME", root.constData(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_STATE_HOME");
    unsetenv("XDG_DATA_HOME");
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication application(argc, argv);
    // As the entry point does first: errors reach the error handler, and its reports the process's reporter.
    mivra::installErrorSinks();
    // A test builds only the objects it reads, each when first read; no start-up runs.
    mivra::makeUnbuiltObjectsOnFirstUse();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // As the application ends: the pool and the search thread stop before the application object and the statics
    // they use go away. A search thread still warming up would otherwise start pool tasks on a destroyed pool.
    mivra::prepareProcessEnd();
    return result;
}
