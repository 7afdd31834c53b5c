#pragma once

// What the platform stand-ins share: a CA that issues certificates for the
// real host names, an HTTP(S) listener on loopback that hands parsed
// requests to the stand-in's router, the connect-to list and CA file that
// clients take, scripted faults, and the masking of secrets in request logs.

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace Json {
class Value;
}  // namespace Json

namespace velantra::kavix::cloud::testing {

struct StandInRequest {
  std::string method;
  std::string host;       // lower case, without port
  std::string target;     // as sent
  std::string path;       // decoded, lower case, "//" folded
  std::map<std::string, std::string> query;  // names lower case
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
};

struct StandInResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;  // close the connection without an answer
  // A slow body: the head and the first half of the body go out, the rest
  // after this wait (cut short when the peer closes or on Stop()).
  int body_delay_msecs = 0;
};

// A throwaway CA (P-256) and the server certificates it issues.
class StandInCa {
 public:
  StandInCa();
  ~StandInCa();
  StandInCa(const StandInCa&) = delete;
  StandInCa& operator=(const StandInCa&) = delete;

  std::string CaPem() const;
  // A TLS server context with a certificate for `hosts` (exact or
  // "*.domain"); it lives as long as the CA.
  SSL_CTX* ServerContext(const std::vector<std::string>& hosts);
  // A certificate and key for `hosts` as PEM files `dir`/`name`.crt and
  // .key (for servers beside a stand-in).
  std::pair<std::string, std::string> IssueCertificateFiles(const std::string& dir,
                                                           const std::vector<std::string>& hosts,
                                                           const std::string& name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "host:443:127.0.0.1:port" for every exact host (after `extra`), then a
// catch-all ":443:..." so any other host lands there too and fails the
// certificate check. Comma-separated, as --curl_http_default_connect_to.
std::string ConnectToList(const std::vector<std::string>& hosts, int port,
                          const std::vector<std::string>& extra = {});
// Writes `dir`/ca.pem and `dir`/connect_to.txt; gives their paths.
std::pair<std::string, std::string> WriteClientFiles(const std::string& dir,
                                                     const std::string& ca_pem,
                                                     const std::string& connect_to);
// A new folder under /tmp named after `prefix`.
std::string MakeTempDir(const std::string& prefix);

// HTTP/1.1 on 127.0.0.1 (TLS when given a context): one thread per
// connection, keep-alive, "Expect: 100-continue" answered at once.
class StandInServer {
 public:
  using Handler = std::function<StandInResponse(const StandInRequest&)>;
  // Listens at once; serves from Start() on. `default_content_type` goes on
  // replies with a body and no type of their own (empty: none).
  StandInServer(SSL_CTX* tls, std::string default_content_type = "application/json");
  ~StandInServer();
  StandInServer(const StandInServer&) = delete;
  StandInServer& operator=(const StandInServer&) = delete;

  void Start(Handler handler);
  // Closes every connection and joins the threads; the handler is not
  // called after it returns.
  void Stop();

  int port() const { return port_; }
  int in_flight() const { return in_flight_.load(); }
  int peak_in_flight() const { return peak_in_flight_.load(); }
  void ResetPeak() { peak_in_flight_ = in_flight_.load(); }
  int64_t requests() const { return requests_.load(); }

 private:
  void Serve();
  void HandleConnection(int fd);

  SSL_CTX* const tls_;
  const std::string default_content_type_;
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  bool stopped_ = false;
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<std::thread> connections_;
  std::set<int> open_fds_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_in_flight_{0};
  std::atomic<int64_t> requests_{0};
};

// A scripted fault: requests that match are answered with `status` (or
// dropped, delayed, given a malformed body) `count` times (-1: for ever).
struct StandInFault {
  std::string method;       // empty: any
  std::string path_prefix;  // lower case; empty: any
  std::string host;         // empty: any
  int status = 503;
  int count = 1;
  int retry_after_secs = -1;
  int delay_msecs = 0;      // a slow reply: wait, then answer (or route normally)
  bool drop_connection = false;
  std::string body;
  // The service's error code, put into its error envelope by the stand-in.
  std::string code;
  // The request's action (a stand-in that knows actions matches them);
  // empty: any.
  std::string action;
  // Only every `one_in`-th matching request is hit (0 or 1: each one).
  int one_in = 0;
  // A 200 whose body is not what the protocol says.
  bool malformed_body = false;
  // Matching requests seen (for one_in).
  int seen = 0;
};

class StandInFaults {
 public:
  void Add(StandInFault fault);
  void Clear();
  // The first fault that matches, its count taken down.
  std::optional<StandInFault> Match(const StandInRequest& req, const std::string& action = "");
  // One fault a line. Positional: METHOD PATH_PREFIX STATUS COUNT
  // [RETRY_AFTER_SECS [DELAY_MSECS [drop]]], "-" for any method or path.
  // Or words NAME=VALUE (method, path, host, action, status, code, count,
  // retry_after, delay_ms, one_in, drop, malformed, body). Lines starting
  // with '#' and blank ones are skipped. False, with `error` set, when the
  // file cannot be read or a line is not understood.
  bool Load(const std::string& path, std::string* error = nullptr);
  // Waits `msecs` or until Stop().
  void Delay(int msecs);
  void Stop();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::deque<StandInFault> faults_;
};

// --- Masking for request logs.
// Whether a member or form field named `name` carries a secret.
bool SecretName(const std::string& name);
// String leaves below members named like secrets, and the value of
// {"name": <secret name>, "value": ...} pairs.
void MaskJson(Json::Value* v, bool below_secret = false);
// Form fields named like secrets.
std::string MaskForm(const std::string& text);
// Query values that carry signatures or tokens.
std::string MaskTarget(const std::string& target);
// `secrets` (at least 4 bytes each) as given and URL-encoded, longest first.
std::vector<std::string> SecretForms(const std::vector<std::string>& secrets);
// `text` with JSON members and form fields named like secrets masked, and
// every one of `forms` (from SecretForms) replaced by "<masked>".
std::string MaskText(const std::string& text, const std::vector<std::string>& forms);
// A body as a log shows it: masked text, or its size when binary or big.
std::string BodyForLog(const std::string& body, const std::vector<std::string>& forms);
std::string CompactJson(const Json::Value& value);
bool ParseJsonObject(const std::string& text, Json::Value* out);
// Appends one line to `path` (lines of concurrent writers stay whole).
void AppendLogLine(const std::string& path, const std::string& line);

std::string LowerText(std::string s);
// The pieces of `text` between `sep`s (empty ones kept unless `skip_empty`).
std::vector<std::string> SplitText(const std::string& text, char sep, bool skip_empty = false);
// The raw HMAC-SHA256 of `text` under `key`.
std::string HmacSha256(const std::string& key, const std::string& text);
// A form or query string, names and values decoded ("+" is a blank).
std::map<std::string, std::string> ParseForm(const std::string& text);

// Stand-in programs: SIGINT, SIGTERM and SIGUSR1 blocked in the calling
// thread and every thread started after it, so only the main thread's
// NextSignal takes them (call before any thread starts).
sigset_t BlockStandInSignals();
// Waits for one of those signals and returns it.
int NextSignal(const sigset_t& set);

}  // namespace velantra::kavix::cloud::testing
