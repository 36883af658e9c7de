// The search index's tokenizer, applied to the text of a query where the query is made.
#include "core/db/search_query.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/db/schema.h"

namespace mivra {

std::vector<std::string> searchTokens(sqlite3* db, const std::string& text) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return {};
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (!api) return {};
    void* userData = nullptr;
    fts5_tokenizer tokenizer{};
    const std::string name = schema::kSearchTokenizer.toStdString();
    if (api->xFindTokenizer(api, name.c_str(), &userData, &tokenizer) != SQLITE_OK) return {};
    Fts5Tokenizer* instance = nullptr;
    if (tokenizer.xCreate(userData, nullptr, 0, &instance) != SQLITE_OK) return {};
    std::vector<std::string> tokens;
    const int rc = tokenizer.xTokenize(
        instance, &tokens, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, text.data(), static_cast<int>(text.size()),
        [](void* context, int flags, const char* token, int size, int, int) {
            // Cut where FTS5 cuts every token it stores or looks up (a byte count: it may split a character).
            if (!(flags & FTS5_TOKEN_COLOCATED))
                static_cast<std::vector<std::string>*>(context)->emplace_back(token, std::min(size, kMaxTokenBytes));
            return SQLITE_OK;
        });
    tokenizer.xDelete(instance);
    if (rc != SQLITE_OK) return {};
    return tokens;
}

}  // namespace mivra
