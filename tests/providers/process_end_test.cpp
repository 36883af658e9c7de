// The steps of a normal end of the process, run in this process without ending it.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/config/basic_config.h"
#include "core/background/work_pool.h"
#include "core/db/database_manager.h"
#include "core/db/database_setup.h"
#include "core/db/search/search_worker.h"
#include "providers/app_providers.h"
#include "services/view_model/general_config_vm.h"
#include "support/log_capture.h"
#include "support/test_support.h"

namespace mivra {
namespace {

// A step added by a view (a step that fails does not stop the next), the work pool shut down, the settings written
// after the steps, and the database closed on every connection of the process, the search thread's included: no
// write-ahead log stays.
TEST(ProcessEndTest, AddedStepsRunFirstThenSettingsAreWrittenAndTheDatabaseIsClosed) {
    GeneralConfigVm& settings = configGeneral();
    ASSERT_TRUE(settings.hasValue());
    setUpDatabase(dbManager());
    bool searched = false;
    searchWorker()->search(1, QStringLiteral("word"), 10, [&](SearchBatch) { searched = true; });
    ASSERT_TRUE(test::waitUntil([&] { return searched; }));
    const QString wal = dbManager().path() + "-wal";
    ASSERT_TRUE(QFileInfo::exists(wal));

    std::vector<int> order;
    addProcessEndStep([&] {
        order.push_back(1);
        throw std::runtime_error("a view that is already gone");
    });
    addProcessEndStep([&] {
        order.push_back(2);
        settings.updateConfig([](const SettingsDto& s) {
            SettingsDto changed = s;
            changed.sideBarConfigDto =
                std::make_shared<SideBarConfigDto>(s.sideBarConfigDto->copyWith({.width = 444.0}));
            return changed;
        });
    });
    // A pool task that runs when the process ends is waited for, and what it would report is dropped: the objects
    // it reports to stop after it.
    WorkPool::Source owner;
    std::atomic<bool> started{false}, finished{false};
    bool reported = false;
    WorkPool::startThen(
        WorkPool::tokenOf(owner),
        [&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            finished = true;
        },
        [&] { reported = true; });
    ASSERT_TRUE(test::waitUntil([&] { return started.load(); }));
    test::LogCapture log;
    prepareProcessEnd();
    EXPECT_TRUE(finished);
    QCoreApplication::processEvents();
    EXPECT_FALSE(reported);
    prepareProcessEnd();  // a second ending (a signal during "Exit App") runs nothing twice

    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(log.countStartingWith("WARNING: A step before the end of the process failed: "), 1u);
    QFile file(settings.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"width\": 444.0")) << settings.path().toStdString();
    EXPECT_FALSE(QFileInfo::exists(wal));
}

}  // namespace
}  // namespace mivra
