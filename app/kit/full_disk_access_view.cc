/*
 * Builds the Full Disk Access panel: a vertical column holding a sun sticker with an open lock, a
 * wrapping title and explanation, and a row with the "Not now" and "Open Settings" buttons, each
 * wired to one of the two callbacks. The width is fixed at kWidth. The height is fixed to whatever
 * the layout needs at that width. fitHeight applies it once at construction and again on every
 * LayoutRequest, so text that rewraps resizes the panel. paintEvent fills the background with
 * tarnPaper for the current appearance.
 */
#include "kit/full_disk_access_view.h"

#include "kit/buttons.h"
#include "kit/fonts.h"
#include "kit/palette.h"
#include "kit/sticker.h"
#include "kit/symbols.h"
#include "kit/text_label.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>

namespace tarn::room {
namespace {

// The one width used by the constructor, sizeHint and fitHeight, so all three agree; minus
// kPadding on both sides it leaves 348 points for content.
constexpr int kWidth = 400;
constexpr int kPadding = 26;

}  // namespace

FullDiskAccessView::FullDiskAccessView(std::function<void()> open, std::function<void()> later, QWidget* parent)
    : QWidget(parent) {
  // Parented to this widget, so the layout is owned by the panel and applies to it.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(16);
  // The panel sets its own height from its width (fitHeight); the layout
  // must not pin a minimum of its own on the window.
  column->setSizeConstraint(QLayout::SetNoConstraint);

  auto* lock = new SymbolLabel("lock.open.fill", 20, QFont::Bold, kInkOnSun);
  lock->setFixedSize(44, 44);
  // AlignLeft keeps the tile at its own size at the column's left edge rather than centred.
  column->addWidget(sticker(lock, tarnSun, 12, 3, 2), 0, Qt::AlignLeft);

  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  title_ = new TextLabel("See your whole Mac", roundedFont(22, QFont::ExtraBold), tarnText, /*wraps=*/true);
  explanation_ = new TextLabel("Turn on Tarn Room under Full Disk Access to count Mail, Messages and app data.",
                               roundedFont(13.5, QFont::Medium), tarnMuted, /*wraps=*/true);
  text->addWidget(title_);
  text->addWidget(explanation_);
  column->addLayout(text);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->setContentsMargins(0, 4, 0, 0);
  notNow_ = new PillStyle("Not now", /*primary=*/false);
  // Only "Not now" has a fixed width; "Open Settings" takes the rest of the row: 348 − 120 − 10
  // spacing = 218.
  notNow_->setFixedWidth(120);
  openSettings_ = new PillStyle("Open Settings", /*primary=*/true);
  for (ChunkyButton* button : {notNow_, openSettings_}) {
    // TabFocus lets keyboard users tab to the buttons, while a mouse click does not move focus
    // onto them.
    button->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(button, 0, Qt::AlignVCenter);
  }
  column->addLayout(buttons);

  onClick(notNow_, std::move(later));
  onClick(openSettings_, std::move(open));
  setFixedWidth(kWidth);
  fitHeight();
}

// Asks the layout the same question fitHeight does, so a parent asking before or after the fixed
// height is set gets the same answer.
QSize FullDiskAccessView::sizeHint() const { return {kWidth, layout()->totalHeightForWidth(kWidth)}; }

void FullDiskAccessView::fitHeight() {
  // The height the layout needs when laid out at exactly kWidth, padding and spacing included.
  const int height = layout()->totalHeightForWidth(kWidth);
  // Setting the fixed height only when it differs keeps repeated layout requests from re-applying
  // an unchanged constraint.
  if (height != minimumHeight() || height != maximumHeight()) setFixedHeight(height);
}

bool FullDiskAccessView::event(QEvent* event) {
  // The base class handles the event first; the height is then recomputed from the layout's
  // answer.
  const bool handled = QWidget::event(event);
  // A text that grows asks for a new layout; the panel grows with it.
  if (event->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

void FullDiskAccessView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Resolved against this widget's palette, so a switch to the dark appearance repaints the
  // background in the dark paper value.
  painter.fillRect(rect(), tarnPaper.resolve(this));
}

}  // namespace tarn::room
