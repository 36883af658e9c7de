#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

#include "services/package_info.h"
#include "ui/widgets/shared/ui_context.h"

class QLabel;
class QVBoxLayout;
class QPushButton;

namespace mivra {

// The About box: logo, name, version and the package information, with a "Check for Updates" button.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kMaxHeight = 600;
    static constexpr int kShadowMargin = 12;

    AboutDialog(UiContext ui, const PackageInfo& info, std::function<void()> checkForUpdates,
                QWidget* parent = nullptr);

    // The value shown beside an information row's label; null for an unknown label.
    QLabel* valueOf(const QString& label) const;
    QPushButton* checkForUpdatesButton() const { return m_checkForUpdates; }
    QPushButton* closeButton() const { return m_close; }
    // Opaque: the box fills the window, square and without a shadow, for an X screen without a compositing manager.
    // Set before the box is shown.
    void setOpaqueBackground(bool opaque);
    bool opaqueBackground() const { return m_opaque; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    QVBoxLayout* m_outer = nullptr;
    QWidget* m_body = nullptr;
    QPushButton* m_checkForUpdates = nullptr;
    QPushButton* m_close = nullptr;
    bool m_opaque = false;
};

// Reads the package information and opens the About box over `context`'s window, modal; returns at once. Nothing
// opens when `context` is gone or hidden by then; a failed read reaches the error handler instead.
void showAboutPage(UiContext ui, QWidget* context, std::function<PackageInfo()> readInfo,
                   std::function<void()> checkForUpdates);

}  // namespace mivra
