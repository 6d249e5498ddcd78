#pragma once

// One Tarn Room per user and settings: a second launch hands over to the
// running copy, which opens its popover, and ends. The guard is a socket
// file in a folder only this user can write to ($XDG_RUNTIME_DIR, or a
// private folder in the user's cache folder), so no other user can create
// it, take it over or be asked to show itself. A holder that does not
// answer within a second counts as gone and the launch takes the name over,
// so a hung first copy never holds a launch for long and the next launch
// talks to the new copy. The copy taken over, once it runs again, finds its
// name gone within a second or so, hands "show" to the new copy and steps
// aside.
//
// Main thread, after the QCoreApplication exists.

#include <sys/types.h>

#include <chrono>

#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace tarn::room {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    First,       // this process holds the guard
    HandedOver,  // a running copy was asked to show itself
    Unguarded,   // no guard could be had: error() says why
  };

  // Where the guard's socket goes, or why it cannot go anywhere.
  struct Place {
    QString socket;  // empty when there is no place
    QString error;
  };

  // The socket "tarn-room-<hash of the settings file's path>", so two
  // settings files get two copies. It goes in `runtimeDir` when that is an
  // absolute path to a folder of ours that no one else may enter (not a
  // link); else in "<cacheHome>/tarn-room", made with mode 0700 when missing
  // (with any missing parents, also 0700) and used only when it is such a
  // folder itself. Only when that folder cannot be made (no absolute
  // `cacheHome`, or no right to make it) or the socket would not fit a
  // socket address there does it go in "<tempRoot>/tarn-room-<uid>", held to
  // the same rules. A folder that fails the check is neither changed nor
  // followed, and gives no place.
  static Place placeFor(const QString& settingsFile, const QString& runtimeDir, const QString& cacheHome,
                        const QString& tempRoot);
  // The same with this session's $XDG_RUNTIME_DIR, $XDG_CACHE_HOME (else
  // $HOME/.cache) and /tmp.
  static Place placeFor(const QString& settingsFile);

  explicit SingleInstance(Place place, QObject* parent = nullptr);
  // Removes the socket file when it is still the one this copy made.
  ~SingleInstance() override;

  // Hands over to a running copy or takes the guard, replacing a socket
  // left by a copy that ended without removing it or one whose holder does
  // not answer. Anything else in the socket's place is left alone and the
  // launch goes unguarded. Blocks for about 1 s at most when the holder does
  // not answer, and up to 1 s more while another launch is in its own claim.
  // Once First, the copy looks every second whether the name still leads to
  // its own socket; when it does not, it claims again (see steppedAside()).
  Claim claim();
  const QString& socket() const { return place_.socket; }
  // Why the claim went unguarded.
  const QString& error() const { return place_.error; }

 signals:
  // A later launch of the same user asked this copy to show itself.
  void showRequested();
  // The name was taken over by another copy (a launch that found this one
  // stopped or hung), and that copy has now been asked to show itself in
  // this one's place: this copy should quit. Emitted once, from the event
  // loop. A name that was merely removed is taken back instead, silently.
  void steppedAside();

 private:
  // What the holder of the name said: "shown", nothing within a second,
  // nobody there, a socket nobody listens on; or why it could not be asked.
  enum class Ask { Answered, Silent, Absent, Stale, Failed };
  Claim claimWaiting(std::chrono::milliseconds answerWithin);
  Ask ask(std::chrono::milliseconds answerWithin);
  bool listenReplacing(bool replace);
  bool holdsName() const;
  void stopListening();
  void checkName();
  void answer();

  Place place_;
  int listener_ = -1;
  dev_t device_ = 0;  // the socket file this copy made
  ino_t inode_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* check_ = nullptr;  // runs while this copy has held the name
};

}  // namespace tarn::room
