#pragma once

// What the tray icon opens: a column 300 points wide with the hero (the tank
// and free space against the floor), a Free button when the last report has
// automatic items, a banner asking for Full Disk Access when the app lacks
// it, the places card (what holds space, what coding agents hold) and a
// footer with the scan state, the dashboard button and the settings menu.
//
// The view reads the engine link and redraws on each of its changed()
// signals. It acts on the world in five ways only: a scan, the engine's
// keep-the-floor switch, the login item, the `tarn` link and the update
// window; everything else goes to the app shell through PopoverActions.
// Made once by the shell and kept for the whole run. Main thread only.

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QMenu;

namespace tarn::room {

class ChunkyButton;
class Engine;
class PlaceRow;
class PopoverHero;
class ProgressPill;
class RoundIcon;
class TextLabel;

// What the shell does for the popover. An unset callback does nothing.
struct PopoverActions {
  // Closes the popover and shows the dashboard at a page hash ("#free").
  std::function<void(const QString& hash)> openDashboard;
  // Closes the popover and opens the Full Disk Access settings.
  std::function<void()> grantAccess;
  std::function<void()> quit;
};

// What the view takes from its surroundings; tests replace it.
struct PopoverOptions {
  // Where "Add tarn to your terminal" may link `tarn`; none: cliFolders().
  std::optional<QStringList> cliFolders;
  // The program the login item starts; empty: this program.
  QString executable;
};

class PopoverView : public QWidget {
  Q_OBJECT
 public:
  PopoverView(Engine& engine, PopoverActions actions, PopoverOptions options = {}, QWidget* parent = nullptr);

  // Whether the app opens at login, as last read from the login item: at
  // construction and after each use of the menu's toggle (not when the
  // popover opens).
  bool openAtLogin() const { return openAtLogin_; }
  // The message of the one "Add tarn to your terminal"; none before.
  const std::optional<QString>& cliMessage() const { return cliMessage_; }

  // Redraws every part from the engine link (run on each changed()).
  void refresh();

  // The parts, for the shell's keyboard focus and for tests.
  PopoverHero* hero() const { return hero_; }
  ChunkyButton* freeButton() const { return freeButton_; }
  QWidget* accessBanner() const { return accessBanner_; }
  // The card's rows by title: "Large files", "System Data", "Apps",
  // "Measure your Mac", "Agents"; null for any other.
  PlaceRow* placeRow(const QString& title) const;
  TextLabel* measuredLabel() const { return measured_; }
  ProgressPill* progressPill() const { return pill_; }
  RoundIcon* dashboardButton() const { return dashboardButton_; }
  QWidget* settingsButton() const { return settingsButton_; }
  QMenu* settingsMenu() const { return menu_; }

  // The settings menu's items.
  QAction* keepFloorItem() const { return keepFloor_; }
  QAction* openAtLoginItem() const { return openAtLoginItem_; }
  QAction* stopCopiesItem() const { return stopCopies_; }
  QAction* addToTerminalItem() const { return addToTerminal_; }
  QAction* rescanItem() const { return rescan_; }
  QAction* checkForUpdatesItem() const { return checkForUpdates_; }
  QAction* quitItem() const { return quitItem_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildAccessBanner();
  QWidget* buildPlaces();
  QWidget* buildFooter();
  void buildMenu();
  void openDashboard(const QString& hash) const;
  void setOpenAtLogin(bool on);
  void addToTerminal();

  Engine& engine_;
  const PopoverActions actions_;
  const PopoverOptions options_;
  bool openAtLogin_ = false;
  std::optional<QString> cliMessage_;

  PopoverHero* hero_;
  ChunkyButton* freeButton_;
  QWidget* accessBanner_;
  struct Place {
    PlaceRow* row;
    QWidget* dividerAbove;  // null for the first row
  };
  std::vector<Place> places_;
  TextLabel* measured_;
  ProgressPill* pill_;
  RoundIcon* dashboardButton_;
  QWidget* settingsButton_;
  QMenu* menu_;
  QAction* keepFloor_;
  QAction* openAtLoginItem_;
  QAction* stopCopies_;
  QAction* addToTerminal_;
  QAction* rescan_;
  QAction* checkForUpdates_;
  QAction* quitItem_;
};

}  // namespace tarn::room
