#pragma once

// Adds one user's public SSH key to a project's "ssh-keys" metadata, or
// removes it: reads the project's metadata, merges the key line into the
// items as read (every other item as it was) and writes them back with the
// fingerprint it read, so that another writer's change in between is not
// overwritten: a stale fingerprint makes it read, merge and write again.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

namespace velantra::kavix::cloud::gcp {

class UpdateProjectMetadataOp : public GcpMutationOp {
 public:
  using Params = GcpConnectorInterface::UpdateProjectMetadataParams;
  using Items = std::vector<std::pair<std::string, std::string>>;

  static constexpr char kProjectWideSSHMetadataKey[] = "ssh-keys";

  explicit UpdateProjectMetadataOp(Params params);
  ~UpdateProjectMetadataOp() override;

  // Whether one line of an "ssh-keys" value is `username`:`public_key`
  // (blanks around the line and its pieces ignored; pieces after the
  // second ":" play no part).
  static bool LineMatches(const std::string& line, const std::string& username,
                          const std::string& public_key);
  // The "ssh-keys" value with the user's line added (when no line matches)
  // or every matching line removed (the others trimmed, joined by "\n").
  static std::string MergeSshKeys(const std::string& value, const std::string& username,
                                  const std::string& public_key, bool add_key);
  // The items to write: those read, in their order, the "ssh-keys" ones
  // merged; an addition to a project without one appends it last.
  static Items CalculateProjectMetadata(const Items& existing, const std::string& username,
                                        const std::string& public_key, bool add_key);

  // Reads of the project so far (1 + the re-reads after a stale write).
  int32_t reads() const { return reads_; }

 protected:
  void StartImpl() override;

 private:
  void FetchProjectMetadata();
  void Fetched(const Rpc& rpc);
  void UpdateProjectMetadata();
  void Updated(const Rpc& rpc);

  const Params params_;
  Items existing_metadata_;
  std::string fingerprint_;
  std::string request_body_;
  int32_t reads_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
