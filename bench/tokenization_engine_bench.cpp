// One engine pass over a generated file with the string splitter (the built-in "Between whitespaces" tokenizer) and
// the search-index worker attached, against a plain sequential read() of the same file in the same run, for a
// 100 MiB and a 1 GiB file: the pass's cost relative to reading, its peak memory, and how its cost per byte scales.
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/config/tokenizer_catalog_dto.h"
#include "bench_support.h"
#include "sync/tokenization/file_processing_engine.h"
#include "sync/tokenization/search_index_tokenizer_worker.h"
#include "sync/tokenization/string_splitter_tokenizer.h"
#include "sync/tokenization/tokenizer_registry.h"

using namespace mivra;
using bench::Clock;
using bench::secondsOf;

namespace {

// Lines of words with some multi-byte characters, a few long lines and blank lines.
void generate(const QString& path, int64_t size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    QByteArray block;
    for (int i = 0; block.size() < (1 << 20); ++i) {
        block += "Der Bär läuft über die Straße, word" + QByteArray::number(i) + "\tand\u00a0more text ";
        if (i % 5 == 0) block += "\n";
        if (i % 97 == 0) block += "\n\n";
    }
    for (int64_t written = 0; written < size; written += block.size())
        file.write(block.constData(), std::min<int64_t>(block.size(), size - written));
}

double plainRead(const QString& path) {
    return secondsOf([&] {
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        std::vector<char> buffer(FileProcessingEngine::kReadBlockSize);
        int64_t total = 0;
        while (true) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            total += n;
        }
        ::close(fd);
        if (total == 0) std::printf("empty read\n");
    });
}

struct PassFigures {
    double seconds;
    double peakMiB;
    int64_t tokens;
    int64_t blocks;
};

PassFigures enginePass(const QString& path, const TokenizerRecordDto& tokenizer) {
    StringSplitterTokenizerWorkerChunked splitter(1, tokenizer.params);
    SearchIndexTokenizerWorkerChunked search(2, {});
    int64_t tokens = 0;
    int64_t blocks = 0;
    splitter.listen({[&](const FileRange&) { ++tokens; }, {}});
    search.listen({[&](const FileRange& r) { blocks += r.text ? 1 : 0; }, {}});
    bench::resetPeakRss();
    const double seconds = secondsOf([&] { FileProcessingEngine(path, {&splitter, &search}).processFile(); });
    return {seconds, double(bench::peakRssKb()) / 1024.0, tokens, blocks};
}

}  // namespace

int main() {
    const QString dir = qEnvironmentVariable("MIVRA_BENCH_DIR", QDir::tempPath());
    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    const TokenizerRecordDto whitespace = *registry.getTokenizerRequire(QStringLiteral("_btw_wht"));

    const int64_t sizes[] = {100LL << 20, 1LL << 30};
    double perByte[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const QString path = dir + QStringLiteral("/engine_bench_%1.txt").arg(i);
        generate(path, sizes[i]);
        plainRead(path);  // warm the page cache so both runs read from memory
        const double read = plainRead(path);
        const PassFigures pass = enginePass(path, whitespace);
        QFile::remove(path);
        const double mib = double(sizes[i]) / (1 << 20);
        perByte[i] = pass.seconds / double(sizes[i]);
        std::printf(
            "engine pass %6.0f MiB: %.2f s (%.0f MiB/s), %lld tokens, %lld search blocks, peak RSS %.1f MiB; "
            "read() %.3f s; ratio %.1fx\n",
            mib, pass.seconds, mib / pass.seconds, (long long)pass.tokens, (long long)pass.blocks, pass.peakMiB, read,
            pass.seconds / read);
    }
    std::printf("per-byte cost 1 GiB / 100 MiB: %.2f (at most 1.2 is linear)\n", perByte[1] / perByte[0]);
    return 0;
}
