// Cuts decoded chunks into full-text blocks that end before a line-break run or at kMaxBlockBytes; a run cut by a
// chunk boundary is judged as in the whole text, so the blocks do not depend on where the chunks were cut.

#include "sync/tokenization/search_index_tokenizer_worker.h"

#include "base/utils/logging.h"
#include "base/utils/string_utils.h"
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
}  // namespace

SearchIndexTokenizerWorkerChunked::SearchIndexTokenizerWorkerChunked(int64_t syncRecordId, TokenizerConfig config)
    : ChunkedContentWorker(syncRecordId, std::move(config)) {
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
                while (bytes.at(i) - m_blockStart > kMaxBlockBytes) {
                    const qsizetype cut = runBegin + (kMaxBlockBytes - (bytes.at(runBegin) - m_blockStart));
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
        // Bound the block: cut it where it would pass the maximum size, never inside a surrogate pair.
        while (bytes.at(lineEnd) - m_blockStart > kMaxBlockBytes) {
            qsizetype cut = i;
            while (cut < lineEnd && bytes.at(cut + 1) - m_blockStart <= kMaxBlockBytes) ++cut;
            if (cut < lineEnd && QChar::isLowSurrogate(p[cut]) && cut > i && QChar::isHighSurrogate(p[cut - 1])) --cut;
            if (cut == i && m_blockText.isEmpty()) cut = std::min(lineEnd, i + 1);  // always progress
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
