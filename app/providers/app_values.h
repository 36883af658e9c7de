#pragma once

#include <QString>

namespace mivra {

class FileRepositoryManager;
class RangeRepositoryManager;
class SearchRepository;
class TokenizerProcessorsRegistry;

// The process-wide values of the entry point that the container did not hold yet: each made on first use over the
// container's database connection and kept for the process. Creating the tables (setup/init) stays the entry
// point's start-up step.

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
