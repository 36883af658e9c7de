#pragma once

#include <optional>

#include "base/regex/regexp.h"
#include "sync/tokenization/file_workers.h"
#include "sync/tokenization/generic_tokenizer.h"
#include "sync/tokenization/regexp_search_area.h"
#include "sync/tokenization/regexp_splitter_tokenizer.h"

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

    // The restart point is where the search of the area at the end of the file stopped: every match before it was
    // settled. A pass that cut a match too long to carry learns none.
    bool learnsRestartPoint() const override { return true; }
    int64_t lookbehindBytes() const override;
    std::optional<int64_t> restartPoint() const override { return m_cut ? std::nullopt : m_restart; }
    void resumeAt(int64_t restart) override { m_carry.resumeAt(restart); }

protected:
    // Searches the area, passing ranges to addFileRange.
    virtual AreaSearch processSearchArea(SearchArea& area) = 0;

private:
    RegexpChunkCarry m_carry;
    std::optional<FileRange> m_prevRange;
    bool m_seenChunk = false;
    // The end of the ranges given so far, and the restart point after the last area searched.
    int64_t m_rangesEnd = 0;
    std::optional<int64_t> m_restart;
    bool m_cut = false;
};

class RegexpMatchTokenizerWorkerChunked : public TokenizerOverlappingChunksWorker {
public:
    RegexpMatchTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("RegexpMatchTokenizerWorkerChunked"); }

protected:
    AreaSearch processSearchArea(SearchArea& area) override;

private:
    RegexpMatchTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config, RegExp regExp);
    RegExp m_regExp;
};

}  // namespace mivra
