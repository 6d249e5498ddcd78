/*
 * Gtest checks of PopoverView, run against the PopoverTest fixture: each test takes the view from
 * view(), sometimes with PopoverOptions, changes the engine link through the chained state_
 * setters, and reads the parts back through the view's accessors. No test calls refresh(), so
 * every check right after a state_ change relies on the view redrawing on the engine's changed()
 * signal. Most tests are tables of cases run on one view with a SCOPED_TRACE each, so each case
 * also shows that a redraw replaces what the previous one drew. Size and pixel checks first call
 * test::prepare, in light or dark. Clicks, hovers and menu triggers are then checked against what
 * reaches the shell callbacks (opened_, granted_, quit_), the engine, the login item and the disk.
 */
#include "popover/popover_view.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QToolTip>

#include <gtest/gtest.h>

#include "kit/buttons.h"
#include "kit/place_row.h"
#include "kit/progress_pill.h"
#include "kit/render_testing.h"
#include "kit/round_icon.h"
#include "kit/symbols.h"
#include "kit/tank_glyph.h"
#include "kit/text_label.h"
#include "popover/app_menu.h"
#include "popover/fitting_label.h"
#include "popover/hero.h"
#include "popover/login_item.h"
#include "popover/popover_testing.h"
#include "popover/popover_texts.h"

namespace tarn::room {
namespace {

using testing::agent;
using testing::emptyStorage;
using testing::kGB;
using testing::PopoverTest;
using testing::report;

// The card's rows and dividers as shown, top to bottom: titles, and "—"
// for a divider.
QStringList cardSequence(const PopoverView& view) {
  // Collects the titles of the shown rows and "—" for each shown divider, in layout order.
  QStringList shown;
  // The card's list is reached through the "Agents" row, which is shown both before and after the
  // Mac is measured, so this works in either state.
  QLayout* list = view.placeRow("Agents")->parentWidget()->layout();
  for (int i = 0; i < list->count(); ++i) {
    QWidget* widget = list->itemAt(i)->widget();
    // Rows and dividers that do not apply are hidden, not removed, so hidden widgets are skipped;
    // layout items without a widget are skipped too.
    if (!widget || widget->isHidden()) continue;
    if (auto* row = qobject_cast<PlaceRow*>(widget)) shown << row->title();
    else if (qobject_cast<RowDivider*>(widget)) shown << QStringLiteral("—");
  }
  // For example, before measuring this gives "Measure your Mac", "—", "Agents".
  return shown;
}

// Checks the big number, the floor line, its colour, its tooltip and the tank against free space
// and the floor.
TEST_F(PopoverTest, HeroShowsFreeSpaceAgainstTheFloor) {
  struct Case {
    const char* name;
    int64_t free, floor;
    const char* number;
    const char* line;
    bool over;
  };
  // Traced for the last case: 5 GB minus 9,223,372,036,854,775,807 bytes is about
  // −9,223,372,031.85 GB, so the line reads 9223372031.9 GB over, with no overflow into a wrong
  // sign.
  const Case cases[] = {
      {"at the floor", 60 * kGB, 60 * kGB, "60.0", "0 GB of room before your floor", false},
      {"above it", 72'349'000'000, 60 * kGB, "72.3", "12.3 GB of room before your floor", false},
      {"2.5 GB under it", 57'500'000'000, 60 * kGB, "57.5", "2.5 GB over your floor", true},
      // A floor of 1e30 GB in config.json reads as the largest byte count.
      {"the largest floor", 5 * kGB, INT64_MAX, "5.0", "9223372031.9 GB over your floor", true},
  };
  // One view serves all cases, so every row also checks that the next redraw overwrites the
  // previous one.
  PopoverView& popover = view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setters chain, so free space and floor change together before the checks read the view.
    state_->free(c.free).floor(c.floor);
    PopoverHero* hero = popover.hero();
    EXPECT_EQ(hero->number()->text(), c.number);
    EXPECT_EQ(hero->floorLine()->text(), c.line);
    // Only a free space under the floor turns the line coral. Exactly at the floor it stays muted.
    EXPECT_EQ(hero->floorLine()->colour(), c.over ? tarnCoral : tarnMuted);
    EXPECT_EQ(hero->tank()->frame().over, c.over);
    // The tank's water and floor levels must equal the engine's own slice(), so the view draws the
    // engine's numbers and does not work them out again.
    const TankLevels levels = engine_->slice();
    EXPECT_EQ(hero->tank()->frame().water, levels.water);
    EXPECT_EQ(hero->tank()->frame().floor, levels.floor);
  }
  state_->floor(60 * kGB);
  // A whole-GB floor drops the decimal (60 GB), while 60.5 GB keeps it.
  EXPECT_EQ(popover.hero()->floorLine()->toolTip(), "Your floor is 60 GB free");
  state_->floor(60'500'000'000);
  EXPECT_EQ(popover.hero()->floorLine()->toolTip(), "Your floor is 60.5 GB free");
  // Free space is still the 5 GB left by the last case, so 60.5 − 5 gives 55.5 GB over.
  EXPECT_EQ(popover.hero()->accessibleName(), "5.0 GB free, 55.5 GB over your floor");
}

// Checks the Free button and the Time Machine clock against the last report.
TEST_F(PopoverTest, FreeButtonAndSnapshotClockFollowTheReport) {
  struct Case {
    const char* name;
    std::optional<Report> report;
    const char* button;  // null: no button
    bool clock;
  };
  // Read from these cases, report() takes the automatic bytes first and the snapshot count second.
  // The clock shows for any snapshots even when the button does not.
  const Case cases[] = {
      {"no report", std::nullopt, nullptr, false},
      {"nothing automatic", report(0), nullptr, false},
      {"12.3 GB automatic", report(12'300'000'000), "Free 12.3 GB", false},
      {"one snapshot", report(0, 1), nullptr, true},
      {"one byte and two snapshots", report(1, 2), "Free <1 MB", true},
  };
  // One byte shows as "<1 MB" rather than rounding down to nothing.
  PopoverView& popover = view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->report(c.report);
    // The button is hidden, not removed, when nothing is automatic, and it is also hidden without
    // any report.
    EXPECT_EQ(!popover.freeButton()->isHidden(), c.button != nullptr);
    if (c.button) {
      EXPECT_EQ(popover.freeButton()->text(), c.button);
    }
    EXPECT_EQ(!popover.hero()->clock()->isHidden(), c.clock);
  }
  EXPECT_EQ(popover.freeButton()->toolTip(), "Review what Tarn Room can free without losing any work");
  EXPECT_EQ(popover.hero()->clock()->toolTip(), "Time Machine is holding some freed space for now");
}

// Checks that the banner follows the Full Disk Access flag both ways and fits its column.
TEST_F(PopoverTest, AccessBannerShowsWithoutFullDiskAccess) {
  PopoverView& popover = view();
  EXPECT_TRUE(popover.accessBanner()->isHidden());
  state_->fullDiskAccess(false);
  EXPECT_FALSE(popover.accessBanner()->isHidden());
  EXPECT_EQ(popover.accessBanner()->toolTip(), "Counts Mail, Messages and app data in your storage");
  // In the 272-point column the title shrinks a little and is not cut;
  // "Grant" keeps its size.
  test::prepare(popover, false);
  auto* title = popover.accessBanner()->findChild<FittingLabel*>();
  EXPECT_EQ(title->text(), "Allow Full Disk Access");
  EXPECT_FALSE(title->cut());
  // Each TextLabel in the banner, not only "Grant", must get at least the width it asks for.
  for (auto* label : popover.accessBanner()->findChildren<TextLabel*>()) {
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
  }
  state_->fullDiskAccess(true);
  EXPECT_TRUE(popover.accessBanner()->isHidden());
}

// The widest value a row shows in practice beside each title, in the
// popover's own width and the desktop's font: titles may shrink a little but
// are never cut.
TEST_F(PopoverTest, RowTitlesStayWholeBesideThreeDigitSizes) {
  // 999.9 GB is the widest value a row shows before the unit would change, so it is the hardest
  // fit beside each title.
  StorageSummary storage = emptyStorage();
  storage.largeCount = 1, storage.largeTotal = 999'900'000'000;
  storage.systemTotal = 999'900'000'000;
  storage.appsTotal = 999'900'000'000;
  // The agents row takes its size from the report, not from storage, so a 999.9 GB agent gives it
  // the same wide value.
  state_->storage(storage).report(report(0, 0, {agent("Codex", 999'900'000'000, false)}));
  PopoverView& popover = view();
  test::prepare(popover, false);
  for (const char* title : {"Large files", "System Data", "Apps", "Agents"}) {
    SCOPED_TRACE(title);
    PlaceRow* row = popover.placeRow(title);
    ASSERT_EQ(row->value(), "999.9 GB");
    // Every row spans the whole 272-point column, so the title's room is that width less the
    // value.
    EXPECT_EQ(row->width(), 272);
    const FittedLine fitted = row->fittedTitle();
    EXPECT_FALSE(fitted.cut);
    EXPECT_EQ(fitted.text, title);
    EXPECT_GE(fitted.scale, kMinimumTextScale);
  }
  // Without storage the card falls back to "Measure your Mac", which has no value beside it.
  state_->storage(std::nullopt);
  test::prepare(popover, false);
  // With nothing to share the line, the title keeps full scale, 1.
  EXPECT_EQ(popover.placeRow("Measure your Mac")->fittedTitle().scale, 1) << "no value, room to spare";
}

// Checks that the three storage rows replace "Measure your Mac" once storage is known, and that
// the swap goes back when storage is cleared.
TEST_F(PopoverTest, CardHoldsMeasureYourMacUntilTheMacWasMeasured) {
  PopoverView& popover = view();
  EXPECT_EQ(cardSequence(popover), QStringList({"Measure your Mac", "—", "Agents"}));
  PlaceRow* measure = popover.placeRow("Measure your Mac");
  // The measure row shows no value at all, not a zero size.
  EXPECT_EQ(measure->value(), std::nullopt);
  EXPECT_EQ(measure->toolTip(), "Large files, System Data and apps");

  state_->storage(emptyStorage());
  EXPECT_EQ(cardSequence(popover), QStringList({"Large files", "—", "System Data", "—", "Apps", "—", "Agents"}));
  state_->storage(std::nullopt);
  EXPECT_EQ(cardSequence(popover), QStringList({"Measure your Mac", "—", "Agents"}));
}

// Each case starts from empty storage and changes one field, so one row's value and help are
// checked alone.
TEST_F(PopoverTest, StorageRowsShowSizesAndWhatCanBeDone) {
  struct Case {
    const char* name;
    std::function<void(StorageSummary&)> change;
    const char* row;
    std::optional<QString> value;
    const char* help;
  };
  // Sizes under a GB show whole MB (150 MB), GB show one decimal. Stale large files replace the
  // plain count in the help, and 3.24 GB actionable reads "3.2 GB".
  const Case cases[] = {
      {"no large file", [](StorageSummary&) {}, "Large files", std::nullopt, "Nothing over 100 MB"},
      {"one recent large file", [](StorageSummary& s) { s.largeCount = 1, s.largeTotal = 150'000'000; },
       "Large files", "150 MB", "1 file over 100 MB"},
      {"4 large files, 2 stale",
       [](StorageSummary& s) { s.largeCount = 4, s.largeStaleCount = 2, s.largeTotal = 48'200'000'000; },
       "Large files", "48.2 GB", "2 not opened in 6 months"},
      {"12 recent large files", [](StorageSummary& s) { s.largeCount = 12, s.largeTotal = 3 * kGB; },
       "Large files", "3.0 GB", "12 files over 100 MB"},
      {"nothing actionable in System Data", [](StorageSummary& s) { s.systemTotal = 31 * kGB; }, "System Data",
       "31.0 GB", "Explained part by part"},
      {"System Data to act on",
       [](StorageSummary& s) { s.systemTotal = 31 * kGB, s.systemActionable = 3'240'000'000; }, "System Data",
       "31.0 GB", "3.2 GB you can act on"},
      {"apps all used", [](StorageSummary& s) { s.appsTotal = 9 * kGB; }, "Apps", "9.0 GB", "All opened recently"},
      {"3 unused apps", [](StorageSummary& s) { s.appsTotal = 9 * kGB, s.unusedApps = 3; }, "Apps", "9.0 GB",
       "3 not opened in 6 months"},
  };
  PopoverView& popover = view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageSummary storage = emptyStorage();
    c.change(storage);
    state_->storage(storage);
    PlaceRow* row = popover.placeRow(c.row);
    // An empty storage leaves the large-files row with no value rather than "0 MB".
    EXPECT_EQ(row->value(), c.value);
    EXPECT_EQ(row->toolTip(), c.help);
  }
}

// Checks the agents row's total and its help text for running agents.
TEST_F(PopoverTest, AgentsRowSaysWhichAgentsRun) {
  struct Case {
    const char* name;
    std::optional<Report> report;
    std::optional<QString> value;
    const char* help;
  };
  // The value sums every agent, 2 + 3 = 5.0 GB. One running agent is named, two or more are
  // counted, and Aider, neither running nor holding space, changes neither.
  const Case cases[] = {
      {"no report", std::nullopt, std::nullopt, "Worktrees, caches and history"},
      {"none running", report(0, 0, {agent("Codex", 2 * kGB, false)}), "2.0 GB", "Worktrees, caches and history"},
      {"one running",
       report(0, 0, {agent("Codex", 2 * kGB, false), agent("Claude Code", 3 * kGB, true)}), "5.0 GB",
       "Claude Code is running"},
      {"two running",
       report(0, 0, {agent("Codex", 2 * kGB, true), agent("Aider", 0, false), agent("Claude Code", 3 * kGB, true)}),
       "5.0 GB", "2 running now"},
  };
  PopoverView& popover = view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->report(c.report);
    PlaceRow* row = popover.placeRow("Agents");
    EXPECT_EQ(row->value(), c.value);
    EXPECT_EQ(row->toolTip(), c.help);
  }
}

// Checks the footer's measured line for several ages of the last measure while no scan runs.
TEST_F(PopoverTest, FooterSaysWhenTheEngineLastMeasured) {
  struct Case {
    const char* name;
    std::optional<qint64> secondsAgo;
    const char* text;
  };
  // 90 minutes shows as 1 h: hours are whole and rounded down.
  const Case cases[] = {
      {"never", std::nullopt, "Not measured yet"},
      {"30 s ago", 30, "Updated just now"},
      {"90 min ago", 90 * 60, "Updated 1 h ago"},
      {"3 days ago", 3 * 86400, "Updated 3 days ago"},
  };
  PopoverView& popover = view();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<QDateTime> at;
    // Ages are counted back from the real clock, since the view measures against now.
    if (c.secondsAgo) at = QDateTime::currentDateTimeUtc().addSecs(-*c.secondsAgo);
    state_->measuredAt(at);
    EXPECT_EQ(popover.measuredLabel()->text(), c.text);
    EXPECT_FALSE(popover.measuredLabel()->isHidden());
    // Outside a scan the pill stays hidden and the label shows, even when nothing was measured.
    EXPECT_TRUE(popover.progressPill()->isHidden());
  }
}

// Follows one scan from its start through a named step to its end.
TEST_F(PopoverTest, WhileScanningTheFooterShowsProgress) {
  PopoverView& popover = view();
  // With no step name the pill shows but has no tooltip, "Rescan now" is disabled so a second scan
  // cannot start, and the tank animates.
  state_->progress(0, 0, QString()).scanning(true);
  EXPECT_FALSE(popover.progressPill()->isHidden());
  EXPECT_TRUE(popover.measuredLabel()->isHidden());
  EXPECT_EQ(popover.progressPill()->toolTip(), QString()) << "an empty step gives no tooltip";
  EXPECT_FALSE(popover.rescanItem()->isEnabled());
  EXPECT_TRUE(popover.hero()->tank()->frame().moving);

  // The pill shows done and total as given (3 of 13), and the step becomes "Measuring " plus its
  // name.
  state_->progress(3, 13, "Go caches");
  EXPECT_EQ(popover.progressPill()->done(), 3);
  EXPECT_EQ(popover.progressPill()->total(), 13);
  EXPECT_EQ(popover.progressPill()->toolTip(), "Measuring Go caches");

  // Ending the scan and setting a fresh time together swaps the pill back to "Updated just now"
  // and enables rescanning again.
  state_->progress(0, 0, QString()).scanning(false).measuredAt(QDateTime::currentDateTimeUtc());
  EXPECT_TRUE(popover.progressPill()->isHidden());
  EXPECT_EQ(popover.measuredLabel()->text(), "Updated just now");
  EXPECT_TRUE(popover.rescanItem()->isEnabled());
  EXPECT_FALSE(popover.hero()->tank()->frame().moving);
}

// The pointer resting on a widget: Qt shows its tooltip.
void restPointerOn(QWidget* widget) {
  // The centre point keeps the event inside the widget, and the global point places the tip on
  // screen.
  const QPoint centre = widget->rect().center();
  QHelpEvent event(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
  // A synchronous ToolTip help event is what Qt's default widget handling answers by showing the
  // widget's toolTip().
  QApplication::sendEvent(widget, &event);
}

// A help text that changes while its tooltip shows changes in the tooltip
// too: a scan's step moves on under a resting pointer.
TEST_F(PopoverTest, ShownTooltipsFollowTheirText) {
  // A running scan shows the pill, so it can take the pointer.
  PopoverView& popover = view();
  state_->scanning(true);
  test::prepare(popover, false);
  struct Case {
    const char* what;
    std::function<QWidget*()> widget;
    std::function<void()> before, after;
    const char* shown;
    const char* then;  // empty: the tooltip goes away
  };
  const Case cases[] = {
      {"the progress pill's step", [&] { return popover.progressPill(); },
       [&] { state_->progress(1, 12, "Step number 1"); }, [&] { state_->progress(2, 12, "Step number 2"); },
       "Measuring Step number 1", "Measuring Step number 2"},
      {"a step without a name", [&] { return popover.progressPill(); },
       [&] { state_->progress(1, 12, "Step number 1"); }, [&] { state_->progress(2, 12, QString()); },
       "Measuring Step number 1", ""},
      {"a row's help", [&] { return popover.placeRow("Agents"); },
       [&] { state_->report(report(0, 0, {agent("Codex", kGB, false)})); },
       [&] { state_->report(report(0, 0, {agent("Codex", kGB, true)})); }, "Worktrees, caches and history",
       "Codex is running"},
      {"the floor line's help", [&] { return popover.hero()->floorLine(); }, [&] { state_->floor(60 * kGB); },
       [&] { state_->floor(25'500'000'000); }, "Your floor is 60 GB free", "Your floor is 25.5 GB free"},
      {"another widget's tip is left alone", [&] { return popover.dashboardButton(); },
       [&] { state_->progress(1, 12, "Step number 1"); }, [&] { state_->progress(2, 12, "Step number 2"); },
       "Open Tarn Room", "Open Tarn Room"},
  };
  // Each case sets a first text, rests the pointer, then changes the text under the open tip.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    restPointerOn(c.widget());
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), c.shown);
    c.after();
    // An empty expected text means the tip must close, not show an empty string.
    if (*c.then) {
      EXPECT_TRUE(QToolTip::isVisible());
      EXPECT_EQ(QToolTip::text(), c.then);
    } else {
      // Qt hides a tip 300 ms after it is asked to, and one nobody hides
      // after 10 s.
      EXPECT_TRUE(testing::waitFor([] { return !QToolTip::isVisible(); }, std::chrono::seconds(2)));
    }
    // Each case ends with no tip showing, so the next case's ASSERT sees a tip of its own.
    QToolTip::hideText();
    ASSERT_TRUE(testing::waitFor([] { return !QToolTip::isVisible(); }));
  }
}

// Over a window of the same paper, the popover's 2-point ink border is its
// edge.
TEST_F(PopoverTest, HasAnInkBorder) {
  PopoverView& popover = view();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    test::prepare(popover, dark);
    const QColor paper = tarnPaper.resolve(dark), ink = tarnInk.resolve(dark);
    // The image is drawn over paper, so any edge pixel the view leaves unpainted shows paper and
    // fails the ink check.
    const QImage image = test::render(popover, test::kRatio, paper);
    const qreal w = popover.width(), h = popover.height();
    EXPECT_EQ(w, 300);
    EXPECT_TRUE(test::allColour(image, {0, 0, w, 2}, ink)) << "top";
    EXPECT_TRUE(test::allColour(image, {0, h - 2, w, 2}, ink)) << "bottom";
    EXPECT_TRUE(test::allColour(image, {0, 0, 2, h}, ink)) << "left";
    EXPECT_TRUE(test::allColour(image, {w - 2, 0, 2, h}, ink)) << "right";
    // A 10-point strip inside the left border must be plain paper, so the ink stays 2 points wide.
    EXPECT_TRUE(test::allColour(image, {2, 2, 10, h - 4}, paper)) << "paper inside";
  }
}

// Checks which dashboard page each control asks the shell for, and which controls call grantAccess
// or quit instead.
TEST_F(PopoverTest, EachControlOpensItsPage) {
  PopoverView& popover = view();
  // A 5 GB automatic report makes the Free button show so it can be clicked.
  state_->report(report(5 * kGB));
  test::prepare(popover, false);
  // Clears the recorded hashes before each use, so each check sees exactly what one control sent.
  auto opens = [&](const std::function<void()>& use) {
    opened_.clear();
    use();
    return opened_;
  };
  EXPECT_EQ(opens([&] { test::click(*popover.freeButton()); }), QStringList{"#free"});
  EXPECT_EQ(opens([&] { test::click(*popover.placeRow("Measure your Mac")); }), QStringList{"#overview"});
  // Storage must be known before the large-files, System Data and apps rows show, so they are
  // clicked only after it is set.
  state_->storage(emptyStorage());
  test::prepare(popover, false);
  for (auto [title, hash] : {std::pair{"Large files", "#large"}, {"System Data", "#system"}, {"Apps", "#apps"},
                             {"Agents", "#agents"}}) {
    EXPECT_EQ(opens([&] { test::click(*popover.placeRow(title)); }), QStringList{hash}) << title;
  }
  EXPECT_EQ(opens([&] { test::click(*popover.dashboardButton()); }), QStringList{"#overview"});
  EXPECT_EQ(popover.dashboardButton()->toolTip(), "Open Tarn Room");
  EXPECT_EQ(opens([&] { popover.stopCopiesItem()->trigger(); }), QStringList{"#setup"});

  state_->fullDiskAccess(false);
  test::prepare(popover, false);
  // The banner opens no dashboard page. It calls grantAccess once instead.
  EXPECT_EQ(opens([&] { test::click(*popover.accessBanner()); }), QStringList());
  EXPECT_EQ(granted_, 1);
  popover.quitItem()->trigger();
  EXPECT_EQ(quit_, 1);
  // Quitting calls quit alone and leaves the grant count at 1.
  EXPECT_EQ(granted_, 1);
}

// A popover hidden under the pointer gets no leave event: the rows and the
// dashboard button it showed hovered are at rest when it shows again, and
// the pointer hovers them as before.
TEST_F(PopoverTest, HoveringEndsWhenThePopoverHides) {
  state_->storage(emptyStorage());
  PopoverView& popover = view();
  test::prepare(popover, false);
  std::vector<PlaceRow*> rows;
  for (const char* title : {"Large files", "System Data", "Apps", "Agents"}) rows.push_back(popover.placeRow(title));
  RoundIcon* button = popover.dashboardButton();
  for (PlaceRow* row : rows) test::hover(*row, true);
  test::hover(*button, true);
  // Waits for the hover animations to finish so hovering() reads their end state.
  ASSERT_TRUE(test::settle(popover));
  for (PlaceRow* row : rows) ASSERT_TRUE(row->hovering()) << row->title().toStdString();
  ASSERT_TRUE(button->face()->hovering());

  // Hiding and showing in place sends no leave event to the hovered children.
  popover.hide();
  popover.show();
  QApplication::processEvents();
  const QColor card = tarnCard.light();
  for (PlaceRow* row : rows) {
    EXPECT_FALSE(row->hovering()) << row->title().toStdString();
    // A pixel near the corner must be the plain card colour, so no hover tint is left drawn.
    EXPECT_EQ(test::pixelAt(test::render(*row, test::kRatio, card), 4, 4), card) << row->title().toStdString();
  }
  EXPECT_EQ(button->face()->hoverAmount(), 0);

  // Hovering must still work after the reset, not stay locked at rest.
  test::hover(*rows.front(), true);
  test::hover(*button, true);
  ASSERT_TRUE(test::settle(popover));
  EXPECT_TRUE(rows.front()->hovering());
  EXPECT_TRUE(button->face()->hovering());
}

// Checks the settings menu's titles in order, with "—" for a separator, and which items can be
// checked.
TEST_F(PopoverTest, SettingsMenuItemsInOrder) {
  PopoverView& popover = view();
  QStringList titles;
  for (QAction* item : popover.settingsMenu()->actions()) titles << (item->isSeparator() ? "—" : item->text());
  // The keep-floor title carries the engine's floor, 60 GB here by default.
  EXPECT_EQ(titles, QStringList({"Keep my 60 GB floor", "Open at login", "—", "Stop the copies\u2026",
                                 "Add tarn to your terminal", "—", "Rescan now", "Check for Updates\u2026", "—",
                                 "Quit Tarn Room"}));
  EXPECT_TRUE(popover.keepFloorItem()->isCheckable());
  EXPECT_TRUE(popover.openAtLoginItem()->isCheckable());
  EXPECT_EQ(popover.settingsButton()->toolTip(), "Settings");

  test::prepare(popover, false);
  // The gear is clicked like any widget, so it must open the menu by itself.
  test::click(*popover.settingsButton());
  EXPECT_TRUE(popover.settingsMenu()->isVisible()) << "the gear opens the menu";
  // Closes the menu so it does not stay open after this test.
  popover.settingsMenu()->hide();
}

// Checks that the keep-floor item follows the engine both ways.
TEST_F(PopoverTest, KeepTheFloorFollowsTheEngineBothWays) {
  PopoverView& popover = view();
  QAction* keep = popover.keepFloorItem();
  state_->floor(25'500'000'000);
  // The item's title shows the floor with its decimal, 25.5 GB.
  EXPECT_EQ(keep->text(), "Keep my 25.5 GB floor");
  EXPECT_FALSE(keep->isChecked());
  state_->keepFloor(true);
  EXPECT_TRUE(keep->isChecked());

  // Each trigger flips the engine's switch, and the check mark follows the engine's new state.
  keep->trigger();  // the user turns it off
  EXPECT_FALSE(engine_->keepFloor());
  EXPECT_FALSE(keep->isChecked());
  keep->trigger();  // and on again: the engine starts its watcher
  EXPECT_TRUE(engine_->keepFloor());
  EXPECT_TRUE(keep->isChecked());
  // Turning it on starts exactly one "watch" child of the engine.
  EXPECT_EQ(testing::runningChildren(*engine_, "watch"), 1);
  // A change made in the engine, not in the menu, also unchecks the item.
  engine_->setKeepFloor(false);
  EXPECT_FALSE(keep->isChecked());
}

TEST_F(PopoverTest, RescanNowAndCheckForUpdates) {
  PopoverView& popover = view();
  // The scan starts at once when the item is triggered, so scanning() is already true on return.
  popover.rescanItem()->trigger();
  EXPECT_TRUE(engine_->scanning());
  EXPECT_FALSE(popover.rescanItem()->isEnabled());
  // Waits for the scan to end, after which the item is enabled again and the fake engine has seen
  // exactly one "status" run.
  ASSERT_TRUE(testing::waitFor([&] { return !engine_->scanning(); }));
  EXPECT_TRUE(popover.rescanItem()->isEnabled());
  EXPECT_EQ(fake_.runs("status").size(), 1u);

  popover.checkForUpdatesItem()->trigger();
  // The update window comes from the shared Updates object, so it is closed to keep it from
  // showing in later tests.
  ASSERT_NE(Updates::shared().window(), nullptr);
  EXPECT_TRUE(Updates::shared().window()->isVisible());
  Updates::shared().window()->close();
}

TEST_F(PopoverTest, AddTarnToYourTerminalShowsItsMessageOnce) {
  // The folder is passed as cliFolders, so the link goes there rather than into the system's own
  // folders.
  const QString bin = root_.filePath("bin-on-path");
  QDir().mkpath(bin);
  PopoverOptions options;
  options.cliFolders = QStringList{bin};
  PopoverView& popover = view(options);
  QAction* item = popover.addToTerminalItem();
  EXPECT_EQ(popover.cliMessage(), std::nullopt);
  item->trigger();
  // The message is kept by the view and also becomes the item's text, and the item is disabled so
  // it runs only once.
  EXPECT_EQ(popover.cliMessage(), "Added tarn to " + bin);
  EXPECT_EQ(item->text(), "Added tarn to " + bin);
  EXPECT_FALSE(item->isEnabled());
  // The link named tarn points at the engine's binary.
  EXPECT_EQ(QFileInfo(bin + "/tarn").symLinkTarget(), engine_->binary());

  // Any state change redraws the view, and the redraw keeps the item's message and disabled state.
  state_->free(1);  // a redraw keeps it
  EXPECT_EQ(item->text(), "Added tarn to " + bin);
  EXPECT_FALSE(item->isEnabled());
}

// Checks that toggling the login item writes and removes its desktop file under the fixture's
// home, and what happens when writing fails.
TEST_F(PopoverTest, OpenAtLoginShowsWhatTheDesktopHolds) {
  const QString executable = root_.filePath("Tarn Room");
  PopoverOptions options;
  options.executable = executable;
  PopoverView& popover = view(options);
  QAction* item = popover.openAtLoginItem();
  EXPECT_FALSE(popover.openAtLogin());

  item->trigger();  // on
  EXPECT_TRUE(popover.openAtLogin());
  EXPECT_TRUE(item->isChecked());
  // Turning it on writes the autostart desktop file, and loginItemEnabled confirms it names this
  // executable.
  EXPECT_TRUE(QFileInfo::exists(home() + "/.config/autostart/tarn-room.desktop"));
  EXPECT_TRUE(loginItemEnabled(executable));

  item->trigger();  // off
  EXPECT_FALSE(popover.openAtLogin());
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(QFileInfo::exists(home() + "/.config/autostart/tarn-room.desktop"));

  // The desktop refuses: a file stands where the autostart folder goes.
  ASSERT_TRUE(QDir(home() + "/.config/autostart").removeRecursively());
  // With a file standing where the autostart folder goes, the desktop file cannot be written.
  testing::writeFile(home() + "/.config/autostart", "");
  item->trigger();
  EXPECT_FALSE(popover.openAtLogin());
  // The toggle reads the login item back after the attempt, so a failed write leaves both
  // openAtLogin() and the check mark off.
  EXPECT_FALSE(item->isChecked()) << "the toggle falls back to off";
}

TEST_F(PopoverTest, OpenAtLoginIsReadWhenTheViewIsMade) {
  const QString executable = root_.filePath("tarn-room");
  // The login item is set before the view exists, so only the read in the constructor can make it
  // checked.
  ASSERT_TRUE(setLoginItem(true, executable));
  PopoverOptions options;
  options.executable = executable;
  PopoverView& popover = view(options);
  EXPECT_TRUE(popover.openAtLogin());
  EXPECT_TRUE(popover.openAtLoginItem()->isChecked());
}

// Checks that the big number rolls only when its shown text changes, and never under Reduce
// Motion.
TEST_F(PopoverTest, DigitsRollOnlyWhenTheShownTenthChanges) {
  PopoverView& popover = view();
  state_->free(42'010'000'000);
  setReduceMotion(false);
  test::prepare(popover, false);
  RollingNumber* number = popover.hero()->number();

  // 42.01 and 42.04 GB both show as "42.0", so no roll starts.
  state_->free(42'040'000'000);  // the same tenth
  EXPECT_FALSE(number->rolling());
  // 43.2 changes the text, so digits roll until the view settles.
  state_->free(43'200'000'000);
  EXPECT_EQ(number->text(), "43.2");
  EXPECT_TRUE(number->rolling());
  ASSERT_TRUE(test::settle(popover));
  EXPECT_FALSE(number->rolling());

  setReduceMotion(true);
  // Under Reduce Motion the new text appears at once with no roll.
  state_->free(44'000'000'000);
  EXPECT_EQ(number->text(), "44.0");
  EXPECT_FALSE(number->rolling()) << "no motion under Reduce Motion";
}

TEST(MeasuredTextTest, WholeMinutesHoursAndDays) {
  // A fixed now keeps each boundary exact and independent of the real clock.
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  struct Case {
    qint64 secondsAgo;
    const char* text;
  };
  // Each step is floored: 59 s is still "just now", 3599 s is 59 min, 47 h 59 min is 47 h, and
  // days start at 48 h. A time in the future reads "just now".
  const Case cases[] = {
      {-3600, "Updated just now"},  // a time in the future
      {59, "Updated just now"},
      {60, "Updated 1 min ago"},
      {59 * 60 + 59, "Updated 59 min ago"},
      {60 * 60, "Updated 1 h ago"},
      {47 * 3600 + 59 * 60, "Updated 47 h ago"},
      {48 * 3600, "Updated 2 days ago"},
      {400 * 86400, "Updated 400 days ago"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(measuredText(now.addSecs(-c.secondsAgo), now), c.text) << c.secondsAgo;
  }
  // 59.999 seconds is still under a minute, so fractions of a second never round up.
  EXPECT_EQ(measuredText(now.addMSecs(-59'999), now), "Updated just now");
}

}  // namespace
}  // namespace tarn::room
