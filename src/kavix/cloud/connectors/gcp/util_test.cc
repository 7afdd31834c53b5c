/*
 * Runs tables of inputs through the two string conversions and checks both the result and the
 * error argument, so that accepted and refused inputs are told apart by more than an empty string.
 */
#include "kavix/cloud/connectors/gcp/util.h"

#include <gtest/gtest.h>

namespace velantra::kavix::cloud::gcp {
namespace {

TEST(ConvertIpv4RangeToSubnetMaskTest, MasksAndRefusals) {
  struct Case {
    const char* range;
    const char* mask;  // "" when refused
  };
  // The mask has as many leading one bits as the prefix says: /20 fills two bytes and four bits of
  // the third, and 11110000 is 240.
  const Case cases[] = {
      {"10.0.0.0/0", "0.0.0.0"},       {"10.0.0.0/1", "128.0.0.0"},
      {"10.0.0.0/16", "255.255.0.0"},  {"10.0.0.0/20", "255.255.240.0"},
      {"10.0.0.0/24", "255.255.255.0"}, {"10.0.0.0/31", "255.255.255.254"},
      {" 10.0.0.0 / 24 ", "255.255.255.0"}, {"anything/8", "255.0.0.0"},
      {"10.0.0.0/+8", "255.0.0.0"},
      // Refused: 32 and above, negative, no prefix, two prefixes, not a
      // number, a lone prefix.
      {"10.0.0.0/32", ""},  {"10.0.0.0/33", ""}, {"10.0.0.0/-1", ""},
      {"10.0.0.0", ""},     {"10.0.0.0/24/8", ""}, {"10.0.0.0/ab", ""},
      {"/24", ""},          {"10.0.0.0/", ""},  {"", ""},
      {"10.0.0.0/99999999999", ""},
  };
  for (const Case& c : cases) {
    // The marker shows that a success leaves the caller's error alone, not merely empty.
    std::string error = "untouched";
    EXPECT_EQ(ConvertIpv4RangeToSubnetMask(c.range, &error), c.mask) << c.range;
    if (*c.mask == '\0') {
      EXPECT_EQ(error, std::string("Invalid subnet address prefix: ") + c.range);
    } else {
      EXPECT_EQ(error, "untouched") << c.range;
    }
  }
}

TEST(GetImageBlobNameTest, FileNameUnderTheImagesFolder) {
  // A trailing slash, a doubled slash and blanks around the name all lead to one blob name.
  for (const char* path : {"/data/images/node.tar.gz", "node.tar.gz", "/data/images/node.tar.gz/",
                           "/data//images/ node.tar.gz "}) {
    std::string error;
    EXPECT_EQ(GetImageBlobName(path, &error), "velantra/gcp/images/node.tar.gz") << path;
    EXPECT_TRUE(error.empty());
  }
  for (const char* path : {"", "/", "//", "  / "}) {
    std::string error;
    EXPECT_EQ(GetImageBlobName(path, &error), "") << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
