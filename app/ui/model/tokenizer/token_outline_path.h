// The outline of one token's boxes, as the token layer draws it: the pieces of a token over one line or several,
// in their coordinates, become one path with rounded corners, and a zig-zag edge where the token goes on beyond them.
#pragma once

#include <QPainterPath>
#include <QRectF>
#include <vector>

namespace mivra {
namespace token_outline {

// Corner lead and largest corner radius, zig-zag step and amplitude, in logical pixels.
constexpr double kCornerLead = 8;
constexpr double kZigZagStep = 2;
constexpr double kZigZagAmplitude = 2;

// Merges the rectangles of one line: a rectangle that overlaps the accumulated one vertically and reaches further on
// both sides to the right is absorbed into it.
std::vector<QRectF> mergeHorizontalBoxes(const std::vector<QRectF>& boxes);
// The outline of one token's boxes (top to bottom): one stepped figure, or two when the first box and the second do
// not overlap horizontally; a zig-zag edge where the token goes on beyond the figure.
QPainterPath buildTokenPath(const std::vector<QRectF>& boxes, bool isBoundOnLeft, bool openingNotIntersecting);

}  // namespace token_outline
}  // namespace mivra
