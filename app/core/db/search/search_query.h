#pragma once

#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace mivra {

// One search as the full-text index reads it: the FTS5 MATCH expression (a phrase, its last word a prefix), and the
// same phrase's words as the index's tokenizer makes them, which a ranker reads the index with instead of parsing
// the expression back. No words: the text holds none, or they could not be had, and only `match` serves.
struct SearchQuery {
    QString match;
    std::vector<std::string> words;
    bool prefix = true;  // the last word is matched as the start of terms
};

// The longest token FTS5 stores or looks up, in bytes; it cuts longer ones there.
inline constexpr int kMaxTokenBytes = 32768;

// The words the search index's tokenizer makes of a query's text, as FTS5's query parser asks for them (folded as
// the index keeps its terms, cut at kMaxTokenBytes); nothing when FTS5 or the tokenizer is not to be had on `db`.
std::vector<std::string> searchTokens(sqlite3* db, const std::string& text);

// Runs the search index's tokenizer over `text` (FTS5_TOKENIZE_* `flags`), handing each token with its flags and its
// byte range in `text` to `sink`; false when FTS5 or the tokenizer is not to be had on `db`.
using TokenSink = std::function<void(int flags, std::string_view token, int start, int end)>;
bool tokenizeAsIndex(sqlite3* db, const std::string& text, int flags, const TokenSink& sink);

// Whether the search index's tokenizer keeps the code point `c` in a word (on its own: a combining mark is kept only
// after a word character). Thread-safe; the first call builds the table, in some tens of milliseconds.
bool isIndexWordChar(char32_t c);

// What the search index's tokenizer makes of the code point `c` inside a word: its case and diacritics folded as the
// index keeps its terms ("É" gives "e"), 0 for a mark it drops there, `c` itself for a code point it leaves alone
// or keeps out of words. Thread-safe; the first call builds the table, in some tens of milliseconds.
char32_t indexFoldedChar(char32_t c);

}  // namespace mivra
