// Turns shortcuts.json into bindings and back, resolving command ids through the registry.
#include "services/shortcuts/shortcut_serializer.h"

#include <QStringList>

#include "base/log/logging.h"
#include "base/utils/error.h"

namespace mivra {

using json = nlohmann::ordered_json;

// Works from a default DTO, so a scope or `escToHide` that is absent or null keeps its default: no
// custom bindings for that scope, and true for `escToHide`. Only a root that is not an object
// stops the whole read.
ShortcutsConfigDto ShortcutSerializer::fromJson(const json& value, std::vector<std::string>* skipped) const {
    if (!value.is_object()) throw Error("shortcuts.json is not a JSON object");
    ShortcutsConfigDto dto;
    if (auto it = value.find("appWideCustomShortcuts"); it != value.end())
        dto.appWideCustomShortcuts = _deserializeOwnerShortcuts(*it, "appWideCustomShortcuts", skipped);
    if (auto it = value.find("globalCustomShortcuts"); it != value.end())
        dto.globalCustomShortcuts = _deserializeOwnerShortcuts(*it, "globalCustomShortcuts", skipped);
    if (auto it = value.find("escToHide"); it != value.end() && !it->is_null()) {
        // A value of another type, such as the string "false", leaves `escToHide` at true and is
        // reported only when the caller passed a list.
        if (it->is_boolean())
            dto.escToHide = it->get<bool>();
        else if (skipped)
            skipped->push_back("\"escToHide\" is not true or false: " + it->dump());
    }
    return dto;
}

// A scope that is not an object gives nullopt, while an empty object gives an empty map.
// ShortcutsNotifier tells them apart: it leaves the registry's scope alone for nullopt but applies
// an empty map.
std::optional<OwnerShortcutsMap> ShortcutSerializer::_deserializeOwnerShortcuts(
    const json& value, const char* scope, std::vector<std::string>* skipped) const {
    if (!value.is_object()) return std::nullopt;
    OwnerShortcutsMap owners;
    for (const auto& [ownerId, shortcuts] : value.items()) {
        if (!shortcuts.is_object()) continue;
        // The path, for example "globalCustomShortcuts." plus the owner id, lets a message about a
        // skipped entry name its place in the file.
        owners.set(ownerId, _deserializeShortcuts(shortcuts, std::string(scope) + "." + ownerId, skipped));
    }
    return owners;
}

ShortcutMap ShortcutSerializer::_deserializeShortcuts(const json& object, const std::string& where,
                                                      std::vector<std::string>* skipped) const {
    ShortcutMap map;
    for (const auto& [commandId, record] : object.items()) {
        if (!record.is_object()) {
            if (skipped) skipped->push_back(where + "." + commandId + " is not an object");
            continue;
        }
        auto keyCode = record.find("keyCode");
        // Only a JSON integer passes: 86 is accepted, while 86.0 and "86" are skipped.
        if (keyCode == record.end() || !keyCode->is_number_integer()) {
            if (skipped) skipped->push_back(where + "." + commandId + " has no integer \"keyCode\"");
            continue;
        }
        // A missing or non-boolean modifier counts as false and does not cost the entry.
        // `_serializeShortcuts` relies on this when it leaves false flags out.
        auto flag = [&](const char* name) {
            auto it = record.find(name);
            return it != record.end() && it->is_boolean() && it->get<bool>();
        };
        auto combination = makeCombination(keyCode->get<int64_t>(), flag("control"), flag("shift"), flag("alt"),
                                           flag("meta"), flag("reps"));
        // Ids resolve only against commands the registry already knows, so an owner has to
        // register before the file is read. An unknown id is logged but not added to `skipped`, so
        // it does not mark the file as damaged.
        SerializableIntentPtr intent = m_registry->getIntentById(commandId);
        if (!intent) {
            Logger::get("shortcut_serializer").warning("_deserializeShortcuts() Unknown intent ID: " + commandId);
            continue;
        }
        map.set(combination, intent);
    }
    return map;
}

// A scope without a value is left out rather than written as null, so it reads back as nullopt.
// `escToHide` is written even at its default.
json ShortcutSerializer::toJson(const ShortcutsConfigDto& dto) const {
    json out = json::object();
    if (dto.appWideCustomShortcuts)
        out["appWideCustomShortcuts"] = _serializeOwnerShortcuts(*dto.appWideCustomShortcuts);
    if (dto.globalCustomShortcuts) out["globalCustomShortcuts"] = _serializeOwnerShortcuts(*dto.globalCustomShortcuts);
    out["escToHide"] = dto.escToHide;
    return out;
}

json ShortcutSerializer::_serializeOwnerShortcuts(const OwnerShortcutsMap& map) {
    json out = json::object();
    for (const auto& [ownerId, shortcuts] : map) out[ownerId] = _serializeShortcuts(shortcuts);
    return out;
}

json ShortcutSerializer::_serializeShortcuts(const ShortcutMap& map) {
    json out = json::object();
    for (const auto& [combination, intent] : map) {
        json record = json::object();
        // The label is there for people reading the file; `_deserializeShortcuts` takes the key
        // from "keyCode" alone.
        record["key"] = LogicalKeys::label(combination->keyId()).toStdString();
        record["keyCode"] = combination->keyId();
        // Only set flags are written: a combination with control and shift gets those two and no
        // "meta", "alt" or "reps".
        if (combination->meta()) record["meta"] = true;
        if (combination->control()) record["control"] = true;
        if (combination->alt()) record["alt"] = true;
        if (combination->shift()) record["shift"] = true;
        if (combination->repeats()) record["reps"] = true;
        // A later combination of the same command replaces the earlier one in its place.
        out[intent->serializeId()] = std::move(record);
    }
    return out;
}

// `meta` is shown as Ctrl and `control` as Super, so the text differs from the field names in the
// file: meta and alt with V gives "Ctrl + Alt + V".
QString ShortcutSerializer::asString(const KeyCombination& combination) {
    QStringList parts;
    if (combination.meta()) parts << "Ctrl";
    if (combination.control()) parts << "Super";
    if (combination.alt()) parts << "Alt";
    if (combination.shift()) parts << "Shift";
    // A key without a label still adds an empty part, so meta with such a key reads "Ctrl + " with
    // nothing after it.
    parts << (LogicalKeys::label(combination.keyId()).isEmpty() ? QString() : _replaceArrowsWithSymbols(combination));
    return parts.join(" + ");
}

// Arrows become symbols, and other labels are put in capitals, so a label "v" is shown as "V".
QString ShortcutSerializer::_replaceArrowsWithSymbols(const KeyCombination& combination) {
    switch (combination.keyId()) {
        case LogicalKeys::kArrowUp:
            return QStringLiteral("↑");
        case LogicalKeys::kArrowDown:
            return QStringLiteral("↓");
        case LogicalKeys::kArrowLeft:
            return QStringLiteral("←");
        case LogicalKeys::kArrowRight:
            return QStringLiteral("→");
        default:
            return LogicalKeys::label(combination.keyId()).toUpper();
    }
}

}  // namespace mivra
