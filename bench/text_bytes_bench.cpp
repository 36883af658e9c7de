// Reading windows of files of any size, lenient decoding with byte tracking, and splitter matching, each against a
// baseline measured in the same run.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/io/file_loader.h"
#include "base/io/position_tracking_utf8_decoder.h"
#include "base/text/string_matcher.h"
#include "base/text/utf8_decoder.h"

using namespace mivra;

namespace {

// Best of `runs` timings of `work`, in seconds.
double best(int runs, const std::function<void()>& work) {
    // Starts above any real timing so the first run always replaces it; with `runs` at zero this
    // value itself would be returned.
    double bestTime = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        // The minimum is kept rather than the mean, since scheduling and cold caches only ever add
        // time to a run.
        bestTime = std::min(bestTime, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return bestTime;
}

// Text lines of varying length with a few non-ASCII characters, as log files and prose have them.
QByteArray sampleText(qsizetype size) {
    const char* lines[] = {"2026-03-14 09:26:53.589 INFO [worker-2] order=A-1042, status=shipped, total=129.90\n",
                           "Zoë Brandt, München, 80331, 2024-01-19, café crème, naïve résumé\n",
                           "plain words, separated by commas, and spaces, nothing else on this line at all\n",
                           "mixed scripts: Привет мир, こんにちは世界, 你好 🙂, end\n"};
    QByteArray out;
    // The loop may overshoot by up to one line, each shorter than 128 bytes, so the spare room
    // avoids a reallocation on the last append.
    out.reserve(size + 128);
    for (int i = 0; out.size() < size; ++i) out.append(lines[i % 4]);
    // The cut is by bytes, so the text can end in the middle of a line or even of a multi-byte
    // character.
    out.truncate(size);
    return out;
}

// Sets the file's length first, then writes each piece at its own offset. Ranges no piece covers
// read back as zeros and, where the file system supports holes, take no disk space. A failed call
// or short write ends the whole process with status 1.
void writeAt(const QString& path, int64_t size, const std::vector<std::pair<int64_t, QByteArray>>& pieces) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        std::perror("bench file");
        std::exit(1);
    }
    for (const auto& [offset, bytes] : pieces)
        if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset) != bytes.size()) std::exit(1);
    ::close(fd);
}

void benchWindows(const QString& folder) {
    const int64_t window = 32 * 1024;
    const int64_t smallSize = 1 << 20;
    const int64_t bigSize = int64_t(10) << 30;
    const QByteArray text = sampleText(smallSize);
    const QString smallPath = folder + "/small.txt";
    const QString bigPath = folder + "/big.txt";
    writeAt(smallPath, smallSize, {{0, text}});
    // The same text at the start, the middle and the end of a sparse 10 GiB file.
    const int64_t bigMiddle = bigSize / 2;
    // The middle copy begins half its own length before the file's midpoint, so a read at
    // `bigMiddle` lands 512 KiB into the text, just as a read at `smallSize / 2` does in the small
    // file. The end windows line up the same way, so both files deliver identical bytes and only
    // file size and offset differ.
    writeAt(bigPath, bigSize, {{0, text}, {bigMiddle - smallSize / 2, text}, {bigSize - smallSize, text}});

    FileLoader small(smallPath);
    FileLoader big(bigPath);
    struct Position {
        const char* name;
        int64_t smallStart, bigStart;
    } positions[] = {
        {"start", 0, 0}, {"middle", smallSize / 2, bigMiddle}, {"end", smallSize - window, bigSize - window}};
    const int reads = 2000;
    std::printf("32 KiB window -> lines (limit 2000), %d reads per figure\n", reads);
    for (const Position& p : positions) {
        size_t lines = 0;
        // Builds the timed closure for one loader and start offset. It holds `loader` and `lines`
        // by reference, so it has to run while both are alive, as it does within this loop
        // iteration.
        auto readLines = [&](FileLoader& loader, int64_t start) {
            return [&loader, start, &lines] {
                for (int i = 0; i < reads; ++i) {
                    const auto chunk = loader.loadChunkOfRange(start, start + window);
                    lines += size_t(loader.getLinesFromChunk(*chunk, 2000, start == 0).size());
                }
            };
        };
        const double smallTime = best(5, readLines(small, p.smallStart));
        const double bigTime = best(5, readLines(big, p.bigStart));
        // Each timing covers all 2000 reads: 0.02 s would print as 0.02 / 2000 * 1e6 = 10 us/read.
        std::printf("  %-6s 1 MiB file: %7.2f us/read   10 GiB file: %7.2f us/read   ratio %.2f (must be <= 1.5)\n",
                    p.name, smallTime / reads * 1e6, bigTime / reads * 1e6, bigTime / smallTime);
        if (lines == 0) std::printf("  (no lines?)\n");
    }
    QFile::remove(bigPath);
    QFile::remove(smallPath);
}

void benchDecoding() {
    const qsizetype size = qsizetype(64) << 20;
    const QByteArray bytes = sampleText(size);
    const int runs = 5;
    // Summing the decoded lengths and testing the total at the end keeps the results in use, so
    // the decoding can't be dropped as dead work.
    qsizetype sink = 0;
    const double qtTime = best(runs, [&] { sink += QString::fromUtf8(bytes).size(); });
    const double wholeTime = best(runs, [&] {
        utf8::Replacements replacements;
        sink += utf8::decodeLenient(bytes, &replacements).size();
    });
    const double streamTime = best(runs, [&] {
        // A fresh decoder per run keeps state from leaking between timings. The 64 MiB go in as
        // 1024 blocks whose edges ignore character boundaries, and `finish` must follow the last
        // block to collect any text still pending.
        PositionTrackingUtf8Decoder decoder;
        const qsizetype block = 64 * 1024;
        for (qsizetype at = 0; at < bytes.size(); at += block)
            sink += decoder.feed(QByteArrayView(bytes).sliced(at, std::min(block, bytes.size() - at))).text.size();
        if (auto last = decoder.finish()) sink += last->text.size();
    });
    auto mbps = [&](double t) { return double(size) / t / (1 << 20); };
    std::printf("Decoding 64 MiB of mixed UTF-8\n");
    std::printf("  QString::fromUtf8 (baseline):               %8.0f MiB/s\n", mbps(qtTime));
    std::printf("  lenient, tracking replacements, whole:      %8.0f MiB/s   ratio %.2fx\n", mbps(wholeTime),
                qtTime / wholeTime);
    // Baseline time over own time gives relative speed, so higher is better: 0.05 s against 0.1 s
    // prints 0.50x, half the baseline's throughput.
    std::printf("  position-tracking decoder, 64 KiB blocks:   %8.0f MiB/s   ratio %.2fx (must be >= 0.5x)\n",
                mbps(streamTime), qtTime / streamTime);
    if (sink == 0) std::printf("  (nothing decoded?)\n");
}

void benchMatching() {
    const qsizetype size = qsizetype(64) << 20;
    const QByteArray bytes = sampleText(size);
    utf8::Replacements replacements;
    // Decoded once outside the timings; `replacements` belongs to this exact text and is passed
    // along with it to the byte-tracking matcher below.
    const QString text = utf8::decodeLenient(bytes, &replacements);
    const int runs = 3;
    size_t memchrHits = 0, runsFound = 0, runsTracked = 0;
    const double memchrTime = best(runs, [&] {
        // Reset in each run, so the printed count covers one pass rather than the sum of three.
        memchrHits = 0;
        const char* p = bytes.constData();
        const char* end = p + bytes.size();
        while ((p = static_cast<const char*>(std::memchr(p, ',', size_t(end - p))))) {
            ++memchrHits;
            // Steps past the comma just found, or the search would find it forever. After a comma
            // in the last byte the remaining length is zero and `memchr` returns null, ending the
            // loop.
            ++p;
        }
    });
    const double matchTime = best(runs, [&] {
        runsFound = 0;
        // Adds one for each non-empty range; empty ranges are not counted.
        for (const Range& r : StringMatcher::match(text, {","}, true)) runsFound += r.end > r.start;
    });
    const double trackedTime = best(runs, [&] {
        runsTracked = 0;
        int64_t last = 0;
        for (const RangePair& p : StringMatcher::matchWithByteTracking(0, text, {","}, true, replacements)) {
            ++runsTracked;
            last = p.fileRange.end;
        }
        // File offsets count bytes of the source, not UTF-16 units of `text`, so the bound is
        // `bytes.size()`.
        if (last > bytes.size()) std::printf("  (offset past the end?)\n");
    });
    std::printf("Splitter \",\" over 64 MiB (%zu occurrences, %zu runs)\n", memchrHits, runsFound);
    std::printf("  memchr over the bytes (baseline):   %8.2f ms\n", memchrTime * 1e3);
    // Here the ratio is own time over baseline time, so lower is better, the reverse of the
    // decoding figures.
    std::printf("  StringMatcher::match:                %8.2f ms   ratio %.2f\n", matchTime * 1e3,
                matchTime / memchrTime);
    std::printf("  StringMatcher::matchWithByteTracking: %7.2f ms   ratio %.2f\n", trackedTime * 1e3,
                trackedTime / memchrTime);
    if (runsTracked != runsFound) std::printf("  (run counts differ: %zu vs %zu)\n", runsTracked, runsFound);
}

}  // namespace

int main() {
    QString folder = qEnvironmentVariable("MIVRA_BENCH_DIR");
    // An unset and an empty variable are treated alike. The chosen folder must accept a file 10
    // GiB long.
    if (folder.isEmpty()) folder = QDir::tempPath();
    benchWindows(folder);
    benchDecoding();
    benchMatching();
    return 0;
}
