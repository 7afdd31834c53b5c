#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

ClusterConfigProto::Chassis* AddChassis(ClusterConfigProto& r, int64_t id, const char* serial,
                                        const char* model = "", int64_t rack = 0) {
  auto* c = r.add_chassis_vec();
  if (id) c->set_id(id);
  if (serial) c->set_serial(serial);
  c->set_hardware_model(model);
  c->set_rack_id(rack);
  return c;
}

ClusterConfigPtr Wrap(ClusterConfigProto* r) {
  auto [c, err] = NewClusterConfig(r, 1);
  EXPECT_FALSE(err);
  return std::move(c);
}

TEST(ChassisTest, LookupsAndEdits) {
  ClusterConfigProto r;
  AddChassis(r, 1, "S", "", 7);
  AddChassis(r, 2, "S", "", 0);
  AddChassis(r, 3, "T", "", 3);
  AddChassis(r, 3, "U", "", 7);
  ClusterConfigPtr c = Wrap(&r);
  ChassisConfig* chassis = c->GetChassis();
  EXPECT_EQ(chassis->GetChassisBySerial("S")->id(), 2);
  EXPECT_EQ(chassis->GetRackIds(), (std::vector<int64_t>{7, 3}));
  EXPECT_EQ(chassis->GetSortedChassisIds(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(chassis->GetChassisSerial(3), "U");
  EXPECT_EQ(chassis->GetChassisSerial(9), "");

  ClusterConfigProto::Chassis same_serial;
  same_serial.set_id(8);
  same_serial.set_serial("S");
  chassis->MaybeAddChassisProto(same_serial);
  EXPECT_EQ(chassis->size(), 4);
  ClusterConfigProto::Chassis no_serial;
  no_serial.set_id(9);
  chassis->MaybeAddChassisProto(no_serial);
  chassis->MaybeAddChassisProto(no_serial);
  EXPECT_EQ(chassis->size(), 5);

  chassis->DeleteChassis(42);
  EXPECT_EQ(chassis->size(), 5);
  chassis->DeleteChassis(3);  // the later of the two filed under 3
  ASSERT_EQ(chassis->size(), 4);
  EXPECT_EQ(chassis->at(2).serial(), "T");

  auto subset = chassis->ChassisSubset({9, 1, 1});
  EXPECT_EQ(subset->size(), 2);
  EXPECT_EQ(chassis->size(), 4);
  c->UpdateChassis(*subset);
  EXPECT_EQ(r.chassis_vec_size(), 2);
  EXPECT_EQ(r.chassis_vec(1).id(), 9);
}

TEST(ChassisTest, NodeBase) {
  ClusterConfigProto r;
  EXPECT_EQ(Wrap(&r)->GetChassis()->ComputeNodeBaseForNewChassis(5), 0u);
  AddChassis(r, 1, "__DummyTest__1", "Haswell");
  AddChassis(r, 2, "A", "Haswell");
  AddChassis(r, 3, "B", "Haswell");
  EXPECT_EQ(Wrap(&r)->GetChassis()->ComputeNodeBaseForNewChassis(5), 8u);
  AddChassis(r, 4, "C", "NoSuchModel");
  EXPECT_EQ(Wrap(&r)->GetChassis()->ComputeNodeBaseForNewChassis(5), 9u);
}

TEST(ChassisTest, EmptyChassisAndSerials) {
  ClusterConfigProto r;
  AddChassis(r, 0, "zero");
  AddChassis(r, 1, "one");
  AddChassis(r, 2, nullptr);
  r.add_node_vec()->set_id(1);  // no chassis id: chassis 0 is used
  ClusterConfigPtr c = Wrap(&r);
  EXPECT_EQ(c->ValidateChassisCorrectness().text(), "chassis serial number is empty");
  c->MaybeRemoveEmptyChassis();
  ASSERT_EQ(r.chassis_vec_size(), 1);
  EXPECT_EQ(r.chassis_vec(0).serial(), "zero");
  EXPECT_FALSE(c->ValidateChassisCorrectness());
  c->UpdateNodes(nullptr);
  c->MaybeRemoveEmptyChassis();
  EXPECT_EQ(r.chassis_vec_size(), 0);
}

TEST(PartitionsAndKmsTest, Lookups) {
  ClusterConfigProto r;
  r.add_cluster_partition_vec()->set_id(1);
  auto* named = r.add_cluster_partition_vec();
  named->set_id(2);
  named->set_name("p");
  r.add_cluster_partition_vec()->set_name("no id");
  auto* k1 = r.add_kms_server_vec();
  k1->set_id(5);
  k1->set_name("k");
  auto* k2 = r.add_kms_server_vec();
  k2->set_id(5);
  k2->set_name("k");
  ClusterConfigPtr c = Wrap(&r);
  ClusterPartitionsConfig* parts = c->GetClusterPartitions();
  EXPECT_EQ(parts->GetClusterPartitionByName("")->id(), 1);
  EXPECT_EQ(parts->GetClusterPartition(0)->name(), "no id");
  ClusterConfigProto::ClusterPartition fresh;
  fresh.set_id(9);
  parts->UpdateClusterPartition(fresh);
  EXPECT_NE(parts->GetClusterPartition(9), nullptr);
  fresh.set_name("renamed");
  parts->UpdateClusterPartition(fresh);
  EXPECT_EQ(parts->size(), 4);
  EXPECT_EQ(parts->GetClusterPartition(9)->name(), "renamed");
  c->UpdateClusterPartitions(*parts);
  EXPECT_EQ(r.cluster_partition_vec_size(), 4);

  KmsConfig* kms = c->GetKmsConfigs();
  EXPECT_EQ(kms->GetKmsConfigByName("k"), r.mutable_kms_server_vec(0));
  EXPECT_EQ(kms->GetKmsConfigByID(5), r.mutable_kms_server_vec(1));
  ClusterConfigProto empty;
  ClusterConfigPtr e = Wrap(&empty);
  EXPECT_EQ(e->GetKmsConfigs()->GetKmsConfigByID(0), nullptr);
  EXPECT_EQ(e->GetKmsConfigs()->GetKmsConfigByName(""), nullptr);
}

}  // namespace
}  // namespace velantra::configs::data
