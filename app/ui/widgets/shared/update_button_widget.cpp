// The "Update" button of the title bar: it follows the update notifier and is shown only while an update is
// available.
#include "ui/widgets/shared/update_button_widget.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>

#include "services/update_service.h"
#include "ui/themes/theme_manager.h"

namespace mivra {

// The general form: it knows no notifier type, only a source of changes and two functions. Without
// a source it still refreshes on theme changes, and without isAvailable it stays hidden.
UpdateButtonWidget::UpdateButtonWidget(ThemeManager& theme, ChangeNotifier* source, std::function<bool()> isAvailable,
                                       std::function<void()> checkForUpdates, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_isAvailable(std::move(isAvailable)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(QStringLiteral("Update"), this);
    m_button->setProperty("elevated", true);
    m_button->setToolTip(QStringLiteral("A new version is available. Click to initiate update."));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [checkForUpdates] {
        if (checkForUpdates) checkForUpdates();
    });
    if (source) connect(source, &ChangeNotifier::changed, this, [this] { refresh(); });
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] { refresh(); });
    // Gives the button its style and the widget its visibility before the first change arrives.
    refresh();
}

// Builds the two functions from the notifier and then registers for the outcome of its checks. A
// null notifier leaves a hidden button and no reporter.
UpdateButtonWidget::UpdateButtonWidget(ThemeManager& theme, UpdateNotifier* notifier, QWidget* parent)
    : UpdateButtonWidget(
          theme, notifier, [notifier] { return notifier && notifier->state().updateAvailable; },
          [notifier] {
              if (notifier) notifier->checkForUpdates();
          },
          parent) {
    m_notifier = notifier;
    if (!notifier) return;
    // The notifier holds the reporter and may outlive this button, so the button is captured
    // weakly and a late outcome is dropped.
    QPointer<UpdateButtonWidget> self(this);
    notifier->setOutcomeReporter([self](const UpdateCheckOutcome& outcome) {
        if (self) self->showOutcome(outcome);
    });
}

// Takes the reporter back. A button made by the general constructor never registered one and skips
// this.
UpdateButtonWidget::~UpdateButtonWidget() {
    if (m_notifier) m_notifier->setOutcomeReporter({});
}

QString UpdateButtonWidget::outcomeText(const UpdateCheckOutcome& outcome) {
    switch (outcome.kind) {
        case UpdateCheckOutcome::Kind::noFeed:
            return QStringLiteral("This build has no update feed, so it cannot look for a newer version.");
        case UpdateCheckOutcome::Kind::available:
            return QStringLiteral("A new version is available: %1.").arg(outcome.detail);
        case UpdateCheckOutcome::Kind::upToDate:
            return QStringLiteral("You are using the newest version.");
        // A failure leaves the switch and is worded below, with the detail added only when there
        // is one, so no sentence ends in a bare colon.
        case UpdateCheckOutcome::Kind::failed:
            break;
    }
    return outcome.detail.isEmpty() ? QStringLiteral("The check for updates failed.")
                                    : QStringLiteral("The check for updates failed: %1").arg(outcome.detail);
}

void UpdateButtonWidget::showOutcome(const UpdateCheckOutcome& outcome) {
    // The message of an earlier check is closed first, so repeated checks do not pile up boxes.
    if (m_outcome) m_outcome->close();
    // Over what the user is looking at: the About box when the check came from there, else the window.
    QWidget* over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window();
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Check for Updates"), outcomeText(outcome),
                                QMessageBox::Ok, over);
    box->setTextFormat(Qt::PlainText);  // a feed's title is not markup
    // The box frees itself when closed, since open() returns at once and nothing here waits to
    // delete it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    m_outcome = box;
    box->open();
}

void UpdateButtonWidget::refresh() {
    const bool available = m_isAvailable && m_isAvailable();
    // The colour goes into the style sheet in its form with alpha, so a translucent background
    // stays translucent.
    const QColor bg = m_theme.extension().updateButtonBackground;
    // The same background in every state.
    m_button->setStyleSheet(QStringLiteral("QPushButton, QPushButton:hover, QPushButton:pressed, QPushButton:disabled "
                                           "{ background-color: %1; font-size: 12px; padding: 8px 12px; "
                                           "border-radius: 10px; }")
                                .arg(bg.name(QColor::HexArgb)));
    // Hiding the widget explicitly keeps it hidden even when its parent is shown later.
    setVisible(available);
}

}  // namespace mivra
