#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/shortcuts/shortcut_registry.h"

namespace mivra {

// Owner id to that owner's custom bindings, in the file's order.
using OwnerShortcutsMap = InsertionOrderedMap<std::string, ShortcutMap>;

struct ShortcutsConfigDto {
    std::optional<OwnerShortcutsMap> appWideCustomShortcuts;
    std::optional<OwnerShortcutsMap> globalCustomShortcuts;
    bool escToHide = true;

    static ShortcutsConfigDto kDefault() { return {}; }
};

// Turns shortcuts.json into bindings and back; command ids are resolved through the registry.
class ShortcutSerializer {
public:
    explicit ShortcutSerializer(std::shared_ptr<const CommonShortcutRegistry> registry)
        : m_registry(std::move(registry)) {}

    // Throws mivra::Error when the file is not a JSON object. A malformed entry (a command value that is not an
    // object, a missing or non-integer "keyCode", a non-bool "escToHide") is skipped and described in
    // `skippedEntries`, so one bad entry never costs the user the rest of the file.
    ShortcutsConfigDto fromJson(const nlohmann::ordered_json& json,
                                std::vector<std::string>* skippedEntries = nullptr) const;
    nlohmann::ordered_json toJson(const ShortcutsConfigDto& dto) const;

    // "Ctrl + Alt + V": the modifiers with their Linux names, then the key.
    static QString asString(const KeyCombination& combination);

private:
    std::optional<OwnerShortcutsMap> _deserializeOwnerShortcuts(const nlohmann::ordered_json& value, const char* scope,
                                                                std::vector<std::string>* skipped) const;
    ShortcutMap _deserializeShortcuts(const nlohmann::ordered_json& object, const std::string& where,
                                      std::vector<std::string>* skipped) const;
    static nlohmann::ordered_json _serializeOwnerShortcuts(const OwnerShortcutsMap& map);
    static nlohmann::ordered_json _serializeShortcuts(const ShortcutMap& map);
    static QString _replaceArrowsWithSymbols(const KeyCombination& combination);

    std::shared_ptr<const CommonShortcutRegistry> m_registry;
};

}  // namespace mivra
