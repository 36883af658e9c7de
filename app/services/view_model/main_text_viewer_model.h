#pragma once

#include <QString>
#include <optional>

#include "services/view_model/state_notifier.h"

namespace mivra {

class SourceCatalogVm;
class TextViewerExtensionPoint;

// What the main viewer shows: the catalog's selected file and the viewer's extension point.
struct TextViewerState {
    QString selectedFilePath;
    TextViewerExtensionPoint* textViewerExtensionPoint = nullptr;
    friend bool operator==(const TextViewerState& a, const TextViewerState& b) {
        return a.selectedFilePath == b.selectedFilePath && a.textViewerExtensionPoint == b.textViewerExtensionPoint;
    }
};

// Follows the catalog's selected file entry (compared by path): none without one. It publishes only when another
// file is selected, so the viewer is not rebuilt by other catalog changes.
class TextViewerModelSyncedWithSourceCatalog : public StateNotifier<std::optional<TextViewerState>> {
public:
    TextViewerModelSyncedWithSourceCatalog(SourceCatalogVm& catalog, TextViewerExtensionPoint* extensionPoint);
    ~TextViewerModelSyncedWithSourceCatalog() override;

private:
    std::optional<TextViewerState> build() const;

    SourceCatalogVm& m_catalog;
    TextViewerExtensionPoint* m_extensionPoint;
    int m_listener = 0;
};

}  // namespace mivra
