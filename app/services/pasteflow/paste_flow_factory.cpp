// The registered paste flows and the choice of the one to run, with the current settings' delays read each time
// a flow is made.
#include "services/pasteflow/paste_flow_factory.h"

#include <stdexcept>

namespace mivra {

// Registers the flows in the order the menu lists them. Each creator holds the context and the
// delay reader, not the delays, so the reader runs anew for every flow created.
std::unique_ptr<PasteFlowFactory> PasteFlowFactory::_mac(Deps deps) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<PasteFlowFactory> factory(new PasteFlowFactory());
    const PasteFlowContext context = deps.context;
    auto switchDelays = deps.switchPasteDelays;
    auto restoreDelays = deps.switchPasteRestoreDelays;
    factory->_register(
        [context, switchDelays] { return std::make_shared<CopyHideSwitchPasteFlow>(context, switchDelays()); },
        PasteFlowKey::copyHideSwitchPasteFlow, {"_chspf", "Copy, Hide, Paste", true, {"edit-paste", 0}});
    factory->_register(
        [context, restoreDelays] { return std::make_shared<CopyHideSwitchPasteRestoreFlow>(context, restoreDelays()); },
        PasteFlowKey::copyHideSwitchPasteRestoreFlow, {"_chsprf", "Copy, Hide, Paste, Restore", true, {{}, 0xE900}});
    factory->_register([context] { return std::make_shared<CopyHideFlow>(context); }, PasteFlowKey::copyHideFlow,
                       {"_chf", "Copy, Hide", false, {{}, 0xE901}});
    factory->_register([context] { return std::make_shared<CopyFlow>(context); }, PasteFlowKey::copyFlow,
                       {"_cf", "Copy only", false, {"edit-copy", 0}});
    return factory;
}

void PasteFlowFactory::_register(std::function<std::shared_ptr<PasteFlow>()> factory, PasteFlowKey key,
                                 FlowMenuItem item) {
    // Tested before storing, so a duplicate cannot replace the record already there.
    if (m_records.contains(item.key))
        throw std::invalid_argument("paste flow key " + item.key.toStdString() + " already registered");
    // Copied first because `item`, including its key, is moved into the record on the next line.
    const QString textKey = item.key;
    m_records.set(textKey, PasteFlowFactoryRecord{std::move(factory), std::move(item), key});
}

// The permission selects only the default; a registered key is used whether or not it is granted.
// For example, "_cf" gives a CopyFlow in both cases, while an unknown key without the permission
// gives "_chf".
std::shared_ptr<PasteFlow> PasteFlowFactory::getFlowOrDefault(const std::optional<QString>& key,
                                                              bool accessibilityGranted) const {
    const QString& defaultKey = accessibilityGranted ? m_defaultGranted : m_defaultNotGranted;
    if (const PasteFlowFactoryRecord* record = m_records.find(key.value_or(defaultKey))) return record->factory();
    // Not checked for null: both default keys have to stay registered in _mac().
    return m_records.find(defaultKey)->factory();
}

std::vector<FlowMenuItem> PasteFlowFactory::getPasteFlowMenuItems() const {
    std::vector<FlowMenuItem> items;
    // Copies the entries, so the caller's list is independent of the records.
    for (const auto& [key, record] : m_records) items.push_back(record.menuItem);
    return items;
}

}  // namespace mivra
