#include "marvend/base/endpoint_weights.h"

#include <gtest/gtest.h>

// The record's "ip" field is deprecated but still required and read.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra::marvend {
namespace {

std::vector<std::pair<std::string, double>> Flatten(const EndpointWeightVec& vec) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [ep, weight] : vec) out.emplace_back(ep->ToString(), weight);
  return out;
}

TEST(EndpointWeightsTest, FastestFirstThenRunningSums) {
  const auto vec = GetEndptCumulativeWeightVec(
      {{"10.0.0.1", 1000}, {"10.0.0.2", 10000}, {"10.0.0.3", 10000},
       {"10.0.0.4", 1000}},
      11111);
  EXPECT_EQ(Flatten(*vec),
            (std::vector<std::pair<std::string, double>>{
                {"10.0.0.2:11111", 10000},
                {"10.0.0.1:11111", 11000},
                {"10.0.0.3:11111", 21000},
                {"10.0.0.4:11111", 22000}}));
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec({{"fd00::5", 25000}}, 80)),
            (std::vector<std::pair<std::string, double>>{{"[fd00::5]:80", 25000}}));
  EXPECT_DEATH(GetEndptCumulativeWeightVec({{"10.0.0.1", 0}}, 80), "max_speed_index");
  EXPECT_DEATH(GetEndptCumulativeWeightVec(InterfaceList{}, 80), "empty");
}

TEST(EndpointWeightsTest, FromLivenessRecords) {
  LivenessProto record;
  record.set_ip("10.1.1.1");
  record.set_port(1);
  record.set_node_id(7);
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec(record, 2000)),
            (std::vector<std::pair<std::string, double>>{{"10.1.1.1:2000", 10000}}));
  auto* iface = record.add_network_interface_vec();
  iface->set_ip("10.1.1.2");
  iface->set_speed_mbps(25000);
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec(record, 2000)),
            (std::vector<std::pair<std::string, double>>{{"10.1.1.2:2000", 25000}}));
  EXPECT_TRUE(record.IsInitialized());
  EXPECT_EQ(record.marvend_disk_namespace(), "marvend_disk");
  EXPECT_DEATH(GetEndptCumulativeWeightVec(record, 0), "port > 0");
  iface->set_speed_mbps(0);
  EXPECT_DEATH(GetEndptCumulativeWeightVec(record, 1), "speed_mbps");
}

}  // namespace
}  // namespace velantra::marvend
