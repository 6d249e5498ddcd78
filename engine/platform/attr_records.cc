#include <cerrno>
#include <cstring>

#include "platform/dir_reader.h"

namespace tarn::platform {

namespace {

// Bits of the returned-attributes words that the request asks for.
constexpr uint32_t kCommonName = 0x1;
constexpr uint32_t kCommonObjType = 0x8;
constexpr uint32_t kCommonFlags = 0x40000;
constexpr uint32_t kCommonFileID = 0x2000000;
constexpr uint32_t kFileLinkCount = 0x1;
constexpr uint32_t kFileAllocSize = 0x4;

// Length, then the five returned-attribute words.
constexpr size_t kRecordHeader = 24;

// The object types of the reply that the engine tells apart.
constexpr uint32_t kObjRegular = 1;
constexpr uint32_t kObjFolder = 2;
constexpr uint32_t kObjSymlink = 5;

fileKind kindOfObjType(uint32_t type) {
  switch (type) {
    case kObjRegular: return fileKind::regular;
    case kObjFolder: return fileKind::folder;
    case kObjSymlink: return fileKind::symlink;
    default: return fileKind::other;
  }
}

uint32_t le32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint64_t le64(const char* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

// Reads fields front to back inside one record; a field that does not fit
// reads as zero and leaves the cursor where it was.
class recordCursor {
 public:
  recordCursor(const char* record, size_t length) : rec_(record), len_(length) {}

  bool fits(size_t k) const { return at_ + k <= len_; }
  size_t at() const { return at_; }
  uint32_t u32() {
    if (!fits(4)) return 0;
    uint32_t v = le32(rec_ + at_);
    at_ += 4;
    return v;
  }
  uint64_t u64() {
    if (!fits(8)) return 0;
    uint64_t v = le64(rec_ + at_);
    at_ += 8;
    return v;
  }

 private:
  const char* rec_;
  size_t len_;
  size_t at_ = kRecordHeader;
};

}  // namespace

int parseAttrRecords(const char* buf, size_t len, int count, std::vector<dirEntry>* out) {
  size_t start = 0;
  for (int i = 0; i < count; i++) {
    if (start + kRecordHeader > len) return EIO;
    const char* rec = buf + start;
    const size_t length = le32(rec);
    if (length < kRecordHeader || start + length > len) return EIO;
    const uint32_t common = le32(rec + 4);
    const uint32_t file = le32(rec + 16);

    recordCursor cur(rec, length);
    std::string name;
    if (common & kCommonName) {
      if (!cur.fits(8)) return EIO;
      const size_t refAt = cur.at();
      const auto offset = static_cast<int32_t>(cur.u32());
      const uint32_t nameLen = cur.u32();
      // The offset counts from the reference itself; the name must lie in
      // the attribute area of this record.
      const int64_t nameStart = static_cast<int64_t>(refAt) + offset;
      if (nameStart < static_cast<int64_t>(kRecordHeader) || nameLen == 0 ||
          nameStart + nameLen > static_cast<int64_t>(length)) {
        return EIO;
      }
      const char* p = rec + nameStart;
      name.assign(p, strnlen(p, nameLen));
    }
    uint32_t type = 0, flags = 0, links = 0;
    uint64_t id = 0;
    int64_t alloc = 0;
    if (common & kCommonObjType) type = cur.u32();
    if (common & kCommonFlags) flags = cur.u32();
    if (common & kCommonFileID) id = cur.u64();
    if (file & kFileLinkCount) links = cur.u32();
    if (file & kFileAllocSize) alloc = static_cast<int64_t>(cur.u64());
    start += length;
    if (name.empty()) continue;
    dirEntry& e = out->emplace_back();
    e.name = std::move(name);
    e.kind = kindOfObjType(type);
    e.ino = id;
    e.hasStat = true;
    e.stat.kind = e.kind;
    e.stat.ino = id;
    e.stat.flags = flags;
    // Only a regular file has links and blocks that a walk counts. The
    // allocated size is whole blocks of the volume; rounding up keeps any
    // odd count from being undercounted.
    if (e.kind == fileKind::regular) {
      e.stat.nlink = links;
      e.stat.hasBlocks = true;
      e.stat.blocks = alloc < 0 ? 0 : alloc / 512 + (alloc % 512 != 0);
    }
  }
  return 0;
}

}  // namespace tarn::platform
