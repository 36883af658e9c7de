#pragma once

#include <optional>

#include "core/utils/regexp.h"
#include "extensions/tokenizer/tokenization/file_workers.h"
#include "extensions/tokenizer/tokenization/generic_tokenizer.h"
#include "extensions/tokenizer/tokenization/regexp_search_area.h"
#include "extensions/tokenizer/tokenization/regexp_splitter_tokenizer.h"

namespace mivra {

class RegexpMatcherTokenizerLine : public LineTokenizer {
public:
    explicit RegexpMatcherTokenizerLine(TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("RegexpMatcherTokenizerLine"); }
    // Every match, empty ones included.
    std::vector<FileRange> tokenize(const QString& line) override;

private:
    LineRegExp m_regExp;
};

class RegexpMatchTokenizerWorkerFull : public TokenizerFullWorker {
public:
    RegexpMatchTokenizerWorkerFull(int64_t syncRecordId, TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("RegexpMatchTokenizerWorkerFull"); }
    void processContent(const QString& content, int64_t startPos, int64_t endPos,
                        const utf8::Replacements& replacements = {}) override;

private:
    RegExp m_regExp;
};

// A chunked worker that searches each chunk together with the text carried from the previous search area, and
// merges ranges seen twice or cut at a boundary before sending them: a range is held back until no later range can
// overlap it; touching ranges stay apart.
class TokenizerOverlappingChunksWorker : public ChunkedContentWorker {
public:
    static constexpr qsizetype kMaxCarry = 4096;

    TokenizerOverlappingChunksWorker(int64_t syncRecordId, TokenizerConfig config, qsizetype contextLength);
    void processChunk(const Chunk& chunk) override;
    void addFileRange(const FileRange& range) override;
    void close() override;
    const RegexpChunkCarry& carry() const { return m_carry; }

protected:
    // Searches the area, passing ranges to addFileRange; returns where the next area must resume.
    virtual qsizetype processSearchArea(SearchArea& area) = 0;

private:
    RegexpChunkCarry m_carry;
    std::optional<FileRange> m_prevRange;
    bool m_seenChunk = false;
};

class RegexpMatchTokenizerWorkerChunked : public TokenizerOverlappingChunksWorker {
public:
    RegexpMatchTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("RegexpMatchTokenizerWorkerChunked"); }

protected:
    qsizetype processSearchArea(SearchArea& area) override;

private:
    RegExp m_regExp;
};

}  // namespace mivra
