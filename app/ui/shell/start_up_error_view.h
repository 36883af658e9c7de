#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace mivra {

// What the main window shows when a start-up step failed and left nothing to work with (the database, the strings):
// the error and where the log is, instead of an empty window or none. Plain widgets only: the theme may be what
// failed to come up.
class StartUpErrorView : public QWidget {
    Q_OBJECT
public:
    StartUpErrorView(const QString& error, const QString& logPath, std::function<void()> onClose,
                     QWidget* parent = nullptr);

    static constexpr const char* kTitle = "Mivra could not start";

    QString errorText() const;
    QString logText() const;
    QPushButton* closeButton() const { return m_close; }

private:
    QLabel* m_error;
    QLabel* m_log;
    QPushButton* m_close;
};

}  // namespace mivra
