#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace mivra {

class CatalogItemDto;
class SourceCatalogVm;

// The catalog actions that several views start. No state: each goes through the catalog holder.
class ZvActions {
public:
    // Shows a short notice to the user (the main page's message controller).
    using MessageSink = std::function<void(const QString& text)>;
    // Opens a URL in the application the system associates with it; false when it could not.
    using UrlLauncher = std::function<bool(const QUrl& url)>;

    // Adds each dropped path as a file entry under the root, in drop order. Paths already catalogued are skipped
    // and named together in one notice ("File(s) already exist: " + base names); so are folders, which no reader of
    // the catalog could open as a file.
    static void addDroppedFileToCatalog(const QStringList& paths, const MessageSink& messages,
                                        SourceCatalogVm& catalog);
    // Asks the system to open the file in its own application (a file URL, never a command line); nothing
    // without a path, and a path that does not exist is only logged.
    static void openFileInExternalAppAction(const std::optional<QString>& path, const UrlLauncher& launcher = {});
    // Makes the entry the last top-level entry; an entry already there stays where it is.
    static void moveCatalogItemToRoot(SourceCatalogVm& catalog, const std::shared_ptr<CatalogItemDto>& entry);

    static constexpr const char* kFoldersRefusedMessage = "Folders cannot be added to the catalog: ";
};

}  // namespace mivra
