// A real drag with the pointer on an X server: press on a row, move onto another, release. The drag runs in its own
// event loop, so the pointer is driven from a thread of the test's own, over its own connection.
#include <atomic>
#include <thread>

#include "ui/sidebar/sidebar_test_support.h"
// Last: Xlib's macros clash with Qt's headers.
#include "linux/runner/x11/x11_test_display.h"

namespace mivra {
namespace {

using test::SidebarFixture;

class SidebarDragTest : public SidebarFixture {};

TEST_F(SidebarDragTest, DraggingAFileOntoALabelWithThePointerMovesItThere) {
    writeCatalog();
    show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_root.get()));
    const auto logs = at({0});
    const auto notes = at({1});
    ThreeNodeWidget* from = sidebar().rowOf(notes);
    ThreeNodeWidget* to = sidebar().rowOf(logs);
    ASSERT_TRUE(from && to);
    const QPoint start = from->mapToGlobal(QPoint(60, from->height() / 2));
    const QPoint end = to->mapToGlobal(QPoint(60, to->height() / 2));

    std::atomic<bool> done = false;
    std::thread pointer([&] {
        test::TestDisplay display;
        Display* dpy = display.get();
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
        XTestFakeMotionEvent(dpy, -1, start.x(), start.y(), CurrentTime);
        XFlush(dpy);
        pause();
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XFlush(dpy);
        pause();
        for (int i = 1; i <= 10; ++i) {
            XTestFakeMotionEvent(dpy, -1, start.x() + (end.x() - start.x()) * i / 10,
                                 start.y() + (end.y() - start.y()) * i / 10, CurrentTime);
            XFlush(dpy);
            pause();
        }
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        XFlush(dpy);
        done = true;
    });
    const bool moved = test::waitUntil([&] { return notes->parent.lock() == logs; }, 5000);
    test::waitUntil([&] { return done.load(); }, 5000);
    pointer.join();
    EXPECT_TRUE(moved);
    EXPECT_EQ(logs->children->back().get(), notes.get());
    EXPECT_EQ(sidebar().draggedNode(), nullptr) << "the drag ended";
}

}  // namespace
}  // namespace mivra
