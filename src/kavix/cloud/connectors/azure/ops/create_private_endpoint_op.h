#pragma once

// Puts a private endpoint into a subnet, connected to a disk access (group
// "disks"), waits until Azure has provisioned it and approved its
// connection, reads its private FQDN and address, and, when
// --private_dns_zone_id names a zone, makes sure the zone has an A record
// for the FQDN's first label pointing at that address. An endpoint that
// fails before it is confirmed is deleted again.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

DECLARE_string(private_dns_zone_id);
DECLARE_int32(kavix_cloud_azure_private_endpoint_wait_secs);

namespace velantra::kavix::cloud::azure {

// The zone's Resource Manager path as it follows the endpoint in a URL
// ("subscriptions/.../privateDnsZones/<zone>", leading slashes dropped);
// empty for an empty flag. False, with *detail, for a value of another
// form: it goes into URLs unescaped.
bool PrivateDnsZonePath(const std::string& flag_value, std::string* path, std::string* detail);

class CreatePrivateEndpointOp : public NetworkOpBase {
 public:
  explicit CreatePrivateEndpointOp(AzureConnectorInterface::CreatePrivateEndpointParams params);
  ~CreatePrivateEndpointOp() override;

  const std::shared_ptr<AzureConnectorInterface::CreatePrivateEndpointResult>& result() const {
    return result_;
  }

 protected:
  void StartImpl() override;
  void CleanupAndFinishOpHelper() override;

 private:
  enum class EndpointPhase { kCreate, kFetch };
  enum class DnsPhase { kCheck, kCreate, kVerify };

  void CreateOrFetchPrivateEndpoint();
  void CreatePrivateEndpointDone(const RpcPtr& rpc);
  void CreateDnsRecordForProxyVM();
  void CheckIfDnsRecordAlreadyExists(const RpcPtr& rpc);
  void CreateDnsRecordForProxyVmDone(const RpcPtr& rpc);
  // A 5 s pause before `fn`, unless the wait is over (error set, false).
  bool PollAgain(void (CreatePrivateEndpointOp::*fn)());
  std::string EndpointBody() const;

  AzureConnectorInterface::CreatePrivateEndpointParams params_;
  std::shared_ptr<AzureConnectorInterface::CreatePrivateEndpointResult> result_;
  std::string zone_path_;
  EndpointPhase endpoint_phase_ = EndpointPhase::kCreate;
  DnsPhase dns_phase_ = DnsPhase::kCheck;
  int64_t wait_started_usecs_ = -1;
};

}  // namespace velantra::kavix::cloud::azure
