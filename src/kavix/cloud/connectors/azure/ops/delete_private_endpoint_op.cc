#include "kavix/cloud/connectors/azure/ops/delete_private_endpoint_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/create_private_endpoint_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

DeletePrivateEndpointOp::DeletePrivateEndpointOp(
    AzureConnectorInterface::DeletePrivateEndpointParams params)
    : NetworkOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)) {}

DeletePrivateEndpointOp::~DeletePrivateEndpointOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeletePrivateEndpointOp::StartImpl() {
  if (SanityCheckFailed(!params_.name.empty(), "!params_.name.empty()") ||
      SanityCheckFailed(!params_.resource_group_name.empty(),
                        "!params_.resource_group_name.empty()")) {
    CleanupAndFinishOp();
    return;
  }
  if (!LoadPrivateDnsZonePath(&zone_path_)) {
    CleanupAndFinishOp();
    return;
  }
  DeletePrivateEndpoint();
}

bool DeletePrivateEndpointOp::NoteFailure(const RpcPtr& rpc, const char* what) {
  if (!IsCheckAndSetPermissionError(rpc, false)) return false;
  LOG(ERROR) << what;
  if (first_error_ == ErrorProto::kNoError) {
    first_error_ = error_;
    first_error_detail_ = error_detail_;
  }
  SetError(ErrorProto::kNoError, "");
  return true;
}

void DeletePrivateEndpointOp::DeletePrivateEndpoint() {
  LOG(INFO) << "Deleting the private endpoint with name: " << params_.name;
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.method = util::net::kDelete;
        outgoing.url = StringPrintf(
            "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/"
            "privateEndpoints/%s?api-version=2021-03-01",
            Endpoint().c_str(), Subscription().c_str(), params_.resource_group_name.c_str(),
            params_.name.c_str());
        LOG(INFO) << "Deleting private endpoint using url: " << outgoing.url;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { EndpointReply(rpc); });
}

void DeletePrivateEndpointOp::EndpointReply(const RpcPtr& rpc) {
  if (RetryLater(rpc, [this] { DeletePrivateEndpoint(); })) return;
  if (error_ == ErrorProto::kNoError) {
    LOG(INFO) << "Private endpoint deleted successfully.";
  } else if (error_ == ErrorProto::kNonExistent) {
    LOG(INFO) << "Private endpoint doesn't exist.";
    SetError(ErrorProto::kNoError, "");
  } else {
    NoteFailure(rpc, "Could not delete private endpoint.");
  }
  DeleteDnsRecordForProxyVM();
}

void DeletePrivateEndpointOp::DeleteDnsRecordForProxyVM() {
  if (zone_path_.empty()) {
    LOG(INFO) << "Skipping deletion of dns record, as flag private dns zone id empty";
    Done();
    return;
  }
  const std::string record = GetDomainFromFQDN(params_.fqdn);
  // Without a name the URL would address the zone's record collection.
  if (record.empty() || params_.private_ip_address.empty()) {
    LOG(INFO) << "Skipping deletion of dns record of " << params_.name
              << ": no FQDN or address given";
    Done();
    return;
  }
  LOG(INFO) << "Deleting the dns record for private endpoint with name: " << params_.name;
  record_url_ =
      StringPrintf("%s%s/A/%s?api-version=2020-06-01", Endpoint().c_str(), zone_path_.c_str(),
                   record.c_str());
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.method = fetch_dns_record_ ? util::net::kGet : util::net::kDelete;
        outgoing.url = record_url_;
        LOG(INFO) << (fetch_dns_record_ ? "Sending fetch request for dns record from delete dns "
                                          "record"
                                        : "Deleting dns record using url: " + record_url_);
        return outgoing;
      },
      [this](const RpcPtr& rpc) {
        if (fetch_dns_record_) {
          CheckIfDnsRecordAlreadyExists(rpc);
        } else {
          RecordDeleteReply(rpc);
        }
      });
}

void DeletePrivateEndpointOp::CheckIfDnsRecordAlreadyExists(const RpcPtr& rpc) {
  const int status = rpc->response() ? rpc->response()->http_status() : -1;
  LOG(INFO) << "In CheckIfDnsRecordAlreadyExists " << status;
  if (RetryLater(rpc, [this] { DeleteDnsRecordForProxyVM(); })) return;
  if (error_ == ErrorProto::kNonExistent) {
    LOG(INFO) << "DNS Record doesn't exist.";
    SetError(ErrorProto::kNoError, "");
    Done();
    return;
  }
  CreateDnsRecordConfig record;
  if (NoteFailure(rpc, "Could not read DNS Record.") ||
      IsCheckAndSetEmptyResponseError(rpc) || IsCheckAndSetParseResponseError(rpc, &record) ||
      SanityCheckFailed(record.has_properties(), "response.has_properties()") ||
      SanityCheckFailed(record.properties().a_records().size() == 1,
                        "response.properties().a_records().size() == 1")) {
    Done();
    return;
  }
  if (record.properties().a_records(0).ip_addresses() != params_.private_ip_address) {
    LOG(INFO) << "Requested IP and IP from response are different.";
    Done();
    return;
  }
  LOG(INFO) << "Requested IP and IP from response are same.";
  fetch_dns_record_ = false;
  DeleteDnsRecordForProxyVM();
}

void DeletePrivateEndpointOp::RecordDeleteReply(const RpcPtr& rpc) {
  if (RetryLater(rpc, [this] { DeleteDnsRecordForProxyVM(); })) return;
  if (error_ == ErrorProto::kNoError) {
    LOG(INFO) << "DNS Record deleted successfully.";
  } else if (error_ == ErrorProto::kNonExistent) {
    LOG(INFO) << "DNS Record doesn't exist.";
    SetError(ErrorProto::kNoError, "");
  } else {
    NoteFailure(rpc, "Could not delete DNS Record.");
  }
  Done();
}

void DeletePrivateEndpointOp::Done() {
  // A failure of the endpoint step comes first; the record step's own
  // (an answer it could not judge) otherwise stays as set.
  if (first_error_ != ErrorProto::kNoError) SetError(first_error_, first_error_detail_);
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
