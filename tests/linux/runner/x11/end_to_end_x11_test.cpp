// A user's road through the real Runner on a real X server and window manager, with a home of its own: the window
// comes up with the catalog, a search finds a word, its hit opens the file at the word with the token there
// selected, the token keys move the selection from wherever the main page has the keyboard, and Enter pastes the
// token into the application that was active before (a plain X client, a real terminal); the hot key calls the
// window up over another application in one press; the mouse selects and copies words and drags the scrollbar to
// the file's end; Esc hides the window and SIGINT ends the process cleanly. Steps leave screenshots under the build
// folder (tests/end_to_end/).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

class EndToEndX11 : public test::RunnerX11Test {
protected:
    EndToEndX11() : RunnerX11Test("end_to_end") {}
    bool shown(bool active) { return test::waitShown(m_x, m_runner, active) != 0; }
    bool hidden() { return test::waitHidden(m_x, m_runner); }

    // Files in the catalog under one label, each with the whitespace tokenizer unless `tokenized` says otherwise.
    struct File {
        QString name;
        QByteArray content;
        bool tokenized = true;
    };
    QString writeCatalog(const std::vector<File>& files) {
        QByteArray children, associations;
        for (const File& file : files) {
            const QByteArray path = (m_runner.home() + "/" + file.name).toUtf8();
            EXPECT_TRUE(m_runner.writeFile(QString::fromUtf8(path), file.content));
            if (!children.isEmpty()) children += ",";
            children += R"({"path":")" + path + R"(","type":"file"})";
            if (!file.tokenized) continue;
            if (!associations.isEmpty()) associations += ",";
            associations += "\"" + path + R"(":{"tkrzKeys":["_btw_wht"],"selectedTokenizerKey":"_btw_wht"})";
        }
        EXPECT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/catalog.json",
                                       R"({"rootCatalogItem":{"children":[{"children":[)" + children +
                                           R"(],"title":"Logs","type":"label"}],"title":"root","type":"label"},)"
                                           R"("version":"1.0.0"})"));
        EXPECT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/extensions/tokenizer.config.json",
                                       R"({"associations":{)" + associations + "}}"));
        return m_runner.home();
    }
    // Starts Runner over the active application and waits until the search index holds `files` files.
    void startRunner(int files) {
        ASSERT_TRUE(m_runner.start());
        ASSERT_TRUE(shown(true)) << "the window is not shown and active at start";
        ASSERT_TRUE(test::waitUntil(
            [&] { return m_runner.log().count("sync for file complete with results") >= files; }, 30000))
            << m_runner.log().toStdString();
    }
    void openFirstHit(const char* word) { test::openFirstHit(m_x, m_runner, word); }
    QString visibleLines() { return test::visibleLines(m_runner); }

    test::RunnerProcess m_runner;
};

// The main page's margin around its panels.
constexpr int kPagePadding = 8;

QByteArray lines(int from, int to, const char* text) {
    QByteArray content;
    for (int i = from; i < to; ++i) content += "line " + QByteArray::number(i) + " " + text + "\n";
    return content;
}

// Where the keyboard is when the token keys are pressed.
enum class FocusPlace { searchBox, viewerAfterAClick, hitInTheShownFile };

struct JourneyCase {
    const char* name;
    FocusPlace place;
    const char* word;      // the searched word, whose hit is opened
    const char* expected;  // its token, moved right twice and left once
};

void PrintTo(const JourneyCase& c, std::ostream* out) {
    *out << c.name;
}

class TokenJourneyX11 : public EndToEndX11, public ::testing::WithParamInterface<JourneyCase> {};

// Ctrl+F, a word, Down opens its hit; Alt+Right twice, Alt+Left once and Enter paste the token right of the word
// into the application that was active before, from each place the keyboard may be.
TEST_P(TokenJourneyX11, TokenKeysMoveTheHitsTokenAndEnterPastesIt) {
    const JourneyCase& c = GetParam();
    // The second hit of the shown file lies below the laid-out lines but among the loaded ones, whose tokens are
    // known: opening it reloads the viewer.
    writeCatalog({{"first.txt", "quokka one two three\n" + lines(1, 80, "of plain words") +
                                    "echo wombat foxtrot golf hotel\n" + lines(81, 3100, "after it")},
                  {"second.txt", lines(0, 100, "in the second file") + "alpha zebrafox bravo charlie delta\n" +
                                     lines(101, 200, "after it")}});
    test::TestWindow target("Target");
    ASSERT_NE(target.id(), 0u);
    ASSERT_TRUE(m_x.activate(target.id()));
    startRunner(2);

    if (c.place == FocusPlace::hitInTheShownFile) openFirstHit("quokka");
    openFirstHit(c.word);
    screenshot(std::string("journey_") + c.name + "_1_hit");
    if (c.place == FocusPlace::viewerAfterAClick) {
        // Right of the short lines: on the text, on no token.
        const unsigned long window = m_runner.managedWindow(m_x);
        const test::ScreenRect r = test::screenRect(m_x, window);
        test::click(m_x, r.x + r.width - 60, r.y + r.height * 3 / 4);
        QTest::qWait(300);
    }
    test::pressKey(m_x, XK_Right, {XK_Alt_L});
    test::pressKey(m_x, XK_Right, {XK_Alt_L});
    test::pressKey(m_x, XK_Left, {XK_Alt_L});
    QTest::qWait(300);
    screenshot(std::string("journey_") + c.name + "_2_moved");
    test::pressKey(m_x, XK_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !target.pastes().empty(); }, 5000))
        << "nothing was pasted into the application active before\n"
        << m_runner.log().toStdString();
    EXPECT_EQ(target.pastes().back().text, c.expected);
    EXPECT_TRUE(hidden()) << "the paste flow did not hide the window";
}

INSTANTIATE_TEST_SUITE_P(
    FocusPlaces, TokenJourneyX11,
    ::testing::Values(JourneyCase{"searchBox", FocusPlace::searchBox, "zebrafox", "bravo"},
                      JourneyCase{"viewerAfterAClick", FocusPlace::viewerAfterAClick, "zebrafox", "bravo"},
                      JourneyCase{"hitInTheShownFile", FocusPlace::hitInTheShownFile, "wombat", "foxtrot"}),
    [](const ::testing::TestParamInfo<JourneyCase>& instance) { return std::string(instance.param.name); });

// The hot key calls Runner up over another application in one press, also while its window is still mapped behind
// that application; Enter pastes the selected token there, into a plain X client and into a real terminal, each
// active again after it.
TEST_F(EndToEndX11, HotKeyCallsTheWindowUpAndEnterPastesIntoTheApplicationBefore) {
    writeCatalog(
        {{"notes.txt", lines(0, 200, "of plain words to scroll past") +
                           "the quick brown zebrafox jumps over the lazy dog\n" + lines(200, 260, "after it")}});
    test::TestWindow target("Target");
    const unsigned long targetWindow = target.id();
    ASSERT_NE(targetWindow, 0u);
    ASSERT_TRUE(m_x.activate(targetWindow));
    startRunner(1);
    screenshot("01_start");
    openFirstHit("zebrafox");
    screenshot("02_hit_opened");

    // Mapped, but behind the other application: one press brings it to the front.
    ASSERT_TRUE(m_x.activate(targetWindow));
    ASSERT_TRUE(m_x.isViewable(m_runner.managedWindow(m_x)));
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    ASSERT_TRUE(shown(true)) << "one press of the hot key did not bring the window behind another up (window "
                             << m_runner.managedWindow(m_x) << ", active " << m_x.activeWindow() << ")";
    QTest::qWait(300);  // its first paint after raising
    screenshot("03_called_up");
    test::pressKey(m_x, XK_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !target.pastes().empty(); }, 5000))
        << "nothing was pasted into the active application\n"
        << m_runner.log().toStdString();
    EXPECT_EQ(target.pastes().back().text, "zebrafox");
    EXPECT_TRUE(test::waitUntil([&] { return m_x.activeWindow() == targetWindow; }, 5000))
        << "the application pasted into is not active again";
    screenshot("04_pasted");

    // A terminal: Ctrl+V would reach its program as ^V; the paste arrives as the text.
    test::Xterm terminal(m_runner.home());
    unsigned long terminalWindow = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (terminalWindow = terminal.window(m_x)) != 0; }, 10000))
        << "xterm did not come up";
    ASSERT_TRUE(m_x.activate(terminalWindow));
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    ASSERT_TRUE(shown(true)) << "the hot key did not bring the hidden window up";
    QTest::qWait(300);
    test::pressKey(m_x, XK_Return);
    EXPECT_TRUE(test::waitUntil([&] { return terminal.receivedText() == "zebrafox"; }, 5000))
        << "the terminal received \"" << terminal.receivedText().toStdString() << "\"";
    EXPECT_TRUE(test::waitUntil([&] { return m_x.activeWindow() == terminalWindow; }, 5000));
    screenshot("05_pasted_in_terminal");

    // Active: the hot key hides it; Esc hides it too.
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    ASSERT_TRUE(shown(true));
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    EXPECT_TRUE(hidden()) << "the hot key did not hide the active window";
    ASSERT_TRUE(m_runner.pressHotKey(m_x));
    ASSERT_TRUE(shown(true));
    test::pressKey(m_x, XK_Escape);
    EXPECT_TRUE(hidden()) << "Esc did not hide the window";

    EXPECT_EQ(m_runner.stop(), 0);
    QFile general(m_runner.configFolder() + "/general.json");
    ASSERT_TRUE(general.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    QJsonDocument::fromJson(general.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << "general.json is damaged: " << error.errorString().toStdString();
}

// The file shown in the viewer changes under it: it becomes a folder, then a file its user may not read, then it
// is emptied. Without a new selection the viewer area says "File not found", says why the file cannot be read, and
// shows the emptied file empty, without the thumb its old content had; the file back as it was is viewed again. A
// mode bars no one from root, so as root (the CI) Runner runs as the user "nobody", owner of its home.
TEST_F(EndToEndX11, AShownFileThatBecomesAFolderUnreadableOrEmptyShowsWhy) {
    const bool asRoot = ::geteuid() == 0;
    if (asRoot && QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "running as root without setpriv to run Runner as another user";
    const QString path = writeCatalog({{"shown.txt", "kestrel " + lines(0, 3000, "of the shown file")}}) + "/shown.txt";
    if (asRoot) m_runner.runAs(65534);
    ASSERT_TRUE(m_runner.start({"--logLevel=finer"}));
    ASSERT_TRUE(shown(true)) << "the window is not shown and active at start";
    ASSERT_TRUE(test::waitUntil([&] { return m_runner.log().contains("sync for file complete with results"); }, 30000))
        << m_runner.log().toStdString();
    openFirstHit("kestrel");
    // What the viewer area shows, as it reports each change.
    const auto showing = [&] {
        const QStringList lines = m_runner.log().split('\n').filter("rebuildViewerArea() " + path + ": ");
        return lines.isEmpty() ? QString() : lines.back().section(path + ": ", 1);
    };
    const auto restore = [&] {
        QDir().rmdir(path);
        ASSERT_TRUE(m_runner.writeFile(path, "kestrel " + lines(0, 3000, "of the shown file")));
        ASSERT_TRUE(QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        EXPECT_TRUE(test::waitUntil([&] { return showing() == "the viewer"; }, 10000)) << showing().toStdString();
    };
    ASSERT_EQ(showing(), "the viewer");

    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_TRUE(test::waitUntil([&] { return showing() == "File not found"; }, 10000)) << showing().toStdString();
    QTest::qWait(500);  // painted
    screenshot("file_states_1_folder");
    restore();

    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    EXPECT_TRUE(test::waitUntil([&] { return showing() == "Could not read the file: Permission denied"; }, 10000))
        << showing().toStdString();
    QTest::qWait(500);  // painted
    screenshot("file_states_2_unreadable");
    restore();

    const qsizetype before = m_runner.log().count("isScrollable=false");
    QFile emptied(path);
    ASSERT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
    emptied.close();
    EXPECT_TRUE(test::waitUntil([&] { return m_runner.log().count("isScrollable=false") > before; }, 10000))
        << "the emptied file's scrollbar still has its thumb";
    EXPECT_EQ(showing(), "the viewer");
    QTest::qWait(500);  // painted
    screenshot("file_states_3_empty");
    EXPECT_EQ(m_runner.stop(), 0);
}

// In a file without tokens: a double click selects the word under the pointer and Ctrl+C copies it; the
// scrollbar's thumb dragged to the bottom shows the file's last line at the bottom of the view, and back at the top
// its first line at the top.
TEST_F(EndToEndX11, MouseCopiesAWordAndDragsTheViewToTheFilesEndAndBack) {
    // One long word per line, wrapped over the view's width: wherever the pointer lands on the text, the word is
    // the same.
    const QByteArray word = QByteArray("xylophone").repeated(16);
    QByteArray content = "overture\n";
    for (int i = 0; i < 4000; ++i) content += word + "\n";
    content += "finale\n";
    writeCatalog({{"plain.txt", content, false}});
    startRunner(1);
    openFirstHit("overture");
    const test::ScreenRect r = test::screenRect(m_x, m_runner.managedWindow(m_x));
    ASSERT_GT(r.width, 400);
    // The viewer fills the lower part of the panel right of the sidebar.
    const int textX = r.x + r.width * 2 / 3;
    const int textY = r.y + r.height * 3 / 4;

    test::movePointer(m_x, textX, textY);
    // Two clicks about as far apart as a person's double click.
    for (int i = 0; i < 2; ++i) {
        if (i > 0) QTest::qWait(80);
        test::primaryButton(m_x, true);
        test::primaryButton(m_x, false);
    }
    QTest::qWait(200);
    screenshot("mouse_1_word_selected");
    test::pressKey(m_x, XK_c, {XK_Control_L});
    EXPECT_TRUE(test::waitUntil([&] { return test::selectionText(m_x, "CLIPBOARD") == QString(word); }, 5000))
        << "the clipboard holds \"" << test::selectionText(m_x, "CLIPBOARD").value_or("(nothing)").toStdString()
        << "\"\n"
        << m_runner.log().split('\n').filter("byte_selection").join('\n').toStdString();

    // The thumb runs along the viewer's right edge; dragged far below, it stops at the bottom.
    // Pressed anywhere on the track, the thumb follows the pointer's moves.
    const int trackX = r.x + r.width - kPagePadding - 8;
    const int trackY = r.y + r.height / 2;
    auto dragThumb = [&](int dy) {
        test::movePointer(m_x, trackX, trackY);
        test::primaryButton(m_x, true);
        for (int step = 1; step <= 10; ++step) {
            test::movePointer(m_x, trackX, trackY + dy * step / 10);
            QTest::qWait(20);
        }
        test::primaryButton(m_x, false);
        QTest::qWait(1000);  // the debounced move and the load of the lines there
    };
    // Farther than the track is long, inside the screen (the screen's edge would stop the pointer).
    ASSERT_LE(trackY + r.height / 2 + 100, DisplayHeight(m_x.get(), DefaultScreen(m_x.get())));
    dragThumb(r.height / 2 + 100);
    screenshot("mouse_2_thumb_at_the_bottom");
    EXPECT_TRUE(visibleLines().contains("lastIsEnd=true")) << visibleLines().toStdString();
    EXPECT_TRUE(visibleLines().contains("bottomGap=0")) << visibleLines().toStdString();
    EXPECT_TRUE(visibleLines().contains("firstIsStart=false")) << visibleLines().toStdString();
    dragThumb(-(r.height / 2 + 100));
    screenshot("mouse_3_thumb_at_the_top");
    EXPECT_TRUE(visibleLines().contains("firstIsStart=true")) << visibleLines().toStdString();
    EXPECT_TRUE(visibleLines().contains("topGap=0")) << visibleLines().toStdString();
}

}  // namespace
}  // namespace mivra
