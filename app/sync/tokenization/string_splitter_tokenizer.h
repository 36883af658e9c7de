#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "sync/tokenization/file_workers.h"
#include "sync/tokenization/generic_tokenizer.h"
#include "sync/tokenization/splitter_scanner.h"

namespace mivra {

// "splitters" of a string-splitter record, escape-expanded when "Extended" is set.
QStringList prepareSplitters(const TokenizerConfig& config);

class StringSplitterTokenizerLine : public LineTokenizer {
public:
    explicit StringSplitterTokenizerLine(TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("StringSplitterTokenizerLine"); }
    std::vector<FileRange> tokenize(const QString& line) override;

private:
    SplitterScanner m_scanner;
};

// The token forming the two workers share: a token is the text between two accepted separator runs; a run at the
// content start is never accepted (the separator joins the first token); a candidate shorter than
// minimumRangeSize is dropped together with its run; the final token goes to the end of the content.
//
// A run that continues the last run seen (a run seen again from the carried text, or one that a chunk boundary cut)
// extends it and shares its fate, so a chunked pass forms the same tokens as one pass over the whole text.
class SplitterTokenForming {
public:
    explicit SplitterTokenForming(std::optional<int64_t> minimumRangeSize) : m_minimumRangeSize(minimumRangeSize) {}

    void setContentStart(int64_t byte) { m_contentStart = byte; }
    // Forms the tokens from `byte` on as after a run accepted there: a token starts at `byte`.
    void resumeAfterRunEndingAt(int64_t byte) { m_lastSplitter = FileRange(byte, byte); }
    // How many bytes before the end of a text more text may still change the tokens of: a splitter is matched up
    // to its length ahead (at most three bytes a UTF-16 unit), and the last three bytes may be the start of a
    // character.
    static int64_t undecidedTailBytes(const SplitterScanner& scanner) { return 3 * scanner.maxLength() + 3; }
    void onRun(FileWorker& worker, int64_t start, int64_t end);
    // The final token up to `endByte`, when a run was ever accepted.
    void finish(FileWorker& worker, int64_t endByte);
    const std::optional<FileRange>& lastSplitter() const { return m_lastSplitter; }

private:
    std::optional<int64_t> m_minimumRangeSize;
    int64_t m_contentStart = 0;
    std::optional<FileRange> m_lastSplitter;
    struct SeenRun {
        int64_t start;
        int64_t end;
        bool accepted;
    };
    std::optional<SeenRun> m_lastSeen;
};

class StringSplitterTokenizerWorkerFull : public TokenizerFullWorker {
public:
    StringSplitterTokenizerWorkerFull(int64_t syncRecordId, TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("StringSplitterTokenizerWorkerFull"); }
    void processContent(const QString& content, int64_t startPos, int64_t endPos,
                        const utf8::Replacements& replacements = {}) override;
    std::optional<int64_t> undecidedTailBytes() const override {
        return SplitterTokenForming::undecidedTailBytes(m_scanner);
    }
    void resumeAt(int64_t rangeStart) override { m_resumeAt = rangeStart; }

private:
    SplitterScanner m_scanner;
    std::optional<int64_t> m_minimumRangeSize;
    std::optional<int64_t> m_resumeAt;
};

class StringSplitterTokenizerWorkerChunked : public ChunkedContentWorker {
public:
    StringSplitterTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config);
    QString typeName() const override { return QStringLiteral("StringSplitterTokenizerWorkerChunked"); }
    void processChunk(const Chunk& chunk) override;
    void close() override;
    std::optional<int64_t> undecidedTailBytes() const override {
        return SplitterTokenForming::undecidedTailBytes(m_scanner);
    }
    void resumeAt(int64_t rangeStart) override { m_forming.resumeAfterRunEndingAt(rangeStart); }

    // The largest UTF-8 size among the splitters, and the UTF-16 length of the first splitter that has it.
    int maxByteSizeOfSlitter() const { return m_maxByteSizeOfSlitter; }
    qsizetype lengthOfMaxByteSizeSplitter() const { return m_lengthOfMaxByteSizeSplitter; }
    const QString& carryover() const { return m_carryover; }
    int64_t carryoverStartByte() const { return m_carryoverStartByte; }

private:
    SplitterScanner m_scanner;
    SplitterTokenForming m_forming;
    int m_maxByteSizeOfSlitter = 0;
    qsizetype m_lengthOfMaxByteSizeSplitter = 0;
    QString m_carryover;
    utf8::Replacements m_carryoverReplacements;
    int64_t m_carryoverStartByte = 0;
    std::optional<int64_t> m_lastChunkEnd;
};

}  // namespace mivra
