/*
 * Builds the menu-bar popover and keeps it current. The view is a fixed-width column holding the
 * hero, a free button, an access banner, the place rows and a footer, with a settings menu behind
 * the gear. The constructor builds every widget once and connects Engine::changed to refresh,
 * which only shows, hides and updates those widgets from the engine's current state. Clicks go
 * either to the PopoverActions callbacks, each checked before it is called, or straight to the
 * engine. Open at login and the terminal item are handled here through login_item and install_cli.
 */
#include "popover/popover_view.h"

#include "kit/buttons.h"
#include "kit/fonts.h"
#include "kit/place_row.h"
#include "kit/progress_pill.h"
#include "kit/round_icon.h"
#include "kit/sticker.h"
#include "kit/symbols.h"
#include "kit/text_label.h"
#include "kit/tool_tip.h"
#include "model/engine.h"
#include "model/sizes.h"
#include "popover/app_menu.h"
#include "popover/fitting_label.h"
#include "popover/hero.h"
#include "popover/install_cli.h"
#include "popover/login_item.h"
#include "popover/popover_texts.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>

#include <algorithm>

namespace tarn::room {
namespace {

constexpr int kWidth = 300;
constexpr int kPadding = 14;
constexpr int kSpacing = 14;

// The settings menu's face: a round gear that neither moves nor lights up,
// opening the menu under itself.
class SettingsButton : public QAbstractButton {
 public:
  // The face draws the gear and lets clicks through to this button, which takes the face's size
  // and paints nothing itself.
  SettingsButton(QMenu* menu, QWidget* parent) : QAbstractButton(parent), menu_(menu) {
    auto* face = new RoundIconFace(QStringLiteral("gearshape.fill"), false, this);
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(face->sizeHint());
    setToolTip(QStringLiteral("Settings"));
    setAccessibleName(QStringLiteral("Settings"));
    setCursor(Qt::PointingHandCursor);
    // Pops the menu up below the button's bottom-left corner in global coordinates; popup does not
    // wait for the menu to close.
    connect(this, &QAbstractButton::clicked, this, [this] { menu_->popup(mapToGlobal(QPoint(0, height()))); });
  }

 protected:
  // Left empty: the face child draws everything, so pressing or hovering changes nothing on
  // screen.
  void paintEvent(QPaintEvent*) override {}

 private:
  QMenu* menu_;
};

PopoverOptions withDefaults(PopoverOptions options) {
  // An empty executable means the running binary, which the login item is then written for and
  // compared against.
  if (options.executable.isEmpty()) options.executable = QCoreApplication::applicationFilePath();
  return options;
}

// A box layout puts its spacing between the widgets on either side of a
// stretch, not around the stretch: a gap of at least `minimum` between two
// widgets is a stretch of at least `minimum` - spacing.
void addFlexibleGap(QBoxLayout* line, int minimum) {
  // Clamped at zero when the spacing alone already meets the minimum.
  line->addItem(new QSpacerItem(std::max(0, minimum - line->spacing()), 0, QSizePolicy::MinimumExpanding));
}

QAction* addItem(QMenu* menu, const QString& title, std::function<void()> action) {
  QAction* item = menu->addAction(title);
  // The action is the connection's context, so the connection goes away with the action.
  QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
  return item;
}

}  // namespace

PopoverView::PopoverView(Engine& engine, PopoverActions actions, PopoverOptions options, QWidget* parent)
    : QWidget(parent), engine_(engine), actions_(std::move(actions)), options_(withDefaults(std::move(options))) {
  // Read before buildMenu, which sets the menu item's check from it.
  openAtLogin_ = loginItemEnabled(options_.executable);
  // The view is always exactly as big as its column: 300 wide, as high as
  // the parts shown. The column's own width caps whatever its parts ask.
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  // SetFixedSize keeps the view at its layout's size hint, so hiding a part shrinks the popover.
  frame->setSizeConstraint(QLayout::SetFixedSize);
  auto* content = new QWidget;
  // 300 - 2 × 14 = 272, which the margins bring back to 300.
  content->setFixedWidth(kWidth - 2 * kPadding);
  frame->addWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);

  hero_ = new PopoverHero;
  column->addWidget(hero_);

  freeButton_ = new ChunkyButton(QString());
  freeButton_->setToolTip(QStringLiteral("Review what Tarn Room can free without losing any work"));
  onClick(freeButton_, [this] { openDashboard(QStringLiteral("#free")); });
  column->addWidget(freeButton_);

  accessBanner_ = buildAccessBanner();
  column->addWidget(accessBanner_);
  column->addWidget(buildPlaces());
  // Must run before buildFooter: the SettingsButton made there keeps the menu_ pointer it is
  // given.
  buildMenu();
  column->addWidget(buildFooter());

  connect(&engine_, &Engine::changed, this, &PopoverView::refresh);
  // One refresh straight away, so the first showing matches the engine before any change signal
  // arrives.
  refresh();
}

QWidget* PopoverView::buildAccessBanner() {
  auto* content = new QWidget;
  content->setFixedHeight(36);
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(12, 0, 12, 0);
  line->setSpacing(10);
  // Dark ink on the sun face in both appearances. The desktop's sans runs
  // wider than the Mac's rounded font, so the title fits its line the way
  // the floor line does; the rest keeps its size.
  auto fixed = [](QWidget* widget) {
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return widget;
  };
  line->addWidget(fixed(new SymbolLabel(QStringLiteral("lock.open.fill"), 13, QFont::Bold, kInkOnSun)));
  auto* title = new FittingLabel(roundedFont(13, QFont::Bold), kInkOnSun, kMinimumTextScale);
  title->setText(QStringLiteral("Allow Full Disk Access"));
  line->addWidget(title);
  // With the line's spacing of 10, this is a stretch of at least 14 between the title and Grant.
  addFlexibleGap(line, 10 + 4 + 10);  // spacing, a spacer of at least 4, spacing
  line->addWidget(fixed(new TextLabel(QStringLiteral("Grant"), roundedFont(12.5, QFont::ExtraBold), kInkOnSun)));
  line->addWidget(fixed(new SymbolLabel(QStringLiteral("chevron.right"), 10, QFont::ExtraBold, kInkOnSun)));

  auto* banner = new PressableStyle(sticker(content, tarnSun, 12, 3, 2));
  banner->setToolTip(QStringLiteral("Counts Mail, Messages and app data in your storage"));
  banner->setAccessibleName(QStringLiteral("Allow Full Disk Access"));
  onClick(banner, [this] {
    // An empty grantAccess callback makes the banner click do nothing.
    if (actions_.grantAccess) actions_.grantAccess();
  });
  return banner;
}

QWidget* PopoverView::buildPlaces() {
  auto* rows = new QWidget;
  auto* list = new QVBoxLayout(rows);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(0);
  struct Spec {
    const char* symbol;
    DynamicColor tint;
    const char* title;
    const char* hash;
    bool dividerAbove;
  };
  // Large files, System Data and Apps show once the Mac was measured;
  // Measure your Mac until then; Agents always.
  const Spec specs[] = {{"doc.fill", tarnSea, "Large files", "#large", false},
                        {"internaldrive.fill", tarnGrape, "System Data", "#system", true},
                        {"square.grid.2x2.fill", tarnCoral, "Apps", "#apps", true},
                        {"magnifyingglass", tarnSea, "Measure your Mac", "#overview", false},
                        {"sparkles", tarnKelp, "Agents", "#agents", true}};
  for (const Spec& spec : specs) {
    QWidget* divider = nullptr;
    // The divider is stored with its row so refresh can hide both together.
    if (spec.dividerAbove) {
      divider = new RowDivider;
      list->addWidget(divider);
    }
    const QString hash = QLatin1String(spec.hash);
    auto* row = new PlaceRow(QLatin1String(spec.symbol), spec.tint, QLatin1String(spec.title), std::nullopt,
                             QString(), [this, hash] { openDashboard(hash); });
    list->addWidget(row);
    places_.push_back({row, divider});
  }
  // This row's help never changes, so it is set once here; refresh sets the others.
  placeRow(QStringLiteral("Measure your Mac"))->setHelp(QStringLiteral("Large files, System Data and apps"));

  Sticker* card = sticker(rows, tarnCard, 14, 3, 2);
  card->setClipsContent(true);  // rows tint to the card's rounded edge when hovered
  return card;
}

QWidget* PopoverView::buildFooter() {
  auto* footer = new QWidget;
  footer->setFixedHeight(30);
  auto* line = new QHBoxLayout(footer);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  pill_ = new ProgressPill(0, 0);
  measured_ = new TextLabel(QString(), roundedFont(11.5, QFont::DemiBold), tarnMuted);
  line->addWidget(pill_);
  line->addWidget(measured_);
  // With spacing 8, this leaves a stretch of at least 8 between the measured text and the
  // dashboard button.
  addFlexibleGap(line, 8 + 8 + 8);
  dashboardButton_ = new RoundIcon(QStringLiteral("macwindow"), QStringLiteral("Open Tarn Room"),
                                   [this] { openDashboard(QStringLiteral("#overview")); });
  line->addWidget(dashboardButton_);
  settingsButton_ = new SettingsButton(menu_, footer);
  line->addWidget(settingsButton_);
  return footer;
}

void PopoverView::buildMenu() {
  menu_ = new QMenu(this);
  // triggered fires after a checkable action toggles, so isChecked is the new state. The item's
  // title stays empty until refresh writes the floor into it.
  keepFloor_ = addItem(menu_, QString(), [this] { engine_.setKeepFloor(keepFloor_->isChecked()); });
  keepFloor_->setCheckable(true);
  openAtLoginItem_ = addItem(menu_, QStringLiteral("Open at login"),
                             [this] { setOpenAtLogin(openAtLoginItem_->isChecked()); });
  openAtLoginItem_->setCheckable(true);
  openAtLoginItem_->setChecked(openAtLogin_);
  menu_->addSeparator();
  stopCopies_ = addItem(menu_, QStringLiteral("Stop the copies\u2026"), [this] { openDashboard(QStringLiteral("#setup")); });
  addToTerminal_ = addItem(menu_, QStringLiteral("Add tarn to your terminal"), [this] { addToTerminal(); });
  menu_->addSeparator();
  rescan_ = addItem(menu_, QStringLiteral("Rescan now"), [this] { engine_.scan(); });
  checkForUpdates_ = addItem(menu_, QStringLiteral("Check for Updates\u2026"), [] { Updates::shared().checkNow(); });
  menu_->addSeparator();
  quitItem_ = addItem(menu_, QStringLiteral("Quit Tarn Room"), [this] {
    if (actions_.quit) actions_.quit();
  });
}

void PopoverView::openDashboard(const QString& hash) const {
  if (actions_.openDashboard) actions_.openDashboard(hash);
}

// Whatever happened, the toggle then shows what the desktop really holds:
// a refused write leaves it off.
void PopoverView::setOpenAtLogin(bool on) {
  setLoginItem(on, options_.executable);
  openAtLogin_ = loginItemEnabled(options_.executable);
  openAtLoginItem_->setChecked(openAtLogin_);
}

void PopoverView::addToTerminal() {
  // Runs once per view: the first result replaces the item's title and disables the item, and a
  // later call returns here.
  if (cliMessage_) return;
  // Without configured folders, installCLI's default cliFolders() list is used. The popover tests
  // pass an empty list, which goes straight to the clipboard.
  cliMessage_ = options_.cliFolders ? installCLI(engine_.binary(), *options_.cliFolders)
                                    : installCLI(engine_.binary());
  addToTerminal_->setText(*cliMessage_);
  addToTerminal_->setEnabled(false);
}

PlaceRow* PopoverView::placeRow(const QString& title) const {
  for (const Place& place : places_) {
    // Rows are found by their title text, so a title renamed in buildPlaces must also be renamed
    // here and in refresh. An unknown title gives null.
    if (place.row->title() == title) return place.row;
  }
  return nullptr;
}

void PopoverView::refresh() {
  const std::optional<Report>& report = engine_.report();
  hero_->setState(engine_.free(), engine_.floor(), engine_.slice(), engine_.scanning(),
                  report && report->snapshotCount() >= 1);

  // The button hides when there is no report or nothing to free without asking.
  const bool canFree = report && report->autoBytes() >= 1;
  if (canFree) freeButton_->setText(QLatin1String("Free ") + fmtGB(report->autoBytes()));
  freeButton_->setVisible(canFree);
  accessBanner_->setVisible(!engine_.fullDiskAccess());

  const std::optional<StorageSummary>& storage = engine_.storage();
  for (const Place& place : places_) {
    const QString title = place.row->title();
    // Agents always shows. Measure your Mac shows exactly when there is no storage summary, and
    // the other three rows exactly when there is one; the != acts as an exclusive or.
    const bool shown = title == QLatin1String("Agents") || (title == QLatin1String("Measure your Mac")) != storage.has_value();
    place.row->setVisible(shown);
    if (place.dividerAbove) place.dividerAbove->setVisible(shown);
  }
  // The three titles below are made in buildPlaces, so placeRow finds each of them.
  if (storage) {
    PlaceRow* large = placeRow(QStringLiteral("Large files"));
    large->setValue(placeValue(storage->largeTotal));
    large->setHelp(largeFilesHelp(*storage));
    PlaceRow* system = placeRow(QStringLiteral("System Data"));
    system->setValue(placeValue(storage->systemTotal));
    system->setHelp(systemDataHelp(*storage));
    PlaceRow* apps = placeRow(QStringLiteral("Apps"));
    apps->setValue(placeValue(storage->appsTotal));
    apps->setHelp(appsHelp(*storage));
  }
  PlaceRow* agents = placeRow(QStringLiteral("Agents"));
  // Agents takes the engine's total even without a storage summary, and its help falls back to a
  // fixed line when there is no report.
  agents->setValue(placeValue(engine_.agentsTotal()));
  agents->setHelp(agentsHelp(report));

  const bool scanning = engine_.scanning();
  pill_->setVisible(scanning);
  measured_->setVisible(!scanning);
  if (scanning) {
    pill_->setProgress(engine_.progressDone(), engine_.progressTotal());
    const QString& step = engine_.progressStep();
    // An empty step clears the tooltip rather than showing a bare "Measuring".
    setLiveToolTip(pill_, step.isEmpty() ? QString() : QLatin1String("Measuring ") + step);
  } else {
    // Worked out on every redraw; the view keeps no clock of its own.
    measured_->setText(measuredText(engine_.measuredAt(), QDateTime::currentDateTimeUtc()));
  }

  keepFloor_->setText(QLatin1String("Keep my ") + fmtWholeGB(engine_.floor()) + QLatin1String(" floor"));
  keepFloor_->setChecked(engine_.keepFloor());
  // A second scan can't be started from the menu while one runs.
  rescan_->setEnabled(!scanning);
}

void PopoverView::paintEvent(QPaintEvent*) {
  // The app's paper, as on the dashboard, inside the sticker's ink border:
  // over a window of the same paper the popover still has an edge.
  QPainter painter(this);
  const StickerLook look{tarnPaper, /*radius=*/0, /*depth=*/0, /*line=*/2};
  // Light or dark is taken from the widget's palette on every paint.
  const bool dark = isDark(palette());
  paintStickerBack(painter, rect(), look, dark);
  paintStickerBorder(painter, rect(), look, dark);
}

}  // namespace tarn::room
