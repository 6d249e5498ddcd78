/*
 * Fixes the JSON form of the storage records: key order, which empty values become null or [] or
 * are left out, and that a Storage read back from its own output writes the same text again. It
 * also checks that the large_files null-or-[] choice survives a read and write.
 */
#include "storage/records.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(StorageRecords, EmptyScanKeepsTheListsApart) {
  // large_files and folders are lists even when empty; categories and the
  // other lists are null until filled.
  Storage st;
  st.Took = "0s";
  st.Version = "0.3.3";
  // A zero timestamp is written as year 1 in UTC, and the empty notes and failures are left out.
  EXPECT_EQ(encodeIndented(st), R"({
  "at": "0001-01-01T00:00:00Z",
  "took": "0s",
  "version": "0.3.3",
  "capacity": 0,
  "free": 0,
  "used": 0,
  "purgeable": 0,
  "full_disk_access": false,
  "partial": false,
  "categories": null,
  "large_files": [],
  "system": {
    "total": 0,
    "volumes": null,
    "items": null,
    "snapshots": null,
    "unexplained": 0
  },
  "apps": null,
  "leftovers": null,
  "folders": []
}
)");
}

TEST(StorageRecords, RecordsWriteTheirKeysInOrder) {
  // Cloud is false here, so the expected line ends at "where".
  LargeFile f{"/h/Movies/a.mov", "a.mov", 200000000, 150000000,
              *timestamp::parse("2025-01-31T09:15:00+01:00"), timestamp(), "video", "Movies", false};
  EXPECT_EQ(encodeLine(f),
            R"({"path":"/h/Movies/a.mov","name":"a.mov","bytes":200000000,"private":150000000,)"
            R"("modified":"2025-01-31T09:15:00+01:00","last_used":"0001-01-01T00:00:00Z",)"
            R"("kind":"video","where":"Movies"})"
            "\n");
  f.Cloud = true;
  // Once true, cloud is written last, right after where.
  EXPECT_NE(encodeLine(f).find(R"("where":"Movies","cloud":true})"), std::string::npos);

  // The empty Tab is left out while the note is kept.
  EXPECT_EQ(encodeLine(Category{"other", "Other", 5, "n", ""}),
            R"({"id":"other","label":"Other","bytes":5,"note":"n"})"
            "\n");
  EXPECT_EQ(encodeLine(Folder{"/h/a", 10, 2}), R"({"path":"/h/a","bytes":10,"files":2})"
                                               "\n");
  App app;
  app.Name = "X";
  // App has no optional keys: even empty strings and false flags are written.
  EXPECT_EQ(encodeLine(app),
            R"({"name":"X","path":"","bundle_id":"","bytes":0,"support":0,)"
            R"("last_used":"0001-01-01T00:00:00Z","running":false,"system":false,)"
            R"("app_store":false,"installer":false})"
            "\n");
  EXPECT_EQ(encodeLine(AppLeftover{"N", "com.x.y", {"/a"}, 3}),
            R"({"name":"N","bundle_id":"com.x.y","paths":["/a"],"bytes":3})"
            "\n");
  EXPECT_EQ(encodeLine(Volume{"Data", "Data", 7, ""}),
            R"({"name":"Data","role":"Data","bytes":7})"
            "\n");

  StorageProgress p;
  p.Steps = {"Disk"};
  // Done is null while empty; Current and Failed are left out.
  EXPECT_EQ(encodeLine(p),
            R"({"started":"0001-01-01T00:00:00Z","steps":["Disk"],"done":null,"files":0,"bytes":0})"
            "\n");
  p.Done = {"Disk"};
  p.Current = "src";
  EXPECT_NE(encodeLine(p).find(R"("done":["Disk"],"files":0,"bytes":0,"current":"src"})"),
            std::string::npos);
}

// The fractional seconds and the -05:00 offset must come back as written, since the texts are
// compared whole.
TEST(StorageRecords, ReadsBackWhatItWrote) {
  Storage st;
  st.At = *timestamp::parse("2025-02-01T10:00:00.5-05:00");
  st.Took = "1.2s";
  st.Free = 42;
  st.Partial = true;
  st.Categories = {{"apps", "Apps", 9, "note", "apps"}};
  st.LargeFiles = {{"/p", "p", 1, 1, timestamp(), timestamp(), "other", "Home", true}};
  st.System.Items = {Source{"purgeable", "Purgeable space", "", "", 4, 0, "leftover", "n"}};
  st.Leftovers = {{"N", "com.x.y", {"/a", "/b"}, 3}};
  st.Folders = {{"/h/a", 10, 2}};
  const std::string text = encodeIndented(st);
  auto doc = parseJSON(text);
  ASSERT_TRUE(doc.ok());
  Storage back;
  ASSERT_TRUE(readValue(*doc, back));
  EXPECT_EQ(encodeIndented(back), text);

  // A string where a number belongs makes the whole read fail.
  auto bad = parseJSON(R"({"free": "many"})");
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(readValue(*bad, back));
}

// A missing key reads like null, and both are written as null.
TEST(StorageRecords, LargeFilesReadAsNullAreWrittenAsNull) {
  // A list the dashboard emptied is null in storage.json; reading the file
  // back and writing it again must not turn it into [] (nor [] into null).
  struct {
    const char* doc;
    const char* written;
  } cases[] = {
      {R"({"large_files": null})", R"("large_files":null)"},
      {R"({})", R"("large_files":null)"},
      {R"({"large_files": []})", R"("large_files":[])"},
  };
  for (const auto& c : cases) {
    auto doc = parseJSON(c.doc);
    ASSERT_TRUE(doc.ok());
    Storage st;
    ASSERT_TRUE(readValue(*doc, st));
    EXPECT_NE(encodeLine(st).find(c.written), std::string::npos) << c.doc;
  }
}

}  // namespace
}  // namespace tarn
