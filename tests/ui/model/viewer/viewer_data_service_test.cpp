// The viewer's records, its text spans and TextViewerDataService over real files.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <map>

#include "services/inotify_watcher.h"
#include "support/log_capture.h"
#include "support/test_support.h"
#include "ui/model/viewer/feature_text_span.h"
#include "ui/model/viewer/text_viewer_data_service.h"
#include "ui/model/viewer/viewer_lines.h"
#include "ui/viewers/viewer_test_support.h"

using namespace mivra;

namespace {

// Builds a record with just its byte span and end flags. The text stays as default constructed, so
// a test that needs text assigns it afterwards. The span is half-open: a following line starts at
// this line's end.
Line lineAt(int64_t start, int64_t end, bool isStart = false, bool isEnd = false) {
    Line line;
    line.start = start;
    line.end = end;
    line.isStart = isStart;
    line.isEnd = isEnd;
    return line;
}

// Walks a file the way the list does: the anchor load, then forward loads after the last line and backward loads
// above the first one until both ends; returns the lines top to bottom.
QList<Line> walkWholeFile(TextViewerDataService& service) {
    QList<Line> lines;
    // An anchor above 0 may point into the middle of a line, so the first load has to look back
    // for a line start; byte 0 already is one.
    const bool align = service.startBytePosition > 0;
    for (const auto& p : service.readMoreLines(align, true, service.getRangeForLoading(align, true, std::nullopt), 0))
        lines.append(p.line);
    // The guard caps the number of loads, so a service that returns lines without getting nearer
    // to the end makes the caller's checks fail instead of hanging the test. The index argument is
    // 1 on each round because the walk keeps the lines and discards their indexes.
    for (int guard = 0; !lines.isEmpty() && !lines.last().isEnd && guard < 10000; ++guard) {
        const auto pairs = service.readMoreLines(false, true, service.getRangeForLoading(false, true, lines.last()), 1);
        if (pairs.isEmpty()) break;
        for (const auto& p : pairs) lines.append(p.line);
    }
    for (int guard = 0; !lines.isEmpty() && !lines.first().isStart && guard < 10000; ++guard) {
        const auto pairs =
            service.readMoreLines(false, false, service.getRangeForLoading(false, false, lines.first()), -1);
        if (pairs.isEmpty()) break;
        // A backward load also returns its lines top to bottom, so they are prepended from the
        // last to the first. With A, B loaded above C, B goes in front of C and then A in front of
        // B, which gives A, B, C.
        for (qsizetype i = pairs.size() - 1; i >= 0; --i) lines.prepend(pairs[i].line);
    }
    return lines;
}

}  // namespace

TEST(ViewerRecordsTest, LineRangeIdentityHashAndTextForm) {
    LineRange a{2, 7, false, true, FileRange(100, 140), 3};
    LineRange b = a;
    b.lineIndex = 9;
    EXPECT_EQ(a, b) << "the line index is not part of the identity";
    EXPECT_EQ(a.hashCode(), b.hashCode());
    // The hash is a plain sum of its parts, where a flag counts 1231 when true and 1237 when
    // false. Here the left flag is false and the right one true. Since addition ignores order,
    // swapping the two flags would give the same hash, and equality has to tell such ranges apart.
    const size_t expected =
        qHash(qint64(2)) + qHash(qint64(7)) + qHash(FileRangeOrKey(FileRange(100, 140))) + 1237 + 1231;
    EXPECT_EQ(a.hashCode(), expected);
    // The third and fourth members are the left and right overflow flags, as the texts below show.
    // A string key can stand in place of the file range, and a difference in either the key or one
    // flag makes two ranges unequal.
    LineRange keyed{0, 4, true, false, QString("3_0_5_9"), 1};
    EXPECT_NE(keyed, (LineRange{0, 4, true, false, QString("3_0_5_8"), 1}));
    EXPECT_NE(keyed, (LineRange{0, 4, false, false, QString("3_0_5_9"), 1}));
    // The spacing is part of the expected text: the left form has two spaces on both sides of its
    // flag, the right form has one.
    EXPECT_EQ(keyed.toString(), "LineRange(0,4,  overflowLeft,  associatedFileRangeOrKey=3_0_5_9,lineIndex=1)");
    EXPECT_EQ((LineRange{1, 2, false, true, QString("k"), -4}).toString(),
              "LineRange(1,2, overflowRight, associatedFileRangeOrKey=k,lineIndex=-4)");
}

TEST(ViewerRecordsTest, ParagraphLineValueKeyAndPairText) {
    Line line = lineAt(4096, 4100);
    line.text = "abc\n";
    auto span = std::make_shared<FeatureTextSpan>(line.text, line, -3, true, std::nullopt);
    // The key joins the line's start byte, an underscore, the index and the flag, with nothing
    // between the last two. The index comes from the ParagraphLine and not from the span: the
    // second key has 7 although the span was built with -3.
    EXPECT_EQ((ParagraphLine{span, true, -3}).valueKey(), "4096_-3true");
    EXPECT_EQ((ParagraphLine{span, false, 7}).valueKey(), "4096_7false");
    EXPECT_TRUE((LineToSliverIndexPair{5, line}).toString().startsWith("LineToSliverIndexPair(index=5,line=Line["));
    const ParagraphLineCacheEntry entry(5, line, span, GlobalKey{42});
    // The span's text form escapes the line feed, so the expected string holds a backslash and the
    // letter n, not a real line break.
    EXPECT_EQ(entry.toString(), "ParagraphLineCacheEntry(index=5,line=" + line.toString() +
                                    ",span=CustomTextSpan('abc\\n'),key=[GlobalKey#42])");
}

TEST(FeatureTextSpanTest, InvisibleCharactersBecomeGreySymbolsInPlace) {
    struct Case {
        QString text;
        bool show;
        QString painted;
        // Positions count UTF-16 units of the painted text, as QString does, not characters or
        // bytes.
        std::vector<std::pair<int, int>> greyRuns;  // start, length
    };
    // Neighbouring symbols share one grey run: in the first row CR and LF are painted at 5 and 6
    // and give {5, 2}. With symbols off, the tab stays and the trailing CR+LF is dropped. U+1680
    // and U+0085 pass through unchanged, while U+2005 and U+3000 become dots. The emoji takes two
    // UTF-16 units, so the run after it starts at 2.
    const Case cases[] = {
        {"a\tb c\r\n", true, QString("a\u2192b\u00B7c\u240D\u240A"), {{1, 1}, {3, 1}, {5, 2}}},
        {"a\tb c\r\n", false, "a\tb c", {}},
        {QString("x\u00A0y"), true, QString("x\u00B7y"), {{1, 1}}},
        {QString("\u1680\u0085\u2005\u3000"), true, QString("\u1680\u0085\u00B7\u00B7"), {{2, 2}}},
        {QString(QChar(0)) + "\r", true, QString("\u2400\u240D"), {{0, 2}}},
        {QString::fromUtf8("\xF0\x9F\x98\x80 \n"),
         true,
         QString::fromUtf8("\xF0\x9F\x98\x80\xC2\xB7\xE2\x90\x8A"),
         {{2, 2}}},
    };
    for (const Case& c : cases) {
        const FeatureTextSpan span(c.text, Line{}, 0, c.show, std::nullopt);
        const auto display = span.display();
        EXPECT_EQ(display.text, c.painted) << c.text.toStdString();
        // This has to stop the test on a mismatch, because the loop below indexes symbolFormats by
        // the expected count.
        ASSERT_EQ(display.symbolFormats.size(), qsizetype(c.greyRuns.size())) << c.text.toStdString();
        for (size_t i = 0; i < c.greyRuns.size(); ++i) {
            EXPECT_EQ(display.symbolFormats[qsizetype(i)].start, c.greyRuns[i].first);
            EXPECT_EQ(display.symbolFormats[qsizetype(i)].length, c.greyRuns[i].second);
            EXPECT_EQ(display.symbolFormats[qsizetype(i)].format.foreground().color(), QColor(158, 158, 158));
        }
    }
}

TEST(FeatureTextSpanTest, PluginAttributesSurviveCopyWith) {
    Line line = lineAt(10, 14);
    line.text = "abc\n";
    FeatureTextSpan span(line.text, line, 3, false, std::nullopt);
    // The addresses of these two variables are the attribute keys; their values play no part. Two
    // separate variables guarantee two different keys.
    int plugin = 0, other = 0;
    span.setPluginAttribute(&other, std::nullopt);  // no entry: nothing changes
    EXPECT_TRUE(span.pluginAttributes().empty());
    span.setPluginAttribute(&plugin, std::any(QString("tokens")));
    span.setPluginAttribute(&other, std::any(1));
    // Setting nullopt on a key that has a value removes the entry, which is why the copy below
    // holds a single attribute.
    span.setPluginAttribute(&other, std::nullopt);
    // The flag and the style are replaced; text, index, line and attributes are carried over from
    // the source span.
    const auto copy = span.copyWith(true, TextStyle().withSize(18));
    EXPECT_EQ(copy->text(), "abc\n");
    EXPECT_EQ(copy->index(), 3);
    EXPECT_EQ(copy->line().start, 10);
    EXPECT_TRUE(copy->showInvisibleCharacters());
    EXPECT_EQ(copy->style()->size, 18);
    ASSERT_EQ(copy->pluginAttributes().size(), 1u);
    EXPECT_EQ(std::any_cast<QString>(*copy->pluginAttribute(&plugin)), "tokens");
    EXPECT_EQ(copy->toString(), "CustomTextSpan('abc\\n')");
}

TEST(TextViewerDataServiceTest, RangeOfEachLoad) {
    struct Case {
        const char* name;
        int64_t anchor;
        bool align, forward;
        std::optional<Line> fromLine;
        std::optional<FileRange> limit;
        int64_t start, end;
    };
    // A chunk is 0x8000 (32768) bytes. An aligned load steps back 2000 * 4 + 2 = 8002 bytes from
    // the anchor, and a start below zero becomes 0: 5000 - 8002 = -3002 gives 0. With a fromLine,
    // the range begins at that line's end or stops at its start, and the anchor no longer matters.
    // A limit overrides all of this and is returned as it is.
    const Case cases[] = {
        {"anchor 0", 0, false, true, std::nullopt, std::nullopt, 0, 0x8000},
        {"anchor, aligned", 100000, true, true, std::nullopt, std::nullopt, 100000 - 8002, 100000 + 0x8000},
        {"aligned anchor inside the first line", 5000, true, true, std::nullopt, std::nullopt, 0, 5000 + 0x8000},
        {"forward after a line", 0, false, true, lineAt(40, 90), std::nullopt, 90, 90 + 0x8000},
        {"backward above a line", 0, false, false, lineAt(90000, 90100), std::nullopt, 90000 - 0x8000, 90000},
        {"backward near the start", 0, false, false, lineAt(300, 310), std::nullopt, 0, 300},
        {"limit", 0, true, false, lineAt(300, 310), FileRange(7, 70), 7, 70},
    };
    for (const Case& c : cases) {
        // The path does not exist and initialize() is not called: the range is computed from the
        // arguments alone, so its end may lie beyond the end of a real file.
        TextViewerDataService service("/nonexistent/file", c.anchor, c.limit, 2000);
        const FileRange range = service.getRangeForLoading(c.align, c.forward, c.fromLine);
        EXPECT_EQ(range.start, c.start) << c.name;
        EXPECT_EQ(range.end, c.end) << c.name;
    }
}

TEST(TextViewerDataServiceTest, ReadsAndNumbersTheLinesOfOneChunk) {
    test::ViewerFiles files;
    QByteArray text;
    // The whole text must stay below one chunk of 32768 bytes, since the first load is expected to
    // return all 2000 lines.
    for (int i = 0; i < 2000; ++i) text += "line " + QByteArray::number(i) + "\n";  // ~ 17 KiB of short lines
    const QString path = files.write("a.txt", text);
    // This is byte 790: ten lines of 7 bytes and ninety of 8 come before it. Stepping back 8002
    // bytes therefore reaches the start of the file.
    const int64_t line100 = text.indexOf("line 100\n");

    TextViewerDataService atZero(path, 0, std::nullopt, 2000);
    atZero.initialize();
    auto pairs = atZero.readMoreLines(false, true, atZero.getRangeForLoading(false, true, std::nullopt), 0);
    ASSERT_EQ(pairs.size(), 2000);
    EXPECT_EQ(pairs.first().index, 0);
    EXPECT_EQ(pairs.first().line.text, "line 0\n");
    EXPECT_TRUE(pairs.first().line.isStart);
    EXPECT_TRUE(pairs.last().line.isEnd);
    // Both ends of the pair are inclusive: 2000 lines numbered from 0 end at 1999.
    EXPECT_EQ(atZero.lastLoadedLinesRange, std::make_pair(int64_t(0), int64_t(1999)));

    // At the first byte of a line the line before it comes first (it ends exactly at the anchor).
    TextViewerDataService atLine(path, line100, std::nullopt, 2000);
    atLine.initialize();
    pairs = atLine.readMoreLines(true, true, atLine.getRangeForLoading(true, true, std::nullopt), 0);
    EXPECT_EQ(pairs.first().line.text, "line 99\n");
    EXPECT_EQ(pairs.first().index, 0);

    // Backward: the chunk's first line may be partial and is dropped; the last line takes the asked index.
    const Line from = pairs.first().line;
    const auto back = atLine.readMoreLines(false, false, atLine.getRangeForLoading(false, false, from), -1);
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(back.last().index, -1);
    EXPECT_EQ(back.last().line.end, from.start);
    EXPECT_EQ(back.first().index, -back.size());
    EXPECT_TRUE(back.first().line.isStart) << "the chunk began at byte 0, so the file's first line stays";

    // A limited viewer reads exactly its range and flags both ends.
    TextViewerDataService limited(path, 0, FileRange(line100, line100 + 30), 2000);
    limited.initialize();
    pairs = limited.readMoreLines(false, true, limited.getRangeForLoading(false, true, std::nullopt), 0);
    ASSERT_GE(pairs.size(), 2);
    EXPECT_EQ(pairs.first().line.text, "line 100\n");
    EXPECT_TRUE(pairs.first().line.isStart);
    EXPECT_TRUE(pairs.last().line.isEnd);
    EXPECT_LE(pairs.last().line.end, line100 + 30);

    // An empty file has no chunk.
    TextViewerDataService empty(files.write("empty.txt", {}), 0, std::nullopt, 2000);
    empty.initialize();
    EXPECT_TRUE(empty.readMoreLines(false, true, empty.getRangeForLoading(false, true, std::nullopt), 0).isEmpty());
    // An empty load reads as (0, 0), which is also how a single line at index 0 would look, so the
    // range alone does not show that nothing was loaded.
    EXPECT_EQ(empty.lastLoadedLinesRange, std::make_pair(int64_t(0), int64_t(0)));
}

TEST(TextViewerDataServiceTest, PruningKeepsTheLatestLoadAndTwoHundredOnEachSide) {
    TextViewerDataService service("/nonexistent/file", 0, std::nullopt, 2000);
    service.lastLoadedLinesRange = {0, 40};
    // pruneCache returns the indexes to drop, not those to keep. The latest load 0 to 40 widened
    // by 200 covers -200 to 240, so both borders stay and 241 goes, as does -250.
    EXPECT_EQ(service.pruneCache({-250, -200, 240, 241}, 0), (std::set<int64_t>{-250, 241}));
    // Far from the current index but inside the latest range's margin: kept.
    service.lastLoadedLinesRange = {1000, 1040};
    // The range 1000 to 1040 protects 800 to 1240. Index 5 lies outside it but within 200 of the
    // current index 0, so it stays too: an index is dropped when it is outside both windows.
    EXPECT_EQ(service.pruneCache({800, 799, 1240, 1241, 5}, 0), (std::set<int64_t>{799, 1241}));
}

// Every byte of the file is shown exactly once, in order, whatever the anchor: lines longer than the limit (forward
// and backward), chunks of malformed bytes, a line longer than the chunk, CR+LF split between chunks.
TEST(TextViewerDataServiceTest, WalkingAFileShowsEveryByteOnce) {
    test::ViewerFiles files;
    QByteArray longLines;
    // The lines grow from 5000 to 6073 bytes with their line feed, so a limit of 2000 cuts each
    // into several pieces, and the file as a whole spans more than five chunks.
    for (int i = 0; i < 30; ++i) longLines += QByteArray(4999 + i * 37, char('a' + i % 26)) + "\n";
    // The run of x puts the CR at offset 0x7FFF, the last byte of a first chunk read from 0, and
    // its LF at 0x8000, just outside. The text ends without a line end, so the last line has to be
    // found by the end of the file.
    QByteArray crlf(0x7FFF, 'x');
    crlf += "\r\nafter\r\n";
    crlf += QByteArray(0x8000, 'y') + "\r\nend";
    QByteArray mixed;
    // Each seventh item is a CR+LF, starting with the first, so the file opens with an empty line.
    // The others hold characters of two and three bytes, which makes byte offsets and character
    // counts differ.
    for (int i = 0; i < 4000; ++i) mixed += (i % 7 ? QByteArray("h\xC3\xA9llo \xE2\x82\xAC ") : QByteArray("\r\n"));
    struct Case {
        const char* name;
        QByteArray bytes;
        int64_t limit;
    };
    const Case cases[] = {
        {"lines longer than the limit", longLines, 2000},
        {"malformed bytes only", QByteArray(3 * 0x8000 + 123, char(0xFF)), 2000},
        {"one line longer than the chunk, limit above the chunk", QByteArray(5 * 0x8000 + 7, 'q'), 0x10000},
        {"CR+LF across chunk ends", crlf, 2000},
        {"multibyte text", mixed, 80},
    };
    int fileNumber = 0;
    for (const Case& c : cases) {
        const QString path = files.write(QString("walk%1.txt").arg(fileNumber++), c.bytes);
        const int64_t size = c.bytes.size();
        // The anchors cover the first byte, two places inside, the last byte, the end of the file
        // and a point far beyond it. From each of them the walk must still reach both ends.
        for (const int64_t anchor : {int64_t(0), size / 3, size / 2 + 1, size - 1, size, size + 100000}) {
            TextViewerDataService service(path, anchor, std::nullopt, c.limit);
            service.initialize();
            const QList<Line> lines = walkWholeFile(service);
            ASSERT_FALSE(lines.isEmpty()) << c.name << " anchor " << anchor;
            EXPECT_EQ(lines.first().start, 0) << c.name << " anchor " << anchor;
            EXPECT_EQ(lines.last().end, size) << c.name << " anchor " << anchor;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0) {
                    // Together with the checks of the first start and the last end, touching
                    // neighbours prove that no byte is skipped or shown twice. The check below
                    // also rules out empty lines, which would pass this one.
                    ASSERT_EQ(lines[i].start, lines[i - 1].end) << c.name << " anchor " << anchor << " at " << i;
                }
                ASSERT_GT(lines[i].end, lines[i].start) << c.name;
            }
            for (const Line& line : lines) {
                // A line that begins with LF is fine unless the byte before it is CR. No input
                // here begins with LF, so start - 1 is a valid index; a new case has to keep to
                // that.
                if (line.text.startsWith('\n')) {
                    EXPECT_NE(c.bytes[qsizetype(line.start - 1)], '\r')
                        << c.name << ": a CR+LF was split at " << line.start;
                }
            }
        }
    }
}

TEST(TextViewerDataServiceTest, FolderEventsOfTheFileRenewTheReader) {
    test::ViewerFiles files;
    const QString path = files.write("watched.txt", "one\n");
    files.write("sibling.txt", "x\n");
    TextViewerDataService service(path, 0, std::nullopt, 2000);
    service.initialize();
    const auto firstReader = service.fileLoader();
    service.initialize();  // a second call changes nothing
    EXPECT_EQ(service.fileLoader(), firstReader);
    EXPECT_TRUE(service.isWatching());
    QSignalSpy changes(&service, &TextViewerDataService::onFileChange);

    service.handleFolderEvent({FolderEvent::modify, files.path("sibling.txt")});
    // Paths are compared as whole strings, so the same path with a trailing slash does not count
    // as this file.
    service.handleFolderEvent({FolderEvent::modify, files.path("watched.txt") + "/"});
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(firstReader->getFileSize(), 4);
    // A load that still holds the old reader keeps reading through it after the refresh.
    ASSERT_TRUE(firstReader->loadChunkOfRange(0, 4));
    // The file is still on disk; the event alone makes the service replace its reader and emit
    // onFileChange, before the call returns.
    service.handleFolderEvent({FolderEvent::remove, path});
    EXPECT_EQ(changes.count(), 1);
    EXPECT_NE(service.fileLoader(), firstReader);
    EXPECT_TRUE(firstReader->loadChunkOfRange(0, 4).has_value());

    // A real write in place arrives through inotify.
    files.write("watched.txt", "one\ntwo\n");
    // One write can raise several inotify events, so the test waits for at least one signal beyond
    // the first and not for an exact count.
    EXPECT_TRUE(test::waitUntil([&] { return changes.count() >= 2; }));
    EXPECT_EQ(service.getFileSize(), 8);
}

TEST(TextViewerDataServiceTest, MissingFolderDisablesTheWatchOnly) {
    // The capture is set up before the service, so that it is in place when initialize() logs its
    // warning.
    test::LogCapture logs("TextViewerDataService");
    TextViewerDataService service("/nonexistent-folder-xyz/file.txt", 0, std::nullopt, 2000);
    service.initialize();
    EXPECT_FALSE(service.isWatching());
    EXPECT_TRUE(
        logs.contains("WARNING: Directory for /nonexistent-folder-xyz/file.txt does not exist. File change "
                      "watcher disabled."));
    // initialize() gets through without the folder, and the failure surfaces as an exception once
    // the file itself is needed.
    EXPECT_THROW(service.getFileSize(), std::exception);
}

TEST(TextViewerDataServiceTest, AChunkWithoutALineEndLogsAndStillMovesOn) {
    test::ViewerFiles files;
    test::LogCapture logs("TextViewerDataService");
    const QString path = files.write("long.txt", QByteArray(3 * 0x8000, 'z'));
    // The limit of 65536 exceeds the chunk of 32768, and the file has no line feed, so neither a
    // line end nor the length limit can close a line within the first chunk.
    TextViewerDataService service(path, 0, std::nullopt, 0x10000);
    service.initialize();
    const auto pairs = service.readMoreLines(false, true, service.getRangeForLoading(false, true, std::nullopt), 0);
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].line.start, 0);
    // The whole chunk becomes one line, so a following forward load would start at 0x8000 instead
    // of asking for the same bytes again.
    EXPECT_EQ(pairs[0].line.end, 0x8000);
    EXPECT_TRUE(logs.contains("SHOUT: _readMoreLines(): Chunk is not null but no lines could be read from this chunk"));
}

// An aligned load steps back paragraphMaxLength * 4 + 2 bytes: with the largest line lengths that step is the whole
// file before the anchor, never a sum that wraps around into a start after the anchor.
TEST(TextViewerDataServiceTest, AlignedLoadWithExtremeLineLengthsStartsInsideTheFileBeforeTheAnchor) {
    struct Case {
        int64_t paragraphMaxLength;
        int64_t start;
    };
    // INT64_MAX / 4 is the largest length whose step still fits: times 4 plus 2 gives INT64_MAX -
    // 1. Lengths below zero count as 0 and step back 2 bytes. Taken literally, -1 would give a
    // step of -2 and a start of 100002, after the anchor.
    const Case cases[] = {{INT64_MAX, 0},   {INT64_MAX / 4, 0},      {INT64_MAX / 4 - 1, 0},
                          {-1, 100000 - 2}, {INT64_MIN, 100000 - 2}, {0, 100000 - 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paragraphMaxLength);
        TextViewerDataService service("/nonexistent/file", 100000, std::nullopt, c.paragraphMaxLength);
        const FileRange range = service.getRangeForLoading(true, true, std::nullopt);
        EXPECT_EQ(range.start, c.start);
        // The end depends on the anchor and the chunk size alone, so no line length may move it.
        EXPECT_EQ(range.end, 100000 + 0x8000);
    }
}
