/*
 * Checks the defaults of the request context message and how one incomplete submessage makes the
 * whole message incomplete.
 */
#include <gtest/gtest.h>

#include "marvend/base/request_context.pb.h"

namespace velantra::marvend {
namespace {

TEST(RequestContextProtoTest, DefaultsAndCompleteness) {
  RequestContextProto context;
  EXPECT_EQ(context.request_trace_id_high(), -1);
  EXPECT_EQ(context.request_trace_id_low(), -1);
  EXPECT_EQ(context.workload_type(), kUnknown);
  EXPECT_EQ(context.qos_context().view_id(), -1);
  EXPECT_TRUE(context.IsInitialized());
  auto* principal = context.mutable_qos_principal();
  principal->set_id(1);
  principal->set_name("p");
  principal->set_priority(configs::ClusterConfigProto::QoSPrincipal::kHigh);
  EXPECT_FALSE(context.IsInitialized());
  RequestContextProto parsed;
  // Partial serialisation skips the check for required fields, so the failure comes from the
  // parser noticing the missing weight.
  EXPECT_FALSE(parsed.ParseFromString(context.SerializePartialAsString()));
  principal->set_weight(3);
  EXPECT_TRUE(context.IsInitialized());
  // An empty tag lacks required fields, which makes the completed context incomplete again.
  context.mutable_workload_attrs()->add_tags_vec();
  EXPECT_FALSE(context.IsInitialized());
  EXPECT_TRUE(WorkloadType_IsValid(10));
  EXPECT_FALSE(WorkloadType_IsValid(11));
  EXPECT_FALSE(WorkloadTag().emit_node_level_stats());
}

}  // namespace
}  // namespace velantra::marvend
