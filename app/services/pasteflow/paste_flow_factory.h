#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "services/pasteflow/paste_flow.h"
#include "services/shortcuts/ordered_map.h"

namespace mivra {

// A menu entry's icon: a named icon of the desktop theme, or a glyph of the application's icon font.
struct FlowIcon {
    QString themeName;
    char32_t glyph = 0;
};

struct FlowMenuItem {
    QString key;
    QString title;
    bool requiresAccessibility = false;
    FlowIcon icon;
};

struct PasteFlowFactoryRecord {
    std::function<std::shared_ptr<PasteFlow>()> factory;
    FlowMenuItem menuItem;
    PasteFlowKey key;
};

// The registered paste flows and the choice of the flow to run.
class PasteFlowFactory {
public:
    struct Deps {
        PasteFlowContext context;
        // The current settings ("pasteFlowCHPSwitch", "pasteFlowCHPSwitchRestore"), read each time a flow is created.
        std::function<CopyHideSwitchPasteFlowConfigDto()> switchPasteDelays = [] {
            return CopyHideSwitchPasteFlowConfigDto::kDefault();
        };
        std::function<CopyHideSwitchPasteRestoreFlowConfigDto()> switchPasteRestoreDelays = [] {
            return CopyHideSwitchPasteRestoreFlowConfigDto::kDefault();
        };
    };

    static std::unique_ptr<PasteFlowFactory> _mac(Deps deps);

    // A new flow of `key`; none or an unregistered key gives the default: "_chspf" when the permission is granted,
    // else "_chf".
    std::shared_ptr<PasteFlow> getFlowOrDefault(const std::optional<QString>& key, bool accessibilityGranted) const;
    std::vector<FlowMenuItem> getPasteFlowMenuItems() const;
    const InsertionOrderedMap<QString, PasteFlowFactoryRecord>& getPasteFlowRecords() const { return m_records; }

private:
    PasteFlowFactory() = default;
    // Throws std::invalid_argument for a key already registered.
    void _register(std::function<std::shared_ptr<PasteFlow>()> factory, PasteFlowKey key, FlowMenuItem item);

    InsertionOrderedMap<QString, PasteFlowFactoryRecord> m_records;
    QString m_defaultGranted = "_chspf";
    QString m_defaultNotGranted = "_chf";
};

}  // namespace mivra
