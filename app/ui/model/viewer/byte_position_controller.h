#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>

#include "ui/model/viewer/dynamic_list_view_state.h"
#include "ui/model/viewer/scroll_model.h"

namespace mivra {

// Translates the list's pixel scrolling to byte positions of the open file and back: where in the file the viewer
// is (a fraction and a byte offset), whether it can scroll, whether the whole file is laid out, and moves to any
// byte (jumpTo) or fraction (animateTo) of a file of any size. It holds the bound list weakly and owns nothing.
class BytePositionController : public QObject {
    Q_OBJECT

public:
    explicit BytePositionController(int64_t initialBytePosition = 0, QObject* parent = nullptr);
    ~BytePositionController() override;

    int64_t initialBytePosition;
    double offsetPercentage = 0;
    int64_t byteOffset = 0;
    std::optional<int64_t> fileLength;
    bool isScrollable = false;
    bool isFullFileRendered = false;
    QPointer<ScrollModel> scrollControllerVertical;
    QPointer<DynamicListViewState> dynamicListViewState;
    double previousScrollOffset = 0;

    void _bindEssentials(DynamicListViewState* state, int64_t fileLength, ScrollModel* scrollController);
    // The list's new measure of the file (after a reinitialisation or an outside change).
    void setFileLength(int64_t length);
    // Moves the viewer to byte `b`; `done` runs when the move (or the queued reload) is in place.
    void jumpTo(int64_t b, std::function<void()> done = {});
    void animateTo(double fraction, std::function<void()> done = {});
    void _updateIfScrollable();
    void updateIsFullFileRendered();
    void _updatePercentage(double previous);
    // After this it tells no one anything, and no view element drives it.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    static constexpr int kEnsureVisibleMs = 300;

signals:
    void changed();

private:
    void listen();
    void _onScrollPositionChange();
    void notify();

    QMetaObject::Connection m_scrollConnection;
    bool m_disposed = false;
};

// Holds the controller of the file shown in the main viewer, weakly: a disposed controller reads as null. The
// process keeps one (providers); lists get it through their options.
class CurrentBytePositionController : public QObject {
    Q_OBJECT

public:
    BytePositionController* get() const { return m_controller.data(); }
    void set(BytePositionController* controller) { m_controller = controller; }

private:
    QPointer<BytePositionController> m_controller;
};

}  // namespace mivra
