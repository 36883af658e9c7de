// The regular-expression matcher's workers: each chunk is searched with the text carried from the previous one,
// and a range seen twice or cut at a boundary is sent once, whole.
#include "sync/tokenization/regexp_matcher_tokenizer.h"

#include "base/log/logging.h"
#include "base/text/string_utils.h"

namespace mivra {

namespace {

Logger& log() {
    static Logger& logger = Logger::get("regexp_matcher");
    return logger;
}

// The full and the chunked worker both compile through here, so the same config gives them the
// same pattern and flags.
RegExp workerRegExp(const TokenizerConfig& config) {
    return RegExp(params::requiredText(config, "matchPattern"), regExpFlags(config, true));
}

}  // namespace

// Reads `this->config()` because the parameter has already been moved into the base, which is
// initialised first.
RegexpMatcherTokenizerLine::RegexpMatcherTokenizerLine(TokenizerConfig config)
    : LineTokenizer(std::move(config)), m_regExp(this->config(), "matchPattern", "regexp_matcher") {}

std::vector<FileRange> RegexpMatcherTokenizerLine::tokenize(const QString& line) {
    log().finer([&] {
        return "RegexpMatcherTokenizerLine.tokenize() matchPattern=" + m_regExp.regExp().pattern().toStdString();
    });
    std::vector<FileRange> tokens;
    for (const RegExp::Match& m : m_regExp.allMatches(line)) tokens.emplace_back(m.start, m.end);
    return tokens;
}

RegexpMatchTokenizerWorkerFull::RegexpMatchTokenizerWorkerFull(int64_t syncRecordId, TokenizerConfig config)
    : TokenizerFullWorker(syncRecordId, std::move(config)), m_regExp(workerRegExp(this->config())) {}

void RegexpMatchTokenizerWorkerFull::processContent(const QString& content, int64_t startPos, int64_t endPos,
                                                    const utf8::Replacements& replacements) {
    log().finer([&] {
        return "RegexpMatchTokenizerWorkerFull.processContent() matchPattern=" + m_regExp.pattern().toStdString() +
               " startPos=" + std::to_string(startPos) + " endPos=" + std::to_string(endPos) +
               " fullContent=" + debugText(content);
    });
    // Matches come as UTF-16 indexes and are turned into file bytes counted from `startPos`: with
    // content "é1" at byte 10, the match "1" at [1, 2) becomes [12, 13).
    ByteTracker bytes(content, startPos, replacements);
    reportingRegexLimits(log(), m_regExp, [&] {
        RegExp::Search search(m_regExp, content, 0, RegExp::ValidUtf16);  // decoded text
        while (search.next()) {
            const RegExp::Match m = search.match();
            if (m.start < m.end) addFileRange(FileRange(bytes.at(m.start), bytes.at(m.end)));
        }
    });
}

TokenizerOverlappingChunksWorker::TokenizerOverlappingChunksWorker(int64_t syncRecordId, TokenizerConfig config,
                                                                   qsizetype contextLength)
    : ChunkedContentWorker(syncRecordId, std::move(config)), m_carry(kMaxCarry, contextLength) {}

void TokenizerOverlappingChunksWorker::processChunk(const Chunk& chunk) {
    Logger& workers = Logger::get("file_tokenization_workers");
    workers.finer("processChunk()");
    std::optional<SearchArea> area = m_carry.begin(chunk);
    // Without an area nothing is searched, and the restart point and `m_seenChunk` stay as they
    // were.
    if (!area) return;
    workers.finer([&] {
        return "  processChunk()\n _carryover(" + std::to_string(m_carry.carryover().size()) +
               ")=" + debugText(m_carry.carryover()) + " \n searchArea(" + std::to_string(area->subject.size()) +
               ")=" + debugText(area->subject);
    });
    m_seenChunk = true;
    const AreaSearch searched = processSearchArea(*area);
    // Sticky: a later area without a cut must not bring the restart point back.
    m_cut = m_cut || searched.cut;
    // Only the last area's counts: its end is the end of the file.
    const int64_t settled = area->byteAt(settledIndex(*area, searched.resume));
    // A restart inside a range already given would split it, so the point counts only at or past
    // the furthest end: with ranges up to byte 120, 120 is kept and 118 gives none.
    m_restart = settled >= m_rangesEnd ? std::optional(settled) : std::nullopt;
    m_carry.end(*area, searched.resume);
}

// A context of 6 code units stands for 3 characters, hence 12 bytes.
int64_t TokenizerOverlappingChunksWorker::lookbehindBytes() const {
    // Up to four bytes a character, where the context counts two code units a character.
    return 2 * int64_t(m_carry.contextLength());
}

// Holds one range back and sends it only when the next starts at or after its end. With [10, 20)
// held, [20, 25) sends it, [8, 22) replaces it, [15, 30) widens it to [10, 30) and [2, 5) is
// ignored.
void TokenizerOverlappingChunksWorker::addFileRange(const FileRange& r) {
    // Counted before the range is held, merged or ignored, so the restart check in `processChunk`
    // also covers what is not yet sent.
    m_rangesEnd = std::max(m_rangesEnd, r.end);
    if (!m_prevRange) {
        m_prevRange = r;
        return;
    }
    const FileRange& p = *m_prevRange;
    if (r.start < p.end) {
        // An exact repeat lands here too, which leaves a single copy.
        if (r.start <= p.start && r.end >= p.end) {
            m_prevRange = r;
        } else if (r.end <= p.start) {
            // Wholly before the held range: a match found again in the carried text.
        } else {
            log().finer([&] {
                return "merge of prevRange=" + p.toString().toStdString() + " and " + r.toString().toStdString();
            });
            m_prevRange = FileRange(std::min(p.start, r.start), std::max(p.end, r.end));
        }
        return;
    }
    // Copied, since `p` refers into `m_prevRange`, which the next line overwrites.
    const FileRange send = p;
    m_prevRange = r;
    // Named through the base to reach the sending version; a plain call would come back to this
    // override.
    ChunkedContentWorker::addFileRange(send);
}

// The order matters: the final search may still merge with the held range or push it out, so that
// range goes after it, and the end of the output last.
void TokenizerOverlappingChunksWorker::close() {
    try {
        if (m_seenChunk) {
            SearchArea area = m_carry.final();
            // The result is dropped, so the restart point stays as the last chunk left it.
            processSearchArea(area);
        }
        if (m_prevRange) {
            const FileRange last = *m_prevRange;
            // Cleared before sending, so a second call cannot send it again.
            m_prevRange.reset();
            ChunkedContentWorker::addFileRange(last);
        }
    } catch (...) {
        // The listener is never left waiting for the end of the output.
        FileWorker::close();
        // Rethrown so that the engine can record the failure or end the pass.
        throw;
    }
    FileWorker::close();
}

// `config` is copied rather than moved, because `workerRegExp` reads it in the same call and
// argument order is unspecified.
RegexpMatchTokenizerWorkerChunked::RegexpMatchTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config)
    : RegexpMatchTokenizerWorkerChunked(syncRecordId, config, workerRegExp(config)) {}

// (The pattern is compiled once: the look-behind its chunks need comes from the same compiled expression.)
RegexpMatchTokenizerWorkerChunked::RegexpMatchTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config,
                                                                     RegExp regExp)
    : TokenizerOverlappingChunksWorker(syncRecordId, std::move(config), regExp.maxLookbehind()),
      m_regExp(std::move(regExp)) {}

AreaSearch RegexpMatchTokenizerWorkerChunked::processSearchArea(SearchArea& area) {
    log().finer([&] {
        return "RegexpMatchTokenizerWorkerChunked.processSearchArea() matchPattern=" + m_regExp.pattern().toStdString();
    });
    return reportingRegexLimits(log(), m_regExp, [&] {
        return searchArea(m_regExp, area, [&](qsizetype start, qsizetype end) {
            // An empty range must not reach `addFileRange`: one at byte 20 would push out a held
            // [10, 20) and be held in its place.
            if (start >= end) return;
            // A statement of its own fixes the order of the two lookups, start before end, which
            // arguments of one call would not.
            const int64_t startByte = area.byteAt(start);
            addFileRange(FileRange(startByte, area.byteAt(end)));
        });
    });
}

}  // namespace mivra
