// Measures viewer lines with QTextLayout in the viewer's font; a line that fits is laid out once without a limit,
// and a layout kept in the line's cache entry is redone only when the width it needs changes.

#include "ui/widgets/viewers/text_line_measurer.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/model/viewer/feature_text_span.h"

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
    cache.drawnGlyphs.reset();
    cache.glyphPieces.reset();
    cache.wrapWidth = wrapWidth;
    cache.height = std::max<qreal>(y, 1);
    if (wrapWidth <= 0) cache.naturalWidth = natural;
}

}  // namespace

QFont TextLineMeasurer::fontFor(const TextStyle& style) {
    QFont font = style.font();
    QStringList families;
    if (style.family) families << *style.family;
    // Families that no Debian package ships fall back to the packaged monospaced ones; Chinese, Japanese and Korean
    // text to the CJK one (fonts-noto-cjk), emoji to the colour one (fonts-noto-color-emoji).
    families << "JetBrains Mono"
             << "DejaVu Sans Mono"
             << "Noto Sans Mono CJK SC"
             << "Noto Color Emoji"
             << "Monospace";
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    font.setKerning(false);
    return font;
}

double TextLineMeasurer::layoutWidthFor(const ParagraphLineCacheEntry& entry, double wrapWidth) {
    // A line that fits is the same with or without wrapping: it is laid out once, without a width limit.
    return wrapWidth > 0 && naturalWidth(entry) > wrapWidth ? wrapWidth : -1;
}

const LineLayoutCache& TextLineMeasurer::layoutOf(const ParagraphLineCacheEntry& entry, double wrapWidth) {
    if (!entry.layout) entry.layout = std::make_unique<LineLayoutCache>();
    LineLayoutCache& cache = *entry.layout;
    const double wanted = layoutWidthFor(entry, wrapWidth);
    if (!cache.layout || cache.wrapWidth != wanted) layOut(cache, entry, m_font, wanted);
    return cache;
}

bool TextLineMeasurer::isLaidOut(const ParagraphLineCacheEntry& entry, double wrapWidth) {
    const LineLayoutCache* cache = entry.layout.get();
    // Without a natural width the answer would cost a layout itself.
    if (!cache || !cache->layout || cache->naturalWidth < 0) return false;
    return cache->wrapWidth == layoutWidthFor(entry, wrapWidth);
}

double TextLineMeasurer::estimatedHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) {
    const LineLayoutCache* cache = entry.layout.get();
    const double natural =
        cache && cache->naturalWidth >= 0 ? cache->naturalWidth : m_advance * double(entry.line.text.size());
    const double rows = wrapWidth > 0 && natural > wrapWidth ? std::ceil(natural / wrapWidth) : 1.0;
    return rows * m_rowHeight;
}

double TextLineMeasurer::lineHeight(const ParagraphLineCacheEntry& entry, double wrapWidth) {
    return layoutOf(entry, wrapWidth).height;
}

std::optional<double> TextLineMeasurer::cheapNaturalWidth(const ParagraphLineCacheEntry& entry) {
    if (!entry.layout) entry.layout = std::make_unique<LineLayoutCache>();
    LineLayoutCache& cache = *entry.layout;
    if (cache.naturalWidth >= 0) return cache.naturalWidth;
    // In a monospaced font a line of printable ASCII is as wide as its length in advances, which costs a scan
    // instead of a text layout; anything else (tabs, other scripts, fallback glyphs) needs a layout.
    if (!m_fixedPitch) return std::nullopt;
    const QString text = entry.span->display().text;
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    if (!ascii) return std::nullopt;
    cache.naturalWidth = m_advance * text.size();
    return cache.naturalWidth;
}

double TextLineMeasurer::naturalWidth(const ParagraphLineCacheEntry& entry) {
    // Every loaded line is measured once.
    if (const std::optional<double> cheap = cheapNaturalWidth(entry)) return *cheap;
    layOut(*entry.layout, entry, m_font, -1);
    return entry.layout->naturalWidth;
}

void TextLineMeasurer::setFont(const QFont& font) {
    m_font = font;
    const QFontMetricsF metrics(font);
    m_advance = metrics.horizontalAdvance(QLatin1Char('M'));
    // Fixed pitch as drawn: a font whose printable ASCII advances all match (QFontInfo's flag is not always set).
    m_fixedPitch = metrics.horizontalAdvance(QLatin1Char('i')) == m_advance &&
                   metrics.horizontalAdvance(QLatin1Char('.')) == m_advance &&
                   metrics.horizontalAdvance(QStringLiteral("iM.W")) == 4 * m_advance;
    // A row as layOut measures it, so that an estimate of a one-row line is its height.
    QTextLayout row(QStringLiteral("M"), font);
    row.beginLayout();
    QTextLine line = row.createLine();
    line.setLineWidth(kUnwrappedWidth);
    row.endLayout();
    m_rowHeight = std::max<qreal>(line.height(), 1);
}

void TextLineMeasurer::unmount(const ParagraphLineCacheEntry& entry) {
    // Keeps the measured width; the layout is made again if the line comes back into view.
    if (entry.layout) {
        entry.layout->layout.reset();
        entry.layout->drawnGlyphs.reset();
        entry.layout->glyphPieces.reset();
    }
}

}  // namespace mivra
