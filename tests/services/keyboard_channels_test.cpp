/*
 * Checks the messages that the key helper and the window manager exchange with a fake host over
 * one in-process messenger. The fixture attaches the helper before each test and detaches it
 * afterwards. Host answers reach the tests through callbacks, so a test waits for the callback
 * before it looks at the outcome.
 */
#include <gtest/gtest.h>

#include "services/fakes.h"
#include "services/keyboard_platform_helper.h"
#include "services/zv_window_manager.h"
#include "support/test_support.h"

using namespace mivra;

namespace {

struct Channels : ::testing::Test {
    std::vector<std::string> events;
    engine::BinaryMessenger messenger;
    // Takes the addresses of `messenger` and `events`, so both must be declared above it to be
    // built first and destroyed last.
    test::FakeHostPeer host{&messenger, &events};
    KeyBoardPlatformHelper keys;
    void SetUp() override { keys.attach(&messenger); }
    void TearDown() override { keys.attach(nullptr); }

    Outcome<bool> access(bool prompt) {
        std::optional<Outcome<bool>> result;
        keys.hasAccessToKeyEvents(prompt, [&](Outcome<bool> o) { result = o; });
        EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
        return *result;
    }
};

}  // namespace

TEST_F(Channels, AccessCheckPassesPromptAndMapsHostAnswers) {
    EXPECT_TRUE(access(true).value());
    EXPECT_EQ(host.keyCalls.back().arguments,
              engine::EncodableValue(engine::EncodableMap{{"promptUser", true}, {"isDebugMode", false}}));
    host.accessAnswer = false;
    EXPECT_FALSE(access(false).value());

    host.accessError = true;  // a host error answers false
    auto errorOutcome = access(false);
    ASSERT_TRUE(errorOutcome.ok());
    EXPECT_FALSE(errorOutcome.value());

    host.accessError = false;
    host.accessAnswer = "yes";  // not a bool: fails
    EXPECT_FALSE(access(false).ok());
    // Without a messenger the check fails outright, unlike a host error, which counts as a plain
    // false.
    keys.attach(nullptr);
    EXPECT_FALSE(access(false).ok());
}

TEST_F(Channels, WindowManagerSendsNothingWhileTrackingIsOffAndPassesErrors) {
    ZvWindowManager manager;
    manager.attach(&messenger);
    manager.setTrackActiveWindows(false);
    bool done = false;
    manager.restorePreviousActiveWindow([&](Outcome<> o) { done = o.ok(); });
    EXPECT_TRUE(done);  // at once
    // Gives a queued message the chance to arrive; without this the list could be empty merely
    // because nothing had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(events.empty());

    manager.setTrackActiveWindows(true);
    host.activationFails = true;
    std::optional<Outcome<>> failed;
    manager.restorePreviousActiveWindow([&](Outcome<> o) { failed = o; });
    ASSERT_TRUE(test::waitUntil([&] { return failed.has_value(); }));
    ASSERT_FALSE(failed->ok());
    // The outcome holds its error as an exception pointer, so the code can be read only by
    // throwing it again.
    try {
        std::rethrow_exception(failed->error());
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "ACTIVATION_FAILED");
    }
}
