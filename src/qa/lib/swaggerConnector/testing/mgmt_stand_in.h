// A stand-in for the cluster's management REST service: HTTPS on loopback
// under the client's own host name (a throwaway CA, a connect-to list), each
// request checked against its operation's wire row (a mismatch answers 400
// and is logged), replies scripted per operation (any status, fixture or
// given bodies, odd media types, slow heads or bodies, dropped connections,
// redirects), the shared fault script, and a request log with secrets
// masked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/testing/stand_in_server.h"
#include "qa/lib/swaggerConnector/testing/wire_check.h"
#include "qa/lib/swaggerConnector/testing/wire_table.h"

namespace velantra::qa::swagger::testing {

// One scripted answer to an operation.
struct MgmtReply {
  // 0: the operation's first declared status.
  int status = 0;
  // Absent: the fixture of the status (a filled record or list of its
  // payload model; nothing for a status without payload; a RequestError
  // for a status the operation does not declare).
  std::optional<std::string> body;
  // Absent: "application/json" when there is a body; "" sends none.
  std::optional<std::string> content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  int head_delay_msecs = 0;  // wait before answering at all
  int body_delay_msecs = 0;  // the head and half the body, then wait
  bool drop = false;         // close the connection without an answer
  // Answer this many redirects first (each a request of its own), to the
  // same target on the same host, or on `redirect_host` ("host[:port]"; a
  // host also in Options::hosts is served here too, so a client that
  // follows shows up in the log).
  int redirects = 0;
  int redirect_status = 302;
  std::string redirect_host;
  int times = 1;  // -1: for ever
};

struct MgmtLoggedRequest {
  std::string operation;  // empty: no operation has this method and path
  std::string method;
  std::string host;
  std::string target;
  std::map<std::string, std::string> headers;  // Authorization masked
  std::string body;                            // secrets masked
  int status = 0;                              // -1: dropped
  std::vector<std::string> problems;           // why it answered 400
};

class MgmtStandIn {
 public:
  struct Options {
    // Folder for the CA file and the connect-to list; empty: a new
    // temporary folder, removed with the stand-in.
    std::string dir;
    // Names the certificate covers and the connect-to list sends here, on
    // port 443 (the client's loopback host name).
    std::vector<std::string> hosts = {"localhost"};
    std::string base_path = "/ivraservices/api/v1";
    // Rows served; null: DefaultWireTable().
    const WireTable* table = nullptr;
    // When set, every request must carry "Authorization: Bearer <token>"
    // (else 401); when empty, none may carry an Authorization at all.
    std::string bearer_token;
    // A file that gets one line per request (masked), empty: none.
    std::string request_log;
    // Plain HTTP on port 80 instead (the node-management service).
    bool tls = true;
    // The service's error body for a status, an error code (empty: one for
    // the status) and a message: the 400 of a mismatch, the 401, undeclared
    // statuses, faults. Null: a RequestError.
    std::function<std::string(int status, const std::string& code, const std::string& message)>
        error_body;
  };

  explicit MgmtStandIn(Options options);
  MgmtStandIn();
  ~MgmtStandIn();
  MgmtStandIn(const MgmtStandIn&) = delete;
  MgmtStandIn& operator=(const MgmtStandIn&) = delete;

  int port() const { return server_->port(); }
  const Options& options() const { return options_; }
  const WireTable& table() const { return *table_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& connect_to_file() const { return connect_to_file_; }
  std::string CaPem() const;
  // "host:443:127.0.0.1:<port>" (80 without TLS) for every host, then a
  // catch-all.
  std::string ConnectToList() const;
  // "https://<first host><base path>" ("http://" without TLS).
  std::string BaseUrl() const;

  // Answers of `operation` (its identifier), in turn; a request with none
  // left gets the operation's first declared status and its fixture.
  void Script(std::string_view operation, MgmtReply reply);
  void ClearScripts();
  void AddFault(::velantra::kavix::cloud::testing::StandInFault fault);
  bool LoadFaultScript(const std::string& path, std::string* error = nullptr);

  // The body the stand-in sends for `status` of `operation` by default.
  std::string FixtureBody(std::string_view operation, int status) const;

  std::vector<MgmtLoggedRequest> Log() const;
  void ClearLog();
  int Count(std::string_view operation) const;  // requests that named it
  int mismatches() const;                       // requests answered 400 by the check
  int64_t requests() const { return server_->requests(); }
  int in_flight() const { return server_->in_flight(); }

  // Stops serving; waits in scripted delays end at once.
  void Stop();

 private:
  using Request = ::velantra::kavix::cloud::testing::StandInRequest;
  using Response = ::velantra::kavix::cloud::testing::StandInResponse;
  struct Pending {
    MgmtReply reply;
    int redirects_left = 0;
  };

  Response Handle(const Request& req);
  Response Answer(const WireRow& row, const MgmtReply& reply);
  Response Redirect(const Request& req, const MgmtReply& reply);
  void Record(MgmtLoggedRequest entry);
  void Wait(int msecs);
  std::string ErrorBody(int status, const std::string& message, const std::string& code = "") const;

  Options options_;
  const WireTable* table_;
  bool own_dir_ = false;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInCa> ca_;
  std::unique_ptr<::velantra::kavix::cloud::testing::StandInServer> server_;
  ::velantra::kavix::cloud::testing::StandInFaults faults_;
  std::string ca_file_;
  std::string connect_to_file_;
  std::vector<std::string> secret_forms_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Pending>, std::less<>> scripts_;
  std::vector<MgmtLoggedRequest> log_;
  std::map<std::string, int, std::less<>> counts_;
  int mismatches_ = 0;
};

}  // namespace velantra::qa::swagger::testing
