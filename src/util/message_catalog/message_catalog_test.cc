/*
 * Checks the catalog's real content and the way its templates are filled in. The first test pins
 * the sizes of both maps and some short names, so adding or removing entries means changing the
 * numbers here. The others format real entries and compare whole strings, mostly with one short
 * template, "Writing to $(filename) failed.", to show what each replacement pattern does.
 */
#include "util/message_catalog/message_catalog.h"

#include <gtest/gtest.h>

namespace velantra::util {
namespace {

// Leaves the fallback at its default, which affects only the log lines and not the result.
std::string Format(const std::string& guid, MessageCatalog::StringMap args) {
  return MessageCatalog::GetFormattedErrorStringFromCatalog(guid, args);
}

TEST(MessageCatalogTest, Content) {
  // The difference between the two sizes, 403 - 382 = 21, is the number of identifiers with a
  // short name only.
  EXPECT_EQ(MessageCatalog::message_guid_to_message_string_map().size(), 382u);
  EXPECT_EQ(MessageCatalog::message_guid_to_short_message_string_map().size(),
            403u);
  for (const auto& [guid, text] :
       MessageCatalog::message_guid_to_message_string_map()) {
    EXPECT_EQ(MessageCatalog::message_guid_to_short_message_string_map().count(
                  guid),
              1u)
        << guid;
    // No template is longer than this, counted in bytes before any argument is filled in.
    EXPECT_LE(text.size(), 381u) << guid;
  }
  EXPECT_EQ(MessageCatalog::GetShortErrorStringFromCatalog("1-4-8"),
            "SnapshotNotFound");
  // Short names are not unique: two identifiers may share one, so a name cannot be mapped back to
  // its identifier.
  EXPECT_EQ(MessageCatalog::GetShortErrorStringFromCatalog("1-14-1"),
            "SnapshotNotFound");
  EXPECT_EQ(MessageCatalog::GetShortErrorStringFromCatalog("1-4-227"),
            "HostInfoPopulationFailed");
  EXPECT_EQ(MessageCatalog::GetShortErrorStringFromCatalog("4-19-2"),
            "StrelonDisconnected");
  // An identifier that is not in the catalog and an empty one both give an empty string.
  EXPECT_EQ(MessageCatalog::GetShortErrorStringFromCatalog("1-4-224"), "");
  EXPECT_EQ(MessageCatalog::GetShortErrorStringFromCatalog(""), "");
}

TEST(MessageCatalogTest, PlaceholdersAreFilledAndLeftoversRemoved) {
  EXPECT_EQ(Format("1-1-2", {{"database_name", "db1"}, {"hostname", "h1"}}),
            "[1-1-2] Discovered a break in the logchain for db1 on host h1");
  EXPECT_EQ(Format("1-15-17", {{"error", "boom"}}), "[1-15-17]  boom");
  EXPECT_EQ(Format("1-10-7", {}), "[1-10-7] Encountered HTTP timeout error. ");
  // Names are case-sensitive: "$(Hostname)" is removed, not filled.
  EXPECT_EQ(Format("1-1-28", {{"hostname", "h"}, {"err", "e"}}),
            "[1-1-28] Error while getting SQL server state for  : e");
  EXPECT_EQ(Format("1-6-2", {{"instance_name", "I"}, {"database_name", "D"}}),
            "[1-6-2] The database files for I\\D are not in an expected "
            "state. ");
}

TEST(MessageCatalogTest, ValuesAreReplacementPatterns) {
  EXPECT_EQ(Format("2-16-2", {{"filename", "cost $$5"}}),
            "[2-16-2] Writing to cost $5 failed.");
  EXPECT_EQ(Format("2-16-2", {{"filename", "$&"}}),
            "[2-16-2] Writing to  failed.");  // put back, then removed
  EXPECT_EQ(Format("2-16-2", {{"filename", "<$`>"}}),
            "[2-16-2] Writing to <Writing to > failed.");
  // "$7" adds nothing, "$x" is no pattern and stays, and the last "$" has nothing after it and
  // stays.
  EXPECT_EQ(Format("2-16-2", {{"filename", "$7$x$"}}),
            "[2-16-2] Writing to $x$ failed.");
  // "$'" is the text after the placeholder, " failed.", which then follows once more from the
  // template itself.
  EXPECT_EQ(Format("2-16-2", {{"filename", "[$']"}}),
            "[2-16-2] Writing to [ failed.] failed.");
  // "$00" puts the placeholder back, to be removed at the end; "$12" adds nothing and leaves the
  // 3.
  EXPECT_EQ(Format("2-16-2", {{"filename", "$00|$123"}}),
            "[2-16-2] Writing to |3 failed.");
  // Braces and hyphens are not placeholders and stay.
  EXPECT_EQ(Format("2-16-2", {{"filename", "${a}$(a-b)"}}),
            "[2-16-2] Writing to ${a}$(a-b) failed.");
  // A value holding another argument's placeholder is filled when that
  // argument comes later (map order), else removed.
  const std::string both = Format("1-1-2", {{"database_name", "$(hostname)"},
                                            {"hostname", "h"}});
  // Both results are accepted because the order of an unordered_map is not fixed.
  EXPECT_TRUE(both == "[1-1-2] Discovered a break in the logchain for h on "
                      "host h" ||
              both == "[1-1-2] Discovered a break in the logchain for  on "
                      "host h")
      << both;
}

TEST(MessageCatalogTest, MissingTextGivesEmpty) {
  // This identifier has a short name but no text, so only the formatted string is empty.
  EXPECT_EQ(Format("1-1-16", {}), "");
  EXPECT_EQ(MessageCatalog::GetShortErrorStringFromCatalog("1-1-16"),
            "DatabaseUnavailableForVSSBackup");
  EXPECT_EQ(Format("", {}), "");
  EXPECT_EQ(Format("9-9-9", {}), "");
}

}  // namespace
}  // namespace velantra::util
