/*
 * Checks how the status bar's state follows direct calls and a running job queue. Both tests
 * listen to the changed signal, so they pin the number and order of notifications as well as the
 * final state. The second lets the queue run a silent job and a throwing one, and reads the bar
 * inside each notification.
 */
#include "core/status_bar_provider.h"

#include <gtest/gtest.h>

#include "base/utils/error.h"
#include "core/background/isolate_function_queue.h"
#include "support/test_support.h"

using namespace mivra;

namespace {

void quietJob() {}
void failingJob() {
    throw Error("job failed");
}

TEST(StatusBarProviderTest, KeepsTheThirtyNewestErrorsOldestFirstAndNotifiesEveryChange) {
    StatusBarProvider bar(nullptr);
    int notified = 0;
    QObject::connect(&bar, &ChangeNotifier::changed, [&] { ++notified; });
    bar.clearErrors();  // still tells its watchers
    EXPECT_EQ(notified, 1);
    for (int i = 1; i <= 31; ++i) {
        std::string message = "e";
        message += std::to_string(i);
        bar.addError(message, i == 31 ? std::optional<std::string>("d") : std::nullopt);
    }
    // One notification from clearing the empty list plus 31 from the adds; dropping the oldest
    // entry sends none of its own.
    EXPECT_EQ(notified, 32);
    ASSERT_EQ(bar.errors().size(), 30u);
    // With 31 errors and room for 30, e1 is pushed out, which leaves e2 in front and e31, the only
    // one with details, at the end.
    EXPECT_EQ(bar.errors().front().message, "e2");
    EXPECT_EQ(bar.lastError()->toString(), "ZvError{message: e31, details: d}");
    EXPECT_EQ(bar.errors().front().toString(), "ZvError{message: e2, details: null}");
    bar.clearErrors();
    EXPECT_FALSE(bar.hasErrors());
    EXPECT_FALSE(bar.lastError());
}

TEST(StatusBarProviderTest, FollowsTheJobQueue) {
    IsolateFunctionQueue queue;
    StatusBarProvider bar(&queue);
    std::vector<std::string> seen;  // status text and error count after each change
    QObject::connect(&bar, &ChangeNotifier::changed, [&] {
        seen.push_back(bar.statusMessageIntl().value_or("-") + "/" + std::to_string(bar.errors().size()));
    });

    // A job without a status text leaves none; it is cleared again when done.
    queue.enqueue("quiet", FunctionParams::job("quietJob", &quietJob));
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isProcessing(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"-/0"}));

    // A failing job adds its error (message and stack) before the text is cleared.
    seen.clear();
    IsolateFunctionQueue::EnqueueOptions options;
    options.statusMessageIntl = "Syncing";
    queue.enqueue("bad", FunctionParams::job("failingJob", &failingJob), std::move(options));
    ASSERT_TRUE(test::waitUntil([&] { return !queue.isProcessing(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"Syncing/0", "Syncing/1", "-/1"}));
    EXPECT_EQ(bar.lastError()->message, "job failed");
    // value_or turns absent details into an empty string, so this check fails for missing and for
    // empty details alike.
    EXPECT_FALSE(bar.lastError()->details.value_or("").empty());
}

}  // namespace
