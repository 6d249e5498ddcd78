#pragma once

// The shapes every sticker face is cut from, and their inner borders.

#include <QPainterPath>
#include <QRectF>

class QPainter;
class QColor;

namespace tarn::room {

// A rounded rectangle with continuous-curvature corners: each corner eases
// into its edges over about 1.53 × radius instead of meeting them with a kink
// the way a circular arc does. Where the rectangle is too small for that, the
// corner falls back to a circular arc, and a radius of half the shorter side
// or more gives a capsule.
QPainterPath roundedShape(const QRectF& rect, qreal radius);
// A capsule: ends that are half circles across the shorter side.
QPainterPath capsuleShape(const QRectF& rect);

enum class Shape { kRounded, kCapsule, kCircle };

// The shape on `rect`; `radius` counts for kRounded only.
QPainterPath shapePath(Shape shape, const QRectF& rect, qreal radius);

// Strokes the shape's border along its inside edge, `width` wide, so the
// border never draws outside the shape (the path is inset by half the width
// and a rounded corner's radius shrinks with it).
void strokeInside(QPainter& painter, Shape shape, const QRectF& rect, qreal radius, qreal width,
                  const QColor& colour);

}  // namespace tarn::room
