// Cuts decoded chunks into full-text blocks that end before a line-break run or, where a word ends, near the largest
// block size; a run or a word cut by a chunk boundary is judged as in the whole text, so the blocks do not depend on
// where the chunks were cut.

#include "sync/tokenization/search_index_tokenizer_worker.h"

#include "base/log/logging.h"
#include "base/text/string_utils.h"
#include "sync/tokenization/splitter_scanner.h"

namespace mivra {

namespace {
Logger& log() {
    static Logger& logger = Logger::get("search_index_worker");
    return logger;
}
bool isBreak(char16_t u) {
    return u == u'\n' || u == u'\r';
}

// Whether a word of the index ends before `c`: the index's tokenizer keeps it in no word. A combining mark is kept
// after a word character, so it never ends one. A replacement character stands for 1 to 3 bytes, so the cut never
// counts one's size from its text; the tokenizer keeps none either.
bool endsWord(char32_t c) {
    return c == 0xFFFD || (!isIndexWordChar(c) && QChar::category(c) != QChar::Mark_NonSpacing);
}

// The code point of `text` that ends at `end` (> `from`): where it starts, and its value. A lone surrogate stands
// for itself.
std::pair<qsizetype, char32_t> pointBefore(const char16_t* text, qsizetype from, qsizetype end) {
    const char16_t last = text[end - 1];
    if (QChar::isLowSurrogate(last) && end - 2 >= from && QChar::isHighSurrogate(text[end - 2]))
        return {end - 2, QChar::surrogateToUcs4(text[end - 2], last)};
    return {end - 1, last};
}

int utf8Width(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Where to cut a block that must end at the latest at index `cut` of the chunk's text, inside a line that runs in
// this chunk from `from` on, the block's text before `from` being `blockText`: after the last character before the
// cut that ends a word, when it lies at most `lookBack` bytes before the cut. Nothing when the cut itself lies
// where a word ends, or the word there is longer than that.
struct WordEnd {
    bool inChunk = true;
    qsizetype index = 0;  // into the chunk's text, or else into `blockText`
    int64_t byte = 0;
};
std::optional<WordEnd> wordEndBefore(const char16_t* p, qsizetype n, qsizetype from, qsizetype cut, ByteTracker& bytes,
                                     const QString& blockText, int64_t lookBack) {
    if (cut < n) {
        char32_t next = p[cut];
        if (QChar::isHighSurrogate(p[cut]) && cut + 1 < n && QChar::isLowSurrogate(p[cut + 1]))
            next = QChar::surrogateToUcs4(p[cut], p[cut + 1]);
        if (endsWord(next)) return std::nullopt;
    }
    const int64_t cutByte = bytes.at(cut);
    for (qsizetype end = cut; end > from;) {
        const auto [start, c] = pointBefore(p, from, end);
        if (endsWord(c)) {
            if (end == cut) return std::nullopt;
            return WordEnd{true, end, bytes.at(end)};
        }
        if (cutByte - bytes.at(start) > lookBack) return std::nullopt;
        end = start;
    }
    // On into the block's text from earlier chunks. Between a word's end there and `from` lie only word characters,
    // whose sizes their code points tell.
    const int64_t fromByte = bytes.at(from);
    int64_t before = 0;  // bytes of `blockText` after the place looked at
    const char16_t* b = reinterpret_cast<const char16_t*>(blockText.utf16());
    for (qsizetype end = blockText.size(); end > 0;) {
        const auto [start, c] = pointBefore(b, 0, end);
        if (endsWord(c)) return WordEnd{false, end, fromByte - before};
        before += utf8Width(c);
        if (cutByte - fromByte + before > lookBack) return std::nullopt;
        end = start;
    }
    return std::nullopt;
}

}  // namespace

SearchIndexTokenizerWorkerChunked::SearchIndexTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config,
                                                                     SearchBlockLimits limits)
    : ChunkedContentWorker(syncRecordId, std::move(config)), m_limits(limits) {
    log().fine([&] {
        return "StringSlitterTokenizerWorkerChunked with config = " + this->config().dump() +
               " maxByteSizeOfSlitter=1, lengthOfMaxByteSizeSplitter=1";
    });
}

void SearchIndexTokenizerWorkerChunked::sendBlock(int64_t endByte) {
    addFileRange(FileRange(m_blockStart, endByte, std::move(m_blockText)));
    m_blockText = QString();
}

void SearchIndexTokenizerWorkerChunked::processChunk(const Chunk& chunk) {
    if (!m_lastChunkEnd) m_blockStart = chunk.start;
    const QString& text = chunk.text;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    ByteTracker bytes(text, chunk.start, chunk.replacements);
    // Each run is judged once, where it starts, by the length of the block before it; so a run cut by a chunk
    // boundary is judged as in the whole text.
    qsizetype i = 0;
    while (i < n) {
        if (isBreak(p[i])) {
            if (!m_inAcceptedRun && !m_inKeptRun) {
                const int64_t runStart = bytes.at(i);
                if (runStart - m_blockStart >= kMinBlockBytes) {
                    log().finer([&] {
                        return "accepting rangeCandidare [" + std::to_string(m_blockStart) + "-" +
                               std::to_string(runStart) + "]";
                    });
                    sendBlock(runStart);
                    m_inAcceptedRun = true;
                } else {
                    m_inKeptRun = true;
                }
            }
            qsizetype runBegin = i;
            while (i < n && isBreak(p[i])) ++i;
            if (m_inKeptRun) {
                // A run kept inside a block is bounded like a line: a file of line breaks alone is one long run.
                // Line breaks are one byte and one code unit each, so the cut is found by counting.
                while (bytes.at(i) - m_blockStart > m_limits.maxBlockBytes) {
                    const qsizetype cut = runBegin + (m_limits.maxBlockBytes - (bytes.at(runBegin) - m_blockStart));
                    m_blockText.append(QStringView(text).mid(runBegin, cut - runBegin));
                    sendBlock(bytes.at(cut));
                    m_blockStart = bytes.at(cut);
                    runBegin = cut;
                }
                m_blockText.append(QStringView(text).mid(runBegin, i - runBegin));
            }
            continue;
        }
        if (m_inAcceptedRun) m_blockStart = bytes.at(i);
        m_inAcceptedRun = false;
        m_inKeptRun = false;
        qsizetype lineEnd = i;
        while (lineEnd < n && !isBreak(p[lineEnd])) ++lineEnd;
        // Bound the block: cut it where it would pass the maximum size, never inside a surrogate pair, and where a
        // word ends when one does near enough before.
        while (bytes.at(lineEnd) - m_blockStart > m_limits.maxBlockBytes) {
            qsizetype cut = i;
            while (cut < lineEnd && bytes.at(cut + 1) - m_blockStart <= m_limits.maxBlockBytes) ++cut;
            if (cut < lineEnd && QChar::isLowSurrogate(p[cut]) && cut > i && QChar::isHighSurrogate(p[cut - 1])) --cut;
            if (cut == i && m_blockText.isEmpty()) {
                cut = std::min(lineEnd, i + 1);  // always progress
            } else if (const std::optional<WordEnd> word =
                           wordEndBefore(p, n, i, cut, bytes, m_blockText, m_limits.wordLookBackBytes)) {
                if (!word->inChunk) {
                    // The word began in an earlier chunk: the block ends inside the text it holds already.
                    QString rest = m_blockText.mid(word->index);
                    m_blockText.truncate(word->index);
                    sendBlock(word->byte);
                    m_blockText = std::move(rest);
                    m_blockStart = word->byte;
                    continue;
                }
                cut = word->index;
            }
            m_blockText.append(QStringView(text).mid(i, cut - i));
            sendBlock(bytes.at(cut));
            m_blockStart = bytes.at(cut);
            i = cut;
        }
        m_blockText.append(QStringView(text).mid(i, lineEnd - i));
        i = lineEnd;
    }
    m_lastChunkEnd = chunk.end;
}

void SearchIndexTokenizerWorkerChunked::close() {
    if (m_lastChunkEnd && !m_inAcceptedRun && m_blockStart < *m_lastChunkEnd) {
        log().fine([&] {
            return "StringSlitterTokenizerWorkerChunked. processChunk finished with lastSplitter=" +
                   std::to_string(m_blockStart);
        });
        sendBlock(*m_lastChunkEnd);
    }
    m_blockText = QString();
    FileWorker::close();
}

}  // namespace mivra
