/*
 * Tests Dashboard against the fixture's fake `tarn` (fake_, whose ui runs can be held, released
 * and logged) and its page server (pages_). The free functions are checked on their own: the
 * loading page's bytes, freePort with and without descriptors, and the Chromium flag edits. The
 * Dashboard tests follow one server through showing, reloading, failing and closing. They check
 * that each ended server is forgotten and that the lock stops letting in its port.
 */
#include "dashboard/dashboard.h"

#include <signal.h>
#include <sys/resource.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include "dashboard/dashboard_testing.h"
#include "kit/palette.h"
#include "kit/text_label.h"
#include "popover/app_menu.h"

namespace tarn::room::testing {
namespace {

using DashboardTest = DashboardFixture;

// The arguments of the `ui` run with this pid.
QStringList uiArguments(const FakeTarn& fake, qint64 pid) {
  // A log line reads pid, "run", then the arguments. The first match for pid wins, and an unknown
  // pid gives none.
  for (const QStringList& line : fake.log()) {
    if (line.size() > 2 && line[0].toLongLong() == pid && line[1] == QLatin1String("run")) return line.mid(2);
  }
  return {};
}

TEST(LoadingPageTest, IsTheFixedTextOf365Bytes) {
  const QByteArray page = DashboardPage::loadingPage().toUtf8();
  // The ellipsis takes three bytes in UTF-8, which the count includes.
  EXPECT_EQ(page.size(), 365);
  EXPECT_EQ(page.count('\n'), 4);
  EXPECT_TRUE(page.endsWith("<body>Opening Tarn Room\xE2\x80\xA6</body></html>"));
}

TEST(FreePortTest, GivesABindablePortElse7337) {
  const int port = freePort();
  EXPECT_GT(port, 0);
  // A real port, not the fallback.
  EXPECT_NE(port, 7337);

  // With no descriptor to be had, no socket can be made.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const int fallback = freePort();
  // The limit comes back before the check, so a failing expectation cannot leave the process
  // without descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(fallback, 7337);
}

TEST(WebAppearanceTest, AddsOrRemovesChromiumsDarkSwitchOnce) {
  const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  struct Case {
    QByteArray before;
    bool dark;
    QByteArray after;
  };
  // Each case sets the variable, applies the appearance and expects one exact result. The switch
  // is added once at the end, kept when present, and removed alone.
  const Case cases[] = {
      {"", true, "--force-dark-mode"},
      {"--disable-gpu", true, "--disable-gpu --force-dark-mode"},
      {"--disable-gpu --force-dark-mode", true, "--disable-gpu --force-dark-mode"},
      {"--disable-gpu --force-dark-mode", false, "--disable-gpu"},
      {"--disable-gpu", false, "--disable-gpu"},
  };
  for (const Case& c : cases) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", c.before);
    setWebAppearance(c.dark);
    EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), c.after) << c.before.constData() << " " << c.dark;
  }
  // The environment is put back for later tests.
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
}

TEST_F(DashboardTest, FirstShowShowsTheLoadingPageThenTheDashboardAtTheHash) {
  fake_.hold(QStringLiteral("ui"));  // the address stops half-way until released
  dashboard().show(QStringLiteral("#overview"));
  // While the server is held, the page shows the loading page from a data: address.
  ASSERT_TRUE(waitFor([&] { return url().startsWith(QLatin1String("data:")) && finishedLoading(page(), url()); }));
  EXPECT_EQ(evaluate(page(), QStringLiteral("document.body.textContent")).toString(),
            QStringLiteral("Opening Tarn Room\u2026"));
  ASSERT_TRUE(waitFor([&] { return fake_.runs(QStringLiteral("ui")).size() == 1; }));
  // No address and no bridge port before the server prints its address.
  EXPECT_FALSE(dashboard().base());
  EXPECT_FALSE(dashboard().bridge().port());

  fake_.release(QStringLiteral("ui"));
  ASSERT_TRUE(waitFor([&] { return url().startsWith(pages_.address()); })) << url().toStdString();
  // The server's address, a seconds stamp and the hash given to show().
  static const QRegularExpression kShown(QStringLiteral(R"(^http://127\.0\.0\.1:\d+/\?at=\d+#overview$)"));
  EXPECT_TRUE(kShown.match(url()).hasMatch()) << url().toStdString();
  EXPECT_EQ(dashboard().base(), QUrl(pages_.address()));
  EXPECT_EQ(dashboard().bridge().port(), pages_.port());

  const qint64 pid = fake_.runs(QStringLiteral("ui")).front();
  const QStringList arguments = uiArguments(fake_, pid);
  // ui, --no-open, --port and the port: four arguments.
  ASSERT_EQ(arguments.size(), 4) << arguments.join(' ').toStdString();
  EXPECT_EQ(arguments.mid(0, 3), QStringList({"ui", "--no-open", "--port"}));
  EXPECT_GT(arguments[3].toInt(), 0);
  // The process the Dashboard holds is the one the fake logged.
  EXPECT_EQ(dashboard().server()->processId(), pid);
}

TEST_F(DashboardTest, AnEmptyHashKeepsThePageAndAHashLoadsItAgain) {
  showLoaded(QStringLiteral("#large"));
  const QString shown = url();
  evaluate(page(), QStringLiteral("location.hash = '#apps'"));  // the user moves to another tab
  ASSERT_TRUE(waitFor([&] { return url().endsWith(QLatin1String("#apps")); }));
  // Counting starts after the user's own move, so only loads caused by show() count.
  int loads = 0;
  QObject::connect(page(), &QWebEnginePage::loadStarted, [&] { ++loads; });

  dashboard().show();
  // Any load that show() caused would have started by the time this answers.
  evaluate(page(), QStringLiteral("1"));  // a round trip to the page after the call
  EXPECT_EQ(loads, 0);
  EXPECT_TRUE(url().endsWith(QLatin1String("#apps")));

  // Within the same second only the hash differs, and the page follows it
  // without loading again.
  dashboard().show(QStringLiteral("#large"));
  ASSERT_TRUE(waitFor([&] { return url().endsWith(QLatin1String("#large")) && finishedLoading(page(), url()); }));
  EXPECT_TRUE(url().startsWith(pages_.address() + QStringLiteral("?at=")));
  // The new seconds stamp is not earlier than the first.
  EXPECT_GE(url().section('=', 1).section('#', 0, 0).toLongLong(), shown.section('=', 1).section('#', 0, 0).toLongLong());
}

TEST_F(DashboardTest, ReloadLoadsTheShownPageAgain) {
  showLoaded(QStringLiteral("#large"));
  const QString shown = url();
  // A mark on the page's window object is lost only when the page really loads again.
  evaluate(page(), QStringLiteral("window.mark = 1"));
  dashboard().reload();
  ASSERT_TRUE(waitFor([&] { return evaluate(page(), QStringLiteral("window.mark === undefined")).toBool(); }));
  EXPECT_EQ(url(), shown);
  // Reload keeps the server; no new ui run.
  EXPECT_EQ(fake_.runs(QStringLiteral("ui")).size(), 1u) << "the same server";
}

TEST_F(DashboardTest, ASecondShowWhileTheServerStartsWaitsForItWithTheLatestHash) {
  fake_.hold(QStringLiteral("ui"));
  dashboard().show(QStringLiteral("#overview"));
  ASSERT_TRUE(waitFor([&] { return fake_.runs(QStringLiteral("ui")).size() == 1; }));
  dashboard().show(QStringLiteral("#large"));
  // An empty hash during the start keeps "#large" waiting.
  dashboard().show();
  fake_.release(QStringLiteral("ui"));
  ASSERT_TRUE(waitFor([&] { return url().startsWith(pages_.address()); }));
  EXPECT_TRUE(url().endsWith(QLatin1String("#large"))) << url().toStdString();
  EXPECT_EQ(fake_.runs(QStringLiteral("ui")).size(), 1u);
  // The later shows started no second server.
  EXPECT_EQ(runningChildren(dashboard(), QStringLiteral("ui")), 1);
}

TEST_F(DashboardTest, StartingAServerStopsOneStillRunning) {
  fake_.hold(QStringLiteral("ui"));
  dashboard().startServer([](const QUrl&) {});
  ASSERT_TRUE(waitFor([&] { return fake_.runs(QStringLiteral("ui")).size() == 1; }));
  const qint64 first = fake_.runs(QStringLiteral("ui")).front();
  std::optional<QUrl> printed;
  dashboard().startServer([&](const QUrl& address) { printed = address; });
  // The first server ended before the second printed anything.
  ASSERT_TRUE(waitFor([&] { return !processRunning(first); }));
  fake_.release(QStringLiteral("ui"));
  ASSERT_TRUE(waitFor([&] { return printed.has_value(); }));
  EXPECT_EQ(*printed, QUrl(pages_.address()));
  EXPECT_EQ(fake_.runs(QStringLiteral("ui")).size(), 2u);
  EXPECT_EQ(runningChildren(dashboard(), QStringLiteral("ui")), 1);
}

TEST_F(DashboardTest, ClosingStopsTheServerAndReopeningStartsAnother) {
  showLoaded(QStringLiteral("#overview"));
  EXPECT_TRUE(AppMenu::isRegularApp());
  const qint64 first = fake_.runs(QStringLiteral("ui")).front();
  int closed = 0;
  QObject::connect(&dashboard(), &Dashboard::closed, [&] { ++closed; });

  // The close goes through the event filter, which stops the server and emits closed() before the
  // process has ended.
  dashboard().window()->close();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(dashboard().isVisible());
  EXPECT_FALSE(dashboard().base());
  EXPECT_FALSE(dashboard().bridge().port());
  EXPECT_FALSE(AppMenu::isRegularApp());
  // The first server was sent TERM.
  ASSERT_TRUE(waitFor([&] { return fake_.logged(first, QStringLiteral("TERM")); }));
  ASSERT_TRUE(waitFor([&] { return url().startsWith(QLatin1String("data:")); }));

  showLoaded(QStringLiteral("#agents"));
  const std::vector<qint64> runs = fake_.runs(QStringLiteral("ui"));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[1], first);
  // The new run was given another port.
  EXPECT_NE(uiArguments(fake_, runs[1]).value(3), uiArguments(fake_, first).value(3));
  EXPECT_TRUE(url().endsWith(QLatin1String("#agents")));
}

TEST_F(DashboardTest, AServerThatCannotStartIsSaidWithTryAgain) {
  // Without the binary the process cannot start; waitForStarted blocks, so the failure shows
  // before show() returns.
  QFile::rename(fake_.binary(), fake_.binary() + QStringLiteral(".away"));
  dashboard().show(QStringLiteral("#free"));
  EXPECT_EQ(dashboard().failure(), Dashboard::kCouldNotStart);
  EXPECT_EQ(dashboard().server(), nullptr);
  ASSERT_TRUE(waitFor([&] { return url().startsWith(QLatin1String("data:")) && finishedLoading(page(), url()); }));

  QFile::rename(fake_.binary() + QStringLiteral(".away"), fake_.binary());
  // Try again restarts the server with the hash that was waiting, "#free".
  dashboard().tryAgainButton()->click();
  EXPECT_EQ(dashboard().failure(), QString());
  ASSERT_TRUE(waitFor([&] { return url().startsWith(pages_.address()) && finishedLoading(page(), url()); }));
  EXPECT_TRUE(url().endsWith(QLatin1String("#free"))) << url().toStdString();
  EXPECT_EQ(fake_.runs(QStringLiteral("ui")).size(), 1u);
}

// A server that ends, before its address or while its page shows, is
// forgotten at once: no address, no port for the bridge or the lock, so a
// page of whatever takes the port next is neither shown nor trusted.
TEST_F(DashboardTest, AServerThatEndsIsForgottenAndSaidWithTryAgain) {
  struct Case {
    const char* name;
    bool printed;  // ends after its address
    QString said;
  };
  // One server is killed before its address and one after, each with its own text.
  const Case cases[] = {{"before its address", false, Dashboard::kCouldNotStart},
                        {"while its page shows", true, Dashboard::kStopped}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.printed) {
      showLoaded(QStringLiteral("#large"));
    } else {
      fake_.hold(QStringLiteral("ui"));
      dashboard().show(QStringLiteral("#large"));
      ASSERT_TRUE(waitFor([&] { return dashboard().server() && !fake_.runs(QStringLiteral("ui")).empty(); }));
    }
    const qint64 server = fake_.runs(QStringLiteral("ui")).back();
    ::kill(server, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !dashboard().failure().isEmpty(); })) << url().toStdString();
    EXPECT_EQ(dashboard().failure(), c.said);
    EXPECT_FALSE(dashboard().base());
    EXPECT_FALSE(dashboard().bridge().port());
    EXPECT_EQ(dashboard().server(), nullptr);
    ASSERT_TRUE(waitFor([&] { return url().startsWith(QLatin1String("data:")); }));
    // The lock no longer lets the old port in.
    page()->load(QUrl(pages_.address()));
    // Time for the load to be tried and refused.
    runTimersStartedBefore(std::chrono::milliseconds(300));
    EXPECT_TRUE(url().startsWith(QLatin1String("data:"))) << url().toStdString();

    fake_.release(QStringLiteral("ui"));
    // The server is released first, so the new run prints its address.
    dashboard().tryAgainButton()->click();
    EXPECT_EQ(dashboard().failure(), QString());
    ASSERT_TRUE(waitFor([&] { return url().startsWith(pages_.address()) && finishedLoading(page(), url()); }));
    EXPECT_TRUE(url().endsWith(QLatin1String("#large"))) << url().toStdString();
    // Closed so the next case starts from a closed window.
    dashboard().window()->close();
  }
}

// At the window's smallest size both failure pages show every line whole:
// each paragraph is at least as high as its text needs at its width.
TEST_F(DashboardTest, FailurePagesShowEveryLineAtTheSmallestSize) {
  struct Case {
    const char* name;
    bool printed;  // the server ends after its address
    QString said;
  };
  const Case cases[] = {{"couldn't start", false, Dashboard::kCouldNotStart},
                        {"stopped", true, Dashboard::kStopped}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString away = fake_.binary() + QStringLiteral(".away");
    if (c.printed) {
      showLoaded();
      ::kill(fake_.runs(QStringLiteral("ui")).back(), SIGKILL);
    } else {
      QFile::rename(fake_.binary(), away);
      dashboard().show();
    }
    ASSERT_TRUE(waitFor([&] { return dashboard().failure() == c.said; })) << dashboard().failure().toStdString();
    QMainWindow* window = dashboard().window();
    // The smallest size the window allows: 720 by 560.
    window->resize(window->minimumSize());
    ASSERT_TRUE(waitFor([&] { return window->size() == window->minimumSize(); }));
    // Posted events and a pass of the loop let the layout settle before heights are read.
    QApplication::sendPostedEvents();
    QApplication::processEvents();

    int shown = 0;
    for (const TextLabel* label : window->findChildren<TextLabel*>()) {
      if (!label->isVisible()) continue;
      ++shown;
      // A label shorter than its heightForWidth would cut off its last lines.
      EXPECT_GE(label->height(), label->heightForWidth(label->width()))
          << label->text().toStdString() << " at " << label->width();
    }
    EXPECT_EQ(shown, 2) << "the failure and the hint";
    // The binary comes back for the next case.
    if (!c.printed) QFile::rename(away, fake_.binary());
    window->close();
  }
}

TEST_F(DashboardTest, AServerThatNeverPrintsItsAddressIsStillStoppedOnClose) {
  QFile::remove(fake_.path(QStringLiteral("ui.port")));  // prints "http://127.0.0.1:/"
  dashboard().show(QStringLiteral("#overview"));
  ASSERT_TRUE(waitFor([&] { return fake_.runs(QStringLiteral("ui")).size() == 1; }));
  const qint64 pid = fake_.runs(QStringLiteral("ui")).front();
  dashboard().window()->close();
  // The close stops a server that has no address too.
  ASSERT_TRUE(waitFor([&] { return !processRunning(pid); }));
  EXPECT_TRUE(waitFor([&] { return url().startsWith(QLatin1String("data:")); }));
}

TEST_F(DashboardTest, TheWindowOpensCentredAtItsFirstSizeThenAtItsSavedFrame) {
  dashboard().show();
  QMainWindow* window = dashboard().window();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarn Room"));
  EXPECT_EQ(window->minimumSize(), QSize(720, 560));
  EXPECT_EQ(window->size(), QSize(1280, 860));
  EXPECT_EQ(window->geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
  EXPECT_EQ(window->menuBar(), AppMenu::menuBar());
  // The profile keeps nothing on disk.
  EXPECT_TRUE(dashboard().page()->profile()->isOffTheRecord());
  EXPECT_EQ(dashboard().page()->backgroundColor(), tarnPaper.light());
  // A dark palette reaches the page through the event filter's PaletteChange.
  window->setPalette(appearancePalette(/*dark=*/true));
  EXPECT_EQ(dashboard().page()->backgroundColor(), tarnPaper.dark());
  window->setPalette(QPalette());

  window->resize(900, 700);
  window->close();
  // A new Dashboard reads the frame the closed one saved.
  dashboard_.reset();
  dashboard().show();
  EXPECT_EQ(dashboard().window()->size(), QSize(900, 700));
  dashboard().window()->resize(300, 200);
  // The minimum size holds.
  EXPECT_EQ(dashboard().window()->size(), QSize(720, 560));
}

TEST_F(DashboardTest, EditCommandsOfTheMainMenuReachThePage) {
  showLoaded();
  dashboard().view()->setFocus();
  QApplication::clipboard()->clear();
  QAction* selectAll = nullptr;
  QAction* copy = nullptr;
  // Actions are found by text across every menu of the app's menu bar.
  for (QAction* menu : AppMenu::menuBar()->actions()) {
    for (QAction* item : menu->menu()->actions()) {
      if (item->text() == QLatin1String("Select All")) selectAll = item;
      if (item->text() == QLatin1String("Copy")) copy = item;
    }
  }
  ASSERT_TRUE(selectAll && copy);
  selectAll->trigger();
  // Select All reached the page through the view's slot; Copy then puts the selection on the
  // clipboard.
  ASSERT_TRUE(waitFor([&] { return evaluate(page(), "String(getSelection())").toString().contains("Dashboard"); }));
  copy->trigger();
  EXPECT_TRUE(waitFor([&] { return QApplication::clipboard()->text().contains(QLatin1String("Dashboard")); }));
}

TEST_F(DashboardTest, PresentIsASheetOnTheShownWindowElseAWindowOfItsOwn) {
  int closed = 0;
  QDialog* alone = dashboard().present(new QLabel(QStringLiteral("alone")), [&] { ++closed; });
  EXPECT_EQ(alone->parentWidget(), nullptr);
  EXPECT_TRUE(alone->isVisible());
  // With the window not shown, onClose is never connected.
  alone->close();
  EXPECT_EQ(closed, 0);

  showLoaded();
  QPointer<QDialog> sheet = dashboard().present(new QLabel(QStringLiteral("sheet")), [&] { ++closed; });
  EXPECT_EQ(sheet->parentWidget(), dashboard().window());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_FALSE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
  sheet->close();
  // A sheet's close runs onClose once; the dialog then deletes itself.
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(waitFor([&] { return sheet.isNull(); }));
}

}  // namespace
}  // namespace tarn::room::testing
