#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/io/file_loader.h"
#include "base/utils/error.h"

using namespace mivra;

namespace {

struct ExpectedLine {
    int64_t start, end;
    QString text;
    bool isStart, isEnd;
};

void expectLines(const QList<Line>& lines, const std::vector<ExpectedLine>& expected, const std::string& name) {
    ASSERT_EQ(size_t(lines.size()), expected.size()) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Line& line = lines[qsizetype(i)];
        EXPECT_EQ(line.start, expected[i].start) << name << " #" << i;
        EXPECT_EQ(line.end, expected[i].end) << name << " #" << i;
        EXPECT_EQ(line.text, expected[i].text) << name << " #" << i;
        EXPECT_EQ(line.isStart, expected[i].isStart) << name << " #" << i;
        EXPECT_EQ(line.isEnd, expected[i].isEnd) << name << " #" << i;
    }
}

class FileLoaderTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    // A sparse file of `size` bytes with `text` written at each offset.
    QString sparse(const QString& name, int64_t size, const std::vector<std::pair<int64_t, QByteArray>>& texts) {
        const QString path = m_dir.filePath(name);
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        for (const auto& [offset, text] : texts)
            EXPECT_EQ(::pwrite(fd, text.constData(), size_t(text.size()), offset), text.size());
        ::close(fd);
        return path;
    }
    QTemporaryDir m_dir;
};

// Whether `attempt` throws mivra::Error for a user without root's right to read anything. Root runs it in a child
// process that has given its privileges up, so the case is tested whoever runs the tests.
bool throwsForAnOrdinaryUser(const std::function<void()>& attempt) {
    if (::geteuid() != 0) {
        try {
            attempt();
        } catch (const Error&) {
            return true;
        }
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        try {
            attempt();
        } catch (const Error&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(FileLoaderTest, CutsLinesByTheRules) {
    struct Case {
        const char* name;
        QByteArray content;
        int64_t start, end, limit;
        bool startsAtNewLine;
        std::vector<ExpectedLine> lines;
    } cases[] = {
        {"crlf read whole", "ab\r\ncd", 0, 100, 100, true, {{0, 4, "ab\r\n", true, false}, {4, 6, "cd", false, true}}},
        {"lone cr and lf",
         "a\rb\nc\r",
         0,
         100,
         100,
         true,
         {{0, 2, "a\r", true, false}, {2, 4, "b\n", false, false}, {4, 6, "c\r", false, true}}},
        {"not at a line start and not the end", "xx\nab\ncd\nef", 1, 7, 100, false, {{3, 6, "ab\n", false, false}}},
        {"first line skipped, tail kept in the end chunk", "xx\nab", 1, 100, 100, false, {{3, 5, "ab", false, true}}},
        {"end chunk without any break", "abcdef", 2, 100, 100, false, {{2, 6, "cdef", false, true}}},
        {"ten bytes, limit four",
         "0123456789",
         0,
         100,
         4,
         true,
         {{0, 4, "0123", true, false}, {4, 8, "4567", false, false}, {8, 10, "89", false, true}}},
        {"limit never splits a character",
         "abc\xE2\x82\xAC"
         "d",
         0,
         100,
         4,
         true,
         {{0, 6, QString::fromUtf8("abc€"), true, false}, {6, 7, "d", false, true}}},
        {"window ends inside a character, not the end",
         "ab\ncd\xE2\x82\xAC",
         0,
         7,
         100,
         true,
         {{0, 3, "ab\n", true, false}}},
        {"file ends inside a character",
         "ab\ncd\xE2\x82",
         0,
         100,
         100,
         true,
         {{0, 3, "ab\n", true, false}, {3, 7, QString::fromUtf16(u"cd\uFFFD"), false, true}}},
        {"limit one", "ab", 0, 100, 1, true, {{0, 1, "a", true, false}, {1, 2, "b", false, true}}},
        {"limit never cuts between CR and LF",
         "ab\r\ncd",
         0,
         100,
         3,
         true,
         {{0, 4, "ab\r\n", true, false}, {4, 6, "cd", false, true}}},
        {"window ends on a lone CR", "a\rb\rc", 0, 2, 100, true, {{0, 2, "a\r", true, false}}},
    };
    for (const Case& c : cases) {
        FileLoader loader(write(QString::fromLatin1(c.name), c.content));
        const std::optional<ByteChunk> chunk = loader.loadChunkOfRange(c.start, c.end);
        ASSERT_TRUE(chunk) << c.name;
        expectLines(loader.getLinesFromChunk(*chunk, c.limit, c.startsAtNewLine), c.lines, c.name);
    }
}

// A window that ends between CR and LF keeps that line partial, so the next window reads CR+LF as one break and no
// window ever yields a line holding only the LF.
TEST_F(FileLoaderTest, CrLfSplitAcrossWindowsIsOneBreak) {
    FileLoader loader(write("crlf", "ab\r\ncd"));
    const auto first = loader.loadChunkOfRange(0, 3);
    ASSERT_TRUE(first);
    EXPECT_TRUE(loader.getLinesFromChunk(*first, 100, true).isEmpty());

    // A backward window that starts on the LF drops it with its partial first line.
    const auto back = loader.loadChunkOfRange(3, 6);
    expectLines(loader.getLinesFromChunk(*back, 100, false), {{4, 6, "cd", false, true}}, "backward");

    // Reading forward window by window from each last line end, as the viewer does.
    const QByteArray content = "one\r\ntwo\r\n\r\nthree\r\nfour";
    FileLoader forward(write("crlf-forward", content));
    for (int64_t window = 2; window <= 8; ++window) {
        QByteArray joined;
        int64_t position = 0, size = window;
        while (auto chunk = forward.loadChunkOfRange(position, position + size)) {
            const QList<Line> lines = forward.getLinesFromChunk(*chunk, 100, true);
            if (lines.isEmpty()) {
                size *= 2;  // the window held no complete line: read more
                continue;
            }
            for (const Line& line : lines) {
                EXPECT_NE(line.text, "\n") << "window " << window << " at " << line.start;
                EXPECT_EQ(line.start, position);
                joined += line.text.toUtf8();
                position = line.end;
            }
            size = window;
        }
        EXPECT_EQ(joined, content) << "window " << window;
    }
}

TEST_F(FileLoaderTest, MalformedBytesAreCutAndKeepExactOffsets) {
    // A file of 0xFF bytes: every line is cut at the limit and each U+FFFD stands for one byte.
    FileLoader loader(write("ff", QByteArray(10000, '\xFF')));
    const auto chunk = loader.loadChunkOfRange(1000, 6000);
    const QList<Line> lines = loader.getLinesFromChunk(*chunk, 2000, false);
    ASSERT_EQ(lines.size(), 1);  // [1000,3000) dropped as partial, [3000,5000) kept, tail dropped
    EXPECT_EQ(lines[0].start, 3000);
    EXPECT_EQ(lines[0].end, 5000);
    EXPECT_EQ(lines[0].text, QString(2000, QChar(0xFFFD)));
    EXPECT_EQ(lines[0].replacements.size(), 2000);
    EXPECT_EQ(lines[0].replacements.back(), (utf8::Replacement{1999, 1}));

    // Stray continuation bytes, Latin-1 text and truncated sequences around the limit.
    FileLoader mixed(write("mixed",
                           "\x80\x80\x80\x80\x80"
                           "caf\xE9"
                           "\xE2\x82"
                           "x"));
    const auto all = mixed.loadChunkOfRange(0, 100);
    const QList<Line> cut = mixed.getLinesFromChunk(*all, 3, true);
    QString text;
    int64_t next = 0;
    for (const Line& line : cut) {
        EXPECT_EQ(line.start, next);
        EXPECT_LE(line.end - line.start, 4);
        utf8::ByteCursor cursor(line.text, line.replacements);
        EXPECT_EQ(cursor.offsetOf(line.text.size()), line.end - line.start) << line.toString().toStdString();
        text += line.text;
        next = line.end;
    }
    EXPECT_EQ(next, 12);
    EXPECT_EQ(text, QString::fromUtf16(u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDcaf\uFFFD\uFFFDx"));
}

TEST_F(FileLoaderTest, EmptyFileAndWindowsPastTheEnd) {
    FileLoader empty(write("empty", ""));
    EXPECT_EQ(empty.getFileSize(), 0);
    EXPECT_FALSE(empty.loadChunkOfRange(0, 100));
    EXPECT_FALSE(empty.loadChunkOfRange(-5, 5));

    FileLoader loader(write("short", "abc"));
    EXPECT_FALSE(loader.loadChunkOfRange(3, 10));
    const auto negative = loader.loadChunkOfRange(-10, 2);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->start, 0);
    EXPECT_EQ(negative->bytes, "ab");
    const auto reversed = loader.loadChunkOfRange(2, 1);
    ASSERT_TRUE(reversed);
    EXPECT_TRUE(reversed->bytes.isEmpty());
}

TEST_F(FileLoaderTest, RefusesWhatIsNotAReadableFile) {
    FileLoader missing(m_dir.filePath("missing"));
    EXPECT_THROW(missing.getFileSize(), Error);
    EXPECT_THROW(missing.loadChunkOfRange(0, 10), Error);

    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    FileLoader folder(m_dir.filePath("folder"));
    EXPECT_THROW(folder.loadChunkOfRange(0, 10), Error);

    FileLoader neverLoaded(write("x", "abc"));
    EXPECT_THROW(neverLoaded.getLinesFromChunk(ByteChunk{"abc", 0, 3}, 100, true), Error);

    // A file its reader may not open: measured, then refused at the open.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ExeGroup | QFileDevice::ExeOther);
    const QString locked = write("locked", "secret");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    EXPECT_TRUE(throwsForAnOrdinaryUser([&] {
        FileLoader loader(locked);
        if (loader.getFileSize() != 6) return;
        loader.loadChunkOfRange(0, 10);
    }));

    // A FIFO and a device are no files to show: refused at once, never waited on or read without end.
    const QString fifo = m_dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
        FileLoader loader(path);
        EXPECT_THROW(loader.loadChunkOfRange(0, 10), Error) << path.toStdString();
    }
}

// One handle, opened by the first window and kept for all others until dispose; a refused path leaves none open.
TEST_F(FileLoaderTest, OneReadHandleUntilDispose) {
    const auto openFiles = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
            .size();
    };
    const qsizetype before = openFiles();
    FileLoader loader(write("lines", "one\ntwo\nthree\n"));
    EXPECT_EQ(loader.getFileSize(), 14);
    EXPECT_EQ(openFiles(), before);
    for (int64_t start = 0; start < 14; start += 3) ASSERT_TRUE(loader.loadChunkOfRange(start, start + 4));
    EXPECT_EQ(openFiles(), before + 1);
    loader.dispose();
    EXPECT_EQ(openFiles(), before);

    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder"));
    FileLoader folder(m_dir.filePath("folder"));
    for (int i = 0; i < 5; ++i) EXPECT_THROW(folder.loadChunkOfRange(0, 10), Error);
    EXPECT_EQ(openFiles(), before);
}

TEST_F(FileLoaderTest, SizeStaysAsMeasuredWhenTheFileGrowsAndShrinks) {
    const QString path = write("changing", "line one\nline two\n");
    FileLoader loader(path);
    ASSERT_TRUE(loader.loadChunkOfRange(0, 4));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("line three\n");
    }
    // Grown: nothing past the measured size is read.
    EXPECT_FALSE(loader.loadChunkOfRange(18, 100));
    const auto whole = loader.loadChunkOfRange(0, 100);
    EXPECT_EQ(whole->end, 18);
    EXPECT_EQ(loader.getLinesFromChunk(*whole, 100, true).size(), 2);
    // A new loader sees the new size.
    EXPECT_EQ(FileLoader(path).getFileSize(), 29);

    // Shrunk below a window: the window ends where the file now ends and becomes the end of the file.
    ASSERT_TRUE(QFile::resize(path, 12));
    const auto shrunk = loader.loadChunkOfRange(9, 100);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->end, 12);
    expectLines(loader.getLinesFromChunk(*shrunk, 100, true), {{9, 12, "lin", false, true}}, "shrunk");
    EXPECT_FALSE(loader.loadChunkOfRange(12, 100));
    ASSERT_TRUE(QFile::resize(path, 0));
    EXPECT_FALSE(loader.loadChunkOfRange(0, 100));
}

TEST_F(FileLoaderTest, SparseMultiGigabyteFileAtStartMiddleAndEnd) {
    const int64_t size = int64_t(5) << 30;
    const int64_t middle = size / 2 + 12345;
    const QString path =
        sparse("big", size,
               {{0, "first\nsecond\n"}, {middle, "\nmid \xC3\xA9t\xC3\xA9\r\nnext\n"}, {size - 8, "\nlast\r\nz"}});
    FileLoader loader(path);
    EXPECT_EQ(loader.getFileSize(), size);

    const auto start = loader.loadChunkOfRange(0, 13);
    expectLines(loader.getLinesFromChunk(*start, 2000, true),
                {{0, 6, "first\n", true, false}, {6, 13, "second\n", false, false}}, "start");

    const auto mid = loader.loadChunkOfRange(middle - 10, middle + 30);
    const QList<Line> midLines = loader.getLinesFromChunk(*mid, 2000, false);
    ASSERT_EQ(midLines.size(), 2);
    EXPECT_EQ(midLines[0].start, middle + 1);
    EXPECT_EQ(midLines[0].end, middle + 12);
    EXPECT_EQ(midLines[0].text, QString::fromUtf8("mid été\r\n"));
    EXPECT_EQ(midLines[1].text, "next\n");

    const auto end = loader.loadChunkOfRange(size - 100, size + 100);
    EXPECT_EQ(end->end, size);
    expectLines(loader.getLinesFromChunk(*end, 2000, false),
                {{size - 7, size - 1, "last\r\n", false, false}, {size - 1, size, "z", false, true}}, "end");
    EXPECT_FALSE(loader.loadChunkOfRange(size, size + 10));
    loader.dispose();
}

// One line of 1 GiB without a break: any window gives lines of the limit, in bounded time and memory.
TEST_F(FileLoaderTest, GigabyteLineWithoutBreak) {
    const int64_t size = int64_t(1) << 30;
    FileLoader loader(sparse("one-line", size, {{size / 2, QByteArray(64 * 1024, 'x')}}));
    const auto chunk = loader.loadChunkOfRange(size / 2 + 10, size / 2 + 10 + 32 * 1024);
    const QList<Line> lines = loader.getLinesFromChunk(*chunk, 2000, false);
    ASSERT_EQ(lines.size(), 15);  // 32768 bytes: first partial line dropped, 15 full, the partial tail dropped
    for (const Line& line : lines) EXPECT_EQ(line.end - line.start, 2000);
    EXPECT_EQ(lines[0].start, size / 2 + 10 + 2000);

    const auto tail = loader.loadChunkOfRange(size - 5000, size);
    const QList<Line> tailLines = loader.getLinesFromChunk(*tail, 2000, false);
    ASSERT_EQ(tailLines.size(), 2);
    EXPECT_EQ(tailLines.back().end, size);
    EXPECT_TRUE(tailLines.back().isEnd);
}
