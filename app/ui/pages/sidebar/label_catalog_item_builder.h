#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "services/view_model/source_catalog_vm.h"
#include "ui/pages/sidebar/catalog_item_builder.h"

namespace mivra {

class EditingLabelWidget;

class LabelCatalogItemBuilder {
public:
    // Row and drag feedback: the label row; menu: "Move to root", "Rename", "Delete"; the placeholder's row: the
    // label editor.
    static const CatalogItemBuilder& catalogItemBuilder();
};

// A label's row: icon and title, or the label editor while its view model is editing. A double click renames.
class LabelWidget : public CatalogItemFace {
    Q_OBJECT

public:
    LabelWidget(CatalogRowContext& context, std::shared_ptr<LabelCatalogItemDto> label, QWidget* parent = nullptr);
    ~LabelWidget() override;

    EditingLabelWidget* editor() const { return m_editor; }
    // The title the row shows.
    QString titleText() const { return text(); }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void refresh();

    CatalogRowContext& m_context;
    std::shared_ptr<LabelCatalogItemDto> m_label;
    std::shared_ptr<CatalogItemVm> m_vm;
    int m_listener = 0;
    QPointer<EditingLabelWidget> m_editor;
};

// The label editor: names a new label (the placeholder) or renames one. Enter saves, Escape cancels, both kept
// from the window's own handling; leaving the field saves, or cancels when there is nothing to save.
class EditingLabelWidget : public QWidget {
    Q_OBJECT

public:
    static EditingLabelWidget* forExisting(CatalogRowContext& context, std::shared_ptr<LabelCatalogItemDto> label,
                                           QWidget* parent = nullptr);
    static EditingLabelWidget* creating(CatalogRowContext& context, const CreatingCatalogItem& placeholder,
                                        QWidget* parent = nullptr);
    ~EditingLabelWidget() override;

    // The field that holds the focus while the editor is shown.
    QLineEdit* titleFocusNode() const { return m_field; }
    // The placeholder's key, for a creating editor.
    const QString& widgetKey() const { return m_widgetKey; }

    // Saves when there is a text to save, else cancels.
    void attemptCreateOrCancel();
    // Saves a non-empty text; false (nothing changed) for an empty one.
    bool attemptCreate();
    void cancelEditingOrCreating();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    EditingLabelWidget(CatalogRowContext& context, std::shared_ptr<LabelCatalogItemDto> existing,
                       std::optional<CreatingCatalogItem> creating, QWidget* parent);
    void attemptLater();

    CatalogRowContext& m_context;
    std::shared_ptr<LabelCatalogItemDto> m_existingLabel;
    std::optional<CreatingCatalogItem> m_creatingItem;
    std::shared_ptr<CatalogItemVm> m_vm;
    QString m_widgetKey;
    QLineEdit* m_field;
    // Set once the editor has saved or cancelled: a later focus loss or click must not act again.
    bool m_done = false;
    bool m_focusAsked = false;
};

}  // namespace mivra
