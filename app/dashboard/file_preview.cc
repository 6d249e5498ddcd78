#include "dashboard/file_preview.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <optional>

namespace tarn::room {

namespace {

// The largest a picture is shown, the smallest window, and the sizes of the
// text head and of the details.
constexpr QSize kImageRoom(960, 720);
constexpr QSize kSmallestWindow(320, 240);
constexpr QSize kTextSize(720, 560);
constexpr QSize kDetailsSize(420, 260);
constexpr int kDetailsMargin = 24;
// Room a title bar keeps for its buttons and edges besides the title.
constexpr int kTitleBarControls = 200;
// Qt decodes at most 128 MB at once by default. A decoder that cannot scale
// while it reads (BMP, GIF, TIFF) decodes the whole picture before scaling
// it, and a 6000 × 6200 BMP alone takes 149 MB decoded; such a read may take
// this much, still far from a corrupt header's gigabytes.
constexpr int kWholeDecodeLimitMB = 512;

// Raises Qt's decoding limit, process-wide, for as long as it lives. The
// preview reads on the main thread and puts the limit back before anything
// else runs there.
class RaisedDecodeLimit {
 public:
  explicit RaisedDecodeLimit(int megabytes) : saved_(QImageReader::allocationLimit()) {
    if (saved_ != 0 && saved_ < megabytes) QImageReader::setAllocationLimit(megabytes);
  }
  ~RaisedDecodeLimit() { QImageReader::setAllocationLimit(saved_); }
  RaisedDecodeLimit(const RaisedDecodeLimit&) = delete;
  RaisedDecodeLimit& operator=(const RaisedDecodeLimit&) = delete;

 private:
  const int saved_;
};

// The picture at `path` scaled down to fit `room`, keeping its aspect
// ratio; null when it is no picture Qt reads.
QImage readPicture(const QString& path, QSize room) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (!reader.canRead()) return QImage();
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > room.width() || size.height() > room.height())) {
    reader.setScaledSize(size.scaled(room, Qt::KeepAspectRatio));
  }
  std::optional<RaisedDecodeLimit> whole;
  if (!reader.supportsOption(QImageIOHandler::ScaledSize)) whole.emplace(kWholeDecodeLimitMB);
  return reader.read();
}

// `size` widened so that the title bar shows all of `title` (the caller
// bounds it by the screen).
QSize withRoomForTitle(QSize size, const QString& title) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);  // as most window managers draw titles
  const int needed = QFontMetrics(font).horizontalAdvance(title) + kTitleBarControls;
  return size.expandedTo(QSize(needed, 0));
}

// The head of a text file, or none when the file is not UTF-8 text.
std::optional<QString> textHead(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray head = file.read(FilePreview::kTextHead);
  if (head.contains('\0')) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(head);  // a sequence cut at the end waits in the decoder
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QString kindOf(const QFileInfo& info) {
  if (info.isDir()) return QStringLiteral("Folder");
  return QMimeDatabase().mimeTypeForFile(info).comment();
}

}  // namespace

QRect placePreview(QSize wanted, const QMargins& frame, const QRect& available, const QRect& over) {
  const QSize inside = available.marginsRemoved(frame).size();
  QRect framed(QPoint(), wanted.boundedTo(inside).grownBy(frame));
  framed.moveCenter((over.isValid() ? over : available).center());
  if (framed.right() > available.right()) framed.moveRight(available.right());
  if (framed.bottom() > available.bottom()) framed.moveBottom(available.bottom());
  if (framed.left() < available.left()) framed.moveLeft(available.left());
  if (framed.top() < available.top()) framed.moveTop(available.top());
  return framed.marginsRemoved(frame);
}

FilePreview::FilePreview(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  image_ = new QLabel(this);
  image_->setAlignment(Qt::AlignCenter);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  details_ = new QLabel(this);
  details_->setAlignment(Qt::AlignCenter);
  details_->setTextFormat(Qt::PlainText);
  for (QWidget* part : {static_cast<QWidget*>(image_), static_cast<QWidget*>(text_), static_cast<QWidget*>(details_)}) {
    part->setFocusPolicy(Qt::NoFocus);  // Space and Escape reach the window
    part->hide();
    layout->addWidget(part);
  }
}

void FilePreview::showItems(const QStringList& paths, const QRect& over, const QMargins& frame) {
  items_ = paths;
  QScreen* screen = over.isValid() ? QGuiApplication::screenAt(over.center()) : nullptr;
  if (!screen) screen = this->screen();
  const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(), kImageRoom);
  const QSize room = available.marginsRemoved(frame).size();
  const QSize wanted = fill(paths.value(0), room);
  setGeometry(placePreview(wanted, frame, available, over));
  show();
  raise();
  activateWindow();
}

QSize FilePreview::fill(const QString& path, QSize room) {
  const QFileInfo info(path);
  const QString title = info.fileName();
  setWindowTitle(title);
  image_->hide();
  image_->clear();
  text_->hide();
  details_->hide();
  // Whatever shows next, the window's minimum is its own: the layout would
  // otherwise keep the one of the part shown before, and a window reused
  // after a large picture would never shrink.
  auto settled = [this](QSize wanted) {
    layout()->invalidate();
    layout()->activate();
    return wanted;
  };

  if (info.isFile()) {
    const QImage image = readPicture(path, kImageRoom.boundedTo(room));
    if (!image.isNull()) {
      shows_ = Shows::Image;
      image_->setPixmap(QPixmap::fromImage(image));
      image_->show();
      return settled(withRoomForTitle(image.size().expandedTo(kSmallestWindow), title));
    }
    if (std::optional<QString> head = textHead(path)) {
      shows_ = Shows::Text;
      text_->setPlainText(*head);
      text_->show();
      return settled(withRoomForTitle(kTextSize, title));
    }
  }
  shows_ = Shows::Details;
  // A name wider than the screen keeps its start and its extension.
  const int nameRoom = room.width() - 2 * kDetailsMargin;
  QString words = details_->fontMetrics().elidedText(info.fileName(), Qt::ElideMiddle, nameRoom) +
                  QLatin1Char('\n') + kindOf(info);
  if (info.isFile()) words += QLatin1Char('\n') + QLocale::system().formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat);
  details_->setText(words);
  details_->show();
  const QSize lines = details_->sizeHint() + 2 * QSize(kDetailsMargin, kDetailsMargin);
  return settled(withRoomForTitle(kDetailsSize.expandedTo(lines), title));
}

QString FilePreview::shownText() const {
  switch (shows_) {
    case Shows::Text: return text_->toPlainText();
    case Shows::Details: return details_->text();
    default: return QString();
  }
}

void FilePreview::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tarn::room
