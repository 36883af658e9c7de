// The status line and its parts: the running job's text with a spinner on the left, the newest error on the right
// (opening the error list), and the framed messages; long texts are cut with an ellipsis.
#include "ui/widgets/shared/status_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "base/log/logging.h"
#include "core/status_bar_provider.h"
#include "ui/themes/app_colors.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/popup_placement.h"
#include "ui/widgets/shared/themed.h"
#include "ui/widgets/shared/zv_icon_button.h"
#include "ui/widgets/shared/zv_popup_menu_button.h"

namespace mivra {

using AppColors::withAlphaF;

// The colour is left unset here, so the ring follows the theme until setColor gives it one. The
// size is fixed for good, and mouse events pass through to whatever lies beneath.
CircularProgressIndicator::CircularProgressIndicator(ThemeManager& theme, int diameter, qreal strokeWidth,
                                                     QWidget* parent)
    : QWidget(parent), m_theme(theme), m_stroke(strokeWidth) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// An empty value hands the colour back to the theme: paintEvent then reads the scheme's primary
// colour at each paint. A set colour stays as it is through theme changes.
void CircularProgressIndicator::setColor(std::optional<QColor> color) {
    m_color = color;
    update();
}

void CircularProgressIndicator::showEvent(QShowEvent*) {
    // A second show event without a hide between must not start another timer: its id would
    // overwrite the first, which could then no longer be killed.
    if (!m_timer) m_timer = startTimer(16);
}

void CircularProgressIndicator::hideEvent(QHideEvent*) {
    // A hidden ring costs no wake-ups. Zero stands for "no timer" and lets the next showEvent
    // start one; the angle is kept, so the turn goes on where it stopped.
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
}

void CircularProgressIndicator::timerEvent(QTimerEvent*) {
    // Six degrees per tick of 16 ms make a full turn in 60 ticks, a little under a second. The
    // remainder keeps the angle between 0 and 354.
    m_angle = (m_angle + 6) % 360;
    update();
}

void CircularProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.value_or(m_theme.current().colorScheme.primary);
    p.setPen(QPen(color, m_stroke, Qt::SolidLine, Qt::RoundCap));
    // A pen is centred on its path, so half the stroke would fall outside the widget and be
    // clipped. With a diameter of 16 and a stroke of 2 the arc runs in a 14 by 14 square.
    const qreal inset = m_stroke / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // drawArc counts in sixteenths of a degree, with positive values going counter-clockwise. The
    // negated start therefore turns the ring clockwise as the angle grows: after one tick it
    // starts at -96, and the span of 4320 leaves a quarter open.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

// The ignored horizontal policy lets a layout give the label any width, so a long text is cut
// instead of widening the window.
ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    m_text = text;
    // The size hint depends on the text, so the layout has to ask again; the repaint is needed as
    // well, because the new text may have the same size.
    updateGeometry();
    update();
}

void ElidedLabel::setTextColor(const QColor& color) {
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text), fm.height()};
}

// The width may shrink to nothing, but one full line of height is kept.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // An invalid colour, as before the first setTextColor, means the palette's text colour.
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    // The text is cut at each paint for the width of that moment. m_text stays whole, so text()
    // returns the full message even when an ellipsis is on screen.
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(m_text, Qt::ElideRight, width()));
}

namespace {

Logger& log() {
    return Logger::get("status_bar");
}

// The label has no parent yet; it gets one when its layout is attached to a widget. Font and
// colour are read once, so a caller that wants to follow the theme has to build it again.
ElidedLabel* styledElided(const QString& text, const TextStyle& style) {
    auto* label = new ElidedLabel(text);
    label->setFont(style.font());
    if (style.color) label->setTextColor(*style.color);
    return label;
}

// Used for opened entries: the text wraps to its full length and can be selected for copying. A
// style without a colour leaves the palette alone.
QLabel* wrappedLabel(const QString& text, const TextStyle& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);  // error texts can hold anything
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(style.font());
    if (style.color) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, *style.color);
        label->setPalette(pal);
    }
    return label;
}

// A 1 px line in the card border's colour, across its parent.
class Divider : public QWidget {
public:
    // Only the height is fixed; the width comes from the layout. The colour is read while
    // painting, so a repaint is enough after a theme change.
    explicit Divider(ThemeManager& theme) : m_theme(theme) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_theme.current().cardBorderColor());
    }

private:
    ThemeManager& m_theme;
};

// The face of the error control: the newest error, 400 wide, radius 10, shadow in the error shadow colour.
class ErrorFace : public QWidget {
public:
    // The message is fixed at construction: StatusBar makes a new face when the newest error
    // changes. An empty onPress is allowed and makes a press do nothing.
    ErrorFace(ThemeManager& theme, const QString& message, std::function<void()> onPress)
        : m_theme(theme), m_onPress(std::move(onPress)) {
        // The width does not depend on the message; the label inside cuts what does not fit
        // between the margins.
        setFixedWidth(400);
        setToolTip(QStringLiteral("Error occurred, click to show details"));
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        // Clear of the pill's rounded ends.
        layout->setContentsMargins(ThemeMetrics::spaceM, 0, ThemeMetrics::spaceM, 0);
        m_label = styledElided(message, m_theme.extension().errorTextStyle);
        layout->addWidget(m_label);
    }
    QString text() const { return m_label->text(); }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // The label covers most of the face but does not handle presses, so Qt passes them up to
        // here. The action runs on the press, not on the release.
        if (e->button() == Qt::LeftButton && m_onPress) m_onPress();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The whole height of the bar, so the text keeps its distance from the outline above and below.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Half the height turns both ends into half circles: a face 20 high gives a box of 19 and
        // a radius of 9.5.
        const qreal radius = box.height() / 2;
        p.setPen(QPen(m_theme.extension().errorShadowColor, 1));
        p.setBrush(m_theme.current().colorScheme.surface);
        p.drawRoundedRect(box, radius, radius);
    }

private:
    ThemeManager& m_theme;
    ElidedLabel* m_label;
    std::function<void()> m_onPress;
};

}  // namespace

// The text part is made once and kept, while the error part is replaced by every rebuild(). The
// state may be null; the bar then stays empty and hidden.
StatusBar::StatusBar(ThemeManager& theme, StatusBarProvider* state, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_state(state) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_text = styledElided(QString(), m_theme.extension().statusBarTextStyle);
    auto* textBox = new QWidget();
    auto* textLayout = new QHBoxLayout(textBox);
    textLayout->setContentsMargins(8, 0, 8, 0);
    textLayout->addWidget(m_text);
    // With this policy and the stretch of 1 the text takes just the width that the error control
    // leaves over, however long the message is.
    textBox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(textBox, 1);
    if (state) connect(state, &ChangeNotifier::changed, this, [this] { rebuild(); });
    // Fonts and colours are copied into the labels when they are built, so a theme change needs a
    // rebuild and not only a repaint. The first rebuild() has to come after m_text exists.
    connect(&m_theme, &ThemeManager::themeChanged, this, [this] { rebuild(); });
    rebuild();
}

QString StatusBar::statusText() const {
    return m_text->text();
}

bool StatusBar::hasErrorControl() const {
    return m_errors != nullptr;
}

QString StatusBar::errorFaceText() const {
    if (!m_errors) return {};
    // The search goes by the label because findChild needs a class with Q_OBJECT, which ErrorFace
    // does not have. The control holds no other ElidedLabel, so the first one found is the face's.
    auto* face = m_errors->findChild<ElidedLabel*>();
    return face ? face->text() : QString();
}

// Brings the whole bar in line with the state: the text is updated in place, the error control is
// thrown away and made anew, and the height and visibility follow from both.
void StatusBar::rebuild() {
    const bool hasText = m_state && m_state->statusMessageIntl().has_value();
    const bool hasErrors = m_state && m_state->hasErrors();
    const AppThemeExtension& ext = m_theme.extension();
    m_text->setFont(ext.statusBarTextStyle.font());
    m_text->setTextColor(ext.statusBarTextStyle.colorOr(palette().color(QPalette::WindowText)));
    m_text->setText(hasText ? QString::fromStdString(*m_state->statusMessageIntl()) : QString());
    if (m_errors) {
        // Hiding takes the old control out of the layout's reckoning at once, while the deletion
        // waits for the event loop, since a handler of the face may still be running. The pointer
        // has to be cleared by hand: until the deletion it would still name the old control.
        m_errors->hide();
        m_errors->deleteLater();
        m_errors = nullptr;
    }
    if (hasErrors) {
        m_errors = buildErrorsWidget();
        // The cast holds because the constructor installs a QHBoxLayout. Adding the control also
        // makes the bar its parent.
        static_cast<QHBoxLayout*>(layout())->addWidget(m_errors, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Nothing to show: an empty view that takes no height.
    const bool shown = hasText || hasErrors;
    // The shown height matches the fixed height of the box made by buildErrorsWidget(); change the
    // two together.
    setFixedHeight(shown ? 20 : 0);
    setVisible(shown);
}

// Called only when the state reports errors, so m_state is not null here. The caller takes the
// returned box, which has no parent yet.
QWidget* StatusBar::buildErrorsWidget() {
    log().fine("StatusBar _buildErrorsWidget()");
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 0, 8, 0);
    const std::optional<ErrorEntity> newest = m_state->lastError();
    const QString message = newest ? QString::fromStdString(newest->message) : QString();
    layout->addWidget(new ErrorFace(m_theme, message, [this] { openErrorMenu(); }));
    box->setFixedHeight(20);
    return box;
}

// Returns null when there is no state or no error control, since the control is the anchor of the
// menu. A menu still open from an earlier press is closed first.
ZvMenu* StatusBar::openErrorMenu() {
    if (!m_state || !m_errors) return nullptr;
    if (m_menu) m_menu->close();
    auto* menu = new ZvMenu(this);
    menu->removePadding();
    menu->setMaximumSize(600, 400);
    m_menu = menu;
    // Each opening starts with every row collapsed.
    auto expanded = std::make_shared<std::set<int>>();

    auto* dismiss = new QPushButton(QStringLiteral("Dismiss All"));
    // A button among texts: it must look like one.
    dismiss->setProperty("outlined", true);
    // The click may come when the provider or the menu is already gone, so both are held weakly.
    // The menu is checked only after clearErrors(), which may itself have led to its end.
    QPointer<StatusBarProvider> state = m_state;
    QPointer<ZvMenu> guard = menu;
    connect(dismiss, &QPushButton::clicked, this, [state, guard] {
        if (state) state->clearErrors();
        if (guard) guard->close();
    });
    auto* dismissRow = new QWidget();
    auto* dismissLayout = new QHBoxLayout(dismissRow);
    dismissLayout->setContentsMargins(0, 0, 0, 0);
    dismissLayout->addStretch(1);
    dismissLayout->addWidget(dismiss);
    dismissLayout->addStretch(1);
    dismissRow->setMinimumWidth(580);
    new PopupMenuItemCustom(menu, dismissRow, 28, QMargins(0, ThemeMetrics::spaceS, 0, ThemeMetrics::spaceS));

    auto* scroll = new QScrollArea();
    scroll->setFixedSize(600, 300);
    // The list takes the width of the viewport, so its texts are cut or wrapped instead of making
    // the area scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("errorList"));
    // Filled before setWidget, because QScrollArea expects the widget to have its layout by then.
    fillErrorList(list, expanded);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // on the menu's own background (setWidget turned filling on)
    new PopupMenuItemCustom(menu, scroll, 48);

    // Above the face at the window's bottom, its right edge on the face's where it would cross the window's.
    popupMenuInWindow(menu, m_errors, m_errors->rect());
    return menu;
}

// Fills the list when the menu opens and again after each toggle. A row is known by its position
// in errors(), and the shared set holds the positions that are open, so this choice outlives the
// rows themselves.
void StatusBar::fillErrorList(QWidget* list, std::shared_ptr<std::set<int>> expanded) {
    if (!m_state) return;
    // A widget accepts a new layout only once the old one is gone. takeAt hands over the item,
    // which must be deleted here; its widget goes later, and the closing stretch has no widget at
    // all.
    if (list->layout()) {
        QLayoutItem* item;
        while ((item = list->layout()->takeAt(0))) {
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        delete list->layout();
    }
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppThemeExtension& ext = m_theme.extension();
    int index = 0;
    for (const ErrorEntity& error : m_state->errors()) {
        const bool hasDetails = error.details.has_value();
        // An entry without details is never open. With three detailed errors and the set {1}, the
        // middle row shows wrapped texts and the other two stay on one cut line.
        const bool open = hasDetails && expanded->count(index) > 0;
        // A line between two errors: each reads as an entry of its own.
        if (index > 0) column->addWidget(new Divider(m_theme));
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("errorRow%1").arg(index));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(ThemeMetrics::spaceM, ThemeMetrics::spaceS, ThemeMetrics::spaceM,
                                      ThemeMetrics::spaceS);
        rowLayout->setSpacing(ThemeMetrics::spaceS);
        auto* text = new QWidget();
        auto* textLayout = new QVBoxLayout(text);
        textLayout->setContentsMargins(0, 0, 0, 0);
        textLayout->setSpacing(ThemeMetrics::spaceXs / 2);
        const QString message = QString::fromStdString(error.message);
        if (open) {
            textLayout->addWidget(wrappedLabel(message, ext.errorMessageTextStyle));
            textLayout->addWidget(wrappedLabel(QString::fromStdString(*error.details), ext.errorDetailsTextStyle));
        } else {
            textLayout->addWidget(styledElided(message, ext.errorMessageTextStyle));
        }
        rowLayout->addWidget(text, 1);
        if (hasDetails) {
            ZvIconButton::Params params;
            params.icon = open ? Icon::expandLess : Icon::expandMore;
            params.size = 16;
            params.inset = 2;
            QPointer<QWidget> listGuard = list;
            // The index is copied into each handler, so a button flips its own entry, while the
            // set is shared by all of them.
            params.onPressed = [this, listGuard, expanded, index] {
                if (expanded->count(index)) {
                    expanded->erase(index);
                } else {
                    expanded->insert(index);
                }
                // Only this entry is rebuilt, after the press has been delivered.
                QTimer::singleShot(0, this, [this, listGuard, expanded] {
                    // The menu may have closed between the press and this call, taking the list
                    // with it. fillErrorList makes the rows anew and reads from the set which are
                    // open.
                    if (listGuard) fillErrorList(listGuard, expanded);
                });
            };
            auto* toggle = new ZvIconButton(m_theme, params);
            toggle->setObjectName(QStringLiteral("expandButton"));
            rowLayout->addWidget(toggle, 0, Qt::AlignTop | Qt::AlignRight);
        }
        column->addWidget(row);
        ++index;
    }
    // Takes up the spare height, so a few rows stay at the top instead of spreading over the area.
    column->addStretch(1);
}

// A given icon replaces the default one of the type, and null content leaves the icon alone in the
// frame. Frame and fill are not stored: paintEvent works them out from the current theme.
StatusBanner::StatusBanner(ThemeManager& theme, StatusType type, QWidget* content, QWidget* icon, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_type(type) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    const QColor main = mainColor();
    if (!icon) {
        if (type == StatusType::loading) {
            auto* spinner = new CircularProgressIndicator(m_theme, 16, 2);
            spinner->setColor(main);
            icon = spinner;
        } else {
            const Icon glyph = type == StatusType::error     ? Icon::errorOutline
                               : type == StatusType::success ? Icon::checkCircleOutline
                                                             : Icon::infoOutline;
            ZvIconButton::Params params;
            params.icon = glyph;
            params.size = 20;
            params.color = main;
            icon = new ZvIconButton(m_theme, params);
        }
    }
    row->addWidget(icon, 0, Qt::AlignTop);
    if (content) {
        // The text colour lives in the content's palette, so it has to be set again after a theme
        // change. The connection ends with the content, which the layout makes a child of this
        // banner.
        followTheme(m_theme, content, [this, content] {
            QPalette pal = content->palette();
            pal.setColor(QPalette::WindowText, mainColor());
            content->setPalette(pal);
        });
        row->addWidget(content, 1);
    }
}

// The label is built by a lambda that runs at once, so holding the text by reference is fine. The
// other constructor then treats it like any content; as plain text, markup in the message is shown
// literally.
StatusBanner::StatusBanner(ThemeManager& theme, StatusType type, const QString& text, QWidget* icon, QWidget* parent)
    : StatusBanner(
          theme, type,
          [&] {
              auto* label = new QLabel(text);
              label->setTextFormat(Qt::PlainText);
              label->setWordWrap(true);
              return label;
          }(),
          icon, parent) {}

QColor StatusBanner::mainColor() const {
    const ColorScheme& s = m_theme.current().colorScheme;
    switch (m_type) {
        case StatusType::loading:
            return s.primary;
        case StatusType::error:
            return s.error;
        case StatusType::success:
            // An invalid tertiary colour means that the scheme has none, so the secondary one
            // stands in.
            return s.tertiary.isValid() ? s.tertiary : s.secondary;
        case StatusType::info:
            break;
    }
    return s.onSurface;
}

// Three types tint the background with a faint share of their main colour. Info uses a surface
// colour at half strength instead, falling back to the plain surface where the scheme has no
// raised one.
QColor StatusBanner::backgroundColor() const {
    const ColorScheme& s = m_theme.current().colorScheme;
    if (m_type == StatusType::info) {
        return withAlphaF(s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface, 0.5);
    }
    return withAlphaF(mainColor(), 0.1);
}

// The same split as for the background, but at 0.3, so that the frame stands out from the fill of
// 0.1.
QColor StatusBanner::borderColor() const {
    const ColorScheme& s = m_theme.current().colorScheme;
    if (m_type == StatusType::info) return withAlphaF(s.outline.isValid() ? s.outline : s.onSurface, 0.3);
    return withAlphaF(mainColor(), 0.3);
}

void StatusBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(borderColor(), 1));
    p.setBrush(backgroundColor());
    // The half pixel puts the 1 px outline on pixel centres, which keeps it sharp and inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

}  // namespace mivra
