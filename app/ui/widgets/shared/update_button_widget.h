#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "base/utils/change_notifier.h"

namespace mivra {

class ThemeManager;
class UpdateNotifier;

struct UpdateCheckOutcome;

// The "Update" button, shown only while an update is available. Over the update notifier it also tells the user, in a
// dialog of its own, what a check they asked for found (from the button or from About's "Check for Updates").
class UpdateButtonWidget : public QWidget {
    Q_OBJECT

public:
    // `source` notifies on changes of `isAvailable`; pressing calls `checkForUpdates` (an interactive check).
    UpdateButtonWidget(ThemeManager& theme, ChangeNotifier* source, std::function<bool()> isAvailable,
                       std::function<void()> checkForUpdates, QWidget* parent = nullptr);
    // Over the update notifier: its flag, and its interactive check.
    UpdateButtonWidget(ThemeManager& theme, UpdateNotifier* notifier, QWidget* parent = nullptr);
    ~UpdateButtonWidget() override;
    QPushButton* button() const { return m_button; }
    // The dialog of the last check the user asked for, while it is open.
    QWidget* outcomeDialog() const { return m_outcome; }
    // The text that dialog shows for an outcome.
    static QString outcomeText(const UpdateCheckOutcome& outcome);

private:
    void refresh();
    void showOutcome(const UpdateCheckOutcome& outcome);
    ThemeManager& m_theme;
    UpdateNotifier* m_notifier = nullptr;
    QPointer<QWidget> m_outcome;
    std::function<bool()> m_isAvailable;
    QPushButton* m_button;
};

}  // namespace mivra
