// The views' process-wide values hold what they point at weakly.
#include <gtest/gtest.h>

#include "providers/viewer_values.h"
#include "ui/widgets/viewers/model/byte_position_controller.h"

using namespace mivra;

TEST(ViewerValuesTest, GlobalKeysAndTheControllerSlotDoNotOutliveWhatTheyPointAt) {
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

    auto controller = std::make_unique<BytePositionController>();
    currentBytePositionController().set(controller.get());
    EXPECT_EQ(currentBytePositionController().get(), controller.get());
    controller.reset();
    EXPECT_EQ(currentBytePositionController().get(), nullptr);
}
