/*
 * Draws named icons as filled painter paths on a 24-unit grid. symbolShape maps a name to a path
 * built by one of the helpers, and stroked turns each line into a filled outline, so every symbol
 * is painted with a brush and no pen. paintSymbol scales the grid so that 24 units span 1.2 × the
 * point size and centres it on a point, while symbolSize and SymbolLabel::sizeHint report the
 * matching box. An unknown name yields an empty path, which hasSymbol reports as false and
 * paintSymbol skips.
 */
#include "kit/symbols.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <cmath>

namespace tarn::room {
namespace {

// The grid is 24 units square, drawn 1.2 × the point size high, like a
// glyph's line height.
constexpr qreal kGrid = 24;
constexpr qreal kGridPerPoint = 1.2;
constexpr qreal kPi = 3.14159265358979;

// Stroke width in grid units: regular 1.8, bold 2.55, heavy 2.8.
qreal strokeUnits(QFont::Weight weight) { return 1.8 + (static_cast<int>(weight) - 400) * 0.0025; }

// Turns a centre line into an area `width` wide, so strokes can be united with or subtracted from
// filled shapes.
QPainterPath stroked(const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(cap);
  stroker.setJoinStyle(Qt::RoundJoin);
  // Strokes overlap themselves; only the non-zero rule fills them whole.
  QPainterPath outline = stroker.createStroke(path);
  outline.setFillRule(Qt::WindingFill);
  return outline;
}

QPainterPath circle(QPointF centre, qreal r) {
  QPainterPath path;
  path.addEllipse(centre, r, r);
  return path;
}

QPainterPath rounded(QRectF rect, qreal r) {
  QPainterPath path;
  path.addRoundedRect(rect, r, r);
  return path;
}

// A four-pointed star with concave sides.
void addSparkle(QPainterPath& path, qreal cx, qreal cy, qreal r) {
  // The control points sit only 0.16 r from the centre, which pulls each side inwards; at r 8.4
  // they sit 1.344 units off the centre.
  const qreal k = r * 0.16;
  path.moveTo(cx, cy - r);
  path.quadTo(cx + k, cy - k, cx + r, cy);
  path.quadTo(cx + k, cy + k, cx, cy + r);
  path.quadTo(cx - k, cy + k, cx - r, cy);
  path.quadTo(cx - k, cy - k, cx, cy - r);
  path.closeSubpath();
}

QPainterPath lockOpen(qreal w) {
  QPainterPath body = rounded({3, 11, 14, 11}, 2.5);
  QPainterPath keyhole = circle({10, 15.4}, 1.7);
  keyhole.addRect(9.3, 15.4, 1.4, 3.4);
  // The keyhole's circle and slot overlap, so simplified merges them into one region before it is
  // cut out of the body.
  body = body.subtracted(keyhole.simplified());
  QPainterPath shackle;
  shackle.moveTo(13, 11.5);
  shackle.lineTo(13, 6.5);
  // The arc starts at the left of its box (13, 6.5) and sweeps clockwise over the top to (21,
  // 6.5). The right leg then stops at y 9, short of the body's top at 11, so the shackle stands
  // open.
  shackle.arcTo(QRectF(13, 2.5, 8, 8), 180, -180);
  shackle.lineTo(21, 9);
  return body.united(stroked(shackle, w * 1.05));
}

QPainterPath chevronRight(qreal w) {
  QPainterPath path;
  path.moveTo(9.2, 4.8);
  path.lineTo(16.2, 12);
  path.lineTo(9.2, 19.2);
  return stroked(path, w * 1.1);
}

QPainterPath clockArrow(qreal w) {
  const QPointF c(12.5, 12);
  const qreal r = 8.2;
  // The circle runs clockwise from just below nine o'clock almost all the
  // way round; the arrow sits at its open start and points back down.
  QPainterPath path;
  const qreal start = 192;
  // arcMoveTo only moves to the arc's start, and that point is kept as the arrow's tip. The -318
  // sweep leaves a 42° gap after it.
  path.arcMoveTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), start);
  const QPointF tip = path.currentPosition();
  path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), start, -318);
  path.moveTo(tip + QPointF(-3.1, -3.3));
  path.lineTo(tip);
  path.lineTo(tip + QPointF(3.2, -2.9));
  // The clock's hands: one up from the centre, one down to the right.
  path.moveTo(12.5, 7.4);
  path.lineTo(12.5, 12.2);
  path.lineTo(15.6, 14.2);
  return stroked(path, w * 0.9);
}

QPainterPath docFill() {
  QPolygonF page({{5, 2}, {13.5, 2}, {19.5, 8}, {19.5, 22}, {5, 22}});
  QPainterPath path;
  path.addPolygon(page);
  path.closeSubpath();
  // Uniting the page with a 1.6-wide stroke of its own edge rounds its corners and grows it by 0.8
  // on every side.
  path = path.united(stroked(path, 1.6));
  QPainterPath fold;
  fold.moveTo(13.4, 1);
  fold.lineTo(13.4, 8.1);
  fold.lineTo(20.5, 8.1);
  // The flat-capped fold runs from y 1 to x 20.5, past the grown page's edge, so the cut goes
  // through the outline.
  return path.subtracted(stroked(fold, 1.3, Qt::FlatCap));
}

QPainterPath internalDrive() {
  QPainterPath drive = rounded({2, 6.5, 20, 11.5}, 2.8);
  QPainterPath marks = circle({17.6, 12.25}, 1.35);
  marks.addRoundedRect(QRectF(5, 11.55, 7, 1.4), 0.7, 0.7);
  // The light and the slot become holes in the drive.
  return drive.subtracted(marks);
}

QPainterPath squareGrid() {
  QPainterPath path;
  for (qreal x : {3.0, 13.0})
    for (qreal y : {3.0, 13.0}) path.addRoundedRect(QRectF(x, y, 8, 8), 2.2, 2.2);
  return path;
}

QPainterPath magnifyingGlass(qreal w) {
  QPainterPath path = stroked(circle({10.2, 10.2}, 6.6), w);
  QPainterPath handle;
  handle.moveTo(15.2, 15.2);
  handle.lineTo(20.6, 20.6);
  return path.united(stroked(handle, w * 1.3));
}

QPainterPath sparkles() {
  QPainterPath path;
  addSparkle(path, 9.8, 14, 8.4);
  addSparkle(path, 18.6, 5.4, 3.8);
  addSparkle(path, 19.4, 17.4, 2.6);
  return path;
}

QPainterPath macWindow(qreal w) {
  QPainterPath frame = rounded({2.5, 4, 19, 16}, 3);
  QPainterPath bar;
  bar.moveTo(2.5, 8.6);
  bar.lineTo(21.5, 8.6);
  QPainterPath path = stroked(frame, w * 0.85);
  return path.united(stroked(bar, w * 0.85, Qt::FlatCap));
}

QPainterPath gearshape() {
  constexpr int kTeeth = 8;
  constexpr qreal kOuter = 10.4, kInner = 7.7;
  QPolygonF outline;
  for (int i = 0; i < kTeeth; ++i) {
    const qreal centre = i * 360.0 / kTeeth;
    // Each of the 8 teeth, spaced 45° apart, takes four points: inner ones at ±15.5° from its
    // centre and outer ones at ±8.5°.
    for (auto [radius, offset] : {std::pair{kInner, -15.5}, {kOuter, -8.5}, {kOuter, 8.5}, {kInner, 15.5}}) {
      const qreal a = (centre + offset) * kPi / 180;
      outline << QPointF(12 + radius * std::cos(a), 12 + radius * std::sin(a));
    }
  }
  QPainterPath path;
  path.addPolygon(outline);
  path.closeSubpath();
  // The 1.2 stroke rounds the polygon's sharp corners and grows it by 0.6.
  path = path.united(stroked(path, 1.2));
  return path.subtracted(circle({12, 12}, 3.4));
}

struct SymbolShape {
  QPainterPath path;  // on the 24-unit grid
  qreal width = kGrid;
};

// Only the stroked symbols use `w`; the filled ones ignore the weight.
SymbolShape symbolShape(const QString& name, QFont::Weight weight) {
  const qreal w = strokeUnits(weight);
  if (name == "lock.open.fill") return {lockOpen(w)};
  if (name == "chevron.right") return {chevronRight(w), 12};
  if (name == "clock.arrow.circlepath") return {clockArrow(w)};
  if (name == "doc.fill") return {docFill()};
  if (name == "internaldrive.fill") return {internalDrive()};
  if (name == "square.grid.2x2.fill") return {squareGrid()};
  if (name == "magnifyingglass") return {magnifyingGlass(w)};
  if (name == "sparkles") return {sparkles()};
  if (name == "macwindow") return {macWindow(w)};
  if (name == "gearshape.fill") return {gearshape()};
  return {};
}

}  // namespace

bool hasSymbol(const QString& name) { return !symbolShape(name, QFont::Normal).path.isEmpty(); }

QSizeF symbolSize(const QString& name, qreal points) {
  // At 13 points the unit is 0.65, which gives a box 15.6 high; the chevron's box is 7.8 wide.
  const qreal unit = points * kGridPerPoint / kGrid;
  // This tests the name itself rather than reading symbolShape, so a new narrow symbol needs its
  // width set here as well.
  const qreal width = name == "chevron.right" ? 12 : kGrid;
  return {width * unit, kGrid * unit};
}

void paintSymbol(QPainter& painter, const QString& name, QPointF centre, qreal points,
                 QFont::Weight weight, const QColor& colour) {
  const SymbolShape shape = symbolShape(name, weight);
  if (shape.path.isEmpty()) return;
  const qreal unit = points * kGridPerPoint / kGrid;
  // save and restore keep the transform, pen and brush from leaking into the caller's painter.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The order matters: move to the centre, scale, then shift back by half the grid, so the grid
  // point (12, 12) lands on `centre`.
  painter.translate(centre);
  painter.scale(unit, unit);
  painter.translate(-kGrid / 2, -kGrid / 2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawPath(shape.path);
  painter.restore();
}

SymbolLabel::SymbolLabel(QString symbol, qreal points, QFont::Weight weight, DynamicColor colour,
                         QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), points_(points), weight_(weight), colour_(colour) {
  // A fixed policy keeps the label at its sizeHint in layouts.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolLabel::setColour(DynamicColor colour) {
  colour_ = colour;
  update();
}

// toSize rounds to whole points, and expandedTo keeps the hint at least 1 by 1 for an unknown name
// or a size of zero.
QSize SymbolLabel::sizeHint() const { return symbolSize(symbol_, points_).toSize().expandedTo({1, 1}); }

void SymbolLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The colour is resolved on every paint, and setColour calls update so the change shows at once.
  paintSymbol(painter, symbol_, QRectF(rect()).center(), points_, weight_, colour_.resolve(this));
}

}  // namespace tarn::room
