#pragma once

// The generated text corpus of the search benchmarks: files of Zipf-distributed pseudo-words with a planted rare
// term, indexed as the search-index worker makes its blocks, and the grep baseline over the same files.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/db/file_repository.h"
#include "core/db/search/search_repository.h"

namespace mivra::bench {

// The term planted about once in 20,000 lines.
inline const std::string kRareTerm = "quixotrandel";

// A database file with its journals.
inline void removeDbFiles(const QString& path) {
    for (const QString& suffix : {QString(), QString("-wal"), QString("-shm")}) QFile::remove(path + suffix);
}

// Pseudo-words of 3 to 10 letters; the corpus draws them with a Zipf-like skew, as real text does.
inline std::vector<std::string> vocabulary(std::mt19937_64& rng, int size) {
    std::vector<std::string> words;
    std::uniform_int_distribution<int> length(3, 10), letter(0, 25);
    for (int i = 0; i < size; ++i) {
        std::string w;
        const int n = length(rng);
        for (int j = 0; j < n; ++j) w += static_cast<char>('a' + letter(rng));
        words.push_back(w);
    }
    return words;
}

struct Corpus {
    QStringList files;
    qint64 bytes = 0;
};

// Text files of lines of 4 to 20 words. The rare term is planted in about one line in 20,000.
inline Corpus writeCorpus(const QString& dir, qint64 totalBytes, const std::string& rareTerm) {
    std::mt19937_64 rng(42);
    const std::vector<std::string> words = vocabulary(rng, 50'000);
    std::vector<double> weights(words.size());
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> lineWords(4, 20), plant(0, 19'999);

    Corpus corpus;
    constexpr qint64 kFileBytes = 10 * 1024 * 1024;
    QDir().mkpath(dir);
    int index = 0;
    while (corpus.bytes < totalBytes) {
        const QString path = QString("%1/text_%2.txt").arg(dir).arg(index++, 3, 10, QChar('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write corpus");
        std::string buffer;
        qint64 written = 0;
        while (written < kFileBytes && corpus.bytes + written < totalBytes) {
            const int n = lineWords(rng);
            const int plantAt = plant(rng) == 0 ? n / 2 : -1;
            for (int i = 0; i < n; ++i) {
                if (i) buffer += ' ';
                buffer += i == plantAt ? rareTerm : words[pick(rng)];
            }
            buffer += '\n';
            if (buffer.size() > (1 << 20)) {
                written += file.write(buffer.data(), static_cast<qint64>(buffer.size()));
                buffer.clear();
            }
        }
        written += file.write(buffer.data(), static_cast<qint64>(buffer.size()));
        corpus.bytes += written;
        corpus.files << path;
    }
    return corpus;
}

// The log shape of corpus: `files` files of `fileBytes` each, of short lines that all hold the time stamp's year and
// the words "INFO" and "id" side by side ("2026-03-14 09:26:53.589 INFO id=48213 " and two to five words of a small
// Zipf-skewed vocabulary); the rare term is planted in about one line in 20,000.
inline Corpus writeLogCorpus(const QString& dir, int files, qint64 fileBytes, const std::string& rareTerm) {
    std::mt19937_64 rng(7);
    const std::vector<std::string> words = vocabulary(rng, 5'000);
    std::vector<double> weights(words.size());
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> lineWords(2, 5), plant(0, 19'999), id(0, 999'999);
    Corpus corpus;
    QDir().mkpath(dir);
    qint64 second = 0;
    for (int index = 0; index < files; ++index) {
        const QString path = QString("%1/log_%2.txt").arg(dir).arg(index, 3, 10, QChar('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write corpus");
        std::string buffer;
        char stamp[64];
        while (static_cast<qint64>(buffer.size()) < fileBytes) {
            const qint64 s = second++;
            std::snprintf(stamp, sizeof stamp, "2026-%02lld-%02lld %02lld:%02lld:%02lld.%03lld INFO id=%d",
                          (s / 2'000'000) % 12 + 1, (s / 80'000) % 28 + 1, (s / 3600) % 24, (s / 60) % 60, s % 60,
                          (s * 7) % 1000, id(rng));
            buffer += stamp;
            const int n = lineWords(rng);
            const int plantAt = plant(rng) == 0 ? n / 2 : -1;
            for (int i = 0; i < n; ++i) {
                buffer += ' ';
                buffer += i == plantAt ? rareTerm : words[pick(rng)];
            }
            buffer += '\n';
        }
        corpus.bytes += file.write(buffer.data(), static_cast<qint64>(buffer.size()));
        corpus.files << path;
    }
    return corpus;
}

// A corpus kept from an earlier run: the files of `dir`, in name order.
inline Corpus listedCorpus(const QString& dir) {
    Corpus corpus;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        corpus.files << dir + "/" + name;
        corpus.bytes += QFileInfo(dir + "/" + name).size();
    }
    return corpus;
}

// The corpus of `megabytes` below `dir` and the path of its database. MIVRA_BENCH_KEEP=1 keeps both for the next run,
// which then reuses them (`reused`: the database is indexed already); otherwise both are made anew.
struct BenchCorpus {
    Corpus corpus;
    QString dir;
    QString dbPath;
    bool keep = false;
    bool reused = false;
};

inline BenchCorpus openBenchCorpus(const QString& dir, qint64 megabytes, const std::string& rareTerm) {
    BenchCorpus c;
    c.dir = dir + QString("/corpus_%1").arg(megabytes);
    c.dbPath = dir + QString("/search_%1.db").arg(megabytes);
    c.keep = qEnvironmentVariableIntValue("MIVRA_BENCH_KEEP") == 1;
    // A kept corpus is reused even without its database (the application-path section keeps a database of its own).
    const bool corpusKept = c.keep && !QDir(c.dir).entryList(QDir::Files).isEmpty();
    c.reused = corpusKept && QFile::exists(c.dbPath);
    if (!c.reused) removeDbFiles(c.dbPath);
    if (corpusKept) {
        c.corpus = listedCorpus(c.dir);
    } else {
        QDir(c.dir).removeRecursively();
        c.corpus = writeCorpus(c.dir, megabytes * 1024 * 1024, rareTerm);
    }
    return c;
}

// Blocks as the search-index worker makes them: they end at line breaks and hold at least 64 bytes.
inline void indexFile(SearchRepository& search, FileRepositoryManager& files, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read corpus");
    const QByteArray bytes = file.readAll();
    const std::int64_t fileId = files.createFileRecord(path).fileId;
    std::vector<FileRange> batch;
    qsizetype blockStart = 0;
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        const qsizetype lineEnd = lf < 0 ? bytes.size() : lf + 1;
        pos = lineEnd;
        if (lineEnd - blockStart >= 64 || lineEnd == bytes.size()) {
            batch.emplace_back(blockStart, lineEnd,
                               QString::fromUtf8(bytes.constData() + blockStart, lineEnd - blockStart));
            blockStart = lineEnd;
            if (batch.size() == 20'000) {
                search.insertRecords(fileId, batch);
                batch.clear();
            }
        }
    }
    if (!batch.empty()) search.insertRecords(fileId, batch);
}

inline double grepCount(const QStringList& files, const QString& term, QString* output) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QProcess grep;
        best = std::min(best, secondsOf([&] {
                            grep.start("grep", QStringList{"-F", "-c", "--", term} + files);
                            grep.waitForFinished(-1);
                        }));
        *output = QString::fromUtf8(grep.readAllStandardOutput());
    }
    return best;
}

inline qint64 grepTotal(const QString& output) {
    qint64 total = 0;
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) total += line.section(':', -1).toLongLong();
    return total;
}

// The best of three runs of `tool` (grep or rg) with `arguments`, in seconds; `total`: the sum of the counts it
// printed.
inline double toolCount(const QString& tool, const QStringList& arguments, qint64* total) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        QProcess process;
        best = std::min(best, secondsOf([&] {
                            process.start(tool, arguments);
                            process.waitForFinished(-1);
                        }));
        *total = grepTotal(QString::fromUtf8(process.readAllStandardOutput()));
    }
    return best;
}

}  // namespace mivra::bench
