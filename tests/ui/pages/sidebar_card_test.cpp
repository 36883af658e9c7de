// The sidebar card's shadow: painted from its tile, it matches the shadow blurred for the card's own size, for even
// and odd sizes and for a card smaller than the tile; it lies under the card and follows its geometry, its visibility
// and its end.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/pages/sidebar_card.h"
#include "ui/themes/theme_manager.h"

namespace mivra {
namespace {

int channelDifference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

TEST(SidebarCardTest, TheShadowFromItsTileMatchesTheShadowBlurredForTheCardsSize) {
    const QColor color(20, 30, 40, 90);
    for (const QSize card : {QSize(200, 300), QSize(201, 301), QSize(200, 301), QSize(64, 47), QSize(30, 30)}) {
        SCOPED_TRACE(QString("card %1x%2").arg(card.width()).arg(card.height()).toStdString());
        QWidget parent;
        CardShadow shadow(SidebarCard::kRadius, &parent);
        shadow.setColor(color);
        shadow.setGeometry(CardShadow::around(QRect(QPoint(20, 20), card)));
        QImage painted(shadow.size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        shadow.render(&painted, QPoint(), QRegion(), QWidget::RenderFlags());
        const QImage expected = CardShadow::blurred(card, SidebarCard::kRadius, color, 1.0)
                                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(expected.size(), painted.size());
        // Where the card does not cover it.
        const QRect covered = QRect(QPoint(CardShadow::kBlur, CardShadow::kBlur - CardShadow::kOffsetY), card);
        int worst = 0, shaded = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) {
                if (covered.contains(x, y)) continue;
                worst = std::max(worst, channelDifference(painted.pixel(x, y), expected.pixel(x, y)));
                shaded += qAlpha(expected.pixel(x, y)) > 8;
            }
        EXPECT_LE(worst, 2);
        EXPECT_GT(shaded, card.width()) << "a shadow shows around the card";
    }
}

TEST(SidebarCardTest, TheShadowLiesUnderTheCardAndFollowsIt) {
    ThemeManager theme;
    QWidget parent;
    parent.resize(400, 400);
    auto* card = new SidebarCard(theme, &parent);
    QPointer<CardShadow> shadow = card->shadow();
    ASSERT_TRUE(shadow);
    card->setGeometry(10, 12, 150, 300);
    parent.show();
    EXPECT_EQ(shadow->geometry(), CardShadow::around(card->geometry()));
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_LT(parent.children().indexOf(shadow.data()), parent.children().indexOf(card)) << "stacked under the card";

    card->move(30, 40);
    card->resize(120, 200);
    EXPECT_EQ(shadow->geometry(), CardShadow::around(QRect(30, 40, 120, 200)));

    card->hide();
    EXPECT_FALSE(shadow->isVisible());
    card->show();
    EXPECT_TRUE(shadow->isVisible());
    // The parent hidden and shown again brings both back.
    parent.hide();
    parent.show();
    EXPECT_TRUE(shadow->isVisible());

    delete card;
    EXPECT_FALSE(shadow) << "the shadow ends with its card";
}

}  // namespace
}  // namespace mivra
