// The start-up's stages build every process-wide object in their order, and the application stops when it reads
// an object before its stage has built it.
#include "providers/start_up.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include "engine/engine.h"
#include "providers/app_providers.h"
#include "providers/app_values.h"
#include "providers/provider_objects.h"
#include "providers/settings_values.h"
#include "providers/token_layer_values.h"
#include "providers/viewer_values.h"
#include "services/view_model/general_config_vm.h"
#include "ui/shell/root_view.h"

namespace mivra {
namespace {

// As the application reads them: an object no stage has built yet stops the process.
void readAsTheApplication() {
    providerObjects().unbuilt = Unbuilt::fail;
}

TEST(StartUpDeathTest, ReadingAnObjectBeforeItsStageBuiltItStopsTheApplicationAndNamesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            readAsTheApplication();
            dbManager();
        },
        "dbManager\\(\\) is read before the start-up built it");
    // A stage reads only what the stages before it built: the window's objects need the database.
    EXPECT_DEATH(
        {
            readAsTheApplication();
            buildProcessBasics();
            QWidget window;
            engine::Engine engine(&window, nullptr);
            buildWindow(engine);
        },
        "is read before the start-up built it");
}

// Every stage in the entry point's order, each maker reading only what an earlier step built; afterwards every
// accessor reads a built object, and the root view holds the window's content.
TEST(StartUpTest, TheStagesBuildEveryObjectBeforeItIsRead) {
    readAsTheApplication();
    QWidget window;
    auto* content = new QWidget(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(content);
    engine::Engine engine(&window, content);

    buildProcessBasics();
    buildBeforeWindow(engine);
    buildWindow(engine);

    EXPECT_NE(content->findChild<RootView*>(), nullptr);
    EXPECT_NE(appGlobalKeysService(), nullptr);
    EXPECT_TRUE(configGeneral().hasValue());
    // Each of these stops the process if its object was not built.
    trayIcon();
    appLocalizations();
    searchWorker();
    searchResultsProvider();
    zvWindowManager();
    keyboardPlatformHelper();
    windowShell();
    launchAtStartupService();
    permissionRefreshCallback();
    functionsQueue();
    statusBarState();
    themeManager();
    overlayNavigator();
    extensionRegistry();
    extensionPersistenceService();
    sourceCatalogProvider();
    shortcutsNotifier();
    hintsControllerProvider();
    currentBytePositionController();
    updateNotifier();
    mainPageKey();
    searchBoxFocusNode();
    systemScheduler();
    clipboard();
    statisticService();
    fileSystemMonitoringService();
    tokenizerCatalogPersistence();
    pasteFlowFactory();
    appVersion();
    rangeRepositoryManager();
    fileRepositoryManager();
    searchRepository();
    tokenizerProcessorsRegistry();
    mainTextViewerModel();
    mainTokenController();
    flowRunnerHelper();
    tokenOutlineUiPlugin();
    pageProvider();
    // The host is not asked for the key-event permission by the start-up: only a user's step makes the holder.
    EXPECT_FALSE(providerObjects().permissionNotifier);
    EXPECT_FALSE(providerObjects().pasteFlowPermission);
    prepareProcessEnd();
}

}  // namespace
}  // namespace mivra
