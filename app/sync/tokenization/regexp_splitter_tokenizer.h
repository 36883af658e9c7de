#pragma once

#include <optional>

#include "base/regex/regexp.h"
#include "sync/tokenization/file_workers.h"
#include "sync/tokenization/generic_tokenizer.h"
#include "sync/tokenization/regexp_search_area.h"

namespace mivra {

// Runs a line tokenizer's expression over one line. A pattern that hit the match limits once fails at once on every
// later line, so a catastrophic pattern costs one limit's worth of time, not one per line.
class LineRegExp {
public:
    LineRegExp(const TokenizerConfig& config, const char* patternKey, const char* loggerName);
    const RegExp& regExp() const { return m_regExp; }
    std::vector<RegExp::Match> allMatches(const QString& line);

private:
    RegExp m_regExp;
    const char* m_loggerName;
    std::optional<RegexLimitError> m_failure;
};

class RegexpSplitterTokenizerLine : public LineTokenizer {
public:
    explicit RegexpSplitterTokenizerLine(TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("RegexpSplitterTokenizerLine"); }
    std::vector<FileRange> tokenize(const QString& line) override;

private:
    LineRegExp m_regExp;
};

class RegexpSplitterTokenizerWorkerFull : public TokenizerFullWorker {
public:
    RegexpSplitterTokenizerWorkerFull(int64_t syncRecordId, TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("RegexpSplitterTokenizerWorkerFull"); }
    void processContent(const QString& content, int64_t startPos, int64_t endPos,
                        const utf8::Replacements& replacements = {}) override;

private:
    RegExp m_regExp;
};

class RegexpSplitterTokenizerWorkerChunked : public ChunkedContentWorker {
public:
    static constexpr qsizetype kMaxCarry = 1024;

    RegexpSplitterTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("RegexpSplitterTokenizerWorkerChunked"); }
    void processChunk(const Chunk& chunk) override;
    void close() override;
    const RegexpChunkCarry& carry() const { return m_carry; }

    // The restart point is the end of the last separator before where the search of the area at the end of the
    // file stopped: the token that starts there is the first one more text could change. A pass that cut a match
    // too long to carry, or that saw no separator, learns none.
    bool learnsRestartPoint() const override { return true; }
    int64_t lookbehindBytes() const override { return 2 * int64_t(m_carry.contextLength()); }
    std::optional<int64_t> restartPoint() const override { return m_cut ? std::nullopt : m_restart; }
    void resumeAt(int64_t restart) override;

private:
    void search(SearchArea& area);
    void onMatch(const FileRange& m);

    RegExp m_regExp;
    RegexpChunkCarry m_carry;
    std::optional<FileRange> m_lastSplitter;
    // End of the match at the content start, which is never accepted.
    std::optional<int64_t> m_leadingMatchEnd;
    std::optional<int64_t> m_lastChunkEnd;
    int64_t m_contentStart = 0;
    // The restart point after the last area searched.
    std::optional<int64_t> m_restart;
    bool m_cut = false;
};

}  // namespace mivra
