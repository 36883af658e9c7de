// The search index's tokenizer, applied to the text of a query where the query is made.
#include "core/db/search/search_query.h"

#include <sqlite3.h>

#include <QChar>
#include <algorithm>
#include <optional>
#include <utility>

#include "core/db/schema.h"

namespace mivra {

bool tokenizeAsIndex(sqlite3* db, const std::string& text, int flags, const TokenSink& sink) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (!api) return false;
    void* userData = nullptr;
    fts5_tokenizer tokenizer{};
    const std::string name = schema::kSearchTokenizer.toStdString();
    if (api->xFindTokenizer(api, name.c_str(), &userData, &tokenizer) != SQLITE_OK) return false;
    Fts5Tokenizer* instance = nullptr;
    if (tokenizer.xCreate(userData, nullptr, 0, &instance) != SQLITE_OK) return false;
    const int rc =
        tokenizer.xTokenize(instance, const_cast<TokenSink*>(&sink), flags, text.data(), static_cast<int>(text.size()),
                            [](void* context, int tokenFlags, const char* token, int size, int start, int end) {
                                (*static_cast<const TokenSink*>(context))(
                                    tokenFlags, std::string_view(token, std::size_t(size)), start, end);
                                return SQLITE_OK;
                            });
    tokenizer.xDelete(instance);
    return rc == SQLITE_OK;
}

std::vector<std::string> searchTokens(sqlite3* db, const std::string& text) {
    std::vector<std::string> tokens;
    const bool done = tokenizeAsIndex(db, text, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX,
                                      [&](int flags, std::string_view token, int, int) {
                                          // Cut where FTS5 cuts every token it stores or looks up (a byte count: it
                                          // may split a character).
                                          if (!(flags & FTS5_TOKEN_COLOCATED))
                                              tokens.emplace_back(token.substr(0, std::size_t(kMaxTokenBytes)));
                                      });
    return done ? tokens : std::vector<std::string>{};
}

bool isIndexWordChar(char32_t c) {
    // One bit a code point, from the tokenizer itself (its Unicode data is SQLite's, not Qt's, and it keeps code
    // points it has no data for): every code point but the surrogates, in order, tokenized once. Combining marks are
    // left out: the tokenizer keeps one only after a code point it keeps, which inside this run they all are.
    static const std::vector<bool> table = [] {
        constexpr char32_t kEnd = 0x110000;
        std::vector<bool> kept(kEnd, false);
        std::string text(std::size_t(kEnd) * 4 + kEnd / 256, ' ');
        char* out = text.data();
        for (char32_t p = 1; p < kEnd; ++p) {
            if (p >= 0xD800 && p < 0xE000) continue;
            if (p % 256 == 0) ++out;  // a space now and then keeps the tokens short
            if (p < 0x80) {
                *out++ = char(p);
            } else if (p < 0x800) {
                *out++ = char(0xC0 | (p >> 6));
                *out++ = char(0x80 | (p & 0x3F));
            } else if (p < 0x10000) {
                *out++ = char(0xE0 | (p >> 12));
                *out++ = char(0x80 | ((p >> 6) & 0x3F));
                *out++ = char(0x80 | (p & 0x3F));
            } else {
                *out++ = char(0xF0 | (p >> 18));
                *out++ = char(0x80 | ((p >> 12) & 0x3F));
                *out++ = char(0x80 | ((p >> 6) & 0x3F));
                *out++ = char(0x80 | (p & 0x3F));
            }
        }
        text.resize(std::size_t(out - text.data()));
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK) {
            // Each token is a run of code points it keeps whole, between code points it does not keep.
            tokenizeAsIndex(db, text, FTS5_TOKENIZE_DOCUMENT, [&](int, std::string_view, int start, int end) {
                for (int at = start; at < end;) {
                    const auto lead = static_cast<unsigned char>(text[std::size_t(at)]);
                    const int size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                    char32_t p = size == 1 ? lead : lead & (0x7F >> size);
                    for (int i = 1; i < size; ++i) p = (p << 6) | (text[std::size_t(at + i)] & 0x3F);
                    kept[p] = true;
                    at += size;
                }
            });
        }
        sqlite3_close(db);
        for (char32_t p = 1; p < kEnd; ++p)
            if (QChar::category(p) == QChar::Mark_NonSpacing) kept[p] = false;
        return kept;
    }();
    return c < table.size() && table[c];
}

char32_t indexFoldedChar(char32_t c) {
    // From the tokenizer itself, one token a code point: each after an "a", which the tokenizer keeps as it is, so
    // that a mark too is read where it folds (inside a word). What the token holds after the "a" is the code point's
    // folded form, nothing for a mark it drops; a token that ends at the "a" did not take the code point in.
    static const std::vector<std::pair<char32_t, char32_t>> table = [] {
        constexpr char32_t kEnd = 0x110000;
        std::string text;
        text.reserve(std::size_t(kEnd) * 6);
        const auto append = [&](char32_t p) {
            if (p < 0x80) {
                text += char(p);
            } else if (p < 0x800) {
                text += char(0xC0 | (p >> 6));
                text += char(0x80 | (p & 0x3F));
            } else if (p < 0x10000) {
                text += char(0xE0 | (p >> 12));
                text += char(0x80 | ((p >> 6) & 0x3F));
                text += char(0x80 | (p & 0x3F));
            } else {
                text += char(0xF0 | (p >> 18));
                text += char(0x80 | ((p >> 12) & 0x3F));
                text += char(0x80 | ((p >> 6) & 0x3F));
                text += char(0x80 | (p & 0x3F));
            }
        };
        for (char32_t p = 1; p < kEnd; ++p) {
            if (p >= 0xD800 && p < 0xE000) continue;
            text += " a";
            append(p);
        }
        const auto decode = [](std::string_view bytes) -> std::optional<char32_t> {
            if (bytes.empty()) return char32_t(0);
            const auto lead = static_cast<unsigned char>(bytes[0]);
            const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (bytes.size() != size) return std::nullopt;  // more than one code point: not a folding of one
            char32_t p = size == 1 ? lead : lead & (0x7F >> size);
            for (std::size_t i = 1; i < size; ++i) p = (p << 6) | (bytes[i] & 0x3F);
            return p;
        };
        std::vector<std::pair<char32_t, char32_t>> folded;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) == SQLITE_OK) {
            tokenizeAsIndex(db, text, FTS5_TOKENIZE_DOCUMENT, [&](int, std::string_view token, int start, int end) {
                if (end <= start + 1 || token.empty() || token[0] != 'a') return;
                const std::optional<char32_t> source =
                    decode(std::string_view(text).substr(std::size_t(start + 1), std::size_t(end - start - 1)));
                const std::optional<char32_t> target = decode(token.substr(1));
                if (source && target && *source != *target) folded.emplace_back(*source, *target);
            });
        }
        sqlite3_close(db);
        std::sort(folded.begin(), folded.end());
        return folded;
    }();
    const auto it = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, char32_t>(c, 0));
    return it != table.end() && it->first == c ? it->second : c;
}

}  // namespace mivra
