// The label rows of the catalog: the row itself, its menu, and the editor that names a new label or renames one.
// The editor keeps Enter and Escape to itself, so the window never hides on an Escape meant for it.
#include "ui/pages/sidebar/label_catalog_item_builder.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "base/log/logging.h"
#include "core/error_handler.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/popup_menu_item.h"
#include "ui/widgets/shared/themed.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("catalog_item_label");
}

std::function<QColor()> labelIconColor(const ThemeManager& theme) {
    return [&theme] { return theme.extension().labelIconColor; };
}

bool isPlainKey(const QKeyEvent* event, std::initializer_list<int> keys) {
    if (event->modifiers() & ~Qt::KeypadModifier) return false;
    for (int key : keys)
        if (event->key() == key) return true;
    return false;
}

// The editor's text field: Enter and Escape are its own (accepted before any shortcut sees them).
class LabelTitleField : public QLineEdit {
public:
    std::function<void()> onEnter;
    std::function<void()> onEscape;
    std::function<void()> onEscapeReleased;
    std::function<void(Qt::FocusReason)> onFocusLost;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride &&
            isPlainKey(static_cast<QKeyEvent*>(event), {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})) {
            event->accept();
            return true;
        }
        return QLineEdit::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (isPlainKey(event, {Qt::Key_Return, Qt::Key_Enter})) {
            event->accept();
            if (!event->isAutoRepeat() && onEnter) ErrorHandler::runGuarded(onEnter);
            return;
        }
        if (isPlainKey(event, {Qt::Key_Escape})) {
            event->accept();
            if (!event->isAutoRepeat() && onEscape) ErrorHandler::runGuarded(onEscape);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (isPlainKey(event, {Qt::Key_Escape}) && !event->isAutoRepeat()) {
            event->accept();
            if (onEscapeReleased) ErrorHandler::runGuarded(onEscapeReleased);
            return;
        }
        QLineEdit::keyReleaseEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        if (onFocusLost) onFocusLost(event->reason());
    }
};

QWidget* labelRow(CatalogRowContext& context, const std::shared_ptr<CatalogItemDto>& entry) {
    return new LabelWidget(context, std::static_pointer_cast<LabelCatalogItemDto>(entry));
}

// Runs a menu action of a label: logged first, and no exception past the menu.
void labelAction(const std::function<void()>& action) {
    log().fine("onTap on label");
    ErrorHandler::runGuarded(action);
}

}  // namespace

const CatalogItemBuilder& LabelCatalogItemBuilder::catalogItemBuilder() {
    static const CatalogItemBuilder builder{
        .rowBuilder = labelRow,
        .feedbackBuilder = labelRow,
        .menuItemsBuilder =
            [](QMenu* menu, CatalogRowContext& context, const std::shared_ptr<CatalogItemDto>& entry) {
                CatalogRowContext* ctx = &context;
                popupMenuItem(context.theme, menu, Icon::moveToTop, QStringLiteral("Move to root"), [ctx, entry] {
                    labelAction([&] { ZvActions::moveCatalogItemToRoot(ctx->catalog, entry); });
                });
                // An entry of an unknown kind is written back as read: a new title would not be kept.
                if (!dynamic_cast<const UnknownCatalogItemDto*>(entry.get()))
                    popupMenuItem(context.theme, menu, Icon::edit, QStringLiteral("Rename"), [ctx, entry] {
                        labelAction([&] { ctx->catalog.catalogItemsFamily().read(entry)->modify(); });
                    });
                popupMenuItem(context.theme, menu, Icon::deleteIcon, QStringLiteral("Delete"), [ctx, entry] {
                    labelAction([&] { ctx->catalog.catalogItemsFamily().read(entry)->remove(); });
                });
            },
        .creatingRowBuilder = [](CatalogRowContext& context, const CreatingCatalogItem& placeholder) -> QWidget* {
            return EditingLabelWidget::creating(context, placeholder);
        },
    };
    return builder;
}

// ---- LabelWidget ----

LabelWidget::LabelWidget(CatalogRowContext& context, std::shared_ptr<LabelCatalogItemDto> label, QWidget* parent)
    : CatalogItemFace(context.theme, Icon::label, labelIconColor(context.theme), label->title, parent),
      m_context(context),
      m_label(std::move(label)) {
    setMinimumHeight(kCatalogRowHeight);
    m_vm = m_context.catalog.catalogItemsFamily().read(m_label);
    m_listener = m_vm->addListener([this] { refresh(); });
    refresh();
}

LabelWidget::~LabelWidget() {
    m_vm->removeListener(m_listener);
}

void LabelWidget::refresh() {
    setText(m_label->title);
    if (m_vm->isEditing() && !m_editor) {
        // The editor's layout is made with the first editor: most labels are never renamed.
        if (!layout()) {
            auto* row = new QHBoxLayout(this);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
        }
        m_editor = EditingLabelWidget::forExisting(m_context, m_label, this);
        layout()->addWidget(m_editor);
        setFaceShown(false);
        m_editor->show();
    } else if (!m_vm->isEditing() && m_editor) {
        // Out of the row at once; deleted once the event that ended editing is done with it.
        EditingLabelWidget* editor = m_editor;
        m_editor = nullptr;
        const bool hadFocus = editor->titleFocusNode()->hasFocus();
        editor->hide();
        layout()->removeWidget(editor);
        editor->deleteLater();
        setFaceShown(true);
        // The keyboard stays in the tree that holds the row.
        if (hadFocus)
            for (QWidget* w = parentWidget(); w; w = w->parentWidget())
                if (w->focusPolicy() & Qt::TabFocus) {
                    w->setFocus(Qt::OtherFocusReason);
                    break;
                }
    }
}

void LabelWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_editor) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    log().fine(" double tap on label");
    ErrorHandler::runGuarded([&] { m_vm->modify(); });
}

// ---- EditingLabelWidget ----

EditingLabelWidget* EditingLabelWidget::forExisting(CatalogRowContext& context,
                                                    std::shared_ptr<LabelCatalogItemDto> label, QWidget* parent) {
    return new EditingLabelWidget(context, std::move(label), std::nullopt, parent);
}

EditingLabelWidget* EditingLabelWidget::creating(CatalogRowContext& context, const CreatingCatalogItem& placeholder,
                                                 QWidget* parent) {
    return new EditingLabelWidget(context, nullptr, placeholder, parent);
}

EditingLabelWidget::EditingLabelWidget(CatalogRowContext& context, std::shared_ptr<LabelCatalogItemDto> existing,
                                       std::optional<CreatingCatalogItem> creating, QWidget* parent)
    : QWidget(parent), m_context(context), m_existingLabel(std::move(existing)), m_creatingItem(std::move(creating)) {
    log().finer([&] {
        const std::shared_ptr<LabelCatalogItemDto> item =
            m_creatingItem ? m_creatingItem->catalogItemDto : m_existingLabel;
        return "initState() " + std::to_string(item ? item->hash() : 0);
    });
    if (m_creatingItem) m_widgetKey = m_creatingItem->widgetKey;
    if (m_existingLabel) m_vm = m_context.catalog.catalogItemsFamily().read(m_existingLabel);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The icon where the row has it; the field's own inner margin stands for the space after it.
    row->addWidget(
        new CatalogItemIcon(context.theme, Icon::label, labelIconColor(context.theme), CatalogItemIcon::kSideSpace, 0),
        0, Qt::AlignVCenter);
    auto* field = new LabelTitleField();
    m_field = field;
    field->setPlaceholderText(QStringLiteral("Enter label name"));
    field->setFrame(false);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (m_existingLabel) field->setText(m_existingLabel->title);
    followTheme(context.theme, field, [&themes = context.theme, field] {
        // The row is the field's only frame: no border, no fill, 6 px inside, over the application's field style.
        const AppTheme& theme = themes.current();
        const TextStyle& body = theme.textTheme.bodyMedium;
        const QColor text = body.colorOr(theme.colorScheme.onSurface);
        field->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 6px; "
                                            "min-height: 0px; max-height: 16777215px; font-size: %1px; color: %2; }")
                                 .arg(qRound(body.size.value_or(14)))
                                 .arg(text.name(QColor::HexArgb)));
        QPalette pal = field->palette();
        QColor hint = text;
        hint.setAlphaF(0.55f);
        pal.setColor(QPalette::PlaceholderText, hint);
        field->setPalette(pal);
    });
    row->addWidget(field, 1);

    field->onEnter = [this] {
        log().fine("RenameCatalogItemIntent onInvoke()");
        attemptCreate();
    };
    field->onEscape = [this] {
        log().fine("EscIntent onInvoke()");
        cancelEditingOrCreating();
    };
    field->onEscapeReleased = [this] {
        log().fine("Esc on creating label");
        m_context.catalog.cancelCreatingElementIfExists();
    };
    field->onFocusLost = [this](Qt::FocusReason reason) {
        // A menu over the field or another window taking the keyboard is no decision about the name.
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return;
        attemptLater();
    };
    // A click anywhere else in the application decides as a focus loss does, also where the click takes no focus.
    qApp->installEventFilter(this);
}

EditingLabelWidget::~EditingLabelWidget() = default;

bool EditingLabelWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || m_done) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget == m_field || m_field->isAncestorOf(widget)) return false;
    if (widget->window()->windowType() == Qt::Popup) return false;
    attemptLater();
    return false;
}

void EditingLabelWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once, when it first shows in its row: the row is made before it is placed in the tree.
    if (m_focusAsked) return;
    m_focusAsked = true;
    m_field->setFocus(Qt::OtherFocusReason);
}

void EditingLabelWidget::attemptLater() {
    // After the event at hand: saving rebuilds the tree that holds this editor.
    QTimer::singleShot(0, this, [this] {
        // An editor whose row went away (the tree was rebuilt) decides nothing.
        if (m_done || !isVisible()) return;
        ErrorHandler::runGuarded([this] { attemptCreateOrCancel(); });
    });
}

void EditingLabelWidget::attemptCreateOrCancel() {
    log().fine("_attemptCreateOrCancel() ");
    if (!attemptCreate()) cancelEditingOrCreating();
}

bool EditingLabelWidget::attemptCreate() {
    log().fine("_attemptCreate() ");
    if (m_done) return false;
    const QString text = m_field->text();
    if (text.isEmpty()) return false;
    m_done = true;
    if (m_creatingItem) {
        auto label = std::make_shared<LabelCatalogItemDto>(text);
        label->parent = m_creatingItem->catalogItemDto->parent;
        m_context.catalog.createNewElement(label);
    } else if (m_existingLabel) {
        m_existingLabel->title = text;
        m_vm->save();
    }
    return true;
}

void EditingLabelWidget::cancelEditingOrCreating() {
    log().fine("_cancelEditingOrCreating() ");
    if (m_done) return;
    m_done = true;
    m_context.catalog.cancelCreatingElementIfExists();
    if (m_vm) m_vm->cancelEditingOrCreation();
}

}  // namespace mivra
