// The real paste-flow factory over fakes of the host: copies and window moves, the paste keystroke ("paste") and
// the window re-activation ("restore") are recorded in `events`; the host calls succeed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/extension/statistic_extension_point.h"
#include "services/fakes.h"
#include "services/pasteflow/paste_flow_factory.h"

namespace mivra::test {

struct FakeHostFlows {
    std::vector<std::string> events;
    FakeScheduler scheduler;
    FakeClipboard clipboard{&events};
    FakeWindowShell window{&events};
    StatisticExtensionPoint statistic;
    std::unique_ptr<PasteFlowFactory> factory;

    FakeHostFlows() {
        PasteFlowFactory::Deps deps;
        deps.context.helper = std::make_shared<FlowHelper>(
            FlowPlatform{&clipboard, &window, &scheduler,
                         [this](Callback<engine::EncodableValue> done) {
                             events.push_back("paste");
                             done(Outcome<engine::EncodableValue>::success(engine::EncodableValue(true)));
                         },
                         [this](Callback<> done) {
                             events.push_back("restore");
                             done(Outcome<>::success());
                         }});
        PasteFlowStatsReporter::Deps stats;
        stats.owner = [] { return OwnerPtr(); };
        stats.statistic = &statistic;
        deps.context.statsReporter = std::make_shared<PasteFlowStatsReporter>(stats);
        deps.context.reportFailure = [](const std::string&, const std::string&) {};
        factory = PasteFlowFactory::_mac(deps);
    }
};

}  // namespace mivra::test
