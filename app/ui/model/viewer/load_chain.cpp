// The viewer's serial load chain on the event loop.

#include "ui/model/viewer/load_chain.h"

#include <QTimer>

#include "core/error_handler.h"

namespace mivra {

void LoadChain::enqueue(std::function<void()> task) {
    m_pending.push_back(std::move(task));
    schedule();
}

void LoadChain::schedule() {
    if (m_scheduled || m_running || m_pending.empty()) return;
    m_scheduled = true;
    QTimer::singleShot(0, m_context, [this] {
        m_scheduled = false;
        runNext();
    });
}

void LoadChain::runNext() {
    if (m_pending.empty()) return;
    auto task = std::move(m_pending.front());
    m_pending.pop_front();
    m_running = true;
    ErrorHandler::runGuarded(task);
    m_running = false;
    // The next load starts after this one ended, whatever its outcome.
    schedule();
}

}  // namespace mivra
