#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/utils/error.h"

namespace mivra {

// The `params` map of a tokenizer record, handed unchanged to the processors.
using TokenizerConfig = nlohmann::ordered_json;

// A parameter of the wrong type (or a required one missing): the tokenizer cannot be built.
class ParamTypeError : public Error {
public:
    using Error::Error;
};

namespace params {

// True only when the value is the bool true; anything else (absent, false, other types) counts as not set.
bool isSet(const TokenizerConfig& config, const char* key);
// Absent or null gives false; a value that is not a bool throws ParamTypeError.
bool strictBool(const TokenizerConfig& config, const char* key);
// A required text; throws ParamTypeError when missing or not a text.
QString requiredText(const TokenizerConfig& config, const char* key);
// A required list of texts, copied; throws ParamTypeError when missing or not a list of texts.
QStringList requiredTextList(const TokenizerConfig& config, const char* key);
// An optional integer; absent or null gives none, another type throws ParamTypeError.
std::optional<int64_t> optionalInt(const TokenizerConfig& config, const char* key);

}  // namespace params
}  // namespace mivra
