#pragma once

#include <QString>
#include <optional>

#include "sync/tokenization/file_workers.h"

namespace mivra {

// Cuts a file into the text blocks of the full-text index: a block ends just before a line-break run and is at
// least 64 bytes long (shorter lines join the following ones), except the last one. Each block is sent as a
// FileRange holding its text, which is always the decoded text of its byte range.
//
// A block also ends when it reaches kMaxBlockBytes (at a character boundary), so neither a file without line breaks
// nor a long run of line breaks inside a block makes the worker hold more than one bounded block.
class SearchIndexTokenizerWorkerChunked : public ChunkedContentWorker {
public:
    static constexpr int64_t kMinBlockBytes = 64;
    static constexpr int64_t kMaxBlockBytes = 1024 * 1024;

    SearchIndexTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config);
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
};

}  // namespace mivra
