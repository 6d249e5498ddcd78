// The real page of the built `tarn ui`, in a fixture home, in the app's own
// web view: it runs in Qt WebEngine's Chromium without console errors, its
// header and tank draw, and a file goes to the Trash through the bridge.
// Screenshots at three hashes land in the build folder for a person to look
// at, light, and dark from a second run of this test binary (WebEngine takes
// its appearance only when it starts).

#include <QDir>
#include <QImage>
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "dashboard/dashboard_testing.h"

namespace tarn::room::testing {
namespace {

// The page's console errors (Qt logs them in the "js" category).
QStringList& consoleErrors() {
  static QStringList errors;
  return errors;
}
QtMessageHandler previousHandler = nullptr;
void recordConsole(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtCriticalMsg && context.category && QLatin1String(context.category) == QLatin1String("js")) {
    consoleErrors().append(message);
  }
  previousHandler(type, context, message);
}

class RealPageTest : public ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    const QString binary = qEnvironmentVariable("TARN_TEST_BINARY");
    ASSERT_TRUE(QFileInfo(binary).isExecutable()) << "TARN_TEST_BINARY: " << binary.toStdString();
    // The scan of this home stays in it: its own temp folders, no tools.
    QDir().mkpath(root_.filePath("tmp"));
    for (const char* name : {"TMPDIR", "TARN_SYSTEM_TMP", "PATH", "NO_COLOR", "TARN_NO_NOTIFY", "TARN_LARGE_MIN"}) {
      saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    }
    qputenv("TMPDIR", root_.filePath("tmp").toUtf8());
    qputenv("TARN_SYSTEM_TMP", root_.filePath("tmp").toUtf8());
    qputenv("PATH", "/usr/bin:/bin");
    qputenv("NO_COLOR", "1");
    qputenv("TARN_NO_NOTIFY", "1");
    // The server's own storage scan replaces storage.json: files of a
    // megabyte must stay listed in it for the bridge to act on them.
    qputenv("TARN_LARGE_MIN", "1000000");
    consoleErrors().clear();
    previousHandler = qInstallMessageHandler(recordConsole);

    EngineOptions options;
    options.binary = binary;
    engine_ = std::make_unique<Engine>(std::move(options));
    dashboard_ = std::make_unique<Dashboard>(engine_->binary());
  }
  void TearDown() override {
    if (dashboard_) dashboard_->stopServer();
    dashboard_.reset();
    engine_.reset();
    qInstallMessageHandler(previousHandler);
    for (const Saved& variable : saved_) {
      if (variable.set) {
        qputenv(variable.name, variable.value);
      } else {
        qunsetenv(variable.name);
      }
    }
    ScratchHome::TearDown();
  }

  QWebEnginePage* page() { return dashboard_->page(); }
  QVariant js(const QString& script) { return evaluate(page(), script); }

  // Shows the window at `hash` and waits for the page's first scan to end.
  void showReady(const QString& hash) {
    dashboard_->show(hash);
    ASSERT_TRUE(waitFor([&] { return page()->url().toString().endsWith(hash) && dashboard_->base(); }));
    ASSERT_TRUE(waitFor(
        [&] {
          return js("!!(window.tarn && window.tarn.state.mode === 'ready' && !window.tarn.state.scanning)").toBool();
        },
        std::chrono::minutes(2)));
  }

  bool dark() { return js("matchMedia('(prefers-color-scheme: dark)').matches").toBool(); }

  // Waits until the view shows the page's header band at its top left.
  bool bandShows() {
    const QColor band = dark() ? QColor(0x1f, 0x47, 0xc9) : QColor(0x1d, 0x54, 0xe2);
    return waitFor([&] { return dashboard_->view()->grab().toImage().pixelColor(4, 4) == band; });
  }

  // Waits until the tab's view has its content and has finished fading
  // in, and the frame after that has painted: a picture taken earlier
  // shows a half-drawn page.
  bool settled(const QString& tab) {
    const QString ready = QStringLiteral(
        "(() => { const view = document.getElementById('view-%1');"
        " if (!view || view.hidden || getComputedStyle(view).opacity !== '1') return false;"
        " const storage = window.tarn.storage;"
        " return '%1' === 'agents' || !!(storage && storage.S.loaded && storage.S.storage); })()")
                              .arg(tab);
    if (!waitFor([&] { return js(ready).toBool(); }, std::chrono::minutes(2))) return false;
    js("window.painted = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.painted = true; }))");
    return waitFor([&] { return js("window.painted").toBool(); });
  }

  void screenshot(const QString& name) {
    ASSERT_TRUE(settled(name));
    ASSERT_TRUE(bandShows());
    const QString folder = QCoreApplication::applicationDirPath();
    const QImage shot = dashboard_->window()->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral("%1/dashboard-%2-%3.png").arg(folder, name, dark() ? "dark" : "light")));
  }

  struct Saved {
    const char* name;
    QByteArray value;
    bool set;
  };
  QList<Saved> saved_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Dashboard> dashboard_;
};

TEST_F(RealPageTest, RunsInTheAppsViewAndTrashesThroughTheBridge) {
  const QString big = home() + QStringLiteral("/Movies/big.mov");
  writeFile(big, QByteArray(1 << 20, 'x'));
  writeFile(statePath("storage.json"),
            QJsonDocument(QJsonObject{{"large_files", QJsonArray{QJsonObject{{"path", big}, {"bytes", 1 << 20}}}}})
                .toJson());

  showReady(QStringLiteral("#agents"));
  EXPECT_EQ(js("getComputedStyle(document.querySelector('header.top')).backgroundColor").toString(),
            QStringLiteral("rgb(29, 84, 226)"));
  EXPECT_TRUE(bandShows());
  EXPECT_TRUE(waitFor([&] {
    return js("!document.getElementById('tankblock').hidden && "
              "document.getElementById('water').children.length > 0 && "
              "document.getElementById('tank').getBoundingClientRect().height > 100")
        .toBool();
  }));

  // The page posts the trash as its Large files tab does, then tells the
  // server what went.
  js("window.replies = []; window.pageNative = window.tarnNative;"
     "window.tarnNative = r => { window.replies.push(r); if (window.pageNative) window.pageNative(r); }");
  js(QStringLiteral("window.webkit.messageHandlers.tarn.postMessage({action: 'trash', paths: ['%1']})").arg(big));
  ASSERT_TRUE(waitFor([&] { return js("window.replies.length").toInt() == 1; }));
  EXPECT_EQ(QJsonDocument::fromJson(js("JSON.stringify(window.replies[0])").toString().toUtf8()).object(),
            (QJsonObject{{"action", "trash"}, {"ok", true}, {"paths", QJsonArray{big}}}));
  EXPECT_FALSE(QFile::exists(big));
  EXPECT_TRUE(QFile::exists(home() + QStringLiteral("/.local/share/Trash/files/big.mov")));
  js(QStringLiteral("window.forgot = null; window.tarn.api('/api/files/forget', {paths: ['%1']})"
                    ".then(r => { window.forgot = JSON.stringify(r.forgot); }, e => { window.forgot = String(e); })")
         .arg(big));
  ASSERT_TRUE(waitFor([&] { return !js("window.forgot").isNull(); }));
  const QString forgot = js("window.forgot").toString();
  EXPECT_EQ(forgot, QStringLiteral("[\"%1\"]").arg(big));

  EXPECT_EQ(consoleErrors(), QStringList());
}

TEST_F(RealPageTest, Screenshots) {
  showReady(QStringLiteral("#overview"));
  dashboard_->window()->resize(1280, 860);
  for (const QString& tab : {QStringLiteral("overview"), QStringLiteral("large"), QStringLiteral("agents")}) {
    dashboard_->show(QLatin1Char('#') + tab);
    ASSERT_TRUE(waitFor([&] { return page()->url().toString().endsWith(QLatin1Char('#') + tab); }));
    ASSERT_TRUE(waitFor([&] { return js("!!(window.tarn && window.tarn.state.mode === 'ready')").toBool(); },
                        std::chrono::minutes(2)));
    screenshot(tab);
  }
  EXPECT_EQ(consoleErrors(), QStringList());

  if (qEnvironmentVariableIsSet("TARN_DARK_SCREENSHOTS")) return;  // this is the dark run
  QProcess dark;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TARN_DARK_SCREENSHOTS", "1");
  environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", environment.value("QTWEBENGINE_CHROMIUM_FLAGS") + " --force-dark-mode");
  dark.setProcessEnvironment(environment);
  dark.setProcessChannelMode(QProcess::MergedChannels);
  dark.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RealPageTest.Screenshots"});
  ASSERT_TRUE(dark.waitForFinished(300'000));
  EXPECT_EQ(dark.exitCode(), 0) << dark.readAll().toStdString();
}

}  // namespace
}  // namespace tarn::room::testing
