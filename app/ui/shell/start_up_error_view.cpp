// The main window's content after a failed start: the error, the log's place and a way out.
#include "ui/shell/start_up_error_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/themes/app_themes.h"

namespace mivra {

StartUpErrorView::StartUpErrorView(const QString& error, const QString& logPath, std::function<void()> onClose,
                                   QWidget* parent)
    : QWidget(parent) {
    // The layout is installed on this widget, so labels and button are created without a parent:
    // adding them to it, or to the button row nested in it, makes this view their owner.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ThemeMetrics::spaceL, ThemeMetrics::spaceL, ThemeMetrics::spaceL, ThemeMetrics::spaceL);
    layout->setSpacing(ThemeMetrics::spaceM);

    auto* title = new QLabel(QString::fromLatin1(kTitle));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Relative to the label's own font, so that the title follows the desktop's text size: 10 pt
    // becomes 13 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    layout->addWidget(title);

    // Selectable, so that the user can copy it into a report.
    m_error = new QLabel(error);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_error);

    m_log = new QLabel(QStringLiteral("The log with the details is at:\n") + logPath);
    m_log->setWordWrap(true);
    m_log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_log);
    // Takes the spare height, which keeps the texts at the top and the button at the bottom.
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close Mivra"));
    // Picks the outlined rule of AppTheme::styleSheet(); where that sheet is not applied the
    // property changes nothing.
    m_close->setProperty("outlined", true);
    connect(m_close, &QPushButton::clicked, this, [onClose = std::move(onClose)] {
        // Calling an empty std::function would throw, so a view made without a handler ignores the
        // click.
        if (onClose) onClose();
    });
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
}

QString StartUpErrorView::errorText() const {
    return m_error->text();
}

QString StartUpErrorView::logText() const {
    return m_log->text();
}

}  // namespace mivra
