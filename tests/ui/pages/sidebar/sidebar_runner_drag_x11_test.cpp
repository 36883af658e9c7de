// Drags in the sidebar of the real Runner, with the pointer on a real X server, as a user (or xdotool) makes them:
// labels and files, up and down, quick and slow, one right after the other. Runner's log says where the rows are on
// the screen after each change and what each drop did.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <map>
#include <optional>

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

// What a drop logs, with the target after it, and where the rows in sight are after each change of the tree.
constexpr char kDropped[] = "source_catalog_widget: onNodeAccepted: ";
constexpr char kRowsOnScreen[] = "source_catalog_widget: rows on screen: ";

// One row in sight, as the sidebar logs it: its name and its rectangle on the screen.
struct RowOnScreen {
    QString name;
    QRect at;
};

std::optional<std::vector<RowOnScreen>> parseRowsOnScreen(const QString& line) {
    const qsizetype at = line.indexOf(kRowsOnScreen);
    if (at < 0) return std::nullopt;
    static const QRegularExpression item(R"(^(.+) at (-?\d+),(-?\d+) (\d+)x(\d+)$)");
    std::vector<RowOnScreen> rows;
    for (const QString& part : line.mid(at + qsizetype(sizeof(kRowsOnScreen) - 1)).split("; ", Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = item.match(part);
        if (!m.hasMatch()) return std::nullopt;
        rows.push_back({m.captured(1), QRect(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                                             m.captured(5).toInt())});
    }
    return rows;
}

QStringList namesOf(const std::vector<RowOnScreen>& rows) {
    QStringList names;
    for (const RowOnScreen& row : rows) names << row.name;
    return names;
}

class SidebarRunnerDragX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.get()) << "needs an X server (scripts/test runs this under Xvfb)";
        ASSERT_TRUE(m_x.waitForWindowManager()) << "needs an EWMH window manager";
    }

    // Reads the log on: every new line is kept, drops are counted, the last map of the rows is kept.
    void readLog() {
        for (const QString& line : m_log.newLines()) {
            m_lines << line;
            if (line.contains(kDropped)) {
                ++m_drops;
                m_dropAt = m_lines.size();
            }
            if (auto rows = parseRowsOnScreen(line)) {
                m_rows = std::move(*rows);
                m_rowsAt = m_lines.size();
            }
        }
    }
    bool waitFor(const std::function<bool()>& done, int timeoutMs) {
        return test::waitUntil(
            [&] {
                readLog();
                return done();
            },
            timeoutMs);
    }
    std::string lastLines() const { return m_lines.mid(qMax(0, m_lines.size() - 30)).join('\n').toStdString(); }

    test::TestDisplay m_x;
    test::RunnerProcess m_runner;
    LogTail m_log{m_runner.home() + "/xdg_state_home/mivra/app_log.log"};
    QStringList m_lines;
    int m_drops = 0;
    std::vector<RowOnScreen> m_rows;
    // The number of lines read with the last map and with the last drop.
    qsizetype m_rowsAt = -1;
    qsizetype m_dropAt = -1;
};

// One entry of the catalog as catalog.json holds it.
struct CatalogRow {
    QString name;  // a label's title, a file's name
    bool label = false;
    bool hasChildren = false;
    QString parent;  // "" for the root
    QStringList ancestors;
};

// Every entry in the tree's order, and those shown with every label expanded but `collapsed`.
std::vector<CatalogRow> catalogRows(const QByteArray& catalogJson, const QSet<QString>& collapsed = {},
                                    bool shownOnly = false) {
    std::vector<CatalogRow> rows;
    std::function<void(const QJsonArray&, const QString&, const QStringList&)> walk =
        [&](const QJsonArray& children, const QString& parent, const QStringList& ancestors) {
            for (const QJsonValue& value : children) {
                const QJsonObject entry = value.toObject();
                const bool label = entry["type"].toString() == "label";
                const QString name = label ? entry["title"].toString() : QFileInfo(entry["path"].toString()).fileName();
                const QJsonArray inner = entry["children"].toArray();
                rows.push_back({name, label, !inner.isEmpty(), parent, ancestors});
                if (!shownOnly || (!collapsed.contains(name) && entry["exp"].toBool(true)))
                    walk(inner, name, ancestors + QStringList{name});
            }
        };
    walk(QJsonDocument::fromJson(catalogJson).object()["rootCatalogItem"].toObject()["children"].toArray(), "", {});
    return rows;
}

QStringList shownNames(const QByteArray& catalogJson, const QSet<QString>& collapsed = {}) {
    QStringList names;
    for (const CatalogRow& row : catalogRows(catalogJson, collapsed, true)) names << row.name;
    return names;
}

// 200 drags of labels and files onto rows above and below them, quick and slow, each right after the tree has
// settled from the one before: every drag drops where it was released, Runner keeps running (under the sanitizers,
// without a report), and catalog.json holds every entry once. Where each row is comes from the sidebar's own log
// line after each change; two files are never dragged: a drop on them brings an entry back to the top level, so the
// tree keeps rows to drag.
TEST_F(SidebarRunnerDragX11, TwoHundredDragsOfLabelsAndFilesUpAndDownDropWhereReleasedAndLeaveRunnerRunning) {
    QFile cache(test::buildDir() + "/CMakeCache.txt");
    const bool sanitized = cache.open(QIODevice::ReadOnly) && cache.readAll().contains("MIVRA_SANITIZE:BOOL=ON");
    // The sanitizers' Runner is several times slower: the waits for it are longer, the drags the same.
    const int slow = sanitized ? 4 : 1;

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
    QByteArray written = readCatalog();
    const qsizetype entries = qsizetype(catalogRows(written).size());

    ASSERT_TRUE(m_runner.start());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const unsigned long window = m_runner.managedWindow(m_x);
            return window && m_x.isViewable(window);
        },
        20000 * slow))
        << "Runner shows no window";
    // The map of the rows once the window has its place: every row of the catalog, inside the window.
    const auto insideWindow = [&] {
        const test::ScreenRect r = test::screenRect(m_x, m_runner.managedWindow(m_x));
        const QRect window(r.x, r.y, r.width, r.height);
        for (const RowOnScreen& row : m_rows)
            if (!window.contains(row.at)) return false;
        return !m_rows.empty();
    };
    ASSERT_TRUE(waitFor([&] { return namesOf(m_rows) == shownNames(written) && insideWindow(); }, 10000 * slow))
        << "rows logged: " << namesOf(m_rows).join(", ").toStdString() << "\n"
        << lastLines();

    std::map<bool, int> dragged;  // by kind: label or not
    int drags = 0;
    QStringList lost;
    for (int drag = 0; drag < 200; ++drag) {
        SCOPED_TRACE("drag " + std::to_string(drag));
        const std::vector<CatalogRow> all = catalogRows(written);
        const auto entry = [&](const QString& name) {
            return *std::find_if(all.begin(), all.end(), [&](const CatalogRow& row) { return row.name == name; });
        };
        const std::vector<RowOnScreen> rows = m_rows;
        const int n = int(rows.size());
        size_t from = size_t((drag * 5 + 1) % n);
        while (anchors.contains(rows[from].name)) from = (from + 1) % size_t(n);
        const CatalogRow source = entry(rows[from].name);
        // The target: an anchor every third drag, else a row up or down from the source. A label with entries is
        // dragged up only: it collapses as its drag begins, and the rows below it move up.
        std::vector<size_t> candidates;
        for (size_t i = 0; i < rows.size(); ++i) {
            const CatalogRow row = entry(rows[i].name);
            const bool inside = i == from || row.ancestors.contains(source.name);
            const bool below = i > from;
            if (inside || (source.hasChildren && below)) continue;
            // A label with entries is dropped only where it moves: a drop that changes nothing rebuilds no row, and
            // whether the label collapsed then depends on whether its drag had begun.
            const bool stays = (row.label && row.name == source.parent) ||
                               (!row.label && row.parent == source.parent && i + 1 == from);
            if (source.hasChildren && stays) continue;
            if (drag % 3 == 0 ? anchors.contains(row.name) : below == bool(drag % 2) || source.hasChildren)
                candidates.push_back(i);
        }
        if (candidates.empty()) continue;
        const size_t to = candidates[size_t(drag * 7) % candidates.size()];
        const CatalogRow target = entry(rows[to].name);
        ++drags;
        ++dragged[source.label];

        // On the icon and the name, right of the arrow.
        const auto pointOn = [](const RowOnScreen& row) {
            return QPoint(row.at.x() + qMin(50, row.at.width() / 2), row.at.center().y());
        };
        const QPoint start = pointOn(rows[from]), end = pointOn(rows[to]);
        const int dropsBefore = m_drops;
        test::movePointer(m_x, start.x(), start.y());
        test::primaryButton(m_x, true);
        // Every other drag is quick: two moves and the release without a pause; the others move in eight steps.
        const bool quick = drag % 2 == 0;
        const int steps = quick ? 2 : 8;
        for (int i = 1; i <= steps; ++i) {
            test::movePointer(m_x, end.x() + (i == steps ? 0 : 10), start.y() + (end.y() - start.y()) * i / steps);
            if (!quick) QThread::msleep(15);
        }
        test::primaryButton(m_x, false);
        const bool drop = waitFor([&] { return m_drops > dropsBefore; }, 2000 * slow);
        ASSERT_TRUE(m_runner.running()) << "Runner ended; its last lines:\n" << lastLines();
        const std::string what = std::string(quick ? "quick" : "slow") + " drag of " + source.name.toStdString() +
                                 " onto " + target.name.toStdString();
        if (!drop) {
            lost << QString::fromStdString(what);
            // The map after the drag: the dragged label collapsed if its drag had begun.
            readLog();
            continue;
        }
        ASSERT_EQ(m_drops, dropsBefore + 1) << what;
        // A drop on the entry's own label is refused and changes nothing. Any other moves the entry: under the
        // target label, or right after the target file (where it may be already), and gives the tree fresh rows,
        // every label expanded; catalog.json is written again. Runner also writes that file as it reads it, in a
        // format of its own: the structure is compared, not the bytes.
        if (target.label && target.name == source.parent) {
            readLog();
            ASSERT_EQ(namesOf(m_rows), namesOf(rows)) << what;
            continue;
        }
        const QString wanted = target.label ? target.name : target.parent;
        const auto movedThere = [&](const QByteArray& catalog) {
            const std::vector<CatalogRow> now = catalogRows(catalog);
            const auto at = [&](const QString& name) {
                return std::find_if(now.begin(), now.end(), [&](const CatalogRow& row) { return row.name == name; });
            };
            const auto moved = at(source.name);
            if (moved == now.end() || moved->parent != wanted) return false;
            return target.label || (moved != now.begin() && std::prev(moved)->name == target.name);
        };
        if (!movedThere(written)) {
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    const QByteArray now = readCatalog();
                    if (QJsonDocument::fromJson(now).isNull() || !movedThere(now)) return false;
                    written = now;
                    return true;
                },
                3000 * slow))
                << what << ": catalog.json\n"
                << readCatalog().toStdString();
        }
        const QStringList expected = shownNames(written);
        ASSERT_TRUE(waitFor([&] { return m_rowsAt > m_dropAt && namesOf(m_rows) == expected; }, 3000 * slow))
            << what << ": rows logged " << namesOf(m_rows).join(", ").toStdString() << ", not "
            << expected.join(", ").toStdString() << "\n"
            << lastLines();
        ASSERT_EQ(qsizetype(catalogRows(written).size()), entries) << "an entry went missing";
    }
    std::printf("%d drags (%d of labels, %d of files), %d drops, %lld lost\n", drags, dragged[true], dragged[false],
                m_drops, static_cast<long long>(lost.size()));
    EXPECT_GE(drags, 150);
    EXPECT_GE(dragged[true], 30) << "labels dragged";
    EXPECT_GE(dragged[false], 30) << "files dragged";
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " drags dropped nothing:\n" << lost.join('\n').toStdString();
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
