#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "base/config/tokenizer_catalog_dto.h"

namespace mivra {

struct AppTheme;
class ThemeManager;

// A tokenizer's mark: the symbol its record names by code point, in the colour scheme's tertiary colour, or else the
// first letter of its title.
class TokenizerIcon : public QWidget {
    Q_OBJECT

public:
    struct Glyph {
        char32_t codePoint = 0;
        QString fontFamily;  // the symbol style the code point is meant in
        bool mirrored = false;
    };

    TokenizerIcon(ThemeManager& theme, std::shared_ptr<const TokenizerRecordDto> record, qreal size = 18,
                  QWidget* parent = nullptr);

    // The glyph for the record's code point, or none when the map does not know it.
    static std::optional<Glyph> glyphFor(const TokenizerRecordDto& record);
    // The trimmed title's first character, upper-cased; "?" when the trimmed title is empty.
    static QString letterFor(const TokenizerRecordDto& record);
    static void paint(QPainter& painter, const QRectF& rect, const TokenizerRecordDto& record, qreal size,
                      const AppTheme& theme);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeManager& m_theme;
    std::shared_ptr<const TokenizerRecordDto> m_record;
    qreal m_size;
};

}  // namespace mivra
