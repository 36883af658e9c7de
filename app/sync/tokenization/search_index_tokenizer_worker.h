#pragma once

#include <QString>
#include <optional>

#include "core/db/search/search_query.h"
#include "sync/tokenization/file_workers.h"

namespace mivra {

// Cuts a file into the text blocks of the full-text index: a block ends just before a line-break run and is at
// least 64 bytes long (shorter lines join the following ones), except the last one. Each block is sent as a
// FileRange holding its text, which is always the decoded text of its byte range.
//
// A block also ends when it reaches kMaxBlockBytes, so neither a file without line breaks nor a long run of line
// breaks inside a block makes the worker hold more than one bounded block. Such a cut is made where a word ends (after
// a character the index's tokenizer keeps in no word), looking back at most a word's length as FTS5 keeps one, so that
// each word is found whole in one block; only a longer word, whose term FTS5 cuts at that length anyway, is cut.
struct SearchBlockLimits {
    int64_t maxBlockBytes = 1024 * 1024;
    int64_t wordLookBackBytes = kMaxTokenBytes;
};

class SearchIndexTokenizerWorkerChunked : public ChunkedContentWorker {
public:
    static constexpr int64_t kMinBlockBytes = 64;
    static constexpr int64_t kMaxBlockBytes = SearchBlockLimits{}.maxBlockBytes;

    // `limits` other than the default ones are for tests, which show the cuts on small blocks.
    SearchIndexTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config, SearchBlockLimits limits = {});
    QString typeName() const override { return QStringLiteral("SearchIndexTokenizerWorkerChunked"); }
    void processChunk(const Chunk& chunk) override;
    void close() override;

private:
    void sendBlock(int64_t endByte);

    // Start of the block being formed and its text so far.
    int64_t m_blockStart = 0;
    QString m_blockText;
    // Inside a line-break run that ended a block: its characters belong to no block.
    bool m_inAcceptedRun = false;
    // Inside a line-break run that stays in the block being formed.
    bool m_inKeptRun = false;
    std::optional<int64_t> m_lastChunkEnd;
    SearchBlockLimits m_limits;
};

}  // namespace mivra
