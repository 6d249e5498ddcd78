#pragma once

// The disk as a small water tank: the water stands as high as the free
// space and a dashed line marks the floor the user keeps free. Levels are
// fractions of the tank's height (0 bottom, 1 top), drawn as given: neither
// drawing clamps them.

#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace tarn::room {

struct TankFrame {
  double water = 0;
  double floor = 0;
  bool over = false;    // free space is below the floor: coral water
  bool moving = false;  // a scan runs: higher, faster waves
};

// Draws one frame of the animated tank on a canvas of `size` points with
// its top left at the painter's origin, at `seconds` on any steady clock.
void paintTankFrame(QPainter& painter, const QSizeF& size, const TankFrame& frame, double seconds,
                    bool dark);

// The animated tank of the popover's hero; it fills the frame it is given
// (46 by 56 points there). It redraws at most 30 times a second, and only
// while it is shown and the desktop does not ask for reduced motion, in
// which case it stands still at t = 0. Main thread only.
class TankGlyph : public QWidget {
  Q_OBJECT
 public:
  TankGlyph(double water, double floor, bool over, bool moving, QWidget* parent = nullptr);

  void setLevels(double water, double floor);
  void setOver(bool over);
  void setMoving(bool moving);
  const TankFrame& frame() const { return frame_; }
  // Whether frames are being scheduled right now.
  bool animating() const { return timer_.isActive(); }

  QSize sizeHint() const override { return {46, 56}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct LayerKey {
    QSize size;
    qreal ratio = 0;
    bool dark = false;
    double floor = 0;
    bool operator==(const LayerKey&) const = default;
  };

  TankFrame frame_;
  QTimer timer_;
  LayerKey layerKey_;
  QImage back_;   // shadow and body
  QImage front_;  // floor line and outline
};

// The 14 by 16 point tank for the tray: outline, water and floor in black
// on transparent, like a Mac template image, at `devicePixelRatio`. A floor
// under the water line is cut out of the water as dashed gaps; a floor at
// or above it is drawn as black dashes.
QImage tankGlyph(double water, double floor, qreal devicePixelRatio = 1);

// The template image recoloured: every pixel takes `colour`, keeping its
// alpha.
QImage tintTemplate(const QImage& image, const QColor& colour);
// The tank as the tray shows it. Linux trays don't tint template images, and
// the palette says nothing sure about the panel's colour, so the glyph
// carries its own ground: the template in the palette's text colour on a
// badge of its paper colour that fills the tank's air and rings the outline
// with a 1-point halo. It reads on a panel of either brightness. 16 by 18
// points at `devicePixelRatio`.
QImage trayTank(double water, double floor, bool dark, qreal devicePixelRatio);
// The tray's icon for the given levels in `palette`'s appearance, at 1×, 2×
// and 3× so the tray picks a sharp one.
QIcon tankTrayIcon(double water, double floor, const QPalette& palette);

}  // namespace tarn::room
