#include "dashboard/file_preview.h"

#include <ostream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

// Readable sizes and rectangles in failures.
inline void PrintTo(const QSize& size, std::ostream* out) { *out << size.width() << "x" << size.height(); }
inline void PrintTo(const QRect& rect, std::ostream* out) {
  *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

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

QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size, Qt::GlobalColor colour) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(colour);
  EXPECT_TRUE(picture.save(dir.filePath(name))) << name.toStdString();
  return dir.filePath(name);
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
  writePicture(dir, QStringLiteral("small.png"), {40, 30}, Qt::red);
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

// A name of 240 bytes, as long as names get (ext4 keeps 255).
QString longName() {
  QString name = QStringLiteral("an export of the whole team's chat history from the years before the move");
  while (name.toUtf8().size() < 236) name += QStringLiteral(", and more");
  return name.left(236) + QStringLiteral(".bin");
}

// One window reused, as the dashboard reuses it, gets each item's own size:
// the one a fresh window gets for it, whatever was shown before.
TEST(FilePreviewTest, AReusedWindowTakesEachItemsOwnSize) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString wide = writePicture(dir, QStringLiteral("harbour.png"), {2000, 1200}, Qt::blue);
  const QStringList sequence = {
      wide,
      writeFile(dir, QStringLiteral("tool.bin"), QByteArray("\x00\x01", 2)),
      writeFile(dir, QStringLiteral("notes.txt"), "first line\nsecond line\n"),
      writeFile(dir, longName(), QByteArray("\x00\x01", 2)),
      writePicture(dir, QStringLiteral("portrait.png"), {900, 1900}, Qt::green),
      wide,
  };
  QList<QSize> alone;
  for (const QString& path : sequence) {
    FilePreview fresh;
    fresh.showItems({path}, kDashboard);
    settle();
    alone.append(fresh.size());
  }
  FilePreview reused;
  for (bool closeBetween : {true, false}) {
    SCOPED_TRACE(closeBetween ? "closed between items" : "refilled while it shows");
    for (qsizetype i = 0; i < sequence.size(); ++i) {
      reused.showItems({sequence[i]}, kDashboard);
      settle();
      EXPECT_EQ(reused.size(), alone[i]) << QFileInfo(sequence[i]).fileName().left(40).toStdString();
      if (closeBetween) reused.close();
    }
  }
  // What each is, for a person reading the figures.
  EXPECT_EQ(alone[0], QSize(960, 576));
  EXPECT_EQ(alone[2], QSize(720, 560));
  EXPECT_EQ(alone[4].height(), 720);
}

// The window never leaves the screen's available area: a name wider than
// the screen, a dashboard at an edge, a screen smaller than a picture.
TEST(FilePreviewTest, PlacesTheWindowInsideTheAvailableArea) {
  const QRect fullHd(0, 0, 1920, 1080);
  const QRect underPanel(0, 24, 1920, 1056);  // a panel along the top
  const QMargins openbox(1, 20, 1, 5);        // left, top (title bar), right, bottom
  struct Case {
    const char* what;
    QSize wanted;
    QMargins frame;
    QRect available;
    QRect over;
    QRect placed;
  };
  const Case cases[] = {
      {"centred on the dashboard", {420, 260}, {}, fullHd, {320, 110, 1280, 860}, {750, 410, 420, 260}},
      {"centred, frame and all", {420, 260}, openbox, underPanel, {320, 110, 1282, 885}, {751, 430, 420, 260}},
      {"the title of a 240-byte name", {2312, 260}, openbox, underPanel, {320, 110, 1282, 885}, {1, 430, 1918, 260}},
      {"past the right edge", {720, 560}, openbox, underPanel, {1100, 100, 1282, 885}, {1199, 270, 720, 560}},
      {"past the left and top", {720, 560}, openbox, underPanel, {-900, -500, 1282, 885}, {1, 44, 720, 560}},
      {"past the bottom", {960, 576}, openbox, underPanel, {300, 700, 1282, 885}, {461, 499, 960, 576}},
      {"a screen smaller than the picture", {960, 720}, openbox, {0, 0, 800, 600}, {0, 0, 800, 600}, {1, 20, 798, 575}},
      {"no dashboard", {720, 560}, {}, fullHd, {}, {600, 260, 720, 560}},
      {"a second screen", {720, 560}, {}, {1920, 0, 1280, 1024}, {2000, 50, 1200, 900}, {2240, 220, 720, 560}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect placed = placePreview(c.wanted, c.frame, c.available, c.over);
    EXPECT_EQ(placed, c.placed);
    EXPECT_TRUE(c.available.contains(placed.marginsAdded(c.frame)));
  }
}

// On the real screen: a 240-byte name, and a dashboard reaching past the
// right edge, give a window whose frame lies inside the available area,
// the name line elided to the window with its extension kept.
TEST(FilePreviewTest, TheWindowStaysOnTheScreen) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = longName();
  ASSERT_EQ(name.toUtf8().size(), 240);
  const QString path = writeFile(dir, name, QByteArray("\x00\x01", 2));
  const QString text = writeFile(dir, QStringLiteral("notes.txt"), "first line\n");
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();
  const QMargins frame(1, 20, 1, 5);
  const QRect atRightEdge(available.right() - 300, available.top() + 40, 1282, 885);
  struct Case {
    QString path;
    QRect over;
  };
  for (const Case& c : {Case{path, kDashboard}, Case{text, atRightEdge}, Case{path, atRightEdge}}) {
    SCOPED_TRACE(QFileInfo(c.path).fileName().left(40).toStdString());
    FilePreview preview;
    preview.showItems({c.path}, c.over, frame);
    settle();
    EXPECT_TRUE(available.contains(preview.geometry().marginsAdded(frame)))
        << preview.x() << "," << preview.y() << " " << preview.width() << "x" << preview.height();
    EXPECT_EQ(preview.windowTitle(), QFileInfo(c.path).fileName());
    if (preview.shows() != FilePreview::Shows::Details) continue;
    const QString line = preview.shownText().section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(line.startsWith(QStringLiteral("an export of the whole team"))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(".bin"))) << line.toStdString();
    EXPECT_LT(QFontMetrics(preview.font()).horizontalAdvance(line), preview.width());
  }
}

}  // namespace
}  // namespace tarn::room
