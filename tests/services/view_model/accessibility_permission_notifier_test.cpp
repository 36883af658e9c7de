// The paste permission: pending and failed answers read as not granted, refreshes go through loading and the last
// answer wins, and the one refresh hook is cleared only by the viewer that set it.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <vector>

#include "base/utils/error.h"
#include "services/view_model/accessibility_permission_notifier.h"

using namespace mivra;
using State = AccessibilityPermissionNotifier::State;

namespace {

// The host's side: every question waits until the test answers it.
struct FakeHost {
    struct Question {
        bool promptUser;
        Callback<bool> done;
    };
    std::vector<Question> questions;
    AccessibilityPermissionNotifier::Query query() {
        return [this](bool promptUser, Callback<bool> done) { questions.push_back({promptUser, std::move(done)}); };
    }
    void answer(size_t i, bool granted) { questions.at(i).done(Outcome<bool>::success(granted)); }
    void fail(size_t i) { questions.at(i).done(Outcome<bool>::failure(Error("channel gone"))); }
};

}  // namespace

TEST(AccessibilityPermissionNotifierTest, OnlyAYesGrants) {
    struct Case {
        const char* name;
        std::optional<bool> answer;  // none: the query fails
        State state;
    };
    for (const Case& c : {Case{"yes", true, State::granted}, Case{"no", false, State::denied},
                          Case{"failure", std::nullopt, State::error}}) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        AccessibilityPermissionNotifier notifier(host.query());
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_FALSE(host.questions[0].promptUser);
        EXPECT_EQ(notifier.state(), State::loading);
        EXPECT_FALSE(notifier.isGranted()) << "while the first answer is pending";
        c.answer ? host.answer(0, *c.answer) : host.fail(0);
        EXPECT_EQ(notifier.state(), c.state);
        EXPECT_EQ(notifier.isGranted(), c.state == State::granted);
        // The settings' "Error: " line shows the reason of a failed answer.
        EXPECT_EQ(notifier.errorText(), c.state == State::error ? QString("channel gone") : QString());
    }
}

TEST(AccessibilityPermissionNotifierTest, RefreshesGoThroughLoadingAndTheLastAnswerWins) {
    FakeHost host;
    AccessibilityPermissionNotifier notifier(host.query());
    host.answer(0, false);
    QSignalSpy changed(&notifier, &AccessibilityPermissionNotifier::changed);

    notifier.refresh();  // granted in the system meanwhile: the focus gain asks again
    EXPECT_EQ(notifier.state(), State::loading) << "the earlier no is dropped";
    EXPECT_FALSE(host.questions[1].promptUser);
    host.answer(1, true);
    EXPECT_TRUE(notifier.isGranted());

    notifier.refreshPermission(true);
    notifier.refreshPermission(false);
    EXPECT_TRUE(host.questions[2].promptUser);
    host.answer(3, false);
    host.answer(2, true);
    EXPECT_TRUE(notifier.isGranted()) << "the answer that arrived last";

    notifier.refresh();
    host.fail(4);
    EXPECT_EQ(notifier.state(), State::loading) << "a failed refresh stays loading";
    EXPECT_FALSE(notifier.isGranted());
    EXPECT_EQ(changed.count(), 7);
}

TEST(AccessibilityPermissionNotifierTest, TheRefreshHookIsClearedOnlyByItsOwner) {
    PermissionRefreshCallback hook;
    hook();  // nothing registered: nothing happens
    std::vector<std::string> calls;
    const int first = hook.set([&] { calls.push_back("first"); });
    const int second = hook.set([&] { calls.push_back("second"); });  // a newer viewer started
    hook();
    hook.clear(first);  // the older viewer goes: the newer one's hook stays
    hook();
    EXPECT_EQ(calls, (std::vector<std::string>{"second", "second"}));
    hook.clear(second);
    EXPECT_FALSE(hook.isSet());
    hook();
    EXPECT_EQ(calls.size(), 2u);
}
