/*
 * Tests the naming helpers on tables of inputs: format characters dropped while letters and bad
 * bytes stay, vendor prefixes, accepted and refused leftover-id shapes, and display names from
 * ids.
 */
#include "storage/app_names.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

TEST(AppNames, CleanNameDropsFormatCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"Foo\u200F", "Foo"},                        // right-to-left mark
      {"  Foo Bar  ", "Foo Bar"},
      {"\u202EFoo\u202C", "Foo"},                  // bidirectional override and pop
      {"So\u00ADft\u200B Zero\u200D", "Soft Zero"},  // soft hyphen, zero-width space and joiner
      {"\uFEFFBOM\u2066x\u2069", "BOMx"},
      {"\u2060Word\u2064", "Word"},
      {"Caf\u00E9 \u00E9t\u00E9", "Caf\u00E9 \u00E9t\u00E9"},  // letters stay
      {"\u200F \u200F", ""},
      {"bad\xff byte", "bad\xff byte"},            // not UTF-8: kept as it is
  };
  // Each row passes its input as the failure message, so a failing row names itself.
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanName(in), want) << in;
}

TEST(AppNames, VendorIsTheFirstTwoPartsInLowerCase) {
  EXPECT_EQ(vendorOf("com.Google.Chrome"), "com.google");
  EXPECT_EQ(vendorOf("com.acme"), "com.acme");
  // An id with no dot still comes back lower-cased.
  EXPECT_EQ(vendorOf("Foo"), "foo");
  EXPECT_EQ(vendorOf(""), "");
}

TEST(AppNames, LeftoverIDShape) {
  const char* good[] = {"com.acme.editor", "com.Acme.Editor", "io.a-b.c_d", "a1.B2.c3.d_4-x", "com.acme.editor.helper"};
  const char* bad[] = {"Acme",          "com.acme",         "Com.Acme.Editor", "1com.acme.x",  "com..editor",
                       "com.acme.",     ".com.acme.x",      "com.ac_me.x",     "com.acme.x y", "cOm.acme.x",
                       "com.acme.é",    "com.acme.editor.plist.lock/x"};
  for (const char* id : good) EXPECT_TRUE(isLeftoverID(id)) << id;
  // The bad list breaks one rule each: too few parts, upper case or a leading digit in the first
  // part, empty parts, an underscore in the second part, a space, a non-ASCII letter, a slash.
  for (const char* id : bad) EXPECT_FALSE(isLeftoverID(id)) << id;
}

TEST(AppNames, NameFromID) {
  const std::pair<const char*, const char*> cases[] = {
      {"com.acme.client", "Acme"},           {"com.acme.Editor", "Acme Editor"},
      {"org.example.tool.helper", "Example"}, {"io.acme.ACME", "Acme"},
      {"net.acme-labs.viewer2", "Acme-labs viewer2"}, {"com.acme.MacOS", "Acme"},
  };
  // Middle parts are ignored: org.example.tool.helper drops tool, and the generic helper leaves
  // only Example.
  for (const auto& [id, want] : cases) EXPECT_EQ(appNameFromID(id), want) << id;
}

}  // namespace
}  // namespace tarn
