#pragma once

// The panel that asks the user to turn on Full Disk Access: a sun tile with
// an open lock, a title, an explanation, and the buttons "Not now" and
// "Open Settings". 400 points wide; its height follows its text, which
// wraps and is never cut. It knows nothing of windows or settings: the two
// callbacks do the work, once per click, on the main thread.

#include <QWidget>

#include <functional>

namespace tarn::room {

class ChunkyButton;
class TextLabel;

class FullDiskAccessView : public QWidget {
  Q_OBJECT
 public:
  FullDiskAccessView(std::function<void()> open, std::function<void()> later, QWidget* parent = nullptr);

  TextLabel* title() const { return title_; }
  TextLabel* explanation() const { return explanation_; }
  ChunkyButton* notNowButton() const { return notNow_; }
  ChunkyButton* openSettingsButton() const { return openSettings_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void fitHeight();

  TextLabel* title_;
  TextLabel* explanation_;
  ChunkyButton* notNow_;
  ChunkyButton* openSettings_;
};

}  // namespace tarn::room
