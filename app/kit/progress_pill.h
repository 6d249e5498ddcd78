#pragma once

// A small progress bar with a count, for a scan under way: a 54 by 10 point
// capsule filled sea to done / total (a stub of 15 % until the scan has said
// how many steps it has, and never under 8 points, so 0 % still shows a
// dot), then "3 of 13" or "Updating". A change of `done` springs the bar
// (response 0.5 s, no overshoot). Main thread only.

#include "kit/motion.h"

#include <QWidget>

#include <cstdint>

namespace tarn::room {

class ProgressPill : public QWidget {
  Q_OBJECT
 public:
  ProgressPill(int64_t done, int64_t total, QWidget* parent = nullptr);

  void setProgress(int64_t done, int64_t total);
  int64_t done() const { return done_; }
  int64_t total() const { return total_; }
  // "3 of 13" once the total is known, else "Updating".
  QString countText() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction() const;
  QString accessibleLabel() const;

  int64_t done_;
  int64_t total_;
  SpringAnimation* bar_;
};

}  // namespace tarn::room
