#pragma once

// A stand-in for the Google endpoints the GCP connector calls: HTTPS on
// loopback under the real host names (and 127.0.0.1, for command-line
// tools pointed at it), the OAuth2 token endpoint of the JWT bearer grant
// (RS256 verified with the public key of each service account it knows;
// "aud", "iss", "scope", "iat" and "exp" checked), Bearer tokens checked on
// every API route, tokens expired on request, zone operations that walk a
// scripted status sequence, scripted faults with the service's error
// bodies, and a request log with tokens and JWTs masked. Clients reach it
// through the connect-to list and CA file it writes.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/gcp/testing/gcp_stand_in_mutate.h"
#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace velantra::kavix::cloud::gcp::testing {

class GcpDiskFamily;

class GcpStandIn {
 public:
  struct Options {
    // Folder for the CA file and the connect-to list; empty: a new
    // temporary folder, removed with the stand-in.
    std::string dir;
    // Host names served (the connector's settings; defaults are the public
    // Google API hosts).
    std::vector<std::string> hosts = {"compute.googleapis.com",
                                      "accounts.google.com",
                                      "oauth2.googleapis.com",
                                      "www.googleapis.com",
                                      "cloudresourcemanager.googleapis.com",
                                      "vpcaccess.googleapis.com",
                                      "cloudfunctions.googleapis.com",
                                      "storage.googleapis.com"};
    // The token endpoint's URL as the connector names it: its path is the
    // token route and it is the "aud" a JWT must carry. A JWT sent to
    // 127.0.0.1 may also name "https://127.0.0.1:<port><path>".
    std::string token_url = "https://accounts.google.com/o/oauth2/token";
    // The service's other token URLs, which it takes as audiences too
    // (command-line tools name one of them whatever their token_uri).
    std::vector<std::string> other_audiences = {"https://oauth2.googleapis.com/token",
                                                "https://www.googleapis.com/oauth2/v4/token",
                                                "https://accounts.google.com/o/oauth2/token"};
    // Every scope asked for must lie under this base ("<base>/auth/...");
    // "openid" and the userinfo scopes of command-line tools pass too.
    std::string scope_base = "https://www.googleapis.com";
    // Service accounts it knows: e-mail address to public key (PEM).
    std::map<std::string, std::string> accounts;
    // How far "iat" may lie ahead of its clock, and the longest JWT life.
    int clock_skew_secs = 300;
    int max_jwt_lifetime_secs = 3600;
    // A file that gets one JSON line per request: method, url, headers,
    // body, status and reply, tokens and JWTs masked (empty: none).
    std::string request_log;
  };

  using Fault = ::velantra::kavix::cloud::testing::StandInFault;

  struct LoggedRequest {
    std::string method;
    std::string host;
    std::string target;
    // The Authorization header with the token masked; empty when absent.
    std::string authorization;
    // The request body with JWTs masked.
    std::string body;
    int status = 0;  // -1: dropped
  };

  // One answer of a zone operation.
  struct OperationStep {
    std::string status = "DONE";  // PENDING, RUNNING, DONE, or anything
    // Entries of "error.errors" (code, message); none: no "error".
    std::vector<std::pair<std::string, std::string>> errors;
    // A body sent instead of the operation (a reply that is not JSON).
    std::string raw_body;
  };

  explicit GcpStandIn(Options options);
  ~GcpStandIn();
  GcpStandIn(const GcpStandIn&) = delete;
  GcpStandIn& operator=(const GcpStandIn&) = delete;

  int port() const { return port_; }
  const Options& options() const { return options_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& connect_to_file() const { return connect_to_file_; }
  std::string ConnectToList() const;
  std::string CaPem() const;
  // "https://127.0.0.1:<port>/o/oauth2/token" (for a key file's token_uri).
  std::string LoopbackTokenUrl() const;

  void AddAccount(const std::string& email, const std::string& public_key_pem);
  void AddFault(Fault fault);
  void ClearFaults();
  bool LoadFaultScript(const std::string& path, std::string* error = nullptr);

  // Tokens issued so far are expired from now on: API routes answer 401
  // with the ACCESS_TOKEN_EXPIRED body.
  void ExpireTokens();
  std::vector<std::string> IssuedTokens() const;
  // A token issued without a JWT grant, as a command-line tool holds one
  // after its own login (the storage tool's stand-in sends it).
  std::string IssueToolToken();
  int token_requests() const;

  // Answers of GET .../projects/<project>/zones/<zone>/operations/<name>,
  // in turn (the last repeats). An operation not set answers 404.
  void SetOperation(const std::string& project, const std::string& zone,
                    const std::string& name, std::vector<OperationStep> steps);
  int OperationPolls(const std::string& name) const;

  // --- Images and snapshots (gcp_stand_in_images.cc). Images are global
  // to a project; POST .../global/images takes a rawDisk.source that names
  // an object seeded here ("https://<storage host>/<bucket>/<object>").
  void AddRawDiskSource(const std::string& bucket, const std::string& object);
  // What images and snapshots made from now on do: answer `hidden_reads`
  // reads with 404 or leave them out of listings (not visible yet), then
  // `pending_reads`
  // with PENDING (images) or CREATING (snapshots), then READY, or FAILED
  // with `fail`. A deleted snapshot is still read as DELETING
  // `delete_lag_reads` times.
  struct ResourceScript {
    int hidden_reads = 0;
    int pending_reads = 0;
    bool fail = false;
    int delete_lag_reads = 0;
  };
  void SetImageScript(ResourceScript script);
  void SetSnapshotScript(ResourceScript script);
  // An image that exists already, with its status.
  void AddImage(const std::string& project, const std::string& name,
                const std::string& status = "READY");
  // Items per page of an image listing when the request asks for no fewer.
  void SetImagePageSize(int items);
  // The disk a snapshot may be taken of: `location` is "zones/<zone>" or
  // "regions/<region>".
  void AddSnapshotSourceDisk(const std::string& project, const std::string& location,
                             const std::string& disk, int64_t size_gb);
  // Reads of one image or snapshot (GETs, and listings that showed it).
  int ImageReads(const std::string& project, const std::string& name) const;
  int SnapshotReads(const std::string& name) const;
  bool HasImage(const std::string& project, const std::string& name) const;
  // "<project>/<name>" of every image.
  std::vector<std::string> ImageNames() const;
  bool HasSnapshot(const std::string& project, const std::string& name) const;
  // The body of the last create request of a snapshot.
  std::string SnapshotRequestBody(const std::string& name) const;

  // Addresses, storage objects and project metadata.
  GcpMutateRoutes& mutate() { return mutate_; }

  // Disks and instances (gcp_stand_in_disks.h).
  GcpDiskFamily& disks() { return *disks_; }

  // What it holds that a cluster makes, for a road that checks what a
  // cluster leaves: {"instances": [names], "states": {name: status},
  // "disks": [...], "addresses": [...], "images": [...], "objects": [...]}.
  std::string StateJson() const;

  std::vector<LoggedRequest> Log() const;
  void ClearLog();
  int in_flight() const { return server_->in_flight(); }
  int peak_in_flight() const { return server_->peak_in_flight(); }
  void ResetPeak() { server_->ResetPeak(); }
  int64_t requests() const { return server_->requests(); }

  // Every secret it has seen or made (tokens, JWTs), as sent and
  // URL-encoded, for tests that grep logs for them.
  std::vector<std::string> KnownSecrets() const;
  std::string MaskSecrets(const std::string& text) const;

  // The service's error body for `status` (reason: for 403 a usageLimits
  // reason, for 401 "expired" gives ACCESS_TOKEN_EXPIRED).
  static std::string ErrorBody(int status, const std::string& reason, const std::string& message);

  // --- Resources read by GET (gcp_stand_in_query.cc). A collection is a
  // path without the leading "/" ("compute/v1/projects/p/regions/r/
  // subnetworks"); its listing answers its items in order, in pages of
  // SetPageSize items with an opaque "nextPageToken", and GET <collection>/
  // <name> answers one item. The listing's array is "items", or
  // "projects", "connectors", "locations" after the collection's last
  // segment. An empty `item_json` only makes the collection known; an item
  // whose name (or "projectId") is already there replaces it.
  void PutResource(const std::string& collection, const std::string& item_json);
  void SetPageSize(int items);
  // getXpnHost of `project`: 200 with the host's name; 204 after
  // SetHostProject(project, ""); 200 "{}" when never set.
  void SetHostProject(const std::string& project, const std::string& host);

 private:
  using Request = ::velantra::kavix::cloud::testing::StandInRequest;
  using Response = ::velantra::kavix::cloud::testing::StandInResponse;
  struct Operation {
    std::vector<OperationStep> steps;
    size_t next = 0;
    int polls = 0;
  };

  Response Handle(const Request& req);
  Response Token(const Request& req);
  // Empty when the token is good; else the refusal.
  bool CheckBearer(const Request& req, Response* refusal);
  Response Route(const Request& req);
  void WriteLog(const Request& req, const Response& resp);
  // The resource routes; false when the request is none of theirs.
  bool RouteQuery(const Request& req, Response* resp);
  struct QueryStore;
  std::shared_ptr<QueryStore> query_;  // guarded by mu_
  // Images and snapshots, made on first use (gcp_stand_in_images.cc).
  struct ImageFamily;
  ImageFamily& Images();
  std::optional<Response> RouteImages(const Request& req);
  std::shared_ptr<ImageFamily> image_family_;

  Options options_;
  std::string tmp_dir_;
  std::string ca_file_;
  std::string connect_to_file_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInCa> ca_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInServer> server_;
  int port_ = 0;
  ::velantra::kavix::cloud::testing::StandInFaults faults_;

  mutable std::mutex mu_;
  std::map<std::string, bool> tokens_;  // token -> expired
  std::vector<std::string> issued_;
  std::set<std::string> assertions_;
  int token_requests_ = 0;
  std::map<std::string, Operation> operations_;  // "<project>/<zone>/<name>"
  std::vector<LoggedRequest> log_;
  GcpMutateRoutes mutate_;

  std::unique_ptr<GcpDiskFamily> disks_;
};

}  // namespace velantra::kavix::cloud::gcp::testing
