#pragma once

// One Tarn Room per user and settings: a second launch hands over to the
// running copy, which opens its popover, and ends. The guard is a listening
// socket in the abstract unix namespace named for the user and the settings
// file, so it goes with the process that holds it, however that process
// ends: a crash leaves nothing behind that could block the next launch.
// Abstract names are not owned by anyone, so both sides check the other's
// user (SO_PEERCRED): a socket held under our name by another user is never
// told anything, and only the same user's launches are obeyed.
//
// Main thread, after the QCoreApplication exists.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace tarn::room {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    First,       // this process holds the guard
    HandedOver,  // a running copy was asked to show itself
    Unguarded,   // the name is held by another user, or its holder does not answer
  };

  // "tarn-room-<uid>-<hash of the settings file's path>".
  static QString nameFor(const QString& settingsFile);

  explicit SingleInstance(QString name, QObject* parent = nullptr);

  // Hands over to a running copy or takes the guard. Blocks for at most a
  // few seconds when a holder does not answer.
  Claim claim();
  const QString& name() const { return name_; }

 signals:
  // A later launch of the same user asked this copy to show itself.
  void showRequested();

 private:
  void answer();

  QString name_;
  QLocalServer server_;
};

}  // namespace tarn::room
