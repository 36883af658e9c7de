#pragma once

#include <QFont>

#include "ui/model/viewer/dynamic_list_view_state.h"

namespace mivra {

// Lays viewer lines out with QTextLayout in the viewer's font. The layout is kept in the line's cache entry (one
// per line, dropped with it) and redone only when the wrap width changes for a line wider than the new width.
class TextLineMeasurer : public LineMeasurer {
public:
    void setFont(const QFont& font);
    const QFont& font() const { return m_font; }

    double lineHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) override;
    double naturalWidth(const ParagraphLineCacheEntry& entry) override;
    // Known already, or a line of printable ASCII in a monospaced font.
    std::optional<double> cheapNaturalWidth(const ParagraphLineCacheEntry& entry) override;
    void unmount(const ParagraphLineCacheEntry& entry) override;
    bool isLaidOut(const ParagraphLineCacheEntry& entry, double wrapWidth) override;
    // Rows the natural width needs at the wrap width, each as high as a row of plain text.
    double estimatedHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) override;

    // The entry's layout for `wrapWidth` (made when missing).
    const LineLayoutCache& layoutOf(const ParagraphLineCacheEntry& entry, double wrapWidth);
    // The viewer font with its monospaced fallbacks.
    static QFont fontFor(const TextStyle& style);

private:
    // The width the entry is laid out at: none (negative) when it fits `wrapWidth`.
    double layoutWidthFor(const ParagraphLineCacheEntry& entry, double wrapWidth);

    QFont m_font;
    qreal m_rowHeight = 1;
    qreal m_advance = 0;
    bool m_fixedPitch = false;
};

}  // namespace mivra
