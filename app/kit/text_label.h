#pragma once

// A line or paragraph of text in a palette colour, resolved when drawn, so
// it follows the appearance like the shapes around it.

#include "kit/palette.h"

#include <QFont>
#include <QString>
#include <QWidget>

namespace tarn::room {

class TextLabel : public QWidget {
  Q_OBJECT
 public:
  // `wraps`: a paragraph that wraps at its width and takes the height it
  // needs (never cut); otherwise one line, elided at the end when too narrow.
  TextLabel(QString text, QFont font, DynamicColor colour, bool wraps = false, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  void setColour(DynamicColor colour);
  void setAlignment(Qt::Alignment alignment);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wraps_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  DynamicColor colour_;
  bool wraps_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace tarn::room
