/*
 * Feeds JSON records of the VLAN and VM search models through ExpectForms, each case giving a
 * model name, an input and the JSON expected back. Together the cases pin down which zero, false,
 * blank and null values survive the round trip.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(VlansAndVmSearch, Forms) {
  // useMapping is tried at both ends of its range. The largest value must come back digit for
  // digit, which a detour through a double would spoil by rounding it to 18446744073709551616, and
  // 0 must vanish.
  const FormCase cases[] = {
      {"Vlan", R"({"id":0,"addToClusterPartition":false,"ips":["",""]})", R"({"addToClusterPartition":false,"ips":["",""]})"},
      {"VlanParameters", R"({"vlan":0,"disableVlan":false})", R"({"disableVlan":false})"},
      {"VMBrowsingCookie", R"({"useMapping":18446744073709551615})", R"({"useMapping":18446744073709551615})"},
      {"VMBrowsingCookie", R"({"useMapping":0})", "{}"},
      {"VMVolumesInformation", R"({"cookie":18446744073709551615})", R"({"cookie":18446744073709551615})"},
      {"VMResults", R"({"vms":[null,{"registeredSource":{}}]})", R"({"vms":[null,{"registeredSource":{}}]})"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
