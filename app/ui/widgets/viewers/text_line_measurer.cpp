#include "ui/widgets/viewers/text_line_measurer.h"

#include <QTextLayout>
#include <cmath>

#include "ui/widgets/viewers/model/feature_text_span.h"

namespace mivra {
namespace {

constexpr qreal kUnwrappedWidth = 4.0e6;

void layOut(LineLayoutCache& cache, const ParagraphLineCacheEntry& entry, const QFont& font, double wrapWidth) {
    const CustomTextSpan::Display display = entry.span->display();
    auto layout = std::make_unique<QTextLayout>(display.text, font);
    QTextOption option;
    option.setWrapMode(wrapWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->setFormats(QList<QTextLayout::FormatRange>(display.symbolFormats.begin(), display.symbolFormats.end()));
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    qreal natural = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // Unwrapped lines still need a width to be laid out; this one exceeds any line of the length limit.
        line.setLineWidth(wrapWidth > 0 ? wrapWidth : kUnwrappedWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        natural = std::max(natural, line.naturalTextWidth());
    }
    layout->endLayout();
    cache.layout = std::move(layout);
    cache.wrapWidth = wrapWidth;
    cache.height = std::max<qreal>(y, 1);
    if (wrapWidth <= 0) cache.naturalWidth = natural;
}

}  // namespace

QFont TextLineMeasurer::fontFor(const TextStyle& style) {
    QFont font = style.font();
    QStringList families;
    if (style.family) families << *style.family;
    // Families that no Debian package ships fall back to the packaged monospaced ones.
    families << "JetBrains Mono" << "DejaVu Sans Mono" << "Monospace";
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    font.setKerning(false);
    return font;
}

const LineLayoutCache& TextLineMeasurer::layoutOf(const ParagraphLineCacheEntry& entry, double wrapWidth) {
    if (!entry.layout) entry.layout = std::make_unique<LineLayoutCache>();
    LineLayoutCache& cache = *entry.layout;
    if (!cache.layout) layOut(cache, entry, m_font, -1);
    const bool oneLineAnyway = wrapWidth > 0 && cache.naturalWidth <= wrapWidth;
    if (wrapWidth <= 0 || oneLineAnyway) {
        // A line that fits is the same with or without wrapping: the natural layout serves both.
        const bool cachedIsOneLine = cache.wrapWidth <= 0 || cache.naturalWidth <= cache.wrapWidth;
        if (!cachedIsOneLine) layOut(cache, entry, m_font, -1);
        return cache;
    }
    if (cache.wrapWidth != wrapWidth) layOut(cache, entry, m_font, wrapWidth);
    return cache;
}

double TextLineMeasurer::lineHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) {
    return layoutOf(entry, wrapWidth).height;
}

double TextLineMeasurer::naturalWidth(const ParagraphLineCacheEntry& entry) {
    // Laid out once without a width limit at load time; kept, since that is the layout painted while it fits.
    return layoutOf(entry, -1).naturalWidth;
}

}  // namespace mivra
