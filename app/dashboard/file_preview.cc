#include "dashboard/file_preview.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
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

// `size` widened so that the title bar shows all of `title`.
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

void FilePreview::showItems(const QStringList& paths, const QRect& over) {
  items_ = paths;
  fill(paths.value(0));
  if (over.isValid()) {
    QRect placed(QPoint(), frameGeometry().size());
    placed.moveCenter(over.center());
    move(placed.topLeft());
  }
  show();
  raise();
  activateWindow();
}

void FilePreview::fill(const QString& path) {
  const QFileInfo info(path);
  const QString title = info.fileName();
  setWindowTitle(title);
  image_->hide();
  image_->clear();
  text_->hide();
  details_->hide();

  if (info.isFile()) {
    const QImage image = readPicture(path, kImageRoom);
    if (!image.isNull()) {
      shows_ = Shows::Image;
      image_->setPixmap(QPixmap::fromImage(image));
      image_->show();
      resize(withRoomForTitle(image.size().expandedTo(kSmallestWindow), title));
      return;
    }
    if (std::optional<QString> head = textHead(path)) {
      shows_ = Shows::Text;
      text_->setPlainText(*head);
      text_->show();
      resize(withRoomForTitle(kTextSize, title));
      return;
    }
  }
  shows_ = Shows::Details;
  QString words = info.fileName() + QLatin1Char('\n') + kindOf(info);
  if (info.isFile()) words += QLatin1Char('\n') + QLocale::system().formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat);
  details_->setText(words);
  details_->show();
  const QSize lines = details_->sizeHint() + 2 * QSize(kDetailsMargin, kDetailsMargin);
  resize(withRoomForTitle(kDetailsSize.expandedTo(lines), title));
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
