#pragma once

#include <QFuture>
#include <QString>
#include <vector>

#include "base/io/file_range.h"
#include "sync/tokenization/tokenizer_params.h"

namespace mivra {

// A tokenizer made ready for one file. The token controller tells the two kinds apart by type: a LineTokenizer runs
// on each loaded line, a TokenizerReader is asked for the byte range of the loaded lines.
class GenericTokenizer {
public:
    explicit GenericTokenizer(TokenizerConfig config) : m_config(std::move(config)) {}
    virtual ~GenericTokenizer() = default;

    const TokenizerConfig& config() const { return m_config; }
    virtual QString typeName() const = 0;
    // "<Type> config=<map>".
    QString toString() const;

private:
    TokenizerConfig m_config;
};

// Returns the token ranges (file byte offsets, end exclusive, ascending by start) it has for a requested byte range.
// The future finishes on the thread that asked (the UI thread).
class TokenizerReader : public GenericTokenizer {
public:
    using GenericTokenizer::GenericTokenizer;
    virtual QFuture<std::vector<FileRange>> readTokenRanges(const FileRange& requested) = 0;
};

// Splits the text of one line: ranges of UTF-16 indexes into the line, end exclusive, ascending.
class LineTokenizer : public GenericTokenizer {
public:
    using GenericTokenizer::GenericTokenizer;
    virtual std::vector<FileRange> tokenize(const QString& line) = 0;
};

}  // namespace mivra
