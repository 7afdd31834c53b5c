/*
 * Pins the retry rule, the texts, the errno conversion, the serialised forms and the catalog
 * lookup of the error value, mostly by exact strings.
 */
#include "strelon/base/error.h"

#include <cerrno>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

namespace velantra::strelon {
namespace {

TEST(StrelonErrorTest, RetryableTypes) {
  // Plain numbers pin the wire values as well: renumbering a retryable type fails here even if the
  // array still lists it.
  for (int type : {1, 2, 5, 28}) {
    EXPECT_TRUE(Error::IsRetryable(static_cast<ErrorProto_Type>(type))) << type;
  }
  for (int type : {0, 3, 7, 30, 32}) {
    EXPECT_FALSE(Error::IsRetryable(static_cast<ErrorProto_Type>(type))) << type;
  }
  EXPECT_TRUE(Error(ErrorProto::kTimeout, "").IsRetryable());
}

TEST(StrelonErrorTest, Texts) {
  EXPECT_EQ(Error(ErrorProto::kTimeout, "D").ToString(), "[kTimeout]: D");
  EXPECT_EQ(Error(ErrorProto::kTimeout, "").ToString(), "[kTimeout]: ");
  EXPECT_EQ(Error().ToString(), "kNoError");
  EXPECT_EQ(Error(ErrorProto::kNoError, "detail").ToString(), "kNoError");
  EXPECT_EQ(Error::ToString(31), "kDuplicate");
  // 32 follows kDuplicate and has no name, so the text is empty and nothing is fatal.
  EXPECT_EQ(Error::ToString(32), "");
  EXPECT_STREQ(Error::ToStaticCString(28), "kStrelonDisconnected");
}

TEST(StrelonErrorTest, FromErrno) {
  errno = 13;
  const Error e = Error::FromErrno(ErrorProto::kIOError, "read");
  EXPECT_EQ(e.type(), ErrorProto::kIOError);
  EXPECT_EQ(e.error_detail(), "read failure. errno code: 13");
  errno = 0;
  // A size of 0 is stricter than comparing the type: neither the type nor the detail may have been
  // set.
  EXPECT_EQ(Error::FromErrno(ErrorProto::kIOError, "read").ByteSizeLong(), 0u);
}

TEST(StrelonErrorDeathTest, CheckOk) {
  Error().CheckOk();
  // The expected text is a regular expression, so its parentheses and brackets are escaped.
  EXPECT_DEATH(Error(ErrorProto::kStale, "x").CheckOk(),
               "Check failed: type\\(\\) == kNoError \\[kStale\\]: x");
}

TEST(StrelonErrorTest, WireAndJsonForms) {
  Error e;
  e.set_type(ErrorProto::kRetry);
  Error parsed;
  ASSERT_TRUE(parsed.ParseFromString(e.SerializeAsString()));
  // Fields left unset must stay absent after parsing, not turn up as present empty strings.
  EXPECT_FALSE(parsed.has_error_detail());
  EXPECT_FALSE(parsed.has_detailed_error_msg());
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(e, &json).ok());
  EXPECT_EQ(json, "{\"type\":\"kRetry\"}");
}

TEST(StrelonErrorTest, CatalogText) {
  EXPECT_EQ(Error::GetFormattedErrorStringFromCatalog("", {}), "");
  EXPECT_EQ(Error::GetFormattedErrorStringFromCatalog("4-19-2", {{"msg", "m"}}),
            "[4-19-2] Strelon Disconnected: m");
}

}  // namespace
}  // namespace velantra::strelon
