/*
 * Hands a batch of regex cases to an external JavaScript process and turns its text answer back
 * into C++ values. runOracle writes the cases to a temporary JSON file, starts the executable once
 * with a small script, then reads one output line per case, so position alone ties a result to its
 * case. Offsets count UTF-16 code units on both sides and can be compared directly. An empty
 * optional means the run failed, which differs from a pattern being rejected.
 */
#pragma once

// Node's RegExp (V8) as the reference for ECMAScript regular expressions: patterns, flags and subjects go to one node
// process; every match (String.prototype.matchAll) or a syntax error comes back.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <vector>

#include "base/regex/regexp.h"

namespace mivra::test {

struct OracleCase {
    QString pattern;
    RegExpFlags flags;
    QString subject;
};

// Two syntax errors compare equal whatever their messages say, and a valid pattern without a match
// is the default value.
struct OracleResult {
    bool syntaxError = false;
    std::vector<RegExp::Match> matches;
    friend bool operator==(const OracleResult&, const OracleResult&) = default;
};

inline QString nodeExecutable() {
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    return node;
}

inline QString ecmaFlags(const RegExpFlags& flags) {
    QString out;
    if (flags.multiLine) out += u'm';
    if (!flags.caseSensitive) out += u'i';
    if (flags.unicode) out += u'u';
    if (flags.dotAll) out += u's';
    return out;
}

// Every code unit outside printable ASCII as \uXXXX, so lone surrogates reach node as they are.
inline QByteArray jsonString(const QString& text) {
    QByteArray out = "\"";
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\')
            out += char(u);
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QChar(u'0')).toLatin1();
    }
    return out + "\"";
}

// The results in the order of the cases; nullopt when node could not be run.
inline std::optional<std::vector<OracleResult>> runOracle(const std::vector<OracleCase>& cases) {
    const QString node = nodeExecutable();
    QTemporaryDir dir;
    if (node.isEmpty() || !dir.isValid()) return std::nullopt;
    QFile input(dir.filePath(QStringLiteral("cases.json")));
    if (!input.open(QIODevice::WriteOnly)) return std::nullopt;
    input.write("[");
    for (size_t i = 0; i < cases.size(); ++i) {
        if (i) input.write(",\n");
        input.write("[" + jsonString(cases[i].pattern) + "," + jsonString(ecmaFlags(cases[i].flags)) + "," +
                    jsonString(cases[i].subject) + "]");
    }
    input.write("]");
    input.close();
    // With -e the first extra argument is process.argv[1]. The g is added because matchAll throws
    // without it. Matches at 0-2 and 5-6 print as "M 0,2 5,6", none as "M".
    const char* script = R"(
const cases = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
const out = [];
for (const [pattern, flags, subject] of cases) {
  let re;
  try { re = new RegExp(pattern, flags + 'g'); } catch (e) { out.push('E'); continue; }
  const found = [];
  for (const m of subject.matchAll(re)) found.push(m.index + ',' + (m.index + m[0].length));
  out.push(('M ' + found.join(' ')).trim());
}
process.stdout.write(out.join('\n') + '\n');
)";
    QProcess process;
    process.start(node, {QStringLiteral("-e"), QString::fromUtf8(script), input.fileName()});
    if (!process.waitForFinished(120'000) || process.exitCode() != 0) return std::nullopt;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    // The final newline yields one extra empty entry, so only too few lines mean a broken answer.
    if (qsizetype(lines.size()) < qsizetype(cases.size())) return std::nullopt;
    std::vector<OracleResult> results;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QByteArray& line = lines[qsizetype(i)];
        OracleResult r;
        if (line == "E") {
            r.syntaxError = true;
        } else {
            // Splitting the empty rest of a bare "M" still gives one empty item, skipped below
            // before bounds is indexed.
            for (const QByteArray& range : line.mid(1).trimmed().split(' ')) {
                if (range.isEmpty()) continue;
                const QList<QByteArray> bounds = range.split(',');
                r.matches.push_back({bounds[0].toLongLong(), bounds[1].toLongLong()});
            }
        }
        results.push_back(std::move(r));
    }
    return results;
}

}  // namespace mivra::test
