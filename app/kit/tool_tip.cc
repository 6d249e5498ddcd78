#include "kit/tool_tip.h"

#include <QCursor>
#include <QToolTip>
#include <QWidget>

namespace tarn::room {

void setLiveToolTip(QWidget* widget, const QString& text) {
  const QString old = widget->toolTip();
  if (text == old) return;
  widget->setToolTip(text);
  // Qt tells which text shows, not whose tip it is: a tip showing exactly
  // the old text is taken for this widget's.
  if (old.isEmpty() || !QToolTip::isVisible() || QToolTip::text() != old) return;
  if (text.isEmpty()) {
    QToolTip::hideText();
  } else {
    // Tips stand at the pointer, and the pointer rests on the widget.
    QToolTip::showText(QCursor::pos(), text, widget);
  }
}

}  // namespace tarn::room
