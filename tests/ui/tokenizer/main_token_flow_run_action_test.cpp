// The flow runner on a token and on a selection, over the real paste-flow factory with fakes of the host: which flow
// runs for which key and permission, and when "Copied" is shown.
#include <gtest/gtest.h>

#include "services/pasteflow/fake_host_flows.h"
#include "ui/tokenizer/main_token_flow_run_action.h"

namespace mivra {
namespace {

// Drives a MainTokenFlowRunAction whose dependencies are lambdas over this fixture's fields. A
// test sets the key, the permission or the token's text, and the runner reads the value current at
// its call. A run ends through a callback, so onToken() drives the fake scheduler until it has
// come; events and messages then tell what the run did. events, scheduler and clipboard are
// references into host, which must stay declared before them.
struct FlowRunner : ::testing::Test {
    test::FakeHostFlows host;
    std::vector<std::string>& events = host.events;
    test::FakeScheduler& scheduler = host.scheduler;
    test::FakeClipboard& clipboard = host.clipboard;
    std::optional<QString> defaultKey;
    bool granted = false;
    std::optional<QString> tokenText = QStringLiteral("alpha");
    std::vector<QString> messages;
    bool hasViewer = true;
    std::unique_ptr<MainTokenFlowRunAction> runner;

    void SetUp() override {
        runner = std::make_unique<MainTokenFlowRunAction>(MainTokenFlowRunAction::Deps{
            .flows = [this] { return host.factory.get(); },
            .selectedPasteFlowKey = [this] { return defaultKey; },
            .accessibilityGranted = [this] { return granted; },
            .textOfToken =
                [this](const std::optional<LineRange>& token, MainTokenFlowRunAction::TextCallback done) {
                    // Answers before it returns. A missing token is a success that holds no text,
                    // not a failure.
                    done(Outcome<std::optional<QString>>::success(token ? tokenText : std::nullopt));
                },
            .showViewerMessage =
                [this](const QString& text) {
                    if (hasViewer) messages.push_back(text);
                    return hasViewer;
                }});
    }
    // A run that never calls back comes out as a failure, so the caller's check of ok() fails as
    // well.
    Outcome<> onToken(std::optional<LineRange> token, std::optional<QString> key = std::nullopt) {
        std::optional<Outcome<>> result;
        runner->runFlowForToken(token, key, [&](Outcome<> o) { result = o; });
        EXPECT_TRUE(test::drive(scheduler, [&] { return result.has_value(); }));
        return result.value_or(Outcome<>::failure(Error("did not finish")));
    }
};

// A key passed with the call wins over the one from the settings, and the permission counts only
// when both are missing. In the last row "_cf" runs although the settings say "_chf", so nothing
// is hidden.
TEST_F(FlowRunner, TheTokenFlowComesFromTheKeyTheSettingsOrThePermission) {
    struct Case {
        std::optional<QString> flowKey;
        std::optional<QString> settingsKey;
        bool granted;
        std::vector<std::string> events;
    } cases[] = {
        // Nothing chosen and no permission known: "Copy, Hide".
        {std::nullopt, std::nullopt, false, {"copy:alpha", "hide"}},
        {std::nullopt, std::nullopt, true, {"copy:alpha", "hide", "restore", "paste"}},
        {std::nullopt, QStringLiteral("_cf"), true, {"copy:alpha"}},
        {QStringLiteral("_cf"), QStringLiteral("_chf"), false, {"copy:alpha"}},
    };
    for (const auto& c : cases) {
        // The rows share one fixture; clearing the reference empties the host's own log.
        events.clear();
        messages.clear();
        defaultKey = c.settingsKey;
        granted = c.granted;
        // The range only has to be present: the fake gives the same text for whichever token it
        // gets.
        const Outcome<> ran = onToken(LineRange{0, 5, false, false, QStringLiteral("0_0_0_5")}, c.flowKey);
        ASSERT_TRUE(ran.ok()) << (ran.ok() ? std::string() : errorText(ran.error()));
        EXPECT_EQ(events, c.events);
        // Whichever flow ran, the viewer says so.
        EXPECT_EQ(messages, std::vector<QString>{"Copied"});
    }
}

TEST_F(FlowRunner, NoTokenOrNoTextRunsNothingAndShowsNothing) {
    ASSERT_TRUE(onToken(std::nullopt).ok());
    // Now there is a token but no text for it, which also ends as a success.
    tokenText = std::nullopt;
    ASSERT_TRUE(onToken(LineRange{}).ok());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(FlowRunner, AFailedFlowFailsTheRunAndShowsNoNotice) {
    clipboard.fail = true;
    EXPECT_FALSE(onToken(LineRange{}).ok());
    EXPECT_TRUE(messages.empty());
}

// The text comes from a callback here, with no token range involved. The flag decides about the
// message alone: the copy happens in both rounds.
TEST_F(FlowRunner, TheSelectionShowsCopiedOnlyWhenAsked) {
    auto selected = [](MainTokenFlowRunAction::TextCallback done) {
        done(Outcome<std::optional<QString>>::success(QStringLiteral("picked")));
    };
    for (bool show : {false, true}) {
        events.clear();
        messages.clear();
        std::optional<Outcome<>> result;
        runner->runFlowForSelection(QStringLiteral("_cf"), selected, show, [&](Outcome<> o) { result = o; });
        ASSERT_TRUE(test::drive(scheduler, [&] { return result.has_value(); }));
        EXPECT_EQ(events, std::vector<std::string>{"copy:picked"});
        EXPECT_EQ(messages.size(), show ? 1u : 0u);
    }
}

}  // namespace
}  // namespace mivra
