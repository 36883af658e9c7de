// The file rows of the catalog and their menu.
#include "ui/pages/sidebar/file_catalog_item_builder.h"

#include <QMenu>

#include "core/error_handler.h"
#include "services/view_model/source_catalog_vm.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/plain_text.h"
#include "ui/widgets/shared/popup_menu_item.h"

namespace mivra {

namespace {

// The command whose key combination the "open externally" entry shows.
constexpr const char* kOpenInExtAppIntentId = "openInExtApp";
// Upper bound for the tooltip text: a path of 5000 characters would show its first 4096 and "…".
constexpr qsizetype kMaxToolTipChars = 4096;

// The cast is unchecked, so this may be called only for file entries, which getBuilder() ensures
// by choosing the set from the entry. The widget comes back without a parent, and the caller has
// to place it in a layout or give it one.
QWidget* fileRow(CatalogRowContext& context, const std::shared_ptr<CatalogItemDto>& entry) {
    return new FileWidget(context, std::static_pointer_cast<FileCatalogItemDto>(entry));
}

}  // namespace

// One set is built on the first call and shared by the file rows. It must stay static: a row keeps
// a pointer to menuItemsBuilder and calls it whenever its menu opens.
const CatalogItemBuilder& FileCatalogItemBuilder::catalogItemBuilder() {
    static const CatalogItemBuilder builder{
        .rowBuilder = fileRow,
        .feedbackBuilder = fileRow,
        .menuItemsBuilder =
            [](QMenu* menu, CatalogRowContext& context, const std::shared_ptr<CatalogItemDto>& entry) {
                // The actions run after this function has returned, so they hold a pointer to the
                // context, which must outlive the menu, and their own copy of the path or the
                // entry.
                CatalogRowContext* ctx = &context;
                const QString path = static_cast<const FileCatalogItemDto&>(*entry).path;
                PopupMenuItemOptions open;
                // Calling an empty std::function would throw, so without a lookup the entry simply
                // shows no key combination.
                if (context.shortcutOf) open.shortcut = context.shortcutOf(kOpenInExtAppIntentId);
                popupMenuItem(
                    context.theme, menu, Icon::openInNew, QStringLiteral("Open in External Associated Application"),
                    [ctx, path] {
                        ErrorHandler::runGuarded([&] { ZvActions::openFileInExternalAppAction(path, ctx->launchUrl); });
                    },
                    open);
                popupMenuItem(context.theme, menu, Icon::moveToTop, QStringLiteral("Move to root"), [ctx, entry] {
                    ErrorHandler::runGuarded([&] { ZvActions::moveCatalogItemToRoot(ctx->catalog, entry); });
                });
                popupMenuItem(context.theme, menu, Icon::deleteIcon, QStringLiteral("Remove"), [ctx, entry] {
                    ErrorHandler::runGuarded([&] { ctx->catalog.catalogItemsFamily().read(entry)->remove(); });
                });
            },
        .creatingRowBuilder = {},
    };
    return builder;
}

// The face starts with an empty text because the name comes from the view model, which can be read
// only once m_file is set.
FileWidget::FileWidget(CatalogRowContext& context, std::shared_ptr<FileCatalogItemDto> file, QWidget* parent)
    : CatalogItemFace(
          context.theme, Icon::description, [&theme = context.theme] { return theme.extension().fileIconColor; },
          QString(), parent),
      m_file(std::move(file)) {
    setMinimumHeight(kCatalogRowHeight);
    // Uses the member, since the parameter `file` has been moved from.
    m_vm = context.catalog.catalogItemsFamily().read(m_file);
    // The raw pointer stays valid in the listener because m_vm owns the same object for the life
    // of the row.
    auto* fileVm = static_cast<FileCatalogItemVm*>(m_vm.get());
    setText(fileVm->fileName());
    // Every path the system can open fits whole (PATH_MAX); a longer one written into catalog.json by hand is cut.
    setToolTip(plainToolTip(boundedText(m_file->path, kMaxToolTipChars)));
    m_listener = m_vm->addListener([this, fileVm] { setText(fileVm->fileName()); });
}

// The listener captures this row, so it has to be removed before the row is gone.
FileWidget::~FileWidget() {
    m_vm->removeListener(m_listener);
}

}  // namespace mivra
