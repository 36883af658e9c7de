// A real drag with the pointer on an X server: press on a row, move onto another, release. The drag runs in its own
// event loop, so the pointer is driven from a thread of the test's own, over its own connection.
#include <QTimer>
#include <atomic>
#include <functional>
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

// The tree as the catalog holds it: every child's parent link names its holder, and no file holds entries.
void expectConsistent(const std::shared_ptr<CatalogItemDto>& entry, const std::string& where) {
    if (!entry->children) return;
    EXPECT_TRUE(entry->takesChildren() || entry->children->empty()) << where << ": " << entry->toString();
    for (const auto& child : *entry->children) {
        EXPECT_EQ(child->parent.lock().get(), entry.get()) << where << ": " << child->toString();
        expectConsistent(child, where);
    }
}

// Fifty drags of labels and files, up and down, some resting on the target until the hover toggle rebuilds its row
// and the drop lands on the rebuilt one; every drag ends, each moves its entry where the target says, and memory and
// catalog.json agree throughout. (Run under AddressSanitizer, this is what found the use of a freed row.)
TEST_F(SidebarDragTest, FiftyDragsOfLabelsAndFilesUpAndDownKeepTheTreeWhole) {
    QStringList names;
    std::string children;
    for (int l = 0; l < 3; ++l) {
        std::string files;
        for (int f = 0; f < 2; ++f) {
            const QString name = QString("l%1f%2.txt").arg(l).arg(f);
            QFile file(path(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            files += std::string(f ? "," : "") + R"({"type":"file","path":")" + path(name).toStdString() + "\"}";
        }
        children += std::string(l ? "," : "") + R"({"type":"label","title":"L)" + std::to_string(l) +
                    R"(","children":[)" + files + "]}";
    }
    children += R"(,{"type":"file","path":")" + path("notes.txt").toStdString() + "\"}";
    writeCatalog(R"({"rootCatalogItem":{"type":"label","title":"root","children":[)" + children + "]}}");
    show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_root.get()));

    // Found while the drag runs (its own event loop): the target's row after the dragged row collapsed.
    std::shared_ptr<CatalogItemDto> target;
    std::atomic<bool> haveTarget = false;
    std::atomic<int> targetX = 0, targetY = 0;
    QElapsedTimer sinceDragStart;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (haveTarget || !sidebar().draggedNode()) return;
        if (!sinceDragStart.isValid()) sinceDragStart.start();
        if (sinceDragStart.elapsed() < 150) return;  // the rows' layout follows the collapse
        if (ThreeNodeWidget* row = sidebar().rowOf(target)) {
            const QPoint at = row->mapToGlobal(QPoint(60, row->height() / 2));
            targetX = at.x();
            targetY = at.y();
            haveTarget = true;
        }
    });
    probe.start();

    int moved = 0;
    for (int drag = 0; drag < 50; ++drag) {
        const std::string where = "drag " + std::to_string(drag);
        SCOPED_TRACE(where);
        // Resting on a label toggles it: every row is shown again before the next drag picks its rows.
        for (bool grew = true; grew;) {
            grew = false;
            for (const NodePtr& node : sidebar().treeView()->getVisibleNodes())
                if (!node->children.empty() && !sidebar().treeController()->getExpansionState(node)) {
                    sidebar().treeController()->expand(node);
                    grew = true;
                }
        }
        test::waitUntil([] { return false; }, 30);
        const std::vector<NodePtr> shown = sidebar().treeView()->getVisibleNodes();
        ASSERT_GE(shown.size(), 4u);
        const int n = int(shown.size());
        // Alternately down and up, sources of both kinds.
        const int from = (drag * 5 + 1) % n;
        const int step = 1 + (drag * 3) % (n - 1);
        const int to = drag % 2 ? (from + step) % n : (from - step + n) % n;
        const auto source = std::static_pointer_cast<CatalogItemNode>(shown[from])->catalogItemDto;
        target = std::static_pointer_cast<CatalogItemNode>(shown[to])->catalogItemDto;
        bool inSubtree = false;
        for (auto at = target; at; at = at->parent.lock()) inSubtree |= at == source;
        if (inSubtree) continue;
        ThreeNodeWidget* row = sidebar().rowOf(source);
        ASSERT_TRUE(row);
        const QPoint start = row->mapToGlobal(QPoint(60, row->height() / 2));
        const bool rest = drag % 5 == 4;
        const std::shared_ptr<CatalogItemDto> oldParent = source->parent.lock();
        const std::shared_ptr<CatalogItemDto> newParent = target->takesChildren() ? target : target->parent.lock();
        haveTarget = false;
        sinceDragStart.invalidate();

        std::atomic<bool> done = false;
        std::thread pointer([&] {
            test::TestDisplay display;
            Display* dpy = display.get();
            const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
            XTestFakeMotionEvent(dpy, -1, start.x(), start.y(), CurrentTime);
            XFlush(dpy);
            pause(30);
            XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
            XFlush(dpy);
            pause(30);
            for (int i = 1; i <= 4; ++i) {
                XTestFakeMotionEvent(dpy, -1, start.x() + 3 * i, start.y() + (to > from ? 3 : -3) * i, CurrentTime);
                XFlush(dpy);
                pause(20);
            }
            for (int waited = 0; !haveTarget && waited < 3000; waited += 10) pause(10);
            const QPoint lifted(start.x() + 12, start.y() + (to > from ? 12 : -12));
            const QPoint end(targetX, targetY);
            for (int i = 1; i <= 8; ++i) {
                XTestFakeMotionEvent(dpy, -1, lifted.x() + (end.x() - lifted.x()) * i / 8,
                                     lifted.y() + (end.y() - lifted.y()) * i / 8, CurrentTime);
                XFlush(dpy);
                pause(25);
            }
            pause(rest ? SourceCatalogWidget::kHoverToggleMs + 300 : 60);
            XTestFakeMotionEvent(dpy, -1, end.x() + 1, end.y(), CurrentTime);
            XFlush(dpy);
            pause(30);
            XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
            XFlush(dpy);
            done = true;
        });
        const bool ended = test::waitUntil([&] { return done.load() && !sidebar().draggedNode(); }, 10000);
        pointer.join();
        ASSERT_TRUE(ended) << "the drag did not end";
        ASSERT_TRUE(haveTarget) << "the drag did not start";
        test::waitUntil([] { return false; }, 30);
        // A drop on the entry's own label changes nothing.
        if (!(target->takesChildren() && target == oldParent)) {
            EXPECT_EQ(source->parent.lock().get(), newParent.get())
                << source->toString() << " onto " << target->toString();
            ++moved;
        }
        expectConsistent(root(), where);
        EXPECT_EQ(SourceCatalogDto::fromJson(disk()).toJson(), catalog().state().srcCatalogDto->toJson())
            << "memory and file";
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(moved, 20);
}

}  // namespace
}  // namespace mivra
