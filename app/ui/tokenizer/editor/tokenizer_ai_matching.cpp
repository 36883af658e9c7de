// Comparing an assistant's suggestion with the known tokenizers by what they do when run.
#include "ui/tokenizer/editor/tokenizer_ai_matching.h"

#include <algorithm>

namespace mivra::tokenizer_ai_matching {

namespace {

// Decides whether a suggested definition already exists among the known tokenizers, by reducing
// parameters to a canonical JSON object and comparing the results. findExistingTokenizer
// normalizes the wanted parameters once, then those of each candidate with the same processor,
// until paramsEqual accepts one. Normalization and the type check both read the processor's
// attributes from the registry. For a processor without an entry or attributes that list is empty,
// so every key counts as unknown and no type is refused. No state is kept between calls.
std::vector<TokenizerAttribute> attributesOf(const TokenizerProcessorsRegistry& registry, const QString& procKey) {
    const RegistryEntry* entry = registry.tokenizerRegistryEntries().find(procKey);
    if (!entry || !entry->tokenProcessorAttibutes) return {};
    return entry->tokenProcessorAttibutes->attributesList();
}

}  // namespace

// Qt strings and string lists are converted by hand to std::string; the other alternatives convert
// to Json directly and so keep their own JSON kind, which the comparison with a given parameter
// relies on.
Json attributeValueJson(const AttributeValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) {
                return v.toStdString();
            } else if constexpr (std::is_same_v<T, QStringList>) {
                Json list = Json::array();
                for (const QString& item : v) list.push_back(item.toStdString());
                return list;
            } else {
                return v;
            }
        },
        value);
}

namespace {

std::string textForm(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

Json sortedIfList(const Json& value) {
    if (!value.is_array()) return value;
    std::vector<Json> items(value.begin(), value.end());
    // Sorting by text lets items of mixed kinds be ordered. The string "1" and the number 1 have
    // the same text, so the stable sort leaves them in their given order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Json& a, const Json& b) { return textForm(a) < textForm(b); });
    return Json(items);
}

bool hasType(const Json& value, ParamType type) {
    switch (type) {
        case ParamType::boolean:
            return value.is_boolean();
        case ParamType::string:
            return value.is_string();
        // A value written as 3.0 is a floating number in JSON and is refused here, while the
        // floating case below accepts both 3 and 3.0.
        case ParamType::integer:
            return value.is_number_integer();
        case ParamType::floating:
            return value.is_number();
        case ParamType::list:
            // An empty list passes, since there is no item to fail the check.
            return value.is_array() &&
                   std::all_of(value.begin(), value.end(), [](const Json& i) { return i.is_string(); });
    }
    return false;
}

}  // namespace

Json normalizeParams(const TokenizerProcessorsRegistry& registry, const QString& procKey, const Json& params) {
    Json out = Json::object();
    const std::vector<TokenizerAttribute> attributes = attributesOf(registry, procKey);
    for (const TokenizerAttribute& attribute : attributes) {
        const std::string key = attribute.key.toStdString();
        const auto it = params.find(key);
        if (attribute.type == ParamType::boolean) {
            // The attribute's default is not consulted for a bool: true is written out even where
            // it is the default.
            if (it != params.end() && it->is_boolean() && it->get<bool>()) out[key] = true;
            continue;
        }
        if (it == params.end()) {
            // The null makes a missing required key equal to one given explicitly as null.
            if (attribute.required) out[key] = nullptr;
            continue;
        }
        // With an optional default of 4, a given 4 is left out and equals an absent key, while 5
        // is kept. A required key is kept even at its default.
        if (attribute.required || !attribute.defaultValue || *it != attributeValueJson(*attribute.defaultValue))
            out[key] = sortedIfList(*it);
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const bool known = std::any_of(attributes.begin(), attributes.end(),
                                       [&](const TokenizerAttribute& a) { return a.key == key; });
        // Keeping unknown keys means that a definition with an extra key does not match one
        // without it.
        if (!known) out[it.key()] = sortedIfList(it.value());
    }
    return out;
}

bool paramsEqual(const Json& a, const Json& b) {
    // Equal sizes make the one-way loop enough: if each key of a is in b, b can have no others.
    // Without this check, extra keys in b would go unnoticed.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || *other != it.value()) return false;
    }
    return true;
}

std::shared_ptr<const TokenizerRecordDto> findExistingTokenizer(
    const TokenizerProcessorsRegistry& registry, const std::vector<std::shared_ptr<TokenizerRecordDto>>& all,
    const QString& procKey, const Json& params) {
    const Json wanted = normalizeParams(registry, procKey, params);
    for (const auto& record : all) {
        // Both sides must share the processor, because the record's parameters are normalized
        // below with the attributes of procKey.
        if (record->tokenizerProcKey != procKey) continue;
        if (paramsEqual(wanted, normalizeParams(registry, procKey, record->params))) return record;
    }
    return nullptr;
}

std::optional<QString> wrongParameterType(const TokenizerProcessorsRegistry& registry, const QString& procKey,
                                          const Json& params) {
    for (const TokenizerAttribute& attribute : attributesOf(registry, procKey)) {
        const auto it = params.find(attribute.key.toStdString());
        // A missing or null parameter counts as not given and is passed over. The first one of a
        // wrong type ends the loop, so the message names a single parameter.
        if (it == params.end() || it->is_null() || hasType(*it, attribute.type)) continue;
        return QStringLiteral("The suggested parameter \"%1\" is not of type %2: %3")
            .arg(attribute.key, toString(attribute.type), QString::fromStdString(it->dump()));
    }
    return std::nullopt;
}

}  // namespace mivra::tokenizer_ai_matching
