/*
 * Runs the real paste flows over a fake clipboard, window shell and scheduler, and checks the
 * order of their steps, their delays, the failures they show and the counts they leave. In the
 * fixture the keystroke and the window re-activation pass through the real helpers to a fake host.
 * The fakes write to one shared event list, so a test can compare the whole sequence. Counts go to
 * a store in memory that answers from the event loop, possibly after the flow itself has ended.
 * The last test sends its counts to a real statistics file instead.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include "core/extension/extension_points.h"
#include "providers/app_providers.h"
#include "services/fakes.h"
#include "services/keyboard_platform_helper.h"
#include "services/pasteflow/fake_host_flows.h"
#include "services/pasteflow/paste_flow_factory.h"
#include "services/statistic_service.h"
#include "services/zv_window_manager.h"

using namespace mivra;
using mivra::test::drive;
using json = nlohmann::ordered_json;

namespace {

// Owner data kept in memory; answers on the event loop like the real store.
class MemoryOwnerStore final : public StatisticOwnerStore {
public:
    void read(const std::string& ownerId, Callback<std::optional<json>> done) override {
        // The value is taken now but delivered later, so a save that lands in between is not seen
        // by this reader.
        std::optional<json> value;
        if (data.contains(ownerId)) value = data[ownerId];
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, value] { done(Outcome<std::optional<json>>::success(value)); },
            Qt::QueuedConnection);
    }
    void save(const std::string& ownerId, const json& value, Callback<> done) override {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, ownerId, value, done] {
                // Changes the data only when the queued call runs; until then other readers still
                // get the old value.
                data[ownerId] = value;
                ++saves;
                done(Outcome<>::success());
            },
            Qt::QueuedConnection);
    }
    // Starts as an object because `value()`, used by `stats()`, throws on a null json.
    json data = json::object();
    int saves = 0;
};

struct FlowFixture : ::testing::Test {
    engine::BinaryMessenger messenger;
    KeyBoardPlatformHelper keys;
    // Must stand above `flows`, whose initializer receives it.
    std::shared_ptr<MemoryOwnerStore> store = std::make_shared<MemoryOwnerStore>();
    // The paste keystroke and the window re-activation go over the channels to the fake host peer.
    test::FakeHostFlows flows{
        store,
        {[this](auto done) { keys.sendKeyEvent(std::move(done)); },
         [](Callback<> done) { zvWindowManager().restorePreviousActiveWindow(std::move(done)); }}};
    // These references are short names for members of `flows`, so changing one changes what the
    // flows read; `flows` has to be declared before them.
    std::vector<std::string>& events = flows.events;
    test::FakeScheduler& scheduler = flows.scheduler;
    test::FakeClipboard& clipboard = flows.clipboard;
    test::FakeHostPeer host{&messenger, &events};
    OwnerPtr owner = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});
    OwnerPtr& currentOwner = flows.owner;
    std::vector<std::pair<std::string, std::string>>& failures = flows.failures;
    CopyHideSwitchPasteRestoreFlowConfigDto& restoreDelays = flows.restoreDelays;
    std::unique_ptr<PasteFlowFactory>& factory = flows.factory;

    void SetUp() override {
        keys.attach(&messenger);
        zvWindowManager().attach(&messenger);
        // The manager is not a member of the fixture, so a setting could carry over from one test
        // to the next. Tests that turn tracking off rely on it being turned on again here.
        zvWindowManager().setTrackActiveWindows(true);
        currentOwner = owner;
    }
    void TearDown() override {
        keys.attach(nullptr);
        zvWindowManager().attach(nullptr);
    }

    // Runs a flow to its end; returns its outcome.
    Outcome<> run(const std::optional<QString>& key, bool granted, const QString& text = "token") {
        std::optional<Outcome<>> result;
        factory->getFlowOrDefault(key, granted)->run(text, [&](Outcome<> o) { result = o; });
        EXPECT_TRUE(drive(scheduler, [&] { return result.has_value(); }));
        // Let the unawaited count finish.
        drive(
            scheduler, [] { return false; }, 20);
        // A run that did not call back in time becomes a failed outcome, so the caller's check
        // fails instead of an empty optional being read.
        return result.value_or(Outcome<>::failure(Error("did not finish")));
    }
    // Gives an empty object when nothing was saved for the owner, so a test can ask for `empty()`
    // without looking for the keys first.
    json stats() { return store->data.value("tokenizer", json::object()).value("pasteStats", json::object()); }
};

}  // namespace

// A missing or unknown key falls back to pasting when the permission is granted and to copy and
// hide when it is not. A known key is honoured even without the permission, as the "_chsprf" case
// shows.
TEST_F(FlowFixture, ChoosesTheFlowByKeyAndPermission) {
    struct Case {
        std::optional<QString> key;
        bool granted;
        const char* className;
    } cases[] = {
        {std::nullopt, true, "CopyHideSwitchPasteFlow"},
        {std::nullopt, false, "CopyHideFlow"},
        {"_cf", false, "CopyFlow"},
        {"_chsprf", false, "CopyHideSwitchPasteRestoreFlow"},
        {"_nope", true, "CopyHideSwitchPasteFlow"},
        {"_nope", false, "CopyHideFlow"},
    };
    for (const auto& c : cases) EXPECT_EQ(factory->getFlowOrDefault(c.key, c.granted)->className(), c.className);
    // Two calls give two flow objects, so overlapping runs do not share one.
    EXPECT_NE(factory->getFlowOrDefault("_cf", true), factory->getFlowOrDefault("_cf", true));

    std::vector<std::string> titles;
    for (const auto& item : factory->getPasteFlowMenuItems()) titles.push_back(item.title.toStdString());
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Copy, Hide, Paste", "Copy, Hide, Paste, Restore", "Copy, Hide", "Copy only"}));
    EXPECT_TRUE(factory->getPasteFlowRecords().find("_chspf")->menuItem.requiresAccessibility);
    EXPECT_EQ(factory->getPasteFlowRecords().find("_chsprf")->key, PasteFlowKey::copyHideSwitchPasteRestoreFlow);
    EXPECT_EQ(toString(PasteFlowKey::copyHidePasteFlow), "PasteFlowKey.copyHidePasteFlow");
}

TEST_F(FlowFixture, StepsRunInOrderWithTheirDelaysAndAreCounted) {
    // Three different values make the order visible: the recorded waits are 40, 120, 70, so the
    // second field is waited for before the first.
    restoreDelays = {120, 40, 70};
    ASSERT_TRUE(run("_chsprf", true, "abc").ok());
    EXPECT_EQ(events, (std::vector<std::string>{"copy:abc", "hide", "restorePreviousApp", "sendKeyEvent", "show"}));
    EXPECT_EQ(scheduler.delays, (std::vector<int64_t>{40, 120, 70}));
    ASSERT_EQ(host.keyCalls.size(), 1u);
    EXPECT_EQ(host.keyCalls[0].arguments,
              engine::EncodableValue(engine::EncodableMap{{"keyName", "paste"}, {"isDebugMode", false}}));
    EXPECT_EQ(stats(), json::parse(R"({"copyHidePasteRestoreCount": 1})"));
    // The month comes from the fixture's fixed date, 14 March 2025.
    EXPECT_EQ(store->data["tokenizer"]["pasteStatsMonth"], "2025-03");

    // Only the event list is cleared; the counters go on adding up, so the last check still
    // includes the first run.
    events.clear();
    ASSERT_TRUE(run("_cf", true).ok());
    ASSERT_TRUE(run("_chf", true).ok());
    EXPECT_EQ(events, (std::vector<std::string>{"copy:token", "copy:token", "hide"}));
    EXPECT_EQ(stats(), json::parse(R"({"copyHidePasteRestoreCount": 1, "copyOnlyCount": 1, "copyHideCount": 1})"));
}

TEST_F(FlowFixture, ZeroAndNegativeDelaysDoNotWait) {
    // Neither 0 nor -5 may reach the scheduler at all, while the steps still run in full and in
    // order.
    for (int64_t d : {0, -5}) {
        restoreDelays = {d, d, d};
        scheduler.delays.clear();
        events.clear();
        ASSERT_TRUE(run("_chsprf", true).ok());
        EXPECT_TRUE(scheduler.delays.empty());
        EXPECT_EQ(events,
                  (std::vector<std::string>{"copy:token", "hide", "restorePreviousApp", "sendKeyEvent", "show"}));
    }
}

// With tracking off the re-activation succeeds at once without a message, so the flow goes on to
// the keystroke. Both waits of 300 are the defaults of this flow, as no test value replaces them.
TEST_F(FlowFixture, TrackingOffSendsNoWindowMessageButStillPastes) {
    zvWindowManager().setTrackActiveWindows(false);
    ASSERT_TRUE(run("_chspf", true).ok());
    EXPECT_EQ(events, (std::vector<std::string>{"copy:token", "hide", "sendKeyEvent"}));
    EXPECT_EQ(scheduler.delays, (std::vector<int64_t>{300, 300}));
    EXPECT_EQ(stats()["copyHidePasteCount"], 1);
}

// The keystroke must not follow a failed re-activation, as it could land in the wrong window. The
// hidden window is shown and focused again so the user sees the message, whose details carry the
// host's error code.
TEST_F(FlowFixture, FailedReactivationEndsTheRunVisiblyAndUncounted) {
    host.activationFails = true;
    Outcome<> outcome = run("_chspf", true);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(events, (std::vector<std::string>{"copy:token", "hide", "restorePreviousApp", "show", "focus"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].first, "Could not switch back to the previous window");
    EXPECT_NE(failures[0].second.find("ACTIVATION_FAILED"), std::string::npos);
    EXPECT_TRUE(stats().empty());
}

TEST_F(FlowFixture, FailedPasteKeystrokeEndsTheRunVisiblyAndUncounted) {
    // The first pass has the host report an error, the second has it answer false; both must end
    // alike.
    for (bool hostError : {true, false}) {
        host.pasteError = hostError;
        host.pasteAnswer = false;
        failures.clear();
        events.clear();
        Outcome<> outcome = run("_chsprf", true);
        ASSERT_FALSE(outcome.ok());
        // A successful run of this flow ends with "show"; the "focus" after it belongs to the
        // failure path.
        EXPECT_EQ(events, (std::vector<std::string>{"copy:token", "hide", "restorePreviousApp", "sendKeyEvent", "show",
                                                    "focus"}));
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first, "Could not paste into the previous window");
    }
    // A channel with no host handler fails too.
    keys.attach(nullptr);
    EXPECT_FALSE(run("_chspf", true).ok());
    EXPECT_TRUE(stats().empty());
}

// The window was not hidden yet, so there is nothing to bring back and the event list stays empty.
TEST_F(FlowFixture, FailedCopyStopsBeforeHiding) {
    clipboard.fail = true;
    EXPECT_FALSE(run("_chf", true).ok());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(failures.at(0).first, "Could not copy the text to the clipboard");
    EXPECT_TRUE(stats().empty());
}

// Both flows start before either count is stored. If both read 0 and each wrote 1, one count would
// be lost; a total of 2 shows that the second update builds on the first. The wait includes both
// saves because a flow's callback does not wait for its count.
TEST_F(FlowFixture, TwoOverlappingCountsBothArrive) {
    std::optional<Outcome<>> a, b;
    factory->getFlowOrDefault("_cf", true)->run("a", [&](Outcome<> o) { a = o; });
    factory->getFlowOrDefault("_cf", true)->run("b", [&](Outcome<> o) { b = o; });
    ASSERT_TRUE(drive(scheduler, [&] { return a && b && store->saves == 2; }));
    EXPECT_EQ(stats()["copyOnlyCount"], 2);
}

TEST_F(FlowFixture, CountersKeepCountingAcrossMonthsAndCoerceValues) {
    // A new month changes the stamp but does not reset the counters: 7 becomes 8, 2.9 is cut to 2
    // and becomes 3, and "x" counts as 0 and becomes 1. The unrelated "other" must survive, and
    // comparing the dumped text also pins the key order.
    store->data["tokenizer"] = json::parse(
        R"({"other": 1, "pasteStatsMonth": "2025-02", "pasteStats": {"copyOnlyCount": 7, "copyHideCount": 2.9, "copyHidePasteCount": "x"}})");
    run("_cf", true);
    run("_chf", true);
    zvWindowManager().setTrackActiveWindows(false);
    run("_chspf", true);
    EXPECT_EQ(
        store->data["tokenizer"].dump(),
        R"({"other":1,"pasteStatsMonth":"2025-03","pasteStats":{"copyOnlyCount":8,"copyHideCount":3,"copyHidePasteCount":1}})");
}

// Without an owner the flow still copies and succeeds; only the counting is left out, so the store
// sees no save.
TEST_F(FlowFixture, NoOwnerYetMeansNothingCounted) {
    currentOwner = nullptr;
    EXPECT_TRUE(run("_cf", true).ok());
    EXPECT_EQ(clipboard.text, "token");
    EXPECT_EQ(store->saves, 0);
}

TEST_F(FlowFixture, ClipboardTextNeverReachesTheLog) {
    test::VerboseLog log;
    run("_chsprf", true, "s3cr3t-token-value");
    for (const auto& record : log.records()) {
        // Error texts are searched as well as messages, and for the start of the text only, so a
        // shortened copy is caught too.
        const std::string line = record.message + record.error.value_or("");
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
    // The log may give the length, here 18, but not the text.
    EXPECT_TRUE(log.contains("FINER: Copied to clipboard: 18 characters"));
}

TEST(PasteFlowStats, CountsReachTheStatisticsFileThroughTheExtensionPoint) {
    QTemporaryDir dir;
    // Declared before the service, which keeps working with its address.
    test::FakeScheduler scheduler;
    StatisticService::Deps deps;
    deps.folder = dir.path();
    deps.scheduler = &scheduler;
    deps.deviceId = [] { return QString("device"); };
    StatisticService service(deps);
    StatisticExtensionPoint point(std::make_shared<StatisticServiceOwnerStore>(service));
    auto owner = std::make_shared<const ShortcutOwner>(ShortcutOwner{"tokenizer", "Tokenizer"});
    auto reporter = std::make_shared<PasteFlowStatsReporter>(
        PasteFlowStatsReporter::Deps{[owner] { return owner; }, &point, [] { return QDate(2025, 3, 1); }, nullptr});
    reporter->recordCopyOnly();
    reporter->recordCopyOnly();
    reporter->recordCopyHidePaste();
    // The service puts off its write, so the fake clock is moved to where the save is due; before
    // that there may be no file to read.
    scheduler.advance(StatisticStorage::kSaveDelayMs);
    auto stored = service.storage().readFile();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->extData.dump(),
              R"({"tokenizer":{"pasteStatsMonth":"2025-03","pasteStats":{"copyOnlyCount":2,"copyHidePasteCount":1}}})");
}
