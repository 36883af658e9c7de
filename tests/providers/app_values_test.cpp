// The process-wide values: set once, weak global keys and the weak current-controller slot.
#include <gtest/gtest.h>

#include <QObject>

#include "config/basic_config.h"
#include "providers/app_values.h"

using namespace mivra;

TEST(AppValuesTest, AValueIsSetOnceAndThenKept) {
    SetOnce<QObject> value;
    EXPECT_FALSE(value);
    auto* first = new QObject();
    value.set(std::unique_ptr<QObject>(first));
    EXPECT_EQ(value.get(), first);
    EXPECT_THROW(value.set(std::make_unique<QObject>()), std::logic_error);
    EXPECT_EQ(value.get(), first);
    delete first;  // the process-wide ones are never freed; this one is the test's own
}

TEST(AppValuesTest, GlobalKeysAndTheControllerSlotDoNotKeepAStateAlive) {
    auto page = std::make_unique<QObject>();
    mainPageKey().bind(page.get());
    EXPECT_EQ(mainPageKey().currentState(), page.get());
    auto newer = std::make_unique<QObject>();
    mainPageKey().bind(newer.get());
    mainPageKey().unbind(page.get());  // an older element's end leaves the newer binding
    EXPECT_EQ(mainPageKey().currentState(), newer.get());
    newer.reset();
    EXPECT_EQ(mainPageKey().currentState(), nullptr);
    EXPECT_EQ(navigatorKey().currentState(), nullptr);

    auto controller = std::make_unique<QObject>();
    currentBytePositionControllerSlot() = controller.get();
    controller.reset();
    EXPECT_EQ(currentBytePositionControllerSlot().data(), nullptr);
}
