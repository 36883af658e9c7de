#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "base/config/tokenizer_catalog_dto.h"

namespace mivra {

class TokenEditingManager;

// The editor's test of the form: 500 ms after the last change the form's record (key "test") is tried on the
// preview; Save is allowed only while the form, as it is now, has passed a test.
//
// Every change of the form clears the last pass and drops the outcome of a test still running, and each test carries
// a generation number: only the last test started writes its outcome, so an earlier test that ends later cannot
// enable Save for a form it never saw.
class TokenizerAutoTest : public QObject {
    Q_OBJECT

public:
    static constexpr int kDelayMs = 500;

    struct Hooks {
        // Tries the record; the future fails with the reason when the tokenizer cannot be built or run.
        std::function<QFuture<void>(const TokenizerRecordDto&)> runTest;
        // The preview without outlines, after a failed test.
        std::function<void()> clearPreview;
    };

    explicit TokenizerAutoTest(Hooks hooks, QObject* parent = nullptr);

    void setManager(TokenEditingManager* manager) { m_manager = manager; }

    bool canCreate() const { return m_canCreate; }
    bool isTestRunning() const { return m_isTestRunning; }
    bool testPassed() const { return m_testPassed; }
    const std::optional<QString>& testError() const { return m_testError; }
    bool canSave() const { return m_canCreate && m_testPassed && !m_isTestRunning; }
    int generation() const { return m_generation; }
    bool isScheduled() const { return m_timer.isActive(); }

    // A change of the form that the test covers (a parameter, the name, the processor, the method): recomputes
    // canCreate, clears the last pass and schedules a test.
    void formChanged();
    // A new, empty form: nothing passed, no error, nothing pending.
    void reset();
    // Closing: nothing pending, and a test still running ends without effect.
    void cancel();
    // The timer's end (also callable directly).
    void performAutoTest();

    enum class BannerKind { none, loading, error, info };
    struct Banner {
        BannerKind kind = BannerKind::none;
        QString text;
    };
    Banner banner() const;

    // The message of a failed test: a pattern's own message for an error of the pattern, else the full text.
    static QString failureMessage(std::exception_ptr error);

signals:
    void changed();

private:
    bool computeCanCreate() const;
    void set(bool running, std::optional<QString> error, bool passed);

    Hooks m_hooks;
    TokenEditingManager* m_manager = nullptr;
    QTimer m_timer;
    int m_generation = 0;
    bool m_canCreate = false;
    bool m_isTestRunning = false;
    bool m_testPassed = false;
    std::optional<QString> m_testError;
};

}  // namespace mivra
