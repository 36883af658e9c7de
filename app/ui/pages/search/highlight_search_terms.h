#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace mivra {

// One piece of a hit's shown text: plain, or a run of matched words on the highlight colour.
struct HighlightPiece {
    QString text;
    bool highlighted = false;
    bool operator==(const HighlightPiece&) const = default;
};

// The shown text of a hit: from the start of the line before the first match (when that line holds a visible
// character) to the end of the last match's line, the words the search of `term` looked for (its letters and digits,
// split where the index splits text; ASCII case folded) as highlighted runs, a run ending in the last word (the
// prefix) taking the rest of its word; touching matches form one run. Without a match: the text up to the first line
// break.
std::vector<HighlightPiece> highlightSearchTerms(QStringView content, const QString& term);

}  // namespace mivra
