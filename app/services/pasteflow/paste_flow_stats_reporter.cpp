// Counts paste-flow runs in the token extension's statistics, one count after another, so close runs are all kept.
#include "services/pasteflow/paste_flow_stats_reporter.h"

#include <cmath>

#include "base/log/logging.h"
#include "core/extension/extension_points.h"

namespace mivra {

using json = nlohmann::ordered_json;

namespace {
Logger& log() {
    return Logger::get("paste_flow_factory");
}
}  // namespace

// Zero padding keeps the width fixed: March 2025 gives "2025-03", seven characters and the
// terminator in the buffer of 16.
std::string PasteFlowStatsReporter::_currentMonthKey() const {
    const QDate today = m_deps.today();
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d", today.year(), today.month());
    return text;
}

void PasteFlowStatsReporter::_incrementPasteStat(const std::string& counter) {
    // The owner is taken when the run is counted and queued with the counter, so a later change of
    // owner does not redirect a waiting count.
    OwnerPtr owner = m_deps.owner ? m_deps.owner() : nullptr;
    log().fine(
        [&] { return "PasteFlowStatsReporter._incrementPasteStat() owner: " + (owner ? owner->toString() : "null"); });
    if (!owner) {
        log().fine("PasteFlowStatsReporter._incrementPasteStat() owner is null");
        return;
    }
    if (!m_deps.statistic) return;
    m_queue.emplace_back(counter, owner);
    // While a count is in progress the new one just waits; finish() picks it up.
    if (!m_running) runNext();
}

void PasteFlowStatsReporter::runNext() {
    if (m_queue.empty()) {
        m_running = false;
        return;
    }
    m_running = true;
    // Copied out of the queue, since pop_front() destroys the front element.
    auto [counter, owner] = m_queue.front();
    m_queue.pop_front();
    // Keeps the reporter alive until the read and the save have answered, so it must be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    auto session = m_deps.statistic->createSession(owner);
    session->read([self, session, counter](Outcome<std::optional<json>> read) {
        // A failed read drops this count without saving, and the queue moves on.
        if (!read.ok()) return self->finish(read.error());
        json data = read.value() && read.value()->is_object() ? *read.value() : json::object();
        const std::string month = self->_currentMonthKey();
        // The month is kept up to date; the counters are never reset.
        if (!data.contains("pasteStatsMonth") || !data["pasteStatsMonth"].is_string() ||
            data["pasteStatsMonth"].get<std::string>() != month)
            data["pasteStatsMonth"] = month;
        json stats =
            data.contains("pasteStats") && data["pasteStats"].is_object() ? data["pasteStats"] : json::object();
        // A missing or non-numeric counter starts at 1.
        int64_t next = 1;
        if (stats.contains(counter) && stats[counter].is_number()) {
            const json& value = stats[counter];
            // A fractional number is cut before adding: 2.7 becomes 2, and 3 is stored.
            next = (value.is_number_float() ? int64_t(std::trunc(value.get<double>())) : value.get<int64_t>()) + 1;
        }
        stats[counter] = next;
        data["pasteStats"] = stats;
        // The next count starts only after this save has answered. Two close runs on a counter at
        // 4 thus store 5 and then 6, instead of both reading 4.
        session->save(data, [self](Outcome<> saved) { self->finish(saved.error()); });
    });
}

// Ends each count, with a null error meaning success. An error is reported but does not stop the
// queue.
void PasteFlowStatsReporter::finish(std::exception_ptr error) {
    if (error) {
        log().severe("PasteFlowStatsReporter._incrementPasteStat() failed", errorText(error), errorStack(error));
        if (m_deps.onError) m_deps.onError(error);
    }
    runNext();
}

}  // namespace mivra
