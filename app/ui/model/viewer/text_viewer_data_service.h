#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/io/file_loader.h"
#include "base/io/file_range.h"
#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

class InotifyWatcher;
struct FolderEvent;

// The per-viewer reader of one file: the byte range of the next chunk, a chunk turned into lines numbered relative
// to the anchor byte, the indexes to drop, and the watch of the file's folder. No index of the file's lines is ever
// built: a load is one chunk of kChunkSize bytes (or the limit range), at any offset of a file of any size.
class TextViewerDataService : public QObject {
    Q_OBJECT

public:
    static constexpr int64_t kChunkSize = 0x8000;
    static constexpr int64_t kPruneDistance = 200;

    TextViewerDataService(QString filePath, int64_t startBytePosition, std::optional<FileRange> limitToFileRange,
                          int64_t paragraphMaxLength, QObject* parent = nullptr);
    ~TextViewerDataService() override;

    const QString& filePath() const { return m_filePath; }

    // Makes the reader and starts the folder watch, once; later calls do nothing.
    void initialize();
    // The reader's file length (measured once per reader). Throws mivra::Error when the file cannot be measured.
    int64_t getFileSize();
    FileRange getRangeForLoading(bool alignToNewLineOrLineLimit, bool forward, const std::optional<Line>& fromLine);
    // Reads one chunk and numbers its lines. Read failures throw.
    QList<LineToSliverIndexPair> readMoreLines(bool alignToNewLineOrLineLimit, bool forward,
                                               const FileRange& rangeToLoad, int64_t startingListViewIndex);
    // The indexes to drop: farther than kPruneDistance from the current index and from the latest loaded range.
    std::set<int64_t> pruneCache(const std::vector<int64_t>& cachedIndexes, int64_t currentStartingIndex) const;
    // Ends the watch and closes the reader (once the loads that hold it are done).
    void dispose();

    // The current reader; a load holds it for its whole run, so a refresh never closes it under the load.
    std::shared_ptr<FileLoader> fileLoader() const { return m_fileLoader; }
    bool isWatching() const { return m_watchId != 0; }
    // Applies one event of the file's folder (the watcher's callback; tests call it directly).
    void handleFolderEvent(const FolderEvent& event);

    int64_t paragraphMaxLength;
    std::optional<FileRange> limitToFileRange;
    int64_t startBytePosition;
    bool isLoading = false;
    std::pair<int64_t, int64_t> lastLoadedLinesRange{0, 0};
    bool isRefreshingFromDisk = false;
    bool isInitialized = false;

signals:
    // One event each time the reader was renewed after an outside change of the file.
    void onFileChange();

private:
    void startFileWatcher();
    void refreshFromDisk();
    static std::shared_ptr<FileLoader> makeLoader(const QString& path);

    QString m_filePath;
    std::shared_ptr<FileLoader> m_fileLoader;
    std::unique_ptr<InotifyWatcher> m_watcher;
    int m_watchId = 0;
};

}  // namespace mivra
