// The string splitter's workers: a token is the text between two accepted separator runs, the same for the line and
// the whole-content forms.
#include "sync/tokenization/string_splitter_tokenizer.h"

#include "base/log/logging.h"
#include "base/text/string_matcher.h"
#include "base/text/string_utils.h"

namespace mivra {

namespace {

// Turns separator runs into token ranges, by character index for a single line and by file byte
// for whole contents. Both workers scan decoded text, convert runs to bytes and hand them to a
// SplitterTokenForming, which decides whether a run closes a token; finish() then adds the last
// one. The full worker does this in one call. The chunked worker keeps undecided text between
// processChunk() calls and settles it in close(), so chunks must come in file order.
Logger& log() {
    static Logger& logger = Logger::get("string_splitter_tokenizer");
    return logger;
}

std::string configText(const TokenizerConfig& config) {
    return config.dump();
}

// Runs while the members are being initialised, so a worker without splitters is never
// constructed; the line tokenizer accepts an empty list and only warns.
QStringList workerSplitters(const TokenizerConfig& config) {
    QStringList splitters = prepareSplitters(config);
    if (splitters.isEmpty()) throw ArgumentError(QString(), QStringLiteral("Splitters cannot be empty"));
    return splitters;
}

}  // namespace

QStringList prepareSplitters(const TokenizerConfig& config) {
    QStringList splitters = params::requiredTextList(config, "splitters");
    if (params::isSet(config, "Extended"))
        for (QString& splitter : splitters) splitter = StringMatcher::expandExtendedSplitter(splitter);
    return splitters;
}

// The config has already been moved into the base when m_scanner is built, hence this->config()
// and not the parameter.
StringSplitterTokenizerLine::StringSplitterTokenizerLine(TokenizerConfig config)
    : LineTokenizer(std::move(config)),
      m_scanner(prepareSplitters(this->config()), params::isSet(this->config(), "isCaseSensitive")) {
    log().fine([&] { return "StringSlitterTokenizerLine with config = " + configText(this->config()); });
}

std::vector<FileRange> StringSplitterTokenizerLine::tokenize(const QString& line) {
    std::vector<FileRange> tokens;
    if (m_scanner.splitters().isEmpty()) {
        log().warning("No splitters defined for StringSlitterTokenizer.");
        return tokens;
    }
    qsizetype position = 0;
    m_scanner.scan(line, [&](qsizetype start, qsizetype end) {
        // For ",a,,b" the runs are [0,1) and [2,4): the first adds nothing, the second adds [1,2),
        // and [4,5) follows after the scan. Empty tokens are never added.
        if (position < start) tokens.emplace_back(position, start);
        position = end;
    });
    if (position < line.size()) tokens.emplace_back(position, line.size());
    return tokens;
}

void SplitterTokenForming::onRun(FileWorker& worker, int64_t start, int64_t end) {
    if (m_lastSeen && end <= m_lastSeen->end) return;  // seen before, in the carried text
    // With [6,10) seen, a rescan that reports [8,12) makes it [6,12). Only an accepted run moves
    // the next token's start; a rejected one just grows in m_lastSeen.
    if (m_lastSeen && start <= m_lastSeen->end) {
        m_lastSeen->end = end;
        if (m_lastSeen->accepted && m_lastSplitter) m_lastSplitter = FileRange(m_lastSplitter->start, end);
        return;
    }
    // Recorded before any rejection, so that a cut run is judged by its first start. With content
    // from 0 and a minimum of 4, the run [3,5) cut into [3,4) and [4,5) is rejected at 3 bytes;
    // without the record its second half would pass with 4.
    m_lastSeen = SeenRun{start, end, false};
    int64_t candidateStart;
    if (!m_lastSplitter) {
        if (start == m_contentStart) return;  // the leading separator joins the first token
        candidateStart = m_contentStart;
    } else {
        candidateStart = m_lastSplitter->end;
    }
    // m_lastSplitter stays put, so the next token reaches back over the rejected run: "a,bcd,e"
    // with a minimum of 3 gives [0,5), then [6,7) from finish().
    if (m_minimumRangeSize && start - candidateStart < *m_minimumRangeSize) return;
    worker.addFileRange(FileRange(candidateStart, start));
    m_lastSplitter = FileRange(start, end);
    m_lastSeen->accepted = true;
}

void SplitterTokenForming::finish(FileWorker& worker, int64_t endByte) {
    // The minimum size does not apply to the last token. Without an accepted run there is no
    // token, and an accepted run that ends the content leaves none behind it.
    if (m_lastSplitter && m_lastSplitter->end < endByte) worker.addFileRange(FileRange(m_lastSplitter->end, endByte));
}

StringSplitterTokenizerWorkerFull::StringSplitterTokenizerWorkerFull(int64_t syncRecordId, TokenizerConfig config)
    : TokenizerFullWorker(syncRecordId, std::move(config)),
      m_scanner(workerSplitters(this->config()), params::isSet(this->config(), "isCaseSensitive")),
      m_minimumRangeSize(params::optionalInt(this->config(), "minimumRangeSize")) {
    log().fine([&] { return "StringSplitterTokenizerWorkerFull with config = " + configText(this->config()); });
}

void StringSplitterTokenizerWorkerFull::processContent(const QString& content, int64_t startPos, int64_t endPos,
                                                       const utf8::Replacements& replacements) {
    log().finer([&] {
        return "processContent() startPos=" + std::to_string(startPos) + " endPos=" + std::to_string(endPos) +
               " fullContent=" +
               Stringutils::replaceBreakers(Stringutils::getShortenStingForDebug(content, 65536)).toStdString() + " ";
    });
    SplitterTokenForming forming(m_minimumRangeSize);
    forming.setContentStart(startPos);
    // From here on m_lastSplitter is set, and onRun() no longer uses the content start.
    if (m_resumeAt) forming.resumeAfterRunEndingAt(*m_resumeAt);
    ByteTracker bytes(content, startPos, replacements);
    m_scanner.scan(content, [&](qsizetype start, qsizetype end) {
        // Taken first because C++ does not fix the order in which arguments are evaluated; the
        // byte cursor is asked for the start before the end.
        const int64_t startByte = bytes.at(start);
        forming.onRun(*this, startByte, bytes.at(end));
    });
    log().fine([&] {
        return "StringSplitterTokenizerWorkerFull. processContent finished with lastSplitter=" +
               (forming.lastSplitter() ? forming.lastSplitter()->toString().toStdString() : std::string("null"));
    });
    forming.finish(*this, endPos);
}

StringSplitterTokenizerWorkerChunked::StringSplitterTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config)
    : ChunkedContentWorker(syncRecordId, std::move(config)),
      m_scanner(workerSplitters(this->config()), params::isSet(this->config(), "isCaseSensitive")),
      m_forming(params::optionalInt(this->config(), "minimumRangeSize")) {
    log().finest("StringSlitterTokenizerWorkerChunked creating");
    for (const QString& splitter : m_scanner.splitters()) {
        const int size = int(Stringutils::getUtf8Size(splitter));
        // Strictly greater, so the first of equals stays: "é" before "ab", both two bytes, gives
        // length 1. The carry is cut by m_scanner.maxLength() instead, here 2.
        if (size > m_maxByteSizeOfSlitter) {
            m_maxByteSizeOfSlitter = size;
            m_lengthOfMaxByteSizeSplitter = splitter.size();
        }
    }
    log().fine([&] {
        return "StringSlitterTokenizerWorkerChunked with config = " + configText(this->config()) +
               " maxByteSizeOfSlitter=" + std::to_string(m_maxByteSizeOfSlitter) +
               ", lengthOfMaxByteSizeSplitter=" + std::to_string(m_lengthOfMaxByteSizeSplitter);
    });
}

void StringSplitterTokenizerWorkerChunked::processChunk(const Chunk& chunk) {
    // No chunk end yet means this is the first chunk, whose start is the content's start for all
    // later ones.
    if (!m_lastChunkEnd) m_forming.setContentStart(chunk.start);
    const QString combined = m_carryover + chunk.text;
    utf8::Replacements replacements = m_carryoverReplacements;
    appendReplacements(replacements, chunk.replacements, 0, chunk.text.size(), m_carryover.size());
    const int64_t startByte = m_carryover.isEmpty() ? chunk.start : m_carryoverStartByte;
    log().finer([&] {
        return "_carryover=" + Stringutils::replaceBreakers(m_carryover).toStdString() + " chunk.content=" +
               Stringutils::replaceBreakers(Stringutils::getShortenStingForDebug(chunk.text, 50)).toStdString();
    });

    ByteTracker bytes(combined, startByte, replacements);
    // The carry starts where a scan of the whole text would still be undecided, so a splitter cut by the chunk
    // boundary is found whatever the splitters' lengths (the longest one in UTF-8 need not be the longest in UTF-16).
    // A run that starts there or later is left to the next scan: more text can still move its start (a longer
    // splitter that did not fit yet may begin earlier and cover it).
    const qsizetype undecidedFrom = combined.size() - m_scanner.maxLength() + 1;
    const qsizetype resume = m_scanner.scan(combined, [&](qsizetype start, qsizetype end) {
        // With 10 units and a longest splitter of 3 the limit is index 8: a run from 7 is reported
        // now, one from 8 waits for the next scan or for close().
        if (start >= undecidedFrom) return;
        const int64_t startOfRun = bytes.at(start);
        m_forming.onRun(*this, startOfRun, bytes.at(end));
    });
    const int64_t resumeByte = bytes.at(resume);
    m_carryover = combined.mid(resume);
    m_carryoverReplacements.clear();
    appendReplacements(m_carryoverReplacements, replacements, resume, combined.size(), -resume);
    if (!m_carryover.isEmpty()) m_carryoverStartByte = resumeByte;
    m_lastChunkEnd = chunk.end;
}

void StringSplitterTokenizerWorkerChunked::close() {
    if (m_lastChunkEnd) {
        // The carried text ends the content: its runs are final now.
        ByteTracker bytes(m_carryover, m_carryoverStartByte, m_carryoverReplacements);
        m_scanner.scan(m_carryover, [&](qsizetype start, qsizetype end) {
            const int64_t startOfRun = bytes.at(start);
            m_forming.onRun(*this, startOfRun, bytes.at(end));
        });
        log().fine([&] {
            return "StringSlitterTokenizerWorkerChunked. processChunk finished with lastSplitter=" +
                   (m_forming.lastSplitter() ? m_forming.lastSplitter()->toString().toStdString()
                                             : std::string("null"));
        });
        // The last scan may still accept a run or extend one, so the final token is added only
        // after it.
        m_forming.finish(*this, *m_lastChunkEnd);
    }
    m_carryover.clear();
    m_carryoverReplacements.clear();
    m_carryoverStartByte = 0;
    FileWorker::close();
}

}  // namespace mivra
