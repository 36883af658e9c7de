// The real paste-flow factory over fakes of the host: copies and window moves are recorded in `events`, and so are,
// unless a test gives its own, the paste keystroke ("paste") and the window re-activation ("restore"), which then
// succeed. The flows read `switchDelays` and `restoreDelays` as they are made, count for `owner` (none: nothing is
// counted) in `statistic`, and note what they show the user in `failures`.
#pragma once

#include <QDate>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/extension/statistic_extension_point.h"
#include "services/fakes.h"
#include "services/pasteflow/paste_flow_factory.h"

namespace mivra::test {

struct FakeHostFlows {
    // The host's side of a paste: its keystroke and the re-activation of the window to go back to.
    struct Host {
        std::function<void(Callback<engine::EncodableValue>)> paste;
        std::function<void(Callback<>)> restore;
    };

    std::vector<std::string> events;
    FakeScheduler scheduler;
    FakeClipboard clipboard{&events};
    FakeWindowShell window{&events};
    StatisticExtensionPoint statistic;
    OwnerPtr owner;
    QDate today{2025, 3, 14};
    std::vector<std::pair<std::string, std::string>> failures;
    CopyHideSwitchPasteFlowConfigDto switchDelays = CopyHideSwitchPasteFlowConfigDto::kDefault();
    CopyHideSwitchPasteRestoreFlowConfigDto restoreDelays = CopyHideSwitchPasteRestoreFlowConfigDto::kDefault();
    std::unique_ptr<PasteFlowFactory> factory;

    explicit FakeHostFlows(std::shared_ptr<StatisticOwnerStore> store = nullptr, Host host = {})
        : statistic(std::move(store)) {
        if (!host.paste)
            host.paste = [this](Callback<engine::EncodableValue> done) {
                events.push_back("paste");
                done(Outcome<engine::EncodableValue>::success(engine::EncodableValue(true)));
            };
        if (!host.restore)
            host.restore = [this](Callback<> done) {
                events.push_back("restore");
                done(Outcome<>::success());
            };
        PasteFlowFactory::Deps deps;
        deps.context.helper = std::make_shared<FlowHelper>(
            FlowPlatform{&clipboard, &window, &scheduler, std::move(host.paste), std::move(host.restore)});
        deps.context.statsReporter = std::make_shared<PasteFlowStatsReporter>(
            PasteFlowStatsReporter::Deps{[this] { return owner; }, &statistic, [this] { return today; }, nullptr});
        deps.context.reportFailure = [this](const std::string& message, const std::string& details) {
            failures.emplace_back(message, details);
        };
        deps.switchPasteDelays = [this] { return switchDelays; };
        deps.switchPasteRestoreDelays = [this] { return restoreDelays; };
        factory = PasteFlowFactory::_mac(std::move(deps));
    }
    FakeHostFlows(const FakeHostFlows&) = delete;
    FakeHostFlows& operator=(const FakeHostFlows&) = delete;
};

}  // namespace mivra::test
