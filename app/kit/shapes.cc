#include "kit/shapes.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace tarn::room {
namespace {

// The continuous corner, as offsets in units of the radius from the corner
// point along the two edges: the curve leaves the edge kCornerReach radii
// before the corner and is drawn with three cubic segments.
constexpr qreal kCornerReach = 1.52866483;

// Adds one continuous corner. `corner` is the rectangle's corner point, `a`
// the unit vector from the corner back along the incoming edge and `b` along
// the outgoing edge; the path is at corner + a * reach * r on entry.
void addContinuousCorner(QPainterPath& path, QPointF corner, QPointF a, QPointF b, qreal r) {
  auto at = [&](qreal along_a, qreal along_b) { return corner + a * along_a * r + b * along_b * r; };
  path.cubicTo(at(1.08849323, 0), at(0.86840689, 0), at(0.66993427, 0.06549600));
  path.cubicTo(at(0.37282392, 0.16221701), at(0.16221701, 0.37282392), at(0.06549600, 0.66993427));
  path.cubicTo(at(0, 0.86840689), at(0, 1.08849323), at(0, kCornerReach));
}

}  // namespace

QPainterPath capsuleShape(const QRectF& rect) {
  QPainterPath path;
  const qreal r = std::min(rect.width(), rect.height()) / 2;
  path.addRoundedRect(rect, r, r);
  return path;
}

QPainterPath roundedShape(const QRectF& rect, qreal radius) {
  QPainterPath path;
  const qreal shorter = std::min(rect.width(), rect.height());
  if (radius <= 0 || shorter <= 0) {
    path.addRect(rect);
    return path;
  }
  if (radius * kCornerReach > shorter / 2) {
    const qreal r = std::min(radius, shorter / 2);
    path.addRoundedRect(rect, r, r);
    return path;
  }
  const qreal reach = radius * kCornerReach;
  const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
  path.moveTo(l + reach, t);
  path.lineTo(r - reach, t);
  addContinuousCorner(path, {r, t}, {-1, 0}, {0, 1}, radius);
  path.lineTo(r, b - reach);
  addContinuousCorner(path, {r, b}, {0, -1}, {-1, 0}, radius);
  path.lineTo(l + reach, b);
  addContinuousCorner(path, {l, b}, {1, 0}, {0, -1}, radius);
  path.lineTo(l, t + reach);
  addContinuousCorner(path, {l, t}, {0, 1}, {1, 0}, radius);
  path.closeSubpath();
  return path;
}

QPainterPath shapePath(Shape shape, const QRectF& rect, qreal radius) {
  switch (shape) {
    case Shape::kRounded:
      return roundedShape(rect, radius);
    case Shape::kCapsule:
      return capsuleShape(rect);
    case Shape::kCircle: {
      QPainterPath path;
      path.addEllipse(rect);
      return path;
    }
  }
  return {};
}

void strokeInside(QPainter& painter, Shape shape, const QRectF& rect, qreal radius, qreal width,
                  const QColor& colour) {
  if (width <= 0) return;
  const qreal half = width / 2;
  QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  painter.save();
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(shapePath(shape, rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
  painter.restore();
}

}  // namespace tarn::room
