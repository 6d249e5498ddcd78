// The file routes of a real `tarn ui`: move to the Trash, reveal and
// thumbnails, acting only on what a fixture storage.json lists. Outside
// programs are logging fakes on the fixture's PATH; the Trash is the real
// one, in the fixture's home. Nothing here asks for /api/storage, which
// would start a storage scan.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "http_client.h"
#include "immutable.h"
#include "ledger_lines.h"
#include "storage_fixture.h"
#include "ui_run.h"

namespace tarn::testing {
namespace {

using nlohmann::json;

// Each test writes a storage.json listing v and w as large files and Movies as a folder, then
// starts a real ui run; the routes accept only paths in that listing.
class Files : public ::testing::Test {
 protected:
  // The storage home is the fixture home, so paths under it fall inside the allowed folders; a
  // later test sets it to "/" and the same file falls outside.
  void SetUp() override {
    fx.env["TARN_STORAGE_HOME"] = fx.home();
    v = fx.path("Movies/v.mov");
    writeFile(v, std::string(5000, 'v'));
    w = fx.path("Movies/w.mov");
    writeFile(w, std::string(5000, 'w'));
    // Movies is listed only as a folder: reveal accepts it, but trash refuses it as not in the
    // last scan.
    listing = {{"at", "2025-01-01T00:00:00Z"},
               {"large_files", json::array({{{"path", v}}, {{"path", w}}})},
               {"apps", json::array()},
               {"leftovers", json::array()},
               {"folders", json::array({{{"path", fx.path("Movies")}}})}};
  }

  // This changes only the in-memory listing, so it must be called before writeListing.
  void list(const std::string& path) { listing["large_files"].push_back({{"path", path}}); }
  void writeListing() { writeFile(fx.stateDir() + "/storage.json", listing.dump(2) + "\n"); }
  std::string storageFile() const { return readFile(fx.stateDir() + "/storage.json"); }

  // A fake that appends its arguments, one per line, and "--" to TOOL.log.
  void logTool(const std::string& name, const std::string& then = "exit 0") {
    // The path in the script is single-quoted. The `then` step runs after logging, so a fake can
    // record its call and still fail, as the reveal test does with exit 1 and exit 3.
    fx.fakeTool(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log(name) + "'; done\necho -- >> '" +
                          log(name) + "'\n" + then + "\n");
  }
  std::string log(const std::string& name) const { return fx.tmp() + "/" + name + ".log"; }
  // Returns an empty string when the tool never ran, so an empty log means the route never called
  // it.
  std::string logged(const std::string& name) const { return pathExists(log(name)) ? readFile(log(name)) : ""; }

  json trash(const uiRun& ui, const std::vector<std::string>& paths) {
    HttpReply r = post(ui.port, "/api/files/trash", ui.token(), json{{"paths", paths}}.dump());
    EXPECT_EQ(r.status, 200) << r.raw;
    // Parsing without exceptions turns a non-JSON body into a discarded value. The status check
    // above then reports the failure instead of the test throwing.
    return json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  }

  FixtureHome fx;
  std::string v, w;
  json listing;
};

// Each refused path is sent together with v, a listed file, so the test shows that one bad path
// refuses the whole request: nothing is trashed and v stays.
TEST_F(Files, EveryProbeMovesNothing) {
  const std::string lineFeed = fx.path("Movies/a\nb.mov");
  writeFile(lineFeed, "x");
  makeDirs(fx.tmp() + "/elsewhere");
  writeFile(fx.tmp() + "/elsewhere/f", "x");
  ASSERT_EQ(::symlink((fx.tmp() + "/elsewhere").c_str(), fx.path("lnk").c_str()), 0);
  ASSERT_EQ(::symlink(v.c_str(), fx.path("Movies/link.mov").c_str()), 0);
  const std::string app = fx.path("Applications/X.app");
  const std::string builtin = fx.path("Applications/Mail.app");
  makeDirs(builtin + "/Contents");
  // This program is expected to make X.app count as running, which is the last case's refusal.
  RunningProgram running(app + "/Contents/MacOS", "X");
  // These paths are added to the listing, so their refusals must come from the path checks, not
  // from the listing check.
  for (const std::string& p : {std::string("/etc/hostname"), fx.home() + "/../etc/x", lineFeed, fx.path("lnk/f"),
                               fx.path("Movies/link.mov")}) {
    list(p);
  }
  // The built-in app is listed with "system": true, yet the case below expects the same refusal as
  // an unlisted path.
  listing["apps"] = json::array({{{"path", app}}, {{"path", builtin}, {"system", true}}});
  writeListing();
  uiRun ui(fx);

  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/etc/hostname", "/etc/hostname is outside your home folder, Applications, /Users/Shared and /Volumes"},
      {fx.home() + "/../etc/x", "\"" + fx.home() + "/../etc/x\" is not a clean path"},
      {lineFeed, "\"" + fx.path("Movies/a\\nb.mov") + "\" has control characters"},
      {fx.path("lnk/f"), fx.path("lnk/f") + " is reached through a symlink"},
      {fx.path("Movies/link.mov"), fx.path("Movies/link.mov") + " is a symlink"},
      {"/etc/passwd", "/etc/passwd wasn't in the last scan, so Tarn Room won't move it"},
      {builtin, builtin + " wasn't in the last scan, so Tarn Room won't move it"},
      {fx.path("Movies"), fx.path("Movies") + " wasn't in the last scan, so Tarn Room won't move it"},
      {app, "X.app is running: quit it first"},
  };
  // This snapshot lets the test show that refused requests never rewrite storage.json.
  const std::string before = storageFile();
  for (const auto& c : cases) {
    json reply = trash(ui, {v, c.path});
    EXPECT_EQ(reply["error"], c.error) << c.path;
    EXPECT_EQ(reply["trashed"], json::array()) << c.path;
    // Even a refusal reports free_now as a number.
    EXPECT_TRUE(reply["free_now"].is_number()) << c.path;
  }
  const std::string bin = fx.home() + "/.local/share/Trash";
  EXPECT_FALSE(pathExists(bin + "/files/v.mov"));
  EXPECT_TRUE(pathExists(v));
  EXPECT_TRUE(ledgerText(fx).empty());
  EXPECT_EQ(storageFile(), before);

  // A storage home of "/" covers nothing: the home folder is outside then.
  fx.env["TARN_STORAGE_HOME"] = "/";
  // A new ui run is started so it picks up the changed storage home.
  uiRun rooted(fx);
  EXPECT_EQ(trash(rooted, {v})["error"],
            v + " is outside your home folder, Applications, /Users/Shared and /Volumes");
  EXPECT_FALSE(pathExists(bin + "/files/v.mov"));
  EXPECT_TRUE(pathExists(v));
}

// For each route, every request breaks one guard: a missing token, a wrong 48-character token, a
// foreign Host, or a foreign Origin. Each gets 403 before any file is touched.
TEST_F(Files, TheGuardStandsBeforeEveryFileChange) {
  writeListing();
  logTool("gdbus");
  uiRun ui(fx);
  const std::string p = std::to_string(ui.port);
  const std::string tokenLine = "X-Tarn-Token: " + ui.token();
  for (const std::string route : {"/api/files/trash", "/api/files/forget", "/api/files/reveal"}) {
    // The body carries both "paths" and "path", so one body suits all three routes.
    const std::string body = json{{"paths", {v}}, {"path", v}}.dump();
    const struct {
      std::vector<std::string> headers;
      std::string refusal;
    } cases[] = {
        {{ui.host()}, "missing or wrong token\n"},
        {{ui.host(), "X-Tarn-Token: " + std::string(48, '0')}, "missing or wrong token\n"},
        {{"Host: evil.test:" + p, tokenLine}, "tarn only answers on its own loopback address\n"},
        {{ui.host(), "Origin: http://evil.test", tokenLine}, "cross-origin request refused\n"},
    };
    for (const auto& c : cases) {
      HttpReply r = sendRaw(ui.port, requestText("POST", route, c.headers, body));
      EXPECT_EQ(r.status, 403) << route << " " << c.headers.back();
      EXPECT_EQ(r.body, c.refusal) << route;
    }
  }
  EXPECT_FALSE(pathExists(fx.home() + "/.local/share/Trash/files/v.mov"));
  // gdbus is a logging fake here, so a reveal that got past a guard would leave a log.
  EXPECT_EQ(logged("gdbus"), "");
  EXPECT_TRUE(pathExists(v));
}

TEST_F(Files, TheRealTrashTakesAListedFileOnce) {
  writeListing();
  uiRun ui(fx);
  // v is sent twice but moved and reported once.
  json reply = trash(ui, {v, v});
  EXPECT_FALSE(reply.contains("error")) << reply.dump();
  EXPECT_EQ(reply["trashed"], json::array({v}));
  EXPECT_FALSE(pathExists(v));
  const std::string bin = fx.home() + "/.local/share/Trash";
  EXPECT_EQ(readFile(bin + "/files/v.mov"), std::string(5000, 'v'));
  EXPECT_NE(readFile(bin + "/info/v.mov.trashinfo").find("Path=" + v), std::string::npos);
  EXPECT_EQ(ledgerText(fx), std::vector<std::string>{R"({"action":"trash","paths":[")" + v + "\"]}"});
  // storage.json is rewritten without v, which is why the second request below is refused as
  // unlisted and adds no ledger line.
  const json written = json::parse(storageFile());
  ASSERT_EQ(written["large_files"].size(), 1u);
  EXPECT_EQ(written["large_files"][0]["path"], w);

  reply = trash(ui, {v});
  EXPECT_EQ(reply["error"], v + " wasn't in the last scan, so Tarn Room won't move it");
  EXPECT_EQ(ledgerText(fx).size(), 1u);
}

// The third file is made immutable so it cannot be moved. v and w still go to the Trash, and only
// they reach the ledger and leave the listing.
TEST_F(Files, APartialMoveKeepsWhatMoved) {
  const std::string third = fx.path("Movies/x.mov");
  writeFile(third, "x");
  list(third);
  writeListing();
  // A file no rename can take (immutable), so the Trash leaves it in place.
  Immutable pinned(third);
  if (!pinned.set()) GTEST_SKIP() << "making a file immutable needs root";
  uiRun ui(fx);
  json reply = trash(ui, {v, third, w});
  EXPECT_EQ(reply["trashed"], json::array({v, w}));
  EXPECT_EQ(reply["error"], "Finder left 1 in place: " + third);
  EXPECT_EQ(ledgerText(fx), std::vector<std::string>{R"({"action":"trash","paths":[")" + v + R"(",")" + w + "\"]}"});
  // Three files were listed and two moved, so only the pinned file remains.
  EXPECT_EQ(json::parse(storageFile())["large_files"].size(), 1u);
  EXPECT_FALSE(pathExists(fx.home() + "/.local/share/Trash/info/x.mov.trashinfo"));

  reply = trash(ui, {third});
  // When nothing moves, the reply carries the system error for the file instead of a count.
  EXPECT_EQ(reply["error"], "Finder didn't move them: move " + third + " to the Trash: operation not permitted");
  EXPECT_EQ(reply["trashed"], json::array());
  EXPECT_TRUE(pathExists(third));
}

// Reveal goes to gdbus with a list of file URIs. xdg-open is only a fallback, and it is given the
// folder that holds the file, never the file itself.
TEST_F(Files, RevealNeverHandsTheFileToAnOpener) {
  writeListing();
  logTool("gdbus");
  logTool("xdg-open");
  uiRun ui(fx);
  const std::string token = ui.token();
  const std::string unlisted = fx.path("Movies/other.mov");
  writeFile(unlisted, "x");
  // An unlisted file gets 403, and gdbus is never called.
  HttpReply refused = post(ui.port, "/api/files/reveal", token, json{{"path", unlisted}}.dump());
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Tarn Room only shows files its last scan listed\n");
  EXPECT_EQ(logged("gdbus"), "");

  for (const std::string& listed : {v, fx.path("Movies")}) {
    HttpReply r = post(ui.port, "/api/files/reveal", token, json{{"path", listed}}.dump());
    EXPECT_EQ(r.body, "{\"ok\":true}\n") << listed;
  }
  const std::string uri = "file://" + fx.home() + "/Movies";
  // For a listed file the URI names the file itself; for the listed folder it names the folder.
  EXPECT_NE(logged("gdbus").find("['" + uri + "/v.mov']\n"), std::string::npos) << logged("gdbus");
  EXPECT_NE(logged("gdbus").find("['" + uri + "']\n"), std::string::npos) << logged("gdbus");
  EXPECT_EQ(logged("xdg-open"), "");

  // Without a file manager on the bus, the folder that holds it.
  logTool("gdbus", "exit 1");
  // When gdbus exits with 1, the route opens Movies, the folder that holds v, with xdg-open.
  EXPECT_EQ(post(ui.port, "/api/files/reveal", token, json{{"path", v}}.dump()).status, 200);
  EXPECT_EQ(logged("xdg-open"), fx.path("Movies") + "\n--\n");
  logTool("xdg-open", "exit 3");
  HttpReply failed = post(ui.port, "/api/files/reveal", token, json{{"path", v}}.dump());
  // A failing opener's exit status becomes the body of a 500 reply.
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "exit status 3\n");
}

// A thumbnailer that logs its size and input and writes a stand-in picture.
void fakeThumbnailer(const FixtureHome& fx) {
  // The fake treats $2 as the size, $3 as the input and $4 as the output. It writes "png SIZE", so
  // every reply body shows which size was asked of the tool.
  fx.fakeTool("gdk-pixbuf-thumbnailer", "#!/bin/sh\necho \"$2 $3\" >> '" + fx.tmp() +
                                            "/thumbs.log'\nprintf 'png %s' \"$2\" > \"$4\"\n");
}

TEST_F(Files, ThumbnailsAreCachedInMemoryAndOnDisk) {
  const std::string gone = fx.path("Movies/gone.mov");
  list(gone);
  list("/etc/hostname");
  ASSERT_EQ(::symlink(w.c_str(), fx.path("Movies/link.mov").c_str()), 0);
  list(fx.path("Movies/link.mov"));
  writeListing();
  fakeThumbnailer(fx);
  const std::string toolLog = fx.tmp() + "/thumbs.log";
  auto runs = [&] { return pathExists(toolLog) ? linesOf(readFile(toolLog)) : std::vector<std::string>{}; };
  const std::string thumbV = "/api/files/thumb?path=" + v;
  {
    uiRun ui(fx);
    const struct {
      std::string size;
      std::string picture;
    } sizes[] = {{"", "png 32"}, {"&size=abc", "png 32"}, {"&size=5000", "png 1024"}, {"&size=10", "png 32"},
                 {"&size=112", "png 112"}};
    for (const auto& c : sizes) {
      HttpReply r = get(ui.port, thumbV + c.size);
      EXPECT_EQ(r.status, 200) << c.size;
      EXPECT_EQ(r.body, c.picture) << c.size;
      EXPECT_EQ(r.header("Content-Type"), "image/png");
      EXPECT_EQ(r.header("Cache-Control"), "private, max-age=3600");
    }
    EXPECT_EQ(runs(), (std::vector<std::string>{"32 " + v, "1024 " + v, "112 " + v}));

    // Refusals carry no-store so they are not cached, unlike pictures, which are cached for an
    // hour.
    HttpReply unlisted = get(ui.port, "/api/files/thumb?path=" + fx.path("Movies/other.mov") + "&size=64");
    EXPECT_EQ(unlisted.status, 403);
    EXPECT_EQ(unlisted.body, "not listed\n");
    EXPECT_EQ(unlisted.header("Cache-Control"), "no-store");
    EXPECT_EQ(get(ui.port, "/api/files/thumb").body, "not listed\n");
    // A listed file that no longer exists, a listed path outside home, and a listed symlink each
    // get 404 without running the tool.
    for (const std::string& p : {gone, std::string("/etc/hostname"), fx.path("Movies/link.mov")}) {
      HttpReply missing = get(ui.port, "/api/files/thumb?path=" + p);
      EXPECT_EQ(missing.status, 404) << p;
      EXPECT_EQ(missing.body, "no thumbnail\n") << p;
      EXPECT_EQ(missing.header("Cache-Control"), "no-store") << p;
    }
    EXPECT_EQ(runs().size(), 3u);
  }

  struct stat dir, picture;
  const std::string thumbs = fx.stateDir() + "/thumbs";
  ASSERT_EQ(::stat(thumbs.c_str(), &dir), 0);
  // The thumbnail folder must be 0700 and each picture 0600, with 36-character names, one per size
  // made.
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(thumbs)) {
    files++;
    ASSERT_EQ(::stat(e.path().c_str(), &picture), 0);
    EXPECT_EQ(picture.st_mode & 0777, 0600u) << e.path();
    EXPECT_EQ(e.path().filename().string().size(), 36u) << e.path();
  }
  EXPECT_EQ(files, 3);

  // After a restart the disk answers; within a run the memory answers even
  // for a file that changed since.
  {
    uiRun again(fx);
    // After a restart the picture comes from disk, so the tool count stays at three.
    EXPECT_EQ(get(again.port, thumbV + "&size=112").body, "png 112");
    // Changing v's times does not matter within a run, because memory answers first.
    ageBy(v, 120);
    EXPECT_EQ(get(again.port, thumbV + "&size=112").body, "png 112");
    EXPECT_EQ(runs().size(), 3u);
  }
  // The next run makes a new picture of the changed file; the old one stays.
  uiRun third(fx);
  EXPECT_EQ(get(third.port, thumbV + "&size=112").body, "png 112");
  // A new run makes a fresh picture of the changed file and keeps the old one on disk, so there
  // are four runs and four files.
  EXPECT_EQ(runs().size(), 4u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(thumbs), {}), 4);
}

// Five requests arrive at once, and the fake holds each run until released, which shows that at
// most three pictures are made at the same time.
TEST_F(Files, AtMostThreePicturesAreMadeAtOnce) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; i++) {
    paths.push_back(fx.path("Pictures/p" + std::to_string(i) + ".png"));
    writeFile(paths.back(), "x");
    list(paths.back());
  }
  writeListing();
  // Each run stands in a folder of its own until the test lets them go.
  const std::string active = fx.tmp() + "/active";
  makeDirs(active);
  // Each run makes a folder named by its process id, records how many runs are active, waits for
  // the go file, then removes its folder and writes a picture.
  fx.fakeTool("gdk-pixbuf-thumbnailer",
              "#!/bin/sh\nmkdir '" + active + "'/$$\nls '" + active + "' | wc -l >> '" + fx.tmp() +
                  "/counts'\nwhile [ ! -e '" + fx.tmp() + "/go' ]; do sleep 0.02; done\nrmdir '" + active +
                  "'/$$\nprintf png > \"$4\"\n");
  uiRun ui(fx);
  std::vector<std::future<HttpReply>> requests;
  for (const std::string& p : paths) {
    requests.push_back(std::async(std::launch::async, [&ui, p] { return get(ui.port, "/api/files/thumb?path=" + p); }));
  }
  auto count = [&] { return std::distance(std::filesystem::directory_iterator(active), {}); };
  // The test waits up to 1200 × 50 ms, that is 60 seconds, for three runs to be active.
  for (int i = 0; i < 1200 && count() < 3; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(count(), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a fourth would have started by now
  EXPECT_EQ(count(), 3);
  writeFile(fx.tmp() + "/go", "");
  for (auto& r : requests) EXPECT_EQ(r.get().status, 200);
  // Every count recorded by a run is at most three.
  for (const std::string& n : linesOf(readFile(fx.tmp() + "/counts"))) EXPECT_LE(std::stoi(n), 3);
}

// The first /api/storage request starts a background scan. The fake plutil blocks on the binary
// Info.plist, so the test can observe the scan while it is still running.
TEST(StorageRoutes, TheFirstLookScansThisMacInTheBackground) {
  StorageFixture fx;
  fx.macFile("Documents/a.txt", 3000);
  // An app whose binary Info.plist holds the scan until the test lets it go.
  writeFile(fx.apps + "/Slow.app/Contents/Info.plist", "bplist00");
  fx.fakeTool("plutil", "#!/bin/sh\nwhile [ ! -e '" + fx.tmp() + "/go' ]; do sleep 0.02; done\nexit 1\n");
  uiRun ui(fx);
  json first = ui.getJSON("/api/storage");
  EXPECT_EQ(first["gen"], 0);
  EXPECT_EQ(first["scanning"], true);
  EXPECT_EQ(first["stale"], false);
  EXPECT_EQ(first["storage"], nullptr);
  // A rescan asked for while the first scan runs does not start another.
  EXPECT_EQ(post(ui.port, "/api/storage/rescan", ui.token()).body, "{\"started\":false}\n");
  EXPECT_FALSE(ui.getJSON("/api/storage/scan").contains("at"));

  writeFile(fx.tmp() + "/go", "");
  // The test polls until the generation reaches 1, then checks that the reply, storage.json and
  // the scan state share one timestamp.
  json state = pollJSON(ui.port, "/api/storage/scan", [](const json& s) { return s["gen"] == 1; });
  ASSERT_EQ(state["gen"], 1) << state.dump();
  EXPECT_EQ(state["scanning"], false);
  EXPECT_EQ(state["progress"], nullptr);
  json done = ui.getJSON("/api/storage");
  EXPECT_EQ(done["stale"], false);
  EXPECT_EQ(done["storage"]["at"], state["at"]);
  EXPECT_EQ(done["storage"]["apps"][0]["path"], fx.apps + "/Slow.app");
  EXPECT_EQ(json::parse(fx.storageJSON())["at"], state["at"]);
}

// A name that is not valid UTF-8 shows with U+FFFD in every reply; asked
// for that way, it is still the one file it stands for.
TEST(StorageRoutes, ANameThatIsNotUTF8CanBeThumbnailedAndTrashed) {
  StorageFixture fx;
  // A lower large-file threshold lets the 5000-byte file enter large_files, as the size check
  // below expects.
  fx.env["TARN_LARGE_MIN"] = "1000";
  const std::string raw = fx.macFile("Movies/bad\xff.mov", 5000);
  const std::string shown = fx.mac + "/Movies/bad\uFFFD.mov";
  fakeThumbnailer(fx);
  uiRun ui(fx);
  ui.getJSON("/api/storage");  // the first look starts the scan
  json state = pollJSON(ui.port, "/api/storage/scan", [](const json& s) { return s["gen"] == 1; });
  ASSERT_EQ(state["gen"], 1) << state.dump();
  json listing = ui.getJSON("/api/storage")["storage"]["large_files"];
  ASSERT_EQ(listing.size(), 1u) << listing.dump();
  ASSERT_EQ(listing[0]["path"], shown);

  // The path is asked for with U+FFFD, percent-encoded as UTF-8, yet the tool's log shows it
  // received the raw byte name.
  HttpReply thumb = get(ui.port, "/api/files/thumb?path=" + fx.mac + "/Movies/bad%EF%BF%BD.mov&size=64");
  EXPECT_EQ(thumb.status, 200) << thumb.body;
  EXPECT_EQ(readFile(fx.tmp() + "/thumbs.log"), "64 " + raw + "\n");

  HttpReply r = post(ui.port, "/api/files/trash", ui.token(), json{{"paths", {shown}}}.dump());
  const json reply = json::parse(r.body);
  EXPECT_FALSE(reply.contains("error")) << r.body;
  EXPECT_EQ(reply["trashed"], json::array({shown}));
  EXPECT_FALSE(pathExists(raw));
  // The Trash keeps the file under its raw name, not the shown one.
  EXPECT_EQ(readFile(fx.home() + "/.local/share/Trash/files/bad\xff.mov"), std::string(5000, 'x'));
}

}  // namespace
}  // namespace tarn::testing
