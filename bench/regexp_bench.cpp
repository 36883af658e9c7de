// The regular-expression matcher over 100 MiB of text, through the RegExp wrapper, against a raw pcre2_jit_match loop
// with the same compiled pattern and options in the same run. Two figures: the wrapper's own match loop, and the
// chunked regexp-matcher worker (64 KiB chunks, byte offsets, carry and merging) that the background sync runs.
// Then patterns that only the own matcher runs, each on a subject of its own.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "base/io/position_tracking_utf8_decoder.h"
#include "base/regex/regexp.h"
#include "sync/tokenization/regexp_matcher_tokenizer.h"

using namespace mivra;
using Clock = std::chrono::steady_clock;

namespace {

// The best of three runs, so that a busy machine disturbs the ratios less.
double secondsOf(const std::function<void()>& work) {
    // The start value is above any real run, so the first run replaces it: runs of 0.52, 0.48 and
    // 0.61 s give 0.48. The work is called three times, so it must reset whatever it counts.
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Returns exactly the asked number of bytes by repeating one block of about 1 MiB. The cut is made
// by bytes, so it may fall inside the two-byte ß at the very end.
QByteArray generate(int64_t size) {
    QByteArray block;
    // Whole lines are added until the block reaches 1 MiB, so it ends on a line break and its
    // copies join cleanly.
    for (int i = 0; block.size() < (1 << 20); ++i) {
        block += "Price " + QByteArray::number(i % 977) + "." + QByteArray::number(i % 89) + " EUR, Straße Nr. " +
                 QByteArray::number(i) + "; total -4.5e3 und noch mehr Text\n";
    }
    QByteArray text;
    text.reserve(size);
    while (text.size() < size) text += block.left(size - text.size());
    return text;
}

// Counts the matches of a pattern already in PCRE2's syntax, as the wrapper translates it.
// Compiling and the stack setup are done on each call and so belong to the measured time.
int64_t rawLoop(const QString& pattern, bool unicode, const QString& subject) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    // As RegExp compiles it: case is folded into the pattern's sets, and without the unicode flag PCRE2 matches
    // code units.
    uint32_t options = PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C;
    if (unicode) options |= PCRE2_UTF;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), pattern.size(), options, &error, &offset, cc);
    // pcre2_jit_match runs only JIT-compiled code and has no interpreter to fall back on, so this
    // step must come before the loop.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 16 * 1024 * 1024, nullptr);
    pcre2_match_context* mc = pcre2_match_context_create(nullptr);
    // With a null callback the last argument is taken as the stack itself, which may grow from 32
    // KiB to 16 MiB.
    pcre2_jit_stack_assign(mc, nullptr, stack);
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.utf16());
    const PCRE2_SIZE length = subject.size();
    PCRE2_SIZE position = 0;
    int64_t count = 0;
    // The end position itself is still tried, because a pattern may match empty there.
    while (position <= length) {
        const int rc = pcre2_jit_match(code, s, length, position, 0, md, mc);
        // No match and a matching error both come back negative, and both end the count.
        if (rc < 0) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        ++count;
        // A match at 3 to 7 continues at 7, while an empty one at 7 continues at 8; without that
        // step the same empty match would be found forever.
        position = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    // The match context refers to the JIT stack, so it goes first.
    pcre2_match_context_free(mc);
    pcre2_jit_stack_free(stack);
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    pcre2_compile_context_free(cc);
    return count;
}

// Patterns that only the own matcher runs (back-references, look-behind of varying length, groups that may match
// empty), each on its own subject: the time of one search through every match, or the limit error it ends in.
void ownMatcherCases(const QString& text) {
    // Each ß takes two bytes but one character, so 40 KiB of bytes gives slightly fewer
    // characters, all ASCII after the replacement.
    const QString ascii = QString::fromUtf8(generate(40 << 10)).replace(u'ß', u's');
    // On this text the pattern below backtracks exponentially in V8 too (0.33 s at 100 characters, 0.8 s at 110).
    QString multiByte;
    // Each piece is 22 UTF-16 units while the number has one digit, as 𐐨 takes two, so five pieces
    // give the 110 units of the longer case.
    for (int i = 0; multiByte.size() < 110; ++i) multiByte += QStringLiteral("Größe %1 Straße éèe 𐐨 ").arg(i % 97);
    const struct {
        const char* name;
        QString pattern;
        RegExpFlags flags;
        QString subject;
    } cases[] = {
        {"(|a)+ on 2,000 a", u"(|a)+"_qs, {.caseSensitive = true}, QString(2000, u'a')},
        {"(\\w|)+ on 2,000 x", u"(\\w|)+"_qs, {.caseSensitive = true}, QString(2000, u'x')},
        {"(?:\\1(.))+ s on 1,500 a", u"(?:\\1(.))+"_qs, {.caseSensitive = true, .dotAll = true}, QString(1500, u'a')},
        {"(?<=([^])+).\\1 on 9.8 KB", u"(?<=([^])+).\\1"_qs, {.caseSensitive = true}, ascii.left(10000)},
        {"(?:(?:.*)?𐐀){3} s on 2.4 KB",
         u"(?:(?:.*)?𐐀){3}"_qs,
         {.caseSensitive = true, .dotAll = true},
         ascii.left(2400)},
        {"(?:(?:.*)?𐐀){3} s on 9.8 KB",
         u"(?:(?:.*)?𐐀){3}"_qs,
         {.caseSensitive = true, .dotAll = true},
         ascii.left(10000)},
        {"(?:(?:.*)?𐐀){3} s on 39 KB", u"(?:(?:.*)?𐐀){3}"_qs, {.caseSensitive = true, .dotAll = true}, ascii},
        {"((e*.|𐐨){2,}?[^])\\1 mi on 100 multi-byte",
         u"((e*.|𐐨){2,}?[^])\\1"_qs,
         {.multiLine = true},
         multiByte.left(100)},
        {"((e*.|𐐨){2,}?[^])\\1 mi on 110 multi-byte", u"((e*.|𐐨){2,}?[^])\\1"_qs, {.multiLine = true}, multiByte},
        {"look-behind of alternatives on 9.8 KB",
         u"(?<=(?:\\w+[ ,.;]*|\\d+(?:\\.\\d+)?|[A-Z]\\w*)+)\\b\\w"_qs,
         {.caseSensitive = true},
         ascii.left(10000)},
        {"look-behind to the text start on 9.8 KB",
         u"(?<=^(?:[^\\n]*\\n)*[^\\n]*)EUR"_qs,
         {.caseSensitive = true},
         ascii.left(10000)},
        {"look-behind over all before on 9.8 KB",
         u"(?<=([a-z])(?:[^]*))\\1x"_qs,
         {.caseSensitive = true},
         ascii.left(10000)},
        {"(\\w)\\1 on 10 MB", u"(\\w)\\1"_qs, {.caseSensitive = true}, text.left(10 << 20)},
        {"(?<=\\d+\\.)\\d+ on 10 MB", u"(?<=\\d+\\.)\\d+"_qs, {.caseSensitive = true}, text.left(10 << 20)},
    };
    for (const auto& c : cases) {
        // Built outside the timed work, so these figures hold the search alone.
        const RegExp re(c.pattern, c.flags);
        int64_t matches = 0;
        std::string error;
        const double seconds = secondsOf([&] {
            // Both results are cleared for each of the three runs, or the count would add up to
            // three times the matches.
            matches = 0;
            error.clear();
            try {
                RegExp::Search search(re, c.subject);
                while (search.next()) ++matches;
            } catch (const RegexLimitError& e) {
                // Reaching the limit is a valid result here: the time up to the error is reported
                // in place of a match count.
                error = e.what();
            }
        });
        if (error.empty())
            std::printf("own matcher  %-46s %.4f s (%lld matches)%s\n", c.name, seconds, (long long)matches,
                        re.translatedPattern().isEmpty() ? "" : " [ran on PCRE2]");
        else
            std::printf("own matcher  %-46s %.4f s, limit: %s\n", c.name, seconds, error.c_str());
    }
}

}  // namespace

int main() {
    const QByteArray bytes = generate(100LL << 20);
    const QString text = QString::fromUtf8(bytes);
    std::vector<Chunk> chunks;
    {
        // One decoder takes all the chunks in order, since a 64 KiB boundary can split a
        // character. Decoding is done once, before any timing, so the worker's figure leaves it
        // out.
        PositionTrackingUtf8Decoder decoder;
        // 100 MiB makes 1,600 chunks of 65,536 bytes; the minimum keeps the last slice inside the
        // data for other sizes.
        for (qsizetype at = 0; at < bytes.size(); at += 65536)
            chunks.push_back(
                decoder.feed(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(65536, bytes.size() - at))));
    }
    // The word boundary in the last pattern rejects 770 and the like, leaving one match for each
    // copy of the generated block.
    const struct {
        const char* name;
        const char* pattern;
        bool caseSensitive;
    } cases[] = {{"words \\w+", "\\w+", false},
                 {"numbers", "-?\\d+(\\.\\d+)?([eE]-?\\d+)?", false},
                 {"rare literal", "Straße Nr\\. 77\\b", true}};
    for (const auto& c : cases) {
        const RegExp re(QString::fromUtf8(c.pattern), RegExpFlags{.caseSensitive = c.caseSensitive});
        int64_t raw = 0;
        int64_t wrapped = 0;
        int64_t worker = 0;
        const double rawSeconds = secondsOf([&] {
            raw = 0;
            // Patterns in this table must be ones that the wrapper translates: an empty
            // translation would make the raw loop match at every position.
            raw = rawLoop(re.translatedPattern(), re.flags().unicode, text);
        });
        const double wrapperSeconds = secondsOf([&] {
            wrapped = 0;
            RegExp::Search search(re, text);
            while (search.next()) ++wrapped;
        });
        // The same search with the surrogate check left out, which requires well-formed UTF-16.
        // The text qualifies because fromUtf8 replaces invalid bytes.
        int64_t decoded = 0;
        const double decodedSeconds = secondsOf([&] {
            decoded = 0;
            RegExp::Search search(re, text, 0, RegExp::ValidUtf16);
            while (search.next()) ++decoded;
        });
        // Each run builds a new matcher, so no state passes between runs; its setup and the final
        // close are timed too.
        const double workerSeconds = secondsOf([&] {
            worker = 0;
            RegexpMatchTokenizerWorkerChunked matcher(
                1, {{"matchPattern", c.pattern}, {"isCaseSensitive", c.caseSensitive}});
            matcher.listen({[&](const FileRange&) { ++worker; }, {}});
            for (const Chunk& chunk : chunks) matcher.processChunk(chunk);
            matcher.close();
        });
        // Speeds are the raw time divided by the other time: 0.4 s raw against 0.5 s prints 0.80x,
        // and above 1 means faster than raw.
        std::printf(
            "%-13s raw pcre2_jit_match %.3f s (%lld matches); wrapper %.3f s (%lld), speed %.2fx of raw; "
            "wrapper on decoded text (no surrogate check) %.3f s, %.2fx; chunked matcher worker %.3f s "
            "(%lld tokens), %.2fx of raw\n",
            c.name, rawSeconds, (long long)raw, wrapperSeconds, (long long)wrapped, rawSeconds / wrapperSeconds,
            decodedSeconds, rawSeconds / decodedSeconds, workerSeconds, (long long)worker, rawSeconds / workerSeconds);
        // Only this count is compared with the raw one; the wrapper's and the worker's are just
        // printed above.
        if (decoded != raw) std::printf("  MISMATCH: %lld matches on decoded text\n", (long long)decoded);
    }
    ownMatcherCases(text);
    return 0;
}
