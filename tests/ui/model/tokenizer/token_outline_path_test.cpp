// The outline path of a token's boxes: which boxes merge, where one figure becomes two, the rounded corners.
#include "ui/model/tokenizer/token_outline_path.h"

#include <gtest/gtest.h>

#include <QPointF>
#include <vector>

namespace mivra {
namespace {

TEST(TokenOutlinePathTest, BoxesMergeOnlyWhenTheyReachFurtherRight) {
    using token_outline::mergeHorizontalBoxes;
    EXPECT_EQ(mergeHorizontalBoxes({QRectF(0, 0, 10, 16), QRectF(5, 2, 20, 16)}),
              (std::vector<QRectF>{QRectF(QPointF(0, 0), QPointF(25, 18))}));
    EXPECT_EQ(mergeHorizontalBoxes({QRectF(0, 0, 30, 16), QRectF(5, 0, 10, 16)}).size(), 2u)
        << "ends left of the accumulated right edge";
    EXPECT_EQ(mergeHorizontalBoxes({QRectF(0, 0, 10, 16), QRectF(20, 16, 10, 16)}).size(), 2u) << "no vertical overlap";
    EXPECT_TRUE(mergeHorizontalBoxes({}).empty());
}

TEST(TokenOutlinePathTest, ATokenThatStartsRightOfWhereItEndsIsTwoFigures) {
    // The first piece ends a line at the right, the second begins the next line at the left.
    const QPainterPath two =
        token_outline::buildTokenPath({QRectF(100, 0, 60, 16), QRectF(0, 16, 40, 16)}, false, false);
    EXPECT_TRUE(two.contains(QPointF(130, 8)));
    EXPECT_TRUE(two.contains(QPointF(20, 24)));
    EXPECT_FALSE(two.contains(QPointF(70, 16))) << "nothing joins the two figures";
    // Overlapping pieces make one stepped figure holding the step between them.
    const QPainterPath one =
        token_outline::buildTokenPath({QRectF(20, 0, 140, 16), QRectF(0, 16, 60, 16)}, false, false);
    EXPECT_TRUE(one.contains(QPointF(40, 16)));
    EXPECT_FALSE(one.contains(QPointF(120, 24)));
    // A single box has rounded corners of radius 4 (the corner lead is 8).
    const QPainterPath box = token_outline::buildTokenPath({QRectF(0, 0, 40, 16)}, false, false);
    EXPECT_FALSE(box.contains(QPointF(0.6, 0.6)));
    EXPECT_TRUE(box.contains(QPointF(2, 4)));
    EXPECT_TRUE(box.contains(QPointF(39, 8)));
}

}  // namespace
}  // namespace mivra
