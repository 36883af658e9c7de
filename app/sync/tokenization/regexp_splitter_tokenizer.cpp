// Splits lines with a regular expression; a pattern that hit the match limits once fails at once on every later
// line, so a catastrophic pattern costs one limit's time, not one per line.
#include "sync/tokenization/regexp_splitter_tokenizer.h"

#include "base/log/logging.h"
#include "base/text/string_utils.h"

namespace mivra {

namespace {

// Cuts text into the tokens between matches of a separator pattern, for a single line, for a whole
// content or for a file read in chunks. The line variant returns code-unit indexes; the other two
// convert them to byte offsets with a byte tracker and hand them to addFileRange. In the chunked
// variant each chunk becomes a search area, whose matches go to onMatch, and that holds the latest
// separator back until a later match or close() shows where it ends. resumeAt, when used, has to
// come before the first chunk, because it sets the separator that the first token follows.
Logger& log() {
    static Logger& logger = Logger::get("regexp_splitter");
    return logger;
}

}  // namespace

LineRegExp::LineRegExp(const TokenizerConfig& config, const char* patternKey, const char* loggerName)
    : m_regExp(params::requiredText(config, patternKey), regExpFlags(config, false)), m_loggerName(loggerName) {}

std::vector<RegExp::Match> LineRegExp::allMatches(const QString& line) {
    // Thrown before reportingRegexLimits is entered, so the limit is logged once per object, not
    // once per line.
    if (m_failure) throw *m_failure;
    try {
        return reportingRegexLimits(Logger::get(m_loggerName), m_regExp, [&] { return m_regExp.allMatches(line); });
    } catch (const RegexLimitError& e) {
        m_failure = e;
        throw;
    }
}

// The pattern is read from this->config() because the parameter has already been moved into the
// base class.
RegexpSplitterTokenizerLine::RegexpSplitterTokenizerLine(TokenizerConfig config)
    : LineTokenizer(std::move(config)), m_regExp(this->config(), "splitPattern", "regexp_splitter") {}

std::vector<FileRange> RegexpSplitterTokenizerLine::tokenize(const QString& line) {
    log().finer([&] {
        return "RegexpMatcherTokenizerLine.tokenize() matchPattern=" + m_regExp.regExp().pattern().toStdString();
    });
    std::vector<FileRange> tokens;
    qsizetype position = 0;
    // A token is added only for a gap: in "a,,b" split at "," the matches 1-2 and 2-3 give the
    // tokens 0-1 and 3-4, with no empty one between. An empty match still cuts, removing nothing.
    for (const RegExp::Match& m : m_regExp.allMatches(line)) {
        if (position < m.start) tokens.emplace_back(position, m.start);
        position = std::max(position, m.end);
    }
    if (position < line.size()) tokens.emplace_back(position, line.size());
    return tokens;
}

RegexpSplitterTokenizerWorkerFull::RegexpSplitterTokenizerWorkerFull(int64_t syncRecordId, TokenizerConfig config)
    : TokenizerFullWorker(syncRecordId, std::move(config)),
      m_regExp(params::requiredText(this->config(), "splitPattern"), regExpFlags(this->config(), true)) {}

// endPos is only logged; the last token's end is computed from the content itself.
void RegexpSplitterTokenizerWorkerFull::processContent(const QString& content, int64_t startPos, int64_t endPos,
                                                       const utf8::Replacements& replacements) {
    log().finer([&] {
        return "RegexpMatchTokenizerWorkerFull.processContent() matchPattern=" + m_regExp.pattern().toStdString() +
               " startPos=" + std::to_string(startPos) + " endPos=" + std::to_string(endPos) +
               " fullContent=" + debugText(content);
    });
    ByteTracker bytes(content, startPos, replacements);
    qsizetype position = 0;
    reportingRegexLimits(log(), m_regExp, [&] {
        RegExp::Search search(m_regExp, content, 0, RegExp::ValidUtf16);  // decoded text
        while (search.next()) {
            const RegExp::Match m = search.match();
            if (position < m.start) addFileRange(FileRange(bytes.at(position), bytes.at(m.start)));
            position = std::max(position, m.end);
        }
    });
    if (position < content.size()) addFileRange(FileRange(bytes.at(position), bytes.at(content.size())));
}

// m_carry takes its look-behind length from m_regExp, so m_regExp must stay declared before it.
RegexpSplitterTokenizerWorkerChunked::RegexpSplitterTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config)
    : ChunkedContentWorker(syncRecordId, std::move(config)),
      m_regExp(params::requiredText(this->config(), "splitPattern"), regExpFlags(this->config(), true)),
      m_carry(kMaxCarry, m_regExp.maxLookbehind()) {}

void RegexpSplitterTokenizerWorkerChunked::onMatch(const FileRange& m) {
    // Empty matches do not cut here, unlike in tokenize and processContent.
    if (m.start >= m.end) return;
    if (!m_lastSplitter) {
        // A match at the content start joins the first token; so do the later pieces of a match too long to be
        // carried whole, which touch or overlap it.
        if (m.start == m_contentStart || (m_leadingMatchEnd && m.start <= *m_leadingMatchEnd)) {
            // With content starting at 0, matches 0-3 and 2-5 move this end to 5; a match 6-7 is
            // then the first separator and sends the token 0-6.
            m_leadingMatchEnd = std::max(m_leadingMatchEnd.value_or(m.end), m.end);
            return;
        }
        addFileRange(FileRange(m_contentStart, m.start));
        m_lastSplitter = m;
        return;
    }
    // This refers into m_lastSplitter, so the old range must be used and logged before the member
    // is assigned.
    const FileRange& last = *m_lastSplitter;
    if (last.end < m.start) {
        addFileRange(FileRange(last.end, m.start));
        m_lastSplitter = m;
    } else if (m.start <= last.start && m.end >= last.end) {
        log().fine([&] {
            return "  " + last.toString().toStdString() + " was discarded as next range " + m.toString().toStdString() +
                   " completely includes it";
        });
        m_lastSplitter = m;
    } else if (m.start == last.end || (m.start < last.end && m.end > last.start)) {
        // After 10-12, a match 12-14 makes the separator 10-14 and sends no token.
        log().fine([&] {
            return " processChunk() splitter :" + last.toString().toStdString() + " was merged with " +
                   m.toString().toStdString();
        });
        m_lastSplitter = FileRange(std::min(last.start, m.start), std::max(last.end, m.end));
    } else {
        // Only a range ending at or before the last separator's start gets here.
        log().fine([&] {
            return "invalid range=" + m.toString().toStdString() +
                   " discarded, prevRange=" + last.toString().toStdString();
        });
    }
}

void RegexpSplitterTokenizerWorkerChunked::search(SearchArea& area) {
    AreaSearch searched;
    reportingRegexLimits(log(), m_regExp, [&] {
        searched = searchArea(m_regExp, area, [&](qsizetype start, qsizetype end) {
            // Looked up in its own statement so that the start comes before the end; C++ leaves
            // the order of arguments open.
            const int64_t startByte = area.byteAt(start);
            onMatch(FileRange(startByte, area.byteAt(end)));
        });
    });
    m_cut = m_cut || searched.cut;
    // The closing area leaves m_restart alone, since its matches rely on the text ending there.
    if (!area.isFinal) {
        // Only the last area's counts: its end is the end of the file.
        m_restart.reset();
        if (m_lastSplitter && m_lastSplitter->end <= area.byteAt(settledIndex(area, searched.resume)))
            m_restart = m_lastSplitter->end;
    }
    m_carry.end(area, searched.resume);
}

// The empty separator makes the first token start at the restart point, not at the earlier chunk
// start: with 700, a match 705-706 sends 700-705.
void RegexpSplitterTokenizerWorkerChunked::resumeAt(int64_t restart) {
    m_carry.resumeAt(restart);
    // As after a separator that ends there.
    m_lastSplitter = FileRange(restart, restart);
}

void RegexpSplitterTokenizerWorkerChunked::processChunk(const Chunk& chunk) {
    if (!m_lastChunkEnd) m_contentStart = chunk.start;
    // Set even when there is nothing to search yet, as close() needs the end of the content.
    m_lastChunkEnd = chunk.end;
    std::optional<SearchArea> area = m_carry.begin(chunk);
    if (!area) return;
    log().finer([&] {
        return "_carryover=" + debugText(m_carry.carryover()) + "\n chunk.content=" + debugText(chunk.text) +
               "\n combinedContent=" + debugText(area->subject.mid(area->from));
    });
    search(*area);
}

void RegexpSplitterTokenizerWorkerChunked::close() {
    if (m_lastChunkEnd) {
        SearchArea area = m_carry.final();
        search(area);
        // The closing search may have moved or widened the last separator, so the final token is
        // decided after it: 700-701 with the end at 900 sends 701-900.
        if (m_lastSplitter && m_lastSplitter->end < *m_lastChunkEnd) {
            log().fine([&] {
                return "StringSlitterTokenizerWorkerChunked. processChunk finished with lastSplitter=" +
                       m_lastSplitter->toString().toStdString();
            });
            addFileRange(FileRange(m_lastSplitter->end, *m_lastChunkEnd));
        }
    }
    FileWorker::close();
}

}  // namespace mivra
