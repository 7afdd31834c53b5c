#pragma once

// Creates a disk access resource, waits until it is provisioned and, when
// asked, connects a private endpoint to it and waits until that connection
// is provisioned and approved. A failure removes what this operation made:
// the endpoint, then the disk access.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

DECLARE_int32(kavix_cloud_azure_disk_access_poll_deadline_secs);

namespace velantra::kavix::cloud::azure {

class CreateDiskAccessOp : public AzureComputeOp {
 public:
  // How the operation makes and removes its private endpoint: the facade's
  // methods of the same names.
  struct PrivateEndpointCalls {
    std::function<void(AzureConnectorInterface::CreatePrivateEndpointParams,
                       AzureConnectorInterface::ResultCallback<
                           AzureConnectorInterface::CreatePrivateEndpointResult>)>
        create;
    std::function<void(AzureConnectorInterface::DeletePrivateEndpointParams,
                       AzureConnectorInterface::ErrorCallback)>
        remove;
  };

  CreateDiskAccessOp(AzureConnectorInterface::CreateDiskAccessParams params,
                     PrivateEndpointCalls endpoints);
  ~CreateDiskAccessOp() override;

  const std::shared_ptr<AzureConnectorInterface::CreateDiskAccessResult>& result() const {
    return result_;
  }
  // The PUT body.
  DiskAccessConfig BuildRequest() const;

 protected:
  void StartImpl() override;
  void CleanupAndFinishOpHelper() override;

 private:
  enum class Phase { kCreate, kFetch };

  void CreateOrFetchDiskAccess();
  void CreateDiskAccessDone(const Rpc& rpc);
  // Another fetch after the pause, unless the deadline has passed.
  void PollAgain();
  void MaybeCreatePrivateEndpoint();
  void MaybeDeletePrivateEndpoint();
  void MaybeDeleteDiskAccess();
  // A failed condition: kInvalidRequest naming it.
  void SanityFail(const char* condition);

  AzureConnectorInterface::CreateDiskAccessParams params_;
  PrivateEndpointCalls endpoints_;
  std::shared_ptr<AzureConnectorInterface::CreateDiskAccessResult> result_;
  Phase phase_ = Phase::kCreate;
  bool endpoint_created_ = false;
  // Azure accepted the PUT: a disk access of this name may exist.
  bool create_accepted_ = false;
  int64_t polled_msecs_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
