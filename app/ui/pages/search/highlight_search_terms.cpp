// The pieces of a hit row's text: where the matched words of the term are, and how much of the content around them
// is shown.
#include "ui/pages/search/highlight_search_terms.h"

#include "base/utils/logging.h"
#include "base/utils/string_matcher.h"
#include "base/utils/string_utils.h"
#include "core/db/search_repository.h"

namespace mivra {
namespace {

Logger& log() {
    static Logger& logger = Logger::get("search_results_widget");
    return logger;
}

// Whether a word of the index goes on over `at` (the tokenizer's word characters, surrogate pairs whole).
bool inWordAt(QStringView content, qsizetype at, qsizetype* size = nullptr) {
    char32_t c = content[at].unicode();
    qsizetype length = 1;
    if (content[at].isHighSurrogate() && at + 1 < content.size() && content[at + 1].isLowSurrogate()) {
        c = QChar::surrogateToUcs4(content[at], content[at + 1]);
        length = 2;
    } else if (content[at].isLowSurrogate() && at > 0 && content[at - 1].isHighSurrogate()) {
        c = QChar::surrogateToUcs4(content[at - 1], content[at]);
    }
    if (size) *size = length;
    return SearchRepository::inSearchWord(c);
}

// Where the word that runs through `at` ends.
qsizetype wordEnd(QStringView content, qsizetype at) {
    qsizetype size = 1;
    while (at < content.size() && inWordAt(content, at, &size)) at += size;
    return at;
}

}  // namespace

std::vector<HighlightPiece> highlightSearchTerms(QStringView content, const QString& term) {
    log().finer([&] { return "highlightSearchTerms() content=" + content.toString().toStdString(); });
    std::vector<HighlightPiece> pieces;
    // The words the search looked for (what the index keeps of the term: `"foo` looked for foo, `a*b` for a and b).
    const QStringList words = SearchRepository::searchWords(term);
    qsizetype position = 0;
    if (!words.isEmpty()) {
        const QString& prefix = words.back();
        for (const Range& run : StringMatcher::match(content.toString(), words, false)) {
            const auto start = qsizetype(run.start);
            auto end = qsizetype(run.end);
            if (start < position) continue;
            // The last word was searched as a prefix: a run ending in it at the start of a word shows the whole word,
            // which is what the index matched.
            const qsizetype from = end - prefix.size();
            if (from >= start && StringMatcher::_startsWithIgnoreCase(content, from, prefix) &&
                (from == 0 || !inWordAt(content, from - 1)))
                end = wordEnd(content, end);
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
