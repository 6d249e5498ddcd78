#pragma once

// Small pictures of listed files for the storage tabs: an app bundle's own
// icon, the desktop thumbnailer's picture of anything else. Making one runs
// an outside tool for up to 20 seconds, so pictures are kept twice: in
// memory for this server run (at most 400, the oldest dropped first) and on
// disk in the state folder's `thumbs` folder, named after the path, the
// size and the file's modification time, so a changed file gets a new
// picture and pictures outlive the server.

#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace tarn {

inline constexpr int kThumbMinSize = 32;
inline constexpr int kThumbMaxSize = 1024;
inline constexpr size_t kThumbsInMemory = 400;
inline constexpr int kThumbToolsAtOnce = 3;

// The picture size a request asks for: its decimal value (0 when it is
// missing or not a number), held within 32..1024.
int thumbSize(std::string_view param);

// The disk cache's file name for a picture: the first 16 bytes of the
// SHA-256 of "PATH\0SIZE\0MTIME" (MTIME in nanoseconds since 1970) in
// lower-case hexadecimal, and ".png".
std::string thumbFileName(std::string_view path, int size, int64_t mtimeNanos);

// The PNG of one picture: checkPath, the disk cache, else a tool run in a
// fresh work folder below $TMPDIR that is removed afterwards; a made
// picture is saved to the disk cache (best effort). Fails with the path
// check's error, the stat's, or "no thumbnail for NAME". Any thread.
errorOr<std::string> thumbnailPNG(const std::string& path, int size);

// Converts the bundle's icon (CFBundleIconFile in Contents/Info.plist, a
// regular file in Contents/Resources, ".icns" added when it has no
// extension) to a PNG in `work` and gives its path; "" when the bundle
// names no usable icon or the conversion fails.
std::string appIconPNG(const std::string& app, int size, const std::string& work);

using thumbMaker = std::function<errorOr<std::string>(const std::string& path, int size)>;

// The memory cache in front of a picture maker. At most three pictures are
// made at once; further requests wait for a place. A hit is answered
// without touching the disk. Two requests for the same missing picture may
// both make it; the first stored stays. Any thread; `mu_` guards the map
// and the order and is never held while a picture is made.
class thumbCache {
 public:
  explicit thumbCache(thumbMaker make = thumbnailPNG);
  thumbCache(const thumbCache&) = delete;
  thumbCache& operator=(const thumbCache&) = delete;

  errorOr<std::string> get(const std::string& path, int size);

 private:
  const thumbMaker make_;
  std::counting_semaphore<kThumbToolsAtOnce> slots_{kThumbToolsAtOnce};
  std::mutex mu_;
  std::unordered_map<std::string, std::string> png_;  // "SIZE\0PATH" -> PNG bytes
  std::deque<std::string> order_;                      // keys, oldest first
};

}  // namespace tarn
