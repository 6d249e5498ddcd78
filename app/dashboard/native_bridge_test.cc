/*
 * Tests NativeBridge in two ways: its static checks are called directly against a scratch home,
 * and messages go through the page of a loaded dashboard. WithHomeFiles adds helpers on top of
 * ScratchHome or DashboardFixture to write files under the scratch home and a storage.json that
 * lists them. Page tests send messages with ask or post and compare each answer with one built by
 * answer(). PrivateBus, FakeFileManager and UrlRecorder capture reveals and opened addresses, so
 * nothing reaches the real desktop. The Trash tests use chattr, dbus-daemon and a copy of
 * /bin/sleep.
 */
#include "dashboard/native_bridge.h"

#include <sys/stat.h>

#include <functional>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QApplication>

#include <gtest/gtest.h>

#include "dashboard/dashboard_testing.h"
#include "dashboard/file_preview.h"

namespace tarn::room::testing {
namespace {

// The expected answer, in the same shape reply builds; "error" is only present when one is given.
QJsonObject answer(const QString& action, bool ok, const QStringList& paths,
                   const std::optional<QString>& error = std::nullopt) {
  QJsonObject made{{"action", action}, {"ok", ok}, {"paths", QJsonArray::fromStringList(paths)}};
  if (error) made.insert("error", *error);
  return made;
}

// A key press delivered straight to the widget, with no window system in between.
void press(QWidget* widget, Qt::Key key, const QString& text) {
  QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &event);
}

// A symbolic link at `at` pointing to `target`; it fails the test when it cannot be made.
void link(const QString& target, const QString& at) { ASSERT_TRUE(QFile::link(target, at)) << at.toStdString(); }

// Files in the scratch home, and the storage.json that lists them.
template <class Home>
class WithHomeFiles : public Home {
 protected:
  QString at(const QString& relative) const { return this->home() + QLatin1Char('/') + relative; }
  // Writes `content` (default "x") and returns the absolute path.
  QString file(const QString& relative, const QByteArray& content = "x") const {
    writeFile(at(relative), content);
    return at(relative);
  }
  // Replaces storage.json with these large files and apps, and no leftovers; each entry also
  // carries a field the bridge ignores.
  void listed(const QStringList& largeFiles, const QStringList& apps = {}) const {
    QJsonArray large, listedApps;
    for (const QString& path : largeFiles) large.append(QJsonObject{{"path", path}, {"bytes", 1}});
    for (const QString& path : apps) listedApps.append(QJsonObject{{"path", path}, {"system", false}});
    writeFile(this->statePath("storage.json"),
              QJsonDocument(QJsonObject{{"large_files", large}, {"apps", listedApps}}).toJson());
  }
  // Where a trashed file lands in the scratch home's Trash.
  QString trashed(const QString& name) const { return at(".local/share/Trash/files/" + name); }
};

using BridgeFiles = WithHomeFiles<ScratchHome>;

using ValidateTest = BridgeFiles;

TEST_F(ValidateTest, ChecksEachPathInOrderWithItsSentence) {
  QDir().mkpath(at("Documents"));
  QDir().mkpath(at("Library/Caches"));
  const QString cached = file("Library/Caches/blob.bin");
  const QString inside = file("Documents/notes.txt");
  // The link's target is never made, so the link dangles.
  link(at("nowhere"), at("dangling"));
  // The link itself exists, but it resolves outside every root.
  link(QStringLiteral("/etc"), at("etc-link"));
  link(inside, at("notes-link"));
  // Used in the sentences for the home itself, whose name comes from the scratch path.
  const QString homeName = QFileInfo(home()).fileName();

  struct Case {
    QString path;
    QString failure;      // empty: passes
    QString actedOn = {};  // when it passes
  };
  // The cases are independent; passing ones give the cleaned path, and the link case keeps the
  // link's own path.
  const Case cases[] = {
      {"relative/file", "Not an absolute path"},
      {"", "Not an absolute path"},
      {at("a") + QChar(0) + "b", "Not an absolute path"},
      {at("missing.bin"), "missing.bin no longer exists"},
      {at("dangling"), "dangling no longer exists"},
      {at("etc-link"), "etc-link is outside your own folders"},
      {at("etc-link/hostname"), "hostname is outside your own folders"},
      {"/etc/hostname", "hostname is outside your own folders"},
      {home(), homeName + " is a whole folder of your Mac"},
      {home() + "/", homeName + " is a whole folder of your Mac"},
      {at("Documents"), "Documents is a whole folder of your Mac"},
      {at("Library/Caches"), "Caches is a whole folder of your Mac"},
      {at("Library/Caches/../Caches"), "Caches is a whole folder of your Mac"},
      {cached, "", cached},
      {at("Library/./Caches//blob.bin"), "", cached},
      {at("notes-link"), "", at("notes-link")},  // the link itself, not its target
  };
  // A case that should fail also checks that the sentence is exactly the expected one.
  for (const Case& c : cases) {
    const Validation result = NativeBridge::validate(c.path);
    EXPECT_EQ(result.failure, c.failure) << c.path.toStdString();
    if (c.failure.isEmpty()) {
      EXPECT_EQ(result.path, c.actedOn) << c.path.toStdString();
    }
  }
}

using ListedPathsTest = BridgeFiles;

// Anything malformed empties the whole set; nulls and a leftover without "paths" count as empty;
// unrelated keys such as "folders" are ignored.
TEST_F(ListedPathsTest, ReadsLargeFilesAppsAndLeftoversOrNothing) {
  struct Case {
    const char* name;
    std::optional<QByteArray> json;  // none: no storage.json
    QSet<QString> listed;
  };
  const Case cases[] = {
      {"no file", std::nullopt, {}},
      {"not JSON", "{\"large_files\": [", {}},
      {"empty object", "{}", {}},
      {"null lists", R"({"large_files": null, "apps": null, "leftovers": null})", {}},
      {"all three",
       R"({"large_files": [{"path": "/a", "bytes": 5}], "apps": [{"path": "/b.app", "system": true}],
           "leftovers": [{"paths": ["/c", "/d"]}, {"paths": null}, {}], "folders": [{"path": "/e"}],
           "system": {"items": [{"path": "/f"}]}})",
       {"/a", "/b.app", "/c", "/d"}},
      {"a file without a path", R"({"large_files": [{"path": "/a"}, {"bytes": 1}]})", {}},
      {"a path that is not a string", R"({"apps": [{"path": 7}]})", {}},
      {"a leftover path that is not a string", R"({"large_files": [{"path": "/a"}], "leftovers": [{"paths": ["/c", 1]}]})", {}},
      {"a list that is an object", R"({"large_files": {"path": "/a"}})", {}},
  };
  for (const Case& c : cases) {
    // Removed first, so a case without JSON really has no file.
    QFile::remove(statePath("storage.json"));
    if (c.json) writeFile(statePath("storage.json"), *c.json);
    EXPECT_EQ(NativeBridge::listedPaths(), c.listed) << c.name;
  }
}

using TrashRefusalTest = BridgeFiles;

TEST_F(TrashRefusalTest, OnlyListedPathsThatNoProgramRunsFrom) {
  const QString a = file("a.bin"), b = file("b.bin");
  // No storage.json has been written yet.
  EXPECT_EQ(NativeBridge::trashRefusal({a}), QStringLiteral("a.bin isn't in Tarn Room's last scan"));  // no storage.json
  listed({a});
  EXPECT_EQ(NativeBridge::trashRefusal({a}), std::nullopt);
  // a passes, so the refusal names b.
  EXPECT_EQ(NativeBridge::trashRefusal({a, b}), QStringLiteral("b.bin isn't in Tarn Room's last scan"));

  // A program running from inside an app folder, and a link to that folder.
  const QString app = at("Apps/Sleepy.app");
  // The app folder gets a real executable so that a running process lies inside it.
  QDir().mkpath(app + "/Contents");
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), app + "/Contents/sleepy"));
  QFile::setPermissions(app + "/Contents/sleepy", QFile::ReadOwner | QFile::ExeOwner);
  link(app, at("Sleepy-link.app"));
  // Both the app and the link to it are listed, so only the running check can refuse them.
  listed({a}, {app, at("Sleepy-link.app")});
  QProcess sleepy;
  sleepy.start(app + "/Contents/sleepy", {QStringLiteral("60")});
  ASSERT_TRUE(sleepy.waitForStarted());
  // a passes both checks, so the refusal names the app without its ".app".
  EXPECT_EQ(NativeBridge::trashRefusal({a, app}), QStringLiteral("Quit Sleepy first"));
  // The link's own place holds no running program, even though its target does.
  EXPECT_EQ(NativeBridge::trashRefusal({at("Sleepy-link.app")}), std::nullopt);  // the link goes, not the app
  sleepy.kill();
  sleepy.waitForFinished();
  // Once the program has exited, nothing is refused.
  EXPECT_EQ(NativeBridge::trashRefusal({a, app}), std::nullopt);
}

// The bridge through the page, on the dashboard of the started server.
class BridgeTest : public WithHomeFiles<DashboardFixture> {
 protected:
  // A click of the mouse on the element with this id, as the user's.
  void click(const QString& id) {
    // The element's centre in view coordinates, from the page itself.
    const QVariantList centre =
        evaluate(page(), QStringLiteral("(r => [r.x + r.width / 2, r.y + r.height / 2])"
                                        "(document.getElementById('%1').getBoundingClientRect())")
                             .arg(id))
            .toList();
    ASSERT_EQ(centre.size(), 2);
    const QPointF at(centre[0].toDouble(), centre[1].toDouble());
    // Mouse events go to the focus proxy, the widget that takes the web view's input.
    QWidget* target = dashboard().view()->focusProxy();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The press carries the left button in its button state, while the release carries none.
      QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(target, &event);
    }
  }

  // Clicks until `done` holds. Chromium drops a click that comes before the
  // first frame of a new page has reached its compositor, which a busy
  // machine can delay well past the load.
  bool clickUntil(const QString& id, const std::function<bool()>& done) {
    // At most 20 clicks, each waiting up to 3 seconds.
    for (int tries = 0; tries < 20; tries++) {
      click(id);
      if (waitFor(done, std::chrono::seconds(3))) return true;
    }
    return false;
  }
};

TEST_F(BridgeTest, AReplyArrivesIntactWhateverThePathHolds) {
  showLoaded();
  // Quotes, a closing script tag, a line separator and backslashes must come back unchanged; the
  // last slash leaves "x" as the name, so the sentence is "x no longer exists".
  const QString odd = QStringLiteral("/nowhere/\"quoted\" </script><b>\u2028'\\/x");
  EXPECT_EQ(ask("quicklook", {odd}), answer("quicklook", false, {odd}, QStringLiteral("x no longer exists")));
}

TEST_F(BridgeTest, CountsThePageSendsAndTheOrderOfChecks) {
  showLoaded();
  const QString a = file("a.bin");
  // 500 is exactly kMaxPaths and 501 is one over it.
  const QStringList five_hundred(500, a);
  QStringList five_hundred_one = five_hundred;
  five_hundred_one.append(a);
  // An unknown action answers only once every path has passed.
  EXPECT_EQ(ask("open", five_hundred), answer("open", false, five_hundred, "Unknown action"));
  // Over the limit, the answer carries no paths.
  EXPECT_EQ(ask("open", five_hundred_one), answer("open", false, {}, "No files to act on"));
  EXPECT_EQ(ask("trash", {}), answer("trash", false, {}, "No files to act on"));
  // The second path fails, and the answer carries both strings as sent.
  EXPECT_EQ(ask("open", {a, "relative"}), answer("open", false, {a, "relative"}, "Not an absolute path"));

  // No string survives the filter, so the list reads as empty.
  post(QJsonObject{{"action", "trash"}, {"paths", QJsonArray{1, QJsonValue(), QJsonObject()}}});
  // The fifth answer, after the four above.
  EXPECT_EQ(nthReply(5), answer("trash", false, {}, "No files to act on"));
  post(QJsonObject{{"action", "open"}, {"paths", QJsonArray{1, a}}});
  // The 1 is skipped and a passes, so the action reaches act.
  EXPECT_EQ(nthReply(6), answer("open", false, {a}, "Unknown action"));
  // A string where an array belongs reads as no paths at all.
  post(QJsonObject{{"action", "open"}, {"paths", a}});  // not a list
  EXPECT_EQ(nthReply(7), answer("open", false, {}, "No files to act on"));
}

TEST_F(BridgeTest, BodiesWithoutAStringActionGetNoAnswer) {
  showLoaded();
  const QString a = file("a.bin");
  // Each body lacks an object form or a string action.
  for (const QJsonValue& body : {QJsonValue("trash"), QJsonValue(QJsonArray{"trash"}), QJsonValue(3), QJsonValue(),
                                 QJsonValue(QJsonObject()), QJsonValue(QJsonObject{{"paths", QJsonArray{a}}}),
                                 QJsonValue(QJsonObject{{"action", 1}, {"paths", QJsonArray{a}}})}) {
    post(body);
  }
  // If any of the seven had been answered, this answer would not be the only one.
  EXPECT_EQ(ask("open", {a}), answer("open", false, {a}, "Unknown action"));
  EXPECT_EQ(replies().size(), 1);
}

TEST_F(BridgeTest, ThePageSeesOnlyTheReceiversOneSlotAndCannotDeleteIt) {
  showLoaded();
  QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  ASSERT_TRUE(channelScript.open(QIODevice::ReadOnly));
  // The page builds its own channel, lists the functions of "tarn" without the channel's own
  // helpers, then tries to delete it.
  evaluate(page(), QString::fromUtf8(channelScript.readAll()) +
                       "\nnew QWebChannel(qt.webChannelTransport, ch => {"
                       " window.methods = Object.keys(ch.objects.tarn).filter(k => typeof ch.objects.tarn[k] === 'function'"
                       " && !k.startsWith('unwrap') && !['propertyUpdate', 'signalEmitted'].includes(k)).sort().join(' ');"
                       " ch.objects.tarn.deleteLater(); });");
  ASSERT_TRUE(waitFor([&] { return !evaluate(page(), "window.methods").isNull(); }));
  // Each of the two slots is listed by name and by signature.
  EXPECT_EQ(evaluate(page(), "window.methods").toString(),
            QStringLiteral("deleteLater deleteLater() postMessage postMessage(QJsonValue)"));
  const QString a = file("a.bin");
  // Still answered, so deleteLater() did not remove the receiver.
  EXPECT_EQ(ask("open", {a}), answer("open", false, {a}, "Unknown action"));
}

TEST_F(BridgeTest, MessagesPostedAsThePageLoadsWaitForTheChannel) {
  // Both posts run while the page loads, before the channel exists, so they wait in the script's
  // queue.
  pages_.page("/early", QByteArray(kReplyRecorder) +
                            "<script>window.webkit.messageHandlers.tarn.postMessage("
                            "{action: 'open', paths: ['/first']});"
                            "window.webkit.messageHandlers.tarn.postMessage("
                            "{action: 'open', paths: ['/second']});</script>");
  showLoaded();
  evaluate(page(), QStringLiteral("location.href = '/early'"));
  // They arrive, and are answered, in the order they were posted.
  EXPECT_EQ(nthReply(1), answer("open", false, {"/first"}, "first no longer exists"));
  EXPECT_EQ(nthReply(2), answer("open", false, {"/second"}, "second no longer exists"));
}

TEST_F(BridgeTest, TrashMovesListedFilesAndSaysWhatDidNotMove) {
  showLoaded();
  const QString a = file("a.bin"), b = file("b.bin"), stuck = file("stuck.bin");
  EXPECT_EQ(ask("trash", {a}), answer("trash", false, {a}, "a.bin isn't in Tarn Room's last scan"));

  listed({a, b, stuck});
  // Nothing moves an immutable file, not even root.
  ASSERT_EQ(QProcess::execute("chattr", {"+i", stuck}), 0);
  const QJsonObject reply = ask("trash", {a, stuck, b});
  // Cleared before the checks, so a failed expectation still leaves a removable file.
  QProcess::execute("chattr", {"-i", stuck});
  // The answer names only what moved, and counts the one that did not.
  EXPECT_EQ(reply, answer("trash", false, {a, b}, "1 could not be moved"));
  EXPECT_TRUE(QFile::exists(trashed("a.bin")));
  EXPECT_TRUE(QFile::exists(trashed("b.bin")));
  EXPECT_TRUE(QFile::exists(stuck));
  EXPECT_FALSE(QFile::exists(a));

  ASSERT_EQ(QProcess::execute("chattr", {"+i", stuck}), 0);
  const QJsonObject none = ask("trash", {stuck});
  QProcess::execute("chattr", {"-i", stuck});
  EXPECT_EQ(none.value("ok"), false);
  EXPECT_EQ(none.value("paths").toArray(), QJsonArray{stuck});
  // The error text comes from the system, so only its presence is checked.
  EXPECT_FALSE(none.value("error").toString().isEmpty());

  // With the flag cleared, the same path now moves.
  EXPECT_EQ(ask("trash", {stuck}), answer("trash", true, {stuck}));
  EXPECT_TRUE(QFile::exists(trashed("stuck.bin")));
}

TEST_F(BridgeTest, AnUnfitTrashFolderIsNamedAsTheFault) {
  // The Trash itself is a link: the reason names it, not the file.
  showLoaded();
  const QString a = file("a.bin");
  listed({a});
  QDir().mkpath(at(".local/share"));
  QDir().mkpath(at("elsewhere"));
  // The Trash folder is a link to "elsewhere".
  link(at("elsewhere"), at(".local/share/Trash"));
  // The sentence names the Trash folder, not the file.
  EXPECT_EQ(ask("trash", {a}),
            answer("trash", false, {a},
                   at(".local/share/Trash") + QStringLiteral(" is a symlink, so Tarn Room won't use it as the Trash")));
  EXPECT_TRUE(QFile::exists(a));
  // Nothing was written through the link.
  EXPECT_TRUE(QDir(at("elsewhere")).isEmpty());
}

TEST_F(BridgeTest, TrashNeverLandsOutsideTheTrash) {
  // No data folder in this home: the Trash has to be made, never replaced
  // by a folder in the working folder.
  QTemporaryDir elsewhere;
  const QString saved = QDir::currentPath();
  // The working folder is moved away, so a Trash made relative to it would show up there.
  QDir::setCurrent(elsewhere.path());
  showLoaded();
  const QString a = file("a.bin");
  listed({a});
  // The home has no .local/share yet, so the Trash must be made from nothing.
  ASSERT_FALSE(QFileInfo::exists(at(".local/share")));
  const QJsonObject reply = ask("trash", {a});
  // Restored right after the request, before any check can fail.
  QDir::setCurrent(saved);
  EXPECT_EQ(reply, answer("trash", true, {a}));
  EXPECT_TRUE(QFile::exists(trashed("a.bin")));
  // Nothing named "files" was made in the working folder.
  EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath("files")));
}

TEST_F(BridgeTest, TrashNeverFollowsALinkOnTheWay) {
  // The listed file's folder has become a link to another folder holding a
  // file of the same name: that file stays where it is.
  showLoaded();
  const QString other = file("Other/big.bin", "other");
  QDir().mkpath(at("Downloads"));
  // Downloads/sub is a link to Other, inside the home, so validate passes the path.
  link(at("Other"), at("Downloads/sub"));
  const QString listedPath = at("Downloads/sub/big.bin");
  listed({listedPath});
  // The move itself refuses to pass through the link.
  EXPECT_EQ(ask("trash", {listedPath}), answer("trash", false, {listedPath}, "big.bin is reached through a symlink"));
  EXPECT_TRUE(QFile::exists(other));
  EXPECT_FALSE(QFile::exists(trashed("big.bin")));
}

TEST_F(BridgeTest, TrashRefusesARunningProgram) {
  showLoaded();
  const QString app = at("Apps/Sleepy.app");
  QDir().mkpath(app);
  // The program sits directly inside the app folder.
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), app + "/sleepy"));
  QFile::setPermissions(app + "/sleepy", QFile::ReadOwner | QFile::ExeOwner);
  listed({app});
  QProcess sleepy;
  sleepy.start(app + "/sleepy", {QStringLiteral("60")});
  ASSERT_TRUE(sleepy.waitForStarted());
  // The path is listed, so only the running program refuses it.
  EXPECT_EQ(ask("trash", {app}), answer("trash", false, {app}, "Quit Sleepy first"));
  sleepy.kill();
  sleepy.waitForFinished();
  EXPECT_EQ(ask("trash", {app}), answer("trash", true, {app}));
  // The whole app folder moved into the Trash.
  EXPECT_TRUE(QFileInfo(trashed("Sleepy.app")).isDir());
}

// Quick look needs no storage.json entry, only a valid path.
TEST_F(BridgeTest, QuickLookShowsTheFileInThePreviewWindowWithoutAScanEntry) {
  showLoaded();
  QImage picture(40, 30, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(at("photo.png")));
  const QString text = file("notes.txt", "first line\nsecond line\n");
  const QString binary = file("blob.bin", QByteArray("\x00\x01\x02\xff", 4));
  QDir().mkpath(at("Folder"));

  // The answer lists the path as the bridge cleaned it.
  EXPECT_EQ(ask("quicklook", {at("photo.png")}), answer("quicklook", true, {at("photo.png")}));
  FilePreview* preview = dashboard().bridge().preview();
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->shows(), FilePreview::Shows::Image);

  ask("quicklook", {text});
  EXPECT_EQ(preview->shows(), FilePreview::Shows::Text);
  EXPECT_EQ(preview->shownText(), QStringLiteral("first line\nsecond line\n"));
  ask("quicklook", {binary});
  // Bytes that are not text get a details view, with the name first and the size last.
  EXPECT_EQ(preview->shows(), FilePreview::Shows::Details);
  EXPECT_TRUE(preview->shownText().startsWith(QStringLiteral("blob.bin\n"))) << preview->shownText().toStdString();
  EXPECT_TRUE(preview->shownText().endsWith(QStringLiteral("4 bytes"))) << preview->shownText().toStdString();
  ask("quicklook", {at("Folder")});
  EXPECT_EQ(preview->shownText(), QStringLiteral("Folder\nFolder"));

  // Space and Escape each hide the preview.
  press(preview, Qt::Key_Space, " ");
  EXPECT_FALSE(preview->isVisible());
  ask("quicklook", {text});
  EXPECT_TRUE(preview->isVisible());
  press(preview, Qt::Key_Escape, "\x1b");
  EXPECT_FALSE(preview->isVisible());

  ask("quicklook", {text});
  // The dashboard closes the preview along with its window.
  dashboard().window()->close();  // closing the window closes the preview
  EXPECT_FALSE(preview->isVisible());
}

TEST_F(BridgeTest, QuickLookOpensOverTheDashboardWindow) {
  showLoaded();
  const QString text = file("notes.txt", "first line\n");
  // Two window positions, so the match cannot come from where the preview happened to open.
  for (const QPoint& at : {QPoint(40, 60), QPoint(700, 400)}) {
    dashboard().window()->move(at);
    ASSERT_TRUE(waitFor([&] { return dashboard().window()->pos() == at; }));
    ask("quicklook", {text});
    FilePreview* preview = dashboard().bridge().preview();
    ASSERT_TRUE(waitFor([&] { return preview->isVisible(); }));
    // The preview's frame is centred on the dashboard's frame, within 4 pixels in all.
    const QPoint off = preview->frameGeometry().center() - dashboard().window()->frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 4) << off.x() << "," << off.y();
    preview->close();
  }
}

// A session bus of our own, so no real file manager opens.
class PrivateBus {
 public:
  PrivateBus() {
    // The daemon prints its address as its first line on standard output.
    daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    EXPECT_TRUE(daemon_.waitForStarted());
    EXPECT_TRUE(waitFor([&] { return daemon_.canReadLine(); }));
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    // The named connections are dropped before the daemon goes.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("bridge"));
    daemon_.kill();
    daemon_.waitForFinished();
  }
  // Named connections, so the destructor can drop them by name.
  QDBusConnection connection(const QString& name) { return QDBusConnection::connectToBus(address_, name); }

 private:
  QProcess daemon_;
  QString address_;
};

// Takes the addresses of these schemes that the desktop would open, while
// it lives (QDesktopServices::setUrlHandler).
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  explicit UrlRecorder(const QStringList& schemes) : schemes_(schemes) {
    // Every address of these schemes goes to open() instead of the desktop, until the destructor
    // unsets it.
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~UrlRecorder() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }
  QStringList opened;
 public slots:
  void open(const QUrl& url) { opened.append(url.toString()); }

 private:
  QStringList schemes_;
};

// Exports ShowItems on the FileManager1 interface and records the URIs of each call.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QList<QStringList> shown;
 public slots:
  // The second argument is not used.
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

TEST_F(BridgeTest, RevealAsksTheFileManagerElseOpensTheFolder) {
  showLoaded();
  const QString a = file("Some Folder/a b.bin");
  PrivateBus bus;
  dashboard().bridge().setRevealBus(bus.connection(QStringLiteral("bridge")));
  UrlRecorder opener({QStringLiteral("file")});
  const QStringList& opened = opener.opened;

  // No file manager on the bus: the folder opens, never the file.
  EXPECT_EQ(ask("reveal", {a}), answer("reveal", true, {a}));
  ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QStringList{QUrl::fromLocalFile(at("Some Folder")).toString()});

  FakeFileManager manager;
  QDBusConnection service = bus.connection(QStringLiteral("fake-file-manager"));
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                     QDBusConnection::ExportScriptableSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  EXPECT_EQ(ask("reveal", {a}), answer("reveal", true, {a}));
  ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }));
  // The file manager gets the file's own fully encoded URL.
  EXPECT_EQ(manager.shown.front(), QStringList{QUrl::fromLocalFile(a).toString(QUrl::FullyEncoded)});
  // The folder did not open a second time once the file manager answered.
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(BridgeTest, OnlyThePageOfTheStartedServerIsHeard) {
  const QString a = file("a.bin");
  listed({a});
  // The frame's page tries to post a trash request for a listed file.
  pages_.page("/framed", QByteArray(kReplyRecorder) + "<iframe src='/inner'></iframe>", /*policy=*/false);
  pages_.page("/inner", "<script>try { parent.postMessage('loaded', '*'); } catch (e) {}"
                        "if (window.webkit) window.webkit.messageHandlers.tarn.postMessage({action: 'trash', paths: ['" +
                            a.toUtf8() + "']});</script>",
              /*policy=*/false);
  showLoaded();

  // The same server named localhost: the lock lets it show, the bridge
  // does not hear it.
  const QString localhost = QStringLiteral("http://localhost:%1/").arg(pages_.port());
  // The same server named localhost.
  evaluate(page(), QStringLiteral("location.href = '%1'").arg(localhost));
  ASSERT_TRUE(waitFor([&] { return finishedLoading(page(), localhost); }));
  post("trash", {a});
  // A round trip through the page before the replies are counted.
  evaluate(page(), "1");

  // A frame inside the dashboard never loads.
  evaluate(page(), QStringLiteral("location.href = '%1framed'").arg(pages_.address()));
  ASSERT_TRUE(waitFor([&] { return finishedLoading(page(), pages_.address() + "framed"); }));
  // The frame's page was never even requested.
  EXPECT_FALSE(pages_.requests().contains("/inner"));

  // A page of a server the window no longer runs.
  dashboard().bridge().setPort(pages_.port() + 1);
  post("trash", {a});
  evaluate(page(), "1");
  // Neither the localhost post nor the wrong-port post was answered.
  EXPECT_EQ(replies().size(), 0);
  EXPECT_TRUE(QFile::exists(a));

  // With the port back, the same request moves the file.
  dashboard().bridge().setPort(pages_.port());
  EXPECT_EQ(ask("trash", {a}), answer("trash", true, {a}));
}

TEST_F(BridgeTest, TheLockKeepsTheViewOnTheDashboard) {
  PageServer foreign;
  foreign.page("/", "<p>elsewhere</p>");
  pages_.page("/links", "<a id=out href='https://example.org/page'>out</a>"
                        "<a id=blank target=_blank href='https://example.org/blank'>blank</a>");
  showLoaded();
  UrlRecorder opener({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")});
  QStringList& opened = opener.opened;

  const QString start = url();
  for (const QString& target : {foreign.address(), QStringLiteral("file:///etc/hostname"),
                                QStringLiteral("http://127.0.0.1:%1/").arg(pages_.port() + 1),
                                QStringLiteral("https://example.org/script")}) {
    evaluate(page(), QStringLiteral("location.href = '%1'").arg(target));
    evaluate(page(), "1");
    EXPECT_EQ(url(), start) << target.toStdString();
  }
  // The foreign server got no request at all.
  EXPECT_TRUE(foreign.requests().isEmpty());
  // Chromium counts a script's navigation as a link's: the http ones went
  // to the browser too, but nothing of file: did.
  EXPECT_FALSE(opened.join(' ').contains(QLatin1String("file:")));
  opened.clear();

  evaluate(page(), QStringLiteral("location.href = '/links'"));
  ASSERT_TRUE(waitFor([&] { return finishedLoading(page(), pages_.address() + "links"); }));
  // A click that was only late may count twice; each must open the link.
  ASSERT_TRUE(clickUntil("out", [&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.front(), QStringLiteral("https://example.org/page"));
  EXPECT_EQ(url(), pages_.address() + "links");
  const qsizetype before = opened.size();
  // A link for a new window also opens outside and leaves the view as it was.
  ASSERT_TRUE(clickUntil("blank", [&] { return opened.size() > before; }));
  EXPECT_EQ(opened.back(), QStringLiteral("https://example.org/blank"));
  EXPECT_EQ(url(), pages_.address() + "links");
}

}  // namespace
}  // namespace tarn::room::testing

#include "native_bridge_test.moc"
