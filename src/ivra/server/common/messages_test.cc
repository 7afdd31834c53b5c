/*
 * Tests the message helpers: the names of entity types, the formatting of message texts, and the
 * bundle that looks texts up by code. The formatting cases go through a bundle first and then
 * through SafeFormat, so a lookup miss and a format that does not fit its arguments are covered on
 * the same path.
 */
#include "ivra/server/common/messages.h"

#include <set>

#include <gtest/gtest.h>

namespace velantra::ivra::server::common {
namespace {

TEST(EntityTypeTest, Names) {
  EXPECT_EQ(String(KViewPool).first, "Storage Domain");
  EXPECT_EQ(String(kTestConnection).first, "Protection Source Connection");
  EXPECT_EQ(String(KVelantraCaCsr).first, "Velantra CA Create CSR");
  // InvalidEntity has the number 104, equal to the size of the list checked below, so it gets an
  // error in the second half of the pair instead of a name. Negative numbers take the same way
  // out.
  EXPECT_EQ(String(InvalidEntity).second.text(), "Undefined entity type: 104");
  EXPECT_EQ(String(static_cast<EntityType>(-1)).second.text(), "Undefined entity type: -1");
  const auto& list = EntityList();
  ASSERT_EQ(list.size(), 104u);
  // Putting the names in a set drops duplicates, so a size of 104 again means that no two types
  // share a name.
  EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), 104u);
  // These three names stand in byte order, where capitals come before small letters: 'M' in
  // "AMQP", then 'P' in "API", then 'c' in "Access".
  EXPECT_EQ(list[0], "AMQP Target Configuration");
  EXPECT_EQ(list[1], "API key");
  EXPECT_EQ(list[2], "Access Token");
  // Equal addresses show that both calls return the same object, not two equal errors.
  EXPECT_EQ(&ResourceNotFoundErr(), &ResourceNotFoundErr());
  EXPECT_EQ(ResourceNotFoundErr().text(), "Resource not found");
}

TEST(MessageBundleTest, SprintNeverTrustsTheFormat) {
  auto map = std::make_shared<std::unordered_map<std::string, std::string>>();
  (*map)["greet"] = "Hello %s, you have %d new %s.";
  (*map)["pct"] = "%5.1f%% done";
  const MessageBundle bundle(map, false);
  struct Case {
    std::string code;
    std::vector<FormatArg> args;
    std::string want;
  };
  // A verb without a matching argument stays in the output as written. That holds for a missing
  // argument and for one of the wrong type, such as text for %d. In the "pct" case, %5.1f pads
  // 12.3 to five characters, which gives the leading blank, and %% becomes one percent sign.
  const Case cases[] = {
      {"greet", {std::string("ann"), int64_t{3}, std::string("alerts")}, "Hello ann, you have 3 new alerts."},
      {"greet", {std::string("ann")}, "Hello ann, you have %d new %s."},  // too few arguments
      {"pct", {12.34}, " 12.3% done"},
      // A missing code is its own format, and may be hostile.
      {"write %n here %s %s %s %s", {std::string("a")}, "write %n here a %s %s %s"},
      {"%*d %p %999999999s", {int64_t{1}, int64_t{2}}, "%*d %p %999999999s"},
      {"%d is a number", {std::string("text")}, "%d is a number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeFormat(bundle.GetMessage(c.code), c.args), c.want) << c.code;
  }
  EXPECT_EQ(bundle.Sprint("greet", "bo", 1, "job"), "Hello bo, you have 1 new job.");
  const MessageBundle test_mode(map, true);
  // Test mode returns the code itself and drops the arguments, so "x" does not show up.
  EXPECT_EQ(test_mode.Sprint("greet", "x"), "greet");
  EXPECT_EQ(test_mode.GetMessage("missing"), "missing");
  EXPECT_TRUE(MessageBundleCache().empty());
}

}  // namespace
}  // namespace velantra::ivra::server::common
