#pragma once

// A stand-in for the Azure endpoints the connector calls: HTTPS on
// loopback under the real host names (a CA and a certificate made at
// start), Azure AD and ADFS token services, the Azure Stack metadata
// endpoint, Resource Manager routes with their own Bearer tokens, status
// URLs minted on itself, scripted faults and a request log with secrets
// masked. Clients reach it through the connect-to list it writes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace Json {
class Value;
}  // namespace Json

namespace velantra::kavix::cloud::azure::testing {

class AzureStandIn {
 public:
  struct Options {
    // Folder for the CA file and the connect-to list; empty: a new
    // temporary folder, removed with the stand-in.
    std::string dir;
    // The service principal it accepts.
    std::string subscription_id = "00000000-0000-0000-0000-000000000001";
    std::string tenant_id = "tenant-0001";
    std::string client_id = "client-0001";
    std::string client_secret = "s3cr+t/=&x";
    // The Azure Stack hub it plays.
    std::string stack_region = "local";
    std::string stack_domain = "azurestack.test";
    // Further host names for the certificate (exact or "*.domain").
    std::vector<std::string> extra_hosts;
    // Extra connect-to entries put before the stand-in's own (for example a
    // blob emulator on another port).
    std::vector<std::string> extra_connect_to;
    // Deployment family: the port a running VM listens on at its private
    // address (0: none listens).
    int node_port = 0;
    // Run commands run their script under /bin/sh (parameters in its
    // environment) instead of answering canned outputs.
    bool run_scripts = false;
    // A file that gets one JSON line per request: method, url, headers,
    // body, status and reply, secrets masked (empty: none).
    std::string request_log;
  };

  // How the token services answer.
  enum class TokenReply {
    kNormal,
    kWrongResource,
    kLowerCaseBearer,   // Azure AD says "bearer"
    kNumericExpiresIn,  // Azure AD sends expires_in as a number
    kStaleExpiresOn,    // expires_on in the past
    kFarExpiresOn,      // expires_on after 2038, with a matching expires_in
    kUpperCaseBearer,   // ADFS says "Bearer"
    kOtherAudience,     // the token is good for another audience than asked
  };

  // A scripted fault: requests whose method and lower-cased path match are
  // answered with `status` (or dropped, or delayed) `count` times (-1: for
  // ever).
  using Fault = ::velantra::kavix::cloud::testing::StandInFault;

  struct LoggedRequest {
    std::string method;
    std::string host;
    // Path and query, signatures and tokens masked.
    std::string target;
    int status = 0;
  };

  explicit AzureStandIn(Options options);
  AzureStandIn() : AzureStandIn(Options()) {}
  ~AzureStandIn();

  AzureStandIn(const AzureStandIn&) = delete;
  AzureStandIn& operator=(const AzureStandIn&) = delete;

  int port() const { return port_; }
  const Options& options() const { return options_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& connect_to_file() const { return connect_to_file_; }
  // The connect-to entries, comma-separated (--curl_http_default_connect_to).
  std::string ConnectToList() const;
  // The CA certificate in PEM form.
  std::string CaPem() const;
  // A certificate and key for `hosts`, issued by the stand-in's CA, as PEM
  // files in its folder (for servers beside it, such as a blob emulator).
  std::pair<std::string, std::string> IssueCertificateFiles(const std::vector<std::string>& hosts,
                                                           const std::string& name);

  void SetTokenReply(TokenReply reply);
  void AddFault(Fault fault);
  void ClearFaults();

  // --- Compute family (azure_stand_in_compute.cc): managed disks,
  // snapshots, disk accesses and VMs, kept per resource path ("path" below:
  // the part after "/subscriptions/<id>", e.g.
  // "/resourceGroups/rg/providers/Microsoft.Compute/disks/d1"; any case).
  // A PUT stores its body exactly as sent; a PATCH merges into it.
  struct ComputeCall {
    std::string method;
    std::string target;  // as sent
    std::map<std::string, std::string> headers;  // names lower case
    std::string body;    // as sent
  };
  void PutComputeResource(const std::string& path, const std::string& json);
  // The stored body; empty when there is none.
  std::string ComputeResource(const std::string& path) const;
  // Provisioning states that the PUT's reply and later GETs of `path`
  // report in turn (the last repeats); default "Succeeded".
  void SetComputeStates(const std::string& path, std::vector<std::string> states);
  // "privateEndpointConnections" arrays (JSON text) that GETs of a disk
  // access report in turn (the last repeats); default none.
  void SetDiskAccessConnections(const std::string& path, std::vector<std::string> arrays);
  // How a DELETE of an existing resource at `path` is answered: `status`;
  // a 202 with `location` names a status URL (202 once, then 200); with
  // `async_statuses` an Azure-AsyncOperation URL reporting them in turn.
  // `conflicts` 409s come first. Default 200.
  struct DeleteReply {
    int status = 200;
    bool location = false;
    std::vector<std::string> async_statuses;
    int conflicts = 0;
  };
  void SetComputeDeleteReply(const std::string& path, DeleteReply reply);
  // beginGetAccess and endGetAccess of `path`: `status` and, with
  // `async_statuses`, the status URL in a header spelled `header` whose
  // statuses come in turn; a grant's final "Succeeded" carries `sas` as its
  // accessSAS (none when empty). Defaults: a grant answers 202 with
  // "Azure-AsyncOperation" and one "Succeeded" with a fresh SAS URL; a
  // revocation answers 200.
  struct AccessScript {
    int status = 202;
    std::string header = "Azure-AsyncOperation";
    std::vector<std::string> async_statuses = {"Succeeded"};
    bool default_sas = true;
    std::string sas;
  };
  void SetGrantScript(const std::string& path, AccessScript script);
  void SetRevokeScript(const std::string& path, AccessScript script);
  // Whether a grant of `path` is open (granted and not revoked).
  bool AccessOpen(const std::string& path) const;
  // SAS URLs the stand-in has handed out.
  std::vector<std::string> IssuedSasUrls() const;
  // An Azure-AsyncOperation status URL reporting `statuses` in turn (the
  // last repeats); "Succeeded" carries `output_json` as properties.output.
  std::string MintAsyncOperation(std::vector<std::string> statuses,
                                 const std::string& output_json = "");
  std::vector<ComputeCall> ComputeCalls() const;

  // A status URL on the ARM host: `polls` answers of 202 (each with a new
  // Location, or an Azure-AsyncOperation header when `async_header`), then
  // `final_status` with `final_body`.
  std::string MintStatusUrl(int polls, int final_status, const std::string& final_body,
                            const std::string& host = "management.azure.com",
                            bool async_header = false);
  // Scripted faults from a file, one a line: METHOD PATH_PREFIX STATUS COUNT
  // [RETRY_AFTER_SECS [DELAY_MSECS [drop]]]; "-" for any method or path.
  bool LoadFaultScript(const std::string& path);
  // The classic XML status of an operation id: the states in order; the
  // last one repeats. A state "!xml" answers a body that is not XML.
  void SetOperationStates(const std::string& operation_id, std::vector<std::string> states);

  std::vector<LoggedRequest> Log() const;
  void ClearLog();
  int in_flight() const { return server_->in_flight(); }
  int peak_in_flight() const { return server_->peak_in_flight(); }
  void ResetPeak() { server_->ResetPeak(); }
  // Holds every request to the ping route until ReleaseHeld (or the
  // stand-in ends): for tests that count requests in flight.
  void HoldPings(bool hold);
  int held() const;
  // Tokens the stand-in has issued (for tests that look for leaks).
  std::vector<std::string> IssuedTokens() const;
  // `text` with every secret the stand-in knows of (client secret, tokens,
  // account keys, SAS signatures) and the values of members and form fields
  // named like passwords, secrets, keys and tokens replaced by "<masked>".
  std::string MaskSecrets(const std::string& text) const;
  // Every secret the stand-in knows of, as given out and URL-encoded (for
  // tests that grep a whole road's files for them).
  std::vector<std::string> KnownSecrets() const;
  int64_t requests() const { return server_->requests(); }

  // --- Storage family: storage accounts (Resource Manager) and a small blob
  // service of the stand-in's own for the hosts "<account>.blob.<suffix>".
  struct StoredBlob {
    std::string data;
    bool page_blob = false;
    int64_t etag = 0;
    // Copy states still to report, front first; the last one stays.
    std::deque<std::string> copy_states;
    std::string copy_description;
    std::string copy_source;
    std::string pending_data;
  };
  // An account both the Resource Manager routes and the blob service know.
  void AddStorageAccount(const std::string& resource_group, const std::string& name,
                         std::vector<std::string> keys = {}, const std::string& kind = "StorageV2",
                         const std::string& provisioning_state = "Succeeded");
  // The keys of an account (made up when it was created without any).
  std::vector<std::string> StorageKeys(const std::string& account) const;
  // listKeys of `account` answers with this body instead.
  void SetListKeysBody(const std::string& account, const std::string& body);
  // listKeys of every account answers keys that are valid Base64 but not
  // the account's (keys rotated since): Shared Key requests signed with
  // them are refused.
  void SetStaleListKeys(bool stale);
  // 202 replies (status polls) before a storage account PUT is final.
  void SetAccountCreatePolls(int polls);
  void SetAccountProvisioningState(const std::string& account, const std::string& state);
  // Entries per page of the storage listings (accounts, containers, blobs).
  void SetStorageListPageSize(int entries);
  // The next container or blob listing starts with a page without entries
  // that names the first page as its next one.
  void AddEmptyStorageListPage();
  // States that the next copy reports: the copy reply takes the first, each
  // status read the next; data moves on "success".
  void ScriptCopyStates(std::vector<std::string> states, const std::string& description = "");
  bool GetStoredBlob(const std::string& account, const std::string& container,
                     const std::string& blob, StoredBlob* out) const;
  void PutStoredBlob(const std::string& account, const std::string& container,
                     const std::string& blob, const std::string& data, bool page_blob);
  std::vector<std::string> StoredContainers(const std::string& account) const;
  // Request bodies the storage routes received, by action ("put_account",
  // "listaccountsas", "listservicesas").
  std::string LastStorageBody(const std::string& action) const;
  // Headers (lower-case names) of the last blob-service request.
  std::map<std::string, std::string> LastBlobRequestHeaders() const;
  // Keys and SAS tokens the stand-in handed out (for tests that look for
  // leaks).
  std::vector<std::string> IssuedStorageSecrets() const;
  // A read SAS for one blob, as Resource Manager would hand it out.
  std::string BlobReadSas(const std::string& account, const std::string& container,
                          const std::string& blob, const std::string& expiry = "2100-01-01T00:00:00Z");
  // Why each copy from another account was refused for its source SAS.
  std::vector<std::string> RefusedCopySources() const;
  // --- Network family (azure_stand_in_network.cc): resource groups,
  // virtual networks, subnets, security groups, availability sets, NICs,
  // public IPs, private endpoints and private DNS A records, kept per
  // resource path (lower case, below "/subscriptions/<id>").

  // A request of the network routes as it arrived.
  struct NetworkCall {
    std::string method;
    std::string target;  // as sent
    std::map<std::string, std::string> headers;  // names lower case
    std::string body;    // as sent
  };
  // Stores `json` as the resource at `path` (e.g.
  // "/resourceGroups/rg/providers/Microsoft.Network/publicIPAddresses/ip").
  void PutNetworkResource(const std::string& path, const std::string& json);
  // The stored resource; empty when there is none.
  std::string NetworkResource(const std::string& path) const;
  // Listings of a collection kind ("resourcegroups", "virtualnetworks",
  // "subnets", "networksecuritygroups", "availabilitysets") answer pages of
  // these sizes in turn (the last size repeats); default one page.
  void SetListPageSizes(const std::string& kind, std::vector<int> sizes);
  // The next `method` request of `path` is answered with `status` and
  // `body` (a 202 with `location` also gets a Location header whose URL
  // answers 202 once, then 204), whatever the state.
  void ScriptNetworkReply(const std::string& method, const std::string& path, int status,
                          const std::string& body, bool location = false);
  // Provisioning states a resource group reports: the PUT's reply takes the
  // first, each later GET the next; the last repeats.
  void SetResourceGroupStates(const std::string& name, std::vector<std::string> states);
  // The (endpoint, connection, connection status) triples successive GETs
  // of a private endpoint report; the last repeats. Default Succeeded,
  // Succeeded, Approved.
  struct EndpointState {
    std::string endpoint;
    std::string connection;
    std::string status;
  };
  void SetPrivateEndpointStates(const std::string& name, std::vector<EndpointState> states);
  std::vector<NetworkCall> NetworkCalls() const;

  // --- VM family (azure_stand_in_vm.cc): virtual machines per resource
  // group, run command with canned outputs, VM sizes per location.

  // Stores `json` as VM `name` of `resource_group` (its "id" and "name"
  // are set).
  void PutVm(const std::string& resource_group, const std::string& name, const std::string& json);
  // The stored VM; empty when there is none.
  std::string Vm(const std::string& resource_group, const std::string& name) const;
  // VM listings answer pages of this many VMs (0: one page).
  void SetVmPageSize(int size);
  // What a run command prints when its script (lines joined by "\n")
  // matches `script_regex`; the first match wins. The script's closing
  // echo lines are printed after `stdout_text` unless `stops_early`.
  struct RunOutput {
    std::string script_regex;
    std::string stdout_text;
    std::string stderr_text;
    bool stops_early = false;
    int exit_code = 0;
  };
  void AddRunCommandOutput(RunOutput output);
  // The next `count` run commands are refused with the 409 of a run still
  // in progress.
  void SetRunCommandBusy(int count);
  // Run commands answer 200 with their output at once (no 202).
  void SetRunCommandAtOnce(bool at_once);
  // Polls a run command's status URL answers 202 before its output.
  void SetRunCommandPolls(int polls);
  // The "value" list of the sizes of `location` (JSON array text).
  void SetVmSizes(const std::string& location, const std::string& json_array);
  // Provisioning states that the GETs after the next VM PUT report, one per
  // GET; the last one stays (none: "Succeeded" at once).
  void SetVmProvisioningStates(std::vector<std::string> states);
  // Cloned-VM deployments (a template declaring "vmName"): states that the
  // GETs of the next such deployment report, the last one staying (none:
  // "Succeeded"). A deployment creates its VM and "<vm>VMNic" on PUT.
  void SetDeploymentStates(std::vector<std::string> states);
  std::vector<NetworkCall> VmCalls() const;

  // --- Deployment family (azure_stand_in_deploy.cc): template deployments
  // that make what the cluster templates declare (per VM j of a group a NIC
  // with address vmIpAddresses[vmStartIndex + j] in the VPN subnet, and the
  // VM), node listeners of running VMs, scripts run for run commands.

  // The VPN network the cluster joins: its group, the network and one
  // subnet with `prefix`.
  void SeedVpnNetwork(const std::string& resource_group, const std::string& vnet,
                      const std::string& subnet, const std::string& prefix);
  // States the next deployments' status reads report in turn (the last
  // repeats); each deployment takes the next script, default
  // {"Running", "Succeeded"}. "Succeeded" makes the resources.
  void ScriptDeploymentStates(std::vector<std::string> states);
  // VMs at these addresses never run: no listener.
  void SetDeadNodes(std::set<std::string> ips);
  // The deployment as the stand-in keeps it (what its history shows); empty
  // when there is none.
  std::string StoredDeployment(const std::string& resource_group, const std::string& name) const;
  std::vector<std::string> DeploymentNames() const;
  // The body of the last deployment PUT, as it arrived.
  std::string LastDeploymentRequest() const;
  // Addresses with a listener now.
  std::vector<std::string> NodeListeners() const;
  // Closes the listeners of VMs that no longer exist.
  void SyncNodeListeners();
  // What the stand-in holds, as JSON: "groups", "nics", "vms", "accounts",
  // "blobs" (account/container/blob), "deployments", "listeners".
  std::string StateSummaryJson() const;
  // --- Lifecycle family (azure_stand_in_lifecycle.cc): VM power actions
  // (start, deallocate, restart at 2016-04-30-preview, answered 202 with a
  // Location URL) and resource-group deletion (2015-01-01) that takes the
  // group's content with it.
  // "running" or "deallocated"; "running" for a VM no action has touched,
  // empty for a VM the stand-in does not hold.
  std::string VmPowerState(const std::string& resource_group, const std::string& name) const;
  // 202 answers a power action's Location URL gives before its 200.
  void SetPowerActionPolls(int polls);
  // What the stand-in holds of a resource group (the group itself, network
  // and compute resources, VMs, storage accounts), as lower-case paths.
  std::vector<std::string> GroupContents(const std::string& resource_group) const;
  std::vector<NetworkCall> LifecycleCalls() const;

 private:
  using Request = ::velantra::kavix::cloud::testing::StandInRequest;
  using Response = ::velantra::kavix::cloud::testing::StandInResponse;
  struct StatusUrl {
    int polls_left = 0;
    int final_status = 200;
    std::string final_body;
    bool async_header = false;
  };

  Response Handle(const Request& req);
  Response Route(const Request& req);
  Response RouteToken(const Request& req, bool adfs);
  Response RouteArm(const Request& req);
  // --- Compute family state (azure_stand_in_compute.cc), under mu_.
  // kUnhandled: not a compute path.
  Response RouteCompute(const Request& req);
  Response RouteComputeLocked(const Request& req, const std::string& rest);
  std::string NextComputeState(const std::string& key);
  std::string MintAsyncOperationLocked(std::vector<std::string> statuses,
                                       const std::string& output_json);
  Response AccessReply(const Request& req, const std::string& key, bool grant);
  struct AsyncOperation {
    std::deque<std::string> statuses;
    std::string output_json;
  };
  std::map<std::string, std::string> compute_resources_;  // lower-cased path -> JSON
  std::map<std::string, std::deque<std::string>> compute_states_;
  std::map<std::string, std::deque<std::string>> compute_connections_;
  std::map<std::string, DeleteReply> compute_delete_replies_;
  std::map<std::string, AccessScript> compute_grants_;
  std::map<std::string, AccessScript> compute_revokes_;
  std::set<std::string> compute_open_access_;
  std::vector<std::string> compute_sas_urls_;
  std::map<std::string, AsyncOperation> compute_async_ops_;
  std::vector<ComputeCall> compute_calls_;
  std::string NewToken(const std::string& audience);
  void WriteFiles();

  Options options_;
  std::string tmp_dir_;
  std::string ca_file_;
  std::string connect_to_file_;
  std::vector<std::string> hosts_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInCa> ca_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInServer> server_;
  int port_ = 0;
  std::atomic<bool> stop_{false};

  mutable std::mutex mu_;
  std::condition_variable cv_;
  TokenReply token_reply_ = TokenReply::kNormal;
  ::velantra::kavix::cloud::testing::StandInFaults faults_;
  std::map<std::string, StatusUrl> status_urls_;
  std::map<std::string, std::deque<std::string>> operation_states_;
  std::map<std::string, std::string> tokens_;  // token -> audience it was issued for
  std::string MaskSecretsLocked(const std::string& text) const;
  std::vector<std::string> KnownSecretsLocked() const;
  // The 401 for a request to Resource Manager without a token it issued
  // for that host's audience; status kUnhandled when the token is good.
  Response CheckArmToken(const Request& req);
  void WriteRequestLog(const Request& req, const Response& resp);
  std::vector<LoggedRequest> log_;
  std::map<std::string, std::string> resource_groups_;  // lower-cased name -> JSON
  bool hold_pings_ = false;
  int held_ = 0;
  int64_t next_id_ = 0;

  // --- Storage family (azure_stand_in_storage.cc); its routes answer the
  // shared kUnhandled marker below for requests that are not theirs.
  struct StoredAccount {
    std::string resource_group;  // lower case
    std::string name;
    std::string kind;
    std::string provisioning_state;
    std::vector<std::string> keys;
    std::string list_keys_body;
    std::map<std::string, std::map<std::string, StoredBlob>> containers;
  };
  // Answers kUnhandled for requests that are not the storage family's.
  Response RouteStorage(const Request& req);
  Response RouteStorageArm(const Request& req, const std::string& rest);
  Response RouteBlobService(const Request& req, const std::string& account);
  std::string AccountSasToken(const StoredAccount& account, const std::string& start,
                              const std::string& expiry, const std::string& permission);
  std::map<std::string, StoredAccount> storage_accounts_;  // by name
  std::map<std::string, std::string> storage_bodies_;
  std::map<std::string, std::string> last_blob_headers_;
  std::vector<std::string> storage_secrets_;
  std::vector<std::string> refused_copy_sources_;
  std::deque<std::string> scripted_copy_states_;
  std::string scripted_copy_description_;
  int account_create_polls_ = 1;
  bool stale_list_keys_ = false;
  int storage_page_size_ = 1000;
  int empty_list_pages_ = 0;
  // --- Network family state (azure_stand_in_network.cc), under mu_.
  static constexpr int kUnhandled = -1;
  Response RouteNetwork(const Request& req);
  Response RouteNetworkLocked(const Request& req, const std::string& rest);
  struct ScriptedReply {
    std::string method;
    std::string path;
    int status = 200;
    std::string body;
    bool location = false;
  };
  std::map<std::string, std::string> net_resources_;  // lower-cased path -> JSON
  std::map<std::string, std::vector<int>> net_page_sizes_;
  std::deque<ScriptedReply> net_scripts_;
  std::map<std::string, std::deque<std::string>> net_rg_states_;
  std::map<std::string, std::deque<EndpointState>> net_pe_states_;
  std::vector<NetworkCall> net_calls_;

  // --- VM family state (azure_stand_in_vm.cc), under mu_.
  Response RouteVm(const Request& req);
  Response RouteVmLocked(const Request& req, const std::string& rest);
  Response RouteCloneDeploymentLocked(const Request& req, const std::vector<std::string>& segs,
                                      const Json::Value& body);
  std::string RunScript(const std::string& script);
  std::map<std::string, std::string> vms_;  // lower-cased path -> JSON
  std::vector<std::string> next_vm_states_;
  std::vector<std::string> next_deployment_states_;
  std::map<std::string, std::deque<std::string>> deployment_states_;  // path -> states
  std::map<std::string, std::deque<std::string>> vm_states_;  // path -> states to report
  int vm_page_size_ = 0;
  std::vector<RunOutput> vm_run_outputs_;
  int vm_busy_left_ = 0;
  bool vm_run_at_once_ = false;
  int vm_run_polls_ = 1;
  std::map<std::string, std::string> vm_sizes_;  // lower-cased location -> JSON array
  std::vector<NetworkCall> vm_calls_;

  // --- Deployment family state (azure_stand_in_deploy.cc), under mu_.
  Response RouteDeploy(const Request& req);
  Response RouteDeployLocked(const Request& req, const std::string& rest);
  Response RunScriptCommand(const Request& req, const std::string& vm_path);
  void MakeDeploymentResources(const std::string& group, const std::string& parameters_json);
  // 400 with Resource Manager's code when an address the deployment's NICs
  // would take is not an IPv4 address, lies outside the VPN subnet or is
  // held by another NIC (or twice in the deployment); else kUnhandled.
  Response CheckDeploymentAddresses(const std::string& group, const Json::Value& parameters);
  void SyncNodeListenersLocked();
  void ListenLoop();
  void StopDeployFamily();
  struct Deployment {
    std::string stored;  // JSON kept for GETs
    std::deque<std::string> states;
    bool made = false;
  };
  std::map<std::string, Deployment> deployments_;  // lower-cased path
  std::string last_deployment_request_;
  std::deque<std::vector<std::string>> deployment_scripts_;
  std::set<std::string> dead_nodes_;
  std::map<std::string, int> node_listeners_;  // ip -> listening fd
  std::thread listen_thread_;
  // --- Lifecycle family state (azure_stand_in_lifecycle.cc), under mu_.
  Response RouteLifecycle(const Request& req);
  std::map<std::string, std::string> vm_power_states_;  // lower-cased VM path -> state
  int power_action_polls_ = 1;
  std::vector<NetworkCall> lifecycle_calls_;
};

}  // namespace velantra::kavix::cloud::azure::testing
