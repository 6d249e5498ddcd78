#pragma once

// A view of the app's own in a window without window buttons, as large as
// the view and not resizable, that deletes itself (and the view) when
// closed: a window-modal sheet on `sheetOn` when that is given, else a
// window of its own, centred on the screen and brought to the front. The
// dashboard's sheets and the tray's Full Disk Access prompt use it.
//
// Main thread only.

class QDialog;
class QWidget;

namespace tarn::room {

QDialog* presentWindow(QWidget* content, QWidget* sheetOn = nullptr);

}  // namespace tarn::room
