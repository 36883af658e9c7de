#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "base/io/file_range.h"
#include "ui/model/viewer/viewer_lines.h"

namespace mivra {

class DynamicListViewState;
class ScrollModel;

// What a list hands its plug-ins (every lifecycle listener's onInit) and its selection. All pointers are weak: a
// plug-in that outlives the list finds them null.
class DynamicListViewerContext {
public:
    QPointer<ScrollModel> verticalScrollController;
    QPointer<ScrollModel> horizontalScrollController;
    GlobalKey scrollViewKey;
    GlobalKey aboveCenterSliverKey;
    GlobalKey centerSliverKey;
    // The OverlayMessageController given to the list or made by its view.
    QPointer<QObject> overlayMessageController;
    // The list state; plug-ins read its line cache (paragraphEntries) and keys through it.
    QPointer<DynamicListViewState> viewerState;
    QString filePath;
    std::optional<FileRange> limitToFileRange;
};

}  // namespace mivra
