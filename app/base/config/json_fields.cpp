// Typed reads of the fields of configuration and extension files: a value of the wrong kind throws
// ConfigFormatError, and a file nested too deep is refused before it is parsed, so no reader can overflow the stack.
#include "base/config/json_fields.h"

#include <cmath>

#include "base/log/logging.h"

namespace mivra {

Json parseJson(std::string_view text) {
    // A scan of the brackets outside strings: cheap next to the parse, and it needs no stack of its own.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                throw ConfigFormatError("The JSON text nests arrays and objects deeper than " +
                                        std::to_string(kMaxJsonDepth) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The parser's message quotes the token it read last, which may be a whole string of the text (a user's
        // path, an answer echoing a user's sample): only where and why goes on, into errors and the log.
        std::string reason = e.what();
        if (const size_t quote = reason.find("; last read:"); quote != std::string::npos) reason.resize(quote);
        throw ConfigFormatError("The text is not valid JSON: " + reason);
    }
}

namespace json_fields {

namespace {

[[noreturn]] void wrongKind(std::string_view key, const char* expected, const Json& value) {
    throw ConfigFormatError("Invalid value for \"" + logValue(key) + "\": expected " + expected + ", got " +
                            quotedText(value));
}

}  // namespace

std::string compactText(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string quotedText(const Json& value) {
    // A long text is cut before it is written out as JSON: that form would be as long again.
    if (value.is_string() && value.get_ref<const std::string&>().size() > kLoggedValueBytes) {
        std::string quoted(1, '"');
        quoted.append(logValue(value.get_ref<const std::string&>())).push_back('"');
        return quoted;
    }
    return logValue(compactText(value));
}

Json textList(const std::vector<QString>& list) {
    Json json = Json::array();
    for (const auto& s : list) json.push_back(s.toStdString());
    return json;
}

const Json* given(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) wrongKind(what, "a JSON object", value);
    return value;
}

bool readBool(const Json& object, std::string_view key, bool fallback) {
    return readOptionalBool(object, key).value_or(fallback);
}

std::optional<bool> readOptionalBool(const Json& object, std::string_view key) {
    const Json* value = given(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrongKind(key, "a bool", *value);
    return value->get<bool>();
}

bool readRequiredBool(const Json& object, std::string_view key) {
    auto value = readOptionalBool(object, key);
    if (!value) throw ConfigFormatError("Missing required key \"" + std::string(key) + "\"");
    return *value;
}

std::optional<int64_t> readOptionalInt(const Json& object, std::string_view key) {
    const Json* value = given(object, key);
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        auto u = value->get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) wrongKind(key, "a 64-bit integer", *value);
        return int64_t(u);
    }
    if (!value->is_number_float()) wrongKind(key, "a number", *value);
    const double truncated = std::trunc(value->get<double>());
    // Converting a double outside the int64 range is undefined; 2^63 itself is already outside.
    if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        wrongKind(key, "a 64-bit integer", *value);
    return int64_t(truncated);
}

int64_t readInt(const Json& object, std::string_view key, int64_t fallback) {
    return readOptionalInt(object, key).value_or(fallback);
}

double readDouble(const Json& object, std::string_view key, double fallback) {
    const Json* value = given(object, key);
    if (!value) return fallback;
    if (!value->is_number()) wrongKind(key, "a number", *value);
    return value->get<double>();
}

std::optional<QString> readOptionalString(const Json& object, std::string_view key) {
    const Json* value = given(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongKind(key, "a text", *value);
    return QString::fromStdString(value->get_ref<const std::string&>());
}

QString readRequiredString(const Json& object, std::string_view key) {
    auto value = readOptionalString(object, key);
    if (!value) throw ConfigFormatError("Missing required key \"" + std::string(key) + "\"");
    return *value;
}

std::vector<QString> readStringList(const Json& value, std::string_view key) {
    if (!value.is_array()) wrongKind(key, "a list", value);
    std::vector<QString> result;
    result.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) wrongKind(key, "a list of texts", value);
        result.push_back(QString::fromStdString(element.get_ref<const std::string&>()));
    }
    return result;
}

int enumIndex(const Json* value, const std::string_view* names, size_t count) {
    std::string supported;
    for (size_t i = 0; i < count; ++i) supported.append(i ? ", " : "").append(names[i]);
    if (!value) throw ConfigFormatError("A value must be provided. Supported values: " + supported);
    if (value->is_string()) {
        const auto& name = value->get_ref<const std::string&>();
        for (size_t i = 0; i < count; ++i)
            if (names[i] == name) return int(i);
        throw ConfigFormatError("`" + logValue(name) + "` is not one of the supported values: " + supported);
    }
    throw ConfigFormatError("`" + quotedText(*value) + "` is not one of the supported values: " + supported);
}

}  // namespace json_fields
}  // namespace mivra
