#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utils/error.h"

namespace mivra {

using Json = nlohmann::ordered_json;

// A value in a configuration or extension file that its record does not accept (wrong kind, missing required key,
// enumeration name outside its list).
class ConfigFormatError : public Error {
public:
    using Error::Error;
};

// The deepest nesting of arrays and objects a file may have. The records built from a file, and their readers and
// writers, go one call deeper per level: a file nested far deeper (50,000 levels are 2 MB of valid JSON) would
// overflow the stack. The catalog's labels take two levels each, so this allows labels some 250 deep.
inline constexpr int kMaxJsonDepth = 512;

// Json::parse of a file's text (or any outside text). Text nested deeper than kMaxJsonDepth is refused with
// ConfigFormatError before anything is built from it; invalid JSON throws ConfigFormatError with the parser's
// place and reason, never with the text it read.
Json parseJson(std::string_view text);

namespace json_fields {

// The member `key` of `object`, or null when it is missing or JSON null: both mean "not given".
const Json* given(const Json& object, std::string_view key);

// `value` must be a JSON object (`what` names it in the error).
const Json& requireObject(const Json& value, std::string_view what);

bool readBool(const Json& object, std::string_view key, bool fallback);
// A JSON number truncated toward zero.
int64_t readInt(const Json& object, std::string_view key, int64_t fallback);
std::optional<int64_t> readOptionalInt(const Json& object, std::string_view key);
double readDouble(const Json& object, std::string_view key, double fallback);
std::optional<bool> readOptionalBool(const Json& object, std::string_view key);
std::optional<QString> readOptionalString(const Json& object, std::string_view key);
QString readRequiredString(const Json& object, std::string_view key);
bool readRequiredBool(const Json& object, std::string_view key);
std::vector<QString> readStringList(const Json& value, std::string_view key);

// Index of the enumeration name `value` among `names`. `value` null (not given) fails with "A value must be
// provided. Supported values: ..."; anything else outside the names with "`<value>` is not one of the supported
// values: ...".
int enumIndex(const Json* value, const std::string_view* names, size_t count);
template <size_t N>
int enumIndex(const Json* value, const std::array<std::string_view, N>& names) {
    return enumIndex(value, names.data(), N);
}

// `value` as one line of compact JSON, for log lines and error texts; invalid UTF-8 is replaced, never thrown.
std::string compactText(const Json& value);
// `value` as a log line or an error's text quotes a value read from a file: compactText cut to about
// kLoggedValueBytes (a 15 MB text must not become a 15 MB line or status-bar detail).
std::string quotedText(const Json& value);
// A list of texts as a JSON array.
Json textList(const std::vector<QString>& list);

inline Json optionalText(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json();
}
inline std::string text(const QString& value) {
    return value.toStdString();
}

}  // namespace json_fields
}  // namespace mivra
