#pragma once

// The app's own preview window, standing in for Quick Look: the first of the
// given files as an image, as the head of a text file, or else as its name,
// kind and size. The window fits what it shows and its title: a picture is
// read scaled down to at most 960 × 720, keeping its aspect ratio; the text
// head is 720 × 560. Space or Escape closes it, as they close Quick Look.
//
// Main thread only, like every widget.

#include <QStringList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace tarn::room {

class FilePreview : public QWidget {
  Q_OBJECT

 public:
  enum class Shows { Nothing, Image, Text, Details };

  // The most of a text file read for its head.
  static constexpr qint64 kTextHead = 64 * 1024;

  explicit FilePreview(QWidget* parent = nullptr);

  // Shows the first of `paths` and brings the window to the front, centred
  // on `over` (the dashboard window's frame) when that is given; a window
  // already showing is refilled in place.
  void showItems(const QStringList& paths, const QRect& over = QRect());

  const QStringList& items() const { return items_; }
  Shows shows() const { return shows_; }
  // The details' or the text's words, for tests and accessibility.
  QString shownText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fill(const QString& path);

  QStringList items_;
  Shows shows_ = Shows::Nothing;
  QLabel* image_;
  QPlainTextEdit* text_;
  QLabel* details_;
};

}  // namespace tarn::room
