/*
 * Runs the dashboard window and the `tarn ui` server behind it. build() makes the profile, window,
 * view, page and failure panel once. show() starts a QProcess on a port from freePort().
 * readServer() gathers its output until a loopback address appears, sets base_ and the port, and
 * loads that address with the hash. When the current server cannot start or ends, fail() keeps the
 * hash to return to, stops the server and swaps the stack to the failure panel, whose Try again
 * calls show(). server_ is compared with the signalling process, so a stopped or replaced server
 * is ignored.
 */
#include "dashboard/dashboard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWebEngineProfile>

#include "dashboard/dashboard_page.h"
#include "dashboard/native_bridge.h"
#include "kit/buttons.h"
#include "kit/fonts.h"
#include "kit/palette.h"
#include "kit/presented_window.h"
#include "kit/text_label.h"
#include "model/child_process.h"
#include "popover/app_menu.h"

namespace tarn::room {

namespace {

constexpr int kFallbackPort = 7337;
constexpr QSize kFirstSize(1280, 860);
constexpr QSize kMinimumSize(720, 560);
constexpr int kFailureMargin = 32;

// The app's paper behind `widget`, in the appearance of `window`.
void fillWithPaper(QWidget* widget, const QWidget* window) {
  QPalette paper = widget->palette();
  paper.setColor(QPalette::Window, tarnPaper.resolve(window));
  widget->setPalette(paper);
}

}  // namespace

const QString Dashboard::kCouldNotStart = QStringLiteral("Tarn Room's dashboard couldn't start.");
const QString Dashboard::kStopped = QStringLiteral("Tarn Room's dashboard stopped.");

// Binding port 0 on loopback lets the system pick a port, which getsockname reads back. The socket
// closes before returning, so the port is not held. A failed socket, bind or getsockname leaves
// port at 0 and gives the fallback.
int freePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return kFallbackPort;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port == 0 ? kFallbackPort : port;
}

void setWebAppearance(bool dark) {
  static constexpr char kDark[] = "--force-dark-mode";
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const bool has = flags.split(' ').contains(kDark);
  if (dark == has) return;
  if (dark) {
    // "--disable-gpu" with dark becomes "--disable-gpu --force-dark-mode"; an empty value becomes
    // the switch alone.
    flags = flags.isEmpty() ? QByteArray(kDark) : flags + ' ' + kDark;
  } else {
    QList<QByteArray> kept = flags.split(' ');
    kept.removeAll(kDark);
    flags = kept.join(' ');
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

Dashboard::Dashboard(QString binary, QObject* parent)
    : QObject(parent), binary_(std::move(binary)), bridge_(new NativeBridge(this)) {}

Dashboard::~Dashboard() {
  // The page must go before its profile; the window owns view and page.
  delete window_;
  delete profile_;
}

void Dashboard::build() {
  // No storage name: cookies, caches and local storage live in memory only.
  profile_ = new QWebEngineProfile();
  window_ = new QMainWindow();
  window_->setWindowTitle(QStringLiteral("Tarn Room"));
  // Closing this window must not end the app, which keeps running without it.
  window_->setAttribute(Qt::WA_QuitOnClose, false);
  window_->setMinimumSize(kMinimumSize);
  view_ = new DashboardView(window_);
  // The page is made on profile_ and parented to the view; the bridge attaches before the view
  // takes the page.
  page_ = new DashboardPage(profile_, view_);
  page_->setBackgroundColor(tarnPaper.resolve(window_));
  bridge_->attach(page_);
  view_->setPage(page_);

  // Shown in place of the page when its server failed.
  failurePanel_ = new QWidget();
  failurePanel_->setAutoFillBackground(true);
  fillWithPaper(failurePanel_, window_);
  auto* column = new QVBoxLayout(failurePanel_);
  column->setContentsMargins(kFailureMargin, kFailureMargin, kFailureMargin, kFailureMargin);
  column->addStretch();
  // The paragraphs take the column's whole width, their lines centred in it:
  // the column gives each the height it needs at that width, where a
  // paragraph aligned in it would be narrowed after its height was set and
  // lose its last lines.
  failureText_ = new TextLabel(QString(), roundedFont(15, QFont::DemiBold), tarnText, true);
  failureText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(failureText_);
  auto* hint = new TextLabel(QStringLiteral("Or open it in your browser: run “tarn ui” in a terminal."),
                             roundedFont(13, QFont::Medium), tarnMuted, true);
  hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(hint);
  column->addSpacing(16);
  tryAgain_ = new PillStyle(QStringLiteral("Try again"), true);
  tryAgain_->setFixedWidth(200);
  column->addWidget(tryAgain_, 0, Qt::AlignHCenter);
  column->addStretch();
  // The stack goes back to the page first, so failure() is empty at once. fail() cleared server_,
  // so show() starts a new server at retryHash_.
  connect(tryAgain_, &QAbstractButton::clicked, this, [this] {
    showPage();
    show(retryHash_);
  });

  stack_ = new QStackedWidget();
  stack_->addWidget(view_);
  stack_->addWidget(failurePanel_);
  window_->setCentralWidget(stack_);
  window_->setMenuBar(AppMenu::install());

  const QByteArray frame = QSettings().value(QLatin1String(kFrameKey)).toByteArray();
  // A missing or unreadable saved frame falls back to the first size, centred on the primary
  // screen's available area.
  if (frame.isEmpty() || !window_->restoreGeometry(frame)) {
    window_->resize(kFirstSize);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect placed(QPoint(), kFirstSize);
      placed.moveCenter(screen->availableGeometry().center());
      window_->move(placed.topLeft());
    }
  }
  window_->installEventFilter(this);
  page_->showLoadingPage();
}

void Dashboard::show(const QString& hash) {
  if (!window_) build();
  AppMenu::becomeRegularApp(true);
  window_->show();
  window_->raise();
  window_->activateWindow();
  if (base_) {
    load(*base_, hash);
    return;
  }
  // While a server starts, an empty hash keeps the hash already waiting and any other replaces it:
  // show("#overview"), show("#large"), show() leave "#large". Otherwise the hash is taken as
  // given, even empty.
  if (!hash.isEmpty() || !serverStarting()) waitingHash_ = hash;
  // No second server while one has not yet printed its address.
  if (serverStarting()) return;
  showPage();
  QPointer<Dashboard> self(this);
  startServer([self](const QUrl& address) {
    // waitingHash_ is read when the address arrives, so the latest hash wins. The QPointer skips
    // the load if the Dashboard is gone.
    if (self) self->load(address, self->waitingHash_);
  });
}

// Starting means a process exists that has neither printed an address nor ended.
bool Dashboard::serverStarting() const {
  return server_ && !base_ && server_->state() != QProcess::NotRunning;
}

void Dashboard::load(const QUrl& base, const QString& hash) {
  if (!page_) return;
  const QString baseText = base.toString();
  QString suffix;
  if (!hash.isEmpty()) {
    // The "?at=<seconds>" part changes each second, so a new hash makes a new address. Within the
    // same second only the hash differs.
    suffix = QStringLiteral("?at=%1").arg(QDateTime::currentSecsSinceEpoch()) + hash;
  } else if (page_->url().toString().startsWith(baseText)) {
    // With an empty hash, a page of this server that already shows stays, whatever tab it moved
    // to.
    return;
  }
  const QUrl target(baseText + suffix, QUrl::StrictMode);
  page_->load(target.isValid() ? target : base);
}

void Dashboard::startServer(std::function<void(const QUrl&)> then) {
  // One server at a time: one still running is stopped, never left behind.
  if (server_ && server_->state() != QProcess::NotRunning) stopServer();
  auto* server = new QProcess(this);
  server->setProgram(binary_);
  server->setArguments({QStringLiteral("ui"), QStringLiteral("--no-open"), QStringLiteral("--port"),
                        QString::number(freePort())});
  server->setInputChannelMode(QProcess::ForwardedInputChannel);
  server->setStandardErrorFile(QProcess::nullDevice());
  server->setChildProcessModifier(endWithThisProcess());
  serverOutput_.clear();
  connect(server, &QProcess::readyReadStandardOutput, this, [this, server, then] { readServer(server, then); });
  // A stopped or replaced server is deleted once it has ended.
  connect(server, &QProcess::finished, server, [self = QPointer<Dashboard>(this), server] {
    // The current server is left alone here; stopServer() and fail() take care of it.
    if (!self || server != self->server_) server->deleteLater();
  });
  connect(server, &QProcess::finished, this, [this, server] { serverEnded(server); });
  QProcess* previous = server_;
  server_ = server;  // before it starts, so none of its output is taken for another's
  server->start();
  // Blocks until the process started or failed. previous is null or an ended process here, since a
  // running one was stopped above. It is put back so fail()'s stopServer() deletes it.
  if (!server->waitForStarted(-1)) {
    server_ = previous;
    server->deleteLater();
    fail(kCouldNotStart);
    return;
  }
  if (previous && previous->state() == QProcess::NotRunning) previous->deleteLater();
}

void Dashboard::readServer(QProcess* server, const std::function<void(const QUrl&)>& then) {
  const QByteArray output = server->readAllStandardOutput();
  // Once the address is found the rest is read and dropped, so nothing
  // piles up; so is what a stopped server still prints.
  if (server != server_ || base_) return;
  // Output gathers across reads, so an address split between two chunks is still found.
  serverOutput_ += output;
  static const QRegularExpression kAddress(QStringLiteral(R"(http://127\.0\.0\.1:\d+/)"));
  const QRegularExpressionMatch match = kAddress.match(QString::fromLatin1(serverOutput_));
  if (!match.hasMatch()) return;
  const QUrl address(match.captured(), QUrl::StrictMode);
  if (!address.isValid() || address.port() <= 0) return;
  serverOutput_.clear();
  base_ = address;
  // The port reaches the bridge and the page lock before then() loads the address; the lock
  // cancels any load to a port it was not told.
  setPort(address.port());
  then(address);
}

void Dashboard::serverEnded(QProcess* server) {
  // A server the window stopped or replaced is no failure.
  if (server != server_) return;
  // With an address the server had been serving, so it stopped; without one it never started.
  fail(base_ ? kStopped : kCouldNotStart);
}

void Dashboard::fail(const QString& why) {
  // The failed server's address and port go at once: another program may
  // take that port next.
  if (page_) {
    const QString fragment = page_->url().fragment();
    // With an address and a fragment, the page's own tab is kept, such as "#apps" after the user
    // moved there. Otherwise it is the hash that was waiting, such as "#large".
    retryHash_ = base_ && !fragment.isEmpty() ? QLatin1Char('#') + fragment : waitingHash_;
  }
  stopServer();
  if (!window_) return;
  page_->showLoadingPage();
  failureText_->setText(why);
  stack_->setCurrentWidget(failurePanel_);
}

void Dashboard::showPage() {
  if (stack_) stack_->setCurrentWidget(view_);
}

QString Dashboard::failure() const {
  return stack_ && stack_->currentWidget() == failurePanel_ ? failureText_->text() : QString();
}

void Dashboard::setPort(std::optional<int> port) {
  bridge_->setPort(port);
  if (page_) page_->setServerPort(port);
}

void Dashboard::stopServer() {
  if (server_) {
    if (server_->state() != QProcess::NotRunning) {
      // It ends by itself and is deleted then; unparented, so that a
      // Dashboard going meanwhile does not kill it outright.
      server_->setParent(nullptr);
      server_->terminate();
    } else {
      server_->deleteLater();
    }
  }
  // Forgotten whether or not a process existed; the finished handler deletes a terminated one
  // because it no longer matches server_.
  server_ = nullptr;
  base_.reset();
  serverOutput_.clear();
  setPort(std::nullopt);
}

void Dashboard::reload() {
  if (view_) view_->reload();
}

bool Dashboard::isVisible() const { return window_ && window_->isVisible(); }

QDialog* Dashboard::present(QWidget* content, std::function<void()> onClose) {
  // A sheet only while the window shows; onClose is connected only then.
  const bool sheet = isVisible();
  QDialog* dialog = presentWindow(content, sheet ? window_ : nullptr);
  if (sheet) {
    connect(dialog, &QDialog::finished, dialog, [onClose = std::move(onClose)] {
      if (onClose) onClose();
    });
  }
  return dialog;
}

bool Dashboard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Close:
        // A hidden window's close does nothing. Returning the base result lets the close go on.
        if (window_->isVisible()) windowWillClose();
        break;
      case QEvent::Move:
      case QEvent::Resize:
        if (window_->isVisible()) saveFrame();
        break;
      case QEvent::PaletteChange:
        // The page and the failure panel follow the window's light or dark paper.
        page_->setBackgroundColor(tarnPaper.resolve(window_));
        fillWithPaper(failurePanel_, window_);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void Dashboard::saveFrame() { QSettings().setValue(QLatin1String(kFrameKey), window_->saveGeometry()); }

// The frame is saved first. Then the server stops, and the window goes back to the loading page
// and the page view, so the next show() starts clean. closed() comes last, after the server was
// stopped.
void Dashboard::windowWillClose() {
  saveFrame();
  stopServer();
  page_->showLoadingPage();
  showPage();
  bridge_->closePreview();
  AppMenu::becomeRegularApp(false);
  emit closed();
}

}  // namespace tarn::room
