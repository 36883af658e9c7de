// The default tree row: expand arrow, match badge and the title with its matched pieces highlighted; while a search
// runs, a title without any match is dimmed.
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include "ui/themes/icon_font.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/shared/desktop_tree_view.h"

namespace mivra {

namespace {

// Measuring and painting both take their font from here; with different fonts the cut and the size
// hints would not fit the drawn text.
QFont baseFont(const ThemeManager& theme) {
    return theme.current().textTheme.bodyMedium.font();
}

QColor baseColor(const ThemeManager& theme) {
    const AppTheme& t = theme.current();
    return t.textTheme.bodyMedium.colorOr(t.colorScheme.onSurface);
}

// The title with its matched pieces on the highlight colour.
class TreeTileTitle : public QWidget {
public:
    // The pieces are copied, so the caller's vector need not outlive the call. Presses pass
    // through the title to the row beneath.
    TreeTileTitle(ThemeManager& theme, const std::vector<TreeTile::Piece>& pieces, bool dimmed)
        : m_theme(theme), m_pieces(pieces), m_dimmed(dimmed) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QSize sizeHint() const override {
        QString all;
        // The pieces are measured as one string because paintEvent also lays them out as one.
        for (const auto& p : m_pieces) all += p.text;
        const QFontMetrics fm(baseFont(m_theme));
        return {fm.horizontalAdvance(all), fm.height()};
    }
    QSize minimumSizeHint() const override { return {0, QFontMetrics(baseFont(m_theme)).height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QString all;
        QList<QTextLayout::FormatRange> formats;
        QColor color = baseColor(m_theme);
        // 128 of 255 is about half opacity; the highlight colour is not affected.
        if (m_dimmed) color.setAlpha(128);
        for (const auto& piece : m_pieces) {
            if (piece.highlighted) {
                QTextLayout::FormatRange range;
                // The start is the length gathered so far, so it has to be read before the piece
                // is appended. For "foo" followed by a highlighted "bar" the range starts at 3 and
                // is 3 long.
                range.start = static_cast<int>(all.size());
                range.length = static_cast<int>(piece.text.size());
                range.format.setBackground(m_theme.extension().searchHighlightColor);
                formats.append(range);
            }
            all += piece.text;
        }
        const QFontMetrics fm(baseFont(m_theme));
        // The ranges count in the full text. Cutting only at the right keeps them valid, since the
        // characters that remain keep their positions.
        const QString shown = fm.elidedText(all, Qt::ElideRight, width());
        QTextLayout layout(shown, baseFont(m_theme));
        layout.setFormats(formats);
        layout.beginLayout();
        // Just one line is created, so the title never wraps.
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setLineWidth(width());
        layout.endLayout();
        p.setPen(color);
        // Centres the line vertically: a text 16 high in a row of 20 starts at 2.
        layout.draw(&p, QPointF(0, (height() - fm.height()) / 2.0));
    }

private:
    ThemeManager& m_theme;
    std::vector<TreeTile::Piece> m_pieces;
    bool m_dimmed;
};

// A small pill with the match count. The number is fixed at construction, while the colours are
// read from the theme at each paint.
class TreeTileBadge : public QWidget {
public:
    TreeTileBadge(ThemeManager& theme, int count) : m_theme(theme), m_text(QString::number(count)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = baseFont(theme);
        f.setPixelSize(9);
        const QFontMetrics fm(f);
        // The minimum of 14 makes a narrow number a circle: a text 5 wide needs 13 and gets 14,
        // while one 12 wide gets 20. The font size must be the one used in paintEvent.
        setFixedSize(qMax(14, fm.horizontalAdvance(m_text) + 8), 14);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& s = m_theme.current().colorScheme;
        p.setPen(Qt::NoPen);
        p.setBrush(s.primary);
        p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
        QFont f = baseFont(m_theme);
        f.setPixelSize(9);
        p.setFont(f);
        p.setPen(s.onPrimary);
        p.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    ThemeManager& m_theme;
    QString m_text;
};

}  // namespace

// The title is cut into pieces once, here. A null pattern means no search, so the title is neither
// highlighted nor dimmed; a null match means no badge. The match is copied and its pointer is not
// kept.
TreeTile::TreeTile(ThemeManager& theme, const TreeEntry& entry, const TreeSearchMatch* match,
                   const TreeSearchPattern* pattern, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_entry(entry) {
    if (match) m_match = *match;
    const QString title = entry.node ? entry.node->title : QString();
    if (!pattern) {
        m_pieces.push_back({title, false});
    } else {
        const auto found = pattern->matches(title);
        if (found.empty()) {
            // Only empty matches ("x?") still count as a match: such a title is not dimmed.
            m_pieces.push_back({title, false});
            m_dimmed = !pattern->containsMatch(title);
        } else {
            int at = 0;
            // Walks the matches from left to right, which relies on them being sorted and not
            // overlapping; "at" is the end of the last one. For "tree tile" with matches {0,1} and
            // {5,1} the pieces are "t", "ree ", "t" and "ile", the two single letters highlighted.
            for (const auto& [start, length] : found) {
                if (start > at) m_pieces.push_back({title.mid(at, start - at), false});
                m_pieces.push_back({title.mid(start, length), true});
                at = start + length;
            }
            if (at < title.size()) m_pieces.push_back({title.mid(at), false});
        }
    }

    setMinimumHeight(20);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A row without children gets no arrow and no gap in its place.
    if (entry.hasChildren) {
        m_expandIcon = new DesktopExpandIcon(theme, entry, this);
        row->addWidget(m_expandIcon);
    }
    if (shouldShowBadge()) {
        row->addWidget(new TreeTileBadge(theme, m_match->matches));
        row->addSpacing(2);
    }
    row->addSpacing(4);
    auto* titleView = new TreeTileTitle(theme, m_pieces, m_dimmed);
    // Title and trailing widget each get a stretch of 1, so they share the remaining width and a
    // long title is cut before the trailing half. The inner stretch pushes the trailing widget to
    // the right edge.
    if (trailing) {
        row->addWidget(titleView, 1);
        m_trailingHalf = new QWidget(this);
        auto* half = new QHBoxLayout(m_trailingHalf);
        half->setContentsMargins(0, 0, 0, 0);
        half->addStretch(1);
        half->addWidget(trailing, 0, Qt::AlignVCenter);
        row->addWidget(m_trailingHalf, 1);
    } else {
        row->addWidget(titleView, 1);
    }
}

// The constructor reads m_match only after this returns true, so the test for a present match must
// stay part of it.
bool TreeTile::shouldShowBadge() const {
    return !m_entry.isExpanded && m_match && m_match->matches > 0;
}

// Repeats the minimum height of 20 in the hint, for callers that size rows by the hint alone.
QSize TreeTile::sizeHint() const {
    QSize s = QWidget::sizeHint();
    return {s.width(), qMax(20, s.height())};
}

DesktopExpandIcon::DesktopExpandIcon(ThemeManager& theme, const TreeEntry& entry, QWidget* parent)
    : QWidget(parent), m_theme(theme), m_entry(entry) {
    const int size = qRound(theme.current().iconSize);
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
}

// The widget has no layout to derive a hint from, so it reports its fixed size.
QSize DesktopExpandIcon::sizeHint() const {
    return size();
}

void DesktopExpandIcon::handlePressed() {
    // An entry without a view or node is ignored. Only the controller is told; the arrow's own
    // entry is not changed here.
    if (m_entry.view && m_entry.node) m_entry.view->controller()->toggleExpansion(m_entry.node);
}

void DesktopExpandIcon::mousePressEvent(QMouseEvent* event) {
    // Other buttons are passed on to the row. A left press is accepted, so the row does not also
    // receive it as a press on itself.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    handlePressed();
}

void DesktopExpandIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& t = m_theme.current();
    IconFont::paint(p, rect(), m_entry.isExpanded ? Icon::arrowDropDown : Icon::arrowRight, t.iconColor, t.iconSize);
}

}  // namespace mivra
