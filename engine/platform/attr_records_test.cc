#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/dir_reader.h"

namespace tarn::platform {
namespace {

// Builds one record of the bulk attribute reply the way the kernel lays it
// out: header, name reference, the fixed attributes, then the name bytes.
class recordBuilder {
 public:
  recordBuilder& common(uint32_t v) { common_ = v; return *this; }
  recordBuilder& file(uint32_t v) { file_ = v; return *this; }
  recordBuilder& nameRef(int32_t offset, uint32_t len) {
    refOffset_ = offset;
    refLen_ = len;
    return *this;
  }
  recordBuilder& fields(uint32_t type, uint32_t flags, uint64_t id, uint32_t links, int64_t alloc) {
    type_ = type;
    flags_ = flags;
    id_ = id;
    links_ = links;
    alloc_ = alloc;
    return *this;
  }
  recordBuilder& name(std::string n) { name_ = std::move(n); return *this; }
  recordBuilder& length(uint32_t len) { length_ = len; return *this; }

  std::string bytes() const {
    std::string rec;
    put32(rec, 0);
    put32(rec, common_);
    put32(rec, 0);
    put32(rec, 0);
    put32(rec, file_);
    put32(rec, 0);
    if (common_ & 0x1) {
      put32(rec, static_cast<uint32_t>(refOffset_));
      put32(rec, refLen_);
    }
    if (common_ & 0x8) put32(rec, type_);
    if (common_ & 0x40000) put32(rec, flags_);
    if (common_ & 0x2000000) put64(rec, id_);
    if (file_ & 0x1) put32(rec, links_);
    if (file_ & 0x4) put64(rec, static_cast<uint64_t>(alloc_));
    rec += name_;
    if (!name_.empty()) rec.push_back('\0');
    const uint32_t len = length_ ? length_ : static_cast<uint32_t>(rec.size());
    if (rec.size() < len) rec.resize(len, '\0');
    for (int i = 0; i < 4; i++) rec[i] = static_cast<char>(len >> (8 * i));
    return rec;
  }

 private:
  static void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(v >> (8 * i)));
  }
  static void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
  }
  uint32_t common_ = 0x02040009;
  uint32_t file_ = 0x5;
  int32_t refOffset_ = 36;
  uint32_t refLen_ = 6;
  uint32_t type_ = 1, flags_ = 0, links_ = 2;
  uint64_t id_ = 1234;
  int64_t alloc_ = 4096;
  std::string name_ = "a.txt";
  uint32_t length_ = 0;
};

TEST(AttrRecords, ParsesTheDocumentedRecord) {
  const std::string rec = recordBuilder().length(68).bytes();
  ASSERT_EQ(rec.size(), 68u);
  std::vector<dirEntry> out;
  EXPECT_EQ(parseAttrRecords(rec.data(), rec.size(), 1, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "a.txt");
  EXPECT_EQ(out[0].kind, fileKind::regular);
  EXPECT_EQ(out[0].ino, 1234u);
  EXPECT_EQ(out[0].stat.nlink, 2u);
  EXPECT_EQ(out[0].stat.flags, 0u);
  EXPECT_EQ(out[0].stat.blocks * 512, 4096);
}

TEST(AttrRecords, FoldersCarryNoLinksOrSizeAndRecordsFollowEachOther) {
  std::string buf = recordBuilder().fields(2, 0, 7, 3, 8192).name("dir").nameRef(36, 4).bytes();
  buf += recordBuilder().fields(1, kFlagDataless, 8, 1, 512).name("cloud").bytes();
  std::vector<dirEntry> out;
  EXPECT_EQ(parseAttrRecords(buf.data(), buf.size(), 2, &out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "dir");
  EXPECT_EQ(out[0].kind, fileKind::folder);
  EXPECT_EQ(out[0].stat.nlink, 0u);
  EXPECT_EQ(out[0].stat.blocks * 512, 0);
  EXPECT_EQ(out[1].name, "cloud");
  EXPECT_EQ(out[1].stat.flags, kFlagDataless);
  EXPECT_EQ(out[1].stat.blocks * 512, 512);
}

TEST(AttrRecords, RecordsWithoutANameAreSkipped) {
  std::string buf = recordBuilder().common(0x02040008).name("").bytes();  // no name bit
  buf += recordBuilder().bytes();
  std::vector<dirEntry> out;
  EXPECT_EQ(parseAttrRecords(buf.data(), buf.size(), 2, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "a.txt");
}

TEST(AttrRecords, MissingFieldsReadAsZero) {
  // The record ends right after the name reference: every later field is 0.
  // Offset 8 from the reference at 24 puts the name at 32.
  std::string rec = recordBuilder().name("").nameRef(8, 2).bytes();
  rec.resize(32 + 2);
  rec[32] = 'x';
  rec[33] = '\0';
  for (int i = 0; i < 4; i++) rec[i] = static_cast<char>(rec.size() >> (8 * i));
  std::vector<dirEntry> out;
  // Type 0 is no regular file, so links and size are 0 whatever they held.
  EXPECT_EQ(parseAttrRecords(rec.data(), rec.size(), 1, &out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "x");
  EXPECT_EQ(out[0].kind, fileKind::other);
  EXPECT_EQ(out[0].ino, 0u);
}

TEST(AttrRecords, MalformedRecordsEndTheReadWithEIO) {
  const std::string good = recordBuilder().bytes();
  const std::string cases[] = {
      recordBuilder().nameRef(-4, 6).bytes(),   // name before the attribute area
      recordBuilder().nameRef(36, 0).bytes(),   // empty name
      recordBuilder().nameRef(36, 200).bytes(), // name past the record
      recordBuilder().length(20).bytes(),       // shorter than its header
  };
  for (const std::string& bad : cases) {
    std::string buf = good + bad;
    std::vector<dirEntry> out;
    EXPECT_EQ(parseAttrRecords(buf.data(), buf.size(), 2, &out), EIO);
    ASSERT_EQ(out.size(), 1u);  // the record before the fault stays
    EXPECT_EQ(out[0].name, "a.txt");
  }
  // A count larger than the buffer holds.
  std::vector<dirEntry> out;
  EXPECT_EQ(parseAttrRecords(good.data(), good.size(), 2, &out), EIO);
  EXPECT_EQ(out.size(), 1u);
  // A record claiming more bytes than there are.
  std::string cut = good.substr(0, good.size() - 1);
  out.clear();
  EXPECT_EQ(parseAttrRecords(cut.data(), cut.size(), 1, &out), EIO);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tarn::platform
