/*
 * Pins down the text and byte forms that PaxosUtils produces, its reaction to bad input, and how
 * PaxosError maps RPC outcomes. Round trips show that writer and reader agree with each other; the
 * golden strings go further and fix the exact bytes, so a change made to both sides alike still
 * fails. Table-driven cases cover malformed records and RPC statuses, the latter with the log text
 * each must leave. Death tests cover input that has to end the process.
 */
#include "tolvane/server/paxos/base/paxos_utils.h"

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/net/protorpc.h"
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
  // A higher node_id cannot make up for a lower local_num, and negative numbers sort below 0.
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
  // 16 is the count marker and no error, although 17, beyond it, is a valid one.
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
  // Each record passes the checks before the one it names. The last has a well-formed frame, but
  // its one header byte is a field tag with no value after it.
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

// Partial, so tests can also take the bytes of messages that lack required fields, such as half
// and the first view below.
std::string Bytes(const google::protobuf::Message& m) { return m.SerializePartialAsString(); }

// Layouts every node must produce alike.
TEST(PaxosUtilsTest, GoldenBytes) {
  auto value = std::make_shared<PaxosUtils::PaxosValue>();
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(PaxosValueHeader::kBecomeMaster);
  value->header = header;
  value->client_value = std::make_shared<ZeroCopyBuffer>();
  EXPECT_EQ(PaxosUtils::SerializePaxosValue(value)->ToString(),
            std::string("\0\0\0\x02\x08\x01", 6));
  auto back = PaxosUtils::ParsePaxosValue(PaxosUtils::SerializePaxosValue(value));
  // An empty client value must come back as an empty buffer, not as null. The 6-byte record still
  // passes the size check thanks to its 2 header bytes.
  ASSERT_TRUE(back->client_value);
  EXPECT_EQ(back->client_value->size(), 0);

  auto bulk = std::make_shared<PaxosValueHeader>();
  bulk->set_value_type(PaxosValueHeader::kClientValue);
  // The second field doubles the header to 4 bytes, so the prefix says 4 and the record is 4 + 4 +
  // 4 = 12 bytes.
  bulk->set_client_value_type(PaxosValueHeader::kBulkDataRecord);
  value->header = bulk;
  value->client_value = ZeroCopyBuffer::FromString("BULK");
  EXPECT_EQ(PaxosUtils::SerializePaxosValue(value)->ToString(),
            std::string("\0\0\0\x04\x08\x04\x10\x01" "BULK", 12));

  // Fields set to 0 are still written: 0x10 and 0x18 are the varint tags of fields 2 and 3.
  EXPECT_EQ(Bytes(P(0, 0)), std::string("\x10\x00\x18\x00", 4));
  ProposalId half;
  half.set_local_num(1);
  // A proposal without node_id is refused by the full parse, which is what SerializeProposalId's
  // own check relies on.
  EXPECT_FALSE(ProposalId().ParseFromString(Bytes(half)));
  EXPECT_EQ(PaxosUtils::Int64Serializer(1)->ToString(), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(PaxosUtils::Int64Serializer(-1)->ToString(), std::string(8, '\xff'));

  // Same values, different bytes: fields 4 and 5 swap between the two.
  PrepareArg prepare;
  AcceptArg accept;
  // Reflection sets the fields by name, so one loop can fill two message types that number them
  // differently.
  for (auto* m : std::initializer_list<google::protobuf::Message*>{&prepare, &accept}) {
    const auto* d = m->GetDescriptor();
    const auto* r = m->GetReflection();
    r->SetInt64(m, d->FindFieldByName("sender_node_id"), 1);
    r->SetInt64(m, d->FindFieldByName("receiver_node_id"), 2);
    r->SetInt64(m, d->FindFieldByName("instance_num"), 9);
    r->MutableMessage(m, d->FindFieldByName("proposal_id"))->CopyFrom(P(0, 0));
    auto* range = static_cast<InstanceRange*>(
        r->MutableMessage(m, d->FindFieldByName("proposer_instance_range")));
    range->set_min_chosen_instance(3);
    range->set_max_chosen_instance(4);
  }
  // Bytes() would hide an unset required field, so completeness is asserted first.
  ASSERT_TRUE(prepare.IsInitialized());
  ASSERT_TRUE(accept.IsInitialized());
  EXPECT_NE(Bytes(prepare), Bytes(accept));
  // A varint tag is the field number shifted left by 3: 0x20 is field 4 and 0x28 is field 5, each
  // followed by the instance, 9.
  EXPECT_NE(Bytes(prepare).find(std::string("\x20\x09", 2)), std::string::npos);
  EXPECT_NE(Bytes(accept).find(std::string("\x28\x09", 2)), std::string::npos);

  ViewDescriptor view;
  for (int64_t id : {1, 2, 3}) view.add_node_ids(id);
  // Still lacks target_view_size, so the parse must fail.
  EXPECT_FALSE(ViewDescriptor().ParseFromString(Bytes(view)));
  view.set_target_view_size(3);
  // Each id carries its own 0x08 tag, so the repeated field is unpacked; a packed one would change
  // the bytes.
  EXPECT_EQ(Bytes(view), std::string("\x08\x01\x08\x02\x08\x03\x10\x03", 8));
  ViewDescriptor parsed;
  ASSERT_TRUE(parsed.ParseFromString(Bytes(view)));
  // An unset spare reads as -1, which no id used here equals.
  EXPECT_EQ(parsed.spare_node_id(), -1);
}

TEST(PaxosErrorTest, ConvertsRpcOutcomes) {
  // A null detail leaves the error detail unset, and logged is a fragment to look for, not the
  // whole message.
  const struct {
    net::ProtoRpcStatus::Type status;
    int32_t app_error;
    const char* detail;
    PaxosErrorProto::Type want;
    const char* logged;
  } cases[] = {
      {net::ProtoRpcStatus::kNoError, 0, nullptr, PaxosErrorProto::kNoError, nullptr},
      {net::ProtoRpcStatus::kTimeout, 0, nullptr, PaxosErrorProto::kTimeout,
       "RPC to peer=self (or timeout) service="},
      {net::ProtoRpcStatus::kTransportError, 0, "reset", PaxosErrorProto::kTransportError,
       " returned error=kTransportError Error Detail: reset"},
      {net::ProtoRpcStatus::kServiceError, 0, "svc", PaxosErrorProto::kRetry,
       "Peer reported that service is not implemented, detail: svc"},
      {net::ProtoRpcStatus::kMethodError, 0, nullptr, PaxosErrorProto::kRetry,
       "Peer reported that method is not implemented"},
      {net::ProtoRpcStatus::kAppError, 10, "p", PaxosErrorProto::kPreempted,
       " returned error=kPreempted Error Detail: p"},
      {net::ProtoRpcStatus::kAppError, 17, nullptr, PaxosErrorProto::kEncryptionRequired,
       "kEncryptionRequired"},
      // What no peer may send fails the call without ending the process.
      {net::ProtoRpcStatus::kAppError, 16, nullptr, PaxosErrorProto::kTransportError,
       "Peer sent invalid application error 16"},
      {net::ProtoRpcStatus::kAppError, 0, nullptr, PaxosErrorProto::kTransportError,
       "Peer sent invalid application error 0"},
      {net::ProtoRpcStatus::kAppError, -3, nullptr, PaxosErrorProto::kTransportError,
       "Peer sent invalid application error -3"},
      {net::ProtoRpcStatus::kAppError, 99, nullptr, PaxosErrorProto::kTransportError,
       "Peer sent invalid application error 99"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps one case's log from satisfying the next.
    LogCapture log;
    auto rpc = net::ProtoRpc::CreatePtr(false);
    rpc->mutable_response()->SetStatus(c.status);
    // For other statuses the table's 0 is only a filler and is not set on the response.
    if (c.status == net::ProtoRpcStatus::kAppError) rpc->mutable_response()->SetAppError(c.app_error);
    if (c.detail) rpc->mutable_response()->SetErrorDetail(c.detail);
    const auto [type, detail] = PaxosError::ProtoRpcErrorConverter(rpc.get());
    EXPECT_EQ(type, c.want) << c.status << " " << c.app_error;
    if (c.want == PaxosErrorProto::kNoError) {
      EXPECT_EQ(log.text(), "");
      EXPECT_EQ(detail, "");
      // This case has a null logged, which must not reach the find() below.
      continue;
    }
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    if (c.status == net::ProtoRpcStatus::kMethodError) {
      EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "Peer reported that method is not implemented"));
    }
    // For application errors the detail is looked for only in the log, through logged.
    if (c.detail && c.status != net::ProtoRpcStatus::kAppError) EXPECT_EQ(detail, c.detail);
  }
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos
