// The management REST root client: one tag client per tag of the API, all
// sharing one transport and one formats registry.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qa/lib/restRuntime/operation.h"
#include "qa/lib/swaggerConnector/client/access_tokens/access_tokens.h"
#include "qa/lib/swaggerConnector/client/active_directory/active_directory.h"
#include "qa/lib/swaggerConnector/client/alert_delivery_rules/alert_delivery_rules.h"
#include "qa/lib/swaggerConnector/client/alerts/alerts.h"
#include "qa/lib/swaggerConnector/client/analytics/analytics.h"
#include "qa/lib/swaggerConnector/client/audit/audit.h"
#include "qa/lib/swaggerConnector/client/backup_jobs/backup_jobs.h"
#include "qa/lib/swaggerConnector/client/backup_sources/backup_sources.h"
#include "qa/lib/swaggerConnector/client/certificates/certificates.h"
#include "qa/lib/swaggerConnector/client/clone/clone.h"
#include "qa/lib/swaggerConnector/client/clone_application/clone_application.h"
#include "qa/lib/swaggerConnector/client/cluster/cluster.h"
#include "qa/lib/swaggerConnector/client/cluster_partitions/cluster_partitions.h"
#include "qa/lib/swaggerConnector/client/clusters/clusters.h"
#include "qa/lib/swaggerConnector/client/destroy_clone/destroy_clone.h"
#include "qa/lib/swaggerConnector/client/disks/disks.h"
#include "qa/lib/swaggerConnector/client/download_files/download_files.h"
#include "qa/lib/swaggerConnector/client/export/export.h"
#include "qa/lib/swaggerConnector/client/file/file.h"
#include "qa/lib/swaggerConnector/client/groups/groups.h"
#include "qa/lib/swaggerConnector/client/import_operations/import_operations.h"
#include "qa/lib/swaggerConnector/client/nodes/nodes.h"
#include "qa/lib/swaggerConnector/client/principals/principals.h"
#include "qa/lib/swaggerConnector/client/privileges/privileges.h"
#include "qa/lib/swaggerConnector/client/protection_jobs/protection_jobs.h"
#include "qa/lib/swaggerConnector/client/protection_policies/protection_policies.h"
#include "qa/lib/swaggerConnector/client/protection_runs/protection_runs.h"
#include "qa/lib/swaggerConnector/client/protection_sources/protection_sources.h"
#include "qa/lib/swaggerConnector/client/recover_application/recover_application.h"
#include "qa/lib/swaggerConnector/client/remote_cluster/remote_cluster.h"
#include "qa/lib/swaggerConnector/client/remote_restore/remote_restore.h"
#include "qa/lib/swaggerConnector/client/reports/reports.h"
#include "qa/lib/swaggerConnector/client/restore/restore.h"
#include "qa/lib/swaggerConnector/client/restore_app/restore_app.h"
#include "qa/lib/swaggerConnector/client/restore_files/restore_files.h"
#include "qa/lib/swaggerConnector/client/restore_tasks/restore_tasks.h"
#include "qa/lib/swaggerConnector/client/roles/roles.h"
#include "qa/lib/swaggerConnector/client/s_m_b_file_opens/s_m_b_file_opens.h"
#include "qa/lib/swaggerConnector/client/scheduler/scheduler.h"
#include "qa/lib/swaggerConnector/client/search_files/search_files.h"
#include "qa/lib/swaggerConnector/client/search_vms/search_vms.h"
#include "qa/lib/swaggerConnector/client/snmp/snmp.h"
#include "qa/lib/swaggerConnector/client/static_route/static_route.h"
#include "qa/lib/swaggerConnector/client/statistics/statistics.h"
#include "qa/lib/swaggerConnector/client/vaults/vaults.h"
#include "qa/lib/swaggerConnector/client/view_pooles/view_pooles.h"
#include "qa/lib/swaggerConnector/client/views/views.h"
#include "qa/lib/swaggerConnector/client/vlan/vlan.h"
#include "qa/lib/swaggerConnector/client/vm/vm.h"

namespace velantra::qa::swagger::client {

// The management service on this machine, by its loopback name.
inline constexpr std::string_view kDefaultHost = "localhost";
// Goes in front of each row's path: /disks is requested as /ivraservices/api/v1/disks.
inline constexpr std::string_view kDefaultBasePath = "/ivraservices/api/v1";

// Owns the tag clients, so it can be moved but not copied. A default-constructed one holds only
// null pointers; New() fills it. Adding a tag means adding a member here, an entry at the same
// place in Members() and in MemberNames(), a line in New() and, if the tag has rows, its table in
// AllOperations().
struct VelantraInternalREST {
  // The access token is left blank when a GenerateAccessToken reply is rendered as text, so
  // printing the result does not reveal it.
  std::unique_ptr<access_tokens::Client> AccessTokens;
  std::unique_ptr<active_directory::Client> ActiveDirectory;
  std::unique_ptr<alert_delivery_rules::Client> AlertDeliveryRules;
  std::unique_ptr<alerts::Client> Alerts;
  // Has a client here, but its table is not among those AllOperations() gathers.
  std::unique_ptr<analytics::Client> Analytics;
  std::unique_ptr<audit::Client> Audit;
  std::unique_ptr<backup_jobs::Client> BackupJobs;
  std::unique_ptr<backup_sources::Client> BackupSources;
  std::unique_ptr<certificates::Client> Certificates;
  std::unique_ptr<clone::Client> Clone;
  std::unique_ptr<clone_application::Client> CloneApplication;
  // A separate tag from Clusters below, with its own row table.
  std::unique_ptr<cluster::Client> Cluster;
  // GetClusterPartitionByID declares 404, so a missing partition comes back as a kDeclared error;
  // compare Nodes.
  std::unique_ptr<cluster_partitions::Client> ClusterPartitions;
  // RemoveProxyServer without its text path value fails with kWriter and sends nothing, since the
  // request would otherwise address the whole collection.
  std::unique_ptr<clusters::Client> Clusters;
  std::unique_ptr<destroy_clone::Client> DestroyClone;
  // An integer path value that was never set is sent as 0: UpdateDisk without parameters goes to
  // /disks/0.
  std::unique_ptr<disks::Client> Disks;
  std::unique_ptr<download_files::Client> DownloadFiles;
  // Lives in `export_`, since `export` is reserved in C++.
  std::unique_ptr<export_::Client> Export;
  std::unique_ptr<file::Client> File;
  std::unique_ptr<groups::Client> Groups;
  std::unique_ptr<import_operations::Client> ImportOperations;
  // GetNodeByID does not declare 404, so a missing node gives a kDefault error that carries the
  // decoded error body.
  std::unique_ptr<nodes::Client> Nodes;
  std::unique_ptr<principals::Client> Principals;
  std::unique_ptr<privileges::Client> Privileges;
  std::unique_ptr<protection_jobs::Client> ProtectionJobs;
  std::unique_ptr<protection_policies::Client> ProtectionPolicies;
  std::unique_ptr<protection_runs::Client> ProtectionRuns;
  std::unique_ptr<protection_sources::Client> ProtectionSources;
  std::unique_ptr<recover_application::Client> RecoverApplication;
  std::unique_ptr<remote_cluster::Client> RemoteCluster;
  std::unique_ptr<remote_restore::Client> RemoteRestore;
  std::unique_ptr<reports::Client> Reports;
  std::unique_ptr<restore::Client> Restore;
  std::unique_ptr<restore_app::Client> RestoreApp;
  std::unique_ptr<restore_files::Client> RestoreFiles;
  std::unique_ptr<restore_tasks::Client> RestoreTasks;
  std::unique_ptr<roles::Client> Roles;
  // Stands before Scheduler because capitals sort ahead of small letters in byte order.
  std::unique_ptr<s_m_b_file_opens::Client> SMBFileOpens;
  // CreateSchedulerJob declares two successes, 200 and 201, with different payload models. Check
  // the reply's suffix or the payload's description before reading fields.
  std::unique_ptr<scheduler::Client> Scheduler;
  std::unique_ptr<search_files::Client> SearchFiles;
  std::unique_ptr<search_vms::Client> SearchVms;
  // Covers /snmp/config only; the MIB file is downloaded through Clusters.
  std::unique_ptr<snmp::Client> Snmp;
  std::unique_ptr<static_route::Client> StaticRoute;
  std::unique_ptr<statistics::Client> Statistics;
  std::unique_ptr<vaults::Client> Vaults;
  // The same spelling is a string in MemberNames() and in the test's expected list, so a rename
  // must touch all three.
  std::unique_ptr<view_pooles::Client> ViewPooles;
  std::unique_ptr<views::Client> Views;
  std::unique_ptr<vlan::Client> Vlan;
  // Last, after Vlan, which a plain byte sort would not give. Re-sorting the members would break
  // the order the tests expect.
  std::unique_ptr<vm::Client> VM;
  // The same object the tag clients hold. Assigning this field directly changes nothing for them;
  // go through SetTransport() to keep both in step.
  std::shared_ptr<rest::Transport> Transport;

  // Replaces the transport here and on every tag client; the registries stay.
  void SetTransport(std::shared_ptr<rest::Transport> transport);
};

// The tag clients in member order.
std::vector<rest::TagClient*> Members(const VelantraInternalREST& c);
// Entry i names the client at entry i of Members(). The names are in static storage and outlive
// any root client.
std::span<const std::string_view> MemberNames();

// Over a caller's transport; an absent registry stays absent.
std::unique_ptr<VelantraInternalREST> New(std::shared_ptr<rest::Transport> transport,
                                          std::shared_ptr<const models::Formats> formats);
// HTTPS to the management service on this machine; without a registry the
// runtime's standard one. Sends nothing.
std::unique_ptr<VelantraInternalREST> NewHTTPClient(std::shared_ptr<const models::Formats> formats = nullptr);
// Built once, at start-up (InitDefault) or at first use.
VelantraInternalREST& Default();
// Optional: Default() builds the client by itself when this was not called. It fixes the moment of
// construction and sends nothing.
void InitDefault();

// Every row of every tag, in member order and each tag's table order.
const std::vector<const rest::OpRow*>& AllOperations();

}  // namespace velantra::qa::swagger::client
