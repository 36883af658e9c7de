// Styles one viewer line: invisible characters become grey symbols one for one, so positions stay those of the
// line's text, and the plug-ins' per-line attributes are kept on the span under each plug-in's key.

#include "ui/model/viewer/feature_text_span.h"

#include "base/text/string_utils.h"

namespace mivra {

// Builds the painted form of a viewer line and carries what plug-ins attach to it. display() walks
// the stored text once, asks symbolFor() for a replacement while the switch is on, and collects
// the output text with the grey ranges over it. The stored text itself stays untouched.
// FeatureTextSpan adds the line's index and a map keyed by plug-in address, which copyWith()
// carries into a span with another switch or style.
CustomTextSpan::CustomTextSpan(QString text, Line line, bool showInvisibleCharacters, std::optional<TextStyle> style)
    : m_text(std::move(text)),
      m_line(std::move(line)),
      m_showInvisibleCharacters(showInvisibleCharacters),
      m_style(std::move(style)) {}

// A result of 0 means "draw the character itself"; U+0000 does not clash with it, because it has a
// symbol of its own.
char16_t CustomTextSpan::symbolFor(char32_t c) {
    switch (c) {
        case 0x0000:
            return u'\u2400';  // ␀
        case 0x0009:
            return u'\u2192';  // →
        case 0x000A:
            return u'\u240A';  // ␊
        case 0x000D:
            return u'\u240D';  // ␍
        case 0x0020:
        case 0x00A0:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return u'\u00B7';  // ·
        default:
            return (c >= 0x2000 && c <= 0x200A) ? u'\u00B7' : 0;
    }
}

CustomTextSpan::Display CustomTextSpan::display() const {
    Display out;
    out.text.reserve(m_text.size());
    QTextCharFormat grey;
    grey.setForeground(symbolColor());
    const qsizetype n = m_text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = m_text[i];
        if (c.isHighSurrogate() && i + 1 < n && m_text[i + 1].isLowSurrogate()) {
            // No symbol lies outside the BMP: a pair is always shown as itself.
            out.text += c;
            out.text += m_text[++i];
            continue;
        }
        // An unpaired surrogate also gets here; symbolFor() has nothing for it, so it is copied as
        // it stands.
        const char16_t symbol = m_showInvisibleCharacters ? symbolFor(c.unicode()) : 0;
        if (symbol) {
            // Runs of symbols share one format range.
            if (!out.symbolFormats.isEmpty() &&
                out.symbolFormats.last().start + out.symbolFormats.last().length == out.text.size())
                ++out.symbolFormats.last().length;
            else
                out.symbolFormats.append({int(out.text.size()), 1, grey});
            // Appended after the range is settled, because until then out.text.size() is the
            // symbol's own position. In "a", two spaces, "b", the first space opens {1, 1}; at the
            // second, 1 + 1 equals the size 2, so the length grows to 2.
            out.text += QChar(symbol);
        } else if (c != u'\n' && c != u'\r') {
            out.text += c;
        }
    }
    return out;
}

QString CustomTextSpan::toString() const {
    return "CustomTextSpan('" + Stringutils::replaceBreakers(m_text) + "')";
}

FeatureTextSpan::FeatureTextSpan(QString text, Line line, int64_t index, bool showInvisibleCharacters,
                                 std::optional<TextStyle> style)
    : CustomTextSpan(std::move(text), std::move(line), showInvisibleCharacters, std::move(style)), m_index(index) {}

// The pointer leads into the map and dangles once that plug-in's entry is removed or the span is
// gone.
const std::any* FeatureTextSpan::pluginAttribute(const void* plugin) const {
    const auto it = m_pluginAttributes.find(plugin);
    return it == m_pluginAttributes.end() ? nullptr : &it->second;
}

void FeatureTextSpan::setPluginAttribute(const void* plugin, std::optional<std::any> value) {
    // An empty std::any counts as none, so a found attribute has a value.
    if (!value || !value->has_value())
        m_pluginAttributes.erase(plugin);
    else
        m_pluginAttributes[plugin] = std::move(*value);
}

std::shared_ptr<FeatureTextSpan> FeatureTextSpan::copyWith(bool showInvisibleCharacters,
                                                           std::optional<TextStyle> style) const {
    auto copy = std::make_shared<FeatureTextSpan>(text(), line(), m_index, showInvisibleCharacters, std::move(style));
    // The map is copied, so setting or removing an entry on one span later leaves the other's
    // entries alone.
    copy->m_pluginAttributes = m_pluginAttributes;
    return copy;
}

}  // namespace mivra
