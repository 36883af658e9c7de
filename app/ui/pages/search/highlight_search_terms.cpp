// The pieces of a hit row's text: where the matched words of the term are, and how much of the content around them
// is shown.
#include "ui/pages/search/highlight_search_terms.h"

#include "core/utils/logging.h"
#include "core/utils/regexp.h"
#include "core/utils/string_matcher.h"
#include "core/utils/string_utils.h"

namespace mivra {
namespace {

Logger& log() {
    static Logger& logger = Logger::get("search_results_widget");
    return logger;
}

QStringList wordsOf(const QString& term) {
    static const RegExp whiteSpace(QStringLiteral("\\s+"));
    QStringList words;
    qsizetype from = 0;
    for (const RegExp::Match& m : whiteSpace.allMatches(term)) {
        if (m.start > from) words << term.mid(from, m.start - from);
        from = m.end;
    }
    if (from < term.size()) words << term.mid(from);
    return words;
}

}  // namespace

std::vector<HighlightPiece> highlightSearchTerms(QStringView content, const QString& term) {
    log().finer([&] { return "highlightSearchTerms() content=" + content.toString().toStdString(); });
    std::vector<HighlightPiece> pieces;
    const QStringList words = wordsOf(term);
    qsizetype position = 0;
    if (!words.isEmpty()) {
        for (const Range& run : StringMatcher::match(content.toString(), words, false)) {
            const auto start = qsizetype(run.start);
            const auto end = qsizetype(run.end);
            if (start < position) continue;
            if (position < start) {
                if (position == 0) position = Stringutils::findParagraphStartFromIndexToLeft(content, start);
                pieces.push_back({content.mid(position, start - position).toString(), false});
            }
            pieces.push_back({content.mid(start, end - start).toString(), true});
            position = end;
        }
    }
    if (position < content.size()) {
        // To the end of the line, the end of the content (its last character included) or 1000 further.
        const qsizetype end = Stringutils::findParagraphStartFromIndexToRight(content, position);
        if (end > position) pieces.push_back({content.mid(position, end - position).toString(), false});
    }
    return pieces;
}

}  // namespace mivra
