#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <set>

#include "ui/themes/icon_font.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

class StatusBarProvider;
class ThemeManager;

// A circular progress indicator turning without end.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT

public:
    CircularProgressIndicator(ThemeManager& theme, int diameter, qreal strokeWidth, QWidget* parent = nullptr);
    void setColor(std::optional<QColor> color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ThemeManager& m_theme;
    qreal m_stroke;
    std::optional<QColor> m_color;
    int m_angle = 0;
    int m_timer = 0;
};

// One line of text cut with an ellipsis at the end.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setTextColor(const QColor& color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_color;
};

// The status line: the running job's text on the left, the newest error (opening the error list) on the right.
class StatusBar : public QWidget {
    Q_OBJECT

public:
    StatusBar(ThemeManager& theme, StatusBarProvider* state, QWidget* parent = nullptr);
    QString statusText() const;
    // The error control's face text; empty when there are no errors.
    QString errorFaceText() const;
    bool hasErrorControl() const;
    // Opens the error list (what a press on the face does).
    ZvMenu* openErrorMenu();
    ZvMenu* errorMenu() const { return m_menu; }

private:
    void rebuild();
    QWidget* buildErrorsWidget();
    void fillErrorList(QWidget* list, std::shared_ptr<std::set<int>> expanded);

    ThemeManager& m_theme;
    QPointer<StatusBarProvider> m_state;
    ElidedLabel* m_text;
    QPointer<QWidget> m_errors;
    QPointer<ZvMenu> m_menu;
};

enum class StatusType { loading, error, success, info };

// A framed message in one of four kinds.
class StatusBanner : public QWidget {
    Q_OBJECT

public:
    StatusBanner(ThemeManager& theme, StatusType type, QWidget* content, QWidget* icon = nullptr,
                 QWidget* parent = nullptr);
    StatusBanner(ThemeManager& theme, StatusType type, const QString& text, QWidget* icon = nullptr,
                 QWidget* parent = nullptr);
    QColor mainColor() const;
    QColor backgroundColor() const;
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    StatusType m_type;
};

}  // namespace mivra
