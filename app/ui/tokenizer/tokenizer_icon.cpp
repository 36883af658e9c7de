// A tokenizer's mark: the built-ins' symbols by code point, every other tokenizer its letter.
#include "ui/tokenizer/tokenizer_icon.h"

#include <QPainter>
#include <QtMath>
#include <map>
#include <vector>

#include "ui/themes/icon_font.h"
#include "ui/themes/theme_manager.h"

namespace mivra {

namespace {

// Chooses and draws a tokenizer's mark, either a symbol from a fixed table or a letter from its
// title. glyphFor() looks the record's code point up in the table, and paint() falls back to
// letterFor() when that finds nothing. The widget merely wraps paint(), which is static so that
// the mark can also be drawn without a widget. The table is built on first use and then shared
// read-only.
const std::map<char32_t, TokenizerIcon::Glyph>& tokenizerIconDataByCodePoint() {
    static const std::map<char32_t, TokenizerIcon::Glyph> map = [] {
        const QString outlined = QStringLiteral("MaterialSymbolsOutlined");
        const QString rounded = QStringLiteral("MaterialSymbolsRounded");
        // 59087 comes twice: the later, outlined glyph replaces the rounded one.
        const std::vector<TokenizerIcon::Glyph> pairs = {
            {57942, outlined, false}, {57954, outlined, false}, {60308, rounded, false},  {59087, rounded, false},
            {59087, outlined, false}, {57964, outlined, true},  {59625, outlined, false}, {59634, outlined, false},
            {61704, outlined, false}, {59887, outlined, false}, {59507, outlined, false}};
        std::map<char32_t, TokenizerIcon::Glyph> m;
        // Assignment through operator[] is what lets the later duplicate win; insert() would keep
        // the first. The 11 pairs thus give 10 entries.
        for (const auto& glyph : pairs) m[glyph.codePoint] = glyph;
        return m;
    }();
    return map;
}

}  // namespace

// A null record is accepted: the widget keeps its size but has no tooltip and paints nothing.
TokenizerIcon::TokenizerIcon(ThemeManager& theme, std::shared_ptr<const TokenizerRecordDto> record, qreal size,
                             QWidget* parent)
    : QWidget(parent), m_theme(theme), m_record(std::move(record)), m_size(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    if (m_record) setToolTip(m_record->title);
    // update() has several overloads, so qOverload<>() picks the one without arguments. A repaint
    // is enough, as paintEvent() reads the current theme each time.
    connect(&theme, &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

std::optional<TokenizerIcon::Glyph> TokenizerIcon::glyphFor(const TokenizerRecordDto& record) {
    // The range is checked before the cast to char32_t, so a negative or oversized number cannot
    // turn into a different, known code point.
    if (!record.iconCodePoint || *record.iconCodePoint <= 0 || *record.iconCodePoint > 0x10ffff) return std::nullopt;
    const auto& map = tokenizerIconDataByCodePoint();
    auto it = map.find(static_cast<char32_t>(*record.iconCodePoint));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// "  json" gives "J". Upper-casing may lengthen the text: "ß" becomes "SS".
QString TokenizerIcon::letterFor(const TokenizerRecordDto& record) {
    const QString trimmed = record.title.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    // A character outside the BMP is two UTF-16 units; keep them together.
    const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
    return trimmed.left(length).toUpper();
}

// Font and pen changes for the letter are undone by save() and restore(), so the caller's painter
// keeps its own.
void TokenizerIcon::paint(QPainter& painter, const QRectF& rect, const TokenizerRecordDto& record, qreal size,
                          const AppTheme& theme) {
    if (const auto glyph = glyphFor(record)) {
        // The one icon font in use draws both symbol styles; mirroring matters only in right-to-left text.
        IconFont::paintCodePoint(painter, rect, glyph->codePoint, theme.colorScheme.tertiary, size);
        return;
    }
    painter.save();
    QFont font = painter.font();
    // Size 18 gives 14.4, rounded to 14 pixels. The lower bound of 1 matters for tiny sizes,
    // because setPixelSize() needs a positive value.
    font.setPixelSize(qMax(1, qRound(size * 0.8)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(theme.iconColor);
    painter.drawText(rect, Qt::AlignCenter, letterFor(record));
    painter.restore();
}

QSize TokenizerIcon::sizeHint() const {
    // Rounding up keeps a fractional size from being cut off: 17.5 gives a side of 18.
    const int side = qCeil(m_size);
    return {side, side};
}

void TokenizerIcon::paintEvent(QPaintEvent*) {
    if (!m_record) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paint(p, QRectF(rect()), *m_record, m_size, m_theme.current());
}

}  // namespace mivra
