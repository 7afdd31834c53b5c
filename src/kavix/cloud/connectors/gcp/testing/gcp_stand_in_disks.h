#pragma once

// The Compute Engine disks and instances of the GCP stand-in: zonal and
// regional disks (CREATING for a set number of reads after an insert, then
// READY), listings filtered by "name eq <regex>" and cut into pages,
// deletion, and instances seeded with attached disks whose attachDisk and
// detachDisk show on the instance after a set number of reads, listed by
// the same filter, stopped, started, protected from deletion and deleted. Every
// mutation answers with a zone or region operation that the stand-in then
// serves as DONE.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in.h"
#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace velantra::kavix::cloud::gcp::testing {

class GcpStandIn;

class GcpDiskFamily {
 public:
  struct Disk {
    std::string project;
    // A zone, or a region for a regional disk.
    std::string location;
    bool regional = false;
    std::string name;
    std::string status = "READY";
    int64_t size_gb = 10;
    std::string type = "pd-standard";
    std::vector<std::string> replica_zones;
    std::vector<std::string> users;
    std::map<std::string, std::string> labels;
    // Members merged into the disk's JSON as they stand (for golden bodies).
    std::string extra_json;
    int reads = 0;
    // Reads while CREATING before READY (an inserted disk takes the
    // family's setting).
    int reads_to_ready = 0;
  };
  struct AttachedDisk {
    std::string device_name;
    std::string source;  // the disk's URL
    std::string type = "PERSISTENT";
    std::string mode = "READ_WRITE";
    bool boot = false;
    bool auto_delete = false;
  };
  struct Instance {
    std::string project;
    std::string zone;
    std::string name;
    std::string status = "RUNNING";
    std::vector<AttachedDisk> disks;
    int reads = 0;
    // Changes asked for, shown once the instance has been read `at_read`
    // times.
    struct Pending {
      int at_read = 0;
      bool attach = true;
      AttachedDisk disk;
    };
    std::vector<Pending> pending;
    // What listings and reads show of the instance beyond its disks.
    std::vector<std::pair<std::string, std::string>> metadata;
    std::map<std::string, std::string> labels;
    bool deletion_protection = false;
    std::string network_ip = "10.0.0.2";
    std::vector<std::string> tags;
    // Bumped by every setMetadata; the fingerprint is made of it.
    int metadata_version = 0;
    // The read at which a stop or start settles (-1: never).
    int settle_at_read = 0;
  };

  explicit GcpDiskFamily(GcpStandIn* owner) : owner_(owner) {}

  void SetDisk(Disk disk);
  std::optional<Disk> GetDisk(const std::string& project, const std::string& location,
                              const std::string& name) const;
  void SetInstance(Instance instance);
  std::optional<Instance> GetInstance(const std::string& project, const std::string& zone,
                                      const std::string& name) const;
  // Disks listed per page (the service's maxResults default is 500).
  void set_page_size(int n);
  // Reads a newly inserted disk stays CREATING.
  void set_creating_reads(int n);
  // Reads of an instance before an attach or detach shows (-1: never).
  void set_attach_reads(int n);
  void set_detach_reads(int n);
  // The read after a stop or start that first shows TERMINATED or RUNNING
  // (the reads before show STOPPING or STAGING; 0: at once; -1: never, a VM
  // that never runs).
  void set_stop_reads(int n);
  void set_start_reads(int n);
  // Instances listed per page (the service's maxResults default is 500).
  void set_instance_page_size(int n);
  // The next `n` setMetadata writes land but their callers are answered
  // 503, as if the answer was lost on its way.
  void set_lost_metadata_answers(int n);
  std::vector<std::string> InstanceNames() const;
  // Name to status of every instance.
  std::map<std::string, std::string> InstanceStatuses() const;
  // "<zone or region>/<name>" of every disk.
  std::vector<std::string> DiskNames() const;
  // Instance inserts (gcp_stand_in_instances.cc): reads of a new instance
  // before it shows RUNNING (PROVISIONING, then STAGING; -1: never, a VM
  // that never runs); the zone operation's answers (none: DONE at once),
  // where a last answer with errors means nothing was created; and the
  // most instances a project may hold in a zone (QUOTA_EXCEEDED beyond).
  void set_insert_running_reads(int n);
  void set_insert_operation(std::vector<GcpStandIn::OperationStep> steps);
  void set_instance_quota(int n);
  int instance_inserts() const;
  // The listings served, as "<zones|regions>/<location>:<page token>".
  std::vector<std::string> Listings() const;
  // URL of a disk as the service writes it.
  static std::string DiskUrl(const std::string& host, const Disk& disk);

  // The answer to a request under compute/v1/projects/...; none when the
  // path is not one of the family's.
  std::optional<::velantra::kavix::cloud::testing::StandInResponse> Route(
      const ::velantra::kavix::cloud::testing::StandInRequest& req);

 private:
  using Response = ::velantra::kavix::cloud::testing::StandInResponse;
  using Request = ::velantra::kavix::cloud::testing::StandInRequest;
  static std::string Key(const std::string& project, const std::string& location,
                         const std::string& name, bool regional);
  Response DiskJson(const Request& req, Disk* disk);
  Response List(const Request& req, const std::string& project, const std::string& location,
                bool regional);
  Response Insert(const Request& req, const std::string& project, const std::string& location,
                  bool regional);
  Response InstanceJson(const Request& req, Instance* instance);
  Response ListInstances(const Request& req, const std::string& project,
                         const std::string& zone);
  std::optional<Response> InstanceRoute(const Request& req, const std::string& project, const std::string& zone,
                         const std::vector<std::string>& parts);
  Json::Value InstanceValue(const Request& req, Instance* instance);
  Response InsertInstance(const Request& req, const std::string& project,
                          const std::string& zone);
  Response Attach(const Request& req, Instance* instance);
  Response Detach(const Request& req, Instance* instance);
  Response SetMetadata(const Request& req, Instance* instance);
  Response Operation(const Request& req, const std::string& project, const std::string& location,
                     bool regional, const std::string& type, const std::string& target,
                     bool on_instance = false);

  GcpStandIn* const owner_;
  mutable std::mutex mu_;
  std::map<std::string, Disk> disks_;
  std::map<std::string, Instance> instances_;
  std::vector<std::string> listings_;
  int page_size_ = 500;
  int creating_reads_ = 1;
  int attach_reads_ = 1;
  int detach_reads_ = 1;
  int stop_reads_ = 1;
  int start_reads_ = 1;
  int instance_page_size_ = 500;
  int lost_metadata_answers_ = 0;
  int insert_running_reads_ = 2;
  std::vector<GcpStandIn::OperationStep> insert_operation_;
  int instance_quota_ = 1000;
  int instance_inserts_ = 0;
  int64_t next_id_ = 4000000000000000000;
  int operations_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp::testing
