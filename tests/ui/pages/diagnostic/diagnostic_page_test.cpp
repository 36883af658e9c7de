/*
 * Tests the loader that reads synchronization records page by page and the page that shows them in
 * a table. The fixture syncs two real files, and the tests add records by SQL where they need
 * more. A load runs in slices through the event loop, so tests start it and wait until loading
 * ends before reading the rows, which accumulate from page to page. The loader belongs to the
 * fixture and not to the page: a page can close and another can open on the same rows. Between
 * slices no statement may stay open, so that database checkpoints can complete.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <set>

#include "base/utils/outcome.h"
#include "providers/app_providers.h"
#include "sync/sync_service/sync_test_support.h"
#include "ui/pages/diagnostic/diagnostic_page.h"
#include "ui/widgets/shared/zv_icon_button.h"

using namespace mivra;

namespace {

// Key stored for the tokenizer of both files; the table shows its title, "2+ paragraph separated
// text blocks", instead.
const QString kTokenizer = QStringLiteral("_mlt_prg_sep");

// Each test starts with two synced files and so four records. The loader is left to the test,
// which can add records and choose a slice size first.
class Diagnostic : public test::SyncFixture {
protected:
    void SetUp() override {
        SyncFixture::SetUp();
        a = addFile("a.log", test::sampleText(20000, 7), {kTokenizer});
        b = addFile("b.log", test::sampleText(9000, 8), {kTokenizer});
        syncAllAndWait();
    }
    // The loader goes first, since its callbacks reach into the fixture's database and error list.
    void TearDown() override {
        loader.reset();
        SyncFixture::TearDown();
    }
    // The registry is captured by shared pointer and so lives as long as the title callback. A key
    // it does not know gives no title, which the table shows as an empty cell. A small
    // rowsPerSlice makes one page take several slices.
    std::unique_ptr<PageLoader> makeLoader(int rowsPerSlice = 2000) {
        auto registry = std::make_shared<TokenizerRegistry>(*m_catalog);
        PageLoader::Deps deps;
        deps.connection = [this]() -> Db& { return db(); };
        deps.tokenizerTitle = [registry](const QString& key) -> std::optional<QString> {
            auto record = registry->getTokenizer(key);
            return record ? std::optional(record->title) : std::nullopt;
        };
        deps.onError = [this](std::exception_ptr e) { errors.push_back(mivra::errorText(e)); };
        deps.rowsPerSlice = rowsPerSlice;
        return std::make_unique<PageLoader>(std::move(deps));
    }
    // True means only that loading ended in time. A failed read ends it too, so tests check the
    // rows or the errors themselves.
    bool loadPage(PageLoader& l) {
        l.loadRecords();
        return test::waitUntil([&] { return !l.isLoading(); });
    }
    // Files and records beside the synced ones: `matching` paths with "match" in them among others.
    void addRecords(int matching, int others) {
        // Taken before the loop, because both counts go down while it runs.
        const int total = matching + others;
        // One transaction for all rows; committing each insert by itself would make thousands of
        // them slow.
        db().exec("BEGIN;");
        // With 45 matching and 60 others, i = 0 to 89 gives 30 matches and 60 misses; then others
        // is 0 and i = 90 to 104 gives the last 15 matches.
        for (int i = 0; i < total; ++i) {
            // Every third file matches until all matching ones are in, so matches and misses interleave.
            const bool match = (i % 3 == 0 && matching > 0) || others == 0;
            if (match)
                --matching;
            else
                --others;
            db().execute("INSERT INTO files (file_path) VALUES (?)",
                         {QString("/data/%1-%2.log").arg(match ? "match" : "other").arg(i)});
            // Read before the next insert, which would replace it; it ties the record to its file.
            const int64_t file = db().lastInsertRowId();
            db().execute(
                "INSERT INTO synced_tokenizer_records (file_id, tokenizer_key, synced_when, "
                "tokenizer_based_on_file_date, duration_tokenization, duration_dbwrite, tokens_count, state) "
                "VALUES (?, '_searchIndex', 1738332309000, 1738332000000, 1500, 250, 12, 1)",
                {file});
        }
        db().exec("COMMIT;");
    }
    static QString text(const PageLoader::Row& row, int column) { return PageLoader::cellText(row[column]); }

    std::shared_ptr<FileCatalogItemDto> a, b;
    std::unique_ptr<PageLoader> loader;
    std::vector<std::string> errors;
};

// Formats in UTC, so the expected text does not depend on the machine's time zone. Milliseconds
// are dropped, not rounded.
QString utc(int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString("yyyy-MM-dd HH-mm-ss");
}

}  // namespace

TEST_F(Diagnostic, RowsOfARealSyncWithTheirShownTexts) {
    loader = makeLoader();
    ASSERT_TRUE(loadPage(*loader));
    EXPECT_FALSE(loader->hasMore());
    // Per file, the search index and the tokenizer.
    ASSERT_EQ(loader->rows().size(), 4u);
    const QRegularExpression date("^\\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}$");
    std::set<QString> seen;
    for (const PageLoader::Row& row : loader->rows()) {
        const QString path = text(row, 0);
        const QString tokenizer = text(row, 1);
        seen.insert(QFileInfo(path).fileName() + " " + tokenizer);
        // Each shown row is compared with the record it came from, looked up anew by file and
        // tokenizer.
        Stmt stored = db().prepare(
            "SELECT synced_when, tokenizer_based_on_file_date, tokens_count FROM synced_tokenizer_records "
            "WHERE file_id = ? AND tokenizer_key = ?");
        // Parameters are bound from 1, while the columns below are read from 0, as in SQLite.
        stored.bind(1, *fileId(path));
        // Turns the shown title back into the stored key, the reverse of what the loader does for
        // display.
        stored.bind(2, tokenizer == "Search Idx" ? QString("_searchIndex") : kTokenizer);
        ASSERT_TRUE(stored.step());
        EXPECT_TRUE(date.match(text(row, 2)).hasMatch()) << text(row, 2).toStdString();
        EXPECT_EQ(text(row, 2), utc(stored.columnInt(0)));
        EXPECT_EQ(text(row, 3), utc(stored.columnInt(1)));
        EXPECT_EQ(text(row, 6), QString::number(stored.columnInt(2)));
        // Seconds as real numbers.
        EXPECT_TRUE(std::holds_alternative<double>(row[4]) || std::holds_alternative<std::nullptr_t>(row[4]));
    }
    // Four distinct entries from four rows also show that none is repeated; the set leaves the
    // order of the files open.
    EXPECT_EQ(seen, (std::set<QString>{"a.log Search Idx", "a.log 2+ paragraph separated text blocks",
                                       "b.log Search Idx", "b.log 2+ paragraph separated text blocks"}));
    // Rows come file by file.
    EXPECT_EQ(text(loader->rows()[0], 0), text(loader->rows()[1], 0));
    EXPECT_EQ(text(loader->rows()[2], 0), text(loader->rows()[3], 0));
}

TEST_F(Diagnostic, ValuesKeepTheirShapeAndAbsentOnesStayEmpty) {
    // A record whose tokenizer was deleted since, never timed.
    db().execute("INSERT INTO tokenizers (tokenizer_key) VALUES ('gone')");
    db().execute(
        "INSERT INTO synced_tokenizer_records (file_id, tokenizer_key, synced_when, tokens_count) "
        "VALUES (?, 'gone', 1738332309999, 3)",
        {*fileId(b->path)});
    loader = makeLoader();
    ASSERT_TRUE(loadPage(*loader));
    // Found by its token count, so the test does not depend on where the record comes in the
    // reading order.
    const auto found = std::find_if(loader->rows().begin(), loader->rows().end(),
                                    [](const PageLoader::Row& r) { return text(r, 6) == "3"; });
    ASSERT_NE(found, loader->rows().end());
    const auto& last = *found;
    EXPECT_EQ(text(last, 1), "");
    // An empty text alone could also come from an empty string; the cell must hold null.
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(last[1]));
    // The stored time ends in 999 milliseconds and still shows second 09, not 10.
    EXPECT_EQ(text(last, 2), "2025-01-31 14-05-09");
    EXPECT_EQ(text(last, 3), "");
    EXPECT_EQ(text(last, 4), "");
    EXPECT_EQ(text(last, 6), "3");
    struct Case {
        DbValue value;
        const char* shown;
    };
    // Real numbers keep a decimal part even when whole, so 2.0 stays "2.0", while the integer 42
    // has none.
    for (const Case& c : {Case{1.5, "1.5"}, Case{2.0, "2.0"}, Case{0.25, "0.25"}, Case{int64_t(42), "42"},
                          Case{nullptr, ""}, Case{QString("x"), "x"}})
        EXPECT_EQ(PageLoader::cellText(c.value), c.shown);
}

TEST_F(Diagnostic, PagesOfTwentyAcceptedRowsUnderAFilter) {
    addRecords(45, 60);
    loader = makeLoader(7);  // many slices per page
    loader->applyFilter("match");
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading(); }));
    // Sizes are running totals: two full pages of 20 and a last one of 5 make 20, 40, 45. Applying
    // the filter has already read the first page.
    std::vector<size_t> sizes{loader->rows().size()};
    while (loader->hasMore()) {
        ASSERT_TRUE(loadPage(*loader));
        sizes.push_back(loader->rows().size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{20, 40, 45}));
    std::set<QString> paths;
    for (const auto& row : loader->rows()) {
        EXPECT_TRUE(text(row, 0).contains("match"));
        paths.insert(text(row, 0));
    }
    EXPECT_EQ(paths.size(), 45u);  // none missing, none repeated
    // Loading once more after the end must add nothing.
    ASSERT_TRUE(loadPage(*loader));
    EXPECT_EQ(loader->rows().size(), 45u);

    // Filters look at the shown text, with case.
    struct Case {
        const char* filter;
        size_t rows;
    };
    // "Idx" occurs in the shown title, whereas "_searchIndex" is only the stored key and matches
    // nothing. The counts of 20 are one full page, not all matches; the empty filter accepts every
    // row.
    for (const Case& c :
         {Case{"Idx", 20}, Case{"_searchIndex", 0}, Case{"MATCH", 0}, Case{"2025-01-31 14-05", 20}, Case{"", 20}}) {
        loader->applyFilter(c.filter);
        ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading(); }));
        EXPECT_EQ(loader->rows().size(), c.rows) << c.filter;
        if (c.rows == 0) {
            EXPECT_FALSE(loader->hasMore()) << "a filter matching nothing reads the whole table";
        }
    }
    // A refresh reads again with the filter as it was set.
    loader->applyFilter("other-1");
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading(); }));
    const size_t before = loader->rows().size();
    // Adds other-0.log, which "other-1" does not match, so the count need not grow; it must not
    // shrink.
    addRecords(0, 1);
    loader->refresh();
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading(); }));
    EXPECT_EQ(loader->filter(), QString("other-1"));
    EXPECT_GE(loader->rows().size(), before);
}

TEST_F(Diagnostic, CheckpointsCompleteWhileThePageIsOpen) {
    addRecords(10, 3000);
    // About 3000 records in slices of 50 make some 60 slices, enough to catch a scan halfway.
    loader = makeLoader(50);
    DiagnosticPage page(themeManager(), {loader.get(), nullptr});
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return loader->rows().size() >= 20 && !loader->isLoading(); }));
    ASSERT_TRUE(loader->hasMore());

    // A connection of its own, so that a statement left open by the loader would count as another
    // reader.
    Db writer;
    writer.open(m_manager->path());
    // No waiting: a reader in the way shows at once as a busy result instead of being sat out.
    sqlite3_busy_timeout(writer.handle(), 0);
    // Writes a row first, so that the log has something to move into the database. TRUNCATE
    // completes only when no reader still needs the log.
    auto checkpoint = [&] {
        writer.execute("INSERT INTO files (file_path) VALUES ('/data/written-meanwhile.log')");
        Stmt stmt = writer.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_TRUE(stmt.step());
        return stmt.columnInt(0);  // 1 when a reader held it back
    };
    EXPECT_FALSE(loader->statementIsOpen());
    EXPECT_EQ(checkpoint(), 0);

    // In the middle of a scan that matches nothing: between its slices nothing is held either.
    page.filterField()->setText("no such text");
    QTest::mouseClick(page.searchButton(), Qt::LeftButton);
    EXPECT_TRUE(loader->isLoading());
    EXPECT_TRUE(page.showsProgress());
    // Lets part of the scan run. It must still be loading afterwards, or the checkpoint below
    // would not fall between slices.
    QCoreApplication::processEvents();
    EXPECT_TRUE(loader->isLoading());
    EXPECT_FALSE(loader->statementIsOpen());
    EXPECT_EQ(checkpoint(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading(); }));
    EXPECT_TRUE(loader->rows().empty());
    EXPECT_FALSE(loader->hasMore());
    EXPECT_FALSE(page.showsProgress());
    EXPECT_EQ(checkpoint(), 0);
}

TEST_F(Diagnostic, ClosingThePageStopsAScanThatTheNextOpeningContinues) {
    addRecords(30, 3000);
    loader = makeLoader(50);
    {
        DiagnosticPage page(themeManager(), {loader.get(), nullptr});
        page.show();
        loader->applyFilter("match-");
        EXPECT_TRUE(loader->isLoading());
    }
    EXPECT_FALSE(loader->isLoading());
    EXPECT_FALSE(loader->statementIsOpen());
    // Runs whatever was still queued when the page closed, so the count taken next is final.
    QCoreApplication::processEvents();
    const size_t kept = loader->rows().size();
    // Fewer than a page, though 30 records match: the scan was really cut off and has more to
    // find.
    EXPECT_LT(kept, 20u);
    // The next opening continues where the scan stopped: the page fills up to 20 with no repeats.
    DiagnosticPage again(themeManager(), {loader.get(), nullptr});
    again.show();
    // The rows read before show again; scrolling to their end reads on.
    EXPECT_EQ(again.model()->rowCount(), static_cast<int>(kept));
    again.table()->scrollToBottom();
    ASSERT_TRUE(test::waitUntil([&] { return loader->rows().size() >= 20 && !loader->isLoading(); }));
    std::set<QString> paths;
    for (const auto& row : loader->rows()) paths.insert(text(row, 0));
    // Each matching path has one record, so a repeated path would mean a row read twice.
    EXPECT_EQ(paths.size(), loader->rows().size());
}

TEST_F(Diagnostic, PageShowsHeadersCellsAndItsButtons) {
    loader = makeLoader();
    int syncs = 0;
    DiagnosticPage page(themeManager(), {loader.get(), [&] { ++syncs; }});
    page.resize(1100, 700);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading() && loader->rows().size() == 4; }));
    QAbstractItemModel* model = page.table()->model();
    QStringList headers;
    for (int i = 0; i < model->columnCount(); ++i) headers << model->headerData(i, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"File", "Tokenizer", "Sync Date", "File Version Date",
                                    "Preprocessing Tokenization Time, sec", "Index Write Time, sec", "Tokens Count"}));
    // The two duration columns, which can be empty, explain in a tooltip when they have a value.
    for (int i : {4, 5})
        EXPECT_EQ(model->headerData(i, Qt::Horizontal, Qt::ToolTipRole).toString(),
                  "Only when file requires pre-processing");
    EXPECT_EQ(model->rowCount(), 4);
    const QString first = model->index(0, 0).data().toString();
    EXPECT_TRUE(first == a->path || first == b->path) << first.toStdString();
    EXPECT_EQ(model->index(0, 1).data().toString(), PageLoader::cellText(loader->rows()[0][1]));
    // The file column is twice as wide as each other one.
    EXPECT_NEAR(page.table()->columnWidth(0), 2 * page.table()->columnWidth(1), 2);

    // Enter applies nothing; the search button applies the field's text.
    page.filterField()->setText("b.log");
    QTest::keyClick(page.filterField(), Qt::Key_Return);
    // No value means that no filter was ever applied, which differs from applying an empty one.
    EXPECT_EQ(loader->filter(), std::nullopt);
    QTest::mouseClick(page.searchButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading(); }));
    // The two records of b.log: search index and tokenizer. The refresh below must keep this
    // filter.
    EXPECT_EQ(model->rowCount(), 2);
    QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading(); }));
    EXPECT_EQ(model->rowCount(), 2);
    QTest::mouseClick(page.syncButton(), Qt::LeftButton);
    EXPECT_EQ(syncs, 1);
}

TEST_F(Diagnostic, AFailedReadKeepsTheRowsAndReachesTheErrorHandler) {
    // With the four synced records this makes 34, so a first page of 20 leaves more to read.
    addRecords(0, 30);
    loader = makeLoader();
    ASSERT_TRUE(loadPage(*loader));
    ASSERT_EQ(loader->rows().size(), 20u);
    ASSERT_TRUE(loader->hasMore());
    // The next read now fails, because the table it needs is gone under that name.
    db().exec("ALTER TABLE files RENAME TO files_gone;");
    int notified = 0;
    // Connected after the first page, so that only the failing load is counted.
    QObject::connect(loader.get(), &PageLoader::changed, [&] { ++notified; });
    loader->loadRecords();
    // Checked without waiting: the failure is handled within the call itself.
    EXPECT_FALSE(loader->isLoading());
    EXPECT_EQ(notified, 2);  // loading, then not
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(loader->rows().size(), 20u);
    EXPECT_FALSE(loader->statementIsOpen());
}

// In a window of the default size the columns of dates and numbers show their whole values and every header its
// whole label (wrapped at words); paths and tokenizer titles cut short show whole in their tooltips, and what does
// not fit beside them scrolls sideways.
TEST_F(Diagnostic, NarrowColumnsCutNoDateNumberOrLabel) {
    loader = makeLoader();
    DiagnosticPage page(themeManager(), {loader.get(), [] {}});
    page.resize(660, 600);  // what the overlay of an 800 x 600 window leaves the page
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return !loader->isLoading() && loader->rows().size() == 4; }));
    // Lets the layout settle once the rows are in, before widths are measured.
    QCoreApplication::processEvents();
    QTableView* table = page.table();
    QAbstractItemModel* model = table->model();
    const QFontMetrics cells(table->font());
    // Labels are measured in bold, so that they are checked against the wider lettering.
    QFont bold = table->horizontalHeader()->font();
    bold.setBold(true);
    const QFontMetrics labels(bold);
    int total = 0;
    for (int column = 0; column < model->columnCount(); ++column) {
        SCOPED_TRACE(column);
        const int width = table->columnWidth(column);
        total += width;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, column).data().toString();
            // From the third column on, the text must fit. Paths and titles may be cut, so for
            // them the tooltip must equal the full text.
            if (column >= 2)
                EXPECT_LT(cells.horizontalAdvance(text), width) << text.toStdString();
            else
                EXPECT_EQ(model->index(row, column).data(Qt::ToolTipRole).toString(), text);
        }
        const QString label = model->headerData(column, Qt::Horizontal).toString();
        // Wrapping breaks only between words, so the longest word sets the least width a column
        // may have.
        for (const QString& word : label.split(' '))
            EXPECT_LT(labels.horizontalAdvance(word), width) << word.toStdString();
        // The height of 1 << 20 is practically unlimited, so the result is the height the wrapped
        // label needs at this width, less 8 pixels.
        const QRect wrapped =
            labels.boundingRect(QRect(0, 0, width - 8, 1 << 20), Qt::AlignLeft | Qt::TextWordWrap, label);
        EXPECT_LE(wrapped.height(), table->horizontalHeader()->height()) << label.toStdString();
    }
    // What does not fit beside the others can be scrolled to.
    if (total > table->viewport()->width()) {
        // The scroll range must cover the excess: columns of 900 pixels in a viewport of 640 need
        // at least 260.
        EXPECT_GE(table->horizontalScrollBar()->maximum(), total - table->viewport()->width());
    }
    EXPECT_GE(table->columnWidth(0), 80);
}
