#pragma once

// Tooltips whose text follows the state they describe. Qt draws a tooltip
// once, when the pointer comes to rest, and leaves it as it was while it
// shows; a help text that changes meanwhile (a scan's step, a row's count)
// would read stale beside the live view under it. Main thread only.

#include <QString>

class QWidget;

namespace tarn::room {

// Sets `widget`'s tooltip to `text`. When a tooltip shows the widget's old
// text right now, it takes the new text at once, or goes away when `text`
// is empty.
void setLiveToolTip(QWidget* widget, const QString& text);

}  // namespace tarn::room
