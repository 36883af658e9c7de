#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "base/config/tokenizer_catalog_dto.h"

namespace mivra::test {

// A tokenizer record of `procKey` with `params`, titled by its key.
inline TokenizerRecordDto tokenizerRecord(const char* key, const char* procKey, Json params,
                                          std::optional<TokenizerProcessingMethod> method = std::nullopt) {
    TokenizerRecordDto r;
    r.tokenKey = QString::fromLatin1(key);
    r.tokenizerProcKey = QString::fromLatin1(procKey);
    r.title = r.tokenKey;
    r.params = std::move(params);
    r.method = method;
    return r;
}

}  // namespace mivra::test
