/*
 * Registers and answers the built-in diagnostic pages of an HTTP server: flags, thread stacks,
 * event driver and connection statistics, profiles, liveness and termination. Initialize binds a
 * URI to a member function, wrapped by the callback muter and, for slow pages, by the closure
 * runner. Handlers that expose or change process state start with AllowPeer, and those that act
 * also need RequirePost; both send the refusal themselves, so the handler just returns. Thread
 * dumps and CPU profiles both need SIGPROF and exclude each other through one process-wide flag.
 * The thread and event driver pages can also run without a connection when the process fails,
 * writing their HTML to a file.
 */
#include "open_util/net/http_default_handlers.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <unordered_set>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/malloc_wrapper.h"
#include "open_util/base/program_info.h"
#include "open_util/base/string_util.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/net_interface_info.h"
#include "open_util/net/sunrpc_connection.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/fault_injector.pb.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/thread_id.h"
#include "open_util/thread/thread_pool.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/w3/html_common.h"
#include "open_util/w3/html_page.h"
#include "open_util/w3/html_table.h"
#include "open_util/w3/http_uri.h"

// FlagzHandler reads regex, desc, usage and clear as commands, and "all" as a special value of
// clear. A real flag with such a name could not be addressed through the page, so the names are
// taken here.
DEFINE_string(regex, "RESERVED", "Reserved by /flagz handler.");
DEFINE_string(desc, "RESERVED", "Reserved by /flagz handler.");
DEFINE_string(usage, "RESERVED", "Reserved by /flagz handler.");
DEFINE_string(clear, "RESERVED", "Reserved by /flagz handler.");
DEFINE_string(all, "RESERVED", "Reserved by /flagz handler.");

// A request with show_all=true overrides this for that one page.
DEFINE_bool(threadz_enable_blacklist, false,
            "If set to true, the /threadz handler will not show threads in "
            "EventDrivers added by ExcludeFromThreadz.");

// Both are read while Initialize runs, so changing them later neither installs nor removes a dump.
DEFINE_bool(dump_threadz_on_failure, true, "Dump threadz on process failure.");
DEFINE_bool(dump_edz_on_failure, false, "Dump edz on process failure.");

// Turning this on lifts the peer check alone; AllowPeer still compares the Host field with this
// node's names.
DEFINE_bool(http_default_handlers_allow_remote, false,
            "Serve /flagz, /terminatez, /threadz and /pprof/* also to peers on "
            "other nodes. Off: those pages answer 403 to them.");
// Entries go through the same parser as the Host field, so case, a port and a final dot in an
// entry make no difference.
DEFINE_string(http_default_handlers_allowed_hosts, "",
              "Comma-separated host names, besides loopback addresses, "
              "\"localhost\", this node's addresses and its host name, that the "
              "Host field of a request for /flagz, /terminatez, /threadz or "
              "/pprof/* may name. Another Host is refused (403): a browser led to "
              "this server under a foreign name (DNS rebinding) names it there.");
DEFINE_int32(http_cpu_profile_max_seconds, 300,
             "Longest CPU profile that /pprof/profile takes; a longer \"seconds\" "
             "is cut to this.");
// Looked up for each request. The default does not list this flag itself, so /flagz cannot widen
// its own permissions.
DEFINE_string(http_flagz_settable_flags, "v,vmodule,minloglevel",
              "Comma-separated flags that /flagz may set or clear (by POST).");
// Fragments match anywhere in the name and without regard to case, so "key" hides a flag called
// keyboard_layout as well.
DEFINE_string(http_flagz_secret_flag_patterns,
              "password,passwd,secret,key,token,pass_phrase,passphrase,credential",
              "Comma-separated name fragments; flags whose names hold one have "
              "their values hidden on /flagz and /pprof/cmdline.");

DECLARE_bool(closure_runner_enable_stats_tracking);
DECLARE_int32(closure_runner_stats_sliding_window_secs);

namespace velantra::net {

namespace {

using Page = w3::HtmlPage;

constexpr char kRedacted[] = "<redacted>";

// Gathers the parameters of a request from its target and, for a POST, from its form body. A
// target that does not parse gives an empty map, and the body is then not looked at either.
std::unordered_map<std::string, std::string> QueryParams(const HttpRpc::Ptr& rpc) {
  w3::HttpUri uri;
  if (!uri.Reset(rpc->request()->uri())) return {};
  auto params = std::move(uri.query_params);
  // A form body of a POST adds its fields (the target's win).
  const auto& body = rpc->request()->body_zcbuf();
  // Body fields count for POST alone, so the body of another method cannot slip in parameters.
  if (rpc->type() == HttpRpc::kPost && body && body->size() > 0) {
    const std::string text = body->ToString();
    std::unordered_map<std::string, std::string> form;
    std::string error;
    if (w3::HttpUri::ParseQueryParameters(text, 0, static_cast<int>(text.size()),
                                          &form, &error)) {
      // emplace keeps an existing key: target "a=1" with body "a=2&b=3" gives a=1 and b=3. A body
      // that fails to parse adds nothing, even if some fields were read before the error.
      for (auto& [k, v] : form) params.emplace(k, std::move(v));
    }
  }
  return params;
}

// Escapes text for use inside a JSON string; the caller writes the surrounding quotes. Bytes from
// 0x80 up pass unchanged, so UTF-8 text stays as it is.
std::string JsonEscape(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  // The unsigned type matters: as a negative char, a UTF-8 byte such as 0xC3 would pass the test
  // for control characters below and be written as a bogus escape.
  for (unsigned char c : in) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append(StringPrintf("\\u%04x", c));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

// Matches whole names and respects case, unlike IsSecretFlag. The list is split on each call, so a
// changed flag takes effect at once.
bool IsSettable(const std::string& name) {
  for (const auto& allowed : Split(FLAGS_http_flagz_settable_flags, ",", true, true)) {
    if (allowed == name) return true;
  }
  return false;
}

// For messages that repeat a name and value from a request: the name may be that of a secret flag
// even when the setting is refused.
std::string ShownValue(const std::string& name, const std::string& value) {
  return HttpServer::HttpDefaultHandlers::IsSecretFlag(name) ? kRedacted : value;
}

// Answers text that repeats what the peer sent. Pages elsewhere can send a
// browser here with markup in that input; the type and nosniff keep the
// browser from running it as this server's page.
void SendEchoedPlainText(const HttpRpc::Ptr& rpc, HttpRpc::Response::StatusCode code,
                         const std::string& text) {
  rpc->response()->SetHeaderField("Content-Type", "text/plain; charset=utf-8");
  rpc->response()->SetHeaderField("X-Content-Type-Options", "nosniff");
  rpc->response()->Send(code, text);
}

// The text goes into the page as it stands. The callers pass fixed strings; the flag and thread
// pages, which show data, escape it before AddText.
void SendHtmlText(const HttpRpc::Ptr& rpc, const std::string& title,
                  const std::string& text) {
  Page page(title);
  page.AddText(text);
  rpc->response()->Send(HttpRpc::Response::kOk, page.ToString());
}

}  // namespace

// Both sides are lowered before the substring search, so DB_Password matches "password". Leading
// dashes do no harm, which lets RedactCmdline pass an argument such as --api_key directly.
bool HttpServer::HttpDefaultHandlers::IsSecretFlag(const std::string& name) {
  const std::string lower = ToLower(name);
  for (const auto& p : Split(FLAGS_http_flagz_secret_flag_patterns, ",", true, true)) {
    if (lower.find(ToLower(p)) != std::string::npos) return true;
  }
  return false;
}

// The muter is a bare pointer and is not owned, so it has to outlive this object. Both arguments
// may be null for an instance that serves just a failure dump; Initialize, TerminatezHandler and
// StartCpuProfileHandler would dereference them.
HttpServer::HttpDefaultHandlers::HttpDefaultHandlers(
    thread::CallbackMuter* muter, std::shared_ptr<thread::ClosureRunner> runner)
    : muter_(muter), runner_(std::move(runner)) {}

// Registers each page with the server through reg. The handlers capture this object by pointer, so
// they must not run after it is gone; the muter's wrapper sits around each of them.
void HttpServer::HttpDefaultHandlers::Initialize(const RegisterFunc& reg) {
  // Turns a member function into a Handler. The muter wraps first and the runner second, so the
  // runner's layer is the outer one and the muter's layer is passed right before the member is
  // called.
  auto wrapped = [this](void (HttpDefaultHandlers::*member)(HttpRpc::Ptr),
                        bool on_runner) {
    Handler h = [this, member](HttpRpc::Ptr rpc) { (this->*member)(std::move(rpc)); };
    muter_->Wrap(&h);
    if (on_runner) runner_->Wrap(&h, false, false, true);
    return h;
  };
  reg(kDefaultHandlerURI, wrapped(&HttpDefaultHandlers::NotFoundHandler, false),
      "Default Handler");
  reg(kCpuProfileURI, wrapped(&HttpDefaultHandlers::StartCpuProfileHandler, false),
      "Cpu Profiler");
  reg(kFlagzURI, wrapped(&HttpDefaultHandlers::FlagzHandler, false),
      "List and set cmdline flags. Use /flagz?usage=1 for usage instructions.");
  reg(kHeapURI, wrapped(&HttpDefaultHandlers::HeapHandler, false), "Heap Profiler");
  reg(kGrowthURI, wrapped(&HttpDefaultHandlers::GrowthHandler, false),
      "Memory Growth Profiler");
  reg(kHeapStatsURI, wrapped(&HttpDefaultHandlers::HeapStatsHandler, false),
      "Prints stats about tcmalloc heap data structures");
  reg(kSymbolURI, wrapped(&HttpDefaultHandlers::SymbolHandler, false),
      "Convert memory address to strings");
  reg(kCmdlineURI, wrapped(&HttpDefaultHandlers::CmdlineHandler, false),
      "Name of this program");
  // Goes through the runner because ThreadzHandler can block for seconds on a single thread that
  // does not answer its signal.
  reg(kThreadzURI, wrapped(&HttpDefaultHandlers::ThreadzHandler, true),
      "Stacktraces of all threads.");
  reg(kTracezURI, wrapped(&HttpDefaultHandlers::TracezHandler, true),
      "Memory traces from the binary");
  reg(kVarzURI, wrapped(&HttpDefaultHandlers::VarzHandler, false),
      "Exported variables from the binary");
  reg(kTerminatezURI, wrapped(&HttpDefaultHandlers::TerminatezHandler, false),
      "Handler that terminates the process. Use /terminatez?abort=1 in order to "
      "terminate with an abort(). Otherwise, /terminatez will terminate with "
      "_exit().");
  reg(kHealthzURI, wrapped(&HttpDefaultHandlers::HealthzHandler, false),
      "Handler to check the liveness of the process");
  reg(HttpServer::kInitializedzHandlerURI,
      wrapped(&HttpDefaultHandlers::InitializedzHandler, false),
      "Handler to check if a process is initialized so that dependent services "
      "can be started.");
  reg(kFaultzURI, wrapped(&HttpDefaultHandlers::FaultzHandler, false),
      "Handler to dump crash and error injection info for the process.");
  reg(kEventDriverzURI, wrapped(&HttpDefaultHandlers::EventDriverzHandler, false),
      "Handler to show event driver stats.");
  reg(kConnectionzURI, wrapped(&HttpDefaultHandlers::ConnectionzHandler, false),
      "Handler to show SunRPC connection stats.");
  reg(kMetriczURI, wrapped(&HttpDefaultHandlers::MetriczHandler, false),
      "Handler to show service related metrics.");
  InstallCommonFailureFunctors();
}

// The installer is loaded once, so the null test and the calls see the same pointer. Without an
// installer no dump is set up, whatever the flags say.
void HttpServer::HttpDefaultHandlers::InstallCommonFailureFunctors() {
  auto install = g_failure_functor_installer.load();
  if (!install) return;
  // The dumps use fresh instances: the pages read no state of a shard,
  // and a shard may be gone by the time the process fails.
  if (FLAGS_dump_threadz_on_failure) {
    // Null muter and runner are enough here: neither ThreadzHandler nor EventDriverzHandler
    // touches them.
    install("threadz_handler", [] {
      DumpHandlerHtml(kThreadzURI, [](HttpRpc::Ptr rpc) {
        HttpDefaultHandlers(nullptr, nullptr).ThreadzHandler(std::move(rpc));
      });
    });
  }
  if (FLAGS_dump_edz_on_failure) {
    install("edz_handler", [] {
      DumpHandlerHtml(kEventDriverzURI, [](HttpRpc::Ptr rpc) {
        HttpDefaultHandlers(nullptr, nullptr).EventDriverzHandler(std::move(rpc));
      });
    });
  }
}

// Runs a page handler on a request made in-process, whose send function writes the body to a file
// instead of a socket. With directory /logs, program srv and process 42, the page "/threadz" lands
// in /logs/srv.threadz.42.html.
void HttpServer::HttpDefaultHandlers::DumpHandlerHtml(const std::string& handler_uri,
                                                      const Handler& handler) {
  // The environment variable wins over log_dir as soon as it is set. Set but empty, it gives an
  // empty directory and the dump is skipped.
  const char* env_dir = getenv("TEST_OUTPUT_DIR");
  const std::string dir = env_dir ? env_dir : FLAGS_log_dir;
  if (dir.empty()) {
    LOG(INFO) << "log_dir not configured to dump HTTP handlers";
    return;
  }
  // The leading slash is cut off to form the file name. A further slash in the URI would point
  // into a subdirectory, which is not created here.
  CHECK(!handler_uri.empty() && handler_uri.front() == '/');
  const std::string page = handler_uri.substr(1);
  const std::string file =
      StringPrintf("%s/%s.%s.%d.html", dir.c_str(),
                   ProgramInfo::GetInstance()->ProgramName().c_str(), page.c_str(), getpid());
  auto rpc = HttpRpc::CreatePtr(true, 1);
  rpc->request()->set_uri(handler_uri);
  // File name and URI are captured by value because the handler may answer after this function has
  // returned.
  rpc->response()->set_send_func([file, handler_uri](HttpRpc::Ptr r) {
    const int32_t status = r->response()->status_code();
    if (status != HttpRpc::Response::kOk) {
      LOG(ERROR) << "HTTP request failed with status code: " << status;
      return;
    }
    const auto& body = r->response()->body_zcbuf();
    if (!body) {
      LOG(INFO) << "No http output to print out.";
      return;
    }
    LOG(INFO) << "************* Dumping " << handler_uri << " to file " << file;
    // Stacks and statistics are for the operator only: a stale file (whose
    // mode would stay) or a planted link is replaced by a new file of ours.
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      PLOG(ERROR) << "Cannot remove old file " << file;
      return;
    }
    // O_EXCL makes the open fail if the name reappeared after the unlink above. The mode applies
    // because the file is certain to be new.
    const int fd =
        open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      PLOG(ERROR) << "Cannot open file " << file << " for writing";
      return;
    }
    const auto [ok, written] = body->WriteToDescriptor(fd, -1);
    // A short write counts as a failure too. It is only logged, so the part already written stays
    // on disk.
    if (!ok || written != body->size()) {
      PLOG(ERROR) << "Write failed on file " << file << " (fd " << fd << ")";
    }
    if (close(fd) != 0) PLOG(ERROR) << "Closing " << file << " failed";
  });
  handler(rpc);
}

namespace {

// The host part of a Host field ("name", "name:port", "[v6]:port"), lower
// case and without a final dot; empty when the text is no such form.
std::string HostOfHostField(const std::string& field) {
  std::string host;
  std::string port;
  // An IPv6 address holds colons itself, so brackets mark where it ends: "[::1]:8080" gives host
  // "::1" and port "8080". Text after the bracket must start with a colon.
  if (!field.empty() && field.front() == '[') {
    const size_t close = field.find(']');
    if (close == std::string::npos) return std::string();
    host = field.substr(1, close - 1);
    if (close + 1 < field.size()) {
      if (field[close + 1] != ':') return std::string();
      port = field.substr(close + 2);
    }
  } else {
    // Without brackets the first colon ends the host. A bare "::1" therefore splits into an empty
    // host and the port ":1", which the digit check below refuses.
    const size_t colon = field.find(':');
    host = field.substr(0, colon);
    if (colon != std::string::npos) port = field.substr(colon + 1);
  }
  // An empty port passes, so "name:" is read as "name". A non-digit makes the whole field invalid.
  for (const char c : port) {
    if (c < '0' || c > '9') return std::string();
  }
  host = ToLower(host);
  // A fully qualified name may end in a dot: "Node1.Example.:80" becomes "node1.example". One dot
  // is removed, not several.
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

// Names a browser may have used to reach this server on purpose. A page of
// another site that rebinds its own name to this node's address still sends
// that name in Host.
bool IsOwnHostName(const std::string& host) {
  // An empty host means a missing or malformed field. It must stop here, since a malformed entry
  // in the allowed list also parses to an empty string and would match it below.
  if (host.empty()) return false;
  if (host == "localhost") return true;
  // A literal address is decided on the spot: loopback or one of this node's own. The
  // allowed-hosts flag is not consulted for it.
  if (auto ip = Ip6Address::Parse(host)) {
    return ip->IsLoopbackAddress() || NetInterfaceInfo::IsAddressOnSameNode(*ip);
  }
  // Zero fill and the size less one keep the name terminated even if gethostname cuts it short.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) == 0 && host == ToLower(name)) return true;
  for (const auto& allowed :
       Split(FLAGS_http_default_handlers_allowed_hosts, ",", true, true)) {
    if (host == HostOfHostField(allowed)) return true;
  }
  return false;
}

}  // namespace

// Decides whether a guarded page may be served. On false the 403 has already been sent, so the
// caller must return without answering. The peer's address is checked first, then the name under
// which it asked.
bool HttpServer::HttpDefaultHandlers::AllowPeer(const HttpRpc::Ptr& rpc) {
  if (!FLAGS_http_default_handlers_allow_remote && !rpc->request()->IsLocal()) {
    rpc->response()->Send(HttpRpc::Response::kForbidden,
                          "This page is served only to peers on this node.");
    return false;
  }
  // Requests made in-process (failure dumps) travel on no connection.
  if (!rpc->conn_handle()) return true;
  // When the field is absent this stays empty, and IsOwnHostName refuses an empty name.
  std::string host;
  rpc->request()->GetHeaderField("Host", &host);
  if (!IsOwnHostName(HostOfHostField(host))) {
    // Logs the first refusal and then one in a hundred, so a client that keeps asking cannot flood
    // the log.
    LOG_EVERY_N(WARNING, 100) << "Refusing a diagnostic page asked for under another "
                                 "host name";
    rpc->response()->Send(HttpRpc::Response::kForbidden,
                          "This page is served only under this node's own names.");
    return false;
  }
  return true;
}

namespace {

// Any web page open in a browser on this node can make the browser POST
// here, and a loopback peer passes AllowPeer. Browsers name the page that
// asked (Origin, Sec-Fetch-Site); actions are taken only for this server's
// own pages and for clients that are not browsers.
bool IsCrossSiteBrowserRequest(const HttpRpc::Request& request) {
  std::string site;
  // Browsers send "none" when the user opened the address directly. Every value other than the two
  // accepted ones counts as foreign, including "same-site", which covers sibling host names.
  if (request.GetHeaderField("Sec-Fetch-Site", &site)) {
    site = ToLower(site);
    if (site != "same-origin" && site != "none") return true;
  }
  std::string origin;
  // Without an Origin the request is taken to come from a command line tool or similar client,
  // provided Sec-Fetch-Site raised no objection above.
  if (!request.GetHeaderField("Origin", &origin)) return false;
  std::string host;
  // An Origin with no Host to compare it to cannot be shown to be ours, so it counts as foreign.
  if (!request.GetHeaderField("Host", &host) || host.empty()) return true;
  origin = ToLower(origin);
  host = ToLower(host);
  for (const std::string scheme : {"http://", "https://"}) {
    if (origin.rfind(scheme, 0) == 0) return origin.substr(scheme.size()) != host;
  }
  // Reached by origins of other schemes and by the literal "null" that browsers send for sandboxed
  // pages.
  return true;
}

}  // namespace

// Guards actions; like AllowPeer it sends the refusal itself. Call it after AllowPeer: the origin
// check compares Origin with Host, and under a rebound name those two agree, so Host must have
// been checked before.
bool HttpServer::HttpDefaultHandlers::RequirePost(const HttpRpc::Ptr& rpc) {
  if (rpc->type() != HttpRpc::kPost) {
    // HTTP requires a 405 answer to list the methods that are allowed.
    rpc->response()->SetHeaderField("Allow", "POST");
    rpc->response()->Send(HttpRpc::Response::kMethodNotAllowed,
                          "This action needs a POST request.");
    return false;
  }
  if (IsCrossSiteBrowserRequest(*rpc->request())) {
    LOG(WARNING) << "Refusing an action asked for by another site's page";
    rpc->response()->Send(HttpRpc::Response::kForbidden,
                          "This action is not taken for another site's page.");
    return false;
  }
  return true;
}

void HttpServer::HttpDefaultHandlers::NotFoundHandler(HttpRpc::Ptr rpc) {
  rpc->response()->set_status_code(HttpRpc::Response::kNotFound);
  rpc->SendResponse(std::make_shared<ZeroCopyBuffer>());
}

// The extension runs before the answer and returns nothing that is used here, so it can delay the
// "Ok" but not turn it into an error status.
void HttpServer::HttpDefaultHandlers::HealthzHandler(HttpRpc::Ptr rpc) {
  if (auto extension = g_healthz_extension.load()) extension();
  rpc->response()->set_status_code(HttpRpc::Response::kOk);
  rpc->SendResponse(ZeroCopyBuffer::FromString("Ok"));
}

// Answers 503 each time. A process that is ready has to serve this URI with another handler.
void HttpServer::HttpDefaultHandlers::InitializedzHandler(HttpRpc::Ptr rpc) {
  rpc->response()->set_status_code(HttpRpc::Response::kServiceUnavailable);
  rpc->SendResponse(ZeroCopyBuffer::FromString("Not initialized"));
}

// Answers first and ends the process half a second later, so that the reply has time to leave.
void HttpServer::HttpDefaultHandlers::TerminatezHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc) || !RequirePost(rpc)) return;
  const auto params = QueryParams(rpc);
  int32_t abort_value = 0;
  // The mere presence of the parameter selects abort(); a value of 0, as in abort=0, turns it back
  // into a plain exit.
  if (auto it = params.find("abort"); it != params.end()) {
    abort_value = 1;
    ToInteger(it->second.c_str(), &abort_value, 10);
  }
  const bool do_abort = abort_value != 0;
  LOG(WARNING) << "Process termination requested through /terminatez"
               << (do_abort ? " (abort)" : "");
  // The closure captures just the flag, so it needs nothing of this object by the time it runs.
  // The delay is in milliseconds.
  runner_->Add(
      [do_abort] {
        // abort() raises SIGABRT, which can leave a core dump. _exit() ends with status 0 and
        // skips atexit handlers, static destructors and the flushing of stdio buffers.
        if (do_abort) abort();
        _exit(0);
      },
      500);
  rpc->response()->set_status_code(HttpRpc::Response::kOk);
  rpc->SendResponse(nullptr);
}

// Uses protobuf's debug text, which is meant for people to read and not as a stable format to
// parse.
void HttpServer::HttpDefaultHandlers::FaultzHandler(HttpRpc::Ptr rpc) {
  thread::FaultInjectionSitesInfo info;
  thread::FaultSiteRegistry::ExportToProto(&info);
  rpc->response()->set_status_code(HttpRpc::Response::kOk);
  rpc->SendResponse(ZeroCopyBuffer::FromString(info.DebugString()));
}

void HttpServer::HttpDefaultHandlers::MetriczHandler(HttpRpc::Ptr rpc) {
  // The type of the text exposition format that scrapers expect.
  rpc->response()->SetHeaderField("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  // One load serves both the test and the call, so a hook that is cleared meanwhile cannot be
  // called as null. The request is moved into the hook, which then owes the answer; nothing here
  // may touch it afterwards.
  if (auto hook = g_metricsz_handler.load()) {
    hook(std::move(rpc));
    return;
  }
  rpc->response()->set_status_code(HttpRpc::Response::kOk);
  rpc->SendResponse(std::make_shared<ZeroCopyBuffer>());
}

void HttpServer::HttpDefaultHandlers::VarzHandler(HttpRpc::Ptr rpc) {
  if (auto hook = g_varz_handler.load()) {
    hook(std::move(rpc), runner_);
    return;
  }
  SendHtmlText(rpc, "Varz", "No exported variables found");
}

void HttpServer::HttpDefaultHandlers::TracezHandler(HttpRpc::Ptr rpc) {
  if (auto hook = g_tracez_handler.load()) {
    hook(std::move(rpc));
    return;
  }
  SendHtmlText(rpc, "Tracez", "No traces found");
}

// Sends the collected text as JSON or as preformatted HTML; a null json pointer selects JSON. No
// status is set here, so error lines of /flagz go out under the status the response already has.
void HttpServer::HttpDefaultHandlers::SendFlagzResponse(const HttpRpc::Ptr& rpc,
                                                        std::ostringstream* page,
                                                        const bool* json) {
  if (json == nullptr || *json) {
    rpc->response()->SetHeaderField("Content-Type", "application/json");
    rpc->SendResponse(ZeroCopyBuffer::FromString(page->str()));
    return;
  }
  Page html("flagz");
  // Flag values can hold markup. Escaping also keeps the redaction mark visible, which a browser
  // would otherwise take for an unknown tag.
  html.AddText("<pre>" + w3::HtmlCommon::EscapeString(page->str()) + "</pre>");
  rpc->SendResponse(ZeroCopyBuffer::FromString(html.ToString()));
}

// Handles one command per request, tried in the order usage, clear, set, list; the first that
// applies ends the request. Each branch writes plain text to out, and the Sender below turns it
// into the answer.
void HttpServer::HttpDefaultHandlers::FlagzHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc)) return;
  std::ostringstream out;
  bool json = false;
  // Answers from its destructor, so each return path sends what out holds. The send function test
  // skips requests that RequirePost has already refused. It must be declared after out and json,
  // so that it is destroyed before them.
  struct Sender {
    HttpRpc::Ptr rpc;
    std::ostringstream* out;
    bool* json;
    ~Sender() {
      if (rpc->response()->has_send_func()) SendFlagzResponse(rpc, out, json);
    }
  } sender{rpc, &out, &json};

  const auto params = QueryParams(rpc);
  if (params.count("usage")) {
    const std::pair<const char*, std::string> lines[] = {
        {"/flagz ", "Display all the flags, and their values"},
        {"/flagz?desc=1", std::string("Display help text in addition to values ") + "of flags."},
        {"/flagz?json=1", "Display result in json format"},
        {"/flagz?regex=a.*b", "Display flags that match the regex."},
        {"/flagz?regex=a&desc=1",
         std::string("Show full detailed info for flags ") + "matching the regex."},
        {"/flagz?flag1=value1&flag2=value2 (POST)",
         std::string("Set the values of flag1 and ") + "flag2"},
        {"/flagz?clear=flag1 (POST)",
         std::string("Set the value of flag1 to default, ") +
             "clear=all clears all the flags."},
    };
    for (const auto& [first, second] : lines) {
      out << std::left << std::setw(35) << first << second << "\n";
    }
    out << "Flags that can be set: " << FLAGS_http_flagz_settable_flags << "\n";
    return;
  }

  // Comes before setting, so a request such as clear=v&v=2 resets v and ignores the second part.
  if (auto it = params.find("clear"); it != params.end()) {
    if (!RequirePost(rpc)) return;
    std::vector<gflags::CommandLineFlagInfo> flags;
    if (it->second == "all") {
      gflags::GetAllFlags(&flags);
    } else {
      gflags::CommandLineFlagInfo info;
      if (!gflags::GetCommandLineFlagInfo(it->second.c_str(), &info)) {
        out << "Error: Invalid flag: " << it->second << "\n";
        return;
      }
      flags.push_back(info);
    }
    for (const auto& flag : flags) {
      // With clear=all the flags that may not be changed are passed over quietly, as they are the
      // bulk of the list; a flag asked for by name gets an error line.
      if (!IsSettable(flag.name)) {
        if (it->second != "all") {
          out << "Error: flag " << flag.name << " cannot be changed through /flagz\n";
        }
        continue;
      }
      // gflags reports is_default as false once a flag was set explicitly, even to its default
      // value, hence the second comparison.
      if (flag.is_default || flag.current_value == flag.default_value) {
        out << "Flag " << flag.name << " is already default\n";
        continue;
      }
      // gflags returns a line describing the new value, or an empty string when it rejects the
      // value.
      const std::string result =
          gflags::SetCommandLineOption(flag.name.c_str(), flag.default_value.c_str());
      if (!result.empty()) {
        out << result;
        if (result.back() != '\n') out << "\n";
      } else {
        out << "Error setting flag " << flag.name << " to default\n";
      }
    }
    return;
  }

  std::string regex;
  if (auto it = params.find("regex"); it != params.end()) regex = it->second;
  auto it_desc = params.find("desc");
  const bool desc = it_desc != params.end() && it_desc->second == "1";
  auto it_json = params.find("json");
  json = it_json != params.end() && it_json->second == "1";

  // Parameters with none of the listing options are read as flags to set, for example v=2. A
  // pattern, desc=1 or json=1 makes it a listing instead, so v=2&json=1 sets nothing.
  if (!params.empty() && regex.empty() && !desc && !json) {
    if (!RequirePost(rpc)) return;
    // The flags are applied one by one in the map's unspecified order. A refused or failed one
    // does not undo those already set.
    for (const auto& [name, value] : params) {
      if (!IsSettable(name)) {
        out << "Error setting " << name << " to " << ShownValue(name, value)
            << ": not settable through /flagz\n";
        continue;
      }
      const std::string result = gflags::SetCommandLineOption(name.c_str(), value.c_str());
      if (!result.empty()) {
        out << result;
        if (result.back() != '\n') out << "\n";
      } else {
        out << "Error setting " << name << " to " << value << "\n";
      }
    }
    return;
  }

  regex_t compiled;
  // REG_NOSUB fits, as just match or no match is needed and regexec gets no array for positions.
  // If compiling fails there is nothing to free, so the early return skips regfree.
  const int rc = regcomp(&compiled, regex.c_str(), REG_EXTENDED | REG_NOSUB);
  if (rc != 0) {
    out << "Could not compile pattern: " << regex << " to a valid posix extended regexp.\n";
    out << "Error: " << rc << "\n";
    return;
  }
  std::vector<gflags::CommandLineFlagInfo> flags;
  gflags::GetAllFlags(&flags);
  // Empty before the first entry and a comma afterwards, so the JSON array has no trailing comma.
  // When no flag matches, the result is still a valid empty array.
  std::string separator;
  if (json) out << "[\n";
  for (const auto& flag : flags) {
    // An empty pattern lists everything without running the matcher. The search is not anchored:
    // "v" also finds vmodule and minloglevel.
    if (!regex.empty() && regexec(&compiled, flag.name.c_str(), 0, nullptr, 0) != 0) {
      continue;
    }
    const bool secret = IsSecretFlag(flag.name);
    const std::string current = secret ? kRedacted : flag.current_value;
    const std::string def = secret ? kRedacted : flag.default_value;
    if (desc) {
      // DescribeOneFlag prints the current and default values, so a secret flag gets a line of its
      // own that leaves them out.
      if (secret) {
        out << "-" << flag.name << " (" << flag.description << ") type: " << flag.type
            << " value hidden\n\n";
      } else {
        out << gflags::DescribeOneFlag(flag) << "\n\n";
      }
    } else if (json) {
      out << separator << "{\"gflag_name\": \"" << JsonEscape(flag.name)
          << "\", \"current_value\": \"" << JsonEscape(current)
          << "\", \"default_value\": \"" << JsonEscape(def) << "\"}";
      separator = ",\n";
    } else {
      out << "--" << flag.name << "=" << current;
      // Compares the real values, so the page still tells that a secret flag differs from its
      // default without showing either value.
      if (flag.current_value != flag.default_value) out << " [default=" << def << "]";
      out << "\n";
    }
  }
  if (json) out << "\n]";
  regfree(&compiled);
}

// --- Pages of threads, event drivers, connections and profiles ------------

namespace {

// Accepts "true" in any case; other values, "1" among them, count as false.
bool ShowAll(const std::unordered_map<std::string, std::string>& params) {
  auto it = params.find("show_all");
  return it != params.end() && ToLower(it->second) == "true";
}

// The same signal and timer that a CPU profile runs on, which is why a thread dump and a profile
// cannot overlap.
constexpr int kStackTraceSignal = SIGPROF;
constexpr int kSigprofTimerType = ITIMER_PROF;
// Deeper stacks are cut to this many frames.
constexpr int kMaxFrames = 30;

// True while a thread dump or a CPU profile owns SIGPROF. It is taken by compare-and-exchange and
// nobody waits for it: the loser answers 503.
std::atomic<bool> sigprof_in_use{false};

// Kernel thread ids left out of /threadz (with a count per id, since a
// thread may serve several excluded event drivers).
thread::SpinLock& ExcludeLock() {
  // Allocated once and never freed, like the map below, so threads that end while static objects
  // are being destroyed can still use it.
  static thread::SpinLock* lock = new thread::SpinLock();
  return *lock;
}
// Read and changed under ExcludeLock.
std::unordered_map<int32_t, int64_t>& ExcludeMap() {
  static auto* map = new std::unordered_map<int32_t, int64_t>();
  return *map;
}
// The one thread whose handler may fill st_buffer, or 0 for none. The handler swaps it to 0, so a
// repeated or late signal finds nothing to do.
std::atomic<int32_t> threadz_signal_intended_tid{0};

// Passes one stack from the signalled thread to the thread making the dump. There is a single
// instance, so stacks are taken one after another and copied out before the next signal.
struct StackBuffer {
  void* frames[kMaxFrames];
  int32_t depth;
  int32_t tid;
  // Futex word: 0 while the handler is awaited, 1 once the buffer is filled. The futex call needs
  // a 32-bit value.
  int32_t signal_handler_done_futex;
};
StackBuffer st_buffer;

// Runs on the thread whose stack is wanted, at any point of its work, perhaps while it holds a
// lock. It therefore writes to a static buffer and wakes the waiter by a raw system call rather
// than allocating, locking or logging.
void StackTraceSignalHandler(int signal, siginfo_t*, void* context) {
  if (signal != kStackTraceSignal) return;
  // The interrupted code may be about to read errno, which the calls below can change.
  const int saved_errno = errno;
  int32_t self = static_cast<int32_t>(syscall(SYS_gettid));
  int32_t expected = self;
  // Only the intended thread, and only once, fills the buffer.
  if (threadz_signal_intended_tid.compare_exchange_strong(expected, 0)) {
    st_buffer.depth = MallocWrapper::CPUProfile::GetStackTraceWithCtx(
        st_buffer.frames, kMaxFrames, 2, context);
    st_buffer.tid = self;
    // Set before the wake, so that a waiter which has not gone to sleep yet sees 1 and does not
    // sleep at all.
    st_buffer.signal_handler_done_futex = 1;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    syscall(SYS_futex, &st_buffer.signal_handler_done_futex, FUTEX_WAKE_PRIVATE, 1,
            nullptr, nullptr, 0);
  }
  errno = saved_errno;
}

// Returns true when st_buffer holds the stack of tid. False means the thread could not be
// signalled, let two waits pass, or the wait failed. The caller must own sigprof_in_use and have
// installed StackTraceSignalHandler before.
bool RaiseSignalForStackTraceAndWait(int32_t tid) {
  const pid_t pid = getpid();
  threadz_signal_intended_tid.exchange(tid);
  // Clears the intended thread on each return, so a signal that is delivered after giving up
  // leaves the buffer alone.
  struct Reset {
    ~Reset() { threadz_signal_intended_tid.exchange(0); }
  } reset;
  memset(&st_buffer, 0, sizeof(st_buffer));
  int timeouts = 0;
  while (true) {
    // Fails when the thread has ended since the list of threads was taken.
    if (syscall(SYS_tgkill, pid, tid, kStackTraceSignal) != 0) return false;
    while (true) {
      timespec wait{2, 0};
      // Sleeps while the word is still 0, for at most two seconds. EAGAIN means that the handler
      // had set it to 1 before the wait began.
      const long rc = syscall(SYS_futex, &st_buffer.signal_handler_done_futex,
                              FUTEX_WAIT_PRIVATE, 0, &wait, nullptr, 0);
      if (rc == 0 || errno == EAGAIN) break;
      // Another signal interrupted the wait; the one sent is still on its way, so wait again with
      // a fresh two seconds and do not resend.
      if (errno == EINTR) continue;
      if (errno == ETIMEDOUT) {
        // The first timeout leaves the inner loop, and the outer one sends the signal again unless
        // the buffer was filled in the meantime. The second gives up, after about four seconds in
        // total.
        if (++timeouts == 1) {
          LOG(INFO) << "Futex wait timed out while waiting for signal handler "
                    << "to run on tid: " << tid << ". Retrying the signal.";
          break;
        }
        LOG(INFO) << "Signal handler timed out " << 2 << " times on tid: " << tid
                  << ". Giving up.";
        return false;
      }
      return false;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // A futex wait can also return without a real wake. The thread id proves that the handler ran;
    // otherwise the loop signals once more.
    if (st_buffer.tid == tid) return true;
  }
}

// Formats one line from an address and a symbol. Names that are not valid C++ manglings, such as
// that of a C function, are shown unchanged.
std::string MaybeDemangleNameAndFormat(void* address, const std::string& mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  std::string line = StringPrintf("%#lx\t%s\n", reinterpret_cast<unsigned long>(address),
                                  status == 0 && demangled ? demangled : mangled.c_str());
  // __cxa_demangle allocates its result with malloc; on failure it is null, which free accepts.
  free(demangled);
  return line;
}

// Resolves addresses to text, one line each. glibc writes a known symbol as "binary(name+0x1f)
// [address]"; the part between the bracket and the plus is cut out and demangled.
std::string SymbolizedBacktrace(void* const* frames, int depth) {
  if (depth <= 0) return std::string();
  char** symbols = backtrace_symbols(frames, depth);
  if (symbols == nullptr) return std::string();
  std::string out;
  for (int i = 0; i < depth; ++i) {
    const std::string line = symbols[i];
    const size_t open = line.find('(');
    const size_t plus = open == std::string::npos ? std::string::npos : line.find('+', open);
    // The name must not be empty: for "binary(+0x1f)" the plus directly follows the bracket, and
    // the whole line is shown instead.
    if (plus != std::string::npos && plus > open + 1) {
      out += MaybeDemangleNameAndFormat(frames[i], line.substr(open + 1, plus - open - 1));
    } else {
      out += StringPrintf("%#lx\t%s\n", reinterpret_cast<unsigned long>(frames[i]),
                          line.c_str());
    }
  }
  // backtrace_symbols returns one block that holds both the array and its strings, so a single
  // free releases all of it.
  free(symbols);
  return out;
}

}  // namespace

// Keeps the ids of the driver's worker threads in the exclusion map as they start and end. They
// are hidden from /threadz only while threadz_enable_blacklist is set.
void HttpServer::HttpDefaultHandlers::ExcludeFromThreadz(thread::EventDriver* ed) {
  ed->SetWorkerWatcher([](int tid, bool started) {
    thread::ScopedSpinLocker locker(&ExcludeLock());
    auto& map = ExcludeMap();
    if (started) {
      ++map[tid];
      return;
    }
    auto it = map.find(tid);
    // Dropping the entry at zero matters because the kernel reuses thread ids: a stale one would
    // hide an unrelated thread later.
    if (it != map.end() && --it->second <= 0) map.erase(it);
  });
}

// Interrupts the threads one by one with SIGPROF and collects their stacks. The order is fixed:
// claim the signal, stop the profiling timer, install the handler, signal, then undo these steps
// in reverse.
void HttpServer::HttpDefaultHandlers::ThreadzHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc)) return;
  bool expected = false;
  if (!sigprof_in_use.compare_exchange_strong(expected, true)) {
    rpc->response()->set_status_code(HttpRpc::Response::kServiceUnavailable);
    rpc->SendResponse(nullptr);
    return;
  }
  // Paired with the call at the end of this function. A return added in between would leave the
  // allocator's background thread switched off.
  MallocWrapper::AllocatorBackgroundThreadCntrl(false);
  std::ostringstream page;
  {
    struct sigaction old_act {};
    itimerval old_timer{};
    itimerval stop{};
    // Stopped before the handler changes, so that the timer raises no SIGPROF of its own during
    // the dump. The old setting is kept for the end.
    PCHECK(setitimer(kSigprofTimerType, &stop, &old_timer) == 0);
    struct sigaction sa {};
    sa.sa_sigaction = &StackTraceSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // Must come before the first signal, since the default action of SIGPROF ends the process.
    // SA_RESTART lets interrupted system calls that support it carry on in the signalled threads.
    PCHECK(sigaction(kStackTraceSignal, &sa, &old_act) == 0);

    // A snapshot: a thread that ends after this is reported as an error entry below. The count
    // shown on the page is taken before the filter.
    std::vector<int32_t> tids = thread::ThreadId::KernelValList();
    const size_t num_threads = tids.size();
    const auto params = QueryParams(rpc);
    size_t excluded = 0;
    size_t filter_size = 0;
    if (FLAGS_threadz_enable_blacklist && !ShowAll(params)) {
      // The lock must cover the filtering too, because map is a reference to the shared map and
      // workers may start or end meanwhile.
      thread::ScopedSpinLocker locker(&ExcludeLock(), false);
      const auto& map = ExcludeMap();
      filter_size = map.size();
      const size_t before = tids.size();
      std::erase_if(tids, [&map](int32_t tid) { return map.count(tid) > 0; });
      excluded = before - tids.size();
    }
    page << "Number of threads: " << num_threads << "\n\n";
    if (excluded > 0) {
      page << "Warning: Not showing the stack traces for " << excluded
           << " threads (filter_size = " << filter_size
           << "). To show them, please add show_all=true to the URL query "
           << "parameter, or set gflag --threadz_enable_blacklist=false\n\n";
    }
    struct Entry {
      int32_t tid;
      int32_t depth;
      std::string text;
    };
    std::vector<Entry> entries;
    for (int32_t tid : tids) {
      if (RaiseSignalForStackTraceAndWait(tid)) {
        // The stack is turned into text right away, since the next signal overwrites the shared
        // buffer.
        entries.push_back({tid, st_buffer.depth,
                           SymbolizedBacktrace(st_buffer.frames, st_buffer.depth)});
      } else {
        // Depth -1 marks a failure and makes it sort after every stack that was read.
        entries.push_back({tid, -1, std::string()});
      }
    }
    // Deepest stacks first, equal depths by thread id, so the order does not depend on how the
    // threads were listed.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.depth != b.depth) return a.depth > b.depth;
      return a.tid < b.tid;
    });
    for (const auto& e : entries) {
      if (e.depth >= 0) {
        page << "Stacktrace for pid: " << e.tid << "\n" << e.text << "\n\n";
      } else {
        page << "Error getting stack trace for pid " << e.tid << "\n\n";
      }
    }
    // The old handler returns before the old timer is started again, so the timer's first signal
    // does not reach the handler of the dump.
    PCHECK(sigaction(kStackTraceSignal, &old_act, nullptr) == 0);
    PCHECK(setitimer(kSigprofTimerType, &old_timer, nullptr) == 0);
  }
  // The flag must still be true here. If it is not, something else released it, and the process
  // stops rather than go on with two users of the signal.
  expected = true;
  CHECK(sigprof_in_use.compare_exchange_strong(expected, false));
  Page html("threadz");
  html.set_include_scripts(false);
  html.set_include_styles(false);
  // Demangled C++ names contain angle brackets, as in std::vector<int>, which a browser would read
  // as tags.
  html.AddText("<pre>" + w3::HtmlCommon::EscapeString(page.str()) + "</pre>");
  rpc->response()->Send(HttpRpc::Response::kOk, html.ToString());
  MallocWrapper::AllocatorBackgroundThreadCntrl(true);
}

namespace {

// Adds one table of statistics to the page. The initial sort is by column 4, the number of events,
// so that index has to follow if columns move.
void AddStatsTable(Page* page, const std::string& label,
                   const std::vector<thread::ClosureRunner::Stats>& rows, bool show_all) {
  auto table = std::make_shared<w3::HtmlTable>("");
  table->SetSortColumn(4, w3::HtmlTable::kDescending);
  table->display_length_ = 20;
  table->SetCell(0, 0, label + " Name");
  table->SetCell(0, 1, "Max Threads");
  table->SetCell(0, 2, "Queue Size");
  table->SetCell(0, 3, "Num Executing");
  table->SetCell(0, 4, "Num Events");
  table->SetCell(0, 5, "Events/Sec");
  table->SetCell(0, 6, "Avg Queuing Delay (Usecs)");
  table->SetCell(0, 7, "Avg Exec Time (Usecs)");
  int row = 1;
  for (const auto& st : rows) {
    // Idle rows are left out unless asked for. The row counter advances only for rows that are
    // written, so the table has no gaps.
    if (st.num_events == 0 && !show_all) continue;
    table->SetCell(row, 0, w3::HtmlCommon::EscapeString(st.name));
    table->SetCell(row, 1, StringPrintf("%d", st.max_threads));
    table->SetCell(row, 2, StringPrintf("%d", st.queue_size));
    table->SetCell(row, 3, StringPrintf("%d", st.num_executing));
    table->SetCell(row, 4, StringPrintf("%ld", static_cast<long>(st.num_events)));  // NOLINT
    table->SetCell(row, 5, StringPrintf("%.3lf", st.events_per_sec));
    table->SetCell(row, 6, StringPrintf("%.3lf", st.avg_queuing_delay_usecs));
    table->SetCell(row, 7, StringPrintf("%.3lf", st.avg_exec_time_usecs));
    ++row;
  }
  page->AddComponent(table);
}

}  // namespace

// Shows statistics over a time window, first per thread pool name, then per pool, then per event
// driver and its components.
void HttpServer::HttpDefaultHandlers::EventDriverzHandler(HttpRpc::Ptr rpc) {
  const auto params = QueryParams(rpc);
  int32_t window = FLAGS_closure_runner_stats_sliding_window_secs;
  if (auto it = params.find("interval"); it != params.end()) {
    int64_t value = 0;
    // A zero, negative or unreadable interval keeps the window given by the flag.
    if (ToInteger(it->second.c_str(), &value, 10) && value > 0) {
      window = static_cast<int32_t>(value);
    }
  }
  Page page(StringPrintf("EventDriver Stats Over %d Seconds", window));
  // Sends the page from its destructor, on the early return as well as at the end. It is declared
  // after page and so runs before page is destroyed.
  struct Sender {
    HttpRpc::Ptr rpc;
    Page* page;
    ~Sender() { rpc->SendResponse(ZeroCopyBuffer::FromString(page->ToString())); }
  } sender{rpc, &page};
  if (!FLAGS_closure_runner_enable_stats_tracking) {
    page.AddText(
        "Stats tracking is disabled. You can enabled it by setting gflag "
        "--closure_runner_enable_stats_tracking=true");
    return;
  }
  const bool show_all = ShowAll(params);

  // Pools that share a name are added up in one entry. The map yields names in order, and the
  // stable sort below keeps that order among equal thread counts.
  std::map<std::string, thread::ClosureRunner::Stats> aggregate;
  std::vector<thread::ClosureRunner::Stats> pools;
  int64_t total_threads = 0;
  int64_t total_events = 0;
  thread::ThreadPoolRegistry::Singleton()->Visit([&](const thread::ThreadPool* tp) {
    thread::ClosureRunner::Stats st = tp->GetStats(window);
    auto& agg = aggregate[st.name];
    agg.name = st.name;
    agg.max_threads += st.max_threads;
    agg.queue_size += st.queue_size;
    agg.num_executing += st.num_executing;
    agg.num_events += st.num_events;
    total_threads += st.max_threads;
    // An idle pool gets no row in the second table, yet it counts in the aggregate and in
    // total_threads. Leaving it out does not change total_events, as it had none.
    if (show_all || st.num_events > 0) {
      total_events += st.num_events;
      pools.push_back(st);
    }
  });
  std::vector<thread::ClosureRunner::Stats> agg_rows;
  for (auto& [name, st] : aggregate) agg_rows.push_back(st);
  std::stable_sort(agg_rows.begin(), agg_rows.end(),
                   [](const auto& a, const auto& b) { return a.max_threads > b.max_threads; });
  page.AddBanner(StringPrintf("Aggregated ThreadPool Stats: %zu thread pools, %ld threads, "
                              "%ld events",
                              pools.size(), static_cast<long>(total_threads),  // NOLINT
                              static_cast<long>(total_events)),                 // NOLINT
                 "", "");
  AddStatsTable(&page, "ThreadPool", agg_rows, true);
  page.AddBanner(StringPrintf("ThreadPool Stats: %zu thread pools, %ld threads, %ld events",
                              pools.size(), static_cast<long>(total_threads),  // NOLINT
                              static_cast<long>(total_events)),                 // NOLINT
                 "", "");
  AddStatsTable(&page, "ThreadPool", pools, show_all);

  struct DriverRows {
    std::string name;
    int threads;
    int64_t total;
    std::vector<thread::ClosureRunner::Stats> rows;
  };
  std::vector<DriverRows> drivers;
  thread::EventDriverRegistry::Singleton()->Visit([&](const thread::EventDriver* ed) {
    DriverRows d;
    d.rows = ed->GetComponentStats(window);
    d.total = 0;
    for (const auto& r : d.rows) d.total += r.num_events;
    // Leaves just this visit; the registry goes on with the next driver.
    if (d.total == 0 && !show_all) return;
    // Drivers without a name are told apart by their address.
    d.name = ed->name().empty() ? StringPrintf("unknown_%p", static_cast<const void*>(ed))
                                : ed->name();
    d.threads = ed->MaxConcurrency().first;
    drivers.push_back(std::move(d));
  });
  std::stable_sort(drivers.begin(), drivers.end(),
                   [](const auto& a, const auto& b) { return a.total > b.total; });
  for (const auto& d : drivers) {
    page.AddBanner(StringPrintf("EventDriver %s: %d threads, %zu components, %ld events",
                                d.name.c_str(), d.threads, d.rows.size(),
                                static_cast<long>(d.total)),  // NOLINT
                   "", "");
    AddStatsTable(&page, "Component", d.rows, show_all);
  }
}

// Lists the SunRPC connections, one row each, and sums the bytes still waiting to be sent.
void HttpServer::HttpDefaultHandlers::ConnectionzHandler(HttpRpc::Ptr rpc) {
  Page page("Connection Stats");
  auto table = std::make_shared<w3::HtmlTable>("");
  table->SetSortColumn(2, w3::HtmlTable::kAscending);
  // Headers and cells are matched by position. A new column needs an entry at the same place in
  // both arrays and a higher bound in both loops.
  const char* headers[] = {"local_ip",      "local_port", "remote_ip",     "remote_port",
                           "socket",        "epoll_in",   "epoll_out",     "status",
                           "requests_sent", "bytes_sent", "resonses_recv", "bytes_recv",
                           "bytes_to_send"};
  for (int c = 0; c < 13; ++c) table->SetCell(0, c, headers[c]);
  int row = 1;
  int64_t pending_total = 0;
  net::SunRpcConnectionRegistry::Singleton()->Visit([&](const net::SunRpcConnection* conn) {
    const auto& handle = conn->connection_handle();
    const auto local = handle->local_endpoint();
    const auto remote = handle->remote_endpoint();
    const int64_t pending = conn->write_state()->pending_bytes();
    pending_total += pending;
    const std::string cells[] = {
        local->ip().IpAddrStr(), std::to_string(local->port()), remote->ip().IpAddrStr(),
        std::to_string(remote->port()), std::to_string(conn->fd()),
        (conn->registered_events() & EPOLLIN) ? "1" : "0", (conn->registered_events() & EPOLLOUT) ? "1" : "0",
        net::SunRpcConnection::TerminateReason::ToString(conn->terminate_reason()),
        std::to_string(conn->write_state()->num_messages_written.load()),
        std::to_string(conn->write_state()->num_bytes_written),
        std::to_string(conn->read_state()->num_messages_read.load()),
        std::to_string(conn->read_state()->num_bytes_read), std::to_string(pending)};
    for (int c = 0; c < 13; ++c) table->SetCell(row, c, cells[c]);
    ++row;
  });
  // Row 0 holds the headers and row starts at 1, so after the visit row - 1 is the number of
  // connections.
  page.AddBanner(StringPrintf("SunRPC Connection Stats: %d connections, %ld pending bytes to send",
                              row - 1, static_cast<long>(pending_total)),  // NOLINT
                 "", "");
  page.AddComponent(table);
  rpc->SendResponse(ZeroCopyBuffer::FromString(page.ToString()));
}

namespace {

void SendPerfToolsDisabledFailure(const HttpRpc::Ptr& rpc) {
  Page page("Perftools Disabled");
  page.AddText("Perftools support not compiled in.");
  rpc->response()->Send(HttpRpc::Response::kNotImplemented, page.ToString());
}

// Appends the file's content to buf. On a failed read it returns false but leaves what was read so
// far, which CmdlineHandler still uses.
bool ReadFile(const std::string& name, const std::shared_ptr<ZeroCopyBuffer>& buf) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (true) {
    const int64_t before = buf->size();
    if (!buf->ReadFromDescriptor(fd, 1024, -1)) {
      ok = false;
      break;
    }
    // A read shorter than asked for marks the end: 2500 bytes arrive as 1024, 1024 and 452. A file
    // of exactly 2048 bytes needs a third read that adds nothing.
    if (buf->size() - before < 1024) break;
  }
  close(fd);
  return ok;
}

void RemoveProfileFile(const std::string& file);

// Releases sigprof_in_use when the last holder lets go, and removes the
// profile's file should its end never run (the shard went first).
struct SigprofRelease {
  // After a normal finish the file is already gone; this second removal then stays quiet because
  // RemoveProfileFile ignores ENOENT.
  ~SigprofRelease() {
    RemoveProfileFile(file);
    sigprof_in_use.store(false);
  }
  // Stays empty if no directory could be made, and then there is nothing to remove.
  std::string file;
};

// Removes a profile's file and its private directory.
void RemoveProfileFile(const std::string& file) {
  // An empty path would otherwise reach unlink and rmdir.
  if (file.empty()) return;
  if (unlink(file.c_str()) != 0 && errno != ENOENT) {
    LOG(WARNING) << "Failed to unlink file: " << file;
  }
  // For "/tmp/x/profile" this is "/tmp/x". rmdir removes only an empty directory, so the file has
  // to go first.
  const std::string dir = file.substr(0, file.rfind('/'));
  if (rmdir(dir.c_str()) != 0 && errno != ENOENT) {
    PLOG(WARNING) << "Failed to remove directory " << dir;
  }
}

// Answers the text of a heap dump, or the disabled page when there is none.
void SendHeapText(const HttpRpc::Ptr& rpc, bool (*dump)(std::string*)) {
  std::string sample;
  if (!dump(&sample)) {
    SendPerfToolsDisabledFailure(rpc);
    return;
  }
  rpc->response()->set_status_code(HttpRpc::Response::kOk);
  rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(sample)));
}

}  // namespace

// Starts a profile and returns at once; the request stays open until FinishCpuProfileHandler runs
// from the runner and answers with the file.
void HttpServer::HttpDefaultHandlers::StartCpuProfileHandler(HttpRpc::Ptr rpc) {
  // A profile holds the profiling signal (and so /threadz) for its length:
  // not for a link followed or a page's image.
  if (!AllowPeer(rpc) || !RequirePost(rpc)) return;
  if (!MallocWrapper::IsProfileSupported()) {
    SendPerfToolsDisabledFailure(rpc);
    return;
  }
  bool expected = false;
  if (!sigprof_in_use.compare_exchange_strong(expected, true)) {
    rpc->response()->set_status_code(HttpRpc::Response::kServiceUnavailable);
    rpc->SendResponse(nullptr);
    return;
  }
  // From here on each way out gives the signal back: the early return drops the only reference,
  // and otherwise the scheduled closure holds one.
  auto guard = std::make_shared<SigprofRelease>();
  // The profile goes to a file of our own in a directory only we can
  // enter, never to a guessable name in /tmp; both go when it has answered.
  std::string file;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array. It
  // creates the directory with access for the owner alone.
  char dir_pattern[] = "/tmp/pprof_cpuprofile-XXXXXX";
  if (const char* dir = mkdtemp(dir_pattern)) {
    file = std::string(dir) + "/profile";
  } else {
    PLOG(ERROR) << "Cannot make a directory for a CPU profile";
  }
  guard->file = file;
  // If the profiler does not start, the guard removes the directory on return.
  if (file.empty() || !MallocWrapper::CPUProfile::CPUProfilerStart(file.c_str())) {
    rpc->response()->set_status_code(HttpRpc::Response::kServiceUnavailable);
    rpc->SendResponse(nullptr);
    return;
  }
  int32_t length_msecs = 2000;
  const auto params = QueryParams(rpc);
  if (auto it = params.find("seconds"); it != params.end()) {
    int32_t seconds = 0;
    if (ToInteger(it->second.c_str(), &seconds, 10) && seconds > 0) {
      // The limit lies between 1 second, even if the flag is zero or negative, and 86400. The
      // upper bound keeps the product within 32 bits: 86400 * 1000 is 86,400,000. With the default
      // limit of 300, seconds=1000 gives 300,000 ms.
      const int32_t cap = std::max(1, std::min(FLAGS_http_cpu_profile_max_seconds, 86400));
      length_msecs = std::min(seconds, cap) * 1000;
    }
  }
  // Owns the request and the guard. If the runner drops the closure without running it, the guard
  // still frees the signal and removes the file.
  std::function<void()> finish = [this, rpc, file, guard] {
    FinishCpuProfileHandler(rpc, file, guard);
  };
  muter_->Wrap(&finish);
  runner_->Add(std::move(finish), length_msecs);
}

// Second half of a CPU profile. The guard arrives as a void pointer, but a shared_ptr remembers
// its deleter, so ~SigprofRelease runs all the same.
void HttpServer::HttpDefaultHandlers::FinishCpuProfileHandler(
    HttpRpc::Ptr rpc, const std::string& file, std::shared_ptr<void> guard) {
  // Must come before reading, so that the file holds the complete profile.
  MallocWrapper::CPUProfile::CPUProfilerStop();
  auto buf = std::make_shared<ZeroCopyBuffer>();
  const bool ok = ReadFile(file, buf);
  RemoveProfileFile(file);
  if (ok) {
    rpc->response()->set_status_code(HttpRpc::Response::kOk);
    rpc->SendResponse(buf);
  } else {
    LOG(ERROR) << "Failed to read profile file: " << file;
    rpc->response()->set_status_code(HttpRpc::Response::kInternalServerError);
    rpc->SendResponse(nullptr);
  }
  // Drops this function's reference. The signal becomes free once the closure that made the call
  // has also let go of its copy.
  guard.reset();
}

// Returns a heap sample or, when the parameter is present, changes the sampling interval and
// returns no sample.
void HttpServer::HttpDefaultHandlers::HeapHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc)) return;
  const auto params = QueryParams(rpc);
  if (auto it = params.find("TCMALLOC_SAMPLE_PARAMETER"); it != params.end()) {
    int32_t bytes = 0;
    if (it->second == "default") {
      bytes = 8388608;
    } else if (!ToInteger(it->second.c_str(), &bytes, 10) || bytes <= 0) {
      // Only a positive interval has a logarithm.
      SendEchoedPlainText(rpc, HttpRpc::Response::kOk, "Invalid value " + it->second);
      return;
    }
    // Rounds the interval down to a power of two: 1000 gives 9, for 512, and the default of
    // 8388608 gives exactly 23. The shift is done in 64 bits because near the top of the int32_t
    // range it reaches 2^31.
    int lg = 0;
    while ((int64_t{2} << lg) <= bytes) ++lg;
    // The result is handled as an errno value, with 0 for success.
    if (const int rv = MallocWrapper::HeapProfile::SetMallocSampleParameter(lg); rv != 0) {
      LOG(ERROR) << "Failed to set the heap sample interval: " << strerror(rv);
      rpc->response()->Send(HttpRpc::Response::kInternalServerError,
                            StringPrintf("Failed to set the heap sample interval: %s",
                                         strerror(rv)));
      return;
    }
    rpc->response()->Send(HttpRpc::Response::kOk, "Ok");
    return;
  }
  SendHeapText(rpc, &MallocWrapper::HeapProfile::GetHeapSample);
}

void HttpServer::HttpDefaultHandlers::GrowthHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc)) return;
  SendHeapText(rpc, &MallocWrapper::HeapProfile::GetHeapGrowthStacks);
}

void HttpServer::HttpDefaultHandlers::HeapStatsHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc)) return;
  // Filled with zeros, so the text ends at the first zero byte; the part after it is cut off below
  // before sending.
  std::string buf(32768, '\0');
  if (!MallocWrapper::HeapProfile::GetStats(buf.data(), static_cast<int>(buf.size()))) {
    SendPerfToolsDisabledFailure(rpc);
    return;
  }
  buf.resize(strnlen(buf.data(), buf.size()));
  rpc->response()->set_status_code(HttpRpc::Response::kOk);
  rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(buf)));
}

// Speaks pprof's symbol protocol: a GET asks whether lookups are possible, and a POST carries the
// addresses.
void HttpServer::HttpDefaultHandlers::SymbolHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc)) return;
  if (rpc->type() == HttpRpc::kGet || rpc->type() == HttpRpc::kHead) {
    // pprof checks just whether the number is nonzero; it is not a count of symbols.
    rpc->response()->Send(HttpRpc::Response::kOk, "num_symbols: 1");
    return;
  }
  if (rpc->type() != HttpRpc::kPost) {
    rpc->response()->set_status_code(HttpRpc::Response::kBadRequest);
    rpc->SendResponse(nullptr);
    return;
  }
  const auto& body = rpc->request()->body_zcbuf();
  if (!body) {
    rpc->response()->set_status_code(HttpRpc::Response::kOk);
    rpc->SendResponse(nullptr);
    return;
  }
  std::vector<void*> addresses;
  // The body lists hexadecimal addresses joined by plus signs, such as 4005d0+4006f0. One empty or
  // unreadable piece fails the whole request before any lookup.
  for (const std::string& piece : Split(body->ToString(), "+", false, false)) {
    uint64_t value = 0;
    if (piece.empty() || !ToInteger(piece.c_str(), &value, 16)) {
      SendEchoedPlainText(rpc, HttpRpc::Response::kBadRequest,
                          StringPrintf("Incorrect address %s sent", piece.c_str()));
      return;
    }
    addresses.push_back(reinterpret_cast<void*>(value));
  }
  rpc->response()->Send(HttpRpc::Response::kOk,
                        SymbolizedBacktrace(addresses.data(),
                                            static_cast<int>(addresses.size())));
}

// Hides the values of secret flags in both forms: "--token=abc" becomes "--token=<redacted>", and
// the pair "--token", "abc" becomes "--token", "<redacted>". The number of arguments stays the
// same.
std::vector<std::string> HttpServer::HttpDefaultHandlers::RedactCmdline(
    const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool hide_next = false;
  for (const std::string& arg : args) {
    // A lone "-" is an ordinary argument, often standing for standard input, and not a flag.
    const bool is_flag = arg.size() > 1 && arg[0] == '-';
    if (hide_next && !is_flag) {
      out.push_back(kRedacted);
      hide_next = false;
      continue;
    }
    hide_next = false;
    const size_t eq = arg.find('=');
    // Without an equals sign eq is npos and substr takes the whole argument as the name.
    if (is_flag && IsSecretFlag(arg.substr(0, eq))) {
      if (eq == std::string::npos) {
        hide_next = true;  // the value, if any, is the next argument
      } else {
        out.push_back(arg.substr(0, eq + 1) + kRedacted);
        continue;
      }
    }
    out.push_back(arg);
  }
  return out;
}

// Answers the command line with its arguments separated by zero bytes, as the kernel stores them,
// but with secret values hidden.
void HttpServer::HttpDefaultHandlers::CmdlineHandler(HttpRpc::Ptr rpc) {
  if (!AllowPeer(rpc)) return;
  auto raw = std::make_shared<ZeroCopyBuffer>();
  std::string text;
  if (ReadFile("/proc/self/cmdline", raw)) {
    text = raw->ToString();
    // The kernel ends the last argument with a zero byte too; left in place, it would split off an
    // extra empty argument.
    if (text.size() > 1) text.pop_back();
  } else {
    LOG(WARNING) << "Cannot read /proc/self/cmdline";
    // Falls back to what could be read, followed by the program's short name, so that the answer
    // still names the program.
    text = raw->ToString() + google::ProgramInvocationShortName();
  }
  std::string out;
  for (const std::string& shown :
       RedactCmdline(Split(text, std::string(1, '\0'), false, false))) {
    out.append(shown).push_back('\0');
  }
  // Removes the separator after the last argument. The test covers an empty list, where pop_back
  // would be undefined.
  if (!out.empty()) out.pop_back();
  rpc->response()->set_status_code(HttpRpc::Response::kOk);
  rpc->SendResponse(ZeroCopyBuffer::FromString(std::move(out)));
}

}  // namespace velantra::net
