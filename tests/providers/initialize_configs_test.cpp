#include "providers/initialize_configs.h"

#include <gtest/gtest.h>

#include "base/config/basic_config.h"
#include "base/config/config_test_support.h"
#include "core/error_handler.h"
#include "core/extension/extension_persistence_service.h"
#include "core/extension/extension_points.h"
#include "core/status_bar_provider.h"
#include "providers/app_providers.h"
#include "services/view_model/general_config_vm.h"
#include "support/test_support.h"

using namespace mivra;
using namespace mivra::test;

namespace {

TEST(InitializeConfigsTest, SavesTheSettingsWithTheFirstRunFlagClearedAndReadsTheAutoReportFlagOnce) {
    const QString path = basicConfig().getConfigsLocation("general.json");
    writeFile(path, R"({"isFirstRun": true, "errorReportingDto": {"allowAutoReporting": false}, "old": 1})");
    setAutoReportErrors(true);
    AllLevelsCapture log("main");

    QFuture<void> done = initializeConfigs();
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));

    EXPECT_FALSE(autoReportErrors());
    EXPECT_TRUE(log.has("INFO initializeConfigs() autoReportErrors=false"));
    EXPECT_FALSE(configGeneral().requireValue()->isFirstRun);
    const std::string saved = readFile(path).toStdString();
    EXPECT_EQ(saved.rfind("{\n  \"isFirstRun\": false,\n", 0), 0u) << saved;
    EXPECT_EQ(saved.find("\"old\""), std::string::npos);
    EXPECT_NE(saved.find("\"allowAutoReporting\": false"), std::string::npos);
    EXPECT_TRUE(extensionPoints().persistence());
    EXPECT_TRUE(extensionPoints().statistic.store());
    EXPECT_FALSE(statusBarState().hasErrors());

    // An extension file that is not a JSON object reaches the status bar and the error handler, and reads as none.
    const Owner tokenizer{"tokenizer", "Tokenizer"};
    const QString extensionFile = extensionPersistenceService()->filePath(tokenizer);
    QDir().mkpath(QFileInfo(extensionFile).absolutePath());
    writeFile(extensionFile, "[]");
    AllLevelsCapture handler("error_handler");
    EXPECT_FALSE(extensionPersistenceService()->readJson(tokenizer));
    ASSERT_TRUE(statusBarState().lastError());
    EXPECT_EQ(statusBarState().lastError()->message, "Error while reading config file");
    EXPECT_EQ(statusBarState().lastError()->details->rfind("Expected JSON object for extension tokenizer\n", 0), 0u);
    EXPECT_TRUE(handler.has("SEVERE Exception: Expected JSON object for extension tokenizer"));
    EXPECT_EQ(readFile(extensionFile + ".unreadable"), "[]");
}

}  // namespace
