#pragma once

// The web page and view of the dashboard window.
//
// DashboardPage is the navigation lock. The main frame may show only the
// loading page and the dashboard of the server the window started, named
// 127.0.0.1 or localhost on that server's port. A clicked link to anywhere
// else opens in the user's browser (http, https and mailto; other schemes
// are not handed on) and the view stays. Every other navigation is
// cancelled: other hosts and ports, file: and other schemes, and every
// navigation inside a sub-frame. The bridge trusts the view's address as the
// sender of a message because of this lock.
//
// DashboardView gives the main menu's Edit commands something to call: the
// menu looks for slots named undo, redo, cut, copy, paste and selectAll from
// the focused widget up, and the view's slots trigger the page's own.
//
// Main thread only.

#include <optional>

#include <QWebEnginePage>
#include <QWebEngineView>

namespace tarn::room {

class DashboardPage : public QWebEnginePage {
  Q_OBJECT

 public:
  DashboardPage(QWebEngineProfile* profile, QObject* parent);

  // The port of the running server; none while no server has printed its
  // address, when only the loading page may show.
  void setServerPort(std::optional<int> port) { serverPort_ = port; }

  // Loads the loading page; the lock lets exactly this load through.
  void showLoadingPage();

  // The loading page: 365 bytes of HTML in UTF-8.
  static QString loadingPage();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

 private:
  bool isServer(const QUrl& url) const;

  std::optional<int> serverPort_;
  bool loadingPageAsked_ = false;
};

class DashboardView : public QWebEngineView {
  Q_OBJECT

 public:
  using QWebEngineView::QWebEngineView;

 public slots:
  void undo() { triggerPageAction(QWebEnginePage::Undo); }
  void redo() { triggerPageAction(QWebEnginePage::Redo); }
  void cut() { triggerPageAction(QWebEnginePage::Cut); }
  void copy() { triggerPageAction(QWebEnginePage::Copy); }
  void paste() { triggerPageAction(QWebEnginePage::Paste); }
  void selectAll() { triggerPageAction(QWebEnginePage::SelectAll); }
};

}  // namespace tarn::room
