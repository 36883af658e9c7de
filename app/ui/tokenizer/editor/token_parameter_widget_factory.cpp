// The parameter editors of the tokenizer form; every change goes to the editing manager.
#include "ui/tokenizer/editor/token_parameter_widget_factory.h"
#include "ui/tokenizer/editor/editor_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

#include "sync/tokenization/tokenizer_processors_registry.h"
#include "ui/themes/theme_manager.h"
#include "ui/tokenizer/editor/token_editing_manager.h"
#include "ui/tokenizer/editor/tokenizer_ai_matching.h"
#include "ui/widgets/shared/input_components.h"
#include "ui/widgets/shared/zv_icon_button.h"

namespace mivra {

namespace {

// Text is returned bare because dump() would put it in quotes; other values use their JSON form,
// so 2.5 gives "2.5" and true gives "true". Null gives an empty field.
QString textOf(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QString();
    return QString::fromStdString(value.dump());
}

QLabel* smallLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(11);
    label->setFont(f);
    return label;
}

void setTooltipFrom(QWidget* editor, const TokenizerAttribute& attribute) {
    if (!attribute.description || attribute.description->isEmpty()) return;
    // The tooltip is HTML, where a plain line break would collapse into a space, hence the <br>.
    editor->setToolTip(formattedTextHtml(getFormattedTextSpan(*attribute.description)).replace(u'\n', "<br>"));
}

// Spaces around the number are ignored, so " 42 " gives 42. "4.5", an empty text and a number
// beyond 64 bits give none.
std::optional<Json> parseInt(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return Json(static_cast<int64_t>(value));
}

std::optional<Json> parseDouble(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return Json(value);
}

// The list editor works on a copy of the stored list and stores it whole on each change.
class DynamicListField : public QWidget {
public:
    // Rows come from the stored list if there is one, otherwise from the default. Filling them
    // stores nothing; the first edit, addition or removal writes the whole list to the manager.
    DynamicListField(ThemeManager& theme, TokenEditingManager& manager, const TokenizerAttribute& attribute)
        : m_theme(theme), m_manager(manager), m_key(attribute.key) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(smallLabel(attribute.title));
        m_rows = new QVBoxLayout;
        column->addLayout(m_rows);
        auto* add = editor_icons::button(
            m_theme, editor_icons::add, [this] { addNewField(); }, 20);
        column->addWidget(add, 0, Qt::AlignHCenter);
        if (const Json* stored = manager.getParamValue(m_key); stored && stored->is_array()) {
            for (const Json& item : *stored) m_items.push_back(textOf(item));
        } else if (attribute.defaultValue && std::holds_alternative<QStringList>(*attribute.defaultValue)) {
            for (const QString& item : std::get<QStringList>(*attribute.defaultValue)) m_items.push_back(item);
        }
        // There is at least one row at all times: an empty one is made here, and removeField
        // refuses to take the last.
        if (m_items.isEmpty()) m_items.push_back(QString());
        rebuild();
    }
    const QStringList& items() const { return m_items; }

    // The new empty item is stored at once, and validateParameters rejects empty items, so the
    // form is invalid until the row is filled or removed.
    void addNewField() {
        m_items.push_back(QString());
        store();
        rebuild();
    }
    void removeField(int index) {
        if (m_items.size() <= 1 || index < 0 || index >= m_items.size()) return;
        m_items.removeAt(index);
        store();
        rebuild();
    }

private:
    // Goes through setParamValue, so each keystroke in a row also validates the form and reports
    // the key.
    void store() {
        Json list = Json::array();
        for (const QString& item : m_items) list.push_back(item.toStdString());
        m_manager.setParamValue(m_key, std::move(list));
    }
    // Rows are made anew after an addition or removal because their handlers hold the index by
    // value. After removing "b" from a, b, c, the row of "c" must write to index 1, not 2.
    void rebuild() {
        while (QLayoutItem* item = m_rows->takeAt(0)) {
            // The click that led here may come from a button inside this row, so the row has to
            // survive until that handler returns. The layout item does not own the widget and is
            // deleted separately.
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            auto* row = new QWidget;
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* field = new QLineEdit(m_items[i]);
            field->setPlaceholderText(QStringLiteral("Item %1").arg(i + 1));
            field->setAccessibleName(QStringLiteral("Item %1").arg(i + 1));
            const int index = static_cast<int>(i);
            // Typing stores the list but does not rebuild the rows, so the line being edited keeps
            // its focus and cursor.
            QObject::connect(field, &QLineEdit::textEdited, row, [this, index](const QString& text) {
                m_items[index] = text;
                store();
            });
            layout->addWidget(field, 1);
            layout->addWidget(editor_icons::button(
                m_theme, editor_icons::remove, [this, index] { removeField(index); }, 20));
            m_rows->addWidget(row);
        }
    }

    ThemeManager& m_theme;
    TokenEditingManager& m_manager;
    QString m_key;
    QStringList m_items;
    QVBoxLayout* m_rows;
};

}  // namespace

QWidget* TokenParameterWidgetFactory::create(TokenEditingManager& manager, QWidget* parent) const {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const RegistryEntry* entry = manager.selectedTokenizerProcessor();
    // The column is returned even when it has no editors, so callers can place it without a null
    // check.
    if (!entry || !entry->tokenProcessorAttibutes) return column;
    for (const TokenizerAttribute& attribute : entry->tokenProcessorAttibutes->attributesList()) {
        layout->addWidget(buildWidgetForParam(manager, attribute));
    }
    return column;
}

QWidget* TokenParameterWidgetFactory::buildWidgetForParam(TokenEditingManager& manager,
                                                          const TokenizerAttribute& attribute) const {
    QWidget* editor = nullptr;
    const QString key = attribute.key;
    // The handlers below keep this raw pointer, so the manager must still exist whenever one of
    // the editors can be edited.
    TokenEditingManager* m = &manager;
    switch (attribute.type) {
        case ParamType::boolean: {
            // What the box shows is what runs: a bool that is not stored as true is off.
            editor =
                new ZvCheckbox(m_theme, manager.boolValue(key), attribute.title, m_theme.current().textTheme.bodyMedium,
                               [m, key](bool value) { m->setParamValue(key, value); });
            break;
        }
        case ParamType::string: {
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 8);
            column->setSpacing(2);
            column->addWidget(smallLabel(attribute.title));
            QString start;
            if (const Json* stored = manager.getParamValue(key)) {
                start = textOf(*stored);
            } else if (attribute.defaultValue && std::holds_alternative<QString>(*attribute.defaultValue)) {
                start = std::get<QString>(*attribute.defaultValue);
            }
            auto* field = new QLineEdit(start);
            field->setAccessibleName(attribute.title);
            // textEdited fires for the user's typing and not for text set by code. A default shown
            // in the field is therefore not stored until the user changes it.
            QObject::connect(field, &QLineEdit::textEdited, field,
                             [m, key](const QString& text) { m->setParamValue(key, text.toStdString()); });
            // Building the form again registers a new field under the same key, and the manager
            // then schedules the old one for deletion.
            manager.registerController(key, field);
            column->addWidget(field);
            editor = box;
            break;
        }
        case ParamType::integer:
        case ParamType::floating: {
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(2);
            column->addWidget(smallLabel(attribute.title));
            QString start;
            if (const Json* stored = manager.getParamValue(key)) {
                start = textOf(*stored);
            } else if (attribute.defaultValue) {
                start = textOf(tokenizer_ai_matching::attributeValueJson(*attribute.defaultValue));
            }
            auto* field = new QLineEdit(start);
            field->setAccessibleName(attribute.title);
            auto* error = smallLabel(QStringLiteral("Invalid ") + toString(attribute.type));
            QPalette pal = error->palette();
            pal.setColor(QPalette::WindowText, m_theme.current().colorScheme.error);
            error->setPalette(pal);
            error->setVisible(false);
            // The same parser decides what is stored and whether the message shows, so the two
            // cannot disagree.
            const TokenEditingManager::Parser parser =
                attribute.type == ParamType::integer ? TokenEditingManager::Parser(parseInt) : parseDouble;
            QObject::connect(field, &QLineEdit::textEdited, field, [m, key, parser, error](const QString& text) {
                m->setParamText(key, text, parser);
                // An empty field is invalid to the manager too, but shows no message. "12x" in an
                // integer field marks the form invalid and shows it.
                error->setVisible(!text.isEmpty() && !parser(text));
            });
            manager.registerController(key, field);
            column->addWidget(field);
            column->addWidget(error);
            editor = box;
            break;
        }
        case ParamType::list:
            // The list editor is not registered with the manager; it lives and dies with the form
            // it is placed in.
            editor = new DynamicListField(m_theme, manager, attribute);
            break;
    }
    setTooltipFrom(editor, attribute);
    return editor;
}

}  // namespace mivra
