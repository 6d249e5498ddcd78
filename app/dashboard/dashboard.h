#pragma once

// The dashboard window: the page of `tarn ui` in a window of the app's own,
// with the native bridge behind it.
//
// The window lives as long as a server: show() starts `tarn ui --no-open
// --port <free port>` when none runs and loads the address it prints; closing
// the window stops that server (SIGTERM), puts the loading page back, closes
// the preview, returns the app to the tray (AppMenu::becomeRegularApp) and
// emits closed(), on which the app's engine rereads storage.json and scans. The window, its view and its
// off-the-record profile are built by the first show() and kept, hidden,
// after a close.
//
// A server that cannot start, ends before printing its address, or ends
// later while its page shows is forgotten at once (address and the
// bridge's port with it, so nothing that takes its port later is shown or
// trusted), and the window says the dashboard couldn't start, or stopped,
// with a Try again button that starts a new one.
//
// Threads: main thread only, after the QApplication exists. The server's
// output is read on the event loop.

#include <functional>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QAbstractButton;
class QDialog;
class QMainWindow;
class QProcess;
class QStackedWidget;
class QWebEngineProfile;

namespace tarn::room {

class DashboardPage;
class DashboardView;
class NativeBridge;
class TextLabel;

// A loopback port free at the moment of asking (not held); 7337 when the
// system gives none.
int freePort();

// Qt WebEngine 6.4 does not follow the desktop's appearance: pages see
// prefers-color-scheme dark only when Chromium starts with a switch for it.
// Adds that switch to QTWEBENGINE_CHROMIUM_FLAGS when `dark`. Call before
// the first web view or profile is made (the app shell does, from its
// palette); later calls change nothing in a running WebEngine.
void setWebAppearance(bool dark);

class Dashboard : public QObject {
  Q_OBJECT

 public:
  static constexpr char kFrameKey[] = "TarnDashboard";  // QSettings key of the window's frame

  // `binary`: the `tarn` whose `ui` serves the page.
  explicit Dashboard(QString binary, QObject* parent = nullptr);
  ~Dashboard() override;

  // Shows the window at the page's `hash` ("#overview", "#free", ...; empty
  // keeps the page the window shows). Starts a server when none runs; a
  // show() while the server has not printed its address yet waits for that
  // server and then loads the latest hash given.
  void show(const QString& hash = QString());
  // Loads `base` (the server's address) with "?at=<seconds>" and the hash;
  // with an empty hash, keeps a page of that server that already shows.
  void load(const QUrl& base, const QString& hash);
  // Starts a server (stopping one that still runs) and calls `then` with
  // the address it prints, on the main thread, unless the Dashboard is gone
  // by then. When it cannot start or ends first, `then` is not called and
  // the window shows the failure.
  void startServer(std::function<void(const QUrl&)> then);
  // Sends the server SIGTERM when one runs (without waiting) and forgets it,
  // its address and the bridge's port.
  void stopServer();
  // Reloads the page, when the window was built.
  void reload();
  bool isVisible() const;

  // Shows `content` in a window of its own without window buttons and
  // returns it. While the dashboard shows, it is a window-modal sheet on it
  // and `onClose` runs when it closes; otherwise it is centred and brought
  // to the front, and `onClose` is not used. The window deletes itself (and
  // `content`) when closed.
  QDialog* present(QWidget* content, std::function<void()> onClose);

  // The parts, for the app shell and for tests; null before the first show.
  QMainWindow* window() const { return window_; }
  DashboardView* view() const { return view_; }
  DashboardPage* page() const { return page_; }
  QProcess* server() const { return server_; }
  const std::optional<QUrl>& base() const { return base_; }
  NativeBridge& bridge() const { return *bridge_; }
  // What the window says in place of the page after a failure; empty while
  // the page shows.
  QString failure() const;
  QAbstractButton* tryAgainButton() const { return tryAgain_; }

  static const QString kCouldNotStart;
  static const QString kStopped;

 signals:
  // The window closed (its server stopped): storage may have changed.
  void closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  bool serverStarting() const;
  void readServer(QProcess* server, const std::function<void(const QUrl&)>& then);
  void serverEnded(QProcess* server);
  void fail(const QString& why);
  void showPage();
  void setPort(std::optional<int> port);
  void windowWillClose();
  void saveFrame();

  const QString binary_;
  NativeBridge* bridge_;
  QWebEngineProfile* profile_ = nullptr;
  QMainWindow* window_ = nullptr;
  DashboardView* view_ = nullptr;
  DashboardPage* page_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* failurePanel_ = nullptr;
  TextLabel* failureText_ = nullptr;
  QAbstractButton* tryAgain_ = nullptr;
  QProcess* server_ = nullptr;
  std::optional<QUrl> base_;
  QByteArray serverOutput_;  // what the starting server printed before its address
  QString waitingHash_;      // the hash to load once the starting server answers
  QString retryHash_;        // where Try again goes: the hash of the page that failed
};

}  // namespace tarn::room
