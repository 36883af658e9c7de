// Tokenizer marks: the built-ins' symbols, the letter of every other tokenizer, and the application's own glyphs
// drawn by the program rather than taken from the icon font.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "base/config/tokenizer_catalog_dto.h"
#include "sync/tokenization/tokenizer_registry.h"
#include "ui/themes/icon_font.h"
#include "ui/tokenizer/tokenizer_icon.h"

namespace mivra {
namespace {

// Small records, made of a title and perhaps a code point, are put to TokenizerIcon to see whether
// a glyph or a letter comes back. Icons are painted off screen by draw() and judged by counting
// touched pixels or by comparing whole images with each other, so no stored pictures are needed.
TokenizerRecordDto record(const QString& title, std::optional<int64_t> codePoint = std::nullopt) {
    TokenizerRecordDto r;
    r.title = title;
    r.iconCodePoint = codePoint;
    return r;
}

// The transparent fill is what makes the pixel count meaningful: a new QImage holds undefined
// data, and afterwards a pixel with any alpha must have been painted.
QImage draw(const std::function<void(QPainter&)>& paint) {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p);
    return image;
}

int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

TEST(TokenizerIconTest, LetterFallback) {
    // Leading blanks and tabs are skipped and the next letter is upper-cased, so "  \tword list"
    // gives "W"; if nothing is left, "?" stands in. The last title begins with a letter of two
    // UTF-8 bytes, which must be taken whole.
    struct Case {
        TokenizerRecordDto record;
        const char* shown;
    } cases[] = {
        {record("  \tword list"), "W"},
        {record(""), "?"},
        {record("   "), "?"},
        {record("abc", 1234), "A"},  // a code point the map does not know
        {record("\xC3\xA9t\xC3\xA9"), "\xC3\x89"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(TokenizerIcon::glyphFor(c.record)) << c.shown;
        EXPECT_EQ(TokenizerIcon::letterFor(c.record), QString::fromUtf8(c.shown));
    }
}

TEST(TokenizerIconTest, EveryBuiltInTokenizerShowsADrawableSymbol) {
    TokenizerCatalogDto catalog;
    TokenizerRegistry registry(catalog);
    int shown = 0;
    for (const auto& r : registry.allTokenizers()) {
        SCOPED_TRACE(r->title.toStdString());
        const auto glyph = TokenizerIcon::glyphFor(*r);
        ASSERT_TRUE(glyph);
        EXPECT_TRUE(IconFont::canPaint(glyph->codePoint));
        ++shown;
    }
    // The count keeps the loop from passing on an empty or shortened list.
    EXPECT_EQ(shown, 11);
    // 59087 is listed twice; the later, outlined entry is the one kept.
    EXPECT_EQ(TokenizerIcon::glyphFor(record("x", 59087))->fontFamily, "MaterialSymbolsOutlined");
    EXPECT_EQ(TokenizerIcon::glyphFor(record("x", 60308))->fontFamily, "MaterialSymbolsRounded");
    EXPECT_TRUE(TokenizerIcon::glyphFor(record("x", 57964))->mirrored);
}

TEST(TokenizerIconTest, TheApplicationsOwnGlyphsAreItsDrawingsNotTheFonts) {
    const QRectF box(0, 0, 48, 48);
    // Both helpers use the same box, size and colour, so a difference between their images comes
    // from the shape alone.
    auto own = [&](Icon icon) { return draw([&](QPainter& p) { IconFont::paint(p, box, icon, Qt::black, 48); }); };
    auto font = [&](char16_t cp) {
        return draw([&](QPainter& p) {
            p.setFont(IconFont::font(48));
            p.setPen(Qt::black);
            p.drawText(box, Qt::AlignCenter, QString(QChar(cp)));
        });
    };
    const QImage pasteRestore = own(Icon::pasteRestore);
    const QImage copyHide = own(Icon::copyHide);
    // The canvas has 48 × 48 = 2304 pixels; more than 100 rules out a blank drawing without fixing
    // its shape.
    EXPECT_GT(inkedPixels(pasteRestore), 100);
    EXPECT_GT(inkedPixels(copyHide), 100);
    EXPECT_NE(pasteRestore, copyHide);
    EXPECT_NE(pasteRestore, font(0xe900));
    EXPECT_TRUE(IconFont::hasOwnDrawing(0xe900) && IconFont::hasOwnDrawing(0xe901));
    EXPECT_FALSE(IconFont::hasOwnDrawing(static_cast<char32_t>(Icon::copy)));
}

}  // namespace
}  // namespace mivra
