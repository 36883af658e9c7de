#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "ui/themes/app_themes.h"
#include "ui/themes/icon_font.h"
#include "ui/themes/text_style.h"
#include "ui/widgets/shared/plain_text.h"

namespace mivra {

class ThemeManager;
class ZvIconButton;
class CircularProgressIndicator;

// A multi-line field at its minimum height while unfocused that grows with its text while focused.
class ZvMemoField : public QWidget {
    Q_OBJECT

public:
    struct Params {
        bool enabled = true;
        QString hintText;
        QString labelText;
        int minHeight = 50;
        int maxHeight = 200;
        QWidget* header = nullptr;
    };
    ZvMemoField(ThemeManager& theme, Params params, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return m_editor; }
    // The text holder; a new one takes the place of the old one (and the height follows it).
    void setDocument(QTextDocument* document);
    // The height the field aims at for a text at the field width `width`.
    static int targetHeight(const QString& text, int width, bool hasFocus, int minHeight, int maxHeight,
                            const QFont& font);
    int targetHeight() const;
    static constexpr int animationMs = 100;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void recompute();
    Params m_params;
    QPlainTextEdit* m_editor;
    QVariantAnimation m_animation;
    QMetaObject::Connection m_textConnection;
};

// The toolkit's check box, compact, scaled to `scale` in a `size` x `size` box; without a callback it has the
// disabled look.
class ZvSimpleCheckbox : public QWidget {
    Q_OBJECT

public:
    ZvSimpleCheckbox(ThemeManager& theme, bool value, std::function<void(bool)> onChanged = nullptr, qreal scale = 0.7,
                     int size = 20, QWidget* parent = nullptr);
    void setValue(bool value);
    bool value() const;
    QCheckBox* checkBox() const { return m_box; }

private:
    QCheckBox* m_box;
    std::function<void(bool)> m_onChanged;
};

// A check box with a label that keeps its own value, read once at creation.
class ZvCheckbox : public QWidget {
    Q_OBJECT

public:
    ZvCheckbox(ThemeManager& theme, std::optional<bool> value, const QString& label, const TextStyle& labelStyle,
               std::function<void(bool)> onChanged = nullptr, QWidget* parent = nullptr);
    bool value() const { return m_value; }
    void click();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_value;
    ZvSimpleCheckbox* m_box;
    std::function<void(bool)> m_onChanged;
};

// A bordered, dense section that opens and closes without animation.
class ZvExpansionTile : public QWidget {
    Q_OBJECT

public:
    ZvExpansionTile(ThemeManager& theme, const QString& title, Icon leading, bool initiallyExpanded,
                    const std::vector<QWidget*>& children, std::function<void(bool)> onExpansionChanged = nullptr,
                    QWidget* parent = nullptr);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QWidget* header() const { return m_header; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    bool m_expanded;
    QWidget* m_header;
    QWidget* m_body;
    std::function<void(bool)> m_onExpansionChanged;
};

// A titled box in the table decoration; the title and the child stretch across it unless `alignment` says
// otherwise.
class ZvTable : public QWidget {
    Q_OBJECT

public:
    ZvTable(ThemeManager& theme, const QString& title, QWidget* child, std::optional<int> height = std::nullopt,
            Qt::Alignment alignment = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
};

// A bordered box around a child, in the card look (padding and radius of the theme's scale unless given).
class OutlinedContainer : public QWidget {
    Q_OBJECT

public:
    OutlinedContainer(ThemeManager& theme, QWidget* child, std::optional<QColor> color = std::nullopt,
                      int padding = ThemeMetrics::cardPaddingX, qreal radius = ThemeMetrics::cardRadius,
                      QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    std::optional<QColor> m_color;
    qreal m_radius;
};

// A rounded, thinly bordered box around a row of toolbar buttons.
class ToolbarGroupContainer : public QWidget {
    Q_OBJECT

public:
    ToolbarGroupContainer(ThemeManager& theme, QWidget* child, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
};

// Text whose **...** parts are bold.
struct FormattedSpan {
    QString text;
    bool bold = false;
    bool operator==(const FormattedSpan&) const = default;
};
std::vector<FormattedSpan> getFormattedTextSpan(const QString& text);
// The spans as rich text, every piece escaped: the texts can come from the assistant.
QString formattedTextHtml(const std::vector<FormattedSpan>& spans);

class FormattedText : public QLabel {
    Q_OBJECT

public:
    FormattedText(ThemeManager& theme, const QString& text, QWidget* parent = nullptr);
};

// A send button with a progress ring around it while a request runs.
class ZvIconWithProgress : public QWidget {
    Q_OBJECT

public:
    ZvIconWithProgress(ThemeManager& theme, bool inProgress, std::function<void()> onPressed, bool enabled,
                       QWidget* parent = nullptr);
    ZvIconButton* button() const { return m_button; }
    bool showsRing() const;

private:
    ZvIconButton* m_button;
    CircularProgressIndicator* m_ring = nullptr;
};

// Two letters in a 20 x 20 rounded box.
class TextIconBadge : public QWidget {
    Q_OBJECT

public:
    TextIconBadge(ThemeManager& theme, const QString& text, const QColor& color, QWidget* parent = nullptr);
    // The same badge as an icon, for the entries of a list or a dropdown.
    static QIcon icon(const ThemeManager& theme, const QString& text, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    QString m_text;
    QColor m_color;
};

// A centred 20 x 20 circular progress indicator.
class ZvProgressIdicator : public QWidget {
    Q_OBJECT

public:
    explicit ZvProgressIdicator(ThemeManager& theme, QWidget* parent = nullptr);
};

// The dropdown's arrow, the same glyph in both looks, at the right of `box`.
void paintDropdownArrow(const ThemeManager& theme, QComboBox& box);

// The toolkit's dropdown at a fixed width with the theme's input decoration.
template <typename T>
class ZvDropdownMenu : public QComboBox {
public:
    struct Entry {
        QString label;
        T value;
    };
    ZvDropdownMenu(ThemeManager& theme, std::vector<Entry> entries, int width, const QString& label,
                   std::optional<T> initialSelection, std::function<void(const T&)> onSelected,
                   QWidget* parent = nullptr)
        : QComboBox(parent), m_theme(theme), m_entries(std::move(entries)), m_onSelected(std::move(onSelected)) {
        setFixedWidth(width);
        if (!label.isEmpty()) setToolTip(plainToolTip(label));
        for (const Entry& e : m_entries) addItem(e.label);
        setCurrentIndex(-1);
        for (size_t i = 0; initialSelection && i < m_entries.size(); ++i) {
            if (m_entries[i].value == *initialSelection) setCurrentIndex(static_cast<int>(i));
        }
        if (currentIndex() < 0 && !label.isEmpty()) setPlaceholderText(label);
        QObject::connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
            if (index >= 0 && index < static_cast<int>(m_entries.size()) && m_onSelected) {
                m_onSelected(m_entries[index].value);
            }
        });
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        paintDropdownArrow(m_theme, *this);
    }

private:
    ThemeManager& m_theme;
    std::vector<Entry> m_entries;
    std::function<void(const T&)> m_onSelected;
};

}  // namespace mivra
