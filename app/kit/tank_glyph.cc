#include "kit/tank_glyph.h"

#include "kit/motion.h"
#include "kit/palette.h"
#include "kit/shapes.h"

#include <QElapsedTimer>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>

namespace tarn::room {
namespace {

constexpr int kFrameMs = 33;  // at most 30 frames a second

// One closed wave: the surface from 2 points left of the tank to 2 points
// right of it, closed 2 points below its bottom, so the clip to the tank
// shapes the water's edges.
QPainterPath surface(const QRectF& tank, double line, double amplitude, double omega, double t,
                     double phase, double lift) {
  QPainterPath path;
  const double left = tank.left() - 2, right = tank.right() + 2, bottom = tank.bottom() + 2;
  path.moveTo(left, bottom);
  for (double x = left; x <= right; x += 1)
    path.lineTo(x, line - lift + amplitude * std::sin(omega * t + x * 0.125 + phase));
  path.lineTo(right, bottom);
  path.closeSubpath();
  return path;
}

double steadySeconds() {
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.nsecsElapsed() / 1e9;
}

QRectF tankRect(const QSizeF& size) {
  return QRectF(0, 0, size.width(), size.height() - 3).adjusted(1.25, 1.25, -1.25, -1.25);
}

QPainterPath tankPath(const QSizeF& size) { return roundedShape(tankRect(size), 13); }

// The parts of a frame that do not move: the shadow and body behind the
// water, the floor line and outline in front of it.
void paintTankBack(QPainter& painter, const QSizeF& size, bool dark) {
  const QPainterPath body = tankPath(size);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(body.translated(0, 3), tarnInk.resolve(dark));
  painter.fillPath(body, tarnCard.resolve(dark));
  painter.restore();
}

void paintTankFront(QPainter& painter, const QSizeF& size, double floor, bool dark) {
  const QRectF tank = tankRect(size);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double floorY = tank.bottom() - tank.height() * floor;
  const double length = tank.width() - 16;
  constexpr double kFloorWidth = 3.5;
  QPen floorPen(tarnInk.resolve(dark), kFloorWidth, Qt::CustomDashLine, Qt::RoundCap, Qt::MiterJoin);
  floorPen.setMiterLimit(10);
  // Qt counts dash lengths in pen widths.
  floorPen.setDashPattern({length / 6.2 / kFloorWidth, length / 9.3 / kFloorWidth});
  painter.setPen(floorPen);
  painter.drawLine(QPointF(tank.left() + 8, floorY), QPointF(tank.right() - 8, floorY));
  painter.setPen(QPen(tarnInk.resolve(dark), 2.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tankPath(size));
  painter.restore();
}

// The two waves, clipped to the tank.
void paintTankWater(QPainter& painter, const QSizeF& size, const TankFrame& frame, double seconds, bool dark) {
  const QRectF tank = tankRect(size);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(tankPath(size), Qt::IntersectClip);
  const double line = tank.bottom() - tank.height() * frame.water;
  const double amplitude = frame.moving ? 2.4 : 1.6;
  const double omega = frame.moving ? 2.4 : 0.9;
  painter.fillPath(surface(tank, line, amplitude, omega, seconds, 1.6, 2.5), tarnFoam.resolve(dark));
  painter.fillPath(surface(tank, line, amplitude, omega, seconds, 0, 0),
                   (frame.over ? tarnCoral : tarnSea).resolve(dark));
  painter.restore();
}

// A transparent image of `size` points at `ratio` with `paint` drawn on it:
// a still layer of the tank, or the tray's glyph.
QImage layerImage(const QSizeF& size, qreal ratio, const std::function<void(QPainter&)>& paint) {
  QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paint(painter);
  return image;
}

}  // namespace

void paintTankFrame(QPainter& painter, const QSizeF& size, const TankFrame& frame, double seconds, bool dark) {
  paintTankBack(painter, size, dark);
  paintTankWater(painter, size, frame, seconds, dark);
  paintTankFront(painter, size, frame.floor, dark);
}

TankGlyph::TankGlyph(double water, double floor, bool over, bool moving, QWidget* parent)
    : QWidget(parent), frame_{water, floor, over, moving} {
  timer_.setInterval(kFrameMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  setOver(over);
}

void TankGlyph::setLevels(double water, double floor) {
  if (water == frame_.water && floor == frame_.floor) return;
  frame_.water = water;
  frame_.floor = floor;
  update();
}

void TankGlyph::setOver(bool over) {
  frame_.over = over;
  setAccessibleName(over ? "Disk is over your floor" : "Disk has room before your floor");
  update();
}

void TankGlyph::setMoving(bool moving) {
  frame_.moving = moving;
  update();
}

void TankGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double t = reduceMotion() ? 0 : steadySeconds();
  const bool dark = isDark(palette());
  // Stroking the dashed floor and the outline costs more than the waves, so
  // the still layers are drawn once and each frame draws only the waves.
  // The engine's device is the real target: the backing store, or the image
  // a render() was redirected to, whose ratio may not be the screen's.
  const qreal ratio = painter.paintEngine()->paintDevice()->devicePixelRatioF();
  const LayerKey key{size(), ratio, dark, frame_.floor};
  if (!(key == layerKey_)) {
    layerKey_ = key;
    back_ = layerImage(size(), key.ratio, [&](QPainter& p) { paintTankBack(p, size(), dark); });
    front_ = layerImage(size(), key.ratio, [&](QPainter& p) { paintTankFront(p, size(), frame_.floor, dark); });
  }
  painter.drawImage(QPointF(0, 0), back_);
  paintTankWater(painter, size(), frame_, t, dark);
  painter.drawImage(QPointF(0, 0), front_);
}

void TankGlyph::showEvent(QShowEvent*) {
  if (!reduceMotion()) timer_.start();
}

void TankGlyph::hideEvent(QHideEvent*) { timer_.stop(); }

QImage tankGlyph(double water, double floor, qreal devicePixelRatio) {
  const QSizeF size(14, 16);
  return layerImage(size, devicePixelRatio, [&](QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    // y grows upwards, as in the Mac's unflipped image.
    painter.translate(0, size.height());
    painter.scale(1, -1);

    const QRectF tank(0.75, 0.75, size.width() - 1.5, size.height() - 1.5);
    QPainterPath outline;
    outline.addRoundedRect(tank, 3.5, 3.5);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);

    const double waterTop = tank.top() + tank.height() * water;
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(QRectF(tank.left(), tank.top(), tank.width(), waterTop - tank.top()).normalized(),
                     Qt::black);
    painter.restore();

    const double floorY = tank.top() + tank.height() * floor;
    constexpr double kFloorWidth = 1.25;
    QPen floorPen(Qt::black, kFloorWidth, Qt::CustomDashLine, Qt::FlatCap);
    floorPen.setDashPattern({2 / kFloorWidth, 1.5 / kFloorWidth});
    painter.setPen(floorPen);
    painter.setCompositionMode(floorY < waterTop ? QPainter::CompositionMode_DestinationOut
                                                 : QPainter::CompositionMode_SourceOver);
    painter.drawLine(QPointF(tank.left() + 1.5, floorY), QPointF(tank.right() - 1.5, floorY));
  });
}

QImage tintTemplate(const QImage& image, const QColor& colour) {
  QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&tinted);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(QPointF(0, 0), tinted.deviceIndependentSize()), colour);
  return tinted;
}

QImage trayTank(double water, double floor, bool dark, qreal devicePixelRatio) {
  constexpr qreal kHalo = 1;
  const QSizeF size = QSizeF(14, 16) + QSizeF(2 * kHalo, 2 * kHalo);
  return layerImage(size, devicePixelRatio, [&](QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline's outer edge (the glyph's own rectangle, corner radius
    // 3.5 + 0.75) grown by the halo. Cut-outs of the floor in the water show
    // the badge too, so the dashes read the same on any panel.
    const qreal radius = 3.5 + 0.75 + kHalo;
    QPainterPath badge;
    badge.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    painter.fillPath(badge, tarnPaper.resolve(dark));
    const QImage glyph = tintTemplate(tankGlyph(water, floor, devicePixelRatio), tarnText.resolve(dark));
    painter.drawImage(QPointF(kHalo, kHalo), glyph);
  });
}

QIcon tankTrayIcon(double water, double floor, const QPalette& palette) {
  QIcon icon;
  for (qreal ratio : {1.0, 2.0, 3.0})
    icon.addPixmap(QPixmap::fromImage(trayTank(water, floor, isDark(palette), ratio)));
  return icon;
}

}  // namespace tarn::room
