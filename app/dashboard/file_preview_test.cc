#include "dashboard/file_preview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

// Where the dashboard stands when the preview opens over it.
const QRect kDashboard(0, 0, 1280, 860);

// Writes a 24-bit BMP of `size` whose top half is `top` and bottom half
// `bottom`, row by row, so the test never holds the whole picture.
bool writeBmp(const QString& path, QSize size, QRgb top, QRgb bottom) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const int rowBytes = (size.width() * 3 + 3) / 4 * 4;
  const quint32 pixelBytes = quint32(rowBytes) * quint32(size.height());
  QByteArray head(54, '\0');
  auto put16 = [&](int at, quint16 value) { qToLittleEndian(value, head.data() + at); };
  auto put32 = [&](int at, quint32 value) { qToLittleEndian(value, head.data() + at); };
  head[0] = 'B';
  head[1] = 'M';
  put32(2, 54 + pixelBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, size.width());
  put32(22, size.height());  // positive: the bottom row comes first
  put16(26, 1);
  put16(28, 24);
  put32(34, pixelBytes);
  if (file.write(head) != head.size()) return false;
  auto row = [&](QRgb colour) {
    QByteArray line(rowBytes, '\0');
    for (int x = 0; x < size.width(); ++x) {
      line[3 * x] = char(qBlue(colour));
      line[3 * x + 1] = char(qGreen(colour));
      line[3 * x + 2] = char(qRed(colour));
    }
    return line;
  };
  const QByteArray bottomRow = row(bottom), topRow = row(top);
  for (int y = 0; y < size.height(); ++y) {
    const QByteArray& line = y < size.height() / 2 ? bottomRow : topRow;
    if (file.write(line) != line.size()) return false;
  }
  return file.flush();
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return file.fileName();
}

void settle() {
  QApplication::sendPostedEvents();
  QApplication::processEvents();
}

// A photo too large for Qt to decode whole under its default limit shows,
// read scaled down to the window with its aspect ratio and colours.
TEST(FilePreviewTest, ALargeBmpShowsScaledDownToTheWindow) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QSize photo(6000, 6200);
  const QRgb top = qRgb(0x1d, 0x54, 0xe2), bottom = qRgb(0xe2, 0x7a, 0x1d);
  const QString path = dir.filePath(QStringLiteral("large photo.bmp"));
  ASSERT_TRUE(writeBmp(path, photo, top, bottom));
  ASSERT_GT(QFileInfo(path).size(), 111'000'000);

  FilePreview preview;
  preview.showItems({path}, kDashboard);
  settle();
  ASSERT_EQ(preview.shows(), FilePreview::Shows::Image);
  const QLabel* image = preview.findChild<QLabel*>();
  ASSERT_NE(image, nullptr);
  const QPixmap shown = image->pixmap();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), photo.scaled(960, 720, Qt::KeepAspectRatio));
  EXPECT_NEAR(double(shown.width()) / shown.height(), double(photo.width()) / photo.height(), 0.002);
  EXPECT_TRUE(image->isVisible());
  EXPECT_GE(preview.width(), shown.width());
  EXPECT_GE(preview.height(), shown.height());

  const QImage pixels = shown.toImage();
  EXPECT_EQ(pixels.pixel(shown.width() / 2, shown.height() / 4), top);
  EXPECT_EQ(pixels.pixel(shown.width() / 2, shown.height() * 3 / 4), bottom);
}

// The window has room for every line it shows and for its title; the text
// head keeps its size.
TEST(FilePreviewTest, TheWindowFitsWhatItShowsAndItsTitle) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage small(40, 30, QImage::Format_RGB32);
  small.fill(Qt::red);
  ASSERT_TRUE(small.save(dir.filePath(QStringLiteral("small.png"))));
  QDir(dir.path()).mkdir(QStringLiteral("A folder of this month's receipts and statements"));
  struct Case {
    QString path;
    FilePreview::Shows shows;
    QSize exactly;  // empty: only at least what it shows
  };
  const Case cases[] = {
      {writeFile(dir, QStringLiteral("blob.bin"), QByteArray("\x00\x01", 2)), FilePreview::Shows::Details, {}},
      {writeFile(dir, QStringLiteral("an export of the whole team's chat history from last year, before the move.bin"),
             QByteArray("\x00\x01", 2)),
       FilePreview::Shows::Details, {}},
      {dir.filePath(QStringLiteral("A folder of this month's receipts and statements")), FilePreview::Shows::Details,
       {}},
      {dir.filePath(QStringLiteral("small.png")), FilePreview::Shows::Image, {}},
      {writeFile(dir, QStringLiteral("notes.txt"), "first line\nsecond line\n"), FilePreview::Shows::Text, {720, 560}},
  };
  QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  titleFont.setBold(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    FilePreview preview;
    preview.showItems({c.path}, kDashboard);
    settle();
    ASSERT_EQ(preview.shows(), c.shows);
    const QString title = QFileInfo(c.path).fileName();
    EXPECT_EQ(preview.windowTitle(), title);
    EXPECT_GT(preview.width(), QFontMetrics(titleFont).horizontalAdvance(title)) << preview.width();
    if (!c.exactly.isEmpty()) {
      EXPECT_EQ(preview.size(), c.exactly);
      continue;
    }
    if (c.shows == FilePreview::Shows::Image) {
      EXPECT_GE(preview.width(), 320);
      EXPECT_GE(preview.height(), 240);
      continue;
    }
    const QFontMetrics metrics(preview.font());
    const QStringList lines = preview.shownText().split(QLatin1Char('\n'));
    EXPECT_GE(lines.size(), 2);
    for (const QString& line : lines) {
      EXPECT_GT(preview.width(), metrics.horizontalAdvance(line)) << line.toStdString();
    }
    EXPECT_GT(preview.height(), metrics.lineSpacing() * lines.size());
  }
}

}  // namespace
}  // namespace tarn::room
