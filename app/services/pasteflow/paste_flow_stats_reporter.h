#pragma once

#include <QDate>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/utils/outcome.h"
#include "core/extension/owner.h"
#include "core/extension/statistic_owner_store.h"

namespace mivra {

class StatisticExtensionPoint;

// Counts paste-flow runs in the token extension's statistics. Counts run one after another, so two runs close
// together both reach the store.
class PasteFlowStatsReporter : public std::enable_shared_from_this<PasteFlowStatsReporter> {
public:
    struct Deps {
        std::function<OwnerPtr()> owner;                     // the token extension's owner, null before its activation
        const StatisticExtensionPoint* statistic = nullptr;  // the counts go through its sessions
        std::function<QDate()> today = [] { return QDate::currentDate(); };
        std::function<void(std::exception_ptr)> onError;  // a failed count, after the run has completed
    };
    explicit PasteFlowStatsReporter(Deps deps) : m_deps(std::move(deps)) {}

    void recordCopyOnly() { _incrementPasteStat("copyOnlyCount"); }
    void recordCopyHide() { _incrementPasteStat("copyHideCount"); }
    void recordCopyHidePaste() { _incrementPasteStat("copyHidePasteCount"); }
    void recordCopyHidePasteRestore() { _incrementPasteStat("copyHidePasteRestoreCount"); }

    // "2025-03", local date.
    std::string _currentMonthKey() const;
    void _incrementPasteStat(const std::string& counter);

private:
    void runNext();
    void finish(std::exception_ptr error);

    Deps m_deps;
    std::deque<std::pair<std::string, OwnerPtr>> m_queue;
    bool m_running = false;
};

}  // namespace mivra
