#include "services/thumbs.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>

#include "base/env.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "runtime/files.h"
#include "runtime/remove.h"
#include "runtime/run.h"
#include "runtime/state.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "services/file_checks.h"
#include "storage/plist.h"

namespace tarn {

namespace {

constexpr duration kThumbnailerTimeout = std::chrono::seconds(20);
constexpr duration kIconTimeout = std::chrono::seconds(15);

// More than any thumbnail of the sizes the page asks for.
constexpr size_t kPictureCap = 32u << 20;

// The thumbnail cache folder in the state folder, never through a link in
// its place; with `create` made when missing.
errorOr<platform::uniqueFd> openThumbsDir(bool create) {
  errorOr<platform::uniqueFd> state = openStateDir(create);
  if (!state.ok()) return state.err();
  if (int err = create ? platform::makeFolderAt(state->get(), "thumbs", 0700) : 0; err != 0 && err != EEXIST) {
    return error::fromErrno("mkdir " + statePath("thumbs"), err);
  }
  platform::uniqueFd dir;
  if (int err = platform::openFolder(state->get(), "thumbs", &dir)) {
    return error::fromErrno("open " + statePath("thumbs"), err);
  }
  return dir;
}

// The bytes of a picture file, empty when it is missing, unreadable, not a
// regular file or larger than kPictureCap.
std::string readPicture(int dirfd, const std::string& dir, std::string_view name) {
  errorOr<std::optional<std::string>> bytes = readRegularFileAt(dirfd, dir, name, kPictureCap);
  return bytes.ok() && bytes->has_value() ? std::move(**bytes) : std::string();
}

// Nanoseconds since 1970, held at the int64 limits for far-off times.
int64_t unixNanos(const platform::fileTime& t) {
  int64_t ns;
  if (__builtin_mul_overflow(t.sec, int64_t{1'000'000'000}, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(t.nsec), &ns)) {
    return t.sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

// The picture made by `gdk-pixbuf-thumbnailer -s SIZE INPUT OUTPUT`; false
// when the tool failed.
bool thumbnail(const std::string& input, int size, const std::string& output, duration timeout) {
  return run(timeout, "", "gdk-pixbuf-thumbnailer", {"-s", std::to_string(size), input, output}).err.ok();
}

// A fresh, private work folder below the system temporary folder, removed
// with everything in it when the value goes away.
class workFolder {
 public:
  workFolder() {
    std::string tmp = envOr("TMPDIR", "/tmp");
    // The guarded removal needs an absolute folder to stay inside.
    tmp_ = isAbsPath(tmp) ? cleanPath(tmp) : "/tmp";
    std::string templ = joinPath(tmp_, "tarn-thumb-XXXXXX");
    if (int err = platform::makeTempFolder(&templ)) {
      err_ = error::fromErrno("mkdtemp " + templ, err);
    } else {
      path_ = std::move(templ);
    }
  }
  ~workFolder() {
    if (!path_.empty()) removeInside(tmp_, path_);
  }
  workFolder(const workFolder&) = delete;
  workFolder& operator=(const workFolder&) = delete;

  const error& err() const { return err_; }
  const std::string& path() const { return path_; }

 private:
  std::string tmp_;
  std::string path_;
  error err_;
};

}  // namespace

int thumbSize(std::string_view param) {
  const int64_t size = parseInt(param).value_or(0);
  return static_cast<int>(std::clamp<int64_t>(size, kThumbMinSize, kThumbMaxSize));
}

std::string thumbFileName(std::string_view path, int size, int64_t mtimeNanos) {
  std::string key(path);
  key.push_back('\0');
  key += std::to_string(size);
  key.push_back('\0');
  key += std::to_string(mtimeNanos);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 16; i++) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 15]);
  }
  return name + ".png";
}

std::string appIconPNG(const std::string& app, int size, const std::string& work) {
  std::string icon = readPlistStrings(joinPath(app, "Contents/Info.plist"))["CFBundleIconFile"];
  if (icon.empty()) return "";
  if (baseName(icon).find('.') == std::string::npos) icon += ".icns";
  // The last element only, and a regular file itself: a bundle could
  // otherwise point the converter at any file the user can read.
  const std::string file = joinPath({app, "Contents/Resources", baseName(icon)});
  platform::fileStat st;
  if (platform::statAt(platform::kCwd, file.c_str(), &st) != 0 || st.kind != platform::fileKind::regular) return "";
  const std::string out = joinPath(work, "icon.png");
  return thumbnail(file, size, out, kIconTimeout) ? out : "";
}

errorOr<std::string> thumbnailPNG(const std::string& path, int size) {
  if (error err = checkPath(path)) return err;
  platform::fileStat st;
  if (int err = platform::statAt(platform::kCwd, path.c_str(), &st, /*followLink=*/true)) {
    return error::fromErrno("stat " + path, err);
  }

  const std::string thumbsDir = statePath("thumbs");
  const std::string cached = thumbFileName(path, size, unixNanos(st.mtime));
  if (errorOr<platform::uniqueFd> thumbs = openThumbsDir(/*create=*/false); thumbs.ok()) {
    if (std::string png = readPicture(thumbs->get(), thumbsDir, cached); !png.empty()) return png;
  }

  workFolder work;
  if (work.err()) return work.err();
  std::string picture;
  if (path.ends_with(".app")) picture = appIconPNG(path, size, work.path());
  if (picture.empty()) {
    const std::string out = joinPath(work.path(), "thumb.png");
    if (thumbnail(path, size, out, kThumbnailerTimeout)) picture = out;
  }
  std::string png;
  if (!picture.empty()) png = readPicture(platform::kCwd, work.path(), picture);
  if (png.empty()) return error("no thumbnail for " + baseName(path));

  // Written whole under a temporary name: a server stopped mid-write must
  // not leave a torn picture that would be served until the file changes.
  if (errorOr<platform::uniqueFd> thumbs = openThumbsDir(/*create=*/true); thumbs.ok()) {
    (void)replaceFileAt(thumbs->get(), thumbsDir, cached, png, 0600);
  }
  return png;
}

thumbCache::thumbCache(thumbMaker make) : make_(std::move(make)) {}

errorOr<std::string> thumbCache::get(const std::string& path, int size) {
  std::string key = std::to_string(size);
  key.push_back('\0');
  key += path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto hit = png_.find(key); hit != png_.end()) return hit->second;
  }

  errorOr<std::string> png = [&] {
    slots_.acquire();
    struct release {
      std::counting_semaphore<kThumbToolsAtOnce>& slots;
      ~release() { slots.release(); }
    } held{slots_};
    return make_(path, size);
  }();
  if (!png.ok()) return png;

  std::lock_guard<std::mutex> lock(mu_);
  if (png_.emplace(key, *png).second) {
    order_.push_back(std::move(key));
    if (order_.size() > kThumbsInMemory) {
      png_.erase(order_.front());
      order_.pop_front();
    }
  }
  return png;
}

}  // namespace tarn
