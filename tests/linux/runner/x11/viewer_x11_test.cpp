// What a user of an X11 desktop expects of the viewer, in the real Runner on a real X server and window manager: a
// token far longer than a viewer line is reached with the token keys and pasted whole into a real terminal (and
// held whole by CLIPBOARD and PRIMARY); a selection made with the mouse is PRIMARY while Ctrl+C fills CLIPBOARD;
// Ctrl+Home / Ctrl+End and Home / End move the view to the file's and the lines' ends. Steps leave screenshots
// under the build folder (tests/viewer/).
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "linux/runner/x11/x11_test_processes.h"

namespace mivra {
namespace {

class ViewerX11 : public test::RunnerX11Test {
protected:
    ViewerX11() : RunnerX11Test("viewer") {}

    // One file in the catalog, with the whitespace tokenizer when `tokenized`.
    void writeCatalog(const QString& name, const QByteArray& content, bool tokenized) {
        const QByteArray path = (m_runner.home() + "/" + name).toUtf8();
        ASSERT_TRUE(m_runner.writeFile(QString::fromUtf8(path), content));
        ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/catalog.json",
                                       R"({"rootCatalogItem":{"children":[{"children":[{"path":")" + path +
                                           R"(","type":"file"}],"title":"Files","type":"label"}],"title":"root",)"
                                           R"("type":"label"},"version":"1.0.0"})"));
        const QByteArray associations =
            tokenized ? "\"" + path + R"(":{"tkrzKeys":["_btw_wht"],"selectedTokenizerKey":"_btw_wht"})" : "";
        ASSERT_TRUE(m_runner.writeFile(m_runner.configFolder() + "/extensions/tokenizer.config.json",
                                       R"({"associations":{)" + associations + "}}"));
    }
    void startRunner() {
        ASSERT_TRUE(m_runner.start());
        ASSERT_NE(test::waitShown(m_x, m_runner, true), 0u) << "the window is not shown and active at start";
        ASSERT_TRUE(
            test::waitUntil([&] { return m_runner.log().count("sync for file complete with results") >= 1; }, 30000))
            << m_runner.log().toStdString();
    }
    void openFirstHit(const char* word) { test::openFirstHit(m_x, m_runner, word); }
    QString visibleLines() { return test::visibleLines(m_runner); }
    // Where the viewer's text lies on the screen: the lower part of the panel right of the sidebar.
    QRect viewerText() {
        const test::ScreenRect r = test::screenRect(m_x, m_runner.managedWindow(m_x));
        return QRect(r.x + r.width / 2, r.y + r.height / 2, r.width / 2 - 40, r.height / 2 - 40);
    }
    // What the X server shows in a rectangle of the screen.
    QImage grab(const QRect& rect) {
        XImage* image = XGetImage(m_x.get(), DefaultRootWindow(m_x.get()), rect.x(), rect.y(), unsigned(rect.width()),
                                  unsigned(rect.height()), AllPlanes, ZPixmap);
        if (!image) return {};
        QImage out(rect.size(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x) out.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xFF000000u);
        XDestroyImage(image);
        return out;
    }

    test::RunnerProcess m_runner;
};

// Describes a long text by its length and ends only: a failure never prints ten thousand characters.
std::string outline(const std::optional<QString>& text) {
    if (!text) return "(nothing)";
    std::string last;
    if (!text->isEmpty()) last = ", the last U+" + QString::number(text->back().unicode(), 16).toStdString();
    return std::to_string(text->size()) + " characters \"" + text->left(12).toStdString() + "..." +
           text->right(12).toStdString() + "\"" + last;
}

// What the terminal's reader received, its reads joined before they are decoded: a read may end inside a character.
QString terminalReceived(const QString& folder) {
    QFile file(folder + "/xterm_received");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("received ")) continue;
        const QByteArray text = line.mid(line.indexOf(' ', 9) + 1);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                bytes += text[i + 1] == 'n' ? '\n' : text[i + 1];
                ++i;
            } else {
                bytes += text[i];
            }
        }
    }
    return QString::fromUtf8(bytes);
}

// A token of 10,000 characters (12,000 bytes) on one line, which the viewer shows cut into lines of 2,000 bytes:
// Alt+Right from the word before it selects it, and Enter pastes all of it into the terminal that was active before.
TEST_F(ViewerX11, ATokenLongerThanAViewerLineIsReachedAndPastedWhole) {
    const QString token = QString::fromUtf8("abcd\xc3\xa9").repeated(2000);
    ASSERT_EQ(token.size(), 10000);
    writeCatalog("long.txt", "first line of the file\nquokka " + token.toUtf8() + " tail\nlast line\n", true);
    test::Xterm terminal(m_runner.home());
    unsigned long terminalWindow = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (terminalWindow = terminal.window(m_x)) != 0; }, 10000))
        << "xterm did not come up";
    ASSERT_TRUE(m_x.activate(terminalWindow));
    startRunner();
    openFirstHit("quokka");
    screenshot("long_1_hit");
    test::pressKey(m_x, XK_Right, {XK_Alt_L});
    QTest::qWait(300);
    screenshot("long_2_moved");
    test::pressKey(m_x, XK_Return);
    EXPECT_TRUE(test::waitUntil([&] { return terminalReceived(m_runner.home()).size() >= token.size(); }, 10000));
    const QString received = terminalReceived(m_runner.home());
    qsizetype differs = 0;
    while (differs < received.size() && differs < token.size() && received[differs] == token[differs]) ++differs;
    EXPECT_TRUE(received == token) << "the terminal received " << outline(received) << ", from character " << differs
                                   << " on: \"" << received.mid(differs, 12).toStdString() << "\"";
    EXPECT_TRUE(test::waitHidden(m_x, m_runner)) << "the paste flow did not hide the window";
    for (const char* selection : {"CLIPBOARD", "PRIMARY"}) {
        const std::optional<QString> held = test::selectionText(m_x, selection);
        EXPECT_TRUE(held == token) << selection << " holds " << outline(held);
    }
}

// A double click on a word and a drag over words make PRIMARY hold what they selected, and leave CLIPBOARD to
// Ctrl+C.
TEST_F(ViewerX11, AMouseSelectionIsPrimaryAndCtrlCCopiesIt) {
    const QByteArray word = QByteArray("xylophone").repeated(16);
    QByteArray content = "overture\n";
    for (int i = 0; i < 400; ++i) content += word + "\n";
    writeCatalog("plain.txt", content, false);
    startRunner();
    openFirstHit("overture");
    const QRect text = viewerText();
    const QPoint at = text.center();

    test::movePointer(m_x, at.x(), at.y());
    for (int i = 0; i < 2; ++i) {
        if (i > 0) QTest::qWait(80);
        test::primaryButton(m_x, true);
        test::primaryButton(m_x, false);
    }
    QTest::qWait(300);
    screenshot("mouse_1_word_selected");
    EXPECT_TRUE(test::waitUntil([&] { return test::selectionText(m_x, "PRIMARY") == QString(word); }, 5000))
        << "PRIMARY holds " << outline(test::selectionText(m_x, "PRIMARY"));
    EXPECT_NE(test::selectionText(m_x, "CLIPBOARD"), QString(word)) << "a selection alone filled CLIPBOARD";

    // Dragged down over three lines: PRIMARY holds the lines' text between the press and the release.
    QTest::qWait(500);  // no double click with the press before
    test::primaryButton(m_x, true);
    for (int step = 1; step <= 6; ++step) {
        test::movePointer(m_x, at.x(), at.y() + step * 10);
        QTest::qWait(30);
    }
    test::primaryButton(m_x, false);
    QTest::qWait(300);
    screenshot("mouse_2_dragged");
    std::optional<QString> primary;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            primary = test::selectionText(m_x, "PRIMARY");
            return primary && primary->contains('\n') && primary->count('\n') <= 6;
        },
        5000))
        << "PRIMARY holds " << outline(primary);

    test::pressKey(m_x, XK_c, {XK_Control_L});
    EXPECT_TRUE(test::waitUntil([&] { return test::selectionText(m_x, "CLIPBOARD") == primary; }, 5000))
        << "CLIPBOARD holds " << outline(test::selectionText(m_x, "CLIPBOARD"));
}

// With the viewer's keyboard focus (a click on its text), the keys of a text view move it, each from where the one
// before left it: Ctrl+End to the file's last line at the bottom, Ctrl+Home to its first line at the top, End to the
// lines' ends and Home back to their starts.
TEST_F(ViewerX11, HomeAndEndKeysMoveTheView) {
    QByteArray content;
    for (int i = 0; i < 3000; ++i)
        content +=
            "line " + QByteArray::number(i) + " " + QByteArray(300, '.') + " tail " + QByteArray::number(i) + "\n";
    writeCatalog("wide.txt", content, false);
    ASSERT_TRUE(
        m_runner.writeFile(m_runner.configFolder() + "/general.json", R"({"textViewerConfigDto":{"softWrap":false}})"));
    startRunner();
    openFirstHit("line");
    const QRect text = viewerText();
    test::click(m_x, text.center().x(), text.center().y());
    QTest::qWait(300);
    const QImage atTheStart = grab(text);

    struct Case {
        const char* name;
        KeySym key;
        bool control;
        std::function<bool()> shown;
    };
    const std::vector<Case> cases = {
        {"Ctrl+End", XK_End, true,
         [&] { return visibleLines().contains("lastIsEnd=true") && visibleLines().contains("bottomGap=0"); }},
        {"Ctrl+Home", XK_Home, true,
         [&] { return visibleLines().contains("firstIsStart=true") && visibleLines().contains("topGap=0"); }},
        {"End", XK_End, false,
         [&] { return visibleLines().contains("firstIsStart=true") && grab(text) != atTheStart; }},
        {"Home", XK_Home, false, [&] { return grab(text) == atTheStart; }},
    };
    for (const Case& c : cases) {
        if (c.control)
            test::pressKey(m_x, c.key, {XK_Control_L});
        else
            test::pressKey(m_x, c.key);
        EXPECT_TRUE(test::waitUntil(c.shown, 5000)) << c.name << ": " << visibleLines().toStdString();
        screenshot(std::string("keys_") + c.name);
    }
}

}  // namespace
}  // namespace mivra
