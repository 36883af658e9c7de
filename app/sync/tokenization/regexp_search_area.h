#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/io/chunk.h"
#include "base/io/file_range.h"
#include "base/log/logging.h"
#include "base/regex/regexp.h"
#include "sync/tokenization/splitter_scanner.h"
#include "sync/tokenization/tokenizer_params.h"

namespace mivra {

// The flags of a regular-expression tokenizer: it ignores case unless "isCaseSensitive" is true; multi-line only
// where the caller allows it (never for line tokenizers); "unicode" must be a bool when present.
RegExpFlags regExpFlags(const TokenizerConfig& config, bool allowMultiline);

// Text searched for one chunk by a chunked regular-expression worker: the text before the search start that the
// pattern may look back at (`from` is its length), the carried text still to be searched, and the chunk.
struct SearchArea {
    QString subject;
    qsizetype from = 0;
    // Positions from here on may be carried into the next area; matches that start earlier are final.
    qsizetype carryLimit = 0;
    bool atTextStart = true;
    // The end of the subject is the end of the text (the pass is closing).
    bool isFinal = false;
    // Replacements of the text from `from` on (indexes relative to `from`), and its byte offsets.
    utf8::Replacements tailReplacements;
    std::optional<ByteTracker> bytes;

    int64_t byteAt(qsizetype index) { return bytes->at(index - from); }
};

// Keeps what a chunked regular-expression search carries between chunks.
//
// Each area is searched from the end of what was already searched, with the text before it in the subject, so
// look-behind, `\b` and multi-line `^` see the real preceding text and never match falsely at a chunk start. A match
// that the next chunk could still change (it reaches the end of the area, or `$`/`\b` sit at the end) is not taken
// yet: the search stops at its start, and that text is carried and searched again with the next chunk, or at the
// end of the pass, when the true end of the text is known.
class RegexpChunkCarry {
public:
    // `maxCarry`: the longest text carried to the next area; `contextLength`: how far back the pattern looks.
    RegexpChunkCarry(qsizetype maxCarry, qsizetype contextLength) : m_maxCarry(maxCarry), m_context(contextLength) {}

    // The area of the next chunk; none while a pass carrying on (resumeAt) has only been given text before its start.
    std::optional<SearchArea> begin(const Chunk& chunk);
    // The area at the end of the pass: the carried text, searched with the true end of the text.
    SearchArea final();
    // Keeps the area's text from `resume` on for the next area.
    void end(SearchArea& area, qsizetype resume);

    // Carries on from the file offset `restart` as a pass from the start of the file would have there, with nothing
    // carried: the chunks begin earlier, and their text before `restart` is only what the pattern may look back at.
    void resumeAt(int64_t restart) { m_resumeAt = restart; }

    // How many code units before a search start the pattern may look at.
    qsizetype contextLength() const { return m_context; }
    const QString& carryover() const { return m_carryover; }
    int64_t carryoverStartByte() const { return m_carryoverStartByte; }

private:
    SearchArea make(QStringView chunkText, const utf8::Replacements& tailReplacements, int64_t tailStartByte,
                    bool isFinal);

    qsizetype m_maxCarry;
    qsizetype m_context;
    QString m_before;  // text right before the carry, for look-behind
    QString m_carryover;
    utf8::Replacements m_carryoverReplacements;
    int64_t m_carryoverStartByte = 0;
    // Nothing of the text lies before m_before (the next subject starts the text).
    bool m_beforeStartsText = true;
    // Where a pass that carries on starts searching, until its chunks have reached it.
    std::optional<int64_t> m_resumeAt;
};

// A text for log lines: shortened to 50 characters at each end, line breaks written as \n and \r.
std::string debugText(const QString& text);

// Runs `body`; a pattern that hits the match limits is logged on the tokenizer's logger, then the error goes on.
template <typename F>
auto reportingRegexLimits(Logger& logger, const RegExp& regExp, F&& body) {
    try {
        return body();
    } catch (const RegexLimitError& e) {
        logger.severe("Tokenizer pattern /" + regExp.pattern().toStdString() + "/ stopped: ", e.what(), e.stackTrace());
        throw;
    }
}

// How an area's search ended.
struct AreaSearch {
    // Where the next area must resume searching: the start of the first match attempt that more text could change
    // (it read up to the end of the area, or `$` or `\b` looked past it), unless `cut`.
    qsizetype resume = 0;
    // A match that more text could change started too far back to be carried, and was taken as the area had it.
    bool cut = false;
};

// Calls onMatch(startIndex, endIndex) for the final matches of an area, in order (empty ones included).
AreaSearch searchArea(const RegExp& regExp, const SearchArea& area,
                      const std::function<void(qsizetype start, qsizetype end)>& onMatch);

// Where a pass over the text with more appended may carry on, learnt from the area at the end of the text: the
// pattern had settled every match before the area's `resume` whatever follows. A character that the end of the
// text cuts short reads as U+FFFD until its last bytes come, so the text from it on is not settled: the index
// returned is at most its start.
qsizetype settledIndex(const SearchArea& area, qsizetype resume);

}  // namespace mivra
