// The outline path of one token's boxes: polylines with rounded corners, and zig-zag sides where the token goes on.
#include "ui/model/tokenizer/token_outline_path.h"

#include <QtMath>
#include <algorithm>
#include <cmath>

#include "base/log/logging.h"

namespace mivra {
namespace {

// Turns a token's boxes into an outline path. buildTokenPath() joins the pieces of a row, then
// decides whether the first box needs a figure of its own; pathForBoxes() walks round the rest,
// down the right sides and back up the left ones. continuePathTo() and continueZigZagLine() append
// to that walk and expect the pen at their first point, so the order of the calls shapes the
// outline.
Logger& log() {
    return Logger::get("TokenOutlineLayer");
}

using token_outline::kCornerLead;

double length(QPointF v) {
    return std::hypot(v.x(), v.y());
}

// Qt's angle of a point seen from a centre: degrees, counter-clockwise on the screen, 0 at three o'clock.
double qtAngle(QPointF center, QPointF p) {
    // The y difference is negated because screen y grows downwards: a point straight above the
    // centre gives 90.
    return qRadiansToDegrees(std::atan2(-(p.y() - center.y()), p.x() - center.x()));
}

// A circular arc of radius r from the pen (at `from`) to `to`, the small one, in the given turning sense.
void arcTo(QPainterPath& path, QPointF from, QPointF to, double r, bool clockwise) {
    const QPointF chord = to - from;
    const double d = length(chord);
    if (d == 0) return;
    // A circle narrower than the chord can't pass through both ends, so the radius is raised to at
    // least half the chord.
    r = std::max(r, d / 2);
    const double h = std::sqrt(std::max(0.0, r * r - d * d / 4));
    const QPointF q(-chord.y() / d, chord.x() / d);
    // The centre lies h from the chord's middle, along its normal q. From (0, 0) to (6, 0) with r
    // 5, h is 4: the centre is (3, 4) for a clockwise arc and (3, -4) otherwise.
    const QPointF center = (from + to) / 2 + (clockwise ? h : -h) * q;
    const double start = qtAngle(center, from);
    // The difference is folded into the range above -180 up to 180, the short way round; a half
    // circle lands on 180 and takes its sign from the turning sense.
    double sweep = qtAngle(center, to) - start;
    while (sweep > 180) sweep -= 360;
    while (sweep <= -180) sweep += 360;
    // Clockwise on a y-down screen is a negative sweep in Qt's angles.
    if (clockwise && sweep > 0) sweep -= 360;
    if (!clockwise && sweep < 0) sweep += 360;
    path.arcTo(QRectF(center.x() - r, center.y() - r, 2 * r, 2 * r), start, sweep);
}

// A polyline through the points with each interior corner rounded; the pen already stands at the first point.
void continuePathTo(QPainterPath& path, const std::vector<QPointF>& points) {
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        const QPointF a = points[i] - points[i - 1];
        const QPointF b = points[i + 1] - points[i];
        const double la = length(a);
        const double lb = length(b);
        // Repeated points have no direction and make no corner. Two stacked boxes with the same
        // right edge meet in such a pair, so their side runs straight through.
        if (la == 0 || lb == 0) continue;
        // Half the shorter side at most, so that two corners on one side can't overlap: sides of
        // 10 and 30 give radius 5, not 8.
        const double r = std::min(std::min(la, lb) / 2, kCornerLead);
        const QPointF before = points[i] - a / la * r;
        const QPointF after = points[i] + b / lb * r;
        path.lineTo(before);
        // Sides parallel to the axes make both products exactly zero, so no tolerance is needed.
        if (a.x() * b.x() + a.y() * b.y() == 0) {
            // A right-angle turn (every corner of a box): the quarter circle as one cubic, as Qt would draw it.
            constexpr double kKappa = 0.5522847498;
            path.cubicTo(before + a / la * r * kKappa, after - b / lb * r * kKappa, after);
        } else {
            // With y growing downwards, a positive cross product is a clockwise turn: right (1, 0)
            // then down (0, 1) gives 1.
            arcTo(path, before, after, r, a.x() * b.y() - a.y() * b.x() >= 0);
        }
    }
    if (points.size() > 1) path.lineTo(points.back());
}

// Vertices lie 2 apart along the line and alternate 2 to either side, and the last stroke returns
// to the line at `to`. A length of 5 gives vertices at 0, 2 and 4. The literal 2.0 in the loop's
// bound has to agree with kZigZagStep, or the teeth stop short or overshoot.
void continueZigZagLine(QPainterPath& path, QPointF from, QPointF to) {
    const double d = length(to - from);
    if (d == 0) {
        path.lineTo(to);
        return;
    }
    const QPointF u = (to - from) / d;
    const QPointF v(-u.y(), u.x());
    for (int k = 0; 2.0 * k <= d; ++k) {
        const QPointF along = from + token_outline::kZigZagStep * k * u;
        path.lineTo(along + (k % 2 == 0 ? 1 : -1) * token_outline::kZigZagAmplitude * v);
    }
    path.lineTo(to);
}

// The first box of a token that goes on at the start of the next line, drawn on its own: open on the right.
QPainterPath pathForOpeningNotIntersectingBox(const QRectF& box) {
    const double l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
    QPainterPath path;
    path.moveTo(l, t + kCornerLead);
    continuePathTo(path, {{l, t + kCornerLead}, {l, t}, {r, t}});
    continueZigZagLine(path, {r, t}, {r, b});
    continuePathTo(path, {{r, b}, {l, b}, {l, b - kCornerLead}});
    // The outline above ends at the lower end of the left side; this second subpath draws the
    // straight piece up to its start.
    path.moveTo(l, t + kCornerLead);
    path.lineTo(l, b - kCornerLead);
    path.closeSubpath();
    return path;
}

QPainterPath pathForBoxes(const std::vector<QRectF>& boxes, bool isBoundOnLeft, bool openingNotIntersecting) {
    const size_t n = boxes.size();
    const size_t s = openingNotIntersecting ? 1 : 0;
    QPainterPath path;
    // With the first box drawn separately, a token of one box leaves nothing to add.
    if (n <= s) return path;
    const QRectF& first = boxes[s];
    path.moveTo(first.left(), first.top() + kCornerLead);
    continuePathTo(path, {{first.left(), first.top() + kCornerLead},
                          first.topLeft(),
                          first.topRight(),
                          {first.right(), first.top() + kCornerLead}});
    for (size_t i = s; i < n; ++i) {
        const QRectF& bi = boxes[i];
        path.lineTo(bi.right(), bi.bottom() - kCornerLead);
        if (i + 1 < n) {
            const QRectF& next = boxes[i + 1];
            continuePathTo(path, {{bi.right(), bi.bottom() - kCornerLead},
                                  bi.bottomRight(),
                                  next.topRight(),
                                  {next.right(), next.top() + kCornerLead}});
        }
    }
    const QRectF& z = boxes[n - 1];
    // One box remains after the separate one: its left side is ragged over the full height, so the
    // lower left corner isn't rounded.
    if (openingNotIntersecting && n == 2) {
        continuePathTo(path, {{z.right(), z.bottom() - kCornerLead}, z.bottomRight(), z.bottomLeft()});
        continueZigZagLine(path, z.bottomLeft(), z.topLeft());
        path.lineTo(z.left() + kCornerLead, z.top());
        return path;
    }
    continuePathTo(
        path,
        {{z.right(), z.bottom() - kCornerLead}, z.bottomRight(), z.bottomLeft(), {z.left(), z.bottom() - kCornerLead}});
    // Starting from the last box, each pass climbs one left side and steps over to the box above.
    // The bound is at least 1, so the unsigned j can't wrap.
    for (size_t j = n - 1; j >= s + 1; --j) {
        const QRectF& bj = boxes[j];
        const QRectF& above = boxes[j - 1];
        path.lineTo(bj.left(), bj.top() + kCornerLead);
        // Equal left edges need no step; the next line simply runs on upwards.
        if (above.left() != bj.left())
            continuePathTo(path, {{bj.left(), bj.top() + kCornerLead},
                                  bj.topLeft(),
                                  above.bottomLeft(),
                                  {above.left(), above.bottom() - kCornerLead}});
    }
    // A plain left side closes the figure at its start. It is ragged instead when the token is
    // bound on the left or its first box was drawn separately.
    if (!openingNotIntersecting && !isBoundOnLeft) {
        path.lineTo(first.left(), first.top() + kCornerLead);
        return path;
    }
    log().finest(" _TokenPathBuilder._pathForBoxes(): isBoundOnLeft");
    continueZigZagLine(path, first.bottomLeft(), first.topLeft());
    path.lineTo(first.left() + kCornerLead, first.top());
    return path;
}

// Edges that only touch count as overlapping: 0-10 and 10-20 give true.
bool overlapHorizontally(const QRectF& a, const QRectF& b) {
    return !(a.right() < b.left() || a.left() > b.right());
}

}  // namespace

namespace token_outline {

std::vector<QRectF> mergeHorizontalBoxes(const std::vector<QRectF>& boxes) {
    std::vector<QRectF> out;
    if (boxes.empty()) return out;
    QRectF acc = boxes.front();
    for (size_t i = 1; i < boxes.size(); ++i) {
        const QRectF& next = boxes[i];
        // The vertical test is strict, so a row starting exactly where the one above ends isn't
        // merged with it.
        if (acc.bottom() > next.top() && acc.top() < next.bottom() && next.left() > acc.left() &&
            next.right() > acc.right()) {
            acc = QRectF(QPointF(acc.left(), acc.top()), QPointF(next.right(), std::max(acc.bottom(), next.bottom())));
        } else {
            out.push_back(acc);
            acc = next;
        }
    }
    out.push_back(acc);
    return out;
}

QPainterPath buildTokenPath(const std::vector<QRectF>& boxes, bool isBoundOnLeft, bool openingNotIntersecting) {
    if (boxes.empty()) return {};
    const std::vector<QRectF> merged = mergeHorizontalBoxes(boxes);
    // A first box at x 200-300 over a second at 0-80 can't form one stepped figure, so it is drawn
    // alone; a second box at 0-250 would overlap it and keep them joined.
    const bool separate =
        openingNotIntersecting || (!isBoundOnLeft && merged.size() >= 2 && !overlapHorizontally(merged[0], merged[1]));
    QPainterPath path;
    if (separate) path.addPath(pathForOpeningNotIntersectingBox(merged[0]));
    path.addPath(pathForBoxes(merged, isBoundOnLeft, separate));
    // With the default odd-even rule, areas where subpaths overlap could be left unfilled.
    path.setFillRule(Qt::WindingFill);
    return path;
}

}  // namespace token_outline
}  // namespace mivra
