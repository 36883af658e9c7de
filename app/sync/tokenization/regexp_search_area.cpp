// The flags of a regular-expression tokenizer and the text one chunk is searched in, so matches across a chunk
// boundary are found.
#include "sync/tokenization/regexp_search_area.h"

#include "base/text/string_utils.h"

namespace mivra {

namespace {

// Moves an index off the second half of a surrogate pair.
qsizetype onBoundary(const QString& text, qsizetype index) {
    if (index > 0 && index < text.size() && text.at(index).isLowSurrogate() && text.at(index - 1).isHighSurrogate())
        return index + 1;
    return index;
}

}  // namespace

std::string debugText(const QString& text) {
    return Stringutils::replaceBreakers(Stringutils::getShortenStingForDebug(text, 50)).toStdString();
}

RegExpFlags regExpFlags(const TokenizerConfig& config, bool allowMultiline) {
    RegExpFlags flags;
    flags.multiLine = allowMultiline && params::isSet(config, "isMultiline");
    flags.caseSensitive = params::isSet(config, "isCaseSensitive");
    flags.dotAll = params::isSet(config, "dotAll");
    flags.unicode = params::strictBool(config, "unicode");
    return flags;
}

SearchArea RegexpChunkCarry::make(QStringView chunkText, const utf8::Replacements& tailReplacements,
                                  int64_t tailStartByte, bool isFinal) {
    SearchArea area;
    // One copy of the text: what the pattern may look back at, the carry, and the chunk.
    area.subject.reserve(m_before.size() + m_carryover.size() + chunkText.size());
    area.subject.append(m_before).append(m_carryover).append(chunkText);
    area.from = m_before.size();
    area.atTextStart = m_beforeStartsText;
    area.isFinal = isFinal;
    area.carryLimit =
        isFinal ? area.subject.size() : onBoundary(area.subject, std::max(area.from, area.subject.size() - m_maxCarry));
    area.tailReplacements = tailReplacements;
    area.bytes.emplace(QStringView(area.subject).mid(area.from), tailStartByte, tailReplacements);
    return area;
}

std::optional<SearchArea> RegexpChunkCarry::begin(const Chunk& chunk) {
    if (m_resumeAt) {
        // The text before the restart point: kept as the look-behind of the first area, never searched.
        const Chunk* searched = &chunk;
        Chunk rest;
        if (chunk.end > *m_resumeAt) {
            rest = chunkFrom(chunk, std::max(chunk.start, *m_resumeAt));
            searched = &rest;
        }
        if (m_before.isEmpty()) m_beforeStartsText = chunk.start == 0;
        m_before.append(QStringView(chunk.text).left(chunk.text.size() - searched->text.size()));
        if (m_before.size() > m_context) {
            m_before = m_before.mid(onBoundary(m_before, m_before.size() - m_context));
            m_beforeStartsText = false;
        }
        if (searched == &chunk) return std::nullopt;
        m_resumeAt.reset();
        return make(rest.text, rest.replacements, rest.start, false);
    }
    utf8::Replacements replacements = m_carryoverReplacements;
    appendReplacements(replacements, chunk.replacements, 0, chunk.text.size(), m_carryover.size());
    const int64_t startByte = m_carryover.isEmpty() ? chunk.start : m_carryoverStartByte;
    return make(chunk.text, replacements, startByte, false);
}

SearchArea RegexpChunkCarry::final() {
    // A pass that carries on and never reached its restart point has nothing to search.
    if (m_resumeAt) m_carryoverStartByte = *m_resumeAt;
    return make(QStringView(), m_carryoverReplacements, m_carryoverStartByte, true);
}

void RegexpChunkCarry::end(SearchArea& area, qsizetype resume) {
    resume = std::clamp(resume, area.from, area.subject.size());
    const qsizetype tailResume = resume - area.from;
    m_carryoverStartByte = area.byteAt(resume);
    m_carryoverReplacements.clear();
    appendReplacements(m_carryoverReplacements, area.tailReplacements, tailResume, area.subject.size() - area.from,
                       -tailResume);
    m_carryover = area.subject.mid(resume);
    const qsizetype contextStart = onBoundary(area.subject, std::max<qsizetype>(0, resume - m_context));
    m_before = area.subject.mid(contextStart, resume - contextStart);
    m_beforeStartsText = area.atTextStart && contextStart == 0;
}

AreaSearch searchArea(const RegExp& regExp, const SearchArea& area,
                      const std::function<void(qsizetype start, qsizetype end)>& onMatch) {
    // Areas are decoded text cut at code-point boundaries.
    const unsigned notAtStart =
        (area.atTextStart ? 0u : unsigned(RegExp::NotAtTextStart)) | unsigned(RegExp::ValidUtf16);
    if (area.isFinal) {
        RegExp::Search search(regExp, area.subject, area.from, notAtStart);
        while (search.next()) onMatch(search.match().start, search.match().end);
        return {area.subject.size()};
    }
    qsizetype position = area.from;
    bool cut = false;
    while (true) {
        RegExp::Search search(regExp, area.subject, position, notAtStart | RegExp::MoreTextFollows);
        while (search.next()) onMatch(search.match().start, search.match().end);
        const qsizetype stop = search.stoppedAt();
        if (stop >= area.carryLimit) return {stop, cut};
        // The undecided match starts too far back to be carried: take the complete matches up to the carry limit
        // as they are (a later sighting of a match cut here overlaps it and is merged by the worker), and go on
        // from there.
        RegExp::Search complete(regExp, area.subject, stop, notAtStart | RegExp::NotAtTextEnd);
        cut = true;
        position = area.carryLimit;
        while (complete.next()) {
            const RegExp::Match m = complete.match();
            if (m.start >= area.carryLimit) break;
            onMatch(m.start, m.end);
            position = std::max(position, m.end);
        }
        // A match taken up to the end of the area may go on in the next chunk: the next area searches again from
        // the carry limit, so its sighting of the rest overlaps this one and the worker joins them.
        if (position >= area.subject.size()) return {area.carryLimit, cut};
    }
}

qsizetype settledIndex(const SearchArea& area, qsizetype resume) {
    qsizetype end = area.subject.size();
    const utf8::Replacements& replacements = area.tailReplacements;
    for (qsizetype i = replacements.size() - 1; i >= 0 && area.from + replacements[i].index == end - 1; --i) --end;
    return std::min(resume, end);
}

}  // namespace mivra
