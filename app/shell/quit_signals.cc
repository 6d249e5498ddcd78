/*
 * Turns SIGTERM, SIGINT and SIGHUP into a quit on the event loop. The handler writes the signal
 * number as one byte to a non-blocking pipe. A socket notifier on the read end calls drain(),
 * which emits received() for each byte and then asks the application to quit.
 */
#include "shell/quit_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tarn::room {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the installed pipe, for the handler (async-signal-safe:
// an atomic int and write()).
std::atomic<int> signalPipe{-1};

extern "C" void onQuitSignal(int signal) {
  // errno is restored because write() may change it under the code the signal interrupted.
  const int saved = errno;
  const int fd = signalPipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = write(fd, &byte, 1);  // a full pipe already holds a quit
  }
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // With no pipe, no handlers are installed and installed() is false.
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  signalPipe.store(pipe_[1]);
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::drain);
  struct sigaction action = {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted in the main thread resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  if (!notifier_) return;
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
  int expected = pipe_[1];
  // Clears the handler's pipe only if it is still this object's, leaving a later instance's pipe
  // in place.
  signalPipe.compare_exchange_strong(expected, -1);
  delete notifier_;
  close(pipe_[0]);
  close(pipe_[1]);
}

void QuitOnSignals::drain() {
  unsigned char bytes[64];
  ssize_t got;
  bool any = false;
  // Reads until the non-blocking pipe is empty, so signals that came together lead to one quit.
  while ((got = read(pipe_[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < got; ++i) emit received(bytes[i]);
    any = true;
  }
  if (any) QCoreApplication::quit();
}

}  // namespace tarn::room
