#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "base/config/tokenizer_catalog_dto.h"
#include "sync/tokenization/tokenizer_processors_registry.h"

namespace mivra {

// How the assistant panel compares a suggested definition with the known tokenizers, and checks it before use.
namespace tokenizer_ai_matching {

// An attribute's default value as a parameter value.
Json attributeValueJson(const AttributeValue& value);

// The parameters as the processor will run them: required keys kept (missing ones as null), a bool only when true
// (absent and false run alike), other optional values only when they differ from their default, unknown keys kept,
// lists sorted by their items' text.
Json normalizeParams(const TokenizerProcessorsRegistry& registry, const QString& procKey, const Json& params);
bool paramsEqual(const Json& a, const Json& b);

// The first tokenizer (built-ins first) with the same processor whose parameters run the same as `params`.
std::shared_ptr<const TokenizerRecordDto> findExistingTokenizer(
    const TokenizerProcessorsRegistry& registry, const std::vector<std::shared_ptr<TokenizerRecordDto>>& all,
    const QString& procKey, const Json& params);

// Empty when every parameter the processor knows has its type; else the message that refuses the suggestion.
std::optional<QString> wrongParameterType(const TokenizerProcessorsRegistry& registry, const QString& procKey,
                                          const Json& params);

}  // namespace tokenizer_ai_matching
}  // namespace mivra
