// Typed reads of a tokenizer record's params; a parameter of the wrong type or a missing required one means the
// tokenizer cannot be built.
#include "sync/tokenization/tokenizer_params.h"

namespace mivra::params {

namespace {

// Params that are not an object, an absent key and a JSON null all give nullptr, so the readers
// below treat them alike. The pointer leads into config and must not outlive it.
const TokenizerConfig* find(const TokenizerConfig& config, const char* key) {
    if (!config.is_object()) return nullptr;
    auto it = config.find(key);
    if (it == config.end() || it->is_null()) return nullptr;
    return &*it;
}

// A null value is reported as "nothing". For a matchPattern of 5 the text ends in: must be a text,
// got number.
[[noreturn]] void typeError(const char* key, const char* expected, const TokenizerConfig* value) {
    throw ParamTypeError(std::string("Tokenizer parameter \"") + key + "\" must be " + expected + ", got " +
                         (value ? std::string(value->type_name()) : std::string("nothing")));
}

}  // namespace

bool isSet(const TokenizerConfig& config, const char* key) {
    const TokenizerConfig* value = find(config, key);
    // Unlike strictBool, a wrong type is no error here: the text "true" simply gives false.
    return value && value->is_boolean() && value->get<bool>();
}

bool strictBool(const TokenizerConfig& config, const char* key) {
    const TokenizerConfig* value = find(config, key);
    if (!value) return false;
    if (!value->is_boolean()) typeError(key, "a bool", value);
    return value->get<bool>();
}

QString requiredText(const TokenizerConfig& config, const char* key) {
    const TokenizerConfig* value = find(config, key);
    // typeError never returns, so value is known to be non-null and a text below this check.
    if (!value || !value->is_string()) typeError(key, "a text", value);
    return QString::fromStdString(value->get<std::string>());
}

QStringList requiredTextList(const TokenizerConfig& config, const char* key) {
    const TokenizerConfig* value = find(config, key);
    if (!value || !value->is_array()) typeError(key, "a list of texts", value);
    QStringList list;
    for (const auto& element : *value) {
        // Passes the element, not the list, so that ["a", 1] reports "got number" instead of "got
        // array". An empty list passes and gives an empty result.
        if (!element.is_string()) typeError(key, "a list of texts", &element);
        list.append(QString::fromStdString(element.get<std::string>()));
    }
    return list;
}

std::optional<int64_t> optionalInt(const TokenizerConfig& config, const char* key) {
    const TokenizerConfig* value = find(config, key);
    if (!value) return std::nullopt;
    // A number written as 3.0 is a floating-point value in JSON for this library and is refused,
    // even though it is whole.
    if (!value->is_number_integer()) typeError(key, "an integer", value);
    return value->get<int64_t>();
}

}  // namespace mivra::params
