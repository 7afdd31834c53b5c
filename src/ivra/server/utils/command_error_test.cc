/*
 * Checks the JSON form of CommandError in both directions, the names of its codes and the failure
 * rule. Parse turns the literal texts into JSON values for the reading cases.
 */
#include "ivra/server/utils/command_error.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

namespace velantra::ivra::server::utils {
namespace {

// A syntax error is reported through EXPECT_TRUE, which does not stop the test, so the caller
// still gets a value back.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  Json::CharReaderBuilder b;
  std::string errs;
  EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errs)) << errs;
  return v;
}

TEST(CommandErrorTest, JsonForm) {
  const CommandError app_error{"failed", KAPP_ERR, 0};
  // Code and status are both 0 here, so "message" is the one key left.
  EXPECT_EQ(app_error.ToJson().getMemberNames(), std::vector<std::string>{"message"});
  // An error with nothing set must still give an empty object, not a JSON null.
  EXPECT_TRUE(CommandError{}.ToJson().isObject());
  EXPECT_TRUE(CommandError{}.ToJson().empty());
  const Json::Value full = CommandError{"m", KCLUSTER_ERR, 500}.ToJson();
  EXPECT_EQ(full["errorCode"].asInt64(), 4);
  EXPECT_EQ(full["statusCode"].asInt64(), 500);

  struct Case {
    const char* json;
    ErrorCode code;
    int64_t status;
    std::string error;
  };
  // An unknown key such as "extra" is accepted, while a number given as a string is refused with
  // an error that names the field and the type.
  const Case cases[] = {
      {R"({"message": "m", "errorCode": 4, "statusCode": 500})", KCLUSTER_ERR, 500, ""},
      {R"({"message": "m"})", KAPP_ERR, 0, ""},
      {R"({"message": "m", "extra": [1]})", KAPP_ERR, 0, ""},
      {R"({"errorCode": "4"})", 0, 0, "cannot unmarshal string into field CommandError.errorCode of type int64"},
  };
  for (const auto& c : cases) {
    CommandError e;
    EXPECT_EQ(e.FromJson(Parse(c.json)).text(), c.error) << c.json;
    // After a failed read the members are not compared; the case is about the error text alone.
    if (!c.error.empty()) continue;
    EXPECT_EQ(e.message_code, c.code) << c.json;
    EXPECT_EQ(e.status_code, c.status) << c.json;
  }
}

TEST(CommandErrorTest, NamesAndFailure) {
  const char* names[] = {"kAppError", "kConnectionError", "kServerError", "kServerVersionMismatchError",
                         "kClusterError"};
  // Walks the codes 0 to 4, so a name moved to another place in the table shows up here.
  for (ErrorCode c = 0; c < 5; ++c) EXPECT_EQ(String(c), names[c]);
  EXPECT_EQ(String(5), "");
  EXPECT_EQ(String(-1), "");
  EXPECT_EQ(CommandError({"", KSERVER_ERR, 0}).Error(), "");
  // An application error carries no code: the exit status tells it apart
  // from a success message.
  EXPECT_TRUE(CommandError({"refused", KAPP_ERR, 0}).Failed(1));
  // The same code 0 with a message is no failure at exit status 0, because the text may simply
  // report success.
  EXPECT_FALSE(CommandError({"Cluster creation started.", KAPP_ERR, 0}).Failed(0));
  EXPECT_TRUE(CommandError({"x", KCONN_ERR, 0}).Failed(0));
  EXPECT_FALSE(CommandError({"", KAPP_ERR, 0}).Failed(1));
}

}  // namespace
}  // namespace velantra::ivra::server::utils
