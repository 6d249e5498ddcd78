#include "shell/single_instance.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

namespace tarn::room {
namespace {

TEST(SingleInstanceTest, TheNameIsPerUserAndSettingsFile) {
  const QString name = SingleInstance::nameFor("/home/ana/.config/tarn/tarn-room.conf");
  EXPECT_TRUE(name.startsWith(QStringLiteral("tarn-room-%1-").arg(::getuid()))) << name.toStdString();
  EXPECT_EQ(name, SingleInstance::nameFor("/home/ana/.config/tarn/tarn-room.conf"));
  EXPECT_NE(name, SingleInstance::nameFor("/tmp/fixture/.config/tarn/tarn-room.conf"));
}

TEST(SingleInstanceTest, TheFirstTakesTheGuardAndItGoesWithIt) {
  const QString name = QStringLiteral("tarn-room-test-%1-first").arg(::getpid());
  {
    SingleInstance first(name);
    EXPECT_EQ(first.claim(), SingleInstance::Claim::First);
  }
  SingleInstance next(name);  // nothing left behind
  EXPECT_EQ(next.claim(), SingleInstance::Claim::First);
}

// Abstract names belong to no one: another user may hold ours. A launch is
// neither blocked by it nor hands anything over to it.
TEST(SingleInstanceTest, ANameHeldByAnotherUserIsNeverTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QByteArray name = QStringLiteral("tarn-room-test-%1-squat").arg(::getpid()).toUtf8();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t squatter = ::fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    // Only async-signal-safe calls after fork.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.constData(), name.size());
    const socklen_t length = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket, 4) != 0) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  SingleInstance launch(QString::fromUtf8(name));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(launch.claim(), SingleInstance::Claim::Unguarded);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("another user"), std::string::npos);
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
}

}  // namespace
}  // namespace tarn::room
