// Quick Look in the real app under a window manager (openbox), used as a
// person uses it on the dashboard's Large files tab: the page's rows are
// found through Chromium's remote debugging, and clicked and typed at with
// xdotool.

#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "e2e/e2e_testing.h"
#include "testing/devtools.h"

namespace tarn::room::testing {
namespace {

// The numbers of an X property, as xprop prints them ("NAME(CARDINAL) = 1,
// 2" or "NAME(WINDOW): window id # 0x1, 0x2"); empty when it is not set.
QList<qint64> property(const QStringList& where, const char* name) {
  const QString line = run("xprop", where + QStringList{QLatin1String(name)});
  static const QRegularExpression kNumber(QStringLiteral("\\b(0x[0-9a-fA-F]+|-?\\d+)\\b"));
  QList<qint64> numbers;
  const qsizetype type = line.indexOf(QLatin1Char(')'));
  if (type < 0) return numbers;
  for (const QRegularExpressionMatch& match : kNumber.globalMatch(line.mid(type + 1))) {
    numbers.append(match.captured(1).toLongLong(nullptr, 0));
  }
  return numbers;
}

// The window and its window manager's frame, on the screen.
QRect frameOf(const Window& window) {
  const QList<qint64> extents = property({"-id", window.id}, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  if (extents.size() != 4) return window.geometry;
  return window.geometry.adjusted(int(-extents[0]), int(-extents[2]), int(extents[1]), int(extents[3]));
}

QRect workArea() {
  const QList<qint64> area = property({"-root"}, "_NET_WORKAREA");
  return area.size() >= 4 ? QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3])) : QRect();
}

// Whether the window manager stacks window `upper` above window `lower`.
bool stackedAbove(const QString& upper, const QString& lower) {
  const QList<qint64> stacking = property({"-root"}, "_NET_CLIENT_LIST_STACKING");  // bottom first
  const qsizetype at = stacking.indexOf(upper.toLongLong());
  return at >= 0 && at > stacking.indexOf(lower.toLongLong());
}

// `text` as a script's string literal.
QString scriptString(const QString& text) {
  const QByteArray list = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(list.mid(1, list.size() - 2));
}

QString activeWindow() { return run("xdotool", {"getactivewindow"}).trimmed(); }

void key(const char* name) { run("xdotool", {"key", "--clearmodifiers", name}); }

int freeLoopbackPort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 9222;
}

// The preview of the file named `name`: the app's visible window of that
// title (Qt adds the app's name after it).
std::optional<Window> previewOf(qint64 pid, const QString& name) {
  for (const Window& window : visibleWindows(pid)) {
    if (window.name == name || window.name.startsWith(name + QStringLiteral(" — "))) return window;
  }
  return std::nullopt;
}

class QuickLookE2eTest : public TarnRoomE2eTest {
 protected:
  static void SetUpTestSuite() {
    TarnRoomE2eTest::SetUpTestSuite();
    if (::testing::Test::HasFatalFailure()) return;
    wmHome_ = new QTemporaryDir;  // openbox keeps its settings and log in a home of its own
    wm_ = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", wmHome_->path());
    wm_->setProcessEnvironment(environment);
    wm_->start("openbox", {"--sm-disable"});
    ASSERT_TRUE(wm_->waitForStarted(60'000)) << "openbox: " << wm_->errorString().toStdString();
    ASSERT_TRUE(waitFor([] { return !property({"-root"}, "_NET_SUPPORTING_WM_CHECK").isEmpty(); }, 60s));
  }
  static void TearDownTestSuite() {
    if (wm_) {
      wm_->terminate();
      if (!wm_->waitForFinished(30'000)) wm_->kill();
    }
    delete wm_;
    wm_ = nullptr;
    delete wmHome_;
    wmHome_ = nullptr;
    TarnRoomE2eTest::TearDownTestSuite();
  }

  QString downloads(const QString& name) const { return home() + "/Downloads/" + name; }

  void picture(const QString& name, QSize size) const {
    QImage image(size, QImage::Format_RGB888);
    image.fill(QColor(0x1d, 0x54, 0xe2));
    QDir().mkpath(QFileInfo(downloads(name)).path());
    ASSERT_TRUE(image.save(downloads(name), "BMP")) << name.toStdString();
  }
  void text(const QString& name, int lines) const {
    QByteArray bytes;
    for (int line = 0; line < lines; ++line) bytes += "line " + QByteArray::number(line) + " of the build's output\n";
    writeFile(downloads(name), bytes);
  }
  void binary(const QString& name, int bytes) const { writeFile(downloads(name), QByteArray(bytes, '\0')); }

  // The point on the screen where the page draws the middle of `element`
  // (a script expression), scrolled into view first; none when it is not
  // there.
  std::optional<QPoint> onScreen(DevTools& page, const Window& dashboard, const QString& element) {
    const QString script = QStringLiteral(
        "(() => { const e = %1; if (!e) return null; e.scrollIntoView({block: 'nearest'});"
        " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2, innerHeight]; })()");
    const std::optional<QJsonValue> rect = page.evaluate(script.arg(element));
    if (!rect || !rect->isArray()) return std::nullopt;
    const QJsonArray at = rect->toArray();
    // The page fills the window below its menu bar.
    const Window now = describe(dashboard.id);
    const int top = now.geometry.bottom() + 1 - at[2].toInt();
    return QPoint(now.geometry.x() + int(at[0].toDouble()), top + int(at[1].toDouble()));
  }

  static inline QTemporaryDir* wmHome_ = nullptr;
  static inline QProcess* wm_ = nullptr;
};

// Ten times in a row over different rows, opened by the row's eye button
// and by Space, closed by Escape and by the window's close button: each
// time a window shows, on top and focused, whole inside the screen's work
// area, and the page hears the app's answer.
TEST_F(QuickLookE2eTest, OpensAWindowEachTime) {
  // 240 bytes: the longest name ext4 keeps is 255.
  QString longName = QStringLiteral("an export of the whole team's chat history from the years before the move");
  while (longName.toUtf8().size() < 236) longName += QStringLiteral(", and more");
  longName = longName.left(236) + QStringLiteral(".bin");
  ASSERT_EQ(longName.toUtf8().size(), 240);
  // Largest first, as the tab lists them: picture, details, text, long
  // name, picture, and so on.
  picture("harbour.bmp", {2000, 1200});
  binary("tool.bin", 6'600'000);
  text("server.log", 180'000);
  binary(longName, 5'600'000);
  picture("portrait.bmp", {900, 1900});
  text("build.log", 120'000);
  binary("dump.bin", 3'500'000);
  picture("garden.bmp", {1000, 900});
  text("notes.txt", 60'000);
  picture("icon.bmp", {800, 600});
  const QStringList names = QDir(home() + "/Downloads").entryList(QDir::Files, QDir::Size);
  ASSERT_EQ(names.size(), 10);

  setSetting("welcomed", false);  // the first run opens the dashboard
  const int debugPort = freeLoopbackPort();
  added_.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(debugPort));
  // The server's storage scan lists the files of a megabyte and more.
  added_.insert("TARN_LARGE_MIN", "1000000");
  added_.insert("TARN_NO_NOTIFY", "1");
  QDir().mkpath(root_->filePath("tmp"));
  added_.insert("TMPDIR", root_->filePath("tmp"));
  added_.insert("TARN_SYSTEM_TMP", root_->filePath("tmp"));
  const qint64 pid = start(true);
  const std::optional<Window> dashboard = waitForDashboard(pid);
  ASSERT_TRUE(dashboard);
  DevTools page;
  ASSERT_TRUE(page.attach(debugPort, QStringLiteral("http://127.0.0.1:"), 120s));

  // To the Large files tab, as a person gets there.
  std::optional<QPoint> tab;
  ASSERT_TRUE(waitFor(
      [&] { return (tab = onScreen(page, *dashboard, "document.getElementById('tab-large')")).has_value(); }, 120s));
  click(*tab);
  QStringList rows;
  ASSERT_TRUE(waitFor(
      [&] {
        const std::optional<QJsonValue> paths =
            page.evaluate("[...document.querySelectorAll('#view-large .lfrow')].map(r => r.dataset.path)");
        rows.clear();
        if (paths) {
          for (const QJsonValue& path : paths->toArray()) rows.append(path.toString());
        }
        return rows.size() >= names.size();
      },
      120s))
      << rows.join(", ").toStdString();
  // What the app answers the page.
  ASSERT_TRUE(
      page.evaluate("window.answers = []; window.pageNative = window.tarnNative;"
                    " window.tarnNative = (r) => { window.answers.push(r); window.pageNative(r); }; true"));

  const QRect area = workArea();
  ASSERT_FALSE(area.isEmpty());
  for (int round = 0; round < 10; ++round) {
    const QString path = rows[round];
    const QString name = QFileInfo(path).fileName();
    const bool byEye = round % 2 == 0;
    const bool byEscape = round / 2 % 2 == 0;
    SCOPED_TRACE(QStringLiteral("round %1: %2, opened by %3, closed by %4")
                     .arg(round)
                     .arg(name.left(40), byEye ? "the eye button" : "Space", byEscape ? "Escape" : "the close button")
                     .toStdString());
    const QString row =
        QStringLiteral("[...document.querySelectorAll('#view-large .lfrow')].find(r => r.dataset.path === %1)")
            .arg(scriptString(path));
    if (byEye) {
      const std::optional<QPoint> eye =
          onScreen(page, *dashboard, row + "?.querySelector('button[aria-label=\"Quick Look\"]')");
      ASSERT_TRUE(eye);
      click(*eye);
    } else {
      // A click on the row's kind focuses the row without selecting it.
      const std::optional<QPoint> kind = onScreen(page, *dashboard, row + "?.querySelector('.kind')");
      ASSERT_TRUE(kind);
      click(*kind);
      ASSERT_TRUE(waitFor([&] {
        const std::optional<QJsonValue> focused = page.evaluate("document.activeElement?.dataset?.path ?? ''");
        return focused && focused->toString() == path;
      }));
      key("space");
    }

    std::optional<Window> preview;
    ASSERT_TRUE(waitFor([&] { return (preview = previewOf(pid, name)).has_value(); }, 60s)) << "no window";
    EXPECT_TRUE(waitFor([&] { return activeWindow() == preview->id && stackedAbove(preview->id, dashboard->id); }, 60s))
        << "active " << activeWindow().toStdString() << ", preview " << preview->id.toStdString()
        << ", above the dashboard " << stackedAbove(preview->id, dashboard->id);
    EXPECT_TRUE(waitFor([&] {
      const std::optional<QJsonValue> answers = page.evaluate("window.answers.length");
      return answers && answers->toInt() == round + 1;
    }));
    const std::optional<QJsonValue> answer = page.evaluate(QStringLiteral("window.answers[%1]").arg(round));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toObject().value("action").toString(), "quicklook");
    EXPECT_TRUE(answer->toObject().value("ok").toBool());
    const Window shown = describe(preview->id);
    const QRect frame = frameOf(shown);
    std::printf("quick look %d: %s at %dx%d, frame %d,%d %dx%d\n", round, qPrintable(name.left(40)),
                shown.geometry.width(), shown.geometry.height(), frame.x(), frame.y(), frame.width(), frame.height());
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();

    if (byEscape) {
      key("Escape");
    } else {
      // The close button ends the title bar, at its right.
      const int title = shown.geometry.top() - frame.top();
      click(QPoint(frame.right() - title / 2, frame.top() + title / 2));
    }
    EXPECT_TRUE(waitFor([&] { return !previewOf(pid, name); }, 60s)) << "still shows";
  }
}

}  // namespace
}  // namespace tarn::room::testing
