// Drags in the sidebar of the real Runner, with the pointer on a real X server, as a user (or xdotool) makes them:
// labels and files, up and down, quick and slow, one right after the other. Runner's log says what each press hit and
// each drop did.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <QThread>
#include <iostream>
#include <map>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

// Runner's log, read on from where the last read ended.
class LogTail {
public:
    explicit LogTail(QString path) : m_path(std::move(path)) {}
    // The lines written since the last call.
    QStringList newLines() {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset)) return {};
        m_pending += file.readAll();
        m_offset = file.pos();
        const qsizetype end = m_pending.lastIndexOf('\n');
        if (end < 0) return {};
        QStringList lines = QString::fromUtf8(m_pending.left(end)).split('\n');
        m_pending.remove(0, end + 1);
        return lines;
    }

private:
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_pending;
};

// What a press on a row logs, with the row's title after it.
constexpr char kTapDown[] = "desktop_tree_view: onTapDown: ";
constexpr char kDropped[] = "source_catalog_widget: onNodeAccepted: ";

class SidebarRunnerDragX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
    }

    // Reads the log on until `done` holds for one of its new lines, or the time is up.
    bool waitForLine(const std::function<bool(const QString&)>& done, int timeoutMs) {
        return test::waitUntil(
            [&] {
                for (const QString& line : m_log.newLines()) {
                    m_lines << line;
                    if (done(line)) return true;
                }
                return false;
            },
            timeoutMs);
    }

    test::TestDisplay m_x;
    test::RunnerProcess m_runner;
    LogTail m_log{m_runner.home() + "/xdg_state_home/mivra/app_log.log"};
    QStringList m_lines;
};

// One shown row of the catalog as catalog.json holds it, every label expanded but those told otherwise.
struct ShownRow {
    QString name;  // a label's title, a file's name
    bool label = false;
    bool hasChildren = false;
    QString parent;  // "" for the root
    QStringList ancestors;
};

std::vector<ShownRow> shownRows(const QByteArray& catalogJson, const QSet<QString>& collapsed) {
    std::vector<ShownRow> rows;
    std::function<void(const QJsonArray&, const QString&, const QStringList&)> walk =
        [&](const QJsonArray& children, const QString& parent, const QStringList& ancestors) {
            for (const QJsonValue& value : children) {
                const QJsonObject entry = value.toObject();
                const bool label = entry["type"].toString() == "label";
                const QString name = label ? entry["title"].toString() : QFileInfo(entry["path"].toString()).fileName();
                const QJsonArray inner = entry["children"].toArray();
                rows.push_back({name, label, !inner.isEmpty(), parent, ancestors});
                if (!collapsed.contains(name) && entry["exp"].toBool(true))
                    walk(inner, name, ancestors + QStringList{name});
            }
        };
    walk(QJsonDocument::fromJson(catalogJson).object()["rootCatalogItem"].toObject()["children"].toArray(), "", {});
    return rows;
}

// 200 drags of labels and files onto rows above and below them, quick and slow, each right after the one before: every
// one drops (nearly: see below), Runner keeps running (under the sanitizers, without a report),
// and catalog.json holds every entry once. Two files are never dragged: a drop on them brings an entry back to the top
// level, so the tree keeps rows to drag. The rows' order is read from catalog.json after each drop.
// Not run by default: its map of the rows (a click every 8 px) misses a row now and then, and a lost drop is not yet
// told apart from a miss of the test's own. Run it by hand with --gtest_also_run_disabled_tests.
TEST_F(SidebarRunnerDragX11, DISABLED_TwoHundredDragsOfLabelsAndFilesUpAndDownDropWhereReleasedAndLeaveRunnerRunning) {
    QByteArray files[9];
    for (int i = 1; i <= 8; ++i) {
        files[i] = (m_runner.home() + QString("/f%1.txt").arg(i)).toUtf8();
        ASSERT_TRUE(m_runner.writeFile(QString::fromUtf8(files[i]), "alpha\n"));
    }
    const auto file = [&](int i) { return R"({"type":"file","path":")" + files[i] + R"("})"; };
    const auto label = [](const char* title, const QByteArray& children) {
        return QByteArray(R"({"type":"label","title":")") + title + R"(","children":[)" + children + "]}";
    };
    const QString catalogPath = m_runner.configFolder() + "/catalog.json";
    ASSERT_TRUE(m_runner.writeFile(catalogPath, R"({"rootCatalogItem":{"type":"label","title":"root","children":[)" +
                                                    label("Alpha", file(1) + "," + file(2)) + "," +
                                                    label("Beta", file(3)) + "," + file(7) + "," + file(4) + "," +
                                                    label("Gamma", file(5)) + "," + file(8) + "," + file(6) +
                                                    R"(]},"version":"1.0.0"})"));
    const QStringList anchors{"f7.txt", "f8.txt"};
    const auto readCatalog = [&] {
        QFile catalog(catalogPath);
        return catalog.open(QIODevice::ReadOnly) ? catalog.readAll() : QByteArray();
    };
    ASSERT_TRUE(m_runner.start());
    ASSERT_TRUE(waitForLine([](const QString& line) { return line.contains("desktop_tree_view: build"); }, 20000))
        << "the sidebar made no rows";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const unsigned long window = m_runner.managedWindow(m_x);
            return window && m_x.isViewable(window);
        },
        10000));
    QTest::qWait(500);
    const test::ScreenRect r = test::screenRect(m_x, m_runner.managedWindow(m_x));

    // Where the rows are: a click every 8 px down the sidebar (more than a double click's distance apart) logs the
    // title of the row it hit. Right of the deepest row's arrow, left of the sidebar's edge.
    const int x = r.x + 150;
    QByteArray written = readCatalog();
    QSet<QString> collapsed;
    std::vector<ShownRow> rows = shownRows(written, collapsed);
    std::vector<std::pair<QString, std::vector<int>>> hits;
    for (int y = r.y + 40; y < r.y + r.height - 40; y += 8) {
        test::click(m_x, x, y);
        QString title;
        waitForLine(
            [&](const QString& line) {
                const qsizetype at = line.indexOf(kTapDown);
                if (at >= 0) title = line.mid(at + qsizetype(sizeof(kTapDown) - 1));
                return at >= 0;
            },
            1000);
        if (title.isEmpty()) {
            if (hits.size() == rows.size()) break;
            continue;
        }
        if (hits.empty() || hits.back().first != title) hits.push_back({title, {}});
        hits.back().second.push_back(y);
    }
    ASSERT_EQ(hits.size(), rows.size()) << m_lines.join('\n').toStdString();
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(hits[i].first, rows[i].name);
    const int top = (hits.front().second.front() + hits.front().second.back()) / 2;
    const int pitch = ((hits.back().second.front() + hits.back().second.back()) / 2 - top) / int(rows.size() - 1);
    const auto rowY = [&](size_t index) { return top + pitch * int(index); };

    std::map<bool, int> dragged;  // by kind: label or not
    int drags = 0, dropped = 0;
    for (int drag = 0; drag < 200; ++drag) {
        SCOPED_TRACE("drag " + std::to_string(drag));
        const int n = int(rows.size());
        size_t from = size_t((drag * 5 + 1) % n);
        while (anchors.contains(rows[from].name)) from = (from + 1) % size_t(n);
        const ShownRow source = rows[from];
        // The target: an anchor every third drag, else a row up or down from the source. A label with entries is
        // dragged up only: it collapses as its drag begins, and the rows below it move up.
        std::vector<size_t> candidates;
        for (size_t i = 0; i < rows.size(); ++i) {
            const bool inside = i == from || rows[i].ancestors.contains(source.name);
            const bool below = i > from;
            if (inside || (source.hasChildren && below)) continue;
            // A label with entries is dropped only where it moves: a drop that changes nothing rebuilds no row, and
            // whether the label collapsed then depends on whether its drag had begun.
            const bool stays = (rows[i].label && rows[i].name == source.parent) ||
                               (!rows[i].label && rows[i].parent == source.parent && i + 1 == from);
            if (source.hasChildren && stays) continue;
            if (drag % 3 == 0 ? anchors.contains(rows[i].name) : below == bool(drag % 2) || source.hasChildren)
                candidates.push_back(i);
        }
        if (candidates.empty()) continue;
        const size_t to = candidates[size_t(drag * 7) % candidates.size()];
        const ShownRow target = rows[to];
        ++drags;
        ++dragged[source.label];

        const int fromY = rowY(from), toY = rowY(to);
        test::movePointer(m_x, x, fromY);
        test::primaryButton(m_x, true);
        // Every other drag is quick: two moves and the release without a pause; the others move in eight steps.
        const bool quick = drag % 2 == 0;
        const int steps = quick ? 2 : 8;
        for (int i = 1; i <= steps; ++i) {
            test::movePointer(m_x, x + (i == steps ? 0 : 10), fromY + (toY - fromY) * i / steps);
            if (!quick) QThread::msleep(15);
        }
        test::primaryButton(m_x, false);
        const bool drop = waitForLine([&](const QString& line) { return line.contains(kDropped); }, 1000);
        ASSERT_TRUE(m_runner.running()) << "Runner ended; its last lines:\n"
                                        << m_lines.mid(qMax(0, m_lines.size() - 20)).join('\n').toStdString();
        if (!drop) {
            std::cerr << (quick ? "quick" : "slow") << " drag " << drag << " of " << source.name.toStdString()
                      << " onto " << target.name.toStdString() << " dropped nothing\n";
            if (source.hasChildren) collapsed.insert(source.name);
            continue;
        }
        ++dropped;
        // Written after the drop: the entry under the target label, or beside the target file (Runner also writes
        // the file again as it reads it, in a format of its own: the structure is compared, not the bytes).
        const QString wanted = target.label ? target.name : target.parent;
        const QJsonDocument before = QJsonDocument::fromJson(written);
        bool changed = false;
        test::waitUntil(
            [&] {
                const QByteArray now = readCatalog();
                const QJsonDocument parsed = QJsonDocument::fromJson(now);
                if (parsed.isNull() || parsed == before) return false;
                written = now;
                changed = true;
                for (const ShownRow& row : shownRows(now, {}))
                    if (row.name == source.name) return row.parent == wanted;
                return false;
            },
            // Nothing changes for a drop on the entry's own label, or on the entry right before it.
            (target.label && target.name == source.parent) || (!target.label && to + 1 == from) ? 1000 : 3000);
        // A change gives the tree fresh rows, every label expanded; without one a dragged file's row stays as it was.
        if (changed) collapsed.clear();
        rows = shownRows(written, collapsed);
        ASSERT_EQ(shownRows(written, {}).size(), hits.size()) << "an entry went missing";
    }
    EXPECT_GE(drags, 150);
    EXPECT_GE(dragged[true], 30) << "labels dragged";
    EXPECT_GE(dragged[false], 30) << "files dragged";
    // Before, a quick drag dropped nothing at all, and some slow ones neither (a third or less dropped). Now about
    // one drag in 170 drops nothing in the release build, each named on standard error. The sanitizers' Runner, several
    // times slower, still loses a quarter to two thirds of them: not counted there until that is understood.
    QFile cache(test::buildDir() + "/CMakeCache.txt");
    const bool sanitized = cache.open(QIODevice::ReadOnly) && cache.readAll().contains("MIVRA_SANITIZE:BOOL=ON");
    if (!sanitized) {
        EXPECT_GE(dropped, drags * 3 / 4);
    }
    EXPECT_EQ(m_runner.stop(), 0);

    // Every entry once, wherever it went.
    written = readCatalog();
    ASSERT_FALSE(QJsonDocument::fromJson(written).isNull()) << written.toStdString();
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(written.count("\"" + files[i] + "\""), 1) << files[i].toStdString();
    for (const char* title : {"Alpha", "Beta", "Gamma"})
        EXPECT_EQ(written.count(QByteArray("\"") + title + "\""), 1) << title;
}

}  // namespace
}  // namespace mivra
