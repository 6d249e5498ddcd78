/*
 * Names a large file's kind from its lower-cased name: a few special names and compound suffixes
 * first, then the last extension looked up in a table built once.
 */
#include "storage/large_kinds.h"

#include <map>

#include "base/paths.h"
#include "storage/strings.h"

namespace tarn {

const std::vector<std::string> largeKinds = {"video",     "image", "audio", "archive",
                                             "disk-image", "installer", "vm", "model",
                                             "database",  "document", "other"};

namespace {

const std::map<std::string, std::string, std::less<>>& extKind() {
  // Built by the first call, once even under concurrent first calls, and never freed.
  static const auto* table = [] {
    struct row {
      const char* kind;
      std::vector<const char*> exts;
    };
    const row rows[] = {
        {"video", {"mp4", "mov", "m4v", "mkv", "avi", "webm", "wmv", "flv", "mpg", "mpeg", "mxf",
                   "mts", "m2ts", "prores", "braw", "r3d"}},
        {"image", {"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "psd", "psb", "raw", "cr2",
                   "cr3", "nef", "arw", "dng", "gif", "webp", "exr", "hdr"}},
        {"audio", {"mp3", "wav", "aiff", "aif", "flac", "m4a", "aac", "ogg", "caf", "alac", "m4b"}},
        {"archive", {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar", "zst", "lz4", "tbz", "txz"}},
        {"disk-image", {"dmg", "iso", "img", "sparseimage", "toast", "cdr"}},
        {"installer", {"pkg", "mpkg", "xip"}},
        {"vm", {"utm", "pvm", "vmdk", "vdi", "qcow2", "hdd", "vhd", "vhdx"}},
        {"model", {"gguf", "safetensors", "pt", "pth", "ckpt", "onnx", "mlmodel", "mlpackage", "h5",
                   "npz", "tflite"}},
        {"database", {"db", "sqlite", "sqlite3", "realm", "ldb", "wal", "sqlitedb"}},
        {"document", {"pdf", "key", "pages", "numbers", "docx", "doc", "xlsx", "xls", "pptx", "ppt",
                      "ai", "sketch", "fig", "indd", "epub"}},
    };
    auto* m = new std::map<std::string, std::string, std::less<>>;
    for (const row& r : rows) {
      // An extension placed under two kinds keeps the later row's kind.
      for (const char* ext : r.exts) (*m)[ext] = r.kind;
    }
    return m;
  }();
  return *table;
}

}  // namespace

std::string kindOf(std::string_view path, int64_t allocated) {
  const std::string name = lowerASCII(baseName(path));
  // Only the name is lower-cased; the path substring test is case-sensitive. "/h/x/disk.raw" skips
  // this and gets image from the table.
  if (name == "docker.raw" || name == "data.img" ||
      (name.ends_with(".raw") && path.find("docker") != std::string_view::npos)) {
    return "vm";
  }
  if (name.ends_with(".tar.gz") || name.ends_with(".tar.zst")) return "archive";
  const size_t dot = name.rfind('.');
  // A name without a dot yields an empty extension, which has no row and so is other.
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // 1 << 30 bytes is 1 GiB: a 2,000,000,000-byte .bin is a model, a 500,000,000-byte one other, as
  // bin has no row.
  if (ext == "bin" && allocated >= (int64_t{1} << 30)) return "model";
  auto it = extKind().find(ext);
  return it == extKind().end() ? "other" : it->second;
}

}  // namespace tarn
