// Reads one file for one viewer a chunk at a time, at any offset, into lines numbered around the anchor byte; the
// file's lines are never indexed, and a change to the file in its folder reopens the reader.

#include "ui/model/viewer/text_viewer_data_service.h"

#include <QDir>
#include <algorithm>
#include <limits>

#include "base/log/logging.h"
#include "base/text/utf8_decoder.h"
#include "base/utils/error.h"
#include "services/inotify_watcher.h"

namespace mivra {
namespace {

Logger& log() {
    return Logger::get("TextViewerDataService");
}

// The bytes [from, to) of a chunk as one line.
Line lineOfBytes(const ByteChunk& chunk, int64_t from, int64_t to, int64_t fileSize) {
    Line line;
    line.start = from;
    line.end = to;
    line.text = utf8::decodeLenient(
        QByteArrayView(chunk.bytes).sliced(qsizetype(from - chunk.start), qsizetype(to - from)), &line.replacements);
    line.isStart = from == 0;
    line.isEnd = to >= fileSize;
    return line;
}

}  // namespace

TextViewerDataService::TextViewerDataService(QString filePath, int64_t start, std::optional<FileRange> limit,
                                             int64_t maxParagraph, QObject* parent)
    : QObject(parent),
      paragraphMaxLength(maxParagraph),
      limitToFileRange(std::move(limit)),
      startBytePosition(start),
      m_filePath(std::move(filePath)) {}

TextViewerDataService::~TextViewerDataService() {
    dispose();
}

std::shared_ptr<FileLoader> TextViewerDataService::makeLoader(const QString& path) {
    // The handle closes when the last holder lets go: the service, or a load still reading through it.
    return std::shared_ptr<FileLoader>(new FileLoader(path), [](FileLoader* loader) {
        loader->dispose();
        delete loader;
    });
}

void TextViewerDataService::initialize() {
    if (isInitialized) return;
    m_fileLoader = makeLoader(m_filePath);
    startFileWatcher();
    isInitialized = true;
}

int64_t TextViewerDataService::getFileSize() {
    if (!m_fileLoader) throw Error("TextViewerDataService is not initialized", m_filePath.toStdString());
    return m_fileLoader->getFileSize();
}

FileRange TextViewerDataService::getRangeForLoading(bool align, bool forward, const std::optional<Line>& fromLine) {
    if (limitToFileRange) {
        log().fine([&] { return "getRangeForLoading limitToFileRange=" + limitToFileRange->toString().toStdString(); });
        return FileRange(limitToFileRange->start, limitToFileRange->end);
    }
    int64_t base = 0;
    int64_t end = 0;
    if (fromLine && forward) {
        base = fromLine->end;
        end = base + kChunkSize;
    } else if (fromLine) {
        base = fromLine->start - kChunkSize;
        end = fromLine->start;
    } else {
        // An anchor past the end (a file that shrank under it, a stale position) would read nothing and leave the
        // list empty: the anchor becomes the end, whose load shows the file's last line.
        if (m_fileLoader) startBytePosition = std::min(startBytePosition, m_fileLoader->getFileSize());
        base = startBytePosition;
        end = base + kChunkSize;
    }
    // The step back can hold the longest line; worked out so that no line length (the settings are outside input)
    // wraps it around.
    const int64_t longest = std::max<int64_t>(paragraphMaxLength, 0);
    const int64_t back = longest >= (std::numeric_limits<int64_t>::max() - 2) / 4 ? std::numeric_limits<int64_t>::max()
                                                                                  : longest * 4 + 2;
    const int64_t start = !align ? base : base <= back ? 0 : base - back;
    return FileRange(std::max<int64_t>(start, 0), end);
}

QList<LineToSliverIndexPair> TextViewerDataService::readMoreLines(bool align, bool forward,
                                                                  const FileRange& rangeToLoad,
                                                                  int64_t startingListViewIndex) {
    const std::shared_ptr<FileLoader> loader = m_fileLoader;
    if (!loader) throw Error("TextViewerDataService is not initialized", m_filePath.toStdString());
    const std::optional<ByteChunk> chunk = loader->loadChunkOfRange(rangeToLoad.start, rangeToLoad.end);
    if (!chunk) return {};
    const bool startsAtLineStart = chunk->start == 0 || (forward && !align);
    QList<Line> lines = loader->getLinesFromChunk(*chunk, paragraphMaxLength, startsAtLineStart);
    const int64_t fileSize = loader->getFileSize();
    if (lines.isEmpty()) {
        log().shout("_readMoreLines(): Chunk is not null but no lines could be read from this chunk");
        // Asking for the same chunk again would give the same nothing, forever: its bytes (up to the last whole
        // character) become one line, so the next load starts after them and the rest of the file stays reachable.
        int64_t to = chunk->start + utf8::decodablePrefixLength(chunk->bytes);
        if (to <= chunk->start) to = chunk->end;
        lines.append(lineOfBytes(*chunk, chunk->start, to, fileSize));
    } else if (!forward && !limitToFileRange && lines.last().end < chunk->end) {
        // A backward chunk ends where the lines already shown begin. Bytes after its last line end (the tail of a
        // line longer than paragraphMaxLength) would otherwise be shown by no load at all.
        lines.append(lineOfBytes(*chunk, lines.last().end, chunk->end, fileSize));
    }
    if (align) {
        const auto first =
            std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.end >= startBytePosition; });
        if (first != lines.end()) lines.erase(lines.begin(), first);
    }
    if (limitToFileRange) {
        lines.first().isStart = true;
        lines.last().isEnd = true;
    }
    QList<LineToSliverIndexPair> pairs;
    pairs.reserve(lines.size());
    const int64_t firstIndex = forward ? startingListViewIndex : startingListViewIndex - lines.size() + 1;
    for (qsizetype i = 0; i < lines.size(); ++i) pairs.append({firstIndex + i, std::move(lines[i])});
    if (!pairs.isEmpty()) lastLoadedLinesRange = {pairs.first().index, pairs.last().index};
    return pairs;
}

std::set<int64_t> TextViewerDataService::pruneCache(const std::vector<int64_t>& cachedIndexes, int64_t current) const {
    const auto [first, last] = lastLoadedLinesRange;
    std::set<int64_t> dropped;
    for (const int64_t i : cachedIndexes) {
        const int64_t distance = i > current ? i - current : current - i;
        if (distance > kPruneDistance && (i < first - kPruneDistance || i > last + kPruneDistance)) dropped.insert(i);
    }
    return dropped;
}

void TextViewerDataService::startFileWatcher() {
    if (m_watcher && m_watchId) m_watcher->cancel(m_watchId);
    m_watchId = 0;
    // The folder as the path spells it: events are matched against filePath by text.
    const qsizetype slash = m_filePath.lastIndexOf('/');
    const QString folder = slash < 0 ? QString(".") : slash == 0 ? QString("/") : m_filePath.left(slash);
    if (!QDir(folder).exists()) {
        log().warning("Directory for " + logPath(m_filePath) + " does not exist. File change watcher disabled.");
        return;
    }
    try {
        if (!m_watcher) m_watcher = std::make_unique<InotifyWatcher>();
        m_watchId = m_watcher->watch(
            folder, [this](const FolderEvent& event) { handleFolderEvent(event); },
            [](const QString& error) { log().warning("File watcher error", error.toStdString(), ""); });
    } catch (const std::exception& e) {
        log().warning("Failed to start file watcher", std::string(e.what()), "");
    }
}

void TextViewerDataService::handleFolderEvent(const FolderEvent& event) {
    if (event.path != m_filePath) return;
    if (event.kind != FolderEvent::modify && event.kind != FolderEvent::create && event.kind != FolderEvent::remove &&
        event.kind != FolderEvent::move)
        return;
    if (isRefreshingFromDisk) return;
    refreshFromDisk();
}

void TextViewerDataService::refreshFromDisk() {
    isRefreshingFromDisk = true;
    try {
        // Replacing the pointer closes the old reader as soon as no load holds it.
        m_fileLoader = makeLoader(m_filePath);
        emit onFileChange();
    } catch (const std::exception& e) {
        log().warning("Failed to refresh file loader after FS event", std::string(e.what()), "");
    }
    isRefreshingFromDisk = false;
}

void TextViewerDataService::dispose() {
    if (m_watcher && m_watchId) m_watcher->cancel(m_watchId);
    m_watchId = 0;
    m_watcher.reset();
    if (isInitialized) m_fileLoader.reset();
}

}  // namespace mivra
