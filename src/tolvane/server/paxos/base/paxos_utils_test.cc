#include "tolvane/server/paxos/base/paxos_utils.h"

#include <gtest/gtest.h>

#include "tolvane/server/paxos/base/paxos_error.h"

namespace velantra::tolvane::server_paxos {
namespace {

ProposalId P(int64_t local, int64_t node) {
  ProposalId p;
  p.set_local_num(local);
  p.set_node_id(node);
  return p;
}

TEST(PaxosUtilsTest, ProposalOrderAndTexts) {
  EXPECT_EQ(PaxosUtils::ProposalCmp(P(2, 1), P(1, 9)), 1);
  EXPECT_EQ(PaxosUtils::ProposalCmp(P(1, 1), P(1, 2)), -1);
  EXPECT_EQ(PaxosUtils::ProposalCmp(P(-1, 5), P(0, 0)), -1);
  EXPECT_EQ(PaxosUtils::ProposalCmp(P(3, 3), P(3, 3)), 0);
  EXPECT_EQ(PaxosUtils::ProposalToStr(P(4, 2)), "[4, 2]");
  ViewDescriptor v;
  EXPECT_EQ(PaxosUtils::ViewInfoToStr(v), "None");
  for (int64_t id : {1, 2, 3}) v.add_node_ids(id);
  v.set_target_view_size(3);
  EXPECT_EQ(PaxosUtils::ViewInfoToStr(v), "[1, 2, 3, ]");
  v.set_spare_node_id(4);
  EXPECT_EQ(PaxosUtils::ViewInfoToStr(v), "[1, 2, 3, spare 4]");
  auto view = std::make_shared<const ViewDescriptor>(v);
  EXPECT_TRUE(PaxosUtils::BelongsToView(2, view));
  EXPECT_FALSE(PaxosUtils::BelongsToView(4, view));
  EXPECT_FALSE(PaxosUtils::BelongsToView(1, nullptr));
  EXPECT_STREQ(PaxosError::ToString(PaxosErrorProto::kEncryptionRequired), "kEncryptionRequired");
  EXPECT_DEATH(PaxosError::ToString(static_cast<PaxosErrorProto::Type>(16)),
               "Invalid error kErrorCount");
}

TEST(PaxosUtilsTest, ValueBytesRoundTripAndBadInput) {
  auto value = std::make_shared<PaxosUtils::PaxosValue>();
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(PaxosValueHeader::kBecomeMaster);
  value->header = header;
  value->client_value = ZeroCopyBuffer::FromString("xyz");
  auto bytes = PaxosUtils::SerializePaxosValue(value);
  // 4-byte big-endian length 2, value_type 1, then the client bytes.
  EXPECT_EQ(bytes->ToString(), std::string("\0\0\0\x02\x08\x01xyz", 9));
  auto back = PaxosUtils::ParsePaxosValue(bytes);
  EXPECT_EQ(back->header->value_type(), PaxosValueHeader::kBecomeMaster);
  EXPECT_EQ(back->client_value->ToString(), "xyz");
  const struct {
    std::string bytes;
    const char* failed;
  } cases[] = {
      {std::string("\0\0\0\0", 4), "record->size() > 4"},
      {std::string("\xff\0\0\0z", 5), "hdr_size >= 0"},
      {std::string("\0\0\0\x08z", 5), "record->size() >= hdr_size + 4"},
      {std::string("\0\0\0\x01\x10z", 6), "header->ParseFromZeroCopyStream"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(PaxosUtils::TryParsePaxosValue(ZeroCopyBuffer::FromString(c.bytes), &error));
    EXPECT_NE(error.find(c.failed), std::string::npos) << error;
  }
  EXPECT_EQ(PaxosUtils::Int64DeSerializer(PaxosUtils::Int64Serializer(-7)), -7);
  EXPECT_DEATH(PaxosUtils::Int64DeSerializer(ZeroCopyBuffer::FromString("1234")), "sizeof");
  auto p = std::make_shared<const ProposalId>(P(5, 6));
  EXPECT_EQ(PaxosUtils::ParseProposalId(PaxosUtils::SerializeProposalId(p))->local_num(), 5);
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos
