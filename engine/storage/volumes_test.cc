/*
 * Checks volumesOfContainer against a hand-built listing full of malformed entries, and checks
 * apfsVolumes end to end with fake diskutil and plutil scripts. The fake diskutil prints its first
 * argument. The fake plutil reads that line and answers with the given info JSON for info and with
 * kListing for anything else.
 */
#include "storage/volumes.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "storage/scan_fixture_test.h"
#include "sys_fixture.h"

namespace tarn {
namespace {

// disk3 appears twice and holds a fractional size, a size given as text, empty roles, a non-string
// role and a non-object, one for each fallback.
const char* const kListing = R"({"Containers": [
  {"ContainerReference": "disk1", "Volumes": [{"Name": "Other", "Roles": ["Data"], "CapacityInUse": 999}]},
  {"ContainerReference": "disk3", "Volumes": [
    {"Name": "Macintosh HD", "Roles": ["System"], "CapacityInUse": 12345.9},
    {"Name": "Data", "Roles": ["Data", "User"], "CapacityInUse": 350000000000},
    {"Name": "VM", "Roles": [], "CapacityInUse": "5000"},
    {"Name": "Backup", "Roles": ["Backup"], "CapacityInUse": 7},
    {"Roles": [3]},
    "not an object"
  ]},
  "not a container",
  {"ContainerReference": "disk3", "Volumes": [{"Name": "Later", "Roles": ["Update"], "CapacityInUse": 1}]}
]})";

TEST(Volumes, OfTheMatchingContainers) {
  const jsonValue listing = *parseJSON(kListing);
  const std::vector<Volume> got = volumesOfContainer(listing, "disk3");
  // Seven records: six from the first disk3 entry and one from the second; disk1's volume is left
  // out.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].Name, "Macintosh HD");
  EXPECT_EQ(got[0].Role, "System");
  EXPECT_EQ(got[0].Bytes, 12345);
  EXPECT_EQ(got[0].Note, "macOS itself, sealed and read-only. Updates replace it as a whole.");
  EXPECT_EQ(got[1].Role, "Data");
  EXPECT_EQ(got[1].Bytes, 350000000000);
  EXPECT_EQ(got[2].Role, "");
  EXPECT_EQ(got[2].Bytes, 0);  // a size given as text is no size
  EXPECT_EQ(got[2].Note, "");
  EXPECT_EQ(got[3].Note, "");  // no note for an unknown role
  EXPECT_EQ(got[4].Name, "");
  EXPECT_EQ(got[4].Role, "");
  EXPECT_EQ(got[5].Name, "");  // not an object: a record of nothing
  EXPECT_EQ(got[6].Name, "Later");
  EXPECT_TRUE(volumesOfContainer(listing, "disk9").empty());
  // A Containers value that is an object rather than an array gives nothing.
  EXPECT_TRUE(volumesOfContainer(*parseJSON(R"({"Containers": {}})"), "disk3").empty());
}

class VolumeTools : public ScanFixture {
 protected:
  // diskutil says which question it was asked; plutil answers from that.
  void fakes(const std::string& info) {
    fakeTool("diskutil", "echo \"$1\"");
    // The quoted 'EOF' heredoc passes the listing through without the shell touching its quotes or
    // dollar signs.
    testing::writeScript(bin, "plutil",
                         "#!/bin/sh\nread q\nif [ \"$q\" = info ]; then echo '" + info + "'; else cat <<'EOF'\n" +
                             kListing + "\nEOF\nfi\n");
  }
};

TEST_F(VolumeTools, ContainerOfTheHomeVolumeLargestFirst) {
  fakes(R"({"APFSContainerReference": "disk3"})");
  // Data's 350000000000 bytes outrank Macintosh HD's 12345.
  const std::vector<Volume> got = apfsVolumes(home);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].Name, "Data");
  EXPECT_EQ(got[1].Name, "Macintosh HD");
  std::string mountPoint;
  ASSERT_EQ(platform::mountPointOf(home, &mountPoint), 0);
  // Both calls are made, info first and then the listing, one block each.
  EXPECT_EQ(toolArgs("diskutil"), "info\n-plist\n" + mountPoint + "\n--\napfs\nlist\n-plist\n--\n");
}

TEST_F(VolumeTools, NoContainerNoVolumes) {
  fakes(R"({"FilesystemType": "hfs"})");
  EXPECT_TRUE(apfsVolumes(home).empty());
  // The listing is still asked for.
  EXPECT_NE(toolArgs("diskutil").find("apfs\nlist"), std::string::npos);

  // A numeric reference reads as empty text, so no container matches.
  fakes(R"({"APFSContainerReference": 3})");
  EXPECT_TRUE(apfsVolumes(home).empty());
  // Without plutil the conversion fails and the result is empty.
  testing::removeFile((bin + "/plutil"));
  EXPECT_TRUE(apfsVolumes(home).empty());
  // A missing path has no mount point, so nothing is listed.
  EXPECT_TRUE(apfsVolumes(root / "missing").empty());
}

}  // namespace
}  // namespace tarn
