// The process-wide values of the views and of the entry point.
#include <gtest/gtest.h>

#include "core/db/file_repository.h"
#include "core/db/range_repository.h"
#include "core/db/search/search_repository.h"
#include "providers/app_values.h"
#include "providers/viewer_values.h"
#include "ui/model/viewer/byte_position_controller.h"

using namespace mivra;

TEST(ViewerValuesTest, GlobalKeysAndTheControllerSlotDoNotOutliveWhatTheyPointAt) {
    auto page = std::make_unique<QObject>();
    mainPageKey().bind(page.get());
    EXPECT_EQ(mainPageKey().currentState(), page.get());
    auto newer = std::make_unique<QObject>();
    mainPageKey().bind(newer.get());
    // The unbind names the older object, so it must compare before clearing; clearing blindly
    // would drop the page that replaced it.
    mainPageKey().unbind(page.get());  // an older element's end leaves the newer binding
    EXPECT_EQ(mainPageKey().currentState(), newer.get());
    // No unbind here: destroying the bound object must be enough to empty the key, or readers
    // would get a dangling pointer.
    newer.reset();
    EXPECT_EQ(mainPageKey().currentState(), nullptr);

    auto controller = std::make_unique<BytePositionController>();
    currentBytePositionController().set(controller.get());
    EXPECT_EQ(currentBytePositionController().get(), controller.get());
    // The slot does not own the controller, and the controller's end has to empty it in the same
    // way.
    controller.reset();
    EXPECT_EQ(currentBytePositionController().get(), nullptr);
}

TEST(ViewerValuesTest, RepositoriesShareTheOneDatabaseConnectionAndAreKept) {
    EXPECT_FALSE(appVersion().isEmpty());
    // Equal addresses from two calls show that the accessor keeps one object instead of making one
    // for each call.
    EXPECT_EQ(&fileRepositoryManager(), &fileRepositoryManager());
    EXPECT_EQ(&searchRepository(), &searchRepository());
    EXPECT_EQ(&rangeRepositoryManager(), &rangeRepositoryManager());
    fileRepositoryManager().setup();
    // An id this test never stored reads as an empty optional, not as an error.
    EXPECT_FALSE(fileRepositoryManager().readFileById(12345).has_value());
}
