// The viewer's font draws every script a file may hold with a real glyph of an installed font: Chinese, Japanese and
// Korean with the CJK family, emoji with the colour emoji one; none falls back to the empty box.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QTextLayout>

#include "ui/themes/text_style.h"
#include "ui/widgets/viewers/text_line_measurer.h"

namespace mivra {
namespace {

TEST(TextLineMeasurerTest, EveryScriptOfAFileHasAGlyphOfItsFallbackFont) {
    TextStyle style;
    style.family = QStringLiteral("RobotoMono");
    style.size = 12;
    const QFont font = TextLineMeasurer::fontFor(style);
    const struct {
        QString text;
        const char* family;
    } cases[] = {
        {QStringLiteral("abc"), "JetBrains Mono"},
        {QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87"), "Noto Sans Mono CJK"},        // 中文
        {QString::fromUtf8("\xf0\x9f\x98\x80\xf0\x9f\x8e\x89"), "Noto Color Emoji"},  // 😀🎉
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        QTextLayout layout(c.text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        ASSERT_FALSE(runs.isEmpty());
        for (const QGlyphRun& run : runs) {
            EXPECT_TRUE(run.rawFont().familyName().startsWith(QString::fromLatin1(c.family)))
                << run.rawFont().familyName().toStdString();
            for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << "the empty box";
        }
    }
}

}  // namespace
}  // namespace mivra
