// The small input and layout widgets shared by the views (memo field, check boxes, sections, boxes, badges,
// dropdown); formatted text escapes every piece, so outside text never becomes markup.
#include "ui/widgets/shared/input_components.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/utils/regexp.h"
#include "themes/app_colors.h"
#include "themes/theme_manager.h"
#include "ui/widgets/shared/status_bar.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {

using AppColors::withAlphaF;

namespace {

const AppTheme& theme() {
    return ThemeManager::instance().current();
}

QColor outlineColor() {
    const ColorScheme& s = theme().colorScheme;
    return s.outline.isValid() ? s.outline : s.onSurface;
}

}  // namespace

// ---- ZvMemoField

ZvMemoField::ZvMemoField(Params params, QWidget* parent) : QWidget(parent), m_params(std::move(params)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    if (m_params.header) column->addWidget(m_params.header, 0, Qt::AlignRight);
    if (!m_params.labelText.isEmpty()) {
        auto* label = new QLabel(m_params.labelText);
        label->setTextFormat(Qt::PlainText);
        QFont f = font();
        f.setPixelSize(10);
        label->setFont(f);
        column->addWidget(label);
    }
    m_editor = new QPlainTextEdit(this);
    m_editor->setPlaceholderText(m_params.hintText);
    m_editor->setEnabled(m_params.enabled);
    m_editor->setFont(theme().textTheme.bodyMedium.font());
    m_editor->setCursorWidth(1);
    m_editor->installEventFilter(this);
    m_editor->setFixedHeight(m_params.minHeight);
    column->addWidget(m_editor);
    m_animation.setDuration(animationMs);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_editor->setFixedHeight(v.toInt()); });
    setDocument(m_editor->document());
}

void ZvMemoField::setDocument(QTextDocument* document) {
    disconnect(m_textConnection);
    if (!document) return;
    if (document != m_editor->document()) {
        // QPlainTextEdit refuses a document without its plain-text layout (and keeps showing the old one).
        if (!qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout())) {
            document->setDocumentLayout(new QPlainTextDocumentLayout(document));
        }
        m_editor->setDocument(document);
    }
    m_textConnection = connect(document, &QTextDocument::contentsChanged, this, [this] { recompute(); });
    recompute();
}

int ZvMemoField::targetHeight(const QString& text, int width, bool hasFocus, int minHeight, int maxHeight,
                              const QFont& font) {
    if (!hasFocus) return minHeight;
    int textHeight = 50;
    const int textWidth = width - 24 > 0 ? width - 24 : width;
    if (textWidth > 0) {
        QTextDocument doc;
        doc.setDefaultFont(font);
        doc.setDocumentMargin(0);
        doc.setPlainText(text.isEmpty() ? QStringLiteral(" ") : text);
        doc.setTextWidth(textWidth);
        textHeight = qCeil(doc.size().height());
    }
    const int needed = textHeight + 24;
    if (needed > maxHeight) return maxHeight;
    return qBound(50, needed, maxHeight);
}

int ZvMemoField::targetHeight() const {
    return targetHeight(m_editor->toPlainText(), width(), m_editor->hasFocus(), m_params.minHeight, m_params.maxHeight,
                        m_editor->font());
}

void ZvMemoField::recompute() {
    const int target = targetHeight();
    if (target == m_editor->height() && m_animation.state() != QAbstractAnimation::Running) return;
    m_animation.stop();
    m_animation.setStartValue(m_editor->height());
    m_animation.setEndValue(target);
    m_animation.start();
}

bool ZvMemoField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        QMetaObject::invokeMethod(
            this, [this] { recompute(); }, Qt::QueuedConnection);
    }
    return false;
}

void ZvMemoField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    recompute();
}

// ---- check boxes

ZvSimpleCheckbox::ZvSimpleCheckbox(bool value, std::function<void(bool)> onChanged, qreal scale, int size,
                                   QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)) {
    setFixedSize(size, size);
    m_box = new QCheckBox(this);
    // Qt cannot scale a widget: the indicator is drawn at the scaled size (14 px for 0.7 in a 20 px box).
    const int side = qMax(1, qRound(size * scale));
    m_box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }").arg(side));
    m_box->setChecked(value);
    m_box->setEnabled(static_cast<bool>(m_onChanged));
    m_box->setFocusPolicy(Qt::TabFocus);
    m_box->setGeometry((size - side) / 2, (size - side) / 2, side, side);
    connect(m_box, &QCheckBox::clicked, this, [this](bool checked) {
        if (m_onChanged) m_onChanged(checked);
    });
}

void ZvSimpleCheckbox::setValue(bool value) {
    m_box->setChecked(value);
}

bool ZvSimpleCheckbox::value() const {
    return m_box->isChecked();
}

ZvCheckbox::ZvCheckbox(std::optional<bool> value, const QString& label, const TextStyle& labelStyle,
                       std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), m_value(value.value_or(false)), m_onChanged(std::move(onChanged)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_box = new ZvSimpleCheckbox(m_value, [this](bool) { click(); });
    row->addWidget(m_box, 0, Qt::AlignVCenter);
    auto* text = new QLabel(label);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    followTextStyle(
        text, [labelStyle] { return theme().textTheme.bodyMedium.merge(labelStyle); },
        [labelStyle] {
            return labelStyle.colorOr(theme().textTheme.bodyMedium.colorOr(theme().colorScheme.onSurface));
        });
    row->addWidget(text, 1);
}

void ZvCheckbox::click() {
    m_value = !m_value;
    m_box->setValue(m_value);
    if (m_onChanged) m_onChanged(m_value);
}

void ZvCheckbox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) click();
}

// ---- expansion tile

namespace {

class TileHeader : public QWidget {
public:
    TileHeader(const QString& title, Icon leading, std::function<void()> onTap)
        : m_title(title), m_leading(leading), m_onTap(std::move(onTap)) {
        setMinimumHeight(15);
        setCursor(Qt::PointingHandCursor);
    }
    void setExpanded(bool expanded) {
        m_expanded = expanded;
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(theme().textTheme.bodyLarge.font());
        return {fm.horizontalAdvance(m_title) + 60, qMax(24, fm.height() + 8)};
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        if (m_onTap) m_onTap();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const AppTheme& t = theme();
        qreal x = 4;
        if (m_leading != Icon::none) {
            IconFont::paint(p, QRectF(x, (height() - 18) / 2.0, 18, 18), m_leading, t.iconColor, 18);
            x += 18 + 8;
        }
        p.setFont(t.textTheme.bodyLarge.font());
        p.setPen(t.textTheme.bodyLarge.colorOr(t.colorScheme.onSurface));
        p.drawText(QRectF(x, 0, width() - x - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, m_title);
        IconFont::paint(p, QRectF(width() - 4 - 18, (height() - 18) / 2.0, 18, 18),
                        m_expanded ? Icon::expandLess : Icon::expandMore, t.iconColor, 18);
    }

private:
    QString m_title;
    Icon m_leading;
    std::function<void()> m_onTap;
    bool m_expanded = false;
};

}  // namespace

ZvExpansionTile::ZvExpansionTile(const QString& title, Icon leading, bool initiallyExpanded,
                                 const std::vector<QWidget*>& children, std::function<void(bool)> onExpansionChanged,
                                 QWidget* parent)
    : QWidget(parent), m_expanded(initiallyExpanded), m_onExpansionChanged(std::move(onExpansionChanged)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    auto* header = new TileHeader(title, leading, [this] { setExpanded(!m_expanded); });
    m_header = header;
    column->addWidget(header);
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(4, 4, 4, 4);
    for (QWidget* child : children) body->addWidget(child);
    column->addWidget(m_body);
    header->setExpanded(m_expanded);
    m_body->setVisible(m_expanded);
}

void ZvExpansionTile::setExpanded(bool expanded) {
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    static_cast<TileHeader*>(m_header)->setExpanded(expanded);
    m_body->setVisible(expanded);
    if (m_onExpansionChanged) m_onExpansionChanged(expanded);
}

void ZvExpansionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(outlineColor(), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- table and containers

ZvTable::ZvTable(const QString& title, QWidget* child, std::optional<int> height, Qt::Alignment alignment,
                 QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    // The shadow's blur needs room around the box.
    column->setContentsMargins(4 + 4, 4 + 4, 4 + 4, 4 + 4);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    followTextStyle(
        label, [] { return theme().textTheme.titleLarge.withWeight(700); },
        [] { return theme().extension.tableTitleColor; });
    label->setContentsMargins(18, 8, 0, 8);
    column->addWidget(label, 0, alignment);
    if (child) column->addWidget(child, 0, alignment);
    if (height) setFixedHeight(*height);
}

void ZvTable::paintEvent(QPaintEvent*) {
    QPainter p(this);
    theme().extension.tableDecoration.paint(p, QRectF(rect()).adjusted(4, 4, -4, -4));
}

OutlinedContainer::OutlinedContainer(QWidget* child, std::optional<QColor> color, int padding, qreal radius,
                                     QWidget* parent)
    : QWidget(parent), m_color(color), m_radius(radius) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    if (child) layout->addWidget(child);
}

void OutlinedContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlphaF(outlineColor(), 0.5), 1));
    p.setBrush(m_color ? QBrush(*m_color) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

ToolbarGroupContainer::ToolbarGroupContainer(QWidget* child, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // hugs its row, also in a taller column
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    if (child) layout->addWidget(child);
}

void ToolbarGroupContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(outlineColor(), 0.5));
    p.setBrush(theme().inputDecoration.fillColor);
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    const qreal radius = qMin<qreal>(20, r.height() / 2);
    p.drawRoundedRect(r, radius, radius);
}

// ---- formatted text

std::vector<FormattedSpan> getFormattedTextSpan(const QString& text) {
    static const RegExp bold(QStringLiteral("\\*\\*(.*?)\\*\\*"), RegExpFlags{false, true, false, false});
    std::vector<FormattedSpan> spans;
    qsizetype at = 0;
    try {
        RegExp::Search search(bold, text);
        while (search.next()) {
            const RegExp::Match m = search.match();
            if (m.start > at) spans.push_back({text.mid(at, m.start - at), false});
            const std::optional<RegExp::Match> inner = search.group(1);
            spans.push_back({inner ? text.mid(inner->start, inner->end - inner->start) : QString(), true});
            at = m.end;
        }
    } catch (const RegexError&) {
        // Cannot happen with this pattern; the text then stays plain.
        spans.clear();
        at = 0;
    }
    if (at < text.size()) spans.push_back({text.mid(at), false});
    return spans;
}

QString formattedTextHtml(const std::vector<FormattedSpan>& spans) {
    QString html;
    for (const FormattedSpan& span : spans) {
        QString piece = span.text.toHtmlEscaped();
        piece.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        html += span.bold ? QStringLiteral("<b>") + piece + QStringLiteral("</b>") : piece;
    }
    return html;
}

FormattedText::FormattedText(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setFont(theme().textTheme.bodyMedium.font());
    setText(formattedTextHtml(getFormattedTextSpan(text)));
}

// ---- small elements

ZvIconWithProgress::ZvIconWithProgress(bool inProgress, std::function<void()> onPressed, bool enabled, QWidget* parent)
    : QWidget(parent) {
    // A 26 x 26 stack; the ring is shifted 2 right and 2 down, so 2 more on those sides keep it whole.
    setFixedSize(28, 28);
    if (inProgress) {
        m_ring = new CircularProgressIndicator(26, 0.8, this);
        m_ring->move(2, 2);
    }
    ZvIconButton::Params params;
    params.icon = Icon::send;
    params.size = 18;
    params.inset = 2;
    params.tooltip = QStringLiteral("Send");
    // Only `enabled` takes the action away; the ring does not.
    if (enabled) params.onPressed = std::move(onPressed);
    m_button = new ZvIconButton(params, this);
    m_button->move((26 - m_button->width()) / 2, (26 - m_button->height()) / 2);
}

bool ZvIconWithProgress::showsRing() const {
    return m_ring != nullptr;
}

TextIconBadge::TextIconBadge(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color) {
    setFixedSize(20, 20);
}

void TextIconBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawRoundedRect(rect(), 4, 4);
    QFont f = theme().textTheme.bodySmall.font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(f);
    p.setPen(theme().colorScheme.onInverseSurface);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

ZvProgressIdicator::ZvProgressIdicator(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CircularProgressIndicator(20, 4), 0, Qt::AlignCenter);
}

}  // namespace mivra
