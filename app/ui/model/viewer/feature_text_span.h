#pragma once

#include <QColor>
#include <QGlyphRun>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <any>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/io/line.h"
#include "ui/themes/text_style.h"

namespace mivra {

// The styled text of one viewer line. With showInvisibleCharacters on, invisible characters are drawn as grey
// symbols, one symbol per character so that positions stay those of the line's text; with it off, the line
// terminator is left out.
class CustomTextSpan {
public:
    CustomTextSpan(QString text, Line line, bool showInvisibleCharacters, std::optional<TextStyle> style);
    virtual ~CustomTextSpan() = default;

    const QString& text() const { return m_text; }
    const Line& line() const { return m_line; }
    bool showInvisibleCharacters() const { return m_showInvisibleCharacters; }
    const std::optional<TextStyle>& style() const { return m_style; }

    // What is painted: the text with symbols (or without terminators) and the grey ranges of the symbols.
    struct Display {
        QString text;
        QList<QTextLayout::FormatRange> symbolFormats;
    };
    Display display() const;

    // The symbol drawn for a code point while the switch is on, or 0 when it has none.
    static char16_t symbolFor(char32_t codePoint);
    static QColor symbolColor() { return QColor(158, 158, 158); }

    // "CustomTextSpan('" + the text with its line breaks made visible + "')".
    QString toString() const;

private:
    QString m_text;
    Line m_line;
    bool m_showInvisibleCharacters;
    std::optional<TextStyle> m_style;
};

// A line's span with its sliver index and the per-line attributes of plug-ins (the token layer stores a line's token
// ranges under its own key).
class FeatureTextSpan : public CustomTextSpan {
public:
    FeatureTextSpan(QString text, Line line, int64_t index, bool showInvisibleCharacters,
                    std::optional<TextStyle> style);

    int64_t index() const { return m_index; }
    const std::map<const void*, std::any>& pluginAttributes() const { return m_pluginAttributes; }
    const std::any* pluginAttribute(const void* plugin) const;
    // None removes the plug-in's entry; any other value replaces it.
    void setPluginAttribute(const void* plugin, std::optional<std::any> value);

    // The same line, index and text with another switch and style; the plug-ins' attributes are copied.
    std::shared_ptr<FeatureTextSpan> copyWith(bool showInvisibleCharacters, std::optional<TextStyle> style) const;

private:
    int64_t m_index;
    std::map<const void*, std::any> m_pluginAttributes;
};

// The laid-out text of one cached line and what it was laid out for.
struct LineLayoutCache {
    std::unique_ptr<QTextLayout> layout;
    qreal wrapWidth = -1;  // negative: laid out without a width limit
    qreal height = 0;
    qreal naturalWidth = -1;  // measured once per line; negative until then
    // The glyphs of an unwrapped line wider than the view that the last paint drew, for its view from `left` to
    // `right` (in the layout's coordinates): a paint with the line at the same horizontal scroll draws them without
    // asking the layout again. Let go with the layout.
    struct DrawnGlyphs {
        qreal left = 0;
        qreal right = 0;
        QList<QGlyphRun> runs;
    };
    mutable std::optional<DrawnGlyphs> drawnGlyphs;
    // The glyphs of such a line cut into short pieces along it, each with the part of the line its glyphs begin in
    // and the glyph run of the line it comes from: a step sideways takes the glyphs in view from the pieces near it
    // instead of asking the layout, whose answer costs the more the further along the line it lies. Cut in a turn
    // after a paint; let go with the layout.
    struct GlyphPiece {
        qreal left = 0;
        qreal right = 0;
        int source = 0;
        QGlyphRun run;
    };
    mutable std::optional<std::vector<GlyphPiece>> glyphPieces;
};

}  // namespace mivra
