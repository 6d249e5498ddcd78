#pragma once

// The symbols Tarn Room draws, under the names the Mac gives its system
// symbols. Linux has no such set, so these are our own, drawn on a 24-unit
// grid from paths: filled shapes for the ".fill" names, strokes whose width
// follows the weight for the others.

#include "kit/palette.h"

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;

namespace tarn::room {

// The names there are: lock.open.fill, chevron.right, clock.arrow.circlepath,
// doc.fill, internaldrive.fill, square.grid.2x2.fill, magnifyingglass,
// sparkles, macwindow, gearshape.fill.
bool hasSymbol(const QString& name);

// The box a symbol takes at `points` of size, as a glyph of a font at that
// size would: about 1.2 × points high; narrow symbols are narrower.
QSizeF symbolSize(const QString& name, qreal points);

// Draws the symbol centred on `centre`. An unknown name draws nothing.
void paintSymbol(QPainter& painter, const QString& name, QPointF centre, qreal points,
                 QFont::Weight weight, const QColor& colour);

// A symbol as a widget of its own, for rows of text and symbols.
class SymbolLabel : public QWidget {
  Q_OBJECT
 public:
  SymbolLabel(QString symbol, qreal points, QFont::Weight weight, DynamicColor colour,
              QWidget* parent = nullptr);

  void setColour(DynamicColor colour);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  qreal points_;
  QFont::Weight weight_;
  DynamicColor colour_;
};

}  // namespace tarn::room
