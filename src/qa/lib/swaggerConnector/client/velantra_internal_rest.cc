/*
 * Assembles the root client and the combined operation list. New() builds one client per tag over
 * a shared transport and formats registry; NewHTTPClient() supplies an HTTPS transport and a
 * standard registry before calling it, and Default() keeps one such client for the whole process.
 * Members() gives generic access to the tag clients, which SetTransport() uses to swap the
 * transport on each. AllOperations() is independent of any client: it gathers pointers into the
 * static row tables.
 */
#include "qa/lib/swaggerConnector/client/velantra_internal_rest.h"

#include <string>

namespace velantra::qa::swagger::client {

// The pointers are borrowed: they stay valid only while `c` keeps its clients, and are null for a
// struct that New() has not filled. The order must match MemberNames(), so that entry i here is
// the client named by entry i there.
std::vector<rest::TagClient*> Members(const VelantraInternalREST& c) {
  return {
          c.AccessTokens.get(),
          c.ActiveDirectory.get(),
          c.AlertDeliveryRules.get(),
          c.Alerts.get(),
          c.Analytics.get(),
          c.Audit.get(),
          c.BackupJobs.get(),
          c.BackupSources.get(),
          c.Certificates.get(),
          c.Clone.get(),
          c.CloneApplication.get(),
          c.Cluster.get(),
          c.ClusterPartitions.get(),
          c.Clusters.get(),
          c.DestroyClone.get(),
          c.Disks.get(),
          c.DownloadFiles.get(),
          c.Export.get(),
          c.File.get(),
          c.Groups.get(),
          c.ImportOperations.get(),
          c.Nodes.get(),
          c.Principals.get(),
          c.Privileges.get(),
          c.ProtectionJobs.get(),
          c.ProtectionPolicies.get(),
          c.ProtectionRuns.get(),
          c.ProtectionSources.get(),
          c.RecoverApplication.get(),
          c.RemoteCluster.get(),
          c.RemoteRestore.get(),
          c.Reports.get(),
          c.Restore.get(),
          c.RestoreApp.get(),
          c.RestoreFiles.get(),
          c.RestoreTasks.get(),
          c.Roles.get(),
          c.SMBFileOpens.get(),
          c.Scheduler.get(),
          c.SearchFiles.get(),
          c.SearchVms.get(),
          c.Snmp.get(),
          c.StaticRoute.get(),
          c.Statistics.get(),
          c.Vaults.get(),
          c.ViewPooles.get(),
          c.Views.get(),
          c.Vlan.get(),
          c.VM.get()};
}

std::span<const std::string_view> MemberNames() {
  // The explicit size guards one way only: a fiftieth name would not compile, while a dropped one
  // would leave an empty name at the end. Static storage keeps the returned span valid after the
  // call.
  static constexpr std::array<std::string_view, 49> kNames = {"AccessTokens", "ActiveDirectory", "AlertDeliveryRules", "Alerts", "Analytics", "Audit", "BackupJobs", "BackupSources", "Certificates", "Clone", "CloneApplication", "Cluster", "ClusterPartitions", "Clusters", "DestroyClone", "Disks", "DownloadFiles", "Export", "File", "Groups", "ImportOperations", "Nodes", "Principals", "Privileges", "ProtectionJobs", "ProtectionPolicies", "ProtectionRuns", "ProtectionSources", "RecoverApplication", "RemoteCluster", "RemoteRestore", "Reports", "Restore", "RestoreApp", "RestoreFiles", "RestoreTasks", "Roles", "SMBFileOpens", "Scheduler", "SearchFiles", "SearchVms", "Snmp", "StaticRoute", "Statistics", "Vaults", "ViewPooles", "Views", "Vlan", "VM"};
  return kNames;
}

// Needs a root whose clients are all set, as New() leaves it, because the loop dereferences each
// pointer without a check.
void VelantraInternalREST::SetTransport(std::shared_ptr<rest::Transport> transport) {
  Transport = transport;
  for (rest::TagClient* t : Members(*this)) t->SetTransport(transport);
}

// Passes both pointers on as they are, so a null registry reaches each tag client as null; the
// standard one is filled in only by NewHTTPClient().
std::unique_ptr<VelantraInternalREST> New(std::shared_ptr<rest::Transport> transport,
                                          std::shared_ptr<const models::Formats> formats) {
  auto c = std::make_unique<VelantraInternalREST>();
  c->Transport = transport;
  c->AccessTokens = access_tokens::New(transport, formats);
  c->ActiveDirectory = active_directory::New(transport, formats);
  c->AlertDeliveryRules = alert_delivery_rules::New(transport, formats);
  c->Alerts = alerts::New(transport, formats);
  c->Analytics = analytics::New(transport, formats);
  c->Audit = audit::New(transport, formats);
  c->BackupJobs = backup_jobs::New(transport, formats);
  c->BackupSources = backup_sources::New(transport, formats);
  c->Certificates = certificates::New(transport, formats);
  c->Clone = clone::New(transport, formats);
  c->CloneApplication = clone_application::New(transport, formats);
  c->Cluster = cluster::New(transport, formats);
  c->ClusterPartitions = cluster_partitions::New(transport, formats);
  c->Clusters = clusters::New(transport, formats);
  c->DestroyClone = destroy_clone::New(transport, formats);
  c->Disks = disks::New(transport, formats);
  c->DownloadFiles = download_files::New(transport, formats);
  // The namespace has a trailing underscore because `export` is a C++ keyword.
  c->Export = export_::New(transport, formats);
  c->File = file::New(transport, formats);
  c->Groups = groups::New(transport, formats);
  c->ImportOperations = import_operations::New(transport, formats);
  c->Nodes = nodes::New(transport, formats);
  c->Principals = principals::New(transport, formats);
  c->Privileges = privileges::New(transport, formats);
  c->ProtectionJobs = protection_jobs::New(transport, formats);
  c->ProtectionPolicies = protection_policies::New(transport, formats);
  c->ProtectionRuns = protection_runs::New(transport, formats);
  c->ProtectionSources = protection_sources::New(transport, formats);
  c->RecoverApplication = recover_application::New(transport, formats);
  c->RemoteCluster = remote_cluster::New(transport, formats);
  c->RemoteRestore = remote_restore::New(transport, formats);
  c->Reports = reports::New(transport, formats);
  c->Restore = restore::New(transport, formats);
  c->RestoreApp = restore_app::New(transport, formats);
  c->RestoreFiles = restore_files::New(transport, formats);
  c->RestoreTasks = restore_tasks::New(transport, formats);
  c->Roles = roles::New(transport, formats);
  c->SMBFileOpens = s_m_b_file_opens::New(transport, formats);
  c->Scheduler = scheduler::New(transport, formats);
  c->SearchFiles = search_files::New(transport, formats);
  c->SearchVms = search_vms::New(transport, formats);
  c->Snmp = snmp::New(transport, formats);
  c->StaticRoute = static_route::New(transport, formats);
  c->Statistics = statistics::New(transport, formats);
  c->Vaults = vaults::New(transport, formats);
  c->ViewPooles = view_pooles::New(transport, formats);
  c->Views = views::New(transport, formats);
  c->Vlan = vlan::New(transport, formats);
  c->VM = vm::New(transport, formats);
  return c;
}

std::unique_ptr<VelantraInternalREST> NewHTTPClient(std::shared_ptr<const models::Formats> formats) {
  // Done before New(), which would otherwise hand the null registry on to the tag clients.
  if (!formats) formats = rest::StandardFormats();
  return New(rest::NewTransport(std::string(kDefaultHost), std::string(kDefaultBasePath), {"https"}),
             std::move(formats));
}

VelantraInternalREST& Default() {
  // The pointer is released and never deleted, so code that still runs during program exit can use
  // the client. Initialisation of a local static is thread-safe, so concurrent first calls build
  // one client.
  static VelantraInternalREST* const kDefault = NewHTTPClient().release();
  return *kDefault;
}

// Called for its side effect: the client is built now rather than inside whichever call comes
// first.
void InitDefault() { Default(); }

const std::vector<const rest::OpRow*>& AllOperations() {
  // The lambda runs once, on the first call; later calls return the same vector.
  static const std::vector<const rest::OpRow*> all = [] {
    std::vector<const rest::OpRow*> out;
    // Tags are listed by hand, 22 of them against 49 root members. A tag that gains its first rows
    // must be added here, or whatever walks this list will miss its operations.
    for (std::span<const rest::OpRow> rows : {
      access_tokens::Rows(),
      active_directory::Rows(),
      alert_delivery_rules::Rows(),
      alerts::Rows(),
      audit::Rows(),
      backup_jobs::Rows(),
      backup_sources::Rows(),
      certificates::Rows(),
      cluster::Rows(),
      cluster_partitions::Rows(),
      clusters::Rows(),
      disks::Rows(),
      groups::Rows(),
      nodes::Rows(),
      principals::Rows(),
      privileges::Rows(),
      roles::Rows(),
      s_m_b_file_opens::Rows(),
      scheduler::Rows(),
      snmp::Rows(),
      static_route::Rows(),
      vlan::Rows(),
         }) {
      // The loop variable must be a reference. With a copy, the stored address would be that of a
      // loop local and not of the row in its tag's static table.
      for (const rest::OpRow& r : rows) out.push_back(&r);
    }
    return out;
  }();
  return all;
}

}  // namespace velantra::qa::swagger::client
