#pragma once

#include <QString>

namespace mivra {

class FileRepositoryManager;
class RangeRepositoryManager;
class SearchRepository;
class TokenizerProcessorsRegistry;

// The application's version, the repositories over the container's database connection and the tokenizer
// processors, built by the start-up and kept for the process. Creating the tables (setup/init) is the start-up's
// step before them.

// The application's version from the package information.
const QString& appVersion();
// Tables "ranges" and "synced_tokenizer_records".
RangeRepositoryManager& rangeRepositoryManager();
// Table "files" over dbManager's connection.
FileRepositoryManager& fileRepositoryManager();
// Tables "indexed_search" and "indexed_search_statistic" over the same connection.
SearchRepository& searchRepository();
// The tokenizer processors that every token controller and the tokenizer editor build their tokenizers with.
const TokenizerProcessorsRegistry& tokenizerProcessorsRegistry();

}  // namespace mivra
