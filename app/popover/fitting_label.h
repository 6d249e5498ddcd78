#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include "kit/fonts.h"
#include "kit/palette.h"

namespace tarn::room {

// One line of text that shrinks to `minimumScale` of its size before it is
// cut with an ellipsis, like a label asked to fit its line.
class FittingLabel : public QWidget {
  Q_OBJECT
 public:
  FittingLabel(QFont font, DynamicColor colour, qreal minimumScale, QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  void setColour(DynamicColor colour);
  DynamicColor colour() const { return colour_; }
  // The size the text is drawn at, as a fraction of its own (1 when it
  // fits), and whether it is cut, in the current width.
  qreal drawnScale() const;
  bool cut() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  FittedLine fitted() const;

  QString text_;
  DynamicColor colour_;
  qreal minimumScale_;
};

}  // namespace tarn::room
