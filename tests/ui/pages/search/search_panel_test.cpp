// The search panel: the pause before a search, the highlighting of a hit's text, moving through hits and opening
// them (in the shown file, in another file, in a file no longer catalogued), a catalogued file missing on disk, a
// search that fails.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <functional>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "core/status_bar_provider.h"
#include "providers/app_providers.h"
#include "support/damaged_search_index.h"
#include "ui/pages/page_fixture.h"
#include "ui/pages/search/highlight_search_terms.h"
#include "ui/pages/search/search_result_list.h"

namespace mivra {
namespace {

using Pieces = std::vector<HighlightPiece>;
HighlightPiece hi(const QString& text) {
    return {text, true};
}
HighlightPiece plain(const QString& text) {
    return {text, false};
}

TEST(HighlightSearchTermsTest, MatchesWordsRunsAndTheShownSpan) {
    struct Case {
        const char* name;
        QString content;
        QString term;
        Pieces expected;
    };
    const std::vector<Case> cases = {
        {"ASCII case folds", "Alpha beta ALPHA", "alpha", {hi("Alpha"), plain(" beta "), hi("ALPHA")}},
        {"other letters fold as the index folds them",
         QString::fromUtf8("\xC3\x84rger \xC3\xA4rger"),
         QString::fromUtf8("\xC3\xA4rger"),
         {hi(QString::fromUtf8("\xC3\x84rger")), plain(" "), hi(QString::fromUtf8("\xC3\xA4rger"))}},
        {"touching matches of two words form one run",
         "xx foobar baz",
         "bar  foo",
         {plain("xx "), hi("foobar"), plain(" baz")}},
        {"the content's last character is shown", "x alpha yz", "alpha", {plain("x "), hi("alpha"), plain(" yz")}},
        {"the text ends with the last match's line", "alpha one\nsecond line", "alpha", {hi("alpha"), plain(" one")}},
        {"the line before the match is shown",
         "line one\nline two alpha end",
         "alpha",
         {plain("line one\nline two "), hi("alpha"), plain(" end")}},
        {"a blank line before it is not", "x\n\nbeta alpha", "alpha", {plain("beta "), hi("alpha")}},
        {"no match shows the first line", "first line\nsecond", "zzz", {plain("first line")}},
        {"a blank term matches nothing", "first line\nsecond", "   ", {plain("first line")}},
        // What the search looked for, whatever else the search box held: the words (not the quotes, stars or
        // brackets typed around them), every word of a phrase, and the whole word a prefix begins.
        {"a quote before the word", "say foo now", "\"foo", {plain("say "), hi("foo"), plain(" now")}},
        {"a quoted phrase", "a foo bar b", "\"foo bar\"", {plain("a "), hi("foo"), plain(" "), hi("bar"), plain(" b")}},
        {"a star between words", "x a bee y", "a*b", {plain("x "), hi("a"), plain(" "), hi("bee"), plain(" y")}},
        {"an operator with a bracket", "go nearby now", "NEAR(", {plain("go "), hi("nearby"), plain(" now")}},
        {"an open bracket", "(xylophone)", "(x", {plain("("), hi("xylophone"), plain(")")}},
        {"an operator word", "this and that", "AND", {plain("this "), hi("and"), plain(" that")}},
        {"a column filter", "col: values", "col:val", {hi("col"), plain(": "), hi("values")}},
        {"the prefix takes the rest of the words it begins",
         "Alphabet alps",
         "alp",
         {hi("Alphabet"), plain(" "), hi("alps")}},
        {"not of a word it is found inside",
         "alphabet betamax",
         "bet",
         {plain("alpha"), hi("bet"), plain(" "), hi("betamax")}},
        {"the last word of a phrase is the prefix", "foo barrel", "foo bar", {hi("foo"), plain(" "), hi("barrel")}},
        {"a prefix runs on over other letters",
         QString::fromUtf8("caf\xC3\xA9s ok"),
         "caf",
         {hi(QString::fromUtf8("caf\xC3\xA9s")), plain(" ok")}},
        {"punctuation only matches nothing", "a: b", ":", {plain("a: b")}},
        {"a symbol the index keeps as a word",
         QString::fromUtf8("I \xF0\x9F\xA5\xB0 it"),
         QString::fromUtf8("\xF0\x9F\xA5\xB0"),
         {plain("I "), hi(QString::fromUtf8("\xF0\x9F\xA5\xB0")), plain(" it")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pieces pieces = highlightSearchTerms(c.content, c.term);
        ASSERT_EQ(pieces.size(), c.expected.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].text, c.expected[i].text) << "piece " << i;
            EXPECT_EQ(pieces[i].highlighted, c.expected[i].highlighted) << "piece " << i;
        }
    }
}

// A hit is found by the index's folded terms: what it shows highlighted is what the index matched, letters of any
// case and with or without their diacritics alike, and nothing the index does not fold.
TEST(HighlightSearchTermsTest, WordsAreFoundAsTheIndexFoldsThem) {
    struct Case {
        const char* name;
        QString content;
        QString term;
        Pieces expected;
    };
    const QString cafe = QString::fromUtf8("caf\xC3\xA9");
    const std::vector<Case> cases = {
        {"a diacritic in the text", "un " + cafe + " noir", "cafe", {plain("un "), hi(cafe), plain(" noir")}},
        {"a diacritic in the term",
         "un cafe noir",
         QString::fromUtf8("CAF\xC3\x89"),
         {plain("un "), hi("cafe"), plain(" noir")}},
        {"a combining mark goes with its letter",
         QString::fromUtf8("cafe\xCC\x81 noir"),
         "cafe",
         {hi(QString::fromUtf8("cafe\xCC\x81")), plain(" noir")}},
        {"case beyond ASCII",
         QString::fromUtf8("\xC3\x85ngstr\xC3\xB6m \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"),
         QString::fromUtf8("\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1 angstrom"),
         {hi(QString::fromUtf8("\xC3\x85ngstr\xC3\xB6m")), plain(" "),
          hi(QString::fromUtf8("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"))}},
        {"a folded prefix takes the rest of its word",
         QString::fromUtf8("na\xC3\xAFve ok"),
         "nai",
         {hi(QString::fromUtf8("na\xC3\xAFve")), plain(" ok")}},
        {"what the index keeps apart stays apart",
         QString::fromUtf8("Stra\xC3\x9F"
                           "e"),
         "strasse",
         {plain(QString::fromUtf8("Stra\xC3\x9F"
                                  "e"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(highlightSearchTerms(c.content, c.term), c.expected);
    }
}

struct RecordingListener : SearchListener {
    std::vector<std::int64_t> opened;
    void onSearchItemSelected(const SearchRecord& record) override { opened.push_back(record.startOffset); }
};

class SearchPanelTest : public test::PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
        m_listener = std::make_shared<RecordingListener>();
        m_searchPoint.registerSearchListener(m_listener);
        // Every new hit list is one search started.
        m_search->addListener([this](const SearchResultsState& previous, const SearchResultsState& next) {
            if (next.items != previous.items) m_searchTerms << next.searchTerm.value_or("<none>");
        });
    }
    SearchResultsComboWidget& panel() {
        if (!m_panel) {
            m_panel = std::make_unique<SearchResultsComboWidget>(themeManager(), panelDependencies());
            m_panel->resize(800, 600);
            m_panel->show();
        }
        return *m_panel;
    }
    void press(Qt::Key key) { QTest::keyClick(panel().searchBox(), key); }

    std::shared_ptr<RecordingListener> m_listener;
    QStringList m_searchTerms;
    std::unique_ptr<SearchResultsComboWidget> m_panel;
};

TEST_F(SearchPanelTest, QuickTypingRunsOneSearchAPauseAfterTheLastEdit) {
    const QString a = file("a.txt", "abc abd\n");
    block(a, 0, "abc abd");
    QLineEdit* box = panel().searchBox();
    box->setFocus();
    QTest::keyClicks(box, "abc");
    QElapsedTimer sinceThird;
    sinceThird.start();
    EXPECT_TRUE(panel().isSearchPending());
    EXPECT_TRUE(m_searchTerms.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return m_search->state().itemsCount > 0; }));
    EXPECT_GE(sinceThird.elapsed(), SearchResultsComboWidget::kDebounceMs - 10);
    EXPECT_EQ(m_searchTerms, QStringList{"abc"});
    EXPECT_EQ(m_listener->searchTerm, "abc");

    // A caret move after the search starts nothing.
    press(Qt::Key_Left);
    EXPECT_FALSE(panel().isSearchPending());
    // A letter typed and deleted within the pause: the same term is searched again, from a list without selection.
    press(Qt::Key_Down);
    ASSERT_EQ(m_search->state().selectedItem, 0);
    press(Qt::Key_End);
    QTest::keyClick(box, 'x');
    press(Qt::Key_Backspace);
    EXPECT_TRUE(panel().isSearchPending());
    ASSERT_TRUE(test::waitUntil([&] { return m_searchTerms.size() == 2; }));
    EXPECT_EQ(m_searchTerms.last(), "abc");
    EXPECT_FALSE(m_search->state().selectedItem.has_value());

    // The clear button empties the box and the list at once.
    panel().clearButton()->click();
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_EQ(m_search->state().itemsCount, 0);
}

TEST_F(SearchPanelTest, HitsOpenTheirFilesAtTheirOffsetsAndReplacedControllersGo) {
    const QString a = file("a.txt", QByteArray(200, 'a') + "\n");
    const QString b = file("b.txt", QByteArray(200, 'b') + "\n");
    block(a, 10, "needle one");
    block(b, 20, "needle two");
    block(a, 30, "needle three");
    panel();
    searchFor("needle");
    ASSERT_EQ(m_search->state().itemsCount, 3);
    // The rows are ordered by rank: follow the order the list shows.
    const auto& items = *m_search->state().items;

    std::vector<QPointer<BytePositionController>> controllers{panel().controller()};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const bool sameFile = row > 0 && items[row].fileId == items[row - 1].fileId;
        press(Qt::Key_Down);
        ASSERT_EQ(m_search->state().selectedItem, row);
        const QString path = pathOfId(items[row].fileId);
        EXPECT_EQ(panel().shownFilePath(), path);
        EXPECT_EQ(catalog().state().selectedFileCatalogDto->path, path);
        EXPECT_EQ(m_listener->opened.back(), items[row].startOffset);
        BytePositionController* controller = panel().controller();
        // The slot always holds the panel's live controller.
        EXPECT_EQ(m_slot.get(), controller);
        if (sameFile) {
            EXPECT_EQ(controller, controllers.back().data());  // moved within the viewer
        } else {
            EXPECT_NE(controller, controllers.back().data());
            EXPECT_EQ(controller->initialBytePosition, items[row].startOffset);
        }
        ASSERT_TRUE(panel().viewer());
        controllers.push_back(controller);
    }
    // Every replaced controller is gone once the events have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int alive = 0;
    for (const auto& c : controllers) alive += c ? 1 : 0;
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(controllers.back(), panel().controller());
    // Up on the first hit stays there.
    for (int i = 0; i < 3; ++i) press(Qt::Key_Up);
    EXPECT_EQ(m_search->state().selectedItem, 0);

    // A file chosen in the catalog opens at its start; the hit row stays selected.
    const QString other = items[0].fileId == m_fileIds.at(a) ? b : a;
    catalog().setSelectedOnly(catalog().getFileCatalogItemDto(other));
    EXPECT_EQ(panel().shownFilePath(), other);
    EXPECT_EQ(panel().controller()->initialBytePosition, 0);
    EXPECT_EQ(m_search->state().selectedItem, 0);

    // The panel's end leaves the slot empty.
    m_panel.reset();
    EXPECT_EQ(m_slot.get(), nullptr);
}

TEST_F(SearchPanelTest, AHitOfAFileNoLongerCataloguedChangesNothingShownAndTellsTheUser) {
    const QString a = file("a.txt", "needle in a\n");
    const QString gone = file("gone.txt", "needle in gone\n", /*catalogued=*/false);
    block(a, 0, "needle in a");
    block(gone, 0, "needle in gone");
    panel();
    searchFor("needle");
    ASSERT_EQ(m_search->state().itemsCount, 2);
    const int rowOfA = m_search->state().items->at(0).fileId == m_fileIds.at(a) ? 0 : 1;
    panel().resultList()->activateRow(rowOfA);
    ASSERT_EQ(panel().shownFilePath(), a);
    QPointer<BytePositionController> shown = panel().controller();
    QPointer<QWidget> viewer = panel().viewer();
    const std::size_t told = m_listener->opened.size();

    panel().resultList()->activateRow(1 - rowOfA);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_messages, QStringList{"File is not found in catalog: " + gone});
    EXPECT_EQ(panel().shownFilePath(), a);
    ASSERT_TRUE(shown);
    EXPECT_EQ(panel().controller(), shown.data());
    EXPECT_EQ(m_slot.get(), shown.data());
    EXPECT_EQ(panel().viewer(), viewer.data());
    EXPECT_EQ(m_listener->opened.size(), told);
    EXPECT_EQ(catalog().state().selectedFileCatalogDto->path, a);
    // A click on a row gives the focus to the search box.
    panel().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel()));
    panel().viewer()->setFocus();
    panel().resultList()->activateRow(rowOfA);
    EXPECT_TRUE(panel().searchBox()->hasFocus());
}

TEST_F(SearchPanelTest, ACataloguedFileMissingOnDiskOffersItsRemoval) {
    const QString a = file("a.txt", "text\n");
    panel();
    ASSERT_TRUE(QFile::remove(a));
    catalog().setSelectedOnly(catalog().getFileCatalogItemDto(a));
    EXPECT_FALSE(panel().viewer());
    ASSERT_TRUE(panel().missingFileNotice());
    EXPECT_TRUE(panel().missingFileNotice()->findChild<QLabel*>()->text() == "File not found");
    auto* remove = panel().missingFileNotice()->findChild<QPushButton*>("removeFromCatalog");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), "Remove from catalog");
    remove->click();
    EXPECT_FALSE(catalog().getFileCatalogItemDto(a));
    EXPECT_FALSE(panel().missingFileNotice());
    EXPECT_FALSE(panel().shownFilePath().has_value());
}

// A shown file that changes under the viewer changes what the area shows, without a new selection: a folder where
// it was is "File not found", a file its user may not read says why, and the file back as it was is viewed again.
// (A mode bars no one from root: that case is the x11 test's, which runs Runner as another user.)
TEST_F(SearchPanelTest, AShownFileThatBecomesAFolderOrUnreadableShowsWhyAndComesBack) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
        const char* notice;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"a folder",
         [](const QString& path) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QDir().mkdir(path));
         },
         "fileNotFound", "File not found"},
        {"unreadable", [](const QString& path) { ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner)); },
         "fileUnreadable", "Could not read the file: Permission denied"},
    };
    std::vector<QString> paths;
    for (const Case& c : cases) paths.push_back(file(QString("%1.txt").arg(c.notice), "alpha beta\n"));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QString& path = paths[i];
        SCOPED_TRACE(c.name);
        if (::geteuid() == 0 && std::string(c.notice) == "fileUnreadable") continue;
        catalog().setSelectedOnly(catalog().getFileCatalogItemDto(path));
        ASSERT_TRUE(test::waitUntil([&] { return panel().viewer() != nullptr; }));
        c.change(path);
        ASSERT_TRUE(test::waitUntil([&] { return panel().missingFileNotice() != nullptr; }));
        EXPECT_FALSE(panel().viewer());
        EXPECT_EQ(panel().missingFileNotice()->objectName(), c.notice);
        EXPECT_EQ(panel().missingFileNotice()->findChild<QLabel*>()->text(), c.text);
        EXPECT_TRUE(panel().missingFileNotice()->findChild<QPushButton*>("removeFromCatalog"));
        // Back as it was.
        QDir().rmdir(path);
        QFile back(path);
        ASSERT_TRUE(back.open(QIODevice::WriteOnly));
        back.write("alpha beta\n");
        back.close();
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ASSERT_TRUE(test::waitUntil([&] { return panel().viewer() != nullptr; }));
        EXPECT_FALSE(panel().missingFileNotice());
    }
}

// A shown file emptied under the viewer shows as empty: no thumb stays where the old content put it.
TEST_F(SearchPanelTest, AShownFileEmptiedLosesItsScrollbarThumb) {
    QByteArray text;
    for (int i = 0; i < 2000; ++i) text += "line " + QByteArray::number(i) + "\n";
    const QString path = file("long.txt", text);
    catalog().setSelectedOnly(catalog().getFileCatalogItemDto(path));
    ASSERT_TRUE(test::waitUntil([&] { return panel().controller() && panel().controller()->isScrollable; }));
    QFile emptied(path);
    ASSERT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
    emptied.close();
    EXPECT_TRUE(test::waitUntil([&] { return !panel().controller()->isScrollable; }));
    EXPECT_EQ(panel().controller()->offsetPercentage, 0);
    EXPECT_TRUE(panel().viewer());
    EXPECT_FALSE(panel().missingFileNotice());
}

// The hit list is as tall as its rows, up to its share of the panel; the viewer takes the rest. One short hit is one
// line, not a row wrapped at the width the list had before it was first shown.
TEST_F(SearchPanelTest, TheHitListIsAsTallAsItsRowsUpToItsShare) {
    const QString a = file("a.txt", QByteArray(4000, 'x') + "\n");
    const struct {
        const char* word;
        int hits;
    } cases[] = {{"alpha", 1}, {"bravo", 3}, {"charlie", 50}};
    for (const auto& c : cases)
        for (int i = 0; i < c.hits; ++i) block(a, 10 * i, QString("%1 line %2").arg(c.word).arg(i));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        m_panel.reset();
        SearchResultsComboWidget& p = panel();
        QCoreApplication::processEvents();
        searchFor(c.word);
        ASSERT_EQ(m_search->state().itemsCount, c.hits);
        ASSERT_TRUE(test::waitUntil([&] { return p.resultList()->isVisible(); }));
        QCoreApplication::processEvents();
        SearchResultList* list = p.resultList();
        const int limit = int(p.height() * SearchResultsComboWidget::kListHeightShare);
        // What the list lays out for its rows, at the width it has now.
        int rows = 0;
        for (int row = 0; row < list->model()->rowCount() && rows < limit; ++row)
            rows += list->visualRect(list->model()->index(row, 0)).height();
        if (c.hits < 10) {
            EXPECT_EQ(list->height(), rows);
            EXPECT_LE(list->height(), c.hits * 30) << "rows of one line of 12-pixel text each";
        } else {
            EXPECT_EQ(list->height(), limit);
        }
        const QWidget* viewer = p.findChild<QWidget*>("viewerArea");
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->geometry().top(), list->geometry().bottom() + 1);
        EXPECT_EQ(viewer->geometry().bottom(), p.height() - 1);
    }
}

// A term without a word to search for (an emoji the index keeps out of words, punctuation) is no failure: it is
// said where the hits would be, never in the status bar, and the next search takes the note away.
TEST_F(SearchPanelTest, NothingToSearchForIsSaidInTheHitsPlaceAndTheNextSearchClearsIt) {
    const QString a = file("a.txt", "alpha one\n");
    block(a, 0, "alpha one");
    StatusBarProvider statusBar(nullptr);
    SearchResultsComboWidget::Dependencies deps = panelDependencies();
    deps.statusBar = &statusBar;
    m_panel = std::make_unique<SearchResultsComboWidget>(themeManager(), std::move(deps));
    m_panel->resize(800, 600);
    m_panel->show();
    QLabel* note = panel().searchNote();
    ASSERT_TRUE(note);
    for (const QString& term : {QString::fromUtf8("\xF0\x9F\x98\x80"), QStringLiteral("--")}) {
        SCOPED_TRACE(term.toStdString());
        panel().searchBox()->setText(term);
        ASSERT_TRUE(test::waitUntil([&] { return m_search->state().nothingToSearch; }, 20000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), QLatin1String(SearchItemsProvider::kNoWordsMessage));
        EXPECT_FALSE(statusBar.hasErrors()) << statusBar.lastError()->message;

        panel().searchBox()->setText("alpha");
        ASSERT_TRUE(test::waitUntil([&] { return m_search->state().itemsCount == 1; }, 20000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(note->isVisible());
        EXPECT_TRUE(panel().resultList()->isVisible());
        EXPECT_FALSE(statusBar.hasErrors());
    }
}

// A search over a damaged index tells the user so, in the status bar, and leaves a log line; the list stays empty.
TEST_F(SearchPanelTest, AFailedSearchIsShownInTheStatusBarAndLogged) {
    const QString a = file("a.txt", "alpha one\nalpha two\n");
    block(a, 0, "alpha one");
    block(a, 10, "alpha two");
    test::damageSearchIndex(db());
    StatusBarProvider statusBar(nullptr);
    SearchResultsComboWidget::Dependencies deps = panelDependencies();
    deps.statusBar = &statusBar;
    m_panel = std::make_unique<SearchResultsComboWidget>(themeManager(), std::move(deps));
    m_panel->show();
    test::LogCapture log;

    QTest::keyClicks(panel().searchBox(), "alpha");
    ASSERT_TRUE(test::waitUntil([&] { return statusBar.hasErrors(); }, 20000)) << "the failure went unseen";
    EXPECT_EQ(statusBar.errors().size(), 1u);
    EXPECT_EQ(statusBar.lastError()->message.rfind("Search failed: ", 0), 0u) << statusBar.lastError()->message;
    EXPECT_NE(statusBar.lastError()->message.find("malformed"), std::string::npos) << statusBar.lastError()->message;
    // The term is the user's text: the line gives its length, never the term itself.
    const auto lines = log.find("search_results_widget", "search() failed for a term of 5 characters: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::SEVERE);
    EXPECT_EQ(lines[0].message.find("alpha"), std::string::npos) << lines[0].message;
    EXPECT_EQ(m_search->state().itemsCount, 0);
}

}  // namespace
}  // namespace mivra
