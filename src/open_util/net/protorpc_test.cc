#include "open_util/net/protorpc.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace velantra::net {
namespace {

ProtoRpcId Id(int64_t incarnation, int64_t request) {
  ProtoRpcId id;
  id.set_incarnation_id(incarnation);
  id.set_request_id(request);
  return id;
}

TEST(ProtoRpcIdTest, HashAndEqualityFollowTheIdentityFields) {
  ProtoRpc::ProtoRpcIdHasher hash;
  ProtoRpc::ProtoRpcIdComparator eq;
  ProtoRpcId a = Id(7, 42);
  ProtoRpcId b = Id(7, 42);
  b.set_constituent_id(9);  // not part of the identity
  EXPECT_TRUE(eq(a, b));
  EXPECT_EQ(hash(a), hash(b));
  EXPECT_EQ(hash(a), static_cast<size_t>(7 ^ 42));

  ProtoRpcId c = Id(7, 42);
  c.set_cluster_id(0);  // present 0 differs from absent, hashes alike
  EXPECT_FALSE(eq(a, c));
  EXPECT_EQ(hash(a), hash(c));
  EXPECT_FALSE(eq(a, Id(7, 43)));

  std::unordered_set<ProtoRpcId, ProtoRpc::ProtoRpcIdHasher, ProtoRpc::ProtoRpcIdComparator> ids;
  ids.insert(a);
  ids.insert(b);
  ids.insert(c);
  EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
}  // namespace velantra::net
