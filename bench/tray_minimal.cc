// The smallest tray app Qt makes: one QSystemTrayIcon with a 16 × 16 icon
// and a tooltip, nothing else. Tarn Room's idle cost is measured against it
// (bench/shell.py).

#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::black);
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.setToolTip(QStringLiteral("Tray"));
  icon.show();
  return app.exec();
}
