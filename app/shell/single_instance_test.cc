#include "shell/single_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "testing/fake_tarn.h"

namespace tarn::room {

// Readable claims in test failures.
void PrintTo(SingleInstance::Claim claim, std::ostream* out) {
  constexpr const char* kNames[] = {"First", "HandedOver", "Unguarded"};
  *out << kNames[static_cast<int>(claim)];
}

namespace {

using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

constexpr uid_t kNobody = 65534;
const QString kSettings = QStringLiteral("/home/ana/.config/tarn/tarn-room.conf");

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

mode_t modeOf(const QString& path) {
  struct stat info {};
  return ::lstat(encoded(path).constData(), &info) == 0 ? info.st_mode : 0;
}

sockaddr_un socketAddress(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = encoded(path);
  std::memcpy(address.sun_path, bytes.constData(), bytes.size());
  return address;
}

// Whether something listens at the socket file.
bool listening(const QString& path) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = socketAddress(path);
  const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

// A socket file that nobody listens on, as a copy that crashed leaves it.
void leaveStaleSocket(const QString& path) {
  const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = socketAddress(path);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path.toStdString();
  ::close(stale);
}

// A later launch, in a thread of its own, while this thread's event loop
// lets the copy made here answer it.
Claim launchBeside(const SingleInstance::Place& place) {
  auto later = std::async(std::launch::async, [place] { return SingleInstance(place).claim(); });
  EXPECT_TRUE(testing::waitFor([&] { return later.wait_for(0s) == std::future_status::ready; }));
  return later.get();
}

// Runs `child` in a forked process that reports one byte back; the byte,
// or -1 when the child ended first. The child only makes system calls
// (fork in a threaded process) and is left waiting in pause().
struct Child {
  pid_t pid = -1;
  int report = -1;

  explicit Child(const std::function<char()>& child) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      const char byte = child();
      (void)!::write(ends[1], &byte, 1);
      for (;;) ::pause();
    }
    ::close(ends[1]);
    report = ends[0];
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (report >= 0) ::close(report);
  }
  int reported() const {
    char byte = 0;
    return ::read(report, &byte, 1) == 1 ? byte : -1;
  }
};

// Called in a forked child: from here on it is user and group nobody.
bool becomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// A world of its own: a runtime folder as $XDG_RUNTIME_DIR gives it, a
// home whose cache folder is still to be made, and a temp root as /tmp is
// (open to all, sticky), reachable by other users.
struct World {
  explicit World(QString base) : base(std::move(base)) {}
  void make() const {
    ASSERT_TRUE(QDir().mkpath(base));
    ASSERT_EQ(::chmod(encoded(base).constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkdir(runtime()));
    ASSERT_EQ(::chmod(encoded(runtime()).constData(), 0700), 0);
    ASSERT_TRUE(QDir().mkdir(temp()));
    ASSERT_EQ(::chmod(encoded(temp()).constData(), 01777), 0);
  }
  QString path(const QString& name) const { return base + '/' + name; }
  QString runtime() const { return path("runtime"); }
  QString home() const { return path("home"); }
  QString cache() const { return home() + "/.cache"; }
  QString cacheFolder() const { return cache() + "/tarn-room"; }
  QString temp() const { return path("tmp"); }
  QString tempFolder() const { return temp() + QStringLiteral("/tarn-room-%1").arg(::geteuid()); }
  SingleInstance::Place place() const { return SingleInstance::placeFor(kSettings, runtime(), cache(), temp()); }

  QString base;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    world_.make();
  }

  QTemporaryDir root_;
  World world_{root_.filePath("world")};
};

// Sets environment variables (a null value unsets one) until it goes.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<const char*, QString>>& values) {
    for (const auto& [name, value] : values) {
      saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
      if (value.isNull()) qunsetenv(name);
      else qputenv(name, encoded(value));
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& variable : saved_) {
      if (variable.set) qputenv(variable.name, variable.value);
      else qunsetenv(variable.name);
    }
  }

 private:
  struct Saved {
    const char* name;
    bool set;
    QByteArray value;
  };
  std::vector<Saved> saved_;
};

// The session's folders as the app reads them: $XDG_RUNTIME_DIR, else the
// cache folder ($XDG_CACHE_HOME when absolute, else $HOME/.cache).
TEST_F(SingleInstanceTest, TheSocketIsPerSettingsFileInTheSessionsFolders) {
  struct Case {
    const char* what;
    QString runtime;
    QString cacheHome;
    QString folder;
  };
  const QString cacheHome = world_.path("cache");
  const std::vector<Case> cases = {
      {"the runtime folder", world_.runtime(), cacheHome, world_.runtime()},
      {"the cache home's folder", QString(), cacheHome, cacheHome + "/tarn-room"},
      {"the home's cache folder", QString(), QString(), world_.cacheFolder()},
      {"the home's, for a relative cache home", QString(), QStringLiteral("cache"), world_.cacheFolder()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const ScopedEnvironment session(
        {{"XDG_RUNTIME_DIR", test.runtime}, {"XDG_CACHE_HOME", test.cacheHome}, {"HOME", world_.home()}});
    const SingleInstance::Place place = SingleInstance::placeFor(kSettings);
    EXPECT_TRUE(place.error.isEmpty()) << place.error.toStdString();
    EXPECT_EQ(QFileInfo(place.socket).absolutePath(), test.folder);
    EXPECT_TRUE(QFileInfo(place.socket).fileName().startsWith("tarn-room-")) << place.socket.toStdString();
  }
  const QString otherSettings = QStringLiteral("/tmp/fixture/.config/tarn/tarn-room.conf");
  EXPECT_NE(world_.place().socket,
            SingleInstance::placeFor(otherSettings, world_.runtime(), world_.cache(), world_.temp()).socket);
}

// Where $XDG_RUNTIME_DIR will not do, a folder of ours in the home's cache
// folder, where no other user can make anything first; the temp root only
// where the home has no room for it. A folder that is not ours or not
// closed to others is refused, and then there is no guard: any other name
// would be unknown to the next launch, so no guard either.
TEST_F(SingleInstanceTest, TheSocketGoesOnlyInAFolderOfOurs) {
  enum Where { kRuntime, kCache, kTemp };
  struct Case {
    const char* what;
    // The runtime folder and cache home to give, and what to plant, in a
    // world of the case's own.
    std::function<QString(const World&)> runtimeDir;
    std::function<QString(const World&)> cacheHome;
    std::function<void(const World&)> plant;
    Where where;
    bool refused = false;  // the folder at `where` is refused: no guard
    bool needsRoot = false;
  };
  const auto given = [](const World& world) { return world.runtime(); };
  const auto unset = [](const World&) { return QString(); };
  const auto cache = [](const World& world) { return world.cache(); };
  const auto nothing = [](const World&) {};
  const auto privateFolder = [](const QString& path) {
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_EQ(::chmod(encoded(path).constData(), 0700), 0);
  };
  const auto openFolder = [&](const QString& path) {
    privateFolder(path);
    ::chmod(encoded(path).constData(), 0755);
  };
  const std::vector<Case> cases = {
      {"a private runtime folder", given, cache, nothing, kRuntime},
      {"no runtime folder", unset, cache, nothing, kCache},
      {"a relative runtime folder", [](const World&) { return QStringLiteral("runtime"); }, cache, nothing, kCache},
      {"a missing runtime folder", [](const World& world) { return world.path("gone"); }, cache, nothing, kCache},
      {"a runtime folder open to others", given, cache,
       [](const World& world) { ::chmod(encoded(world.runtime()).constData(), 0755); }, kCache},
      {"a runtime folder through a link", [](const World& world) { return world.path("link"); }, cache,
       [](const World& world) { QFile::link(world.runtime(), world.path("link")); }, kCache},
      {"a runtime folder too deep for a socket", [](const World& world) { return world.path(QString(100, 'r')); },
       cache, [&](const World& world) { privateFolder(world.path(QString(100, 'r'))); }, kCache},
      {"our cache folder already there", unset, cache, [&](const World& world) { privateFolder(world.cacheFolder()); },
       kCache},
      {"a link planted as the cache folder", unset, cache,
       [](const World& world) {
         QDir().mkpath(world.cache());
         QFile::link(world.runtime(), world.cacheFolder());
       },
       kCache, /*refused=*/true},
      {"a dangling link planted as the cache folder", unset, cache,
       [](const World& world) {
         QDir().mkpath(world.cache());
         QFile::link(world.path("gone"), world.cacheFolder());
       },
       kCache, /*refused=*/true},
      {"a cache folder open to others", unset, cache, [&](const World& world) { openFolder(world.cacheFolder()); },
       kCache, /*refused=*/true},
      {"a file as the cache folder", unset, cache,
       [](const World& world) { testing::writeFile(world.cacheFolder(), "x"); }, kCache, /*refused=*/true},
      {"no cache home", unset, unset, nothing, kTemp},
      {"a relative cache home", unset, [](const World&) { return QStringLiteral(".cache"); }, nothing, kTemp},
      {"a cache home that cannot be made", unset, cache,
       [](const World& world) { testing::writeFile(world.cache(), "x"); }, kTemp},
      // As root run with another user's $HOME: nothing is made there.
      {"a cache home in another user's home", unset, cache,
       [&](const World& world) {
         privateFolder(world.home());
         ASSERT_EQ(::chown(encoded(world.home()).constData(), kNobody, kNobody), 0);
       },
       kTemp, /*refused=*/false, /*needsRoot=*/true},
      {"a cache home too deep for a socket", unset, [](const World& world) { return world.path(QString(100, 'c')); },
       nothing, kTemp},
      {"our temp folder already there", unset, unset, [&](const World& world) { privateFolder(world.tempFolder()); },
       kTemp},
      {"a link planted as the temp folder", unset, unset,
       [](const World& world) { QFile::link(world.runtime(), world.tempFolder()); }, kTemp, /*refused=*/true},
      {"a temp folder open to others", unset, unset, [&](const World& world) { openFolder(world.tempFolder()); },
       kTemp, /*refused=*/true},
      {"a file as the temp folder", unset, unset,
       [](const World& world) { testing::writeFile(world.tempFolder(), "x"); }, kTemp, /*refused=*/true},
      {"another user's temp folder", unset, unset,
       [&](const World& world) {
         privateFolder(world.tempFolder());
         ASSERT_EQ(::chown(encoded(world.tempFolder()).constData(), kNobody, kNobody), 0);
       },
       kTemp, /*refused=*/true, /*needsRoot=*/true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& test = cases[i];
    SCOPED_TRACE(test.what);
    if (test.needsRoot && ::geteuid() != 0) continue;
    const World world(root_.filePath(QStringLiteral("case-%1").arg(i)));
    world.make();
    test.plant(world);
    const bool homeWasThere = QFileInfo::exists(world.home());
    const QString folder = test.where == kRuntime ? world.runtime()
                           : test.where == kCache ? world.cacheFolder()
                                                  : world.tempFolder();
    const mode_t before = modeOf(folder);
    const SingleInstance::Place place =
        SingleInstance::placeFor(kSettings, test.runtimeDir(world), test.cacheHome(world), world.temp());
    if (test.refused) {
      EXPECT_TRUE(place.socket.isEmpty()) << place.socket.toStdString();
      EXPECT_TRUE(place.error.startsWith(folder + ' ')) << place.error.toStdString();
      EXPECT_EQ(modeOf(folder), before);  // neither changed nor followed
      EXPECT_EQ(modeOf(world.runtime()), S_IFDIR | 0700);
      SingleInstance guard(place);
      EXPECT_EQ(guard.claim(), Claim::Unguarded);
      EXPECT_EQ(guard.error(), place.error);
      continue;
    }
    EXPECT_EQ(QFileInfo(place.socket).absolutePath(), folder) << place.error.toStdString();
    if (test.where != kRuntime) {
      EXPECT_EQ(modeOf(folder), S_IFDIR | 0700);
    }
    // The home's folders it made are closed to others too.
    if (test.where == kCache && !homeWasThere) {
      EXPECT_EQ(modeOf(world.home()), S_IFDIR | 0700);
      EXPECT_EQ(modeOf(world.cache()), S_IFDIR | 0700);
    }
    if (test.where != kTemp) {
      EXPECT_FALSE(QFileInfo::exists(world.tempFolder()));
    } else {
      EXPECT_FALSE(QFileInfo::exists(world.cache()) && QFileInfo(world.cache()).isDir()) << "made for nothing";
    }
  }
}

TEST_F(SingleInstanceTest, TheFirstTakesTheGuardAndItGoesWithIt) {
  {
    SingleInstance first(world_.place());
    EXPECT_EQ(first.claim(), Claim::First);
    EXPECT_TRUE(listening(first.socket()));
  }
  EXPECT_FALSE(QFileInfo::exists(world_.place().socket));
  EXPECT_EQ(SingleInstance(world_.place()).claim(), Claim::First);
}

TEST_F(SingleInstanceTest, ASecondLaunchHandsOverToTheFirst) {
  SingleInstance first(world_.place());
  ASSERT_EQ(first.claim(), Claim::First);
  int shown = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shown; });
  EXPECT_EQ(launchBeside(world_.place()), Claim::HandedOver);
  EXPECT_TRUE(testing::waitFor([&] { return shown == 1; }));
}

// Another user can neither make our socket nor be asked in its place, not
// even from the abstract name earlier versions used.
TEST_F(SingleInstanceTest, AnotherUserCannotTakeTheName) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const SingleInstance::Place place = world_.place();
  const sockaddr_un fileAddress = socketAddress(place.socket);
  sockaddr_un abstractAddress{};
  abstractAddress.sun_family = AF_UNIX;
  const QByteArray hash = QCryptographicHash::hash(kSettings.toUtf8(), QCryptographicHash::Sha256).toHex();
  const QByteArray oldName = QStringLiteral("tarn-room-%1-").arg(::getuid()).toUtf8() + hash.left(16);
  std::memcpy(abstractAddress.sun_path + 1, oldName.constData(), oldName.size());
  const socklen_t abstractLength = offsetof(sockaddr_un, sun_path) + 1 + oldName.size();

  // The squatter comes first. It reports 'f' when it could make our socket
  // file, 'a' when it could not but holds the abstract name.
  Child squatter([&]() -> char {
    if (!becomeNobody()) return 'u';
    const int file = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(file, reinterpret_cast<const sockaddr*>(&fileAddress), sizeof fileAddress) == 0) return 'f';
    const int abstract = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(abstract, reinterpret_cast<const sockaddr*>(&abstractAddress), abstractLength) != 0 ||
        ::listen(abstract, 4) != 0) {
      return 'b';
    }
    return 'a';
  });
  ASSERT_EQ(squatter.reported(), 'a');

  SingleInstance first(place);
  ASSERT_EQ(first.claim(), Claim::First) << first.error().toStdString();
  int shown = 0;
  QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shown; });
  EXPECT_EQ(launchBeside(place), Claim::HandedOver);
  EXPECT_TRUE(testing::waitFor([&] { return shown == 1; }));
}

// A socket file left by a crash is replaced; anything else in its place is
// left alone, links included, and the launch goes unguarded.
TEST_F(SingleInstanceTest, OnlyAStaleSocketIsReplaced) {
  const QString socket = world_.place().socket;
  const QString elsewhere = world_.path("elsewhere");
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"a stale socket", [&] { leaveStaleSocket(socket); }, true},
      {"a file", [&] { testing::writeFile(socket, "mine"); }, false},
      {"a folder", [&] { QDir().mkdir(socket); }, false},
      {"a link to a stale socket",
       [&] {
         leaveStaleSocket(elsewhere);
         QFile::link(elsewhere, socket);
       },
       false},
      {"a dangling link", [&] { QFile::link(elsewhere, socket); }, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    QFile::remove(elsewhere);
    QFile::remove(socket);
    QDir().rmdir(socket);
    test.plant();
    const mode_t planted = modeOf(socket);
    const mode_t target = modeOf(elsewhere);
    SingleInstance launch(world_.place());
    if (test.replaced) {
      EXPECT_EQ(launch.claim(), Claim::First) << launch.error().toStdString();
      EXPECT_TRUE(listening(socket));
      continue;
    }
    EXPECT_EQ(launch.claim(), Claim::Unguarded);
    EXPECT_TRUE(launch.error().startsWith(socket + " is not a socket")) << launch.error().toStdString();
    EXPECT_EQ(modeOf(socket), planted);
    EXPECT_EQ(modeOf(elsewhere), target);
  }
}

// A first copy that accepts and never answers (here stopped outright) does
// not hold a launch past the answer's one second; the launch takes the name
// over, so the next launch talks to the live copy.
TEST_F(SingleInstanceTest, AStoppedFirstCopyDoesNotHoldALaunch) {
  const SingleInstance::Place place = world_.place();
  const sockaddr_un address = socketAddress(place.socket);
  Child stopped([&]() -> char {
    const int holder = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool held = ::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(holder, 4) == 0;
    return held ? 'h' : 'n';
  });
  ASSERT_EQ(stopped.reported(), 'h');
  ASSERT_EQ(::kill(stopped.pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(stopped.pid, &status, WUNTRACED), stopped.pid);
  ASSERT_TRUE(WIFSTOPPED(status));

  SingleInstance launch(place);
  const auto start = std::chrono::steady_clock::now();
  const Claim claim = launch.claim();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(claim, Claim::First) << launch.error().toStdString();
  EXPECT_LT(took, 2s) << std::chrono::duration<double>(took).count() << " s";

  EXPECT_EQ(launchBeside(place), Claim::HandedOver);
}

// The copy whose name was taken over, once it ends, leaves the new copy's
// socket in place.
TEST_F(SingleInstanceTest, ACopyTakenOverLeavesTheNewSocket) {
  auto hung = std::make_unique<SingleInstance>(world_.place());
  ASSERT_EQ(hung->claim(), Claim::First);
  // Its event loop does not run while this thread waits in the claim.
  SingleInstance live(world_.place());
  ASSERT_EQ(live.claim(), Claim::First) << live.error().toStdString();
  hung.reset();
  EXPECT_TRUE(listening(live.socket()));
  EXPECT_EQ(launchBeside(world_.place()), Claim::HandedOver);
}

// A copy whose socket was removed (or replaced by a dead one, as a copy
// that crashed there leaves it) while it runs would let the next launch
// start a second copy: it takes its name back and stays the one.
TEST_F(SingleInstanceTest, ACopyTakesBackANameThatWentAway) {
  const QString socket = world_.place().socket;
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"removed", [] {}},
      {"replaced by a dead socket", [&] { leaveStaleSocket(socket); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    SingleInstance first(world_.place());
    ASSERT_EQ(first.claim(), Claim::First);
    int shown = 0;
    bool steppedAside = false;
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shown; });
    QObject::connect(&first, &SingleInstance::steppedAside, [&] { steppedAside = true; });
    ASSERT_TRUE(QFile::remove(socket));
    test.plant();
    EXPECT_TRUE(testing::waitFor([&] { return listening(socket); }));
    EXPECT_EQ(launchBeside(world_.place()), Claim::HandedOver);
    EXPECT_TRUE(testing::waitFor([&] { return shown == 1; }));
    EXPECT_FALSE(steppedAside);
  }
}

// A copy on a thread of its own with its own event loop, as a copy in
// another process has: it answers while the test's thread is held.
class CopyOnThread {
 public:
  explicit CopyOnThread(const SingleInstance::Place& place) : copy_(new SingleInstance(place)) {
    copy_->moveToThread(&thread_);
    QObject::connect(copy_, &SingleInstance::showRequested, copy_, [this] { ++shown_; }, Qt::DirectConnection);
    thread_.start();
  }
  ~CopyOnThread() {
    QMetaObject::invokeMethod(copy_, [copy = copy_] { delete copy; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  // Blocks the calling thread until the claim ends.
  Claim claim() {
    Claim claim = Claim::Unguarded;
    QMetaObject::invokeMethod(copy_, [&] { claim = copy_->claim(); }, Qt::BlockingQueuedConnection);
    return claim;
  }
  int shown() const { return shown_; }

 private:
  QThread thread_;
  SingleInstance* copy_;
  std::atomic<int> shown_{0};
};

// The first copy does not answer while a launch takes its name over (here
// its thread is held, as a stopped process is). Once it runs again it
// finds out, asks the new copy to show itself once, leaves that copy's
// socket and steps aside, once; the launch's own call, left while it was
// held, does not pop its popover.
TEST_F(SingleInstanceTest, ACopyTakenOverHandsShowOnAndStepsAside) {
  SingleInstance old(world_.place());
  ASSERT_EQ(old.claim(), Claim::First);
  int oldShown = 0;
  int steppedAside = 0;
  QObject::connect(&old, &SingleInstance::showRequested, [&] { ++oldShown; });
  QObject::connect(&old, &SingleInstance::steppedAside, [&] { ++steppedAside; });
  CopyOnThread taker(world_.place());
  ASSERT_EQ(taker.claim(), Claim::First);

  const auto resumed = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::waitFor([&] { return steppedAside == 1; }));
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - resumed;
  std::printf("the copy taken over stepped aside %.3f s after it ran again\n", took.count());
  EXPECT_TRUE(testing::waitFor([&] { return taker.shown() == 1; }));
  // Time for any further look at the name (one a second) to have come.
  testing::runTimersStartedBefore(2500ms);
  EXPECT_EQ(steppedAside, 1);
  EXPECT_EQ(taker.shown(), 1);
  EXPECT_EQ(oldShown, 0);
  EXPECT_TRUE(listening(world_.place().socket));
  EXPECT_EQ(launchBeside(world_.place()), Claim::HandedOver);
  EXPECT_TRUE(testing::waitFor([&] { return taker.shown() == 2; }));
  EXPECT_EQ(oldShown, 0);
}

}  // namespace
}  // namespace tarn::room
