#pragma once

#include <QWidget>
#include <memory>

#include "ui/pages/sidebar/catalog_item_builder.h"

namespace mivra {

class CatalogItemVm;
class FileCatalogItemDto;

class FileCatalogItemBuilder {
public:
    // Row and drag feedback: the file row; menu: "Open in External Associated Application", "Move to root",
    // "Remove".
    static const CatalogItemBuilder& catalogItemBuilder();
};

// A file's row: the text-file icon and the base name, the full path as tooltip; the name is read again when the
// file's view model notifies (the end of its sync).
class FileWidget : public CatalogItemFace {
    Q_OBJECT

public:
    FileWidget(CatalogRowContext& context, std::shared_ptr<FileCatalogItemDto> file, QWidget* parent = nullptr);
    ~FileWidget() override;

    QString nameText() const { return text(); }

private:
    std::shared_ptr<FileCatalogItemDto> m_file;
    std::shared_ptr<CatalogItemVm> m_vm;
    int m_listener = 0;
};

}  // namespace mivra
