/*
 * Drives Azure Resource Manager through a chain of asynchronous requests that ends with a usable
 * private endpoint. StartImpl checks the input and sends a PUT; later GETs of the same URL poll
 * until the endpoint and its connection settle, and then the DNS step looks up, creates and
 * verifies an A record. The members endpoint_phase_ and dns_phase_ decide what the shared send
 * methods do next, so a reply handler has to advance them before it sends again. Both halves draw
 * on one time budget. The path ends in CleanupAndFinishOp, while CleanupAndFinishOpHelper decides
 * whether the endpoint is removed.
 */
#include "kavix/cloud/connectors/azure/ops/create_private_endpoint_op.h"

#include <cctype>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/delete_private_endpoint_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

// Empty means no DNS record is made: the op ends once the endpoint is ready. A non-empty value has
// to pass PrivateDnsZonePath.
DEFINE_string(private_dns_zone_id, "",
              "The private dns zone connected to private endpoint, in case of proxy vm.");
// One budget for both waits, not one for each: the clock starts in StartImpl and is not reset when
// the DNS step begins.
DEFINE_int32(kavix_cloud_azure_private_endpoint_wait_secs, 1800,
             "Longest wait for a private endpoint (and its DNS record) to be ready.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr int64_t kPollMsecs = 5000;

// Accepts one URL path segment. Characters such as '/', '?', '#' and '%' are refused because the
// segment is pasted into a URL as it is; "." and ".." consist of allowed characters but would
// change the path, so they are refused separately. The unsigned char matters: isalnum is undefined
// for negative values.
bool SafeSegment(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '(' && c != ')') return false;
  }
  return s != "." && s != "..";
}

// Resource Manager treats the fixed words of a resource id without regard to case, so
// "resourcegroups" matches "resourceGroups".
bool SameWord(const std::string& a, const char* b) {
  return ToLower(a) == ToLower(b);
}

}  // namespace

bool PrivateDnsZonePath(const std::string& flag_value, std::string* path, std::string* detail) {
  // Leading slashes go first, so a value of "/" counts as empty and succeeds with an empty path.
  std::string value = flag_value;
  while (!value.empty() && value.front() == '/') value.erase(0, 1);
  // Cleared before any check, so a refused value leaves an empty path behind and not an old one.
  path->clear();
  if (value.empty()) return true;
  const auto parts = Split(value, "/");
  // A valid value has eight parts: subscriptions, id, resourceGroups, group, providers,
  // Microsoft.Network, privateDnsZones, zone. Parts 1, 3 and 7 are free text and must pass
  // SafeSegment; the others are fixed words. The size test has to stay first, since it guards the
  // indexing after it.
  if (parts.size() != 8 || !SameWord(parts[0], "subscriptions") ||
      !SameWord(parts[2], "resourceGroups") || !SameWord(parts[4], "providers") ||
      !SameWord(parts[5], "Microsoft.Network") || !SameWord(parts[6], "privateDnsZones") ||
      !SafeSegment(parts[1]) || !SafeSegment(parts[3]) || !SafeSegment(parts[7])) {
    *detail = "Flag private_dns_zone_id must read subscriptions/<id>/resourceGroups/<group>/"
              "providers/Microsoft.Network/privateDnsZones/<zone>, got: " + flag_value;
    return false;
  }
  *path = value;
  return true;
}

// The base is initialised before the members, whatever the order written here, so it reads params
// before params_ takes it over by move.
CreatePrivateEndpointOp::CreatePrivateEndpointOp(
    AzureConnectorInterface::CreatePrivateEndpointParams params)
    : NetworkOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)),
      result_(std::make_shared<AzureConnectorInterface::CreatePrivateEndpointResult>()) {}

// Callbacks in this class capture a bare `this`. Muting comes before waiting, so that the wait is
// for callbacks already running and the members outlive them.
CreatePrivateEndpointOp::~CreatePrivateEndpointOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void CreatePrivateEndpointOp::StartImpl() {
  // The || chain stops at the first empty field, so the error names that one field.
  if (SanityCheckFailed(!params_.name.empty(), "!params_.name.empty()") ||
      SanityCheckFailed(!params_.location.empty(), "!params_.location.empty()") ||
      SanityCheckFailed(!params_.resource_group_name.empty(),
                        "!params_.resource_group_name.empty()") ||
      SanityCheckFailed(!params_.vnet_name.empty(), "!params_.vnet_name.empty()") ||
      SanityCheckFailed(!params_.subnet_name.empty(), "!params_.subnet_name.empty()") ||
      SanityCheckFailed(!params_.private_link_service_id.empty(),
                        "!params_.private_link_service_id.empty()")) {
    CleanupAndFinishOp();
    return;
  }
  // The zone flag is checked before the first request, so a malformed value is found before Azure
  // is asked to create an endpoint.
  if (!LoadPrivateDnsZonePath(&zone_path_)) {
    CleanupAndFinishOp();
    return;
  }
  // Must be set before the first PollAgain, which measures the time waited from here.
  wait_started_usecs_ = WallTime::NowUsecs();
  CreateOrFetchPrivateEndpoint();
}

// Builds the PUT body. The subnet id uses this op's own subscription and resource group, so the
// virtual network has to live in the same group as the endpoint.
std::string CreatePrivateEndpointOp::EndpointBody() const {
  PrivateEndpointConfig config;
  config.set_location(params_.location);
  for (const auto& tag : params_.tags) {
    // Null tags are skipped; when a key occurs twice, the later value wins.
    if (tag) (*config.mutable_tags())[tag->first] = tag->second;
  }
  auto* props = config.mutable_properties();
  props->mutable_subnet()->set_id("/subscriptions/" + Subscription() + "/resourceGroups/" +
                                  params_.resource_group_name +
                                  "/providers/Microsoft.Network/virtualNetworks/" +
                                  params_.vnet_name + "/subnets/" + params_.subnet_name);
  auto* connection = props->add_private_link_service_connections();
  // The connection needs a name of its own, derived from the endpoint's: "pe1" gives "pe1plsc".
  connection->set_name(params_.name + "plsc");
  connection->mutable_properties()->set_private_link_service_id(params_.private_link_service_id);
  connection->mutable_properties()->add_group_ids("disks");
  std::string json;
  CHECK(PrintRequestJson(config, &json));
  return json;
}

// Schedules fn after a pause and returns true, or sets a timeout error and returns false; the
// caller must then finish the op itself.
bool CreatePrivateEndpointOp::PollAgain(void (CreatePrivateEndpointOp::*fn)()) {
  const int64_t waited_msecs = (WallTime::NowUsecs() - wait_started_usecs_) / 1000;
  // The coming pause is counted in, so no poll is scheduled that would start past the limit. With
  // unscaled waits and 1800 seconds, a poll asked for at 1,795,000 ms is still scheduled, and one
  // asked for at 1,795,001 ms is refused.
  if (waited_msecs + ScaledWaitMsecs(kPollMsecs) >
      ScaledWaitMsecs(int64_t{FLAGS_kavix_cloud_azure_private_endpoint_wait_secs} * 1000)) {
    SetError(ErrorProto::kTimeout, "Private endpoint " + params_.name + " not ready after " +
                                       std::to_string(
                                           FLAGS_kavix_cloud_azure_private_endpoint_wait_secs) +
                                       " seconds");
    TraceError(error_detail_);
    return false;
  }
  After(kPollMsecs, [this, fn] { (this->*fn)(); });
  return true;
}

void CreatePrivateEndpointOp::CreateOrFetchPrivateEndpoint() {
  // One method serves both PUT and GET; the phase picks the verb. That lets RetryLater and
  // PollAgain call it again without knowing which request is due.
  const bool create = endpoint_phase_ == EndpointPhase::kCreate;
  LOG(INFO) << (create ? "Creating private endpoint with name: "
                       : "Fetching private endpoint with name: ")
            << params_.name;
  // Built once ahead of the send and captured by value, so a repeated PUT carries the same body.
  const std::string body = create ? EndpointBody() : "";
  SendRetried(
      [this, create, body] {
        OutgoingRequest outgoing;
        outgoing.method = create ? util::net::kPut : util::net::kGet;
        // Endpoint() must end in a slash, because "subscriptions" follows it directly.
        outgoing.url = StringPrintf(
            "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/"
            "privateEndpoints/%s?api-version=2021-03-01",
            Endpoint().c_str(), Subscription().c_str(), params_.resource_group_name.c_str(),
            params_.name.c_str());
        outgoing.body = body;
        if (create) {
          LOG(INFO) << "Creating private endpoint using url: " << outgoing.url;
          LOG(INFO) << "Sending create private endpoint request with name: " << params_.name
                    << " json: " << body;
        } else {
          VLOG(1) << "Sending fetch private endpoint request with name: " << params_.name;
        }
        return outgoing;
      },
      [this](const RpcPtr& rpc) {
        progress_reporter_("Got response for CreateOrFetchPrivateEndpoint request for: " +
                           params_.name);
        if (rpc->response()) VLOG(1) << "Response Header: " << rpc->response()->ToString();
        CreatePrivateEndpointDone(rpc);
      });
}

void CreatePrivateEndpointOp::CreatePrivateEndpointDone(const RpcPtr& rpc) {
  // Runs before the phase changes, so a retry repeats the same request: a PUT stays a PUT and a
  // GET stays a GET.
  if (RetryLater(rpc, [this] { CreateOrFetchPrivateEndpoint(); })) return;
  if (endpoint_phase_ == EndpointPhase::kCreate) {
    if (IsCheckAndSetPermissionError(rpc, false)) {
      CleanupAndFinishOp();
      return;
    }
    // The PUT's reply body is not read; the endpoint's state comes from later GETs. The phase must
    // change before PollAgain, or the next call would send the PUT again.
    endpoint_phase_ = EndpointPhase::kFetch;
    if (!PollAgain(&CreatePrivateEndpointOp::CreateOrFetchPrivateEndpoint)) CleanupAndFinishOp();
    return;
  }
  PrivateEndpointConfig response;
  // Order matters: each check makes the next access valid, and the connection count is tested
  // before element 0 is read. An endpoint with several connections is refused, as just one is
  // examined below.
  if (IsCheckAndSetErrors(rpc, &response) ||
      SanityCheckFailed(response.has_properties(), "response.has_properties()") ||
      SanityCheckFailed(response.properties().private_link_service_connections().size() == 1,
                        "response.properties().private_link_service_connections().size() == 1") ||
      SanityCheckFailed(response.properties().private_link_service_connections(0).has_properties(),
                        "response.properties(). private_link_service_connections(0).has_properties()")) {
    CleanupAndFinishOp();
    return;
  }
  const auto& props = response.properties();
  const auto& connection = props.private_link_service_connections(0).properties();
  const std::string& e = props.provisioning_state();
  const std::string& c = connection.provisioning_state();
  const std::string& s = connection.connection_status().status();
  // Ready means that the endpoint and its connection are both provisioned and the connection is
  // approved. The id must be present too, because cleanup takes a non-empty id as proof of a
  // confirmed endpoint.
  if (e == "Succeeded" && c == "Succeeded" && s == "Approved" && !response.id().empty()) {
    // Stored before the DNS checks, so a failure from here on, even of those checks, no longer
    // leads to deletion of the endpoint.
    result_->private_endpoint_id = response.id();
    // The result holds one FQDN and one address, so a reply with none or several of either is
    // refused.
    if (SanityCheckFailed(props.custom_dns_configs().size() == 1,
                          "response.properties().custom_dns_configs().size() == 1") ||
        SanityCheckFailed(props.custom_dns_configs(0).has_fqdn(),
                          "response.properties().custom_dns_configs(0).has_fqdn()") ||
        SanityCheckFailed(props.custom_dns_configs(0).ip_addresses().size() == 1,
                          "response.properties().custom_dns_configs(0). ip_addresses().size() == "
                          "1")) {
      CleanupAndFinishOp();
      return;
    }
    result_->fqdn = props.custom_dns_configs(0).fqdn();
    result_->private_ip_address = props.custom_dns_configs(0).ip_addresses(0);
    LOG(INFO) << "Private endpoint created successfully.";
    CreateDnsRecordForProxyVM();
    return;
  }
  // Waits only while something is updating and the connection is approved. Endpoint "Updating"
  // with status "Approved" polls again; endpoint "Updating" with status "Pending" fails at once,
  // without using up the wait.
  if ((e == "Updating" || c == "Updating") && s == "Approved") {
    if (!PollAgain(&CreatePrivateEndpointOp::CreateOrFetchPrivateEndpoint)) CleanupAndFinishOp();
    return;
  }
  SetError(ErrorProto::kCloudInternalError,
           "Private link service connection status is not approved,'connection status' is: " + s);
  TraceError(error_detail_);
  CleanupAndFinishOp();
}

// Runs up to three times for one endpoint: kCheck reads the record, kCreate writes it if it is
// missing, and kVerify reads it back.
void CreatePrivateEndpointOp::CreateDnsRecordForProxyVM() {
  if (zone_path_.empty()) {
    LOG(INFO) << "private dns zone id empty not creating dns record for PE : " << params_.name;
    CleanupAndFinishOp();
    return;
  }
  LOG(INFO) << "Creating DNS Record for private endpoint with name : " << params_.name
            << " with FQDN : " << result_->fqdn;
  // The zone is already in the URL, so the record is named by the FQDN's leading label and not by
  // the whole name.
  const std::string record = GetDomainFromFQDN(result_->fqdn);
  if (SanityCheckFailed(!record.empty(), "!fqdn_prefix.empty()")) {
    CleanupAndFinishOp();
    return;
  }
  // Captured by value below, so the request and the handler for its reply agree on the phase.
  const DnsPhase phase = dns_phase_;
  std::string body;
  if (phase == DnsPhase::kCreate) {
    CreateDnsRecordConfig config;
    config.mutable_properties()->set_ttl(3600);
    config.mutable_properties()->add_a_records()->set_ip_addresses(result_->private_ip_address);
    CHECK(PrintRequestJson(config, &body));
  }
  SendRetried(
      [this, phase, record, body] {
        OutgoingRequest outgoing;
        outgoing.url = StringPrintf("%s%s/A/%s?api-version=2018-09-01", Endpoint().c_str(),
                                zone_path_.c_str(), record.c_str());
        LOG(INFO) << "Creating dns record for proxy vm using url: " << outgoing.url;
        if (phase == DnsPhase::kCreate) {
          // Creates only: a record that appeared meanwhile is not
          // overwritten (412).
          outgoing.method = util::net::kPut;
          outgoing.headers.emplace_back("If-None-Match", "*");
          outgoing.body = body;
          LOG(INFO) << "Sending create dns record for proxy request with name: " << params_.name
                    << " json: " << body;
        } else {
          LOG(INFO) << "Sending fetch dns record request with name: " << params_.name;
        }
        return outgoing;
      },
      [this, phase](const RpcPtr& rpc) {
        // kCheck has its own handler because a missing record is a normal answer there. kCreate
        // and kVerify share the other one, which tells them apart by dns_phase_.
        if (phase == DnsPhase::kCheck) {
          CheckIfDnsRecordAlreadyExists(rpc);
          return;
        }
        progress_reporter_("Got response for CreateDnsRecordForProxyVM request for: " +
                           params_.name);
        if (rpc->response()) LOG(INFO) << "Response Header: " << rpc->response()->ToString();
        CreateDnsRecordForProxyVmDone(rpc);
      });
}

void CreatePrivateEndpointOp::CheckIfDnsRecordAlreadyExists(const RpcPtr& rpc) {
  LOG(INFO) << "In CheckIfDnsRecordAlreadyExists got response code : "
            << (rpc->response() ? rpc->response()->http_status() : -1);
  if (RetryLater(rpc, [this] { CreateDnsRecordForProxyVM(); })) return;
  // No record yet is the expected case. The error has to be cleared, or the op would go on with a
  // failure recorded, and the phase must move to kCreate before the call so that it sends a PUT.
  if (error_ == ErrorProto::kNonExistent) {
    SetError(ErrorProto::kNoError, "");
    dns_phase_ = DnsPhase::kCreate;
    CreateDnsRecordForProxyVM();
    return;
  }
  CreateDnsRecordConfig record;
  // Exactly one address is required, since the comparison below looks at entry 0 alone.
  if (IsCheckAndSetErrors(rpc, &record) ||
      SanityCheckFailed(record.has_properties(), "response.has_properties()") ||
      SanityCheckFailed(record.properties().a_records().size() == 1,
                        "response.properties().a_records().size() == 1")) {
    CleanupAndFinishOp();
    return;
  }
  const std::string& ip = record.properties().a_records(0).ip_addresses();
  // The record already points at this endpoint, for example after an earlier run, so there is
  // nothing to write and the op ends without an error.
  if (ip == result_->private_ip_address) {
    LOG(INFO) << "Requested IP and IP from response are same";
    CleanupAndFinishOp();
    return;
  }
  // The name is taken by another address. The record is left as it is and the op fails; the
  // endpoint stays, because its id is already in the result.
  SetError(ErrorProto::kNameAlreadyExists,
           "Couldnt create dns record fqdn with different ip already present fqdn name : " +
               result_->fqdn + " ip in record :" + ip + " ip in PE :" +
               result_->private_ip_address);
  TraceError(error_detail_);
  CleanupAndFinishOp();
}

void CreatePrivateEndpointOp::CreateDnsRecordForProxyVmDone(const RpcPtr& rpc) {
  if (RetryLater(rpc, [this] { CreateDnsRecordForProxyVM(); })) return;
  if (dns_phase_ == DnsPhase::kCreate) {
    if (IsCheckAndSetPermissionError(rpc, false)) {
      CleanupAndFinishOp();
      return;
    }
    // Changed before PollAgain, so the delayed call reads the record back and does not write it a
    // second time.
    dns_phase_ = DnsPhase::kVerify;
    if (!PollAgain(&CreatePrivateEndpointOp::CreateDnsRecordForProxyVM)) CleanupAndFinishOp();
    return;
  }
  CreateDnsRecordConfig record;
  const int status = rpc->response() ? rpc->response()->http_status() : -1;
  if (!IsCheckAndSetErrors(rpc, &record) &&
      !SanityCheckFailed(record.has_properties(), "response.has_properties()")) {
    // The return value is ignored on purpose: the check records its own error, and the op finishes
    // either way. A missing response gives -1 and so fails here.
    SanityCheckFailed(status == 201 || status == 200,
                      "curl_http_rpc->response()->raw_http_status_code() == 201 || "
                      "curl_http_rpc->response()->raw_http_status_code() == 200");
  }
  CleanupAndFinishOp();
}

// Deletes the endpoint only when the op has failed and no id was stored. A failure in the DNS step
// comes after the id is set, so it keeps the endpoint.
void CreatePrivateEndpointOp::CleanupAndFinishOpHelper() {
  if (error_ == ErrorProto::kNoError || !result_->private_endpoint_id.empty()) {
    CleanupAndFinishOp();
    return;
  }
  LOG(INFO) << "Trying to delete the private endpoint.";
  AzureConnectorInterface::DeletePrivateEndpointParams params;
  params.op_context = params_.op_context;
  params.connector_context = params_.connector_context;
  params.progress_reporter = params_.progress_reporter;
  params.name = params_.name;
  params.resource_group_name = params_.resource_group_name;
  // Both this and the address are still empty here: they are filled in after the id, and an id
  // would have ended this method above.
  params.fqdn = result_->fqdn;
  params.private_ip_address = result_->private_ip_address;
  auto deletion = std::make_shared<DeletePrivateEndpointOp>(std::move(params));
  // Capturing deletion keeps that op alive until it reports. Its failure is only logged, so error_
  // still tells the caller why the creation failed.
  std::function<void()> done = [this, deletion] {
    if (deletion->error() != ErrorProto::kNoError) {
      LOG(ERROR) << "Deletion of PE failed due to : " << deletion->error_detail();
    } else {
      LOG(INFO) << "Private endpoint deleted successfully.";
    }
    CleanupAndFinishOp();
  };
  runner_->Wrap(&done, false, false, true);
  muter_.Wrap(&done);
  deletion->Start(std::move(done), true, nullptr);
}

}  // namespace velantra::kavix::cloud::azure
