// The pieces of a hit row's text: where the matched words of the term are, and how much of the content around them
// is shown.
#include "ui/pages/search/highlight_search_terms.h"

#include "base/log/logging.h"
#include "base/text/string_matcher.h"
#include "base/text/string_utils.h"
#include "core/db/search/search_query.h"
#include "core/db/search/search_repository.h"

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

// A text with its words folded as the index folds its terms (case and diacritics: "Caf\u00e9" reads "cafe"), and for
// each of its UTF-16 units where it came from in the text; `source` ends with the text's length. A mark the index
// drops is left out and goes with the character before it.
struct FoldedText {
    QString text;
    std::vector<qsizetype> source;
};

FoldedText foldAsIndex(QStringView content) {
    FoldedText folded;
    folded.text.reserve(content.size());
    folded.source.reserve(std::size_t(content.size()) + 1);
    for (qsizetype at = 0; at < content.size();) {
        qsizetype size = 1;
        const bool inWord = inWordAt(content, at, &size);
        char32_t c = size == 2 ? QChar::surrogateToUcs4(content[at], content[at + 1]) : content[at].unicode();
        if (inWord) c = indexFoldedChar(c);
        if (c != 0) {
            const QString unit = QString::fromUcs4(&c, 1);
            folded.text += unit;
            for (qsizetype i = 0; i < unit.size(); ++i) folded.source.push_back(at);
        }
        at += size;
    }
    folded.source.push_back(content.size());
    return folded;
}

}  // namespace

std::vector<HighlightPiece> highlightSearchTerms(QStringView content, const QString& term) {
    log().finer([&] { return "highlightSearchTerms() content=" + content.toString().toStdString(); });
    std::vector<HighlightPiece> pieces;
    // The words the search looked for (what the index keeps of the term: `"foo` looked for foo, `a*b` for a and b),
    // found where the index finds them: in the text and the words both folded as it folds them.
    QStringList words;
    for (const QString& word : SearchRepository::searchWords(term)) {
        QString folded = foldAsIndex(word).text;
        if (!folded.isEmpty()) words << std::move(folded);
    }
    qsizetype position = 0;
    if (!words.isEmpty()) {
        const FoldedText folded = foldAsIndex(content);
        const QString& prefix = words.back();
        for (const Range& run : StringMatcher::match(folded.text, words, false)) {
            const auto foldedStart = qsizetype(run.start);
            auto foldedEnd = qsizetype(run.end);
            // The last word was searched as a prefix: a run ending in it at the start of a word shows the whole word,
            // which is what the index matched.
            const qsizetype from = foldedEnd - prefix.size();
            if (from >= foldedStart && StringMatcher::_startsWithIgnoreCase(folded.text, from, prefix) &&
                (from == 0 || !inWordAt(folded.text, from - 1)))
                foldedEnd = wordEnd(folded.text, foldedEnd);
            const qsizetype start = folded.source[std::size_t(foldedStart)];
            const qsizetype end = folded.source[std::size_t(foldedEnd)];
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
