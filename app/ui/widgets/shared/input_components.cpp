// The small input and layout widgets shared by the views (memo field, check boxes, sections, boxes, badges,
// dropdown); formatted text escapes every piece, so outside text never becomes markup.
#include "ui/widgets/shared/input_components.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVBoxLayout>

#include "base/regex/regexp.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/status_bar.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {

using AppColors::withAlphaF;

namespace {

// Every card's frame: a 1 px border on the widget's own edge, the theme's card radius unless given.
void paintCardFrame(QPainter& p, const AppTheme& theme, const QRect& rect, std::optional<QColor> fill,
                    qreal radius = ThemeMetrics::cardRadius) {
    p.setRenderHint(QPainter::Antialiasing);
    // The 1 px pen is centred on the path, so the rectangle is pulled in by half a pixel below. A
    // 100 x 40 widget gets a path from 0.5 to 99.5 and from 0.5 to 39.5, and the line fills the
    // outermost pixels instead of being cut in half by the widget's edge.
    p.setPen(QPen(theme.cardBorderColor(), 1));
    // Without a fill the inside stays untouched, and whatever lies behind the widget shows
    // through.
    p.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

}  // namespace

// Opens its own painter on the box, so it may run only inside the box's paint event and after the
// base class has finished painting. ZvDropdownMenu::paintEvent keeps that order, which also puts
// the arrow on top.
void paintDropdownArrow(const ThemeManager& theme, QComboBox& box) {
    QPainter p(&box);
    const AppTheme& t = theme.current();
    const int side = 16;
    // The glyph's right edge ends 2 px inside the field's right padding. Vertically it is centred:
    // a 40 px box puts it at 12.
    const QRectF at(box.width() - ThemeMetrics::fieldPaddingX - side + 2, (box.height() - side) / 2.0, side, side);
    const QColor color = box.isEnabled() ? t.iconColor : withAlphaF(t.iconColor, 0.38);
    IconFont::paint(p, at, Icon::expandMore, color, side);
}

// ---- ZvMemoField

ZvMemoField::ZvMemoField(ThemeManager& theme, Params params, QWidget* parent)
    : QWidget(parent), m_params(std::move(params)) {
    // The fixed vertical policy makes the field as tall as its contents ask for, so it follows
    // each change of the editor's fixed height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(ThemeMetrics::spaceXs);
    // The layout reparents the header to this field, which from then on owns it.
    if (m_params.header) column->addWidget(m_params.header, 0, Qt::AlignRight);
    if (!m_params.labelText.isEmpty()) {
        auto* label = new QLabel(m_params.labelText);
        // Plain text is set explicitly, as a QLabel would otherwise guess and could read a label
        // with tags as markup.
        label->setTextFormat(Qt::PlainText);
        QFont f = font();
        f.setPixelSize(10);
        label->setFont(f);
        column->addWidget(label);
    }
    m_editor = new QPlainTextEdit(this);
    m_editor->setPlaceholderText(m_params.hintText);
    m_editor->setEnabled(m_params.enabled);
    m_editor->setFont(theme.current().textTheme.bodyMedium.font());
    m_editor->setCursorWidth(1);
    // Focus events go to the editor and not to this widget, so the filter is the way to learn of
    // them.
    m_editor->installEventFilter(this);
    m_editor->setFixedHeight(m_params.minHeight);
    column->addWidget(m_editor);
    m_animation.setDuration(animationMs);
    // Each animation step sets a new fixed height on the editor, and the surrounding layout
    // follows step by step.
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_editor->setFixedHeight(v.toInt()); });
    // The editor's own document goes through the same path, which here only connects the text
    // signal. Nothing has focus yet, so the target is the minimum height set above and no
    // animation starts.
    setDocument(m_editor->document());
}

// Null only ends the link to the former text: the editor keeps showing its document, but edits no
// longer change the height. A document passed in stays with its owner.
void ZvMemoField::setDocument(QTextDocument* document) {
    // This comes first so that edits to the former document stop resizing the field, and so that
    // passing the same document twice does not connect it twice. On the first call the connection
    // is empty and nothing happens.
    disconnect(m_textConnection);
    if (!document) return;
    if (document != m_editor->document()) {
        // QPlainTextEdit refuses a document without its plain-text layout (and keeps showing the old one).
        if (!qobject_cast<QPlainTextDocumentLayout*>(document->documentLayout())) {
            // The document owns its layout and deletes the one it had.
            document->setDocumentLayout(new QPlainTextDocumentLayout(document));
        }
        m_editor->setDocument(document);
    }
    m_textConnection = connect(document, &QTextDocument::contentsChanged, this, [this] { recompute(); });
    // The new text may need another height than the old one, and no change signal announces it.
    recompute();
}

// Measures the text in a scratch document, so the result depends on the arguments alone. With
// lines of 20 px and a maximum of 200, one line needs 20 + 24 = 44 and is raised to 50, three
// lines give 84, and ten lines need 224 and stop at 200.
int ZvMemoField::targetHeight(const QString& text, int width, bool hasFocus, int minHeight, int maxHeight,
                              const QFont& font) {
    if (!hasFocus) return minHeight;
    int textHeight = 50;
    // The wrap width is 24 px less than the field. A field of 24 px or less would leave nothing,
    // so its full width is used; at width 0 nothing is measured and the 50 from above stands.
    const int textWidth = width - 24 > 0 ? width - 24 : width;
    if (textWidth > 0) {
        QTextDocument doc;
        doc.setDefaultFont(font);
        // A text document has a margin of its own by default, which would be added to the measured
        // height.
        doc.setDocumentMargin(0);
        // An empty text is measured as one space and so counts as one line.
        doc.setPlainText(text.isEmpty() ? QStringLiteral(" ") : text);
        doc.setTextWidth(textWidth);
        // Wrapping depends on the width set just before. Rounding up keeps a fractional height
        // from cutting the last line.
        textHeight = qCeil(doc.size().height());
    }
    const int needed = textHeight + 24;
    if (needed > maxHeight) return maxHeight;
    // The maximum was handled above, so only the lower bound of 50 can still take effect. qBound
    // expects its bounds in order, so maxHeight has to be 50 or more.
    return qBound(50, needed, maxHeight);
}

int ZvMemoField::targetHeight() const {
    // The field's width stands for the editor's, as the column has no side margins.
    return targetHeight(m_editor->toPlainText(), width(), m_editor->hasFocus(), m_params.minHeight, m_params.maxHeight,
                        m_editor->font());
}

void ZvMemoField::recompute() {
    const int target = targetHeight();
    // Being at the target height is not enough while an animation runs, since it may be heading
    // elsewhere. If focus goes while the editor is still at 50 on its way to 84, the target 50
    // equals the height, yet the run has to be stopped.
    if (target == m_editor->height() && m_animation.state() != QAbstractAnimation::Running) return;
    m_animation.stop();
    // Starting from the present height avoids a jump: a change of target to 50 at 67 px shrinks
    // from 67, not from 84.
    m_animation.setStartValue(m_editor->height());
    m_animation.setEndValue(target);
    m_animation.start();
}

bool ZvMemoField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // The filter sees the event before the editor does, so the measuring is queued until the
        // editor has dealt with the focus change. With this field as the context, the call is
        // dropped if the field is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { recompute(); }, Qt::QueuedConnection);
    }
    // The editor still needs its focus events, for the cursor among other things, so they are
    // passed on.
    return false;
}

void ZvMemoField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width wraps the text differently and can change the height it needs.
    recompute();
}

// ---- check boxes

namespace {

// The check box drawn from the theme: an outlined square when unchecked (never the platform's filled one, which
// is a black block in the dark look), filled with a tick when checked, faded when disabled.
class ThemedCheckBox : public QCheckBox {
public:
    // The theme is kept by reference and must outlive the box. It is read at each paint, so a
    // repaint is enough to show a changed theme.
    ThemedCheckBox(ThemeManager& theme, QWidget* parent) : QCheckBox(parent), m_theme(theme) {}

protected:
    // The whole square takes clicks. The base class asks the platform style for the area, which
    // need not match what is drawn here.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppTheme& t = m_theme.current();
        const qreal side = qMin(width(), height());
        // The inset is half the 1.5 px outline. With a side of 14 the path runs from 0.75 to
        // 13.25, and the stroke reaches exactly 0 and 14.
        const QRectF box(0.75, (height() - side) / 2.0 + 0.75, side - 1.5, side - 1.5);
        const qreal alpha = isEnabled() ? 1.0 : 0.38;
        const qreal radius = ThemeMetrics::checkboxRadius;
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlphaF(t.colorScheme.primary, alpha));
            p.drawRoundedRect(box, radius, radius);
            QPainterPath tick;
            // The tick is placed in fractions of the box and so scales with it. At a side of 14 it
            // runs from (3.5, 7.25) down to (6, 9.75) and up to (10.5, 4.5).
            tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            // The stroke is an eighth of the side, 1.75 at 14 px, and from 12 px downwards stays
            // at 1.5.
            p.setPen(QPen(withAlphaF(t.colorScheme.onPrimary, alpha), qMax<qreal>(1.5, side / 8), Qt::SolidLine,
                          Qt::RoundCap, Qt::RoundJoin));
            // The brush of the square would also fill the open path as if it were closed, and the
            // translucent colour of a disabled box would show twice there.
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        } else {
            p.setPen(QPen(withAlphaF(t.iconColor, alpha), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, radius, radius);
        }
        // The ring follows the widget's edge, just outside the square's own outline path, with a
        // slightly larger radius.
        if (hasFocus() && focusPolicy() != Qt::NoFocus) {
            p.setPen(QPen(withAlphaF(t.colorScheme.primary, 0.5), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
        }
    }

private:
    ThemeManager& m_theme;
};

}  // namespace

ZvSimpleCheckbox::ZvSimpleCheckbox(ThemeManager& theme, bool value, std::function<void(bool)> onChanged, qreal scale,
                                   int size, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)) {
    setFixedSize(size, size);
    m_box = new ThemedCheckBox(theme, this);
    // Qt cannot scale a widget: the square is drawn at the scaled size (14 px for 0.7 in a 20 px box), against the
    // box's left edge so that it lines up with the fields and cards above and below it.
    const int side = qMax(1, qRound(size * scale));
    m_box->setChecked(value);
    // Whether a callback was given decides here, once, if the box is enabled.
    m_box->setEnabled(static_cast<bool>(m_onChanged));
    m_box->setFocusPolicy(Qt::TabFocus);
    // For a size of 20 and a scale of 0.7 the square is 14 px, placed at x 0 and y 3.
    m_box->setGeometry(0, (size - side) / 2, side, side);
    // The signal is the one for user clicks, not for changes of state, so setValue never calls
    // back. ZvCheckbox::click relies on this when it sets the box from inside the callback.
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

ZvCheckbox::ZvCheckbox(ThemeManager& theme, std::optional<bool> value, const QString& label,
                       const TextStyle& labelStyle, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), m_value(value.value_or(false)), m_onChanged(std::move(onChanged)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ThemeMetrics::spaceXs);
    // The box has already changed its own state when this runs; click() flips m_value to match,
    // and setting the box again changes nothing. As a callback is given here in any case, the box
    // stays enabled even if onChanged is empty.
    m_box = new ZvSimpleCheckbox(theme, m_value, [this](bool) { click(); });
    row->addWidget(m_box, 0, Qt::AlignVCenter);
    auto* text = new QLabel(label);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // Both functions look up the theme when they are called and not now. The label style is
    // captured by copy, because the constructor's reference may be gone by then. The colour comes
    // from the label style, else from the body style, else from the scheme.
    followTextStyle(
        theme, text, [&theme, labelStyle] { return theme.current().textTheme.bodyMedium.merge(labelStyle); },
        [&theme, labelStyle] {
            const AppTheme& t = theme.current();
            return labelStyle.colorOr(t.textTheme.bodyMedium.colorOr(t.colorScheme.onSurface));
        });
    row->addWidget(text, 1);
}

// The one place where the value changes, for clicks on the box and on the rest of the row. The
// callback runs last, so it already finds the new value in value() and in the box.
void ZvCheckbox::click() {
    m_value = !m_value;
    m_box->setValue(m_value);
    if (m_onChanged) m_onChanged(m_value);
}

void ZvCheckbox::mousePressEvent(QMouseEvent* event) {
    // A left press on the box is taken by the box itself and does not arrive here, so one click
    // does not flip the value twice. The label lets presses through, which makes the text
    // clickable; it reacts on press, the box on release.
    if (event->button() == Qt::LeftButton) click();
}

// ---- expansion tile

namespace {

// Draws the title row and reports presses, but decides nothing: the tile owns the state and hands
// it back through setExpanded, which only turns the arrow.
class TileHeader : public QWidget {
public:
    TileHeader(ThemeManager& theme, const QString& title, Icon leading, std::function<void()> onTap)
        : m_theme(theme), m_title(title), m_leading(leading), m_onTap(std::move(onTap)) {
        setMinimumHeight(15);
        setCursor(Qt::PointingHandCursor);
    }
    void setExpanded(bool expanded) {
        m_expanded = expanded;
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(m_theme.current().textTheme.bodyLarge.font());
        // The height is the text's with space above and below, but at least 28 px.
        return {fm.horizontalAdvance(m_title) + 60, qMax(28, fm.height() + 2 * ThemeMetrics::spaceS)};
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        // The base handler is not called, so the press counts as handled and does not travel on to
        // the tile's parents.
        if (m_onTap) m_onTap();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const AppTheme& t = m_theme.current();
        const qreal pad = ThemeMetrics::cardPaddingX;
        qreal x = pad;
        if (m_leading != Icon::none) {
            IconFont::paint(p, QRectF(x, (height() - 18) / 2.0, 18, 18), m_leading, t.iconColor, 18);
            // Without a leading icon the title starts at the padding, with no gap left for one.
            x += 18 + ThemeMetrics::spaceS;
        }
        p.setFont(t.textTheme.bodyLarge.font());
        p.setPen(t.textTheme.bodyLarge.colorOr(t.colorScheme.onSurface));
        // The width leaves out the right padding, the 18 px arrow and a small gap, so a long title
        // is clipped before it reaches the arrow.
        p.drawText(QRectF(x, 0, width() - x - pad - 18 - ThemeMetrics::spaceXs, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, m_title);
        IconFont::paint(p, QRectF(width() - pad - 18, (height() - 18) / 2.0, 18, 18),
                        m_expanded ? Icon::expandLess : Icon::expandMore, t.iconColor, 18);
    }

private:
    ThemeManager& m_theme;
    QString m_title;
    Icon m_leading;
    std::function<void()> m_onTap;
    bool m_expanded = false;
};

}  // namespace

ZvExpansionTile::ZvExpansionTile(ThemeManager& theme, const QString& title, Icon leading, bool initiallyExpanded,
                                 const std::vector<QWidget*>& children, std::function<void(bool)> onExpansionChanged,
                                 QWidget* parent)
    : QWidget(parent),
      m_theme(theme),
      m_expanded(initiallyExpanded),
      m_onExpansionChanged(std::move(onExpansionChanged)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A press takes the same path as a call from outside, so both update the arrow, the body and
    // the callback alike.
    auto* header = new TileHeader(theme, title, leading, [this] { setExpanded(!m_expanded); });
    m_header = header;
    column->addWidget(header);
    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(ThemeMetrics::cardPaddingX, 0, ThemeMetrics::cardPaddingX, ThemeMetrics::cardPaddingY);
    body->setSpacing(ThemeMetrics::spaceXs);
    // The body becomes the parent and owner of each child.
    for (QWidget* child : children) body->addWidget(child);
    column->addWidget(m_body);
    // The starting state is applied directly: setExpanded would return at once, as m_expanded
    // already holds it. The callback is therefore not called for it.
    header->setExpanded(m_expanded);
    m_body->setVisible(m_expanded);
}

void ZvExpansionTile::setExpanded(bool expanded) {
    // Setting the present state again does nothing and does not call back.
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    // The member is a plain QWidget because the header's class is local to this source. The cast
    // holds as long as the constructor puts a TileHeader there.
    static_cast<TileHeader*>(m_header)->setExpanded(expanded);
    // A hidden widget takes no room in the layout, so the closed tile shrinks to its header.
    m_body->setVisible(expanded);
    if (m_onExpansionChanged) m_onExpansionChanged(expanded);
}

void ZvExpansionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCardFrame(p, m_theme.current(), rect(), std::nullopt);
}

// ---- table and containers

ZvTable::ZvTable(ThemeManager& theme, const QString& title, QWidget* child, std::optional<int> height,
                 Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), m_theme(theme) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(ThemeMetrics::cardPaddingX, ThemeMetrics::cardPaddingY, ThemeMetrics::cardPaddingX,
                               ThemeMetrics::cardPaddingY);
    column->setSpacing(ThemeMetrics::spaceXs);
    // With a fixed height larger than the contents, the spare room goes below them.
    column->setAlignment(Qt::AlignTop);
    auto* label = new QLabel(title);
    label->setTextFormat(Qt::PlainText);
    followTextStyle(
        theme, label, [&theme] { return theme.current().textTheme.titleLarge.withWeight(700); },
        [&theme] { return theme.extension().tableTitleColor; });
    // An empty alignment lets the title and the child fill the column's width.
    column->addWidget(label, 0, alignment);
    if (child) column->addWidget(child, 0, alignment);
    if (height) setFixedHeight(*height);
}

void ZvTable::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The table's own fill, in the card's frame: its edge is the widget's, as for every other card.
    paintCardFrame(p, m_theme.current(), rect(), m_theme.extension().tableDecoration.color);
}

OutlinedContainer::OutlinedContainer(ThemeManager& theme, QWidget* child, std::optional<QColor> color, int padding,
                                     qreal radius, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_color(color), m_radius(radius) {
    auto* layout = new QVBoxLayout(this);
    // A padding larger than the theme's vertical one applies in full at the sides only; above and
    // below it is capped.
    layout->setContentsMargins(padding, qMin(padding, ThemeMetrics::cardPaddingY), padding,
                               qMin(padding, ThemeMetrics::cardPaddingY));
    if (child) layout->addWidget(child);
}

void OutlinedContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCardFrame(p, m_theme.current(), rect(), m_color, m_radius);
}

ToolbarGroupContainer::ToolbarGroupContainer(ThemeManager& theme, QWidget* child, QWidget* parent)
    : QWidget(parent), m_theme(theme) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // hugs its row, also in a taller column
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    if (child) layout->addWidget(child);
}

void ToolbarGroupContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_theme.current().cardBorderColor(), 1));
    p.setBrush(m_theme.current().inputDecoration.fillColor);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The ends are half circles until the radius reaches 20. A height of 30 gives 14.5, and from
    // 41 px on it stays at 20.
    const qreal radius = qMin<qreal>(20, r.height() / 2);
    p.drawRoundedRect(r, radius, radius);
}

// ---- formatted text

std::vector<FormattedSpan> getFormattedTextSpan(const QString& text) {
    // The lazy group stops at the nearest closing pair, so "**a** b **c**" gives two bold parts
    // and not one long one. The pattern is built once and shared by later calls.
    static const RegExp bold(QStringLiteral("\\*\\*(.*?)\\*\\*"), RegExpFlags{false, true, false, false});
    std::vector<FormattedSpan> spans;
    qsizetype at = 0;
    try {
        // In "a **b** c" the match runs from 2 to 7: "a " goes in as plain, "b" as bold, and " c"
        // is left for the step after the loop. A pair of asterisks without a partner matches
        // nothing and stays in the plain text.
        RegExp::Search search(bold, text);
        while (search.next()) {
            const RegExp::Match m = search.match();
            // Nothing is added for a match at the very start or right after another one, so no
            // empty plain spans arise.
            if (m.start > at) spans.push_back({text.mid(at, m.start - at), false});
            const std::optional<RegExp::Match> inner = search.group(1);
            spans.push_back({inner ? text.mid(inner->start, inner->end - inner->start) : QString(), true});
            at = m.end;
        }
    } catch (const RegexError&) {
        // Cannot happen with this pattern; the text then stays plain.
        spans.clear();
        // Going back to the start makes the step below add the whole text as one plain span.
        at = 0;
    }
    // An empty text has no rest either and gives an empty list.
    if (at < text.size()) spans.push_back({text.mid(at), false});
    return spans;
}

QString formattedTextHtml(const std::vector<FormattedSpan>& spans) {
    QString html;
    for (const FormattedSpan& span : spans) {
        QString piece = span.text.toHtmlEscaped();
        // Escaping has to come first, or it would turn the inserted tag into visible text. A bold
        // "a<b", a line break and "c" become "<b>a&lt;b<br>c</b>".
        piece.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        html += span.bold ? QStringLiteral("<b>") + piece + QStringLiteral("</b>") : piece;
    }
    return html;
}

FormattedText::FormattedText(ThemeManager& theme, const QString& text, QWidget* parent) : QLabel(parent) {
    // Set explicitly, since automatic detection could take a text without tags as plain and show
    // an escaped "&amp;" as it stands.
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setFont(theme.current().textTheme.bodyMedium.font());
    setText(formattedTextHtml(getFormattedTextSpan(text)));
}

// ---- small elements

ZvIconWithProgress::ZvIconWithProgress(ThemeManager& theme, bool inProgress, std::function<void()> onPressed,
                                       bool enabled, QWidget* parent)
    : QWidget(parent) {
    // A 26 x 26 stack; the ring is shifted 2 right and 2 down, so 2 more on those sides keep it whole.
    setFixedSize(28, 28);
    if (inProgress) {
        // The ring exists only if a request is running at creation; otherwise the pointer stays
        // null, which is what showsRing() tests.
        m_ring = new CircularProgressIndicator(theme, 26, 0.8, this);
        m_ring->move(2, 2);
    }
    ZvIconButton::Params params;
    params.icon = Icon::send;
    params.size = 18;
    params.inset = 2;
    params.tooltip = QStringLiteral("Send");
    // Only `enabled` takes the action away; the ring does not.
    if (enabled) params.onPressed = std::move(onPressed);
    // Created after the ring, the button lies above it and receives the clicks.
    m_button = new ZvIconButton(theme, params, this);
    // Centred in the 26 px square and not in the 28 px widget: a button of 22 px goes to 2, 2.
    m_button->move((26 - m_button->width()) / 2, (26 - m_button->height()) / 2);
}

bool ZvIconWithProgress::showsRing() const {
    return m_ring != nullptr;
}

TextIconBadge::TextIconBadge(ThemeManager& theme, const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_text(text), m_color(color) {
    setFixedSize(20, 20);
}

namespace {

// Shared by the widget and the icon so that both look the same. It works in logical pixels and
// leaves the density to the painter's device.
void paintBadge(QPainter& p, const QRect& rect, const ThemeManager& theme, const QString& text, const QColor& color) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(rect, 4, 4);
    QFont f = theme.current().textTheme.bodySmall.font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(f);
    p.setPen(theme.current().colorScheme.onInverseSurface);
    p.drawText(rect, Qt::AlignCenter, text);
}

}  // namespace

void TextIconBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBadge(p, rect(), m_theme, m_text, m_color);
}

QIcon TextIconBadge::icon(const ThemeManager& theme, const QString& text, const QColor& color) {
    // Drawn for a screen of twice the density too, so that it stays sharp there.
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(QSize(20, 20) * ratio);
        // Set before the painter opens, so that drawing in 20 x 20 logical pixels fills all 40 x
        // 40 real ones at a ratio of 2.
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, which would show in the corners outside the rounded
        // box.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paintBadge(p, QRect(0, 0, 20, 20), theme, text, color);
        // Painting has to be finished before the icon takes the pixmap.
        p.end();
        icon.addPixmap(pixmap);
    }
    // The icon keeps the colours and font of this moment; after a theme change it has to be made
    // anew.
    return icon;
}

ZvProgressIdicator::ZvProgressIdicator(ThemeManager& theme, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The indicator is created without a parent, and the layout gives it this widget as its owner.
    layout->addWidget(new CircularProgressIndicator(theme, 20, 4), 0, Qt::AlignCenter);
}

}  // namespace mivra
