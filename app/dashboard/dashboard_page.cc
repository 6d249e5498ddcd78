#include "dashboard/dashboard_page.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

namespace tarn::room {

namespace {

bool opensInBrowser(const QUrl& url) {
  const QString scheme = url.scheme();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

}  // namespace

DashboardPage::DashboardPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // A link with a target, or window.open: the view never makes a second
  // window; a clicked one goes to the browser like any other clicked link.
  connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    const QUrl url = request.requestedUrl();
    if (request.isUserInitiated() && !isServer(url) && opensInBrowser(url)) QDesktopServices::openUrl(url);
  });
}

QString DashboardPage::loadingPage() {
  return QStringLiteral(
      "<html><head><meta name=\"color-scheme\" content=\"light dark\"><style>\n"
      "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;\n"
      "background:#fff8ec;color:#6e6a73;font:600 15px ui-rounded,-apple-system,sans-serif}\n"
      "@media (prefers-color-scheme: dark){body{background:#15171f;color:#a9a6b2}}\n"
      "</style></head><body>Opening Tarn Room\u2026</body></html>");
}

void DashboardPage::showLoadingPage() {
  loadingPageAsked_ = true;
  setHtml(loadingPage(), QUrl());
}

bool DashboardPage::isServer(const QUrl& url) const {
  return serverPort_ && url.scheme() == QLatin1String("http") &&
         (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost")) &&
         url.port() == *serverPort_;
}

bool DashboardPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (!isMainFrame) return false;
  // setHtml loads a data: address; a page cannot open one in the main
  // frame, so only our own request comes this way.
  if (loadingPageAsked_ && type == NavigationTypeTyped && url.scheme() == QLatin1String("data")) {
    loadingPageAsked_ = false;
    return true;
  }
  if (isServer(url)) return true;
  if (type == NavigationTypeLinkClicked && opensInBrowser(url)) QDesktopServices::openUrl(url);
  return false;
}

}  // namespace tarn::room
