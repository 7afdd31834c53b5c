#pragma once

// Deletes one Cloud Storage object; one that is not there counts as
// deleted. Refusals that may pass later are resent like the other GCP
// requests, so that one busy answer does not fail a teardown.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

namespace velantra::kavix::cloud::gcp {

class DeleteObjectOp : public GcpMutationOp {
 public:
  struct Params : BaseParams {
    std::string bucket_name;
    // May hold "/": its pieces stay path segments.
    std::string object_name;
  };

  explicit DeleteObjectOp(Params params);
  ~DeleteObjectOp() override;

  // https://<storage host>/<bucket>/<object>, each piece percent-encoded.
  static std::string ObjectUrl(const std::string& bucket, const std::string& object);

 protected:
  void StartImpl() override;

 private:
  void DeleteObject();
  void Deleted(const Rpc& rpc);

  const Params params_;
};

}  // namespace velantra::kavix::cloud::gcp
