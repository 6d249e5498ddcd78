#pragma once

// Test helpers for widgets drawn offscreen (QT_QPA_PLATFORM=offscreen):
// rendering into images at device pixel ratio 4, so a pixel well inside a
// shape is exactly its colour, reading pixels by logical position, hovering
// and pressing, and waiting for animations to come to rest. Header only, for
// the kit's tests and the views built on the kit.

#include "kit/palette.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace tarn::room::test {

inline constexpr qreal kRatio = 4;

// Shows the widget in the given appearance (offscreen under CTest), laid out
// at `size` (its size hint when empty), with every pending layout done.
inline void prepare(QWidget& widget, bool dark, QSize size = {}) {
  widget.setPalette(appearancePalette(dark));
  widget.show();
  QApplication::sendPostedEvents();
  widget.resize(size.isEmpty() ? widget.sizeHint() : size);
  if (widget.layout()) widget.layout()->activate();
  QApplication::sendPostedEvents();
  QApplication::processEvents();
}

// The widget and its children drawn on `background` (transparent unless
// given) at `ratio`.
inline QImage render(QWidget& widget, qreal ratio = kRatio, QColor background = Qt::transparent) {
  QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(background);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The device pixel that holds the logical point (x, y).
inline QColor pixelAt(const QImage& image, qreal x, qreal y) {
  const qreal ratio = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
}

inline QString hex(const QColor& colour) { return colour.name(QColor::HexArgb); }

// Whether any device pixel inside the logical rectangle is exactly `colour`.
inline bool containsColour(const QImage& image, const QRectF& area, const QColor& colour) {
  const qreal ratio = image.devicePixelRatio();
  const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & image.rect();
  for (int y = pixels.top(); y <= pixels.bottom(); ++y)
    for (int x = pixels.left(); x <= pixels.right(); ++x)
      if (image.pixelColor(x, y) == colour) return true;
  return false;
}

// Whether every device pixel inside the logical rectangle is `colour`.
inline bool allColour(const QImage& image, const QRectF& area, const QColor& colour) {
  const qreal ratio = image.devicePixelRatio();
  const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect() & image.rect();
  for (int y = pixels.top(); y <= pixels.bottom(); ++y)
    for (int x = pixels.left(); x <= pixels.right(); ++x)
      if (image.pixelColor(x, y) != colour) return false;
  return true;
}

// Runs events for `ms` milliseconds.
inline void wait(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs events until no animation under `widget` runs; false if one still
// runs after a generous 10 s.
inline bool settle(QWidget& widget) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 10000) {
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    bool running = false;
    for (auto* animation : widget.findChildren<QAbstractAnimation*>())
      running = running || animation->state() == QAbstractAnimation::Running;
    if (!running) return true;
  }
  return false;
}

// The pointer entering (or leaving) the widget.
inline void hover(QWidget& widget, bool entering) {
  const QPointF inside = QRectF(widget.rect()).center();
  if (entering) {
    QEnterEvent enter(inside, inside, widget.mapToGlobal(inside));
    QApplication::sendEvent(&widget, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&widget, &leave);
  }
}

// A left click at the logical point, or the widget's centre.
inline void click(QWidget& widget, QPointF at = {-1, -1}) {
  const QPointF local = at.x() < 0 ? QRectF(widget.rect()).center() : at;
  const QPointF global = widget.mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&widget, &release);
}

}  // namespace tarn::room::test
