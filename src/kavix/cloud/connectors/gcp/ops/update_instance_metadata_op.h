#pragma once

// Grants or withdraws one user's SSH access to one instance: reads the
// instance's metadata, adds the user's key line to its "ssh-keys" item (or
// drops the user's lines) and writes every item back with the fingerprint
// it read. A marker item records which task installed the keys: keys of the
// user that another task put there are left alone.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class UpdateInstanceMetadataOp : public GcpConnectorBaseOp {
 public:
  using Params = GcpConnectorInterface::UpdateInstanceMetadataParams;
  using KeyValue = GcpConnectorInterface::KeyValue;
  // By key, in byte order; of two items with one key the later one read.
  using Items = std::map<std::string, std::string>;

  static constexpr char kInstanceSSHMetadataKey[] = "ssh-keys";

  enum class Change { kWrite, kNone, kOtherTask };

  explicit UpdateInstanceMetadataOp(Params params);
  ~UpdateInstanceMetadataOp() override;

  // Why the request cannot be served ("" when it can).
  static std::string CheckRequest(const Params& params);
  // Sets the "ssh-keys" item of `metadata` for the request (kWrite), or
  // tells that nothing is to be written (kNone) or that the user's keys are
  // another task's (kOtherTask).
  static Change CalculateInstanceMetadata(Items* metadata, const std::string& username,
                                          const std::string& public_key, const KeyValue& marker,
                                          bool add_key);
  // The items to write: `metadata` without the marker's key, then, when
  // adding, the marker.
  static std::vector<std::pair<std::string, std::string>> ItemsToWrite(const Items& metadata,
                                                                       const KeyValue& marker,
                                                                       bool add_key);
  static std::string BuildBody(const std::string& fingerprint, const Items& metadata,
                               const KeyValue& marker, bool add_key);

  // setMetadata requests sent so far.
  int32_t writes() const { return writes_; }

 protected:
  void StartImpl() override;

 private:
  void FetchInstanceMetadata(bool after_conflict);
  void Fetched(const GcpConnectorInterface::VMInfo* vm, bool after_conflict);
  void CalculateInstanceMetadata();
  void UpdateInstanceMetadata();
  void Replied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  bool CheckCustomMetadata() const;
  void Trace(const char* step);

  const Params params_;
  Items metadata_;
  std::string fingerprint_;
  int32_t writes_ = 0;
  // The outcome of a write refused for its fingerprint, kept while the
  // instance is read again to see whether an earlier attempt landed.
  int32_t conflict_type_ = 0;
  std::string conflict_detail_;
};

}  // namespace velantra::kavix::cloud::gcp
