/*
 * Checks which view pool members are reported, in what order, and how missing required values are
 * written. A single table of cases goes through ExpectForms, each row pairing an input with its
 * expected output and failing keys.
 */
#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ExpectForms;
using testing::FormCase;

TEST(ViewPool, RequiredInTableOrder) {
  // Missing and empty differ for required members: {} writes null for both and reports both, while
  // a given 0 and "" pass. Input order has no effect, as a name given first is still written
  // second. The null and {} in the subnet list cause no failure, so compressionPolicy alone
  // follows the two required keys.
  const FormCase cases[] = {
      {"ViewPool", "{}", R"({"clusterPartitionId":null,"name":null})", {"clusterPartitionId", "name"}},
      {"ViewPool", R"({"name":"","clusterPartitionId":0})", R"({"clusterPartitionId":0,"name":""})"},
      {"ViewPool", R"({"name":"p","clusterPartitionId":3,"removalState":"kMarkedForRemoval"})",
       R"({"clusterPartitionId":3,"name":"p","removalState":"kMarkedForRemoval"})"},
      {"ViewPool", R"({"name":"p","clusterPartitionId":3,"removalState":""})", R"({"clusterPartitionId":3,"name":"p"})"},
      {"ViewPool", R"({"name":"p","removalState":"kRemoved"})", R"({"clusterPartitionId":null,"name":"p","removalState":"kRemoved"})",
       {"clusterPartitionId", "removalState"}},
      // Held records report their own paths, after the required name.
      {"ViewPool", R"({"clientSubnetWhiteList":[null,{}],"storagePolicy":{"compressionPolicy":"x"},"stats":{}})",
       R"({"clientSubnetWhiteList":[null,{}],"clusterPartitionId":null,"name":null,"stats":{},"storagePolicy":{"compressionPolicy":"x"}})",
       {"clusterPartitionId", "name", "compressionPolicy"}},
      {"ViewPoolStats", R"({"cloudUsagePerfStats":{},"localUsagePerfStats":{},"logicalStats":{},"usagePerfStats":{}})",
       R"({"cloudUsagePerfStats":{},"localUsagePerfStats":{},"logicalStats":{},"usagePerfStats":{}})"},
  };
  ExpectForms(cases);
}

}  // namespace
}  // namespace velantra::qa::swagger::models
