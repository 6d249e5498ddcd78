/*
 * Tracks whether the pointer is over a control by filtering its Enter, Leave and Hide events into
 * set(), which stores the state and reports each change through the callback.
 */
#include "kit/hover_watch.h"

#include <QEvent>
#include <QWidget>

namespace tarn::room {

HoverWatch::HoverWatch(QWidget* control, std::function<void(bool hovering, bool animate)> changed)
    : QObject(control), changed_(std::move(changed)) {
  // The watch is the control's child, so it is destroyed with the control.
  control->installEventFilter(this);
}

bool HoverWatch::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      set(true, /*animate=*/true);
      break;
    case QEvent::Leave:
      set(false, /*animate=*/true);
      break;
    case QEvent::Hide:
      // Sent to the control also when only its window hides.
      set(false, /*animate=*/false);
      break;
    default:
      break;
  }
  // Never consumes the event, so the control still gets its own enter, leave and hide handling.
  return QObject::eventFilter(watched, event);
}

void HoverWatch::set(bool hovering, bool animate) {
  // Only an animated repeat of the current state is dropped. A Hide always reaches the callback,
  // even when the state is already off, so the look is put at rest.
  if (hovering == hovering_ && animate) return;
  hovering_ = hovering;
  if (changed_) changed_(hovering, animate);
}

}  // namespace tarn::room
