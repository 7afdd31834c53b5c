// Helpers shared by the Paxos components: proposal order, text forms, and
// the byte forms of values, views, proposals and int64 keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "open_util/base/zero_copy_buffer.h"
#include "tolvane/server/paxos/base/paxos.pb.h"
#include "tolvane/server/paxos/paxos_controller_interface.h"

namespace velantra::tolvane::server_paxos {

class PaxosUtils {
 public:
  using PaxosValue = PaxosControllerInterface::PaxosValue;

  // 1, -1 or 0: local_num first, then node_id.
  static int ProposalCmp(const ProposalId& a, const ProposalId& b);

  static std::string PrintPair(int64_t a, int64_t b);
  static std::string ProposalToStr(const ProposalId& proposal);
  static std::string InstanceRangeToStr(const InstanceRange& range);
  static std::string ViewInfoToStr(const ViewDescriptor& view);
  static bool BelongsToView(int64_t node_id, const std::shared_ptr<const ViewDescriptor>& view);

  // 4-byte big-endian header length, PaxosValueHeader, client bytes.
  static ZeroCopyBuffer::Ptr SerializePaxosValue(const std::shared_ptr<const PaxosValue>& value);
  // Fatal on bad input; for stored values only.
  static std::shared_ptr<const PaxosValue> ParsePaxosValue(
      const std::shared_ptr<const ZeroCopyBuffer>& record);
  // Null with the failed condition in *error; for bytes from the network.
  static std::shared_ptr<const PaxosValue> TryParsePaxosValue(
      const std::shared_ptr<const ZeroCopyBuffer>& record, std::string* error);

  static ZeroCopyBuffer::Ptr SerializeViewInfo(const std::shared_ptr<const ViewDescriptor>& view);
  static std::shared_ptr<const ViewDescriptor> ParseViewInfo(
      const std::shared_ptr<const ZeroCopyBuffer>& zcbuf);

  static ZeroCopyBuffer::Ptr SerializeProposalId(const std::shared_ptr<const ProposalId>& p);
  static std::shared_ptr<const ProposalId> ParseProposalId(
      const std::shared_ptr<const ZeroCopyBuffer>& zcbuf);

  // 8 bytes, host order (little-endian here).
  static ZeroCopyBuffer::Ptr Int64Serializer(const int64_t& value);
  static int64_t Int64DeSerializer(const std::shared_ptr<const ZeroCopyBuffer>& zcbuf);

  static bool DirExists(const std::string& path);
  // Creates the directory (mode 0755) and syncs its parent, so a crash
  // cannot drop a directory that later holds promises. Fatal on failure.
  static void MaybeCreateDir(const std::string& dir_name);

  // Splits a record framed as a 4-byte big-endian length H, H header bytes
  // and the rest. False with the failed condition in *error.
  static bool SplitLengthPrefixed(const std::shared_ptr<const ZeroCopyBuffer>& record,
                                  ZeroCopyBuffer::Ptr* header, ZeroCopyBuffer::Ptr* rest,
                                  std::string* error);
  // Reads a 4-byte big-endian length at the buffer's front.
  static int32_t ReadBigEndianLength(const ZeroCopyBuffer& buf);

  // Ends the process: node_id must not go on (it lost mastership). Tests
  // that run several replicas in one process install a handler instead,
  // which is told the node and the reason and stops that node from
  // outside; FailStop then returns, and the caller leaves its work undone.
  using FailStopHandler = std::function<void(int64_t node_id, const std::string& why)>;
  static void FailStop(int64_t node_id, const std::string& why);
  static void SetFailStopHandlerForTest(FailStopHandler handler);
  // Puts the 4-byte big-endian length in front of the buffer.
  static void PrependBigEndianLength(ZeroCopyBuffer* buf, uint32_t length);
};

}  // namespace velantra::tolvane::server_paxos
