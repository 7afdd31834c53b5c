#pragma once

// Deletes a private endpoint and then, when --private_dns_zone_id names a
// zone, the endpoint's A record there if it still points at the
// endpoint's address. A clean-up: both steps are tried, whatever the first
// gave, and the first error is the outcome. Things already gone count as
// deleted.

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class DeletePrivateEndpointOp : public NetworkOpBase {
 public:
  explicit DeletePrivateEndpointOp(AzureConnectorInterface::DeletePrivateEndpointParams params);
  ~DeletePrivateEndpointOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeletePrivateEndpoint();
  void EndpointReply(const RpcPtr& rpc);
  void DeleteDnsRecordForProxyVM();
  void CheckIfDnsRecordAlreadyExists(const RpcPtr& rpc);
  void RecordDeleteReply(const RpcPtr& rpc);
  // Keeps the first error of the operation; returns whether `rpc` failed.
  bool NoteFailure(const RpcPtr& rpc, const char* what);
  void Done();

  AzureConnectorInterface::DeletePrivateEndpointParams params_;
  std::string zone_path_;
  std::string record_url_;
  bool fetch_dns_record_ = true;
  int32_t first_error_ = 0;
  std::string first_error_detail_;
};

}  // namespace velantra::kavix::cloud::azure
