/*
 * Exercises update and request models through their tables: JSON is read into a record, written
 * back and validated. A table of cases covers the written form and the members expected to fail.
 * One larger body then looks inside the nested error that Validate returns, because the order and
 * depth of its entries matter there.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;
using testing::Leaf;
using testing::Read;

TEST(UpdateParams, ChecksAndForms) {
  // A refused value such as k802_3ad still reads and writes back unchanged, since enum lists are
  // applied by Validate and not by the reader. An empty protocolAccess or a zero byte count is
  // dropped on writing, while a required agentIds is written as null when missing and as [] when
  // empty.
  const FormCase cases[] = {
      {"UpdateClusterParams", R"({"bondingMode":"802_3ad"})", R"({"bondingMode":"802_3ad"})"},
      {"UpdateClusterParams", R"({"bondingMode":"k802_3ad"})", R"({"bondingMode":"k802_3ad"})", {"bondingMode"}},
      {"UpdateClusterParams", R"({"syslogServers":[null,{"address":"a","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":false,"port":514,"protocol":"kUDP"}]})", R"({"syslogServers":[null,{"address":"a","isClusterAuditingEnabled":true,"isFilerAuditingEnabled":false,"port":514,"protocol":"kUDP"}]})"},
      {"UpgradePhysicalServerAgents", "{}", R"({"agentIds":null})", {"agentIds"}},
      {"UpgradePhysicalServerAgents", R"({"agentIds":[]})", R"({"agentIds":[]})"},
      {"UpdateViewParam", R"({"protocolAccess":"kS3Only"})", R"({"protocolAccess":"kS3Only"})"},
      {"UpdateViewParam", R"({"protocolAccess":""})", "{}"},
      {"UpdateViewParam", R"({"protocolAccess":"kFTP"})", R"({"protocolAccess":"kFTP"})", {"protocolAccess"}},
      {"UpdatePelvaneDiskReservationParam", R"({"pelvaneDiskReservationBytes":0})", "{}"},
      {"SourceForPrincipalParam", R"({"protectionSourceIds":[],"viewNames":[],"sid":"S-1"})", R"({"sid":"S-1"})"},
  };
  ExpectForms(cases);
  // The first failing server is the list's one error, with the server's own
  // paths; the bad protocol of the next server is not reported.
  auto err = Read("UpdateClusterParams",
                  R"({"bondingMode":"BalanceRr","syslogServers":[{"address":"","isClusterAuditingEnabled":true,)"
                  R"("isFilerAuditingEnabled":true,"port":1,"protocol":"kUDP"},{"address":"b","protocol":"kFTP"}]})")
                 .Validate();
  ASSERT_TRUE(err);
  ASSERT_EQ(err->errors.size(), 2u);
  // Errors follow the order of the member table, so these positions are fixed.
  EXPECT_EQ(err->errors[0].name, "bondingMode");
  ASSERT_EQ(err->errors[1].errors.size(), 1u);
  EXPECT_EQ(Leaf(err->errors[1]), std::make_pair(std::string("address"), 1));
  // The address is present but empty, and it still counts as missing.
  EXPECT_EQ(err->errors[1].errors[0].code, kRequiredCode);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
