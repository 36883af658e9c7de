#pragma once

#include <QString>
#include <QWidget>

namespace mivra {

class ThemeManager;

// A coloured banner with the kind's icon (a spinner while loading) beside a message, optionally followed by a
// button.
class EditorStatusBanner : public QWidget {
    Q_OBJECT

public:
    enum class Kind { loading, error, info, success };
    EditorStatusBanner(ThemeManager& theme, Kind kind, const QString& text, QWidget* trailing = nullptr,
                       QWidget* parent = nullptr);
    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    Kind m_kind;
    QString m_text;
};

}  // namespace mivra
