// The catalog actions several views share: adding dropped files (folders and files already present are refused
// with one notice), opening a file in its external application and moving an entry to the root.
#include "services/view_model/zv_actions.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "base/log/logging.h"
#include "services/view_model/source_catalog_vm.h"

namespace mivra {

namespace {

Logger& log() {
    return Logger::get("actions");
}

}  // namespace

void ZvActions::addDroppedFileToCatalog(const QStringList& paths, const MessageSink& messages,
                                        SourceCatalogVm& catalog) {
    log().finer([&] { return "onDragDone " + std::to_string(paths.size()) + " files dropped"; });
    if (paths.isEmpty()) return;
    QStringList skipped;
    QStringList folders;
    for (const QString& path : paths) {
        log().fine("File dropped: " + path.toStdString());
        // A folder is turned away before the catalog sees it. A path that does not exist is no
        // directory either, so it goes on to addChild() like a file.
        if (QFileInfo(path).isDir()) {
            log().warning("Folder dropped, not added: " + logPath(path));
            folders << QFileInfo(path).fileName();
            continue;
        }
        try {
            // Needs a loaded tree: rootVm() throws a state error before that, and only the
            // duplicate exception is caught here, so the error would leave the loop and reach the
            // caller.
            catalog.rootVm()->addChild(std::make_shared<FileCatalogItemDto>(path));
        } catch (const FileAlreadyExistsException& e) {
            log().warning("File already exists: " + logPath(e.path));
            skipped << QFileInfo(e.path).fileName();
        }
    }
    QStringList notice;
    if (!skipped.isEmpty()) notice << QStringLiteral("File(s) already exist: ") + skipped.join(QStringLiteral(", "));
    if (!folders.isEmpty()) notice << QString::fromLatin1(kFoldersRefusedMessage) + folders.join(QStringLiteral(", "));
    // One notice covers the whole drop. A known file a.txt dropped with a folder docs gives two
    // lines, "File(s) already exist: a.txt" and "Folders cannot be added to the catalog: docs".
    if (!notice.isEmpty() && messages) messages(notice.join(QLatin1Char('\n')));
}

void ZvActions::openFileInExternalAppAction(const std::optional<QString>& path, const UrlLauncher& launcher) {
    if (!path) return;
    const QUrl url = QUrl::fromLocalFile(*path);
    // The existence test comes first, so no launcher is started for a missing path;
    // QDesktopServices stands in when the caller passes no launcher.
    const bool opened = QFileInfo::exists(*path) && (launcher ? launcher(url) : QDesktopServices::openUrl(url));
    if (!opened) log().info("Could not open file: " + logPath(*path));
}

void ZvActions::moveCatalogItemToRoot(SourceCatalogVm& catalog, const std::shared_ptr<CatalogItemDto>& entry) {
    const auto& tree = catalog.state().srcCatalogDto;
    if (!tree) return;
    // The result is dropped on purpose of the contract: a refusal, as for an entry already under
    // the root, changes nothing.
    catalog.moveCatalogItem(entry, tree->rootCatalogItem);
}

}  // namespace mivra
