// Random access for the viewer to one file of any size: byte windows by positional reads, split into lines that keep
// their file offsets; the file is shown at the size it was measured.
#include "base/io/file_loader.h"

#include <algorithm>

#include "base/log/logging.h"
#include "base/text/utf8_decoder.h"
#include "base/utils/error.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("file_loader");
}

std::string orNull(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

}  // namespace

FileLoader::FileLoader(QString path) : m_path(std::move(path)) {}

int64_t FileLoader::getFileSize() {
    if (!m_fileSize) m_fileSize = ReadOnlyFile::sizeOf(m_path);
    return *m_fileSize;
}

std::optional<ByteChunk> FileLoader::loadChunkOfRange(int64_t start, int64_t end) {
    start = std::max<int64_t>(start, 0);
    const int64_t length = end - start;
    log().fine([&] {
        return "loading chunk " + std::to_string(start) + "-" + std::to_string(end) +
               " length=" + std::to_string(length) + " _fileSize=" + orNull(m_fileSize);
    });
    const int64_t size = getFileSize();
    if (start >= size) {
        log().finer("_loadChunkOfRange reached end of file");
        return std::nullopt;
    }
    if (!m_file) m_file = std::make_unique<ReadOnlyFile>(m_path);
    // The loader shows the file as it was measured: bytes appended since then are not read.
    const int64_t wanted = std::clamp<int64_t>(std::min(end, size) - start, 0, size);
    ByteChunk chunk;
    chunk.bytes.resize(qsizetype(wanted));
    const int64_t read = m_file->readAt(start, chunk.bytes.data(), wanted);
    if (read < wanted) {
        // The file shrank after it was measured. Taking its new end as the end of the file keeps the tail of this
        // window visible and makes later windows end cleanly instead of returning empty chunks forever.
        m_fileSize = start + read;
        log().warning([&] {
            return "file shrank while being read: " + logPath(m_path) + " now ends at " + std::to_string(start + read) +
                   ", measured " + std::to_string(size);
        });
        if (read == 0) return std::nullopt;
    }
    chunk.bytes.resize(qsizetype(read));
    chunk.start = start;
    chunk.end = start + read;
    log().fine([&] { return "loaded chunk=" + chunk.toString().toStdString(); });
    return chunk;
}

QList<Line> FileLoader::getLinesFromChunk(const ByteChunk& chunk, int64_t lineLengthLimit,
                                          bool isChunkStartingFromNewLine) const {
    if (!m_fileSize)
        throw Error("getLinesFromChunk() needs the file size: no chunk was loaded by this loader",
                    m_path.toStdString());
    const bool isEndChunk = chunk.end >= *m_fileSize;
    log().finer([&] {
        return "getLinesFromChunk() isEndChunk=" + std::string(isEndChunk ? "true" : "false") +
               " chunk.end=" + std::to_string(chunk.end) + " fileSizeIfKnown=" + orNull(m_fileSize) +
               " lineLengthLimit=" + std::to_string(lineLengthLimit);
    });

    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.bytes.constData());
    const qsizetype n = chunk.bytes.size();
    QList<Line> lines;
    auto addLine = [&](qsizetype from, qsizetype to, bool isEnd) {
        Line line;
        line.start = chunk.start + from;
        line.end = chunk.start + to;
        line.text = utf8::decodeLenient(QByteArrayView(chunk.bytes).sliced(from, to - from), &line.replacements);
        line.isStart = line.start == 0;
        line.isEnd = isEnd;
        lines.append(std::move(line));
    };

    qsizetype lineStart = 0;
    int64_t count = 0;
    bool firstLineEnd = true;
    // Decoder state, so that a line cut at the length limit falls where the lenient decoder would end a character
    // or a malformed subpart: cuts never change the decoded text, and a run of malformed bytes still gets cut.
    int pendingContinuations = 0;
    uint8_t low = 0x80, high = 0xBF;
    for (qsizetype j = 0; j < n; ++j) {
        const uint8_t b = bytes[j];
        if (pendingContinuations > 0 && b >= low && b <= high) {
            --pendingContinuations;
            low = 0x80;
            high = 0xBF;
        } else {
            pendingContinuations = utf8::expectedContinuations(b, &low, &high);
        }
        const bool isLast = j + 1 == n;
        bool endsLine = false;
        if (b == '\r') {
            // CR+LF ends after the LF. When the LF of a window's last CR is the first byte after the window, that
            // line stays partial and the next window reads the CR+LF whole: no window yields a line of a lone LF.
            endsLine = isLast ? isEndChunk || !isLineFeedAt(chunk.end) : bytes[j + 1] != '\n';
        } else if (b == '\n') {
            endsLine = true;
        } else if (count >= lineLengthLimit - 1 && !(isLast && b >= 0x80)) {
            endsLine = pendingContinuations == 0 || isLast || bytes[j + 1] < low || bytes[j + 1] > high;
        }
        if (!endsLine) {
            ++count;
            continue;
        }
        const qsizetype lineEnd = j + 1;
        log().finer([&] {
            return "  getLinesFromChunk() convertin line lineStartInChunk=" + std::to_string(lineStart) +
                   " lineEndInChunkBytePos=" + std::to_string(lineEnd);
        });
        if (firstLineEnd && !isChunkStartingFromNewLine) {
            log().finer("    skipping 1st line as 1st line unknown (isChunkStartingFromNewLine=false)");
        } else {
            addLine(lineStart, lineEnd, isEndChunk && lineEnd == n);
        }
        firstLineEnd = false;
        lineStart = lineEnd;
        count = 0;
        pendingContinuations = 0;
    }
    if (isEndChunk && lineStart < n) addLine(lineStart, n, true);
    return lines;
}

void FileLoader::dispose() {
    m_file.reset();
}

bool FileLoader::isLineFeedAt(int64_t offset) const {
    // Without the handle (disposed) the answer is unknown: keep the line partial, the next window decides.
    char byte = 0;
    return !m_file || (m_file->readAt(offset, &byte, 1) == 1 && byte == '\n');
}

}  // namespace mivra
