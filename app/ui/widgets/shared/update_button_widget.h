#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>

#include "core/utils/change_notifier.h"

namespace mivra {

class ThemeManager;
class UpdateNotifier;

// The "Update" button, shown only while an update is available.
class UpdateButtonWidget : public QWidget {
    Q_OBJECT

public:
    // `source` notifies on changes of `isAvailable`; pressing calls `checkForUpdates` (an interactive check).
    UpdateButtonWidget(ThemeManager& theme, ChangeNotifier* source, std::function<bool()> isAvailable,
                       std::function<void()> checkForUpdates, QWidget* parent = nullptr);
    // Over the update notifier: its flag, and its interactive check.
    UpdateButtonWidget(ThemeManager& theme, UpdateNotifier* notifier, QWidget* parent = nullptr);
    QPushButton* button() const { return m_button; }

private:
    void refresh();
    ThemeManager& m_theme;
    std::function<bool()> m_isAvailable;
    QPushButton* m_button;
};

}  // namespace mivra
