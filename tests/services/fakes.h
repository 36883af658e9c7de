/*
 * Replaces time, clipboard, window, hot keys and the host's channels with in-memory versions, so
 * that service tests need no desktop and decide themselves when things happen and which calls
 * fail. The clipboard, window and host fakes append to one event list owned by the test, which
 * shows the order of calls across them and has to outlive them. Scheduled tasks wait until the
 * test moves the virtual clock, and drive() alternates that clock with Qt's event loop for flows
 * that need both.
 */
#pragma once

// Fakes of the platform pieces and a channel peer standing in for the native host.
#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/log/logging.h"
#include "base/utils/error.h"
#include "engine/method_channel.h"
#include "services/clipboard.h"
#include "services/hot_key_registrar.h"
#include "services/scheduler.h"
#include "services/window_shell.h"
#include "support/log_capture.h"

namespace mivra::test {

// Virtual time: tasks run only when the test advances the clock.
class FakeScheduler final : public Scheduler {
public:
    // A negative delay counts as due now, and the period is at least 1 ms, since a period of 0
    // would keep advance() at the same instant forever. Scheduled at 100 with delay 0 and repeat,
    // a task runs at 100, 101, 102 and 103 during advance(3).
    int schedule(int64_t delayMs, std::function<void()> task, bool repeat = false) override {
        const int id = m_nextId++;
        m_tasks[id] = {m_now + std::max<int64_t>(delayMs, 0), std::max<int64_t>(delayMs, 1), repeat, std::move(task)};
        // The delay is recorded as it was asked for, before the limits above are applied.
        delays.push_back(delayMs);
        return id;
    }
    // An id that has already run or was never given out erases nothing.
    void cancel(int id) override { m_tasks.erase(id); }
    int64_t monotonicMs() const override { return m_now; }

    // Runs every task due up to now + ms, in time order.
    void advance(int64_t ms) {
        const int64_t end = m_now + ms;
        for (;;) {
            // Looked up again in each round, because the task just run may have added or cancelled
            // others. A task added with a due time up to the end still runs in this call.
            auto next = nextDue();
            if (next == m_tasks.end() || next->second.due > end) break;
            // The clock stands at the task's own time while it runs, so delays it asks for count
            // from there. In advance(100), a task due after 30 that schedules another in 50 has
            // that one run at 80.
            m_now = next->second.due;
            // A copy, because the stored function may be erased below or by the task cancelling
            // itself while it runs.
            auto task = next->second.task;
            // The entry is renewed or removed before the call; afterwards the iterator could point
            // at an entry the task has erased.
            if (next->second.repeat)
                next->second.due += next->second.period;
            else
                m_tasks.erase(next);
            task();
        }
        // The clock reaches the end of the span even when no task was due in it.
        m_now = end;
    }
    // The time until the next task, or -1.
    int64_t untilNext() const {
        int64_t best = -1;
        for (const auto& [id, t] : m_tasks)
            if (best < 0 || t.due - m_now < best) best = t.due - m_now;
        return best;
    }
    size_t pending() const { return m_tasks.size(); }
    int64_t now() const { return m_now; }

    std::vector<int64_t> delays;

private:
    struct Task {
        int64_t due, period;
        bool repeat;
        std::function<void()> task;
    };
    std::map<int, Task>::iterator nextDue() {
        auto best = m_tasks.end();
        // The comparison is strict and the map is ordered by id, so of tasks due at the same time
        // the one scheduled first runs first.
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
            if (best == m_tasks.end() || it->second.due < best->second.due) best = it;
        return best;
    }
    std::map<int, Task> m_tasks;
    int64_t m_now = 0;
    int m_nextId = 1;
};

class FakeClipboard final : public Clipboard {
public:
    explicit FakeClipboard(std::vector<std::string>* events) : m_events(events) {}
    void setText(const QString& copied) override {
        // Throws before anything is stored, so a failed copy leaves the old text and adds no
        // event.
        if (fail) throw Error("clipboard is gone");
        text = copied;
        m_events->push_back("copy:" + copied.toStdString());
    }
    QString text;
    bool fail = false;

private:
    std::vector<std::string>* m_events;
};

class FakeWindowShell final : public WindowShell {
public:
    explicit FakeWindowShell(std::vector<std::string>* events) : m_events(events) {}
    bool isVisible() const override { return visible; }
    void show() override {
        visible = true;
        m_events->push_back("show");
    }
    void hide() override {
        visible = false;
        m_events->push_back("hide");
    }
    void focus() override { m_events->push_back("focus"); }
    bool visible = true;

private:
    std::vector<std::string>* m_events;
};

// Answers "zelvo/key_event" and "mivra/window_manager" like the host, as configured.
class FakeHostPeer {
public:
    FakeHostPeer(engine::BinaryMessenger* messenger, std::vector<std::string>* events)
        : m_keys(messenger, "zelvo/key_event"), m_windows(messenger, "mivra/window_manager"), m_events(events) {
        // The handlers capture this, so the peer must stay at its address while they are set. Each
        // call is recorded before it is answered, so refused calls show up in the event list too.
        m_keys.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
            keyCalls.push_back(call);
            m_events->push_back(call.method);
            if (call.method == "sendKeyEvent") {
                if (pasteError)
                    r->error("UNAVAILABLE", "Key event not handled");
                else
                    r->success(pasteAnswer);
            } else if (call.method == "hasAccessToKeyEvents") {
                if (accessError)
                    r->error("UNAVAILABLE", "hasAccessToKeyEvents not handled");
                else
                    r->success(accessAnswer);
            } else {
                // An unknown method on this channel is answered with a success that carries a
                // text, while the window channel below answers that it is not implemented.
                r->success("Unknown method " + call.method);
            }
        });
        m_windows.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
            m_events->push_back(call.method);
            if (call.method != "restorePreviousApp") return r->notImplemented();
            if (activationFails)
                r->error("ACTIVATION_FAILED", "Failed to activate app 'Editor'", "org.example.editor");
            else
                r->success("Activated previous app: Editor");
        });
    }
    std::vector<engine::MethodCall> keyCalls;
    // Holds any channel value and not just a bool, so a test can also answer with an unexpected
    // type. The error flags below take precedence over the answers.
    engine::EncodableValue pasteAnswer = true;
    engine::EncodableValue accessAnswer = true;
    bool pasteError = false;
    bool accessError = false;
    bool activationFails = false;

private:
    engine::MethodChannel m_keys;
    engine::MethodChannel m_windows;
    std::vector<std::string>* m_events;
};

// Keeps registrations in memory; press() plays the registered key.
class FakeHotKeyRegistrar final : public HotKeyRegistrar {
public:
    void unregisterAll(Callback<> done) override {
        // The registrations go at once even when the answer is held back, which gives a test the
        // span in which the keys are gone but the caller has not been told.
        ++unregisterCalls;
        registrations.clear();
        if (deferUnregisterAnswers) return pendingUnregisters.push_back(std::move(done));
        done(Outcome<>::success());
    }
    // The answers of unregisterAll held back until now, as a channel delivers them later.
    void answerUnregisters() {
        // Moved out before the calls, because a callback may call unregisterAll() again and so
        // append to the list being walked. Such a new answer waits for the next call.
        auto pending = std::move(pendingUnregisters);
        pendingUnregisters.clear();
        for (auto& done : pending) done(Outcome<>::success());
    }
    void registerHotKey(const HotKey& hotKey, Handler onKeyDown, Handler onKeyUp, Callback<> done) override {
        // A refusal stores nothing, so press() cannot reach a key the host turned down.
        if (refuse) return done(Outcome<>::failure(PlatformException(refuseCode, "refused by the host")));
        registrations.push_back({hotKey, std::move(onKeyDown), std::move(onKeyUp)});
        done(Outcome<>::success());
    }
    void press() {
        // Works on a copy, since the key-down handler may unregister everything and clear the list
        // before the key-up call. With nothing registered, at() throws.
        auto r = registrations.at(0);
        r.onKeyDown(r.hotKey);
        r.onKeyUp(r.hotKey);
    }
    struct Registration {
        HotKey hotKey;
        Handler onKeyDown, onKeyUp;
    };
    std::vector<Registration> registrations;
    int unregisterCalls = 0;
    bool refuse = false;
    std::string refuseCode = "GRAB_FAILED";
    bool deferUnregisterAnswers = false;
    std::vector<Callback<>> pendingUnregisters;
};

// The records of one logger (all loggers when none is named), with every level on while it lives so that FINE lines
// are made at all.
class VerboseLog {
public:
    explicit VerboseLog(std::string loggerName = {})
        : m_previous(logging::rootLevel()), m_capture(std::move(loggerName)) {
        logging::setRootLevel(Level::ALL);
    }
    // Puts back the level found at construction. Nested objects restore correctly because locals
    // end in reverse order.
    ~VerboseLog() { logging::setRootLevel(m_previous); }
    VerboseLog(const VerboseLog&) = delete;
    VerboseLog& operator=(const VerboseLog&) = delete;
    std::vector<LogRecord> records() const { return m_capture.records(); }
    // "LEVEL: message" of every record, in order.
    std::vector<std::string> lines() const { return m_capture.lines(); }
    bool contains(const std::string& line) const { return m_capture.contains(line); }

private:
    Level m_previous;
    LogCapture m_capture;
};

// Runs the event loop and the fake clock until `done` holds (or nothing is left to run).
inline bool drive(FakeScheduler& scheduler, const std::function<bool()>& done, int rounds = 1000) {
    // The round limit ends the loop when the condition never holds, which a repeating task would
    // otherwise keep going without end.
    for (int i = 0; i < rounds && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Asked again before the clock moves, so that virtual time does not run past the moment
        // the condition became true.
        if (done()) break;
        int64_t next = scheduler.untilNext();
        // Jumps straight to the next due time instead of ticking: with the next task 250 ms away
        // the clock moves by exactly 250. A result of 0 is a task due now and is run as well.
        if (next >= 0) scheduler.advance(next);
    }
    return done();
}

}  // namespace mivra::test
