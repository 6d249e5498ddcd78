#pragma once

// Whether the pointer is over a control, kept from the control's enter and
// leave events. Hiding the control, or the window that holds it, ends the
// hover at once: a window hidden under the pointer gets no leave event, so
// a popover shown again would otherwise keep the hovered look of a row or
// button the pointer left while it was away. The hoverable controls (place
// rows, round icons) all keep their hover here. Main thread only.

#include <QObject>

#include <functional>

class QWidget;

namespace tarn::room {

class HoverWatch : public QObject {
  Q_OBJECT
 public:
  // Watches `control` and lives as its child. `changed` runs on each change
  // with the new state; `animate` is false when a hide ended the hover, so
  // the look is at rest before the control shows again.
  HoverWatch(QWidget* control, std::function<void(bool hovering, bool animate)> changed);

  bool hovering() const { return hovering_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void set(bool hovering, bool animate);

  std::function<void(bool, bool)> changed_;
  bool hovering_ = false;
};

}  // namespace tarn::room
