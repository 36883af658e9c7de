// The automatic test of the tokenizer form and the rule that enables Save.
#include "ui/tokenizer/editor/tokenizer_auto_test.h"

#include <QPointer>

#include "base/log/logging.h"
#include "base/regex/regexp.h"
#include "ui/tokenizer/editor/editor_futures.h"
#include "ui/tokenizer/editor/token_editing_manager.h"

namespace mivra {

namespace {

// Tests the tokenizer form once editing pauses and keeps the state that decides whether it can be
// saved. A change restarts a timer, whose timeout builds a record from the manager and hands it to
// the runTest hook; the continuation stores the outcome and emits changed. The generation counter
// ties these steps together, since a result is stored only if the counter has not moved since its
// test began. A manager must be set before a test can run, and set again after cancel, which drops
// it.
Logger& log() {
    return Logger::get("add_tokenizer_widget");
}

}  // namespace

TokenizerAutoTest::TokenizerAutoTest(Hooks hooks, QObject* parent) : QObject(parent), m_hooks(std::move(hooks)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &TokenizerAutoTest::performAutoTest);
}

bool TokenizerAutoTest::computeCanCreate() const {
    if (!m_manager || !m_manager->selectedTokenizerProcessor()) {
        log().finer("_getCanTokenizerBeCreated() registryEntry == null");
        return false;
    }
    // A name of spaces is a name.
    if (m_manager->name().isEmpty()) {
        log().finer("_getCanTokenizerBeCreated() tokenizerNameController.text.isEmpty");
        return false;
    }
    if (!m_manager->isValid()) {
        log().finer("_getCanTokenizerBeCreated() isValidTokenProcessorAttributes is false");
        return false;
    }
    return true;
}

// All three fields are written before the signal, so a slot reads one consistent state.
// m_canCreate is not touched, so reset recomputes it first.
void TokenizerAutoTest::set(bool running, std::optional<QString> error, bool passed) {
    m_isTestRunning = running;
    m_testError = std::move(error);
    m_testPassed = passed;
    emit changed();
}

// The last error is left in place, so the banner goes on showing it until the next test starts or
// the form is reset.
void TokenizerAutoTest::formChanged() {
    m_canCreate = computeCanCreate();
    // The pass belonged to the form before this change; a test still running tests that old form too.
    ++m_generation;
    m_testPassed = false;
    m_isTestRunning = false;
    // Starting a running timer restarts it: changes at 0, 300 and 600 ms lead to one test, at 1100
    // ms.
    m_timer.start();
    emit changed();
}

void TokenizerAutoTest::reset() {
    ++m_generation;
    m_timer.stop();
    m_canCreate = computeCanCreate();
    set(false, std::nullopt, false);
}

void TokenizerAutoTest::cancel() {
    ++m_generation;
    m_timer.stop();
    m_manager = nullptr;
}

void TokenizerAutoTest::performAutoTest() {
    // A direct call may come while the timer is pending; without the stop, the timeout would start
    // a second test.
    m_timer.stop();
    // The name is not checked, so a nameless form is still tested; canSave stays false for it
    // through m_canCreate.
    if (!m_manager || !m_manager->selectedTokenizerProcessor() || !m_manager->isValid()) {
        m_testPassed = false;
        m_testError.reset();
        emit changed();
        return;
    }
    const int generation = ++m_generation;
    const TokenizerRecordDto record = m_manager->buildRecord(QStringLiteral("test"));
    set(true, std::nullopt, false);
    QFuture<void> test = editor_futures::started<void>([&] { return m_hooks.runTest(record); });
    QPointer<TokenizerAutoTest> self(this);
    const QString title = record.title;
    // Taking the future itself, rather than its result, lets the continuation run after a failure
    // too. It captures copies because the local record is gone by then.
    test.then(this, [self, generation, title](QFuture<void> finished) {
        std::exception_ptr error;
        try {
            // Rethrows the exception stored in the future, if there is one.
            finished.waitForFinished();
        } catch (...) {
            error = std::current_exception();
        }
        // If a change sets the counter to 1, the test takes 2 and another change makes it 3, the
        // result carrying 2 is dropped here.
        if (!self || generation != self->m_generation) return;
        if (!error) {
            log().finer(("Auto-test passed for tokenizer: " + title).toStdString());
            self->set(false, std::nullopt, true);
            return;
        }
        const QString message = failureMessage(error);
        log().warning("Auto-test failed: " + message.toStdString());
        if (self->m_hooks.clearPreview) self->m_hooks.clearPreview();
        self->set(false, message, false);
    });
}

// The error must not be null, as it is rethrown to find its type.
QString TokenizerAutoTest::failureMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RegexError& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QString::fromStdString(describeError(std::current_exception()).first);
    }
}

TokenizerAutoTest::Banner TokenizerAutoTest::banner() const {
    // The order sets the priority: a running test hides an error, and an error hides the hint.
    // After a pass the banner is empty.
    if (m_isTestRunning) return {BannerKind::loading, QStringLiteral("Testing tokenizer...")};
    if (m_testError) return {BannerKind::error, *m_testError};
    if (!m_testPassed)
        return {BannerKind::info, QStringLiteral("Complete the form. Tokens will be outlined in the preview.")};
    return {};
}

}  // namespace mivra
