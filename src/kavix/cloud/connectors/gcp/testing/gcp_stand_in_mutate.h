#pragma once

// Stand-in routes of the GCP mutations: static internal addresses (insert
// with the service's 409 on a taken name, get, delete with 404), Cloud
// Storage objects over the XML interface (PUT with the object's MD5 as its
// ETag, GET and HEAD, DELETE with the NoSuchKey body, a bucket's listing by
// prefix), a project's common instance metadata with its fingerprint (a
// stale one gets 412 conditionNotMet), cloud functions
// (create with 409 on a taken name, reads that follow a script of
// statuses, delete with 404) and their trigger on the function's host.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace velantra::kavix::cloud::gcp::testing {

class GcpMutateRoutes {
 public:
  using Request = ::velantra::kavix::cloud::testing::StandInRequest;
  using Response = ::velantra::kavix::cloud::testing::StandInResponse;
  using Items = std::vector<std::pair<std::string, std::string>>;

  // How a cloud function answers reads: the statuses in turn (the last
  // repeats), after `missing_reads` reads that do not find it yet; once
  // deleted it is still found `found_after_delete` times.
  struct FunctionScript {
    std::vector<std::string> statuses = {"ACTIVE"};
    int missing_reads = 0;
    int found_after_delete = 0;
  };

  struct Address {
    std::string address;
    std::string address_type;
    std::string subnetwork;
    // Resources that use it (listings show them; a reservation has none).
    std::vector<std::string> users = {};
  };

  // An answer when the request is one of these routes.
  std::optional<Response> Route(const Request& req);

  void SetAddress(const std::string& project, const std::string& region, const std::string& name,
                  Address address);
  void EraseAddress(const std::string& project, const std::string& region,
                    const std::string& name);
  std::optional<Address> GetAddress(const std::string& project, const std::string& region,
                                    const std::string& name) const;

  // "<region>/<name>" of every address; "<bucket>/<object>" of every object.
  std::vector<std::string> AddressNames() const;
  std::vector<std::string> ObjectNames() const;

  void PutObject(const std::string& bucket, const std::string& object, std::string data);
  std::optional<std::string> GetObject(const std::string& bucket, const std::string& object) const;

  // A function created from now on under this name follows `script`.
  void ScriptFunction(const std::string& project, const std::string& region,
                      const std::string& name, FunctionScript script);
  // A function that exists now.
  void PutFunction(const std::string& project, const std::string& region, const std::string& name,
                   FunctionScript script);
  bool FunctionExists(const std::string& project, const std::string& region,
                      const std::string& name) const;
  // Calls of the function's trigger.
  int Invocations(const std::string& name) const;
  // The trigger's answer: status and body (default 200 with a JSON answer).
  void SetTriggerReply(int status, std::string body);

  // The project's metadata items, in the order given; a new fingerprint.
  void SetProjectMetadata(const std::string& project, Items items);
  Items ProjectMetadata(const std::string& project) const;
  std::string Fingerprint(const std::string& project) const;
  // Another writer's change between a read and a write: the fingerprint
  // moves on, the items stay.
  void TouchProjectMetadata(const std::string& project);
  // Right after the next read of the project, another writer sets `items`.
  void ChangeAfterNextRead(const std::string& project, Items items);

 private:
  struct Project {
    std::string fingerprint;
    Items items;
  };

  Response Compute(const Request& req, const std::vector<std::string>& parts);
  Response Functions(const Request& req, const std::vector<std::string>& parts);
  Response Trigger(const Request& req, const std::vector<std::string>& parts);
  Response Storage(const Request& req, const std::vector<std::string>& parts);
  Response ListObjects(const Request& req, const std::string& bucket);
  Response OperationReply(const Request& req, const std::string& target_link,
                          const std::string& type);
  std::string NewFingerprint();

  mutable std::mutex mu_;
  std::map<std::string, Address> addresses_;  // "<project>/<region>/<name>"
  std::map<std::string, std::string> objects_;  // "<bucket>/<object>"
  std::map<std::string, Project> projects_;
  std::map<std::string, Items> change_after_read_;
  struct Function {
    FunctionScript script;
    size_t next = 0;
    bool deleted = false;
  };
  std::map<std::string, Function> functions_;  // "<project>/<region>/<name>"
  std::map<std::string, FunctionScript> function_scripts_;
  std::map<std::string, int> invocations_;
  int trigger_status_ = 200;
  std::string trigger_body_;
  int64_t next_id_ = 1;
};

// `text` with its %XX escapes decoded.
std::string PercentDecode(const std::string& text);

}  // namespace velantra::kavix::cloud::gcp::testing
