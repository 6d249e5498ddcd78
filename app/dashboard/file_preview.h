#pragma once

// The app's own preview window, standing in for Quick Look: the first of the
// given files as an image, as the head of a text file, or else as its name,
// kind and size. The window fits what it shows and its title: a picture is
// read scaled down to at most 960 × 720, keeping its aspect ratio; the text
// head is 720 × 560. Each item gets that size whatever the window showed
// before, and never more than the screen's available area: there the title
// elides (the window manager does) and so does the name line of the details.
// Space or Escape closes it, as they close Quick Look.
//
// Main thread only, like every widget.

#include <QMargins>
#include <QRect>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace tarn::room {

// Where a preview that would like the client size `wanted` goes, given the
// window manager's `frame` around it and the `available` area of the
// screen: no larger than that area less the frame, its frame centred on
// `over` (the dashboard window's frame; the area's centre when empty) and
// then moved inside the area. Returns the client geometry.
QRect placePreview(QSize wanted, const QMargins& frame, const QRect& available, const QRect& over);

class FilePreview : public QWidget {
  Q_OBJECT

 public:
  enum class Shows { Nothing, Image, Text, Details };

  // The most of a text file read for its head.
  static constexpr qint64 kTextHead = 64 * 1024;

  explicit FilePreview(QWidget* parent = nullptr);

  // Shows the first of `paths` and brings the window to the front, centred
  // on `over` (the dashboard window's frame) when that is given, on the
  // screen `over` lies on. `frame` is the window manager's frame around a
  // window, as around the dashboard's: the preview's own is not known
  // before it shows. A window already showing is refilled in place.
  void showItems(const QStringList& paths, const QRect& over = QRect(), const QMargins& frame = QMargins());

  const QStringList& items() const { return items_; }
  Shows shows() const { return shows_; }
  // The details' or the text's words, for tests and accessibility.
  QString shownText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Fills the window for `path` within `room` and returns the client size
  // it wants.
  QSize fill(const QString& path, QSize room);

  QStringList items_;
  Shows shows_ = Shows::Nothing;
  QLabel* image_;
  QPlainTextEdit* text_;
  QLabel* details_;
};

}  // namespace tarn::room
