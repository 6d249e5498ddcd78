#include "dashboard/file_preview.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace tarn::room {

namespace {

constexpr QSize kImageRoom(960, 720);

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
    adjustSize();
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
  setWindowTitle(info.fileName());
  image_->hide();
  text_->hide();
  details_->hide();

  QImageReader reader(path);
  reader.setAutoTransform(true);
  if (info.isFile() && reader.canRead()) {
    QSize size = reader.size();
    if (size.isValid() && (size.width() > kImageRoom.width() || size.height() > kImageRoom.height())) {
      reader.setScaledSize(size.scaled(kImageRoom, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (!image.isNull()) {
      shows_ = Shows::Image;
      image_->setPixmap(QPixmap::fromImage(image));
      image_->show();
      resize(image.size().expandedTo(QSize(320, 240)));
      return;
    }
  }
  if (info.isFile()) {
    if (std::optional<QString> head = textHead(path)) {
      shows_ = Shows::Text;
      text_->setPlainText(*head);
      text_->show();
      resize(720, 560);
      return;
    }
  }
  shows_ = Shows::Details;
  QString words = info.fileName() + QLatin1Char('\n') + kindOf(info);
  if (info.isFile()) words += QLatin1Char('\n') + QLocale::system().formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat);
  details_->setText(words);
  details_->show();
  resize(420, 260);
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
